// Opening, configuring and closing the serial port, on real pseudo-terminals.
#include "uRS232.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>

#ifndef _WIN32
#include "common/child_process.h"
#include "common/env_scope.h"
#include "common/port_holder.h"
#include "common/pty_peer.h"
#include "common/read_reply.h"
#include "common/spawn.h"
#include "common/temp_dir.h"
#include "common/uucp_lock.h"
#include "uPortLock.h"
#include "uPortOpenHook.h"
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#endif
#ifdef __linux__
#include "common/open_watch.h"
#include <sys/sysmacros.h>
#endif

using namespace std::chrono;

TEST(ComPortPath, Table) {
    struct TCase {
        const char* sPort;
        const char* sPath;
    };
#ifdef _WIN32
    const TCase cases[] = {
        {"COM3", "\\\\.\\COM3"}, {"COM12", "\\\\.\\COM12"}, {"", "\\\\.\\"}, {"\\\\.\\COM4", "\\\\.\\COM4"}};
#else
    const TCase cases[] = {{"ttyUSB0", "/dev/ttyUSB0"},
                           {"/dev/pts/3", "/dev/pts/3"},
                           {"", "/dev/"},
                           {"../etc/passwd", "/dev/../etc/passwd"}};
#endif
    for (const TCase& c : cases)
        EXPECT_EQ(comPortPath(c.sPort), c.sPath) << c.sPort;
}

TEST(OpenComPort, MissingAndEmptyNamesGiveTheInvalidHandle) {
    EXPECT_EQ(openComPort("", cBaudRate), cInvalidPort);
#ifdef _WIN32
    EXPECT_EQ(openComPort("COM250", cBaudRate), cInvalidPort);
#else
    EXPECT_EQ(openComPort("ttyKorvexMissing9", cBaudRate), cInvalidPort);
#endif
}

#ifdef _WIN32

// Only COM ports are opened: a name of another device, a pipe or a file never reaches
// CreateFileW, so that opening it cannot have an effect of its own.
TEST(OpenComPort, NamesThatAreNoComPortsAreRefused) {
    const char* const names[] = {
        "NUL",   "CON",     "C:",       "PhysicalDrive0", "pipe\\korvex", "COM0",     "COMX",
        "COM1:", "COM1\\x", "..\\COM1", "C:\\file.txt",   "\\\\.\\NUL",   "COM12345", "LPT1"};
    for (const char* sName : names) {
        TPortOpenFailure failure;
        EXPECT_EQ(openComPort(sName, cBaudRate, &failure), cInvalidPort) << sName;
        EXPECT_EQ(failure.reason, TPortRefusal::NotSerial) << sName;
    }
}

TEST(OpenComPort, PseudoTerminalCases) {
    GTEST_SKIP()
        << "opening, exclusivity and read time-outs on a pseudo-terminal are POSIX cases; under Wine "
           "the same cases run against korvex-sim through a COM port in tests/wine";
}

#else

namespace {
int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}
} // namespace

TEST(OpenComPort, HostileNamesAreNotSerialLines) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "korvex-port-test";
    fs::create_directories(dir);
    const fs::path file = dir / "plain.txt";
    { std::ofstream(file) << "keep"; }
    const std::string sLong(5000, 'x');
    const char* names[] = {file.c_str(),           dir.c_str(),  "/dev/null", "null", "../tmp",
                           "/dev/../etc/hostname", sLong.c_str()};
    const int nBefore = openDescriptors();
    for (const char* sName : names)
        EXPECT_EQ(openComPort(sName, cBaudRate), cInvalidPort) << sName;
    EXPECT_EQ(openDescriptors(), nBefore) << "nothing is left open";
    std::ifstream in(file);
    std::string sContent;
    in >> sContent;
    EXPECT_EQ(sContent, "keep") << "nothing was written to the file";
    fs::remove_all(dir);
}

TEST(OpenComPort, OpensAPseudoTerminalExclusively) {
    TPtyPeer peer;
    TPortHandle h = openComPort(peer.slavePath(), cBaudRate);
    ASSERT_NE(h, cInvalidPort);
    EXPECT_EQ(openComPort(peer.slavePath(), cBaudRate), cInvalidPort) << "a second open is refused";
    closeComPort(h);
    TPortHandle h2 = openComPort(peer.slavePath(), cBaudRate);
    EXPECT_NE(h2, cInvalidPort) << "reopen at once after close";
    closeComPort(h2);
}

TEST(OpenComPort, RefusedConfigurationLeavesNothingOpen) {
    TPtyPeer peer;
    const int nBefore = openDescriptors();
    EXPECT_EQ(openComPort(peer.slavePath(), 12345), cInvalidPort);
    EXPECT_EQ(openDescriptors(), nBefore);
    TPortHandle h = openComPort(peer.slavePath(), cBaudRate);
    EXPECT_NE(h, cInvalidPort) << "no leftover handle blocks the next open";
    closeComPort(h);
}

namespace {
struct TOpenOutcome {
    bool bOpened = false;
    TPortRefusal reason = TPortRefusal::None;
    int64_t nGroup = -1;
    int64_t nHolder = -1;
};

TOpenOutcome tryOpen(const std::string& sPort) {
    TPortOpenFailure failure;
    TPortHandle h = openComPort(sPort, cBaudRate, &failure);
    if (h != cInvalidPort)
        closeComPort(h);
    return {h != cInvalidPort, failure.reason, failure.nGroup, failure.nHolder};
}
} // namespace

TEST(OpenComPort, SaysWhyAPortWasRefused) {
    TPtyPeer withheld, held, flocked;
    const gid_t nGroup = withholdPort(withheld.slavePath());
    ::chmod(held.slavePath().c_str(), 0666); // only its holder keeps others off
    ::chmod(flocked.slavePath().c_str(), 0666);
    TPortHandle hHeld = openComPort(held.slavePath(), cBaudRate);
    ASSERT_NE(hHeld, cInvalidPort);
    // Held by the advisory lock alone (no exclusive mode, no lock file): only the lock can
    // refuse the open, for root as for anyone.
    const int fdFlocked = ::open(flocked.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fdFlocked, 0);
    ASSERT_EQ(::flock(fdFlocked, LOCK_EX | LOCK_NB), 0);
    std::string sWhy;
    auto asUser = [&sWhy](std::string sPort) {
        return runInChild<TOpenOutcome>(
            TChildSetup::Unprivileged, [sPort] { return tryOpen(sPort); }, sWhy);
    };
    struct TCase {
        const char* sWhat;
        std::optional<TOpenOutcome> outcome;
        TPortRefusal reason;
        int64_t nGroup;
    };
    const TCase cases[] = {
        {"no permission", asUser(withheld.slavePath()), TPortRefusal::Permission, nGroup},
        {"held, opened by another user", asUser(held.slavePath()), TPortRefusal::Busy, -1},
        {"held, opened again by this program", tryOpen(held.slavePath()), TPortRefusal::Busy, -1},
        {"held by the advisory lock alone", tryOpen(flocked.slavePath()), TPortRefusal::Busy, -1},
        {"held by the advisory lock alone, another user", asUser(flocked.slavePath()), TPortRefusal::Busy,
         -1},
        {"missing", tryOpen("ttyKorvexMissing5"), TPortRefusal::None, -1},
    };
    for (const TCase& c : cases) {
        ASSERT_TRUE(c.outcome.has_value()) << c.sWhat << ": " << sWhy;
        EXPECT_FALSE(c.outcome->bOpened) << c.sWhat;
        EXPECT_EQ(c.outcome->reason, c.reason) << c.sWhat;
        EXPECT_EQ(c.outcome->nGroup, c.nGroup) << c.sWhat;
    }
    // Looked at through the holder's own handle while it still holds the port: the
    // refused opens gave back nothing of its exclusive mode.
    int nExclusive = 0;
    ASSERT_EQ(::ioctl(static_cast<int>(hHeld), TIOCGEXCL, &nExclusive), 0);
    EXPECT_EQ(nExclusive, 1) << "a refused open leaves the holder's port as it was";
    closeComPort(hHeld);
    ::close(fdFlocked);
    EXPECT_TRUE(tryOpen(held.slavePath()).bOpened) << "reopened at once after the holder closed";
}

// Terminals that are no ports: taking one would make the user's terminal raw and write
// the wake frames onto it. The child has the pseudo-terminal as its controlling terminal.
TEST(OpenComPort, TerminalsThatAreNoPortsAreRefusedUntouched) {
    TPtyPeer terminal;
    const int fd = ::open(terminal.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(fd, &before), 0);
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &before), 0);
    ASSERT_EQ(::tcgetattr(fd, &before), 0);

    struct TOutcomes {
        TOpenOutcome outcomes[3];
    };
    const std::string sSlave = terminal.slavePath();
    const char* names[3] = {"/dev/tty", sSlave.c_str(), "/dev/console"};
    std::string sWhy;
    std::optional<TOutcomes> r = runInChild<TOutcomes>(
        TChildSetup::WithTerminal,
        [&names] {
            TOutcomes o;
            for (int i = 0; i < 3; ++i)
                o.outcomes[i] = tryOpen(names[i]);
            return o;
        },
        sWhy, sSlave);
    ASSERT_TRUE(r.has_value()) << sWhy;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(r->outcomes[i].bOpened) << names[i];
        EXPECT_EQ(r->outcomes[i].reason, TPortRefusal::None) << names[i] << " is refused like a missing port";
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(fd, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal keeps its settings";
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    // Read only now, so that the child is forked from a process without other threads;
    // whatever it wrote still waits on the master side.
    terminal.serve([](const std::vector<uint8_t>& in, std::vector<uint8_t>&) { return in.size(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(fd);
    terminal.stop();
    EXPECT_TRUE(terminal.allReceived().empty()) << "nothing was written to the terminal";
}

TEST(ReadComm, SilentPeerReturnsEmptyAfterTheTimeOut) {
    TPtyPeer peer;
    TPortHandle h = openComPort(peer.slavePath(), cBaudRate);
    ASSERT_NE(h, cInvalidPort);
    uint8_t buf[139];
    uint32_t nRead = 99;
    auto t0 = steady_clock::now();
    ASSERT_TRUE(readReply(h, buf, 8, nRead));
    auto ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    EXPECT_EQ(nRead, 0u);
    // Wide bounds: the time-out is 208 ms; this is not a performance assertion.
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, 2000);
    closeComPort(h);
}

TEST(ReadComm, ReturnsAsSoonAsTheBytesArrived) {
    TPtyPeer peer;
    peer.serve([](const std::vector<uint8_t>& in, std::vector<uint8_t>& reply) -> size_t {
        if (in.size() < 8)
            return 0;
        reply.assign(in.begin(), in.begin() + 8);
        return 8;
    });
    TPortHandle h = openComPort(peer.slavePath(), cBaudRate);
    ASSERT_NE(h, cInvalidPort);
    ASSERT_TRUE(clearCommError(h));
    ASSERT_TRUE(purgeComm(h));
    const uint8_t frame[8] = {0x81, 0, 0, 0, 0, 0, 0, 0xAA};
    uint32_t nWritten = 0;
    const auto t0 = steady_clock::now();
    ASSERT_TRUE(writeComm(h, frame, 8, nWritten));
    EXPECT_EQ(nWritten, 8u);
    uint8_t buf[8] = {};
    uint32_t nRead = 0;
    ASSERT_TRUE(readReply(h, buf, 8, nRead));
    const auto elapsed = steady_clock::now() - t0;
    EXPECT_EQ(nRead, 8u);
    EXPECT_EQ(0, memcmp(buf, frame, 8));
    // A read that waited out its time-out (200 + 8 ms) before returning the bytes would
    // take at least that long; the echo came back long before.
    EXPECT_LT(elapsed, milliseconds(cReadTimeoutConst + 8 * cReadTimeoutPerByte));
    closeComPort(h);
}

namespace {
// The master side of a pseudo-terminal that reads only when asked.
class TQuietMaster {
  public:
    TQuietMaster() { FnMaster = openPtyMaster(FsSlave); }
    ~TQuietMaster() { ::close(FnMaster); }
    TQuietMaster(const TQuietMaster&) = delete;
    TQuietMaster& operator=(const TQuietMaster&) = delete;

    const std::string& slavePath() const { return FsSlave; }
    void send(const std::string& s) { ASSERT_EQ(::write(FnMaster, s.data(), s.size()), ssize_t(s.size())); }
    // What the port side wrote, once at least nCount bytes are there (or after a second).
    std::string receive(size_t nCount) {
        std::string s;
        const auto deadline = steady_clock::now() + seconds(1);
        while (s.size() < nCount && steady_clock::now() < deadline) {
            pollfd p{FnMaster, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[64];
            const ssize_t n = ::read(FnMaster, buf, sizeof buf);
            if (n > 0)
                s.append(buf, size_t(n));
        }
        return s;
    }

  private:
    int FnMaster = -1;
    std::string FsSlave;
};

bool readableWithin(TPortHandle h, int nMs) {
    pollfd p{static_cast<int>(h), POLLIN, 0};
    return ::poll(&p, 1, nMs) == 1;
}
} // namespace

// The purge before every exchange drops a late reply that waits to be read, but never
// recalls what was written and not yet taken by the other side: the switch to the
// bootloader is written without a reply and followed by the next exchange at once.
TEST(PurgeComm, DropsWhatWaitsToBeReadButNotWhatWasWritten) {
    TQuietMaster master;
    TPortHandle h = openComPort(master.slavePath(), cBaudRate);
    ASSERT_NE(h, cInvalidPort);
    master.send("late");
    ASSERT_TRUE(readableWithin(h, 1000)) << "the late reply waits to be read";
    const uint8_t frame[8] = {0x85, 3, 0x4B, 0xB4, 0, 0, 0, 0x00};
    uint32_t nWritten = 0;
    ASSERT_TRUE(writeComm(h, frame, 8, nWritten));
    ASSERT_EQ(nWritten, 8u);

    ASSERT_TRUE(purgeComm(h));

    EXPECT_EQ(master.receive(8), std::string(reinterpret_cast<const char*>(frame), 8))
        << "the frame written before the purge still reaches the other side";
    uint8_t buf[4] = {};
    uint32_t nRead = 99;
    ASSERT_TRUE(readReply(h, buf, 4, nRead));
    EXPECT_EQ(nRead, 0u) << "the late reply is gone";
    closeComPort(h);
}

#ifdef __linux__

namespace {
namespace fs = std::filesystem;

// A copy of a character device's node: it is the same device, yet an open through it is
// seen by a watch on the copy alone, not by the machine's other users of /dev/null.
bool copyNode(const char* sFrom, const fs::path& to) {
    struct stat st {};
    return ::stat(sFrom, &st) == 0 && ::mknod(to.c_str(), S_IFCHR | 0666, st.st_rdev) == 0;
}
} // namespace

// What is no serial line is refused on its name alone: nothing is opened, so nothing
// is armed, rewound, blocked on or written to.
TEST(OpenComPort, WhatIsNoSerialLineIsRefusedBeforeAnyOpen) {
    TTempDir dir("korvex-port");
    ASSERT_FALSE(dir.path().empty());
    const fs::path file = dir.path() / "plain.txt";
    { std::ofstream(file) << "keep"; }
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const fs::path folder = dir.path() / "folder";
    fs::create_directory(folder);
    const fs::path socketPath = dir.path() / "socket";
    const int fdSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fdSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

    std::vector<std::pair<std::string, fs::path>> cases = {
        {"regular file", file}, {"FIFO", fifo}, {"directory", folder}, {"socket", socketPath}};
    for (const char* sDevice : {"/dev/null", "/dev/zero", "/dev/urandom"}) {
        const fs::path copy = dir.path() / fs::path(sDevice).filename();
        ASSERT_TRUE(copyNode(sDevice, copy)) << "the test needs to make device nodes (root): " << sDevice;
        cases.emplace_back(sDevice, copy);
        // Through a link too: what the name leads to is what counts.
        const fs::path link = dir.path() / ("link-to-" + copy.filename().string());
        fs::create_symlink(copy, link);
        cases.emplace_back(std::string("link to ") + sDevice, link);
    }
    const int nBefore = openDescriptors();
    for (const auto& [sWhat, path] : cases) {
        TOpenWatch watch;
        ASSERT_TRUE(watch.add(path.string())) << sWhat;
        TPortOpenFailure failure;
        const auto start = steady_clock::now();
        EXPECT_EQ(openComPort(path.string(), cBaudRate, &failure), cInvalidPort) << sWhat;
        EXPECT_LT(steady_clock::now() - start, seconds(2)) << sWhat << ": no wait for a peer";
        EXPECT_EQ(failure.reason, TPortRefusal::NotSerial) << sWhat;
        EXPECT_EQ(watch.opens(), 0) << sWhat << " was opened";
    }
    // The machine's own nodes give the same answer.
    for (const char* sDevice : {"/dev/null", "/dev/zero", "/dev/urandom"}) {
        TPortOpenFailure failure;
        EXPECT_EQ(openComPort(sDevice, cBaudRate, &failure), cInvalidPort) << sDevice;
        EXPECT_EQ(failure.reason, TPortRefusal::NotSerial) << sDevice;
    }
    EXPECT_EQ(openDescriptors(), nBefore) << "nothing is left open";
    ::close(fdSocket);
    std::ifstream in(file);
    std::string sContent;
    in >> sContent;
    EXPECT_EQ(sContent, "keep") << "nothing was written to the file";
}

// A pseudo-terminal is a serial line without a sysfs entry; a node of its device number
// made elsewhere is not on the pseudo-terminals' file system and is refused.
TEST(OpenComPort, PseudoTerminalsOnlyWhereTheKernelKeepsThem) {
    TPtyPeer peer;
    TTempDir dir("korvex-port");
    const fs::path copy = dir.path() / "pts-copy";
    ASSERT_TRUE(copyNode(peer.slavePath().c_str(), copy));
    TPortOpenFailure failure;
    EXPECT_EQ(openComPort(copy.string(), cBaudRate, &failure), cInvalidPort);
    EXPECT_EQ(failure.reason, TPortRefusal::NotSerial);
    const fs::path link = dir.path() / "pts-link";
    fs::create_symlink(peer.slavePath(), link);
    TPortHandle h = openComPort(link.string(), cBaudRate, &failure);
    EXPECT_NE(h, cInvalidPort) << "a link to a pseudo-terminal leads to a serial line";
    closeComPort(h);
}

#ifdef KORVEX_TEST_HOOKS
namespace {
std::function<void(TPortOpenPoint)> gTestAction;

void runTestAction(TPortOpenPoint point) {
    if (gTestAction)
        gTestAction(point);
}

// Runs an action at the hook points of every open while it lasts.
class THookScope {
  public:
    explicit THookScope(std::function<void(TPortOpenPoint)> action) {
        gTestAction = std::move(action);
        gPortOpenTestHook = runTestAction;
    }
    ~THookScope() {
        gPortOpenTestHook = nullptr;
        gTestAction = nullptr;
    }
    THookScope(const THookScope&) = delete;
    THookScope& operator=(const THookScope&) = delete;
};
} // namespace

// The name is resolved once. Switched right after that (another user turning a link in a
// folder of theirs), it leads nowhere else: a FIFO that the name comes to name is never
// opened, and a name that led to a FIFO stays refused when it comes to name a port.
TEST(OpenComPort, NameSwitchedAfterItsResolutionIsNeverFollowed) {
    TPtyPeer peer;
    TTempDir dir("korvex-port-switch");
    ASSERT_TRUE(dir.made());
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const fs::path name = dir / "port";
    const auto pointNameAt = [&dir, &name](const fs::path& target) {
        const fs::path next = dir / "port.next";
        fs::remove(next);
        fs::create_symlink(target, next);
        fs::rename(next, name);
    };
    TOpenWatch watch;
    ASSERT_TRUE(watch.add(fifo.string()));
    {
        pointNameAt(peer.slavePath());
        THookScope hook([&](TPortOpenPoint point) {
            if (point == TPortOpenPoint::NameResolved)
                pointNameAt(fifo);
        });
        const TPortHandle h = openComPort(name.string(), cBaudRate);
        EXPECT_NE(h, cInvalidPort) << "the port that the name led to is opened";
        closeComPort(h);
    }
    {
        pointNameAt(fifo);
        THookScope hook([&](TPortOpenPoint point) {
            if (point == TPortOpenPoint::NameResolved)
                pointNameAt(peer.slavePath());
        });
        TPortOpenFailure failure;
        EXPECT_EQ(openComPort(name.string(), cBaudRate, &failure), cInvalidPort);
        EXPECT_EQ(failure.reason, TPortRefusal::NotSerial);
    }
    EXPECT_EQ(watch.opens(), 0) << "the FIFO was opened";
}

// The kernel's active consoles are no ports: a serial console that console/active names,
// and the virtual console in front, for which the list says tty0. Taken as the port, one
// would get the wake frames and lose its settings. The list here is a stand-in sysfs tree
// whose consoles are pseudo-terminals; a list that cannot be read refuses every port.
TEST(OpenComPort, ActiveConsolesAreRefusedUnopened) {
    TPtyPeer serialConsole, frontConsole, port;
    TTempDir sysfs("korvex-sysfs");
    ASSERT_TRUE(sysfs.made());
    const auto put = [&sysfs](const std::string& sFile, const std::string& sText) {
        fs::create_directories((sysfs / sFile).parent_path());
        std::ofstream(sysfs / sFile) << sText;
    };
    const auto deviceOf = [](const std::string& sPath) {
        struct stat st {};
        EXPECT_EQ(::stat(sPath.c_str(), &st), 0);
        return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + "\n";
    };
    put("class/tty/console/active", "ttyS0 tty0\n");
    put("class/tty/ttyS0/dev", deviceOf(serialConsole.slavePath()));
    put("class/tty/tty0/active", "tty3\n");
    put("class/tty/tty3/dev", deviceOf(frontConsole.slavePath()));
    TEnvScope env;
    env.set("KORVEX_SYSFS_ROOT", sysfs.path().c_str());
    for (const TPtyPeer* pConsole : {&serialConsole, &frontConsole}) {
        TOpenWatch watch;
        ASSERT_TRUE(watch.add(pConsole->slavePath()));
        const TOpenOutcome outcome = tryOpen(pConsole->slavePath());
        EXPECT_FALSE(outcome.bOpened) << pConsole->slavePath();
        EXPECT_EQ(outcome.reason, TPortRefusal::None) << "refused like a missing port";
        EXPECT_EQ(watch.opens(), 0) << pConsole->slavePath() << " was opened";
    }
    EXPECT_TRUE(tryOpen(port.slavePath()).bOpened) << "a terminal that is no console";
    put("class/tty/console/active", "ttyS0 ttyGone\n");
    EXPECT_FALSE(tryOpen(port.slavePath()).bOpened) << "a console whose device cannot be told";
    fs::remove(sysfs / "class/tty/console/active");
    EXPECT_TRUE(tryOpen(port.slavePath()).bOpened) << "a system without the list has no console there";
}
#endif

// The line gets back the settings it had before the open (a terminal program's, a
// console's), not the raw mode of the run.
TEST(OpenComPort, LineSettingsComeBackAtTheClose) {
    TPtyPeer peer;
    const int fd = ::open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(fd, &before), 0);
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_iflag |= ICRNL | IXON;
    before.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(::cfsetispeed(&before, B4800), 0);
    ASSERT_EQ(::cfsetospeed(&before, B4800), 0);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &before), 0);
    ASSERT_EQ(::tcgetattr(fd, &before), 0);

    const TPortHandle h = openComPort(peer.slavePath(), cBaudRate);
    ASSERT_NE(h, cInvalidPort);
    termios during{};
    ASSERT_EQ(::tcgetattr(fd, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "the run works on a raw line";
    EXPECT_EQ(::cfgetospeed(&during), static_cast<speed_t>(B9600));
    closeComPort(h);

    termios after{};
    ASSERT_EQ(::tcgetattr(fd, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(::cfgetispeed(&after), ::cfgetispeed(&before));
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof(before.c_cc)), 0);
    ::close(fd);
}

// --- UUCP lock files ------------------------------------------------------------------

namespace {
void writeFile(const std::string& sPath, const std::string& sBytes) {
    std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sBytes;
}
} // namespace

// Every form a lock file takes: a live program's lock keeps the port from this program,
// which lets go of it as it found it, one whose program has ended gives way to this
// program's. What is none of the documented forms is another program's, which only that
// program understands: it is taken as held.
TEST(PortLockFile, LockFormsAreReadExactly) {
    if (uucpLockDir().empty())
        GTEST_SKIP() << "no writable lock directory (/run/lock, /var/lock)";
    TPtyPeer peer;
    const std::string sLock = uucpLockFileOf(peer.slavePath());
    const pid_t nLiving = livingProcess();
    ASSERT_GT(nLiving, 0);
    const pid_t nGone = deadProcess();
    const auto binary = [](pid_t nPid) {
        std::string sBinary(4, '\0');
        const int32_t nBinary = nPid;
        std::memcpy(sBinary.data(), &nBinary, 4);
        return sBinary;
    };
    const auto withName = [](pid_t nPid) {
        std::string sText = uucpLockText(nPid);
        sText.pop_back();
        return sText + " minicom root\n";
    };
    struct TCase {
        const char* sWhat;
        std::string sContent;
        bool bHeld;
    };
    const TCase cases[] = {
        {"ten characters and a line end, live", uucpLockText(nLiving), true},
        {"ten characters and a line end, gone", uucpLockText(nGone), false},
        {"digits and a line end without the spaces, gone", std::to_string(nGone) + "\n", false},
        {"minicom's form with its name and user, live", withName(nLiving), true},
        {"minicom's form with its name and user, gone", withName(nGone), false},
        {"the old binary form, live", binary(nLiving), true},
        {"the old binary form, gone", binary(nGone), false},
        {"four bytes of text are no binary number", "1 \r\n", true},
        {"digits without a line end, live", std::to_string(nLiving), true},
        {"digits without a line end, gone", std::to_string(nGone), true},
        {"something after the line end", uucpLockText(nGone) + "x", true},
        {"a control character after the name", uucpLockText(nGone).substr(0, 10) + " cu\r\n", true},
        {"zero", uucpLockText(0), true},
        {"a negative number", "        -5\n", true},
        {"more than 32 bits", "99999999999\n", true},
        {"four bytes of all ones", "\xff\xff\xff\xff", true},
        {"empty", "", true},
        {"not a number", "minicom\n", true},
    };
    for (const TCase& c : cases) {
        writeFile(sLock, c.sContent);
        TPortOpenFailure failure;
        const TPortHandle h = openComPort(peer.slavePath(), cBaudRate, &failure);
        if (c.bHeld) {
            EXPECT_EQ(h, cInvalidPort) << c.sWhat;
            EXPECT_EQ(failure.reason, TPortRefusal::Busy) << c.sWhat;
            const int fd = ::open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            int nExclusive = -1;
            EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &nExclusive), 0) << c.sWhat;
            EXPECT_EQ(nExclusive, 0) << c.sWhat << ": the refused open left its exclusive mode behind";
            ::close(fd);
            EXPECT_EQ(readWholeFile(sLock), c.sContent)
                << c.sWhat << ": another program's lock stays as it was";
        } else {
            EXPECT_NE(h, cInvalidPort) << c.sWhat;
            EXPECT_EQ(readWholeFile(sLock), uucpLockText(::getpid())) << c.sWhat << ": the lock is now ours";
        }
        closeComPort(h);
    }
    ::kill(nLiving, SIGKILL);
    ::waitpid(nLiving, nullptr, 0);
    ::unlink(sLock.c_str());
}

// A stale lock is removed only while it is the file that was read: another program that
// has put its fresh lock in its place meanwhile keeps it, and the port stays closed.
#ifdef KORVEX_TEST_HOOKS
TEST(PortLockFile, AFreshLockInPlaceOfTheStaleOneIsKept) {
    if (uucpLockDir().empty())
        GTEST_SKIP() << "no writable lock directory (/run/lock, /var/lock)";
    TPtyPeer peer;
    const std::string sLock = uucpLockFileOf(peer.slavePath());
    writeFile(sLock, uucpLockText(deadProcess()));
    const pid_t nLiving = livingProcess();
    ASSERT_GT(nLiving, 0);
    {
        THookScope hook([&](TPortOpenPoint point) {
            if (point != TPortOpenPoint::StaleLockFound)
                return;
            writeFile(sLock + ".fresh", uucpLockText(nLiving));
            fs::rename(sLock + ".fresh", sLock);
        });
        TPortOpenFailure failure;
        EXPECT_EQ(openComPort(peer.slavePath(), cBaudRate, &failure), cInvalidPort);
        EXPECT_EQ(failure.reason, TPortRefusal::Busy);
    }
    EXPECT_EQ(readWholeFile(sLock), uucpLockText(nLiving)) << "the other program's fresh lock is kept";
    ::kill(nLiving, SIGKILL);
    ::waitpid(nLiving, nullptr, 0);
    ::unlink(sLock.c_str());
}
#endif

// The lock is made under a temporary name nobody can foresee: names planted where this
// program would once have made it leave the port marked all the same.
TEST(PortLockFile, PlantedTemporaryNamesLeaveThePortMarked) {
    const std::string sDir = uucpLockDir();
    if (sDir.empty())
        GTEST_SKIP() << "no writable lock directory (/run/lock, /var/lock)";
    TPtyPeer peer;
    const std::string sLock = uucpLockFileOf(peer.slavePath());
    std::vector<std::string> planted;
    for (int n = 0; n < 1000; ++n) {
        planted.push_back(sDir + "/LTMP.korvex." + std::to_string(::getpid()) + "." + std::to_string(n));
        writeFile(planted.back(), "");
    }
    const TPortHandle h = openComPort(peer.slavePath(), cBaudRate);
    EXPECT_NE(h, cInvalidPort);
    EXPECT_EQ(readWholeFile(sLock), uucpLockText(::getpid())) << "the open port carries this program's lock";
    closeComPort(h);
    for (const std::string& sPlanted : planted)
        ::unlink(sPlanted.c_str());
}

namespace {
// The temporary lock files in the lock folder now that this program makes (24 hex digits
// after "LTMP.korvex.") and that belong to nOwner. Other test processes open ports at the
// same time: their temporary files, and names planted by the test above, must not count.
std::set<std::string> temporaryLockFiles(uid_t nOwner) {
    std::set<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(uucpLockDir(), ec)) {
        const std::string sName = entry.path().filename().string();
        const std::string cPrefix = "LTMP.korvex.";
        if (sName.rfind(cPrefix, 0) != 0 || sName.size() != cPrefix.size() + 24 ||
            sName.find_first_not_of("0123456789abcdef", cPrefix.size()) != std::string::npos)
            continue;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0 && st.st_uid == nOwner)
            names.insert(entry.path().string());
    }
    return names;
}

// Of the names that were not there before, those still there a second later: another
// process's temporary file lives for the moment of its write, a file left behind stays.
std::set<std::string> lockFilesLeft(const std::set<std::string>& before, uid_t nOwner) {
    std::set<std::string> left;
    for (int nTry = 0; nTry < 20; ++nTry) {
        left.clear();
        const std::set<std::string> after = temporaryLockFiles(nOwner);
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::inserter(left, left.end()));
        if (left.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return left;
}
} // namespace

// A lock file that cannot be written (here: no file may grow, ulimit -f 0) keeps the port
// closed and says so: the port is never used unmarked. The file-size signal that the write
// raises ends nothing (the child keeps its default action for it), and no temporary file
// is left.
TEST(PortLockFile, ALockThatCannotBeWrittenRefusesThePort) {
    if (uucpLockDir().empty())
        GTEST_SKIP() << "no writable lock directory (/run/lock, /var/lock)";
    TPtyPeer peer;
    ::chmod(peer.slavePath().c_str(), 0666);
    const std::string sPort = peer.slavePath();
    const uid_t nChildUid = ::getuid() == 0 ? cUnprivilegedUid : ::getuid();
    const std::set<std::string> before = temporaryLockFiles(nChildUid);
    std::string sWhy;
    const std::optional<TOpenOutcome> outcome = runInChild<TOpenOutcome>(
        TChildSetup::Unprivileged,
        [&sPort] {
            ::signal(SIGXFSZ, SIG_DFL);
            const rlimit noGrowth{0, 0};
            ::setrlimit(RLIMIT_FSIZE, &noGrowth);
            return tryOpen(sPort);
        },
        sWhy);
    ASSERT_TRUE(outcome.has_value()) << sWhy << " (killed by SIGXFSZ?)";
    EXPECT_FALSE(outcome->bOpened);
    EXPECT_EQ(outcome->reason, TPortRefusal::LockUnwritable);
    EXPECT_FALSE(fs::exists(uucpLockFileOf(sPort)));
    const std::set<std::string> left = lockFilesLeft(before, nChildUid);
    EXPECT_TRUE(left.empty()) << "left behind: " << *left.begin();
}

// A lock whose process has ended is removed; while the port is open it carries this
// program's lock, which goes with the close, also after a refused configuration.
TEST(PortLockFile, StaleLockIsRemovedAndOursLastsWhileThePortIsOpen) {
    if (uucpLockDir().empty())
        GTEST_SKIP() << "no writable lock directory (/run/lock, /var/lock)";
    TPtyPeer peer;
    const std::string sLock = uucpLockFileOf(peer.slavePath());
    writeFile(sLock, uucpLockText(deadProcess()));
    TPortHandle h = openComPort(peer.slavePath(), cBaudRate);
    ASSERT_NE(h, cInvalidPort) << "a stale lock does not hold the port";
    EXPECT_EQ(readWholeFile(sLock), uucpLockText(::getpid())) << "the lock is now this program's";
    closeComPort(h);
    EXPECT_FALSE(fs::exists(sLock)) << "the close removes it";

    EXPECT_EQ(openComPort(peer.slavePath(), 12345), cInvalidPort);
    EXPECT_FALSE(fs::exists(sLock)) << "a refused configuration leaves no lock behind";

    // A lock of this program's own that names a port it does not hold keeps nothing closed.
    writeFile(sLock, uucpLockText(::getpid()));
    h = openComPort(peer.slavePath(), cBaudRate);
    EXPECT_NE(h, cInvalidPort);
    closeComPort(h);
    EXPECT_FALSE(fs::exists(sLock));
}

// The port goes away while it is open (an adapter pulled out, the far side of a
// pseudo-terminal closed): the close still removes this program's lock, so that the next
// device of that name is not kept closed by it.
TEST(PortLockFile, OursGoesAlsoWhenThePortHasVanished) {
    if (uucpLockDir().empty())
        GTEST_SKIP() << "no writable lock directory (/run/lock, /var/lock)";
    auto peer = std::make_unique<TPtyPeer>();
    const std::string sSlave = peer->slavePath();
    const std::string sLock = uucpLockFileOf(sSlave);
    TPortHandle h = openComPort(sSlave, cBaudRate);
    ASSERT_NE(h, cInvalidPort);
    ASSERT_TRUE(fs::exists(sLock));
    peer.reset();
    ASSERT_FALSE(fs::exists(sSlave)) << "the pseudo-terminal is gone";
    closeComPort(h);
    EXPECT_FALSE(fs::exists(sLock));
    ::unlink(sLock.c_str());
}

// --- Whose locks count ------------------------------------------------------------------

namespace {
struct TToldOpen {
    bool bOpened = false;
    TPortRefusal reason = TPortRefusal::None;
    bool bStalePassed = false;
    int64_t nHolder = -1;
};

// Opens and closes the port, with what the open told of passed locks.
TToldOpen tryOpenTold(const std::string& sPort) {
    TToldOpen told;
    setPortNoticeSink([&told](TPortNotice notice) {
        told.bStalePassed = told.bStalePassed || notice == TPortNotice::StaleLockPassed;
    });
    TPortOpenFailure failure;
    const TPortHandle h = openComPort(sPort, cBaudRate, &failure);
    setPortNoticeSink(nullptr);
    told.bOpened = h != cInvalidPort;
    told.reason = failure.reason;
    told.nHolder = failure.nHolder;
    closeComPort(h);
    return told;
}

// The lock folder is writable by every account: the account writes sBytes under the lock
// name, or makes a FIFO there (bFifo).
bool plantLockAs(const TAccount& account, const std::string& sLock, const std::string& sBytes, bool bFifo) {
    std::string sWhy;
    const std::optional<bool> bPlanted = runAsAccount<bool>(
        account,
        [&] {
            if (bFifo)
                return ::mkfifo(sLock.c_str(), 0644) == 0;
            const int fd = ::open(sLock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            const bool bWritten =
                fd >= 0 && ::write(fd, sBytes.data(), sBytes.size()) == static_cast<ssize_t>(sBytes.size());
            return ::close(fd) == 0 && bWritten;
        },
        sWhy);
    return bPlanted.value_or(false);
}

// The accounts of these tests: one with no access to the port, one of its group (a
// dialout user; its lock file carries that group), and the user who opens the port, also
// of the port's group.
constexpr uid_t cStrangerUid = 65533;
constexpr uid_t cDeviceUserUid = 65532;
} // namespace

// Another account's lock keeps the port from its users only when the process it names
// lives, runs as the lock's owner (or the lock is root's) and could use the port itself. A
// lock planted in any form by an account without access, one naming the live process of
// somebody else, and a dead process's lock that cannot be removed (the lock folder is
// sticky), are passed by, and the open says so; the lock of a live program of a device
// user, or of root, still refuses and names its process. None of them is touched.
TEST(PortLockOwner, OnlyTheLiveLocksOfTheDevicesUsersRefuse) {
    if (::getuid() != 0)
        GTEST_SKIP() << "acting as other accounts needs root";
    if (uucpLockDir().empty())
        GTEST_SKIP() << "no writable lock directory (/run/lock, /var/lock)";
    TPtyPeer peer;
    const gid_t nPortGroup = withholdPort(peer.slavePath());
    const std::string sPort = peer.slavePath();
    const std::string sLock = uucpLockFileOf(sPort);
    const TAccount stranger{cStrangerUid, cStrangerUid, 0};
    const TAccount deviceUser{cDeviceUserUid, nPortGroup, 0};
    const TAccount rootAccount{0, 0, 0};
    const TAccount opener{cUnprivilegedUid, cUnprivilegedGid, nPortGroup};
    const TPortHolder rootsProcess(rootAccount, "", "", false);
    const TPortHolder strangersProcess(stranger, "", "", false);
    const TPortHolder deviceUsersProcess(deviceUser, "", "", false);
    ASSERT_GT(rootsProcess.pid(), 0);
    ASSERT_GT(strangersProcess.pid(), 0);
    ASSERT_GT(deviceUsersProcess.pid(), 0);
    const pid_t nRoots = rootsProcess.pid();
    const pid_t nStrangers = strangersProcess.pid();
    const pid_t nDeviceUsers = deviceUsersProcess.pid();
    const pid_t nGone = deadProcess();
    struct TCase {
        const char* sWhat;
        TAccount planter;
        std::string sBytes;
        bool bFifo;
        bool bOpens;
        int64_t nHolder; // the process a refusal names
    };
    const TCase cases[] = {
        {"a stranger's lock naming its own live process", stranger, uucpLockText(nStrangers), false, true,
         -1},
        {"a stranger's lock naming a live process of a device user", stranger, uucpLockText(nDeviceUsers),
         false, true, -1},
        {"a stranger's lock naming a live process of root", stranger, uucpLockText(nRoots), false, true, -1},
        {"a stranger's lock naming process 1", stranger, uucpLockText(1), false, true, -1},
        {"a stranger's lock of a dead process", stranger, uucpLockText(nGone), false, true, -1},
        {"a stranger's garbage", stranger, "minicom\n", false, true, -1},
        {"a stranger's empty file", stranger, "", false, true, -1},
        {"a stranger's FIFO", stranger, "", true, true, -1},
        {"a device user's lock naming its own live process", deviceUser, uucpLockText(nDeviceUsers), false,
         false, nDeviceUsers},
        {"a device user's lock naming a live process of root", deviceUser, uucpLockText(nRoots), false, true,
         -1},
        {"a device user's lock of a dead process", deviceUser, uucpLockText(nGone), false, true, -1},
        {"a device user's garbage", deviceUser, "minicom\n", false, false, -1},
        {"a device user's FIFO", deviceUser, "", true, false, -1},
        {"root's lock naming its own live process", rootAccount, uucpLockText(nRoots), false, false, nRoots},
        {"root's lock naming a live process of a device user", rootAccount, uucpLockText(nDeviceUsers), false,
         false, nDeviceUsers},
        {"root's lock naming a live process of a stranger", rootAccount, uucpLockText(nStrangers), false,
         true, -1},
        {"root's lock of a dead process", rootAccount, uucpLockText(nGone), false, true, -1},
    };
    for (const TCase& c : cases) {
        ASSERT_TRUE(plantLockAs(c.planter, sLock, c.sBytes, c.bFifo)) << c.sWhat;
        std::string sWhy;
        const std::optional<TToldOpen> told = runAsAccount<TToldOpen>(
            opener, [&sPort] { return tryOpenTold(sPort); }, sWhy);
        ASSERT_TRUE(told.has_value()) << c.sWhat << ": " << sWhy;
        EXPECT_EQ(told->bOpened, c.bOpens) << c.sWhat;
        EXPECT_EQ(told->bStalePassed, c.bOpens) << c.sWhat << ": the open tells of the passed lock";
        EXPECT_EQ(told->reason, c.bOpens ? TPortRefusal::None : TPortRefusal::Busy) << c.sWhat;
        EXPECT_EQ(told->nHolder, c.nHolder) << c.sWhat;
        struct stat st {};
        ASSERT_EQ(::lstat(sLock.c_str(), &st), 0) << c.sWhat << ": the lock is gone";
        EXPECT_EQ(S_ISFIFO(st.st_mode), c.bFifo) << c.sWhat;
        if (!c.bFifo) {
            EXPECT_EQ(readWholeFile(sLock), c.sBytes) << c.sWhat << ": the lock stays as it was";
        }
        ::unlink(sLock.c_str());
    }
}

namespace {
// A group of the group database with a member of the user database whose own group it is
// not: that member has the group only through the database's member list.
std::optional<TAccount> databaseMember() {
    std::optional<TAccount> found;
    ::setgrent();
    while (const group* pGroup = ::getgrent()) {
        for (char** ppMember = pGroup->gr_mem; !found && *ppMember != nullptr; ++ppMember) {
            const passwd* pUser = ::getpwnam(*ppMember);
            if (pUser != nullptr && pUser->pw_uid != 0 && pUser->pw_gid != pGroup->gr_gid)
                found = TAccount{pUser->pw_uid, pUser->pw_gid, pGroup->gr_gid};
        }
        if (found)
            break;
    }
    ::endgrent();
    return found;
}

// A holder of the systemd kind (DynamicUser=yes, SupplementaryGroups=dialout): a user and
// group without any database entry, the port's group only among its supplementary groups.
constexpr uid_t cDynamicUid = 61234;

// Opens the port as root (in this process) and as a member of the port's group (a child),
// and says what each open told; both are to be refused.
struct TBothOpeners {
    TOpenOutcome asRoot;
    std::optional<TOpenOutcome> asMember;
};
TBothOpeners openAsRootAndMember(const std::string& sPort, gid_t nPortGroup, std::string& sWhy) {
    TBothOpeners both;
    both.asRoot = tryOpen(sPort);
    both.asMember = runAsAccount<TOpenOutcome>(
        TAccount{cUnprivilegedUid, cUnprivilegedGid, nPortGroup}, [&sPort] { return tryOpen(sPort); }, sWhy);
    return both;
}
} // namespace

// A terminal program that holds the port keeps it, whoever it runs as: root (in the
// exclusive mode, which root opens past), a member of the port's group in the group
// database, and a user without any database entry whose access comes from a supplementary
// group alone. Neither root nor another member of the group opens the port beside it: both
// are refused, the refusal names the holder, and the holder's lock and exclusive mode stay.
TEST(PortLockOwner, ALiveHolderKeepsThePortWhoeverItRunsAs) {
    if (::getuid() != 0)
        GTEST_SKIP() << "acting as other accounts needs root";
    if (uucpLockDir().empty())
        GTEST_SKIP() << "no writable lock directory (/run/lock, /var/lock)";
    const group* pDialout = ::getgrnam("dialout");
    const gid_t nDialout = pDialout != nullptr ? pDialout->gr_gid : 20;
    struct TCase {
        std::string sWhat;
        TAccount holder;
        gid_t nPortGroup;
        bool bExclusive;
    };
    std::vector<TCase> cases = {
        {"root, exclusive", TAccount{0, 0, 0}, nDialout, true},
        {"a user without database entry, the group supplementary",
         TAccount{cDynamicUid, cDynamicUid, nDialout}, nDialout, false},
    };
    const std::optional<TAccount> member = databaseMember();
    if (member)
        cases.push_back({"a member of the group in the group database", *member, member->nExtraGroup, false});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.sWhat);
        TPtyPeer peer;
        const std::string sPort = peer.slavePath();
        const std::string sLock = uucpLockFileOf(sPort);
        ASSERT_EQ(::chown(sPort.c_str(), 0, c.nPortGroup), 0);
        ASSERT_EQ(::chmod(sPort.c_str(), 0660), 0);
        const TPortHolder holder(c.holder, sPort, sLock, c.bExclusive);
        ASSERT_GT(holder.pid(), 0) << "the holder could not take the port";
        std::string sWhy;
        const TBothOpeners both = openAsRootAndMember(sPort, c.nPortGroup, sWhy);
        ASSERT_TRUE(both.asMember.has_value()) << sWhy;
        for (const TOpenOutcome& outcome : {both.asRoot, *both.asMember}) {
            EXPECT_FALSE(outcome.bOpened);
            EXPECT_EQ(outcome.reason, TPortRefusal::Busy);
            EXPECT_EQ(outcome.nHolder, holder.pid()) << "the refusal names the holder";
        }
        EXPECT_EQ(readWholeFile(sLock), uucpLockText(holder.pid())) << "the holder's lock stays";
        const int fd = ::open(sPort.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        int nExclusive = -1;
        EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &nExclusive), 0);
        EXPECT_EQ(nExclusive, c.bExclusive ? 1 : 0) << "the holder's exclusive mode is as it set it";
        ::close(fd);
    }
    // Shown as skipped, not passed: one holder was not tried.
    if (!member)
        GTEST_SKIP() << "no group of the group database has a member whose own group it is not: the "
                        "database member was not tried";
}

#ifdef KORVEX_TEST_HOOKS
// Where the holder's process cannot be examined (a /proc mounted with hidepid hides other
// users' processes; a status file not in the kernel's form), its lock is honoured: the
// port is refused, not shared. A /proc of the test's own making stands for the real one;
// the holder's real status file, whole, is read as the kernel's, and with its groups taken
// away it lets the port go, which shows that it is this /proc that was read.
TEST(PortLockOwner, AHolderThatCannotBeExaminedKeepsThePort) {
    if (::getuid() != 0)
        GTEST_SKIP() << "acting as other accounts needs root";
    if (uucpLockDir().empty())
        GTEST_SKIP() << "no writable lock directory (/run/lock, /var/lock)";
    TPtyPeer peer;
    const gid_t nPortGroup = withholdPort(peer.slavePath());
    const std::string sPort = peer.slavePath();
    const std::string sLock = uucpLockFileOf(sPort);
    const TPortHolder holder(TAccount{cDynamicUid, cDynamicUid, nPortGroup}, sPort, sLock, false);
    ASSERT_GT(holder.pid(), 0);
    const std::string sStatus = readWholeFile("/proc/" + std::to_string(holder.pid()) + "/status");
    const size_t nGroups = sStatus.find("\nGroups:");
    const size_t nUid = sStatus.find("\nUid:");
    ASSERT_NE(nGroups, std::string::npos);
    ASSERT_NE(nUid, std::string::npos);
    const size_t nGroupsEnd = sStatus.find('\n', nGroups + 1);
    const size_t nUidEnd = sStatus.find('\n', nUid + 1);
    const std::string sUidLine = sStatus.substr(nUid + 1, nUidEnd - nUid);
    const auto replaced = [&](size_t nFrom, size_t nTo, const std::string& sBy) {
        return sStatus.substr(0, nFrom) + sBy + sStatus.substr(nTo);
    };
    TTempDir proc("korvex-proc");
    ASSERT_TRUE(proc.made());
    TEnvScope env;
    env.set("KORVEX_PROC_ROOT", proc.path().c_str());
    const std::string sPidDir = (proc / std::to_string(holder.pid())).string();
    struct TCase {
        const char* sWhat;
        std::optional<std::string> status; // nothing: no status file
        bool bDirectory;
    };
    const TCase cases[] = {
        {"no process directory (hidepid=2)", std::nullopt, false},
        {"no status file", std::nullopt, true},
        {"the real status file", sStatus, true},
        {"no Groups line", replaced(nGroups, nGroupsEnd, ""), true},
        {"a Groups line without its ending space",
         replaced(nGroups, nGroupsEnd, "\nGroups:\t" + std::to_string(nPortGroup)), true},
        {"a group that is no number",
         replaced(nGroups, nGroupsEnd, "\nGroups:\tx" + std::to_string(nPortGroup) + " "), true},
        {"the Uid line twice", sStatus + sUidLine, true},
        {"a Uid line of three ids",
         replaced(nUid, nUidEnd,
                  "\nUid:\t" + std::to_string(cDynamicUid) + "\t" + std::to_string(cDynamicUid) + "\t" +
                      std::to_string(cDynamicUid)),
         true},
        {"the user -1", replaced(nUid, nUidEnd, "\nUid:\t4294967295\t0\t0\t0"), true},
        {"no line end at the end", sStatus.substr(0, sStatus.size() - 1), true},
        {"empty", std::string(), true},
    };
    for (const TCase& c : cases) {
        fs::remove_all(sPidDir);
        if (c.bDirectory)
            fs::create_directory(sPidDir);
        if (c.status)
            writeFile(sPidDir + "/status", *c.status);
        const TOpenOutcome outcome = tryOpen(sPort);
        EXPECT_FALSE(outcome.bOpened) << c.sWhat;
        EXPECT_EQ(outcome.reason, TPortRefusal::Busy) << c.sWhat;
        EXPECT_EQ(outcome.nHolder, holder.pid()) << c.sWhat;
        EXPECT_EQ(readWholeFile(sLock), uucpLockText(holder.pid())) << c.sWhat << ": the holder's lock stays";
    }
    // The same process seen without its supplementary groups could not use the port: its
    // lock is unfounded, and root removes it.
    writeFile(sPidDir + "/status", replaced(nGroups, nGroupsEnd, "\nGroups:\t "));
    const TOpenOutcome outcome = tryOpen(sPort);
    EXPECT_TRUE(outcome.bOpened) << "the /proc of the test was not the one read";
    EXPECT_FALSE(fs::exists(sLock));
}
#endif

// A FIFO planted at the lock name is only looked at, never opened: a writer blocked on it
// stays blocked. Run by root (the station), which may remove the stranger's FIFO and puts
// its own lock there.
TEST(PortLockOwner, AFifoAtTheLockNameIsNeverOpened) {
    if (::getuid() != 0)
        GTEST_SKIP() << "acting as other accounts needs root";
    if (uucpLockDir().empty())
        GTEST_SKIP() << "no writable lock directory (/run/lock, /var/lock)";
    TPtyPeer peer;
    withholdPort(peer.slavePath());
    const std::string sLock = uucpLockFileOf(peer.slavePath());
    ASSERT_TRUE(plantLockAs(TAccount{cStrangerUid, cStrangerUid, 0}, sLock, "", true));
    TOpenWatch watch;
    ASSERT_TRUE(watch.add(sLock));
    const pid_t nWriter = ::fork();
    if (nWriter == 0) {
        ::open(sLock.c_str(), O_WRONLY);
        ::_exit(0);
    }
    ASSERT_GT(nWriter, 0);
    // The writer waits in the open for a reader before the port is opened.
    const std::string sWaitChannel = "/proc/" + std::to_string(nWriter) + "/wchan";
    const auto giveUp = steady_clock::now() + seconds(5);
    while (readWholeFile(sWaitChannel) != "wait_for_partner" && steady_clock::now() < giveUp)
        std::this_thread::sleep_for(milliseconds(2));
    ASSERT_EQ(readWholeFile(sWaitChannel), "wait_for_partner") << "the writer never blocked on the FIFO";
    const TPortHandle h = openComPort(peer.slavePath(), cBaudRate);
    EXPECT_NE(h, cInvalidPort);
    EXPECT_EQ(readWholeFile(sLock), uucpLockText(::getpid())) << "the stranger's FIFO gave way to our lock";
    closeComPort(h);
    EXPECT_EQ(watch.opens(), 0) << "the FIFO was opened";
    EXPECT_EQ(::waitpid(nWriter, nullptr, WNOHANG), 0) << "the blocked writer was let through";
    ::kill(nWriter, SIGKILL);
    ::waitpid(nWriter, nullptr, 0);
    ::unlink(sLock.c_str());
}

// Who could use a device, read as the kernel decides it: the owner's, the group's and the
// others' bits, and an access ACL (written here in the kernel's own form) with its named
// users and groups under the mask.
TEST(PortLockOwner, AccessIsJudgedLikeTheKernel) {
    TTempDir dir("korvex-acl");
    ASSERT_TRUE(dir.made());
    const std::string sNode = (dir / "node").string();
    writeFile(sNode, "");
    const auto judge = [&](mode_t nMode, const std::vector<uint16_t>& acl) {
        ::chmod(sNode.c_str(), nMode);
        ::removexattr(sNode.c_str(), "system.posix_acl_access");
        if (!acl.empty()) {
            std::vector<uint8_t> bytes{2, 0, 0, 0};
            for (size_t i = 0; i + 2 < acl.size(); i += 3) {
                const uint32_t nId = acl[i + 2];
                const uint8_t entry[] = {static_cast<uint8_t>(acl[i]),
                                         static_cast<uint8_t>(acl[i] >> 8),
                                         static_cast<uint8_t>(acl[i + 1]),
                                         0,
                                         static_cast<uint8_t>(nId),
                                         static_cast<uint8_t>(nId >> 8),
                                         0,
                                         0};
                bytes.insert(bytes.end(), entry, entry + sizeof(entry));
            }
            if (::setxattr(sNode.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) != 0)
                return std::optional<TPortLocks>();
        }
        const int fd = ::open(sNode.c_str(), O_PATH);
        struct stat st {};
        ::fstat(fd, &st);
        std::optional<TPortLocks> locks(std::in_place, sNode, fd, st);
        ::close(fd);
        return locks;
    };
    ASSERT_EQ(::chown(sNode.c_str(), 4242, 4343), 0);
    {
        const std::optional<TPortLocks> bits = judge(0660, {});
        ASSERT_TRUE(bits);
        EXPECT_TRUE(bits->mayUse(0, {1})) << "root";
        EXPECT_TRUE(bits->mayUse(4242, {1})) << "the owner";
        EXPECT_TRUE(bits->mayUse(4000, {4343})) << "the group";
        EXPECT_FALSE(bits->mayUse(4000, {4000})) << "another account";
        EXPECT_TRUE(bits->mayUse(4000, {4000, 4343})) << "the group as a supplementary group";
    }
    EXPECT_FALSE(judge(0640, {})->mayUse(4000, {4343})) << "a group that may only read";
    EXPECT_TRUE(judge(0606, {})->mayUse(4000, {4000})) << "others that may read and write";
    // user::rw- user:4001:rw- group::--- group:4500:rw- mask::rw- other::---
    const std::vector<uint16_t> acl = {1, 6, 0xFFFF, 2,    6, 4001,   4,    0, 0xFFFF,
                                       8, 6, 4500,   0x10, 6, 0xFFFF, 0x20, 0, 0xFFFF};
    const std::optional<TPortLocks> withAcl = judge(0660, acl);
    if (!withAcl)
        GTEST_SKIP() << "this file system keeps no ACL";
    EXPECT_TRUE(withAcl->mayUse(4001, {4001})) << "a named user";
    EXPECT_TRUE(withAcl->mayUse(4000, {4500})) << "a named group";
    EXPECT_FALSE(withAcl->mayUse(4000, {4343})) << "the owning group without rights in the ACL";
    EXPECT_FALSE(withAcl->mayUse(4000, {4000})) << "another account";
    std::vector<uint16_t> masked = acl;
    masked[13] = 4; // mask::r--
    EXPECT_FALSE(judge(0640, masked)->mayUse(4001, {4001})) << "a named user under a read-only mask";
}

#endif

#endif
