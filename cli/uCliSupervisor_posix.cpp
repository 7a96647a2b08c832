// systemd's notification protocol: each message is one datagram of "NAME=value" lines to the
// AF_UNIX socket named by $NOTIFY_SOCKET (a path, or with a leading '@' a name in the
// abstract namespace). The supervisor may be gone or busy: a message that it does not take
// is dropped, never waited for.
#include "uCliSupervisor.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The watchdog period, when $WATCHDOG_USEC is a positive number of microseconds and
// $WATCHDOG_PID, if set, names this process (a child that inherited the variables is not meant).
std::chrono::microseconds watchdogPeriod() {
    const char* pUsec = std::getenv("WATCHDOG_USEC");
    if (pUsec == nullptr || *pUsec == '\0')
        return std::chrono::microseconds(0);
    char* pEnd = nullptr;
    errno = 0;
    const unsigned long long nUsec = std::strtoull(pUsec, &pEnd, 10);
    if (errno != 0 || *pEnd != '\0' || *pUsec == '-' || nUsec == 0 || nUsec > (1ULL << 50))
        return std::chrono::microseconds(0);
    if (const char* pPid = std::getenv("WATCHDOG_PID"); pPid != nullptr && *pPid != '\0') {
        const unsigned long nPid = std::strtoul(pPid, &pEnd, 10);
        if (*pEnd != '\0' || nPid != static_cast<unsigned long>(::getpid()))
            return std::chrono::microseconds(0);
    }
    return std::chrono::microseconds(static_cast<long long>(nUsec));
}

// A status line's text as one line: the message's lines are the protocol's assignments,
// so no line end may split it.
std::string supervisorLine(const std::string& sText) {
    std::string s = sText;
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\0')
            c = ' ';
    return s;
}

} // namespace

TSupervisor::TSupervisor() {
    const char* pSocket = std::getenv("NOTIFY_SOCKET");
    if (pSocket == nullptr || (pSocket[0] != '/' && pSocket[0] != '@'))
        return;
    // The name must fit sockaddr_un; one that does not names no socket we could reach.
    if (std::strlen(pSocket) >= sizeof(sockaddr_un::sun_path) || std::strlen(pSocket) < 2)
        return;
    FsSocket = pSocket;
    FInterval = watchdogPeriod() / 2;
    FNextPing = TClock::now() + FInterval;
    if (watchdog())
        FFeeder = std::thread([this] { feedWhileWriting(); });
}

TSupervisor::~TSupervisor() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FbStop = true;
    }
    FStop.notify_all();
    if (FFeeder.joinable())
        FFeeder.join();
}

// Checked every half interval, a write that blocks gets a ping at most one and a half
// intervals (three quarters of the watchdog's period) after the loop's own last one.
void TSupervisor::feedWhileWriting() {
    // The signals are the main thread's and its signal thread's: this one takes none (it
    // starts before the program blocks them for its signal thread).
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lock(FMutex);
    while (!FStop.wait_for(lock, FInterval / 2, [this] { return FbStop; }))
        if (FnWriting.load() > 0)
            send("WATCHDOG=1");
}

void TSupervisor::ready(const std::string& sStatus) {
    send("READY=1\nSTATUS=" + supervisorLine(sStatus));
}

void TSupervisor::status(const std::string& sStatus) {
    send("STATUS=" + supervisorLine(sStatus));
}

void TSupervisor::stopping(const std::string& sStatus) {
    send("STOPPING=1\nSTATUS=" + supervisorLine(sStatus));
}

void TSupervisor::pingIfDue() {
    if (!watchdog() || TClock::now() < FNextPing)
        return;
    send("WATCHDOG=1");
    FNextPing = TClock::now() + FInterval;
}

void TSupervisor::send(const std::string& sMessage) {
    if (FsSocket.empty())
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, FsSocket.data(), FsSocket.size());
    socklen_t nLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + FsSocket.size());
    if (FsSocket[0] == '@')
        address.sun_path[0] = '\0'; // abstract: the name is the bytes after the zero, no end mark
    else
        ++nLength; // with its terminating zero
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ssize_t n;
    do
        n = ::sendto(fd, sMessage.data(), sMessage.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&address), nLength);
    while (n < 0 && errno == EINTR);
    ::close(fd);
}

// The station's unit sets KORVEX_STATION=1 itself. INVOCATION_ID does not tell the station
// apart: systemd sets it for every service and user unit, and a terminal started from one
// inherits it; their users are helped by the seat's advice (udev rule, dialout).
bool runsAsService() {
    const char* p = std::getenv("KORVEX_STATION");
    return p != nullptr && std::string(p) == "1";
}
