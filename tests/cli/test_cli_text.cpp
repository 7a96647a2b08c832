// The one escaping of every text from outside: as the terminal shows it, as the JSON lines
// carry it and as the journal's fields hold it, and back from a worker's JSON line.
#include "uCliJournal.h"
#include "uCliJson.h"
#include "uCliOutput.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

using namespace std::string_literals;

// Each text, the form a terminal shows, and whether that form reads back to the text.
TEST(CliText, OneEscapingForEveryOutsideText) {
    struct TCase {
        const char* sWhat;
        std::string sText;
        std::string sShown;
    };
    const TCase cases[] = {
        {"plain text", "Korvex V2.06, A9d", "Korvex V2.06, A9d"},
        {"letters beyond ASCII", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac"},
        {"ESC, BEL, newline, tab, NUL, DEL", "\x1b[2J\x07\n\t\0\x7f"s, "\\x1b[2J\\x07\\x0a\\x09\\x00\\x7f"},
        {"C1 controls: CSI, NEL",
         "\xc2\x9b"
         "2J\xc2\x85",
         "\\u009b2J\\u0085"},
        {"bytes that are no UTF-8", "\xff\xfe\xc3\xc0\xaf\xed\xa0\x80",
         "\\xff\\xfe\\xc3\\xc0\\xaf\\xed\\xa0\\x80"},
        {"right-to-left override and its kin",
         "a\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
         "a\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
        {"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
        {"line and paragraph separators", "x\xe2\x80\xa8y\xe2\x80\xa9z", "x\\u2028y\\u2029z"},
        {"the text \\xff is no byte 0xff", "\\xff", "\\\\xff"},
        {"a Windows path", "C:\\fw\\a.fw", "C:\\\\fw\\\\a.fw"},
        {"a zero-width joiner stays (no control)", "\xe2\x80\x8d", "\xe2\x80\x8d"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(terminalText(c.sText), c.sShown) << c.sWhat;
        std::string sBack;
        EXPECT_TRUE(fromTerminalText(c.sShown, sBack)) << c.sWhat;
        EXPECT_EQ(sBack, c.sText) << c.sWhat << ": read back";
        std::map<std::string, TJsonValue> members;
        ASSERT_TRUE(parseJsonObject("{\"t\":" + jsonString(c.sText) + "}", members)) << c.sWhat;
        EXPECT_EQ(members["t"].sText, c.sShown) << c.sWhat << ": JSON carries what the terminal shows";
        // The adapter's serial number and by-id name come from sysfs: outside text as well.
        TCliOutcome outcome{0, c.sText, c.sText, 1.0, {TUsbSerial::TState::Found, c.sText, c.sText}};
        std::map<std::string, std::string> fields;
        for (const auto& [sName, sValue] : outcomeFields(c.sText, outcome))
            fields[sName] = sValue;
        for (const char* pField :
             {"KORVEX_PORT", "KORVEX_TEXT", "KORVEX_IMAGE", "KORVEX_USB_SERIAL", "KORVEX_USB_BY_ID"})
            EXPECT_EQ(fields[pField], c.sShown) << c.sWhat << ": " << pField;
        EXPECT_EQ(fields["MESSAGE"],
                  "[" + c.sShown + ", USB serial number " + c.sShown + ", " + c.sShown + "] " + c.sShown)
            << c.sWhat;
        std::map<std::string, TJsonValue> outcomeMembers;
        ASSERT_TRUE(parseJsonObject(outcomeJson("p", "t", outcome), outcomeMembers)) << c.sWhat;
        EXPECT_EQ(outcomeMembers["usb_serial"].sText, c.sShown) << c.sWhat;
        std::ostringstream summary;
        writeSummaryText(summary, {TRunRow{"p", outcome}});
        // Each line of the table is a form that terminalText writes: nothing raw in it.
        std::istringstream table(summary.str());
        for (std::string sLine, sBack; std::getline(table, sLine);)
            EXPECT_TRUE(fromTerminalText(sLine, sBack)) << c.sWhat << ": " << sLine;
    }
    // Port names: what is not shown as it is, is refused; a backslash (\\.\COM5) is no
    // reason, its doubling only keeps the form unambiguous.
    for (const TCase& c : cases) {
        std::string sUndoubled = c.sShown;
        for (size_t i = sUndoubled.find("\\\\"); i != std::string::npos; i = sUndoubled.find("\\\\", i + 1))
            sUndoubled.erase(i, 1);
        EXPECT_EQ(isShownSafely(c.sText), c.sText == sUndoubled) << c.sWhat;
    }
}

// What a worker may not have written: its text is then not taken as escaped.
TEST(CliText, FormsThatNoTerminalTextTakesAreRefused) {
    const char* const cForms[] = {
        "lone \\",
        "\\q",
        "\\x4",
        "\\x41 (a printable byte escaped)",
        "\\xC3 (upper case)",
        "\\u0041",
        "\\u00e9 (no hidden character)",
        "raw \x1b",
        "raw \xff",
        "raw \xe2\x80\xae",
        "\\xc3\\xa9 (UTF-8 as bytes)",
    };
    for (const char* p : cForms) {
        std::string sText;
        EXPECT_FALSE(fromTerminalText(p, sText)) << p;
    }
}

// Numbers are written whole: a large one is not cut to the first 63 characters.
TEST(CliText, NumbersAreWrittenWhole) {
    const std::string sObject = TJsonObject().addFixed("seconds", 1e308, 3).str();
    std::map<std::string, TJsonValue> members;
    ASSERT_TRUE(parseJsonObject(sObject, members)) << sObject;
    EXPECT_EQ(members["seconds"].sText.size(), 309u + 4u) << sObject;
    EXPECT_EQ(members["seconds"].dNumber, 1e308);
}
