// One update from the command line: the engine's runs with the window's repeats, told
// to an output (the terminal's report and progress bar, or JSON lines).
#pragma once

#include "uCliOutput.h"
#include "uCliPorts.h"
#include "uNotify.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>

// Queues the worker's notifications for the main thread, in posting order.
class TNotifyQueue : public TNotifyTarget {
  public:
    void postNotification(int32_t nCode, int32_t nValue) override;
    std::pair<int32_t, int32_t> pop();

  private:
    std::mutex FMutex;
    std::condition_variable FCond;
    std::deque<std::pair<int32_t, int32_t>> FQueue;
};

struct TCliOptions {
    std::string sPort;
    int nMaxRepeats = -1; // -1: no limit, as in the window
    TPortPlaces places;   // where the adapter's USB serial number is read
    // The outcome is told as a journal entry (stdout is the journal): a failure's text is
    // then not also written as a report line before it.
    bool bOutcomeInJournal = false;
};

// Exit status of a run: 0 success, otherwise the error code of its final outcome.
inline constexpr int cExitUsage = 2;
inline constexpr int cExitFatal = 1; // a failure that carries no error code

// Runs the update (settings already set), tells output and returns the exit status.
int runUpdate(const TCliOptions& options, TCliOutput& output);
// The same with the terminal's report on out and no progress bar.
int runUpdate(const TCliOptions& options, std::ostream& out, std::ostream& err);

// Why a port was refused (a cNtfPortRefused value), as the report says it. Inside a
// systemd service (bService) a permission error is the unit's doing, not the seat's: the
// text says what the service may open and how to mend it there.
std::string cliPortRefusedText(int32_t nValue, bool bService);

// The final texts after the last allowed repeat.
std::string noAnswerText(int nRepeats);
std::string programmingErrorText(int nRepeats);
