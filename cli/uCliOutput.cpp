#include "uCliOutput.h"

#include "uCliJson.h"
#include "uFWIdentity.h"
#include "uFWVersions.h"
#include "uNotifyText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

// ---- The terminal -----------------------------------------------------------------------

std::string terminalText(const std::string& sText) {
    std::string s;
    s.reserve(sText.size());
    char sEscape[8];
    for (size_t i = 0; i < sText.size();) {
        const unsigned char c = static_cast<unsigned char>(sText[i]);
        if (c == '\\') {
            s += "\\\\";
            ++i;
            continue;
        }
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t n = c >= 0x80 ? utf8Length(sText, i) : 0;
        if (n == 0) {
            std::snprintf(sEscape, sizeof sEscape, "\\x%02x", c);
            s += sEscape;
            ++i;
        } else if (isHiddenCharacter(sText, i, n)) {
            std::snprintf(sEscape, sizeof sEscape, "\\u%04x", static_cast<unsigned>(codePoint(sText, i, n)));
            s += sEscape;
            i += n;
        } else {
            s.append(sText, i, n);
            i += n;
        }
    }
    return s;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The number of nDigits lower-case hex digits at s[i], -1 when they are not there.
long hexNumber(const std::string& s, size_t i, size_t nDigits) {
    if (i + nDigits > s.size())
        return -1;
    long n = 0;
    for (size_t k = 0; k < nDigits; ++k) {
        const int d = hexValue(s[i + k]);
        if (d < 0)
            return -1;
        n = n * 16 + d;
    }
    return n;
}

void appendUtf8(std::string& s, uint32_t nCode) {
    if (nCode < 0x80) {
        s += static_cast<char>(nCode);
    } else if (nCode < 0x800) {
        s += static_cast<char>(0xC0 | (nCode >> 6));
        s += static_cast<char>(0x80 | (nCode & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (nCode >> 12));
        s += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (nCode & 0x3F));
    }
}

} // namespace

bool fromTerminalText(const std::string& sShown, std::string& sText) {
    sText.clear();
    for (size_t i = 0; i < sShown.size();) {
        const unsigned char c = static_cast<unsigned char>(sShown[i]);
        if (c != '\\') {
            // Only what terminalText leaves as it is may stand unescaped.
            const size_t n = c >= 0x80 ? utf8Length(sShown, i) : (c >= 0x20 && c < 0x7F ? 1 : 0);
            if (n == 0 || (n > 1 && isHiddenCharacter(sShown, i, n)))
                return false;
            sText.append(sShown, i, n);
            i += n;
            continue;
        }
        const char chKind = i + 1 < sShown.size() ? sShown[i + 1] : '\0';
        if (chKind == '\\') {
            sText += '\\';
            i += 2;
            continue;
        }
        if (chKind == 'x') {
            // A control character of 7 bits, or a byte that is no UTF-8.
            const long nByte = hexNumber(sShown, i + 2, 2);
            if (nByte < 0 || (nByte >= 0x20 && nByte < 0x7F))
                return false;
            sText += static_cast<char>(nByte);
            i += 4;
            continue;
        }
        if (chKind == 'u') {
            const long nCode = hexNumber(sShown, i + 2, 4);
            std::string sCharacter;
            if (nCode < 0x80)
                return false;
            appendUtf8(sCharacter, static_cast<uint32_t>(nCode));
            if (!isHiddenCharacter(sCharacter, 0, sCharacter.size()))
                return false;
            sText += sCharacter;
            i += 6;
            continue;
        }
        return false;
    }
    // A byte escaped as \xNN that is part of valid UTF-8 after all was not written so.
    return terminalText(sText) == sShown;
}

void TTextOutput::reportLine(const std::string& sText) {
    clearBar();
    FOut << terminalText(::reportLine(sText)) << '\n' << std::flush;
    drawBar();
}

void TTextOutput::outcome(const TCliOutcome& outcome) {
    if (outcome.nCode == 0)
        FnPercent = 100;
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
    if (!FbProgressBar || FnPercent < 0)
        return;
    const int nWidth = 40;
    const int nFill = FnPercent * nWidth / 100;
    FErr << "\r[" << std::string(static_cast<size_t>(nFill), '#')
         << std::string(static_cast<size_t>(nWidth - nFill), '.') << "] " << FnPercent << "% " << std::flush;
}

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
    TJsonObject o;
    o.add("type", "outcome").add("port", sPort).add("time", sTime);
    return addOutcome(o, outcome).str();
}

void TJsonOutput::reportLine(const std::string& sText) {
    FOut << lineJson(FsPort, jsonTimeNow(), sText) << '\n' << std::flush;
}

void TJsonOutput::progress(int nPercent) {
    FOut << progressJson(FsPort, jsonTimeNow(), nPercent) << '\n' << std::flush;
}

void TJsonOutput::outcome(const TCliOutcome& outcome) {
    FOut << outcomeJson(FsPort, jsonTimeNow(), outcome) << '\n' << std::flush;
}

void TJsonOutput::message(const std::string& sText) {
    FErr << "korvex-cli: " << terminalText(sText) << '\n' << std::flush;
}

// ---- Images -------------------------------------------------------------------------------

std::string imageName(int32_t nIndex) {
    const TBl3FileHeader h = getFWHeader(nIndex);
    return formatText("%s V%d.%.2d, %s, BL%d.%d", getClassName(h.zel_class, h.zel_print).c_str(), h.zel_verH,
                      h.zel_verL, getPrintName(h.zel_print).c_str(), h.zel_bl, h.zel_bl_ver);
}

// ---- The summary ----------------------------------------------------------------------------

bool isOutcomeCode(int64_t nCode) {
    static const int64_t cCodes[] = {0, 1, 10, 11, 20, 30, 40, 41, 42, 43, 44, 45, 46, 47, 60, 70};
    return std::find(std::begin(cCodes), std::end(cCodes), nCode) != std::end(cCodes);
}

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
    std::vector<TCells> table = {{{"Port", "USB serial number", "Code", "Outcome", "Image", "Duration"}}};
    for (const TRunRow& r : rows)
        table.push_back(
            {{terminalText(r.sPort), serialCell(r.outcome.usbSerial), std::to_string(r.outcome.nCode),
              terminalText(r.outcome.sText), r.outcome.sImage.empty() ? "-" : terminalText(r.outcome.sImage),
              formatText("%.1f s", r.outcome.dSeconds)}});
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
    return summaryJson(rows, exitStatusOf(rows));
}

std::string summaryJson(const std::vector<TRunRow>& rows, int nExit) {
    std::string sRuns = "[";
    for (const TRunRow& r : rows) {
        if (sRuns.size() > 1)
            sRuns += ',';
        TJsonObject o;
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
