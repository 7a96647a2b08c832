// The station under a supervisor (systemd's notification protocol, $NOTIFY_SOCKET):
// readiness once the port list is read and the watch is armed, a status line, the
// watchdog's "still alive" while the main loop runs, and the stop. Without $NOTIFY_SOCKET
// (and on Windows) every call does nothing.
#pragma once

#include <chrono>
#include <string>

class TSupervisor {
  public:
    using TClock = std::chrono::steady_clock;

    // Reads $NOTIFY_SOCKET, $WATCHDOG_USEC and $WATCHDOG_PID once.
    TSupervisor();

    void ready(const std::string& sStatus);
    void status(const std::string& sStatus);
    void stopping(const std::string& sStatus);

    // Whether the supervisor asked this process for watchdog pings, and when the next one is due:
    // every half of the period it set.
    bool watchdog() const { return FInterval.count() > 0; }
    TClock::time_point nextPing() const { return FNextPing; }
    // Sends the ping when it is due.
    void pingIfDue();

  private:
    void send(const std::string& sMessage);

    std::string FsSocket; // empty: no supervisor
    std::chrono::microseconds FInterval{0};
    TClock::time_point FNextPing;
};

// Whether this process runs as a systemd service ($INVOCATION_ID, which systemd sets for
// each start of a unit and which the workers inherit). False on Windows.
bool runsAsService();
