// The firmware header reader and the loading of firmware files into the loaded-file slot.
#include "fwTestFiles.h"
#include "uFWIdentity.h"
#include "uFWVersions.h"

#include <gtest/gtest.h>

#include <sstream>

using fwtest::headerText;
using fwtest::korvex206Header;
using fwtest::TTempFile;

namespace {

// The expectation is not fatal: a false result is reported and the header still goes back for the
// caller's checks. A conversion error is not caught and ends the calling test, so failing texts go
// through headerError.
TBl3FileHeader readHeaderText(const std::string& sText) {
    std::istringstream f(sText);
    TBl3FileHeader header;
    EXPECT_TRUE(readFWHeader(f, header));
    return header;
}

// The conversion error's text, or "" when the header reads.
std::string headerError(const std::string& sText, TBl3FileHeader& header) {
    std::istringstream f(sText);
    try {
        readFWHeader(f, header);
    } catch (const EConvertError& e) {
        return e.what();
    }
    return "";
}

// A header whose fields all differ from the test files' values, to see which ones a
// failing read has written.
TBl3FileHeader oldHeader() {
    TBl3FileHeader header;
    header.zel_class = 111;
    header.zel_verH = 112;
    header.zel_verL = 113;
    header.zel_platform = 114;
    header.zel_print = 115;
    header.zel_date = "old";
    header.zel_bl = 116;
    header.zel_bl_ver = 117;
    return header;
}

// Lines count from 1. Each line is written back with a line feed, so a last line without one gains
// it, and a number past the end changes nothing.
std::string replaceLine(const std::string& sText, int nLine, const std::string& sNew) {
    std::istringstream in(sText);
    std::string sResult;
    std::string sLine;
    for (int i = 1; std::getline(in, sLine); ++i) {
        sResult += (i == nLine ? sNew : sLine) + "\n";
    }
    return sResult;
}

} // namespace

// A missing key and an empty value both give an empty text, so a caller cannot tell "class" from
// "class=". Blanks are not trimmed: "class =26119" has the key "class " and does not match, while
// "class= 26119 " keeps both blanks in the value.
TEST(KeyValue, KeyMustMatchExactlyAndValueIsEverythingAfterTheFirstEquals) {
    struct TCase {
        const char* pLine;
        const char* pKey;
        const char* pValue;
    };
    const TCase cases[] = {
        {"class=26119", "class", "26119"},
        {"class=", "class", ""},
        {"class", "class", ""},
        {"Class=26119", "class", ""},
        {"class =26119", "class", ""},
        {" class=26119", "class", ""},
        {"class= 26119 ", "class", " 26119 "},
        {"date=a=b c", "date", "a=b c"},
        {"bootloader version=0", "bootloader", ""},
        {"bootloader version=0", "bootloader version", "0"},
        {"=x", "", "x"},
        {"", "class", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(getKeyValue(c.pLine, c.pKey), c.pValue) << c.pLine << " / " << c.pKey;
    }
}

TEST(HeaderReader, ReadsTheEightLinesInOrder) {
    const TBl3FileHeader header = readHeaderText(korvex206Header() + ":00000001FF\n");
    EXPECT_EQ(header.zel_bl, 3);
    EXPECT_EQ(header.zel_bl_ver, 0);
    EXPECT_EQ(header.zel_class, 26119);
    EXPECT_EQ(header.zel_verH, 2);
    EXPECT_EQ(header.zel_verL, 6);
    EXPECT_EQ(header.zel_platform, 12);
    EXPECT_EQ(header.zel_print, 44);
    EXPECT_EQ(header.zel_date, "19.11.2021 17:45:36");
}

TEST(HeaderReader, CrLfLineEndsAndEqualsInsideTheDate) {
    std::string sText = headerText(2, 1, 26119, 1, 44, 4, 10, "a=b= c ");
    std::string sCrLf;
    for (char ch : sText) {
        sCrLf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    }
    const TBl3FileHeader header = readHeaderText(sCrLf);
    EXPECT_EQ(header.zel_bl, 2);
    EXPECT_EQ(header.zel_bl_ver, 1);
    EXPECT_EQ(header.zel_verL, 44);
    EXPECT_EQ(header.zel_date, "a=b= c ");
}

// The text must be exactly "2" or "3", so "03" and "3 " give 0xFFFF. Unlike the numeric lines
// after it, this line raises no error; the class check shows that reading went on.
TEST(HeaderReader, BootloaderIsTwoOrThreeExactlyElseNoCode) {
    struct TCase {
        const char* pLine;
        uint16_t nBl;
    };
    const TCase cases[] = {
        {"bootloader=2", 2},       {"bootloader=3", 3},       {"bootloader=4", 0xFFFF},
        {"bootloader=3 ", 0xFFFF}, {"bootloader= 3", 0xFFFF}, {"bootloader=03", 0xFFFF},
        {"bootloader=", 0xFFFF},   {"Bootloader=3", 0xFFFF},  {"bootloader =3", 0xFFFF},
        {"bootloader 3", 0xFFFF},
    };
    for (const TCase& c : cases) {
        const TBl3FileHeader header = readHeaderText(replaceLine(korvex206Header(), 1, c.pLine));
        EXPECT_EQ(header.zel_bl, c.nBl) << c.pLine;
        EXPECT_EQ(header.zel_class, 26119) << c.pLine;
    }
}

// A value is read as a signed 32-bit integer and then cut to 16 bits: 65537 is 0x10001 and stores
// 1, -65536 is 0xFFFF0000 and stores 0. A number over 65535 is thus accepted without an error, and
// different inputs can store the same value.
TEST(HeaderReader, NumbersKeepTheirLow16Bits) {
    struct TCase {
        const char* pValue;
        uint16_t nStored;
    };
    const TCase cases[] = {
        {"65537", 1}, {"-1", 0xFFFF},         {"+5", 5},          {"0", 0}, {"-65536", 0}, {"65535", 0xFFFF},
        {"007", 7},   {"2147483647", 0xFFFF}, {"-2147483648", 0},
    };
    for (const TCase& c : cases) {
        const TBl3FileHeader header =
            readHeaderText(replaceLine(korvex206Header(), 3, std::string("class=") + c.pValue));
        EXPECT_EQ(header.zel_class, c.nStored) << c.pValue;
    }
}

// The limits are those of a signed 32-bit integer: 2147483648 is one too high, -2147483649 one too
// low. The message quotes the value unchanged, blanks included.
TEST(HeaderReader, ValueThatIsNotADecimalIntegerFailsNamingTheValue) {
    const char* const values[] = {"abc", "",  " 5", "5 ",         "0x10",        "$10",
                                  "1.5", "+", "-",  "2147483648", "-2147483649", "99999999999999999999"};
    for (const char* pValue : values) {
        TBl3FileHeader header;
        EXPECT_EQ(headerError(replaceLine(korvex206Header(), 4, std::string("versionH=") + pValue), header),
                  std::string("'") + pValue + "' is not a valid integer value");
    }
}

// A key that does not match gives an empty value, and it is this value that fails the conversion.
// The message therefore shows '' and not the 26119 in the line.
TEST(HeaderReader, KeyInAnotherCaseOrWithABlankIsNotTheKey) {
    TBl3FileHeader header;
    EXPECT_EQ(headerError(replaceLine(korvex206Header(), 3, "Class=26119"), header),
              "'' is not a valid integer value");
    EXPECT_EQ(headerError(replaceLine(korvex206Header(), 7, "print =44"), header),
              "'' is not a valid integer value");
    // The date never fails: another key only leaves it empty.
    EXPECT_EQ(readHeaderText(replaceLine(korvex206Header(), 8, "Date=19.11.2021")).zel_date, "");
    EXPECT_EQ(readHeaderText(replaceLine(korvex206Header(), 8, "date=")).zel_date, "");
}

TEST(HeaderReader, FieldsReadBeforeTheFailingLineAreStoredTheOthersKept) {
    // class and versionH swapped: line 3 carries the key of line 4.
    std::string sText = replaceLine(korvex206Header(), 3, "versionH=2");
    sText = replaceLine(sText, 4, "class=26119");
    TBl3FileHeader header = oldHeader();
    EXPECT_EQ(headerError(sText, header), "'' is not a valid integer value");
    EXPECT_EQ(header.zel_bl, 3);
    EXPECT_EQ(header.zel_bl_ver, 0);
    // Comparing the whole header also proves that class kept 111, although its value stands one
    // line further down.
    TBl3FileHeader expected = oldHeader();
    expected.zel_bl = 3;
    expected.zel_bl_ver = 0;
    EXPECT_EQ(header, expected);
}

// Lines past the end read as empty, with no error of their own. The text ends after versionH=1, so
// versionL fails on '' and keeps 113, while the four lines before it are stored.
TEST(HeaderReader, ShortFileFailsOnItsFirstMissingNumericLine) {
    TBl3FileHeader header = oldHeader();
    EXPECT_EQ(headerError("bootloader=2\nbootloader version=1\nclass=26119\nversionH=1", header),
              "'' is not a valid integer value");
    EXPECT_EQ(header.zel_bl, 2);
    EXPECT_EQ(header.zel_bl_ver, 1);
    EXPECT_EQ(header.zel_class, 26119);
    EXPECT_EQ(header.zel_verH, 1);
    EXPECT_EQ(header.zel_verL, 113);
    EXPECT_EQ(header.zel_date, "old");

    // In an empty text the bootloader line cannot fail and stores 0xFFFF. The bootloader version
    // is the first line that needs a number, so it fails and keeps 117.
    header = oldHeader();
    EXPECT_EQ(headerError("", header), "'' is not a valid integer value");
    EXPECT_EQ(header.zel_bl, 0xFFFF);
    EXPECT_EQ(header.zel_bl_ver, 117);

    // Seven lines: the missing date reads as an empty line, which is no failure.
    std::string sSeven = korvex206Header();
    sSeven = sSeven.substr(0, sSeven.find("date="));
    EXPECT_EQ(readHeaderText(sSeven).zel_date, "");
}

// The file has one byte for each character, the header holds UTF-8: E4 becomes C3 A4 and A9
// becomes C2 A9, so this date grows from 6 to 8 bytes.
TEST(HeaderReader, BytesOutsideAsciiAreLatin1) {
    const TBl3FileHeader header = readHeaderText(headerText(3, 0, 26119, 2, 6, 12, 44, "M\xE4rz \xA9"));
    EXPECT_EQ(header.zel_date, "M\xC3\xA4rz \xC2\xA9");
}

// Empty lines count, and so does a last line without a line feed. The call after "last" returns
// false and clears sLine, so old text cannot pass for a new line.
TEST(HeaderReader, TextLinesEndWithLfOrCrLf) {
    std::istringstream f("a\r\nb\n\nc\r\n\r\nlast");
    std::vector<std::string> lines;
    std::string sLine;
    while (readFWTextLine(f, sLine)) {
        lines.push_back(sLine);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c", "", "last"}));
    EXPECT_FALSE(readFWTextLine(f, sLine));
    EXPECT_EQ(sLine, "");
}

TEST(VersionTexts, MinorHasAtLeastTwoDigits) {
    EXPECT_EQ(versionText(2, 6), "2.06");
    EXPECT_EQ(versionText(1, 44), "1.44");
    EXPECT_EQ(versionText(1, 123), "1.123");
    EXPECT_EQ(versionText(0, 0), "0.00");
    EXPECT_EQ(bootloaderText(3, 0), "3.0");
    EXPECT_EQ(bootloaderText(2, 1), "2.1");
    EXPECT_EQ(bootloaderText(0xFFFF, 0), "65535.0");
}

// ---- the file loader --------------------------------------------------------------------

class FileLoader : public ::testing::Test {
  protected:
    // The selection, the header and the lines are globals that outlive a test. Resetting them on
    // both sides keeps one test's image out of the next.
    void SetUp() override { fwtest::resetSlot(); }
    void TearDown() override { fwtest::resetSlot(); }
};

// Valid Intel HEX records: in cRec1 the bytes 04 01 02 03 04 add up to 0E, and 100 minus 0E is F2.
// They carry 4 data bytes, which is enough here because loadFWFile does not check the form of a
// line.
const char* const cRec1 = ":0400000001020304F2";
const char* const cRec2 = ":04000400AABBCCDDEA";

TEST_F(FileLoader, LoadsHeaderAndImageLinesAndSelectsTheSlot) {
    TTempFile file(korvex206Header() + cRec1 + "\n" + cRec2 + "\n:00000001FF\n");
    ASSERT_TRUE(loadFWFile(file.name()));
    EXPECT_EQ(gnFirmwareIndex, 0);
    EXPECT_EQ(gFileHeader.zel_class, 26119);
    EXPECT_EQ(gFileHeader.zel_print, 44);
    EXPECT_EQ(gFileLines,
              (std::vector<std::u16string>{u":0400000001020304F2", u":04000400AABBCCDDEA", u":00000001FF"}));
    EXPECT_EQ(getSelFWLastLine(), 2);
    std::u16string sLine;
    getSelFWLine(2, sLine);
    EXPECT_EQ(sLine, u":00000001FF");
}

TEST_F(FileLoader, CrLfFileLoadsTheSameLines) {
    TTempFile file("bootloader=3\r\nbootloader version=0\r\nclass=26119\r\nversionH=2\r\nversionL=6\r\n"
                   "platform=12\r\nprint=44\r\ndate=19.11.2021 17:45:36\r\n" +
                   std::string(cRec1) + "\r\n:00000001FF\r\n");
    ASSERT_TRUE(loadFWFile(file.name()));
    EXPECT_EQ(gFileHeader.zel_date, "19.11.2021 17:45:36");
    EXPECT_EQ(gFileLines, (std::vector<std::u16string>{u":0400000001020304F2", u":00000001FF"}));
}

// An "=" removes a line wherever it stands: after the end record, alone, or inside ":0400=00". A
// blank line has none, so it stays and takes an image line number.
TEST_F(FileLoader, EveryLineWithEqualsIsRemovedBlankLinesStay) {
    TTempFile file(korvex206Header() + "ninth=line\n" + cRec1 + "\n\n=\n" + cRec2 + "\n:0400=00\n" +
                   ":00000001FF\nafter=end\n");
    ASSERT_TRUE(loadFWFile(file.name()));
    EXPECT_EQ(gFileLines, (std::vector<std::u16string>{u":0400000001020304F2", u"", u":04000400AABBCCDDEA",
                                                       u":00000001FF"}));
}

// Header lines leave the image because they hold "=", not because they come first. "bootloader 3"
// is read as the first header line, which gives 0xFFFF, and then stays in the image, moving the
// end record from index 0 to 1.
TEST_F(FileLoader, HeaderLineWithoutEqualsBecomesImageLineZero) {
    TTempFile file(std::string("bootloader 3\n") +
                   korvex206Header().substr(std::string("bootloader=3\n").size()) + ":00000001FF\n");
    ASSERT_TRUE(loadFWFile(file.name()));
    EXPECT_EQ(gFileHeader.zel_bl, 0xFFFF);
    EXPECT_EQ(gFileLines, (std::vector<std::u16string>{u"bootloader 3", u":00000001FF"}));
}

TEST_F(FileLoader, LineBreaksAtTheEnd) {
    struct TCase {
        const char* pEnd;
        std::u16string sLastLine;
        int32_t nLastLine;
    };
    const TCase cases[] = {
        {":00000001FF", u":00000001FF", 1},
        {":00000001FF\n", u":00000001FF", 1},
        {":00000001FF\n\n", u"", 2}, // a doubled line break adds a blank last line
        {":00000001FF\r\n\r\n", u"", 2},
    };
    for (const TCase& c : cases) {
        TTempFile file(korvex206Header() + cRec1 + "\n" + c.pEnd);
        ASSERT_TRUE(loadFWFile(file.name()));
        EXPECT_EQ(getFWLastLine(0), c.nLastLine);
        EXPECT_EQ(gFileLines.back(), c.sLastLine);
    }
}

// A file without image lines still loads. Its last line is -1, so a loop from 0 up to the last
// line does not run, while 0 means one line.
TEST_F(FileLoader, HeaderOnlyFileHasLastLineMinusOneAndASingleLineZero) {
    TTempFile headerOnly(korvex206Header());
    ASSERT_TRUE(loadFWFile(headerOnly.name()));
    EXPECT_TRUE(gFileLines.empty());
    EXPECT_EQ(getFWLastLine(0), -1);
    EXPECT_EQ(getSelFWLastLine(), -1);

    TTempFile oneLine(korvex206Header() + ":00000001FF");
    ASSERT_TRUE(loadFWFile(oneLine.name()));
    EXPECT_EQ(getFWLastLine(0), 0);
}

TEST_F(FileLoader, FailedLoadLeavesNoLinesNoSelectionAndThePartlyReadHeader) {
    TTempFile good(headerText(2, 1, 26000, 9, 9, 4, 10, "good") + cRec1 + "\n:00000001FF\n");
    ASSERT_TRUE(loadFWFile(good.name()));

    TTempFile bad(replaceLine(korvex206Header(), 5, "versionL=six") + cRec1 + "\n:00000001FF\n");
    // The fault lies in the header, yet the lines go too, so the good file's records cannot stand
    // beside a header partly read from the bad file.
    EXPECT_FALSE(loadFWFile(bad.name()));
    EXPECT_EQ(gnFirmwareIndex, -1);
    EXPECT_TRUE(gFileLines.empty());
    // Lines 1 to 4 of the bad file were stored; the rest is the good file's.
    EXPECT_EQ(gFileHeader, (TBl3FileHeader{.zel_class = 26119,
                                           .zel_verH = 2,
                                           .zel_verL = 9,
                                           .zel_platform = 4,
                                           .zel_print = 10,
                                           .zel_date = "good",
                                           .zel_bl = 3,
                                           .zel_bl_ver = 0}));
    // With nothing selected the result is 0, not the -1 of a loaded file without image lines. This
    // value alone does not tell whether an image is loaded.
    EXPECT_EQ(getSelFWLastLine(), 0);
}

TEST_F(FileLoader, MissingFileLoadsNothing) {
    // Old lines and a selection are put in first, because after the reset an empty slot would
    // prove nothing. The header stays as the reset left it, since no line of a missing file can be
    // read.
    gFileLines = {u"old"};
    gnFirmwareIndex = 3;
    EXPECT_FALSE(loadFWFile(fwtest::missingFileName()));
    EXPECT_EQ(gnFirmwareIndex, -1);
    EXPECT_TRUE(gFileLines.empty());
    EXPECT_EQ(gFileHeader, TBl3FileHeader());
}

// Each byte becomes the UTF-16 unit of the same value, E9 to U+00E9, and toAnsi turns it back.
// U+20AC has no such byte and becomes "?".
TEST_F(FileLoader, BytesOutsideAsciiDecodeAsLatin1AndGoBackUnchanged) {
    TTempFile file(korvex206Header() + "caf\xE9\n:00000001FF\n");
    ASSERT_TRUE(loadFWFile(file.name()));
    EXPECT_EQ(gFileLines[0], u"caf\u00E9");
    EXPECT_EQ(toAnsi(gFileLines[0]), "caf\xE9");
    EXPECT_EQ(toAnsi(u"\u20AC:"), "?:");
}

TEST_F(FileLoader, ReadFileHeaderReplacesOnlyTheHeader) {
    TTempFile loaded(headerText(2, 0, 26119, 1, 6, 1, 2, "first") + cRec1 + "\n:00000001FF\n");
    ASSERT_TRUE(loadFWFile(loaded.name()));
    gnFirmwareIndex = 4;

    TTempFile other(korvex206Header() + cRec2 + "\n");
    readFWFileHeader(other.name());
    // The selection moves from 4 to 0 but the lines are still those of the first file, so header
    // and lines now belong to different files.
    EXPECT_EQ(gnFirmwareIndex, 0);
    EXPECT_EQ(gFileHeader.zel_date, "19.11.2021 17:45:36");
    EXPECT_EQ(gFileLines, (std::vector<std::u16string>{u":0400000001020304F2", u":00000001FF"}));
}

TEST_F(FileLoader, ReadFileHeaderRaisesAndKeepsTheSelection) {
    gnFirmwareIndex = 5;
    TTempFile bad(replaceLine(korvex206Header(), 6, "platform=twelve"));
    try {
        readFWFileHeader(bad.name());
        FAIL() << "no error raised";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'twelve' is not a valid integer value");
    }
    // The selection moves to 0 only after a complete header, so both kinds of error leave 5 in
    // place.
    EXPECT_EQ(gnFirmwareIndex, 5);
    EXPECT_EQ(gFileHeader.zel_verL, 6); // lines before the failing one were stored

    const std::string sMissing = fwtest::missingFileName();
    try {
        readFWFileHeader(sMissing);
        FAIL() << "no error raised";
    } catch (const std::ios_base::failure& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot open file \"" + sMissing + "\""), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(gnFirmwareIndex, 5);
}
