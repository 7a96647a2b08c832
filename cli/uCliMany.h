// Many loggers at once: each port is updated by a worker process of its own (this program
// started again with --worker), so the engine's process-wide state serves one port per
// process and a worker that fails or crashes never disturbs the others. The parent shows
// the workers' report lines under their port, and a summary at the end.
#pragma once

#include "uCliPorts.h"

#include <ostream>
#include <string>
#include <vector>

struct TManyOptions {
    std::vector<std::string> ports;      // named with --port, in that order
    bool bAll = false;                   // and every adapter the port list finds
    bool bWatch = false;                 // then every port that appears, until Ctrl-C
    bool bJson = false;                  // JSON lines instead of the report
    bool bJournal = false;               // each outcome also as a journal entry with fields
    bool bStdoutJournal = false;         // stdout is the journal: an outcome it took is not written again
    bool bProgressBar = false;           // a progress line on err
    std::vector<std::string> workerArgs; // what each worker gets besides its port
    TPortPlaces places;
};

// Exit status when --all finds no adapter and nothing is watched.
inline constexpr int cExitNoPort = 10;

// Runs until every run has ended (watching: until Ctrl-C or SIGTERM, after which the
// runs in progress are cancelled), writes the summary and returns the exit status:
// exitStatusOf() the runs in the order they started.
int runMany(const TManyOptions& options, std::ostream& out, std::ostream& err);
