// Windows has no journal: the outcomes stay in the report and the JSON lines.
#include "uCliJournal.h"

bool isStdoutJournal() {
    return false;
}

bool sendToJournal(const TJournalFields&, std::string& sWhy) {
    sWhy = "there is no systemd journal on Windows";
    return false;
}
