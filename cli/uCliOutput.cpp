/*
 * Turns the events of a run into text or JSON lines, and a list of finished runs into a summary
 * and an exit status. The text form keeps one percent value between calls and wraps each line it
 * writes in an erase and, except after the outcome, a redraw of the bar, since both streams may
 * share one terminal. The JSON form keeps no progress state and stamps each line with the time of
 * writing. One helper fills the outcome fields for both the outcome line and the summary, so the
 * two agree. Text and JSON summaries alike count a run as successful when its code is 0, the same
 * test that decides the exit status.
 */
#include "uCliOutput.h"

#include "uCliJson.h"
#include "uCliText.h"
#include "uFWIdentity.h"
#include "uFWVersions.h"
#include "uNotifyText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

// The bar goes first, or the new line would be printed over it. progress() just stores the
// percent, so a new value shows when the next line is written.
void TTextOutput::reportLine(const std::string& sText) {
    clearBar();
    FOut << terminalText(::reportLine(sText)) << '\n' << std::flush;
    drawBar();
}

void TTextOutput::outcome(const TCliOutcome& outcome) {
    if (outcome.nCode == 0)
        FnPercent = 100;
    // Drawn once in its last state, then erased, so that the final text starts on an empty line.
    // Success sets 100 first; a failure leaves the last percent reported.
    drawBar();
    clearBar();
    FOut << terminalText(outcome.sText) << '\n' << std::flush;
}

void TTextOutput::message(const std::string& sText) {
    clearBar();
    FErr << "korvex-cli: " << terminalText(sText) << '\n' << std::flush;
    drawBar();
}

void TTextOutput::drawBar() {
    // A negative percent means that no progress has been reported yet.
    if (!FbProgressBar || FnPercent < 0)
        return;
    const int nWidth = 40;
    // Integer division rounds down: 57 percent gives 22 of 40 marks. The percent must not exceed
    // 100, as both counts are cast to size_t: 103 would give 41 marks and a remainder of -1, which
    // becomes a huge length.
    const int nFill = FnPercent * nWidth / 100;
    FErr << "\r[" << std::string(static_cast<size_t>(nFill), '#')
         << std::string(static_cast<size_t>(nWidth - nFill), '.') << "] " << FnPercent << "% " << std::flush;
}

// The longest bar, at 100 percent, takes 48 columns, so 50 blanks cover it. The second return puts
// the cursor back at column 0 for the text that follows.
void TTextOutput::clearBar() {
    if (FbProgressBar && FnPercent >= 0)
        FErr << "\r" << std::string(50, ' ') << "\r" << std::flush;
}

// ---- The adapter's own name ----------------------------------------------------------------

std::string usbSerialText(const TUsbSerial& serial) {
    std::string sText;
    switch (serial.state) {
    case TUsbSerial::TState::Found:
        sText = "USB serial number " + serial.sNumber;
        break;
    case TUsbSerial::TState::Unreadable:
        sText = "USB serial number unreadable";
        break;
    case TUsbSerial::TState::None:
        sText = "no USB serial number";
        break;
    }
    // Added whatever the state, so an adapter whose number is missing or unreadable can still be
    // told by its path.
    if (!serial.sById.empty())
        sText += ", " + serial.sById;
    return sText;
}

std::string cliStartText(const std::string& sPort, const TUsbSerial& serial) {
    return startText(sPort) + " (" + usbSerialText(serial) + ")";
}

// ---- JSON lines ------------------------------------------------------------------------

std::string lineJson(const std::string& sPort, const std::string& sTime, const std::string& sText) {
    return TJsonObject().add("type", "line").add("port", sPort).add("time", sTime).add("text", sText).str();
}

std::string progressJson(const std::string& sPort, const std::string& sTime, int nPercent) {
    return TJsonObject()
        .add("type", "progress")
        .add("port", sPort)
        .add("time", sTime)
        .add("percent", nPercent)
        .str();
}

namespace {

// Appends to the object it is given and returns the same one, so the caller can put its own fields
// first and finish with str().
TJsonObject& addOutcome(TJsonObject& o, const TCliOutcome& outcome) {
    o.add("code", outcome.nCode).add("text", outcome.sText);
    if (outcome.sImage.empty())
        o.addNull("image");
    else
        o.add("image", outcome.sImage);
    // null where there is none, or where it could not be read.
    if (outcome.usbSerial.state == TUsbSerial::TState::Found)
        o.add("usb_serial", outcome.usbSerial.sNumber);
    else
        o.addNull("usb_serial");
    return o.addFixed("seconds", outcome.dSeconds, 3);
}

} // namespace

std::string outcomeJson(const std::string& sPort, const std::string& sTime, const TCliOutcome& outcome) {
    // A named object, because addOutcome() takes a non-const reference, which a temporary cannot
    // bind to.
    TJsonObject o;
    o.add("type", "outcome").add("port", sPort).add("time", sTime);
    return addOutcome(o, outcome).str();
}

void TJsonOutput::reportLine(const std::string& sText) {
    // Flushed line by line, so that a program reading through a pipe gets each event at once.
    FOut << lineJson(FsPort, jsonTimeNow(), sText) << '\n' << std::flush;
}

void TJsonOutput::progress(int nPercent) {
    FOut << progressJson(FsPort, jsonTimeNow(), nPercent) << '\n' << std::flush;
}

void TJsonOutput::outcome(const TCliOutcome& outcome) {
    FOut << outcomeJson(FsPort, jsonTimeNow(), outcome) << '\n' << std::flush;
}

void TJsonOutput::message(const std::string& sText) {
    // Plain text on the error stream, which leaves the output stream to JSON objects alone.
    FErr << "korvex-cli: " << terminalText(sText) << '\n' << std::flush;
}

// ---- Images -------------------------------------------------------------------------------

std::string imageName(int32_t nIndex) {
    const TBl3FileHeader h = getFWHeader(nIndex);
    // The minor version is padded to two digits: 2 and 6 give "V2.06".
    return formatText("%s V%d.%.2d, %s, BL%d.%d", getClassName(h.zel_class, h.zel_print).c_str(), h.zel_verH,
                      h.zel_verL, getPrintName(h.zel_print).c_str(), h.zel_bl, h.zel_bl_ver);
}

// ---- The summary ----------------------------------------------------------------------------

bool isOutcomeCode(int64_t nCode) {
    // The parameter is 64 bits wide so that a large value is compared whole; cut to 32 bits,
    // 4294967296 would pass as 0.
    static const int64_t cCodes[] = {0, 1, 10, 11, 20, 30, 40, 41, 42, 43, 44, 45, 46, 47, 60, 70};
    return std::find(std::begin(cCodes), std::end(cCodes), nCode) != std::end(cCodes);
}

// Row order decides, not severity: codes 0, 41, 20 give 41. An unlisted code becomes 1, since a
// POSIX exit status keeps the low 8 bits and 256 would look like success.
int exitStatusOf(const std::vector<TRunRow>& rows) {
    for (const TRunRow& row : rows)
        if (row.outcome.nCode != 0)
            return isOutcomeCode(row.outcome.nCode) ? row.outcome.nCode : 1;
    return 0;
}

namespace {

size_t countSucceeded(const std::vector<TRunRow>& rows) {
    return static_cast<size_t>(
        std::count_if(rows.begin(), rows.end(), [](const TRunRow& r) { return r.outcome.nCode == 0; }));
}

} // namespace

void writeSummaryText(std::ostream& out, const std::vector<TRunRow>& rows) {
    const size_t nSucceeded = countSucceeded(rows);
    out << "\nSummary: " << rows.size() << (rows.size() == 1 ? " run, " : " runs, ") << nSucceeded
        << " succeeded, " << rows.size() - nSucceeded << " failed\n";
    // Without rows the count line stands alone, with no table heading.
    if (rows.empty())
        return;
    struct TCells {
        std::string s[6];
    };
    const auto serialCell = [](const TUsbSerial& serial) -> std::string {
        switch (serial.state) {
        case TUsbSerial::TState::Found:
            return terminalText(serial.sNumber);
        case TUsbSerial::TState::Unreadable:
            return "unreadable";
        case TUsbSerial::TState::None:
            break;
        }
        return "none";
    };
    // The headings are row 0 of the table, so they take part in the column widths. Outside text is
    // escaped here, before measuring, because escaping can change its length.
    std::vector<TCells> table = {{{"Port", "USB serial number", "Code", "Outcome", "Image", "Duration"}}};
    for (const TRunRow& r : rows)
        table.push_back(
            {{terminalText(r.sPort), serialCell(r.outcome.usbSerial), std::to_string(r.outcome.nCode),
              terminalText(r.outcome.sText), r.outcome.sImage.empty() ? "-" : terminalText(r.outcome.sImage),
              formatText("%.1f s", r.outcome.dSeconds)}});
    // Each width is the maximum over the very cells printed below, so the padding subtractions
    // there cannot go below zero. Code "41" under the heading "Code" gets two blanks in front.
    size_t widths[6] = {};
    for (const TCells& c : table)
        for (int k = 0; k < 6; ++k)
            widths[k] = std::max(widths[k], c.s[k].size());
    for (const TCells& c : table) {
        // Code and duration are numbers: right-aligned.
        out << c.s[0] << std::string(widths[0] - c.s[0].size(), ' ') << "  " << c.s[1]
            << std::string(widths[1] - c.s[1].size(), ' ') << "  "
            << std::string(widths[2] - c.s[2].size(), ' ') << c.s[2] << "  " << c.s[3]
            << std::string(widths[3] - c.s[3].size(), ' ') << "  " << c.s[4]
            << std::string(widths[4] - c.s[4].size(), ' ') << "  "
            << std::string(widths[5] - c.s[5].size(), ' ') << c.s[5] << '\n';
    }
    out << std::flush;
}

std::string summaryJson(const std::vector<TRunRow>& rows) {
    // The exit status follows from the rows here; the other overload serves a caller whose status
    // does not, such as 10 with no rows.
    return summaryJson(rows, exitStatusOf(rows));
}

std::string summaryJson(const std::vector<TRunRow>& rows, int nExit) {
    std::string sRuns = "[";
    for (const TRunRow& r : rows) {
        // The opening bracket is one character, so a longer string already holds an object and
        // needs a comma. No rows give "[]".
        if (sRuns.size() > 1)
            sRuns += ',';
        TJsonObject o;
        // Entries carry neither type nor time, unlike an outcome line; the summary object around
        // them has both.
        o.add("port", r.sPort);
        sRuns += addOutcome(o, r.outcome).str();
    }
    sRuns += ']';
    const size_t nSucceeded = countSucceeded(rows);
    return TJsonObject()
        .add("type", "summary")
        .add("time", jsonTimeNow())
        .add("runs", static_cast<int64_t>(rows.size()))
        .add("succeeded", static_cast<int64_t>(nSucceeded))
        .add("failed", static_cast<int64_t>(rows.size() - nSucceeded))
        .add("exit", nExit)
        .addRaw("results", sRuns)
        .str();
}
