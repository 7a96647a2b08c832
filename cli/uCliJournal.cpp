/*
 * Turns a run's outcome into named fields, turns the fields into the bytes the journal reads, and
 * keeps count of entries that were not taken. TJournalOutput::send builds the fields with
 * outcomeFields and passes them to sendToJournal, which on POSIX calls journalEntry. The count
 * grows across calls, so lostLine gives the final figure after the last send.
 */
#include "uCliJournal.h"

#include "uNotifyText.h"

#include <cstdint>

TJournalFields outcomeFields(const std::string& sPort, const TCliOutcome& outcome) {
    // The texts as the terminal shows them: journalctl and the tools that read the journal
    // show a field's value as it is, escape sequences and bidirectional controls too.
    const std::string sShownPort = terminalText(sPort);
    const std::string sShownText = terminalText(outcome.sText);
    TJournalFields fields = {
        {"MESSAGE",
         "[" + sShownPort + ", " + terminalText(usbSerialText(outcome.usbSerial)) + "] " + sShownText},
        {"PRIORITY", outcome.nCode == 0 ? "6" : "3"},
        {"SYSLOG_IDENTIFIER", "korvex-cli"},
        {"KORVEX_PORT", sShownPort},
        {"KORVEX_CODE", std::to_string(outcome.nCode)},
        {"KORVEX_TEXT", sShownText},
    };
    if (!outcome.sImage.empty())
        fields.emplace_back("KORVEX_IMAGE", terminalText(outcome.sImage));
    // Only a number that was read: a query by serial number finds that adapter's runs alone.
    if (outcome.usbSerial.state == TUsbSerial::TState::Found)
        fields.emplace_back("KORVEX_USB_SERIAL", terminalText(outcome.usbSerial.sNumber));
    if (!outcome.usbSerial.sById.empty())
        fields.emplace_back("KORVEX_USB_BY_ID", terminalText(outcome.usbSerial.sById));
    fields.emplace_back("KORVEX_SECONDS", formatText("%.3f", outcome.dSeconds));
    return fields;
}

std::string journalEntry(const TJournalFields& fields) {
    std::string sEntry;
    for (const auto& [sName, sValue] : fields) {
        sEntry += sName;
        // With a line end inside, the "=" form would end the field too early and the rest of the
        // value would read as a field of its own. The length form avoids this.
        if (sValue.find('\n') == std::string::npos) {
            sEntry += '=';
            sEntry += sValue;
        } else {
            sEntry += '\n';
            uint64_t nLength = sValue.size();
            // The lowest byte goes first whatever the machine's own byte order: a length of 300
            // (0x012C) becomes 2C 01 and six zero bytes.
            for (int i = 0; i < 8; ++i, nLength >>= 8)
                sEntry += static_cast<char>(nLength & 0xFF);
            sEntry += sValue;
        }
        sEntry += '\n';
    }
    return sEntry;
}

std::string TJournalOutput::send(const std::string& sPort, const TCliOutcome& outcome) {
    std::string sWhy;
    if (sendToJournal(outcomeFields(sPort, outcome), sWhy))
        return std::string();
    // Counted before the test, so the first loss goes on to the message and later ones return an
    // empty line.
    if (++FnLost > 1)
        return std::string();
    return "korvex-cli: the journal did not take the outcome of " + sPort + ": " + sWhy +
           " (further entries it does not take are only counted)";
}

std::string TJournalOutput::lostLine() const {
    if (FnLost == 0)
        return std::string();
    return "korvex-cli: " + std::to_string(FnLost) + (FnLost == 1 ? " outcome is" : " outcomes are") +
           " missing from the journal";
}
