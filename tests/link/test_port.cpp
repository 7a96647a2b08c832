// Opening, configuring and closing the serial port, on real pseudo-terminals.
#include "uRS232.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include "common/child_process.h"
#include "common/pty_peer.h"
#include <dirent.h>
#include <termios.h>
#endif

using namespace std::chrono;

TEST(ComPortPath, Table) {
    struct TCase {
        const char* sPort;
        const char* sPath;
    };
#ifdef _WIN32
    const TCase cases[] = {{"COM3", "\\\\.\\COM3"}, {"COM12", "\\\\.\\COM12"}, {"", "\\\\.\\"}};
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
};

TOpenOutcome tryOpen(const std::string& sPort) {
    TPortOpenFailure failure;
    TPortHandle h = openComPort(sPort, cBaudRate, &failure);
    if (h != cInvalidPort)
        closeComPort(h);
    return {h != cInvalidPort, failure.reason, failure.nGroup};
}
} // namespace

TEST(OpenComPort, SaysWhyAPortWasRefused) {
    TPtyPeer withheld, held;
    const gid_t nGroup = withholdPort(withheld.slavePath());
    ::chmod(held.slavePath().c_str(), 0666); // only its holder keeps others off
    TPortHandle hHeld = openComPort(held.slavePath(), cBaudRate);
    ASSERT_NE(hHeld, cInvalidPort);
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
    // Another user meets the terminal's exclusive mode; this program's second open meets
    // the lock, which holds for root as well.
    const TCase cases[] = {
        {"no permission", asUser(withheld.slavePath()), TPortRefusal::Permission, nGroup},
        {"held, opened by another user", asUser(held.slavePath()), TPortRefusal::Busy, -1},
        {"held, opened again by this program", tryOpen(held.slavePath()), TPortRefusal::Busy, -1},
        {"missing", tryOpen("ttyKorvexMissing5"), TPortRefusal::None, -1},
    };
    for (const TCase& c : cases) {
        ASSERT_TRUE(c.outcome.has_value()) << c.sWhat << ": " << sWhy;
        EXPECT_FALSE(c.outcome->bOpened) << c.sWhat;
        EXPECT_EQ(c.outcome->reason, c.reason) << c.sWhat;
        EXPECT_EQ(c.outcome->nGroup, c.nGroup) << c.sWhat;
    }
    closeComPort(hHeld);
    EXPECT_TRUE(tryOpen(held.slavePath()).bOpened) << "a refused open leaves the holder's port as it was";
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
    ASSERT_TRUE(readComm(h, buf, 8, nRead));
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
    ASSERT_TRUE(readComm(h, buf, 8, nRead));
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
    TQuietMaster() {
        FnMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(FnMaster);
        ::unlockpt(FnMaster);
        char name[128] = {};
        ::ptsname_r(FnMaster, name, sizeof(name));
        FsSlave = name;
    }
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
    ASSERT_TRUE(readComm(h, buf, 4, nRead));
    EXPECT_EQ(nRead, 0u) << "the late reply is gone";
    closeComPort(h);
}

#endif
