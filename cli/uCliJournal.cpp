#include "uCliJournal.h"

#include "uNotifyText.h"

#include <cstdint>

TJournalFields outcomeFields(const std::string& sPort, const TCliOutcome& outcome) {
    TJournalFields fields = {
        {"MESSAGE", "[" + sPort + "] " + outcome.sText},
        {"PRIORITY", outcome.nCode == 0 ? "6" : "3"},
        {"SYSLOG_IDENTIFIER", "korvex-cli"},
        {"KORVEX_PORT", sPort},
        {"KORVEX_CODE", std::to_string(outcome.nCode)},
        {"KORVEX_TEXT", outcome.sText},
    };
    if (!outcome.sImage.empty())
        fields.emplace_back("KORVEX_IMAGE", outcome.sImage);
    fields.emplace_back("KORVEX_SECONDS", formatText("%.3f", outcome.dSeconds));
    return fields;
}

std::string journalEntry(const TJournalFields& fields) {
    std::string sEntry;
    for (const auto& [sName, sValue] : fields) {
        sEntry += sName;
        if (sValue.find('\n') == std::string::npos) {
            sEntry += '=';
            sEntry += sValue;
        } else {
            sEntry += '\n';
            uint64_t nLength = sValue.size();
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
