// The serial port on POSIX: termios on a terminal device.
#include "uRS232.h"

#include "uPortLock.h"
#include "uPortOpenHook.h"
#include "uSysFile.h"
#include "uTtyDevice.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace {

using TClock = std::chrono::steady_clock;

int fdOf(TPortHandle hPort) {
    return static_cast<int>(hPort);
}

// Milliseconds left until the deadline, never negative.
int remainingMs(TClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0)
        return 0;
    // Round up so that a wait never ends a fraction of a millisecond early.
    return static_cast<int>(left) + 1;
}

// A call on the port failed: when as on a device that is gone (the USB adapter unplugged:
// the driver answers ENODEV, a hung-up tty EIO), the port is marked as removed. Returns
// false, the call's result, for the caller to pass on.
bool portCallFailed(int fd, int nError) {
    if (nError == ENODEV || nError == EIO || nError == ENXIO)
        notePortRemoved(fd);
    return false;
}

// poll's answer on a port whose device hung up or failed: it is gone.
bool portHungUp(int fd) {
    notePortRemoved(fd);
    return false;
}

bool baudConstant(int32_t nBaudRate, speed_t& nSpeed) {
    struct TRate {
        int32_t nRate;
        speed_t nSpeed;
    };
    static const TRate cRates[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},    {9600, B9600},
                                   {19200, B19200},   {38400, B38400},   {57600, B57600},  {115200, B115200},
                                   {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (const TRate& r : cRates) {
        if (r.nRate == nBaudRate) {
            nSpeed = r.nSpeed;
            return true;
        }
    }
    return false;
}

// What an open port gets back at its close: the line settings found at the open and the
// lock file written for it. Several workers may open and close ports at once.
struct TOpenPort {
    termios savedSettings{};
    std::string sLockFile;
    bool bOwnExclusive = true;   // the exclusive mode was set by this program
    bool bOwnLowLatency = false; // the low-latency mode was set by this program
};
std::mutex gOpenPortsGuard;
std::map<int, TOpenPort> gOpenPorts;

void rememberOpenPort(int fd, const TOpenPort& port) {
    const std::lock_guard<std::mutex> guard(gOpenPortsGuard);
    gOpenPorts[fd] = port;
}

std::optional<TOpenPort> forgetOpenPort(int fd) {
    const std::lock_guard<std::mutex> guard(gOpenPortsGuard);
    const auto it = gOpenPorts.find(fd);
    if (it == gOpenPorts.end())
        return std::nullopt;
    TOpenPort port = it->second;
    gOpenPorts.erase(it);
    return port;
}

// Bytes still on their way out are sent with the settings they were written with: at most
// as long as the driver queue takes at the line speed, then the settings change anyway.
void waitForOutput(int fd) {
    constexpr auto cLongest = std::chrono::milliseconds(2 * cQueueSize);
    const auto deadline = TClock::now() + cLongest;
    int nQueued = 0;
    while (::ioctl(fd, TIOCOUTQ, &nQueued) == 0 && nQueued > 0 && TClock::now() < deadline)
        ::poll(nullptr, 0, 5);
}

void noteFailure(TPortOpenFailure* pFailure, TPortRefusal reason, int64_t nGroup = -1) {
    if (pFailure != nullptr) {
        pFailure->reason = reason;
        pFailure->nGroup = nGroup;
        pFailure->nHolder = -1;
    }
}

// Another program holds the port; nHolder is its process, 0 when not known.
void noteBusy(TPortOpenFailure* pFailure, pid_t nHolder) {
    noteFailure(pFailure, TPortRefusal::Busy);
    if (pFailure != nullptr && nHolder > 0)
        pFailure->nHolder = nHolder;
}

// FTDI-type adapters hold received bytes until 62 are queued or their latency timer
// (16 ms by default) expires; in the low-latency mode the timer is 1 ms, which shortens
// the wait for every echoed line. A port without the mode (a pseudo-terminal, an
// on-board UART) simply stays as it is. True when this program set the mode, which it
// then gives back at the close.
bool requestLowLatency(int fd) {
#ifdef __linux__
    serial_struct ss{};
    if (::ioctl(fd, TIOCGSERIAL, &ss) != 0 || (ss.flags & ASYNC_LOW_LATENCY) != 0)
        return false;
    ss.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &ss) == 0;
#else
    (void)fd;
    return false;
#endif
}

// The low-latency mode off again, as it was found at the open: ftdi_sio puts its latency
// timer back to the value it had (16 ms, or what was written to latency_timer), so that
// the next program gets the adapter as it was. The other flags stay as they are now.
void giveBackLowLatency(int fd) {
#ifdef __linux__
    serial_struct ss{};
    if (::ioctl(fd, TIOCGSERIAL, &ss) != 0 || (ss.flags & ASYNC_LOW_LATENCY) == 0)
        return;
    ss.flags &= ~ASYNC_LOW_LATENCY;
    (void)::ioctl(fd, TIOCSSERIAL, &ss);
#else
    (void)fd;
#endif
}

// Whether the port is in the exclusive mode already (another holder's, which only root
// could open past). A kernel that cannot tell counts as yes: the mode is then never given
// back by this program.
bool isExclusive(int fd) {
#ifdef TIOCGEXCL
    int nExclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &nExclusive) != 0 || nExclusive != 0;
#else
    (void)fd;
    return true;
#endif
}

// Keeps every other opener off the port: TIOCEXCL refuses later opens by other
// users, and the lock refuses another instance of this program even when it runs as
// root (for whom TIOCEXCL is no barrier). bWasExclusive: the mode was set before, by
// another holder, and is not this program's to give back.
bool takeExclusive(int fd, bool& bWasExclusive, bool& bBusy) {
    bBusy = false;
    bWasExclusive = isExclusive(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        bBusy = errno == EWOULDBLOCK;
        return false;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return true;
}

// Lets go of a port this program held but does not use: its exclusive mode only when
// this program set it, then the descriptor with its advisory lock.
void letGo(int fd, bool bWasExclusive) {
    if (!bWasExclusive)
        ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

// 8 data bits, no parity, one stop bit, raw bytes, no flow control of any kind.
bool setLineConfiguration(int fd, int32_t nBaudRate) {
    speed_t nSpeed = 0;
    if (!baudConstant(nBaudRate, nSpeed))
        return false;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNBRK | BRKINT | PARMRK);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, nSpeed) != 0 || ::cfsetospeed(&tio, nSpeed) != 0)
        return false;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// A line without modem-control lines (a pseudo-terminal) answers ENOTTY or EINVAL:
// there is nothing to switch, which is not a failure.
bool setModemLine(int fd, unsigned long nRequest, int nLine) {
    if (::ioctl(fd, nRequest, &nLine) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;
}

} // namespace

std::string comPortPath(const std::string& sPort) {
    if (!sPort.empty() && sPort[0] == '/')
        return sPort;
    return "/dev/" + sPort;
}

namespace {

#ifdef __linux__
// The name resolved once, links followed (/dev/serial/by-id/... names its adapter): a
// descriptor that opens nothing, so that no FIFO, watchdog or tape sees an open.
int resolvePortName(const std::string& sPath) {
    return ::open(sPath.c_str(), O_PATH | O_CLOEXEC);
}

// The device node that fdNode stands for, as the kernel names it: the name of its lock file.
std::string nodeName(int fdNode) {
    std::error_code ec;
    const std::string sName = std::filesystem::read_symlink(descriptorPath(fdNode), ec).string();
    return ec ? std::string() : sName;
}

// The port itself, opened through the resolved node and never through its name again.
// Non-blocking, so that a modem line cannot hold the open, and never as the controlling
// terminal.
int openNode(int fdNode) {
    return ::open(descriptorPath(fdNode).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}
#else
// Without a descriptor that opens nothing, the node is opened at once, never blocking, and
// refused below unless it is a terminal.
int resolvePortName(const std::string& sPath) {
    return ::open(sPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

std::string nodeName(int fdNode) {
    (void)fdNode;
    return std::string();
}

int openNode(int fdNode) {
    return ::dup(fdNode);
}
#endif

} // namespace

namespace {

// What the port's name led to at its one resolution: a descriptor that opens nothing, and
// the node it stands for. Every check from here on is made on it.
struct TResolvedPort {
    int fdNode = -1;
    struct stat st {};
    std::string sDevice; // the node's name as the kernel gives it
};

// Resolves the name once and refuses what is no serial line of its own: a terminal that is
// no port, an active console. False with the port closed again.
bool resolveSerialLine(const std::string& sPort, TResolvedPort& node, TPortOpenFailure* pFailure) {
    node.fdNode = resolvePortName(comPortPath(sPort));
    if (node.fdNode < 0) {
        if (errno == EACCES || errno == EPERM)
            noteFailure(pFailure, TPortRefusal::Permission);
        return false;
    }
#ifdef KORVEX_TEST_HOOKS
    reachPortOpenPoint(TPortOpenPoint::NameResolved);
#endif
    bool bSerial = ::fstat(node.fdNode, &node.st) == 0;
    if (bSerial && !isSerialLine(node.fdNode, node.st)) {
        noteFailure(pFailure, TPortRefusal::NotSerial);
        bSerial = false;
    }
    if (bSerial)
        node.sDevice = nodeName(node.fdNode);
    if (bSerial &&
        (isTerminalNotPort(node.st.st_rdev) || isActiveConsole(node.st.st_rdev) || node.sDevice.empty()))
        bSerial = false;
    if (!bSerial)
        ::close(node.fdNode);
    return bSerial;
}

// Opens the resolved node itself; the resolving descriptor is closed either way. -1 with
// the reason noted when the system refused.
int openResolvedNode(const TResolvedPort& node, TPortLocks& locks, TPortOpenFailure* pFailure) {
    const int fd = openNode(node.fdNode);
    const int nOpenError = errno;
    ::close(node.fdNode);
    if (fd >= 0)
        return fd;
    if (nOpenError == EACCES || nOpenError == EPERM)
        noteFailure(pFailure, TPortRefusal::Permission, static_cast<int64_t>(node.st.st_gid));
    else if (nOpenError == EBUSY)
        noteBusy(pFailure, locks.findHolder());
    return -1;
}

// Takes the port for this program: the descriptor must be the node that was resolved, a
// terminal, and exclusively this program's (advisory lock and exclusive mode); only then is
// its lock file judged, so that a stale one is removed for this program alone. False with
// the port let go.
bool holdPort(int fd, const TResolvedPort& node, TPortLocks& locks, bool& bWasExclusive,
              TPortOpenFailure* pFailure) {
    struct stat opened {};
    bool bBusy = false;
    bWasExclusive = true;
    if (::fstat(fd, &opened) != 0 || !isCharacterDevice(opened) || opened.st_rdev != node.st.st_rdev ||
        ::isatty(fd) != 1 || !takeExclusive(fd, bWasExclusive, bBusy)) {
        // Not closeComPort: the exclusive mode it gives back may be another holder's.
        ::close(fd);
        if (bBusy)
            noteBusy(pFailure, locks.findHolder());
        return false;
    }
    if (!locks.judge()) {
        letGo(fd, bWasExclusive);
        noteBusy(pFailure, locks.holder());
        return false;
    }
    return true;
}

// Keeps the line settings found at the open for the close and writes this program's lock
// file. False with the port let go.
bool markPort(int fd, TPortLocks& locks, TOpenPort& port, bool bWasExclusive, TPortOpenFailure* pFailure) {
    port.bOwnExclusive = !bWasExclusive;
    if (::tcgetattr(fd, &port.savedSettings) != 0) {
        letGo(fd, bWasExclusive);
        return false;
    }
    rememberOpenPort(fd, port);
    const TLockTake taken = locks.take();
    if (taken == TLockTake::Unwritable || taken == TLockTake::Held) {
        if (taken == TLockTake::Held)
            noteBusy(pFailure, locks.holder());
        else
            noteFailure(pFailure, TPortRefusal::LockUnwritable);
        forgetOpenPort(fd);
        letGo(fd, bWasExclusive);
        return false;
    }
    port.sLockFile = locks.lockFile();
    rememberOpenPort(fd, port);
    return true;
}

} // namespace

TPortHandle openComPort(const std::string& sPort, int32_t nBaudRate, TPortOpenFailure* pFailure) {
    noteFailure(pFailure, TPortRefusal::None);
    TResolvedPort node;
    if (!resolveSerialLine(sPort, node, pFailure))
        return cInvalidPort;
    TPortLocks locks(node.sDevice, node.fdNode, node.st);
    const int fd = openResolvedNode(node, locks, pFailure);
    bool bWasExclusive = true;
    if (fd < 0 || !holdPort(fd, node, locks, bWasExclusive, pFailure))
        return cInvalidPort;
    TOpenPort port;
    if (!markPort(fd, locks, port, bWasExclusive, pFailure))
        return cInvalidPort;
    if (!setLineConfiguration(fd, nBaudRate) || !setModemLine(fd, TIOCMBIC, TIOCM_RTS) ||
        !setModemLine(fd, TIOCMBIS, TIOCM_DTR)) {
        // The settings found at the open come back with the close.
        closeComPort(fd);
        return cInvalidPort;
    }
    port.bOwnLowLatency = requestLowLatency(fd);
    rememberOpenPort(fd, port);
    rememberOpenPortName(fd, sPort);
    if (locks.stalePassed())
        tellPortNotice(TPortNotice::StaleLockPassed);
    return fd;
}

std::string portGroupName(int64_t nGroup) {
    if (nGroup < 0)
        return std::string();
    std::vector<char> buffer(16384);
    group g{};
    group* pFound = nullptr;
    if (::getgrgid_r(static_cast<gid_t>(nGroup), &g, buffer.data(), buffer.size(), &pFound) != 0 ||
        pFound == nullptr)
        return std::string();
    return g.gr_name;
}

void closeComPort(TPortHandle hPort) {
    if (hPort == cInvalidPort)
        return;
    int fd = fdOf(hPort);
    bool bOwnExclusive = true;
    if (const std::optional<TOpenPort> port = forgetOpenPort(fd)) {
        // The line goes back to what the next program expects of it (a terminal program's
        // settings, a console's cooked mode).
        waitForOutput(fd);
        ::tcsetattr(fd, TCSANOW, &port->savedSettings);
        if (port->bOwnLowLatency)
            giveBackLowLatency(fd);
        releaseLockFile(port->sLockFile);
        bOwnExclusive = port->bOwnExclusive;
    }
    // The exclusive mode belongs to the terminal, not to this descriptor: give it back
    // so that the next run (or another program) can open the port at once, unless it was
    // another holder's before this program opened the port.
    forgetOpenPortName(fd);
    letGo(fd, !bOwnExclusive);
}

bool clearCommError(TPortHandle hPort) {
    // No error state to clear on a POSIX terminal; the call still fails on a handle
    // that is no longer a terminal.
    termios tio{};
    return ::tcgetattr(fdOf(hPort), &tio) == 0 || portCallFailed(fdOf(hPort), errno);
}

// Drops what waits to be read: a late reply to an earlier attempt. Bytes already handed
// to the kernel are on their way to the logger and are not recalled: on a
// pseudo-terminal or a USB adapter they may still sit in a queue, and dropping them
// would silently lose a command that was reported written (the switch to the
// bootloader is sent without a reply and followed by the next exchange after 1 ms).
bool purgeComm(TPortHandle hPort) {
    return ::tcflush(fdOf(hPort), TCIFLUSH) == 0 || portCallFailed(fdOf(hPort), errno);
}

bool writeComm(TPortHandle hPort, const uint8_t* pData, uint32_t nCount, uint32_t& nWritten) {
    nWritten = 0;
    const int fd = fdOf(hPort);
    const auto deadline = TClock::now() + std::chrono::milliseconds(cWriteTimeoutPerByte * nCount);
    while (nWritten < nCount) {
        ssize_t n = ::write(fd, pData + nWritten, nCount - nWritten);
        if (n > 0) {
            nWritten += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return portCallFailed(fd, errno);
        int nLeft = remainingMs(deadline);
        if (nLeft == 0)
            return true; // short write
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, nLeft);
        if (r < 0 && errno != EINTR)
            return false;
        if (r > 0 && (p.revents & POLLNVAL))
            return false;
        if (r > 0 && (p.revents & POLLERR))
            return portHungUp(fd);
    }
    return true;
}

bool readCommSome(TPortHandle hPort, uint8_t* pData, uint32_t nCount, uint32_t nTimeoutMs, uint32_t& nRead) {
    nRead = 0;
    const int fd = fdOf(hPort);
    const auto deadline = TClock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        ssize_t n = ::read(fd, pData, nCount);
        if (n > 0) {
            nRead = static_cast<uint32_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return portCallFailed(fd, errno); // EIO: the device is gone
        int nLeft = remainingMs(deadline);
        if (nLeft == 0)
            return true;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, nLeft);
        if (r < 0 && errno != EINTR)
            return false;
        if (r > 0 && (p.revents & POLLNVAL))
            return false;
        if (r > 0 && (p.revents & POLLERR))
            return portHungUp(fd);
        if (r > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN))
            return portHungUp(fd); // the other side hung up and nothing is left to read
    }
}
