// The serial port on POSIX: termios on a terminal device.
#include "uRS232.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/magic.h>
#include <linux/serial.h>
#include <sys/random.h>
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
bool isPseudoTerminalSlave(int fdNode, dev_t nDevice) {
    constexpr unsigned cFirstPtsMajor = 136;
    constexpr unsigned cPtsMajorCount = 8;
    if (major(nDevice) < cFirstPtsMajor || major(nDevice) >= cFirstPtsMajor + cPtsMajorCount)
        return false;
    struct statfs fsInfo {};
    return ::fstatfs(fdNode, &fsInfo) == 0 && fsInfo.f_type == DEVPTS_SUPER_MAGIC;
}
#endif

// Decided on the resolved node, before the port itself is opened.
bool isSerialLine(int fdNode, const struct stat& st) {
    if (!isCharacterDevice(st))
        return false;
#ifdef __linux__
    return isTtyClassDevice(st.st_rdev) || isPseudoTerminalSlave(fdNode, st.st_rdev);
#else
    (void)fdNode;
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

#ifdef __linux__
std::string sysfsRoot() {
#ifdef KORVEX_TEST_HOOKS
    if (const char* p = std::getenv("KORVEX_SYSFS_ROOT"); p != nullptr && *p != '\0')
        return p;
#endif
    return "/sys";
}

// A sysfs attribute of a line or two; nothing when it cannot be read. bMissing tells a file
// that does not exist from one that exists but cannot be read.
std::optional<std::string> readSysfsAttribute(const std::string& sPath, bool* pbMissing = nullptr) {
    const int fd = ::open(sPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (pbMissing != nullptr)
        *pbMissing = fd < 0 && errno == ENOENT;
    if (fd < 0)
        return std::nullopt;
    char sText[512];
    const ssize_t n = ::read(fd, sText, sizeof(sText));
    ::close(fd);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(sText))
        return std::nullopt;
    return std::string(sText, static_cast<size_t>(n));
}

// A kernel name of a tty (ttyS0, tty1, hvc0): nothing that leaves the class folder.
bool isTtyName(const std::string& sName) {
    return !sName.empty() && sName != "." && sName != ".." && sName.find('/') == std::string::npos;
}

// The device number of a tty from its "dev" attribute ("4:64").
std::optional<dev_t> ttyDevice(const std::string& sRoot, const std::string& sName) {
    if (!isTtyName(sName))
        return std::nullopt;
    const std::optional<std::string> sDev = readSysfsAttribute(sRoot + "/class/tty/" + sName + "/dev");
    unsigned nMajor = 0;
    unsigned nMinor = 0;
    char chEnd = '\0';
    if (!sDev || std::sscanf(sDev->c_str(), "%u:%u%c", &nMajor, &nMinor, &chEnd) != 3 || chEnd != '\n')
        return std::nullopt;
    return makedev(nMajor, nMinor);
}

// The terminals where the kernel writes its messages and a login may run: the names that
// console/active lists, tty0 standing for the virtual console in front. A serial console
// (ttyS0 on many servers) is such a terminal: taken as the port it would get the wake
// frames and lose its settings. A list that cannot be read refuses every port; a system
// without the list (no sysfs) has no console to protect there.
bool isActiveConsole(dev_t nDevice) {
    const std::string sRoot = sysfsRoot();
    bool bMissing = false;
    const std::optional<std::string> sActive =
        readSysfsAttribute(sRoot + "/class/tty/console/active", &bMissing);
    if (!sActive)
        return !bMissing;
    std::istringstream names(*sActive);
    std::string sName;
    while (names >> sName) {
        if (sName == "tty0") {
            const std::optional<std::string> sFront = readSysfsAttribute(sRoot + "/class/tty/tty0/active");
            std::istringstream front(sFront.value_or(""));
            if (!(front >> sName))
                return true;
        }
        const std::optional<dev_t> nConsole = ttyDevice(sRoot, sName);
        if (!nConsole || *nConsole == nDevice)
            return true;
    }
    return false;
}
#else
bool isActiveConsole(dev_t) {
    return false;
}
#endif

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

enum class TLockState { Free, Held, Stale };

// What a lock file said when it was read, and which file it was.
struct TLockRead {
    TLockState state = TLockState::Held;
    pid_t nPid = 0;
    dev_t nDevice = 0;
    ino_t nInode = 0;
};

bool isTextByte(unsigned char ch) {
    return (ch >= 0x20 && ch <= 0x7E) || ch == '\t' || ch == '\r' || ch == '\n';
}

// The process id in a lock file's bytes, in the forms that terminal programs write: the
// decimal number right-aligned in ten characters and a line end ("%10d\n"; minicom adds a
// space, its name and the user before the line end), or the old 4-byte binary number,
// which is taken only when its bytes are no text ("1 \r\n" is text, not the process
// 168632369). 0 for anything else: a lock that cannot be read is another program's and
// only that program knows what it means.
pid_t lockFilePid(const char* pBytes, size_t nBytes) {
    size_t i = 0;
    while (i < nBytes && pBytes[i] == ' ')
        ++i;
    const size_t nFirstDigit = i;
    long long nValue = 0;
    while (i < nBytes && pBytes[i] >= '0' && pBytes[i] <= '9' && i - nFirstDigit < 10)
        nValue = nValue * 10 + (pBytes[i++] - '0');
    const bool bNumber = i > nFirstDigit && i <= 10 && nValue > 0 && nValue <= INT32_MAX;
    if (bNumber && i + 1 == nBytes && pBytes[i] == '\n')
        return static_cast<pid_t>(nValue);
    if (bNumber && i + 1 < nBytes && pBytes[i] == ' ' && pBytes[nBytes - 1] == '\n') {
        for (size_t j = i; j + 1 < nBytes; ++j)
            if (static_cast<unsigned char>(pBytes[j]) < 0x20 || static_cast<unsigned char>(pBytes[j]) > 0x7E)
                return 0;
        return static_cast<pid_t>(nValue);
    }
    if (nBytes == 4 && !std::all_of(pBytes, pBytes + 4,
                                    [](char ch) { return isTextByte(static_cast<unsigned char>(ch)); })) {
        int32_t nBinary = 0;
        std::memcpy(&nBinary, pBytes, sizeof(nBinary));
        return nBinary > 0 ? static_cast<pid_t>(nBinary) : 0;
    }
    return 0;
}

TLockRead readLockFile(const std::string& sFile) {
    TLockRead lock;
    // Non-blocking and without following a link: a FIFO or a link planted under the lock
    // name must not hold or mislead the open.
    const int fd = ::open(sFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        lock.state = errno == ENOENT ? TLockState::Free : TLockState::Held;
        return lock;
    }
    char sText[128];
    size_t nRead = 0;
    struct stat st {};
    const bool bRegular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (bRegular && nRead < sizeof(sText)) {
        const ssize_t n = ::read(fd, sText + nRead, sizeof(sText) - nRead);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nRead += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!bRegular || nRead == sizeof(sText))
        return lock;
    lock.nDevice = st.st_dev;
    lock.nInode = st.st_ino;
    lock.nPid = lockFilePid(sText, nRead);
    if (lock.nPid == 0)
        return lock;
    // A process that exists but belongs to another user answers EPERM: it is alive.
    lock.state = ::kill(lock.nPid, 0) == 0 || errno == EPERM ? TLockState::Held : TLockState::Stale;
    return lock;
}

// Removes the lock file that was read, and only that one: another program may have
// replaced a stale lock with its own fresh one since it was read. False when the name
// now holds another file.
bool removeLockFileRead(const std::string& sFile, const TLockRead& lock) {
    struct stat st {};
    if (::lstat(sFile.c_str(), &st) != 0)
        return errno == ENOENT;
    if (st.st_dev != lock.nDevice || st.st_ino != lock.nInode)
        return false;
    return ::unlink(sFile.c_str()) == 0 || errno == ENOENT;
}

// False when another live program holds the port's lock file. A lock file whose process
// has gone is removed. One of this program's own is left to the advisory lock, which
// refuses the open if this program really has the port open already.
bool lockFilesAllowOpen(const std::string& sDevice) {
    const std::string sName = lockFileName(sDevice);
    for (const char* pDir : cLockDirs) {
        const std::string sFile = std::string(pDir) + "/" + sName;
        // A lock that changes while it is looked at is looked at again, a few times.
        constexpr int cLookups = 3;
        bool bSettled = false;
        for (int nLookup = 0; nLookup < cLookups && !bSettled; ++nLookup) {
            const TLockRead lock = readLockFile(sFile);
            switch (lock.state) {
            case TLockState::Free:
                bSettled = true;
                break;
            case TLockState::Held:
                if (lock.nPid != ::getpid())
                    return false;
                bSettled = true;
                break;
            case TLockState::Stale:
#ifdef KORVEX_TEST_HOOKS
                if (gPortOpenTestHook != nullptr)
                    gPortOpenTestHook(TPortOpenPoint::StaleLockFound);
#endif
                bSettled = removeLockFileRead(sFile, lock);
                break;
            }
        }
        if (!bSettled)
            return false;
    }
    return true;
}

#ifdef __linux__
// A temporary name nobody can foresee: another user who made it first would keep the
// lock file from being written.
std::string unforeseeableName() {
    uint8_t bytes[12] = {};
    size_t nGot = 0;
    while (nGot < sizeof(bytes)) {
        const ssize_t n = ::getrandom(bytes + nGot, sizeof(bytes) - nGot, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::string();
        nGot += static_cast<size_t>(n);
    }
    std::string sName = "LTMP.korvex.";
    for (uint8_t b : bytes) {
        const char* const cHex = "0123456789abcdef";
        sName += cHex[b >> 4];
        sName += cHex[b & 0x0F];
    }
    return sName;
}
#endif

// Writes this program's lock file in the first lock directory it may write to: the file
// is made whole under an unforeseeable name and then linked to the lock name, which
// fails if another program has just taken it. The lock name on success, empty when the
// lock could not be written or another program took it: then the port stays closed. A
// system without a writable lock directory leaves the port unmarked, as other programs
// there do.
std::optional<std::string> takeLockFile(const std::string& sDevice) {
#ifndef __linux__
    (void)sDevice;
    return std::string();
#else
    for (const char* pDir : cLockDirs) {
        if (::access(pDir, W_OK) != 0)
            continue;
        const std::string sLock = std::string(pDir) + "/" + lockFileName(sDevice);
        const std::string sTempName = unforeseeableName();
        if (sTempName.empty())
            return std::nullopt;
        const std::string sTemp = std::string(pDir) + "/" + sTempName;
        const int fd = ::open(sTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return std::nullopt;
        char sText[16];
        const int nText = std::snprintf(sText, sizeof(sText), "%10d\n", static_cast<int>(::getpid()));
        const bool bWritten = ::write(fd, sText, static_cast<size_t>(nText)) == nText;
        const bool bClosed = ::close(fd) == 0;
        const bool bLinked = bWritten && bClosed && ::link(sTemp.c_str(), sLock.c_str()) == 0;
        const int nError = errno;
        ::unlink(sTemp.c_str());
        if (bLinked)
            return sLock;
        if (bWritten && bClosed && nError == EEXIST) {
            const TLockRead lock = readLockFile(sLock);
            if (lock.state == TLockState::Held && lock.nPid == ::getpid())
                return sLock;
        }
        return std::nullopt;
    }
    return std::string();
#endif
}

// Removes this program's lock file, if it still is this program's.
void releaseLockFile(const std::string& sLock) {
    if (sLock.empty())
        return;
    const TLockRead lock = readLockFile(sLock);
    if (lock.state == TLockState::Held && lock.nPid == ::getpid())
        removeLockFileRead(sLock, lock);
}

// What an open port gets back at its close: the line settings found at the open and the
// lock file written for it. Several workers may open and close ports at once.
struct TOpenPort {
    termios savedSettings{};
    std::string sLockFile;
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

#ifdef KORVEX_TEST_HOOKS
void (*gPortOpenTestHook)(TPortOpenPoint point) = nullptr;
#endif

namespace {

#ifdef __linux__
// The name resolved once, links followed (/dev/serial/by-id/... names its adapter): a
// descriptor that opens nothing, so that no FIFO, watchdog or tape sees an open.
int resolvePortName(const std::string& sPath) {
    return ::open(sPath.c_str(), O_PATH | O_CLOEXEC);
}

// The device node that fdNode stands for, as the kernel names it: the name of its lock file.
std::string nodeName(int fdNode) {
    char sLink[40];
    std::snprintf(sLink, sizeof(sLink), "/proc/self/fd/%d", fdNode);
    std::error_code ec;
    const std::string sName = std::filesystem::read_symlink(sLink, ec).string();
    return ec ? std::string() : sName;
}

// The port itself, opened through the resolved node and never through its name again.
// Non-blocking, so that a modem line cannot hold the open, and never as the controlling
// terminal.
int openNode(int fdNode) {
    char sLink[40];
    std::snprintf(sLink, sizeof(sLink), "/proc/self/fd/%d", fdNode);
    return ::open(sLink, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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

TPortHandle openComPort(const std::string& sPort, int32_t nBaudRate, TPortOpenFailure* pFailure) {
    noteFailure(pFailure, TPortRefusal::None);
    const std::string sPath = comPortPath(sPort);
    const int fdNode = resolvePortName(sPath);
    if (fdNode < 0) {
        if (errno == EACCES || errno == EPERM)
            noteFailure(pFailure, TPortRefusal::Permission);
        return cInvalidPort;
    }
#ifdef KORVEX_TEST_HOOKS
    if (gPortOpenTestHook != nullptr)
        gPortOpenTestHook(TPortOpenPoint::NameResolved);
#endif
    // Every check from here on is made on what the name led to at this one resolution.
    struct stat st {};
    if (::fstat(fdNode, &st) != 0) {
        ::close(fdNode);
        return cInvalidPort;
    }
    if (!isSerialLine(fdNode, st)) {
        ::close(fdNode);
        noteFailure(pFailure, TPortRefusal::NotSerial);
        return cInvalidPort;
    }
    const std::string sDevice = nodeName(fdNode);
    if (isTerminalNotPort(st.st_rdev) || isActiveConsole(st.st_rdev) || sDevice.empty()) {
        ::close(fdNode);
        return cInvalidPort;
    }
    if (!lockFilesAllowOpen(sDevice)) {
        ::close(fdNode);
        noteFailure(pFailure, TPortRefusal::Busy);
        return cInvalidPort;
    }
    const int fd = openNode(fdNode);
    const int nOpenError = errno;
    ::close(fdNode);
    if (fd < 0) {
        if (nOpenError == EACCES || nOpenError == EPERM)
            noteFailure(pFailure, TPortRefusal::Permission, static_cast<int64_t>(st.st_gid));
        else if (nOpenError == EBUSY)
            noteFailure(pFailure, TPortRefusal::Busy);
        return cInvalidPort;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !isCharacterDevice(opened) || opened.st_rdev != st.st_rdev ||
        ::isatty(fd) != 1 || !takeExclusive(fd, pFailure)) {
        // Not closeComPort: the exclusive mode it gives back may be another holder's.
        ::close(fd);
        return cInvalidPort;
    }
    TOpenPort port;
    if (::tcgetattr(fd, &port.savedSettings) != 0) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return cInvalidPort;
    }
    rememberOpenPort(fd, port);
    const std::optional<std::string> sLock = takeLockFile(sDevice);
    if (!sLock) {
        noteFailure(pFailure, TPortRefusal::Busy);
        closeComPort(fd);
        return cInvalidPort;
    }
    port.sLockFile = *sLock;
    rememberOpenPort(fd, port);
    if (!setLineConfiguration(fd, nBaudRate) || !setModemLine(fd, TIOCMBIC, TIOCM_RTS) ||
        !setModemLine(fd, TIOCMBIS, TIOCM_DTR)) {
        // The settings found at the open come back with the close.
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
    if (const std::optional<TOpenPort> port = forgetOpenPort(fd)) {
        // The line goes back to what the next program expects of it (a terminal program's
        // settings, a console's cooked mode).
        waitForOutput(fd);
        ::tcsetattr(fd, TCSANOW, &port->savedSettings);
        releaseLockFile(port->sLockFile);
    }
    // The exclusive mode belongs to the terminal, not to this descriptor: give it back
    // so that the next run (or another program) can open the port at once.
    ::ioctl(fd, TIOCNXCL);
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
}
