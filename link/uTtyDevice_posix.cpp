// What a device node is, on POSIX: serial lines, consoles, pseudo-terminals.
#include "uTtyDevice.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#endif

// Only a character device can be a serial line; anything else is never opened, so
// that opening has no side effect on it (a FIFO, a regular file, a directory).
bool isCharacterDevice(const struct stat& st) {
    return S_ISCHR(st.st_mode);
}

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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
namespace {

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

} // namespace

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
