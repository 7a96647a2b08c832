// The serial port on POSIX: termios on a terminal device.
#include "uRS232.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/magic.h>
#include <linux/serial.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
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

// Only a character device can be a serial line; anything else is never opened, so
// that opening has no side effect on it (a FIFO, a regular file, a directory).
bool isCharacterDevice(const struct stat& st) {
    return S_ISCHR(st.st_mode);
}

#ifdef __linux__
// Every terminal the kernel registers (serial ports, USB adapters, consoles) is of the
// sysfs class tty. Other character devices are not: opening one can have an effect of
// its own (a watchdog is armed by the open, a tape drive rewinds).
bool isTtyClassDevice(dev_t nDevice) {
    char sLink[64];
    std::snprintf(sLink, sizeof(sLink), "/sys/dev/char/%u:%u/subsystem", major(nDevice), minor(nDevice));
    std::error_code ec;
    const std::filesystem::path subsystem = std::filesystem::canonical(sLink, ec);
    return !ec && subsystem.filename() == "tty";
}

// Pseudo-terminal slaves (the simulated logger's ports) are terminals that sysfs does not
// list: they are known by their major numbers and by the devpts file system of their node.
bool isPseudoTerminalSlave(const std::string& sPath, dev_t nDevice) {
    constexpr unsigned cFirstPtsMajor = 136;
    constexpr unsigned cPtsMajorCount = 8;
    if (major(nDevice) < cFirstPtsMajor || major(nDevice) >= cFirstPtsMajor + cPtsMajorCount)
        return false;
    struct statfs fsInfo {};
    return ::statfs(sPath.c_str(), &fsInfo) == 0 && fsInfo.f_type == DEVPTS_SUPER_MAGIC;
}
#endif

// Decided on the name alone, before anything is opened.
bool isSerialLine(const std::string& sPath, const struct stat& st) {
    if (!isCharacterDevice(st))
        return false;
#ifdef __linux__
    return isTtyClassDevice(st.st_rdev) || isPseudoTerminalSlave(sPath, st.st_rdev);
#else
    (void)sPath;
    return true; // the terminal test after the open decides
#endif
}

#ifdef __linux__
// The controlling terminal of this process, from the kernel's own record (0: none).
dev_t controllingTerminal() {
    int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char sBuffer[1024];
    ssize_t n = ::read(fd, sBuffer, sizeof(sBuffer) - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    sBuffer[n] = '\0';
    // The program name in parentheses may hold anything; the fields follow the last ')':
    // state, parent, process group, session, terminal.
    const char* p = std::strrchr(sBuffer, ')');
    for (int nField = 0; p != nullptr && nField < 5; ++nField)
        p = std::strchr(p + 1, ' ');
    if (p == nullptr)
        return 0;
    const unsigned long nTty = std::strtoul(p + 1, nullptr, 10);
    return makedev((nTty >> 8) & 0xFFF, (nTty & 0xFF) | ((nTty >> 12) & 0xFFF00));
}
#endif

bool isTerminalOfThisProgram(dev_t nDevice) {
#ifdef __linux__
    const dev_t nControlling = controllingTerminal();
    if (nControlling != 0 && nControlling == nDevice)
        return true;
#endif
    for (int fd : {0, 1, 2}) {
        struct stat st {};
        if (::isatty(fd) == 1 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == nDevice)
            return true;
    }
    return false;
}

// Terminals that are no serial line: /dev/tty (whatever terminal the program has), the
// console, the virtual consoles, the pseudo-terminal multiplexer and the program's own
// terminal. Taking one of them as the port would switch the user's terminal to raw mode
// and write the wake frames onto it.
bool isTerminalNotPort(dev_t nDevice) {
    for (const char* sPath : {"/dev/tty", "/dev/console", "/dev/ptmx"}) {
        struct stat st {};
        if (::stat(sPath, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == nDevice)
            return true;
    }
#ifdef __linux__
    // tty0 to tty63 are the virtual consoles; ttyS* start at minor 64 of the same major.
    if (major(nDevice) == 4 && minor(nDevice) < 64)
        return true;
    if (major(nDevice) == 5 && minor(nDevice) <= 2)
        return true;
#endif
    return isTerminalOfThisProgram(nDevice);
}

// UUCP lock files: terminal programs (minicom, picocom, cu) mark a port they use with
// LCK..<name> in the lock directory, holding their process id. /var/lock is a link to
// /run/lock on most systems; both are looked at.
const char* const cLockDirs[] = {"/run/lock", "/var/lock"};

// The lock file name of a port: its name below /dev with "/" as "_" (LCK..ttyUSB0,
// LCK..pts_3), as the terminal programs write it.
std::string lockFileName(const std::string& sDevice) {
    std::string sName = sDevice.rfind("/dev/", 0) == 0 ? sDevice.substr(5)
                                                       : std::filesystem::path(sDevice).filename().string();
    for (char& ch : sName)
        if (ch == '/')
            ch = '_';
    return "LCK.." + sName;
}

// The device a port name leads to, links resolved; empty when it does not exist.
std::string resolvedDevice(const std::string& sPath) {
    std::error_code ec;
    const std::filesystem::path device = std::filesystem::canonical(sPath, ec);
    return ec ? std::string() : device.string();
}

enum class TLockState { Free, Held, Stale };

// The process id in a lock file: ten ASCII digits and a line end (the usual form), or a
// 4-byte binary number (the old form). A file that says neither is taken as held: it is
// another program's and only that program knows what it means.
TLockState readLockFile(const std::string& sFile, pid_t& nPid) {
    nPid = 0;
    // Non-blocking and without following a link: a FIFO or a link planted under the lock
    // name must not hold or mislead the open.
    const int fd = ::open(sFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? TLockState::Free : TLockState::Held;
    char sText[32] = {};
    struct stat st {};
    const bool bRegular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t n = bRegular ? ::read(fd, sText, sizeof(sText) - 1) : -1;
    ::close(fd);
    if (n <= 0)
        return TLockState::Held;
    char* pEnd = nullptr;
    const long nText = std::strtol(sText, &pEnd, 10);
    if (pEnd != sText && nText > 0 && nText <= INT32_MAX && (*pEnd == '\n' || *pEnd == '\0')) {
        nPid = static_cast<pid_t>(nText);
    } else if (n == 4) {
        int32_t nBinary = 0;
        std::memcpy(&nBinary, sText, sizeof(nBinary));
        if (nBinary <= 0)
            return TLockState::Held;
        nPid = static_cast<pid_t>(nBinary);
    } else {
        return TLockState::Held;
    }
    // A process that exists but belongs to another user answers EPERM: it is alive.
    if (::kill(nPid, 0) == 0 || errno == EPERM)
        return TLockState::Held;
    return TLockState::Stale;
}

// False when another live program holds the port's lock file. A lock file whose process
// has gone is removed. One of this program's own is left to the advisory lock, which
// refuses the open if this program really has the port open already.
bool lockFilesAllowOpen(const std::string& sDevice) {
    const std::string sName = lockFileName(sDevice);
    for (const char* pDir : cLockDirs) {
        const std::string sFile = std::string(pDir) + "/" + sName;
        pid_t nPid = 0;
        switch (readLockFile(sFile, nPid)) {
        case TLockState::Free:
            break;
        case TLockState::Held:
            if (nPid != ::getpid())
                return false;
            break;
        case TLockState::Stale:
            ::unlink(sFile.c_str());
            break;
        }
    }
    return true;
}

// Writes this program's lock file in the first lock directory it may write to: the file
// is made whole under another name and then linked to the lock name, which fails if
// another program has just taken it. False only then; a system without a writable lock
// directory leaves the port unmarked, as other programs there do.
bool takeLockFile(const std::string& sDevice) {
#ifndef __linux__
    // Without /proc the close could not find the file again: no lock of our own there.
    (void)sDevice;
    return true;
#endif
    static std::atomic<unsigned> nSerial{0};
    for (const char* pDir : cLockDirs) {
        if (::access(pDir, W_OK) != 0)
            continue;
        const std::string sLock = std::string(pDir) + "/" + lockFileName(sDevice);
        const std::string sTemp = std::string(pDir) + "/LTMP.korvex." + std::to_string(::getpid()) + "." +
                                  std::to_string(nSerial.fetch_add(1));
        const int fd = ::open(sTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            continue;
        char sText[16];
        const int nText = std::snprintf(sText, sizeof(sText), "%10d\n", static_cast<int>(::getpid()));
        const bool bWritten = ::write(fd, sText, static_cast<size_t>(nText)) == nText;
        ::close(fd);
        const bool bLinked = bWritten && ::link(sTemp.c_str(), sLock.c_str()) == 0;
        const int nError = errno;
        ::unlink(sTemp.c_str());
        if (bLinked)
            return true;
        if (bWritten && nError == EEXIST) {
            pid_t nPid = 0;
            return readLockFile(sLock, nPid) == TLockState::Held && nPid == ::getpid();
        }
        // Another directory may still take the file.
    }
    return true;
}

// Removes the lock file of the port open on fd, if this program wrote it.
void releaseLockFile(int fd) {
#ifdef __linux__
    char sLink[64];
    std::snprintf(sLink, sizeof(sLink), "/proc/self/fd/%d", fd);
    std::error_code ec;
    std::string sDevice = std::filesystem::read_symlink(sLink, ec).string();
    if (ec)
        return;
    // A device that has gone meanwhile (an unplugged adapter, a closed pseudo-terminal)
    // is still named, with this mark after its name.
    const std::string cGone = " (deleted)";
    if (sDevice.size() > cGone.size() &&
        sDevice.compare(sDevice.size() - cGone.size(), cGone.size(), cGone) == 0)
        sDevice.resize(sDevice.size() - cGone.size());
    for (const char* pDir : cLockDirs) {
        const std::string sFile = std::string(pDir) + "/" + lockFileName(sDevice);
        pid_t nPid = 0;
        if (readLockFile(sFile, nPid) == TLockState::Held && nPid == ::getpid())
            ::unlink(sFile.c_str());
    }
#else
    (void)fd;
#endif
}

void noteFailure(TPortOpenFailure* pFailure, TPortRefusal reason, int64_t nGroup = -1) {
    if (pFailure != nullptr) {
        pFailure->reason = reason;
        pFailure->nGroup = nGroup;
    }
}

// FTDI-type adapters hold received bytes until 62 are queued or their latency timer
// (16 ms by default) expires; in the low-latency mode the timer is 1 ms, which shortens
// the wait for every echoed line. A port without the mode (a pseudo-terminal, an
// on-board UART) simply stays as it is.
void requestLowLatency(int fd) {
#ifdef __linux__
    serial_struct ss{};
    if (::ioctl(fd, TIOCGSERIAL, &ss) == 0 && (ss.flags & ASYNC_LOW_LATENCY) == 0) {
        ss.flags |= ASYNC_LOW_LATENCY;
        (void)::ioctl(fd, TIOCSSERIAL, &ss);
    }
#else
    (void)fd;
#endif
}

// Keeps every other opener off the port: TIOCEXCL refuses later opens by other
// users, and the lock refuses another instance of this program even when it runs as
// root (for whom TIOCEXCL is no barrier).
bool takeExclusive(int fd, TPortOpenFailure* pFailure) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            noteFailure(pFailure, TPortRefusal::Busy);
        return false;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return true;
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

TPortHandle openComPort(const std::string& sPort, int32_t nBaudRate, TPortOpenFailure* pFailure) {
    noteFailure(pFailure, TPortRefusal::None);
    const std::string sPath = comPortPath(sPort);
    struct stat st {};
    if (::stat(sPath.c_str(), &st) != 0)
        return cInvalidPort;
    if (!isSerialLine(sPath, st)) {
        noteFailure(pFailure, TPortRefusal::NotSerial);
        return cInvalidPort;
    }
    if (isTerminalNotPort(st.st_rdev))
        return cInvalidPort;
    const std::string sDevice = resolvedDevice(sPath);
    if (sDevice.empty())
        return cInvalidPort;
    if (!lockFilesAllowOpen(sDevice)) {
        noteFailure(pFailure, TPortRefusal::Busy);
        return cInvalidPort;
    }
    // Non-blocking, so that a modem line cannot hold the open, and never as the
    // controlling terminal.
    int fd = ::open(sDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM)
            noteFailure(pFailure, TPortRefusal::Permission, static_cast<int64_t>(st.st_gid));
        else if (errno == EBUSY)
            noteFailure(pFailure, TPortRefusal::Busy);
        return cInvalidPort;
    }
    // What was opened is what was checked: the name may have been replaced meanwhile.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !isCharacterDevice(opened) || opened.st_rdev != st.st_rdev ||
        ::isatty(fd) != 1 || !takeExclusive(fd, pFailure)) {
        // Not closeComPort: the exclusive mode it gives back may be another holder's.
        ::close(fd);
        return cInvalidPort;
    }
    if (!takeLockFile(sDevice)) {
        noteFailure(pFailure, TPortRefusal::Busy);
        closeComPort(fd);
        return cInvalidPort;
    }
    if (!setLineConfiguration(fd, nBaudRate) || !setModemLine(fd, TIOCMBIC, TIOCM_RTS) ||
        !setModemLine(fd, TIOCMBIS, TIOCM_DTR)) {
        closeComPort(fd);
        return cInvalidPort;
    }
    requestLowLatency(fd);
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
    // The exclusive mode belongs to the terminal, not to this descriptor: give it back
    // so that the next run (or another program) can open the port at once.
    ::ioctl(fd, TIOCNXCL);
    releaseLockFile(fd);
    ::close(fd);
}

bool clearCommError(TPortHandle hPort) {
    // No error state to clear on a POSIX terminal; the call still fails on a handle
    // that is no longer a terminal.
    termios tio{};
    return ::tcgetattr(fdOf(hPort), &tio) == 0;
}

// Drops what waits to be read: a late reply to an earlier attempt. Bytes already handed
// to the kernel are on their way to the logger and are not recalled: on a
// pseudo-terminal or a USB adapter they may still sit in a queue, and dropping them
// would silently lose a command that was reported written (the switch to the
// bootloader is sent without a reply and followed by the next exchange after 1 ms).
bool purgeComm(TPortHandle hPort) {
    return ::tcflush(fdOf(hPort), TCIFLUSH) == 0;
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
            return false;
        int nLeft = remainingMs(deadline);
        if (nLeft == 0)
            return true; // short write
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, nLeft);
        if (r < 0 && errno != EINTR)
            return false;
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL)))
            return false;
    }
    return true;
}

bool readComm(TPortHandle hPort, uint8_t* pData, uint32_t nCount, uint32_t& nRead) {
    nRead = 0;
    const int fd = fdOf(hPort);
    const auto deadline =
        TClock::now() + std::chrono::milliseconds(cReadTimeoutConst + cReadTimeoutPerByte * nCount);
    while (nRead < nCount) {
        ssize_t n = ::read(fd, pData + nRead, nCount - nRead);
        if (n > 0) {
            nRead += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false; // EIO: the device is gone
        int nLeft = remainingMs(deadline);
        if (nLeft == 0)
            return true;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, nLeft);
        if (r < 0 && errno != EINTR)
            return false;
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL)))
            return false;
        if (r > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN))
            return false; // the other side hung up and nothing is left to read
    }
    return true;
}
