// The station under a supervisor (systemd's notification protocol, $NOTIFY_SOCKET):
// readiness once the port list is read and the watch is armed, a status line, the
// watchdog's "still alive" while the main loop runs, and the stop. Without $NOTIFY_SOCKET
// (and on Windows) every call does nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

class TSupervisor {
  public:
    using TClock = std::chrono::steady_clock;

    // Reads $NOTIFY_SOCKET, $WATCHDOG_USEC and $WATCHDOG_PID once.
    TSupervisor();
    ~TSupervisor();
    TSupervisor(const TSupervisor&) = delete;
    TSupervisor& operator=(const TSupervisor&) = delete;

    void ready(const std::string& sStatus);
    void status(const std::string& sStatus);
    void stopping(const std::string& sStatus);

    // Whether the supervisor asked this process for watchdog pings, and when the next one is due:
    // every half of the period it set.
    bool watchdog() const { return FInterval.count() > 0; }
    TClock::time_point nextPing() const { return FNextPing; }
    // Sends the ping when it is due.
    void pingIfDue();

    // The loop's writes to stdout and stderr are marked (TSupervisedOutput). While one is
    // under way, also while it blocks because the journal that takes a service's output
    // has stalled, a thread of the supervisor feeds the watchdog in the loop's place: a
    // loop that waits for its output is not hung, and a restart would end the runs in
    // progress without unblocking the journal.
    void writeStarts() { ++FnWriting; }
    void writeEnds() { --FnWriting; }

  private:
    void send(const std::string& sMessage);
    // The thread's body: a ping every half interval while a write is under way.
    void feedWhileWriting();

    std::atomic<int> FnWriting{0};
    std::mutex FMutex;
    std::condition_variable FStop;
    bool FbStop = false;
    std::thread FFeeder; // only with a watchdog

    std::string FsSocket; // empty: no supervisor
    std::chrono::microseconds FInterval{0};
    TClock::time_point FNextPing;
};

// Installs, for as long as it lives, buffers on out and err that hand each write on to the
// stream's own buffer and mark it for the supervisor.
class TSupervisedOutput {
  public:
    TSupervisedOutput(TSupervisor& supervisor, std::ostream& out, std::ostream& err);
    ~TSupervisedOutput();
    TSupervisedOutput(const TSupervisedOutput&) = delete;
    TSupervisedOutput& operator=(const TSupervisedOutput&) = delete;

  private:
    class TMarkedBuf : public std::streambuf {
      public:
        TMarkedBuf(TSupervisor& supervisor, std::streambuf* pTarget)
            : FSupervisor(supervisor), FpTarget(pTarget) {}
        std::streambuf* target() const { return FpTarget; }

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* p, std::streamsize n) override;
        int sync() override;

      private:
        TSupervisor& FSupervisor;
        std::streambuf* FpTarget;
    };

    std::ostream& FOut;
    std::ostream& FErr;
    TMarkedBuf FOutBuf;
    TMarkedBuf FErrBuf;
};

// Whether this process runs as the station's systemd service: its unit sets
// KORVEX_STATION=1, which the workers inherit. False on Windows.
bool runsAsService();
