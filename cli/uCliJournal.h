// Each run's outcome as one entry of systemd's journal, with fields a plant can query
// (journalctl KORVEX_PORT=/dev/ttyUSB0, -p err): written when stdout is the journal's
// stream or with --journal. The report lines stay ordinary lines on stdout.
#pragma once

#include "uCliOutput.h"

#include <string>
#include <utility>
#include <vector>

using TJournalFields = std::vector<std::pair<std::string, std::string>>;

// The fields of one run's outcome: MESSAGE ("[port, USB serial number ...] outcome"),
// PRIORITY (6 success, 3 failure), SYSLOG_IDENTIFIER and KORVEX_PORT, KORVEX_CODE,
// KORVEX_TEXT, KORVEX_IMAGE (only after a success), KORVEX_USB_SERIAL and KORVEX_USB_BY_ID
// (only where the adapter has them), KORVEX_SECONDS.
TJournalFields outcomeFields(const std::string& sPort, const TCliOutcome& outcome);

// An entry in the journal's native form: "NAME=value\n" for each field, or, for a value that
// holds a line end, "NAME\n", its length as 64-bit little-endian and the value as it is
// followed by "\n". The journal takes the values as data.
std::string journalEntry(const TJournalFields& fields);

// Whether stdout is the journal's stream: $JOURNAL_STREAM ("device:inode") names the
// descriptor that stdout is. False on Windows.
bool isStdoutJournal();

// Sends one entry to the journal without waiting: a journal that is slow or stalled (its
// queue full) must not hold the station's loop, which feeds the watchdog. False and why
// when it did not take the entry.
bool sendToJournal(const TJournalFields& fields, std::string& sWhy);

// The journal output of one process: each entry is sent without waiting; the entries that
// the journal did not take are counted, and only the first is told (a stalled journal
// would otherwise fill stderr, which under systemd goes to the same journal).
class TJournalOutput {
  public:
    // Sends the outcome's entry. Returns the line to write on stderr: for the first entry
    // lost, what was lost and why; empty otherwise.
    std::string send(const std::string& sPort, const TCliOutcome& outcome);
    // The entries that the journal did not take.
    size_t lost() const { return FnLost; }
    // The line that tells how many were lost, for the end; empty when none was.
    std::string lostLine() const;

  private:
    size_t FnLost = 0;
};
