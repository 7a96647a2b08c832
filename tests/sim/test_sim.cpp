// The simulated logger through its pseudo-terminal, driven with plain reads and writes:
// what it answers in each mode, how it programs its flash, restarts, erases, and fails on
// request.
#include "uFlash.h"
#include "uSimAdapter.h"
#include "uSimDevice.h"
#include "uSimLogger.h"
#include "uSimOptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using sim::TFaultKind;
using sim::TStage;

// Checks a simulated logger from the host's side: a test sets up a config with fault rules, starts
// a logger, opens its terminal path and compares reply bytes with expected ones. Application
// commands are 8-byte frames closed by a CRC; bootloader requests are hex lines, and the switch
// frame leads from one mode to the other. Programming has to begin with a start request, and
// erasing with a begin frame. What the line can't show is read from the logger's flash and
// counters. The adapter timing and option parsing are tested as plain calls, and the last tests
// spawn the built program and talk to the ports it prints.
extern char** environ;

namespace {

using TMs = std::chrono::milliseconds;

// The updater's side of the line, as plainly as possible.
class TPort {
  public:
    // A failed open leaves FnFd negative, which isOpen reports and the destructor respects.
    // O_NOCTTY keeps the terminal from becoming the test's controlling one.
    explicit TPort(const std::string& sPath) {
        FnFd = open(sPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios tio{};
        if (FnFd >= 0 && tcgetattr(FnFd, &tio) == 0) {
            // Raw mode matters because frames are binary: otherwise the terminal would hold bytes
            // back until a newline, echo them, and take values such as 0x03 in the switch frame
            // for control characters.
            cfmakeraw(&tio);
            tcsetattr(FnFd, TCSANOW, &tio);
        }
    }
    ~TPort() {
        if (FnFd >= 0) {
            close(FnFd);
        }
    }
    bool isOpen() const { return FnFd >= 0; }

    // ASSERT_EQ needs a function returning void, and on failure it leaves just this function:
    // exchange still goes on to receive.
    void send(const std::string& s) const { ASSERT_EQ(write(FnFd, s.data(), s.size()), ssize_t(s.size())); }

    // Up to nCount bytes, waiting at most nTimeout for them.
    std::string receive(size_t nCount, TMs nTimeout = 1000ms) const {
        std::string s;
        // One deadline covers the whole reply, so bytes trickling in don't extend the wait. What
        // has arrived by then is returned, which lets the fault tests measure a shortened reply.
        auto deadline = std::chrono::steady_clock::now() + nTimeout;
        while (s.size() < nCount) {
            auto left = std::chrono::duration_cast<TMs>(deadline - std::chrono::steady_clock::now()).count();
            pollfd p{FnFd, POLLIN, 0};
            // A hang-up without readable data also ends the wait, as poll then reports no POLLIN.
            if (left <= 0 || poll(&p, 1, int(left)) <= 0 || (p.revents & POLLIN) == 0) {
                break;
            }
            char buf[256];
            // Reading is capped at what is still missing, so later bytes stay in the terminal for
            // the next receive.
            ssize_t n = read(FnFd, buf, std::min(sizeof(buf), nCount - s.size()));
            if (n <= 0) {
                break;
            }
            s.append(buf, size_t(n));
        }
        return s;
    }

    std::string exchange(const std::string& s, size_t nCount, TMs nTimeout = 1000ms) const {
        // Leftovers of an earlier reply must go before the request is sent; flushing afterwards
        // could discard the new answer. TCIFLUSH touches unread input alone, so a request already
        // written stays on its way. With nCount 0 the receive returns at once and the call amounts
        // to a send.
        tcflush(FnFd, TCIFLUSH);
        send(s);
        return receive(nCount, nTimeout);
    }

    int fd() const { return FnFd; }

  private:
    int FnFd = -1;
};

std::string frame(uint8_t b0, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t b3 = 0, uint8_t b4 = 0, uint8_t b5 = 0,
                  uint8_t b6 = 0) {
    uint8_t f[8] = {b0, b1, b2, b3, b4, b5, b6, 0};
    // The CRC covers the first seven bytes. The string is then built with its length given, since
    // the zero bytes in a frame would otherwise end it early.
    f[7] = crc8(f, 7);
    return std::string(reinterpret_cast<char*>(f), 8);
}

uint8_t byteAt(const std::string& s, size_t i) {
    return static_cast<uint8_t>(s.at(i));
}
bool crcGood(const std::string& s) {
    // The size is tested first, so an empty or short reply gives false before any byte of it is
    // read.
    return s.size() == 8 && crc8(reinterpret_cast<const uint8_t*>(s.data()), 7) == byteAt(s, 7);
}
bool errorBit(const std::string& s) {
    // False also stands for a missing or damaged reply; a test that wants a positive answer
    // therefore asks for crcGood as well.
    return crcGood(s) && (byteAt(s, 0) & 0x20) != 0;
}

const std::string cIdentify = frame(0x81);
const std::string cSwitch = frame(0x85, 3, sim::cGuardA, sim::cGuardB);
// A hex line holds count, address, type, data and a checksum that brings the byte sum to zero:
// 0x01 + 0x05 + 0x31 = 0x37, hence 0xC9. The end line adds up to 0x39, hence 0xC7.
const std::string cStartProgramming = ":0100000531C9";
const std::string cEndProgramming = ":0100000533C7";

// Builds a type 5 line with one data byte, 13 characters long. Code 0x20 at address 0 sums to
// 0x26, so its checksum is 0xDA, as in the literal identity request used further down.
std::string request(uint8_t nCode, uint16_t nAddress = 0) {
    sim::TSimRecord r;
    r.address = nAddress;
    r.recType = 5;
    r.data = {nCode};
    return sim::formatHexLine(r);
}

std::vector<uint8_t> pattern(uint8_t nSeed) {
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i) {
        // The step of 7 is odd, so the 64 bytes of a block all differ even though they wrap at
        // 256: seed 1 gives 1, 8, 15 and so on up to 442 - 256 = 186.
        data[i] = static_cast<uint8_t>(nSeed + 7 * i);
    }
    return data;
}

// With 64 data bytes the line has 1 + 2 + 4 + 2 + 128 + 2 = 139 characters, the length the tests
// wait for. The record type stays at its default.
std::string dataLine(uint16_t nAddress, const std::vector<uint8_t>& data) {
    sim::TSimRecord r;
    r.address = nAddress;
    r.data = data;
    return sim::formatHexLine(r);
}

// The sum of all bytes of a hex line, checksum included (0 for a consistent line).
uint8_t lineSum(const std::string& s) {
    uint8_t sum = 0;
    // Index 0 is the colon, so the digit pairs start at 1. For \":0100000500FA\" the sum is 0x01 +
    // 0x05 + 0xFA = 0x100, which wraps to 0 in the byte.
    for (size_t i = 1; i + 1 < s.size(); i += 2) {
        sum = static_cast<uint8_t>(sum + std::stoi(s.substr(i, 2), nullptr, 16));
    }
    return sum;
}

// A refused line: the 11-character record of type 0x0E carrying the reason.
bool refusedFor(const std::string& s, sim::TRefusal reason) {
    sim::TSimRecord r;
    return sim::parseHexLine(s, r) && r.recType == 0x0E && r.address == static_cast<uint16_t>(reason);
}

// Sends a request that takes no reply, waits until the logger has dealt with it (a logger
// without power just drops it) and checks that nothing comes back.
bool silentAfter(const TPort& port, const sim::TSimLogger& logger, const std::string& s) {
    // The counters are read before sending, because the logger runs alongside the test and may
    // have handled the request by the next statement.
    const sim::TSimStats before = logger.stats();
    port.exchange(s, 0);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        const sim::TSimStats st = logger.stats();
        // Frames and lines are added together since s may be either. Without power neither is
        // waited for; the arrival of all the bytes is enough.
        if (st.nFrames + st.nLines > before.nFrames + before.nLines ||
            (!logger.poweredOn() && st.nBytesIn >= before.nBytesIn + s.size())) {
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // The counter may move before a reply is written, so another 100 ms are allowed for one. A
    // single byte is enough to break the silence.
    return port.receive(1, 100ms).empty();
}

sim::TSimConfig inBootloader(uint16_t nBlClass = 0xC802, uint16_t nPlatform = 12) {
    sim::TSimConfig c;
    c.nBlClass = nBlClass;
    c.nPlatform = nPlatform;
    c.bStartInBootloader = true;
    return c;
}

// Describes a fault that strikes from the nOccurrence-th matching request on, counted from 1, for
// nTimes requests. With the defaults the first one is struck and the next is answered normally.
sim::TFaultRule rule(TFaultKind kind, TStage stage, int nOccurrence = 1, int nTimes = 1) {
    sim::TFaultRule r;
    r.kind = kind;
    r.stage = stage;
    r.nOccurrence = nOccurrence;
    r.nTimes = nTimes;
    return r;
}

} // namespace

TEST(SimLogger, IdentifyInTheApplicationAndAfterTheSwitchInTheBootloader) {
    sim::TSimLogger logger;
    TPort port(logger.slavePath());
    ASSERT_TRUE(port.isOpen());
    EXPECT_TRUE(silentAfter(port, logger, std::string(8, '\0'))) << "the wake frame gets no reply";
    // Bytes 2 and 3 hold the class, high byte first, and bytes 4 and 5 the version: class 0x6607,
    // version 0x0205. After the switch the same request returns the bootloader's class 0xC802 with
    // a zero version.
    EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0x66, 0x07, 0x02, 0x05));
    EXPECT_TRUE(silentAfter(port, logger, cSwitch));
    EXPECT_TRUE(logger.inBootloader());
    EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0xC8, 0x02, 0, 0));
    EXPECT_EQ(logger.stats().nGuardViolations, 0u);
}

TEST(SimLogger, TheSwitchNeedsBothGuardsInTheirOrder) {
    sim::TSimLogger logger;
    TPort port(logger.slavePath());
    const uint8_t a = sim::cGuardA, b = sim::cGuardB;
    // Swapped, one guard twice, both zero, and a single bit off in the second. Each pair must be
    // counted as one violation, which gives the 4 below.
    const std::pair<uint8_t, uint8_t> wrong[] = {{b, a}, {a, a}, {0, 0}, {a, uint8_t(b ^ 1)}};
    for (auto [g1, g2] : wrong) {
        EXPECT_TRUE(silentAfter(port, logger, frame(0x85, 3, g1, g2)));
        EXPECT_FALSE(logger.inBootloader());
    }
    EXPECT_EQ(logger.stats().nGuardViolations, 4u);
    EXPECT_FALSE(errorBit(port.exchange(cIdentify, 8))) << "still the application, answering";
    EXPECT_TRUE(silentAfter(port, logger, cSwitch));
    EXPECT_TRUE(logger.inBootloader());
}

TEST(SimLogger, UnknownAndOutOfModeCommandsAreRefused) {
    sim::TSimLogger logger;
    TPort port(logger.slavePath());
    EXPECT_TRUE(errorBit(port.exchange(frame(0x99, 1), 8))) << "unknown command";
    EXPECT_TRUE(errorBit(port.exchange(request(0x20), 8))) << "the application speaks no hex";
    // A damaged frame is dropped without an error frame, unlike the unknown command above. The
    // first seven bytes are those of a good frame and 0x55 takes the place of its CRC.
    EXPECT_TRUE(silentAfter(port, logger, frame(0x81, 0, 0, 0, 0, 0, 1).substr(0, 7) + "\x55"))
        << "bad CRC: ignored";
    // No wait is needed after the switch: bytes on the line are handled in order, so the next
    // frame already meets the bootloader.
    port.exchange(cSwitch, 0);
    EXPECT_TRUE(errorBit(port.exchange(frame(0x8A, 1), 8))) << "erase in the bootloader";
    EXPECT_TRUE(refusedFor(port.exchange(request(0x77), 11), sim::TRefusal::Unknown));
    std::string sBadSum = request(0x20);
    // Changes the last checksum digit to one that is certain to differ: here 0xDA becomes 0xD0,
    // and the line sums to 0xF6 instead of 0.
    sBadSum.back() = sBadSum.back() == '0' ? '1' : '0';
    EXPECT_TRUE(refusedFor(port.exchange(sBadSum, 11), sim::TRefusal::Malformed));
}

// Read identity and the information block: addresses in bytes (0xC801) or 64-byte blocks
// (0xC802), update class low byte first, at region 0 of the platform (0 without a layout).
TEST(SimLogger, BootloaderRequestsReadIdentityAndInformationBlock) {
    struct TCase {
        uint16_t nBlClass, nPlatform, nRequestAddress;
    };
    // The address unit depends on the class: 0xC801 is asked for byte 0x1000 directly, while
    // 0x0060 for 0xC802 means 0x60 * 64 = 0x1800.
    const TCase cases[] = {{0xC801, 4, 0x1000}, {0xC802, 12, 0x0060}, {0xC802, 23, 0x0000}};
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.nPlatform);
        sim::TSimConfig c = inBootloader(tc.nBlClass, tc.nPlatform);
        c.nPrint = 30;
        c.nInfoWord = 0x0101;
        c.nUpdateClass = 0x1234;
        sim::TSimLogger logger(c);
        TPort port(logger.slavePath());
        // Six data bytes make a line of 11 + 12 = 23 characters.
        std::string sIdentity = port.exchange(":0100000520DA", 23);
        sim::TSimRecord r;
        ASSERT_TRUE(sim::parseHexLine(sIdentity, r)) << sIdentity;
        // The numbers in this reply come high byte first: platform, print, then the information
        // word. The update class checked below is stored the other way round.
        EXPECT_EQ(r.data, (std::vector<uint8_t>{0, uint8_t(tc.nPlatform), 0, 30, 1, 1}));
        std::string sInfo = port.exchange(request(0x30, tc.nRequestAddress), 139);
        ASSERT_TRUE(sim::parseHexLine(sInfo, r)) << sInfo;
        ASSERT_EQ(r.data.size(), 64u);
        // 0x1234 is stored as 0x34, 0x12.
        EXPECT_EQ(r.data[0], 0x34);
        EXPECT_EQ(r.data[1], 0x12);
    }
    sim::TSimLogger logger(inBootloader(0xC802, 12));
    TPort port(logger.slavePath());
    // Pins the whole line for a config whose print and information word are left at their
    // defaults: 0x06 + 0x05 + 0x0C + 0x1E + 0x01 + 0x01 = 0x37, so the checksum is 0xC9.
    EXPECT_EQ(port.exchange(":0100000520DA", 23), ":06000005000C001E0101C9");
}

TEST(SimLogger, OldestBootloaderTakesOnlyItsOwnStartAndEnd) {
    sim::TSimLogger logger(inBootloader(0xC800, 1));
    TPort port(logger.slavePath());
    EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0xC8, 0x00, 0, 0));
    EXPECT_TRUE(refusedFor(port.exchange(":0100000520DA", 11), sim::TRefusal::Unknown));
    EXPECT_TRUE(refusedFor(port.exchange(cStartProgramming, 11), sim::TRefusal::Unknown));
    // This class starts programming with code 0x11 where the others take 0x31; the acknowledgement
    // is the same line.
    EXPECT_EQ(port.exchange(":0100000511E9", 13), ":0100000500FA");
    const std::string sLine = dataLine(0x2800, pattern(1)); // byte address
    EXPECT_EQ(port.exchange(sLine, 139), sLine);
    EXPECT_EQ(logger.flashBytes(0x2800, 64), pattern(1));
}

// The echo is what the flash holds afterwards; the new firmware runs only once its vector
// block was written, with the class and version found there.
TEST(SimLogger, ProgrammingEchoesTheFlashAndRestartsOnlyWithAVectorBlock) {
    sim::TSimLogger logger(inBootloader());
    TPort port(logger.slavePath());
    // Block address 0x0400 is byte address 0x0400 * 64 = 0x10000, where the flash is inspected
    // below.
    const std::string sLine = dataLine(0x0400, pattern(1));
    EXPECT_TRUE(refusedFor(port.exchange(sLine, 11), sim::TRefusal::Order)) << "before start programming";

    EXPECT_EQ(port.exchange(cStartProgramming, 13), ":0100000500FA");
    EXPECT_EQ(port.exchange(sLine, 139), sLine);
    EXPECT_EQ(logger.flashBytes(0x10000, 64), pattern(1));
    // Flash only clears bits: a second write of other data reads back as the AND of both.
    std::string sEcho = port.exchange(dataLine(0x0400, pattern(2)), 139);
    std::vector<uint8_t> both(64);
    for (size_t i = 0; i < 64; ++i) {
        // For example, the second bytes are 8 and 9 and leave 8, while the first bytes 1 and 2
        // leave 0.
        both[i] = pattern(1)[i] & pattern(2)[i];
    }
    EXPECT_EQ(sEcho, dataLine(0x0400, both));
    // 0x0060 is byte address 0x1800, the information block of this platform, so the line is
    // refused although programming has been started.
    EXPECT_TRUE(refusedFor(port.exchange(dataLine(0x0060, pattern(3)), 11), sim::TRefusal::Range))
        << "the information block is not the application's";

    // Ending gives no reply and restarts the logger. With no vector block written it comes back in
    // the bootloader, and this restart is counted too.
    EXPECT_TRUE(silentAfter(port, logger, cEndProgramming));
    EXPECT_TRUE(logger.inBootloader()) << "no vector block, no application";
    EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0xC8, 0x02, 0, 0));

    EXPECT_EQ(port.exchange(cStartProgramming, 13), ":0100000500FA");
    EXPECT_EQ(logger.flashBytes(0x10000, 64), std::vector<uint8_t>(64, 0xFF)) << "start erases";
    port.exchange(sLine, 139);
    std::vector<uint8_t> vector = pattern(4);
    // The vector block begins with class 0x6607 and version 0x0206. The version differs from the
    // default 0x0205, so the identify below shows that the new firmware is what answers.
    vector[0] = 0x66, vector[1] = 0x07, vector[2] = 0x02, vector[3] = 0x06;
    // 0x03DF * 64 = 0xF7C0, the byte address expected in the write order.
    const std::string sVector = dataLine(0x03DF, vector);
    EXPECT_EQ(port.exchange(sVector, 139), sVector);
    EXPECT_TRUE(silentAfter(port, logger, cEndProgramming));
    EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0x66, 0x07, 0x02, 0x06));
    EXPECT_EQ(logger.writeOrder(), (std::vector<uint32_t>{0x10000, 0xF7C0}));
    sim::TSimStats st = logger.stats();
    EXPECT_TRUE(st.bVectorWrittenLast);
    EXPECT_EQ(st.nRestarts, 2);
    // Two lines were accepted before the first end and two after the second start; the refused
    // ones don't count. The two restarts belong to the two end requests.
    EXPECT_EQ(st.nProgrammedLines, 4u);
}

TEST(SimLogger, ByteAddressingBootloaderWritesWhereTheLineSays) {
    sim::TSimLogger logger(inBootloader(0xC801, 4));
    TPort port(logger.slavePath());
    port.exchange(cStartProgramming, 13);
    // The same vector block that 0xC802 calls 0x03DF, here given directly as a byte address.
    const std::string sLine = dataLine(0xF7C0, pattern(5));
    EXPECT_EQ(port.exchange(sLine, 139), sLine);
    EXPECT_EQ(logger.flashBytes(0xF7C0, 64), pattern(5));
    EXPECT_TRUE(logger.stats().bVectorWrittenLast);
}

TEST(SimLogger, EraseFramesInOrderWithPolls) {
    sim::TSimConfig c;
    // The third status poll is the first to report the block as erased.
    c.nErasePollsNeeded = 3;
    sim::TSimLogger logger(c);
    TPort port(logger.slavePath());
    const uint8_t a = sim::cGuardA, b = sim::cGuardB;
    const std::string sStatus = frame(0x8A, 3);
    EXPECT_TRUE(errorBit(port.exchange(sStatus, 8))) << "status before begin";
    // The block number travels low byte first, so 0xFF, 0x03 is block 1023. The guards go b before
    // a here, the reverse of their order in the switch and closing frames.
    EXPECT_TRUE(errorBit(port.exchange(frame(0x8A, 6, 0, 0xFF, 0x03, b, a), 8))) << "block before begin";

    std::string sReply = port.exchange(frame(0x8A, 1), 8);
    EXPECT_TRUE(crcGood(sReply) && !errorBit(sReply));
    EXPECT_TRUE(errorBit(port.exchange(frame(0x8A, 6, 0, 0xFF, 0x03, a, b), 8))) << "guards swapped";
    EXPECT_EQ(logger.stats().nGuardViolations, 1u);
    // 0x00, 0x04 is 1024, one past the last valid block. The guards are right this time, so the
    // range alone causes the refusal.
    EXPECT_TRUE(errorBit(port.exchange(frame(0x8A, 6, 0, 0x00, 0x04, b, a), 8))) << "block 1024";
    sReply = port.exchange(frame(0x8A, 6, 0, 0xFF, 0x03, b, a), 8);
    EXPECT_TRUE(crcGood(sReply) && !errorBit(sReply));
    for (int nPoll = 1; nPoll <= 3; ++nPoll) {
        sReply = port.exchange(sStatus, 8);
        ASSERT_TRUE(crcGood(sReply) && !errorBit(sReply));
        // Bit 0x80 of byte 1 says the erase is finished: clear for polls 1 and 2, set for poll 3.
        EXPECT_EQ((byteAt(sReply, 1) & 0x80) != 0, nPoll == 3) << "poll " << nPoll;
    }
    // A single entry shows that the refused block frames left no erase behind.
    EXPECT_EQ(logger.erasedBlocks(), (std::vector<uint16_t>{1023}));
    sReply = port.exchange(frame(0x8A, 2), 8);
    EXPECT_TRUE(crcGood(sReply) && !errorBit(sReply));
    // Closing frames get no reply whether accepted or not, so the counter is what tells the two
    // apart.
    EXPECT_TRUE(silentAfter(port, logger, frame(0x85, 2, 0, b, a)));
    EXPECT_EQ(logger.stats().nEraseCloses, 0u) << "closing frame with swapped guards";
    EXPECT_TRUE(silentAfter(port, logger, frame(0x85, 2, 0, a, b)));
    EXPECT_EQ(logger.stats().nEraseCloses, 1u);
}

// Frame faults at the first identify; the second identify is answered normally.
TEST(SimLogger, FrameFaults) {
    struct TCase {
        TFaultKind kind;
        // The lambdas capture nothing, so they convert to plain function pointers.
        bool (*check)(const std::string& sReply);
    };
    // A changed digit in a frame shows up as a bad CRC as well. The other-class fault is a valid
    // frame with class 0x6608 in place of 0x6607, which a CRC check alone would accept.
    const TCase cases[] = {
        {TFaultKind::Silence, [](const std::string& s) { return s.empty(); }},
        {TFaultKind::ShortReply, [](const std::string& s) { return s.size() == 4; }},
        {TFaultKind::BadCrc, [](const std::string& s) { return s.size() == 8 && !crcGood(s); }},
        {TFaultKind::ChangedDigit, [](const std::string& s) { return s.size() == 8 && !crcGood(s); }},
        {TFaultKind::ErrorBit, [](const std::string& s) { return errorBit(s); }},
        {TFaultKind::OtherClassAfterRestart,
         [](const std::string& s) { return s == frame(0x01, 0, 0x66, 0x08, 0x02, 0x05); }},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(sim::faultKindName(tc.kind));
        sim::TSimConfig c;
        c.faults = {rule(tc.kind, TStage::Identify)};
        sim::TSimLogger logger(c);
        TPort port(logger.slavePath());
        // Silence and a short reply use up the whole wait, so it is cut to 300 ms.
        EXPECT_TRUE(tc.check(port.exchange(cIdentify, 8, 300ms)));
        EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0x66, 0x07, 0x02, 0x05));
        EXPECT_EQ(logger.stats().nFaults, 1u);
    }
}

// Line faults at the second data line; the line is programmed all the same.
TEST(SimLogger, EchoFaults) {
    const std::string sLine = dataLine(0x0401, pattern(6));
    struct TCase {
        TFaultKind kind;
        size_t nLength;
        bool bSumsToZero;
    };
    // A short echo is half the line, 139 / 2 = 69 characters. In the last case the echo is wrong
    // yet its checksum fits, so it can be caught by comparing it with the line sent but not by its
    // sum.
    const TCase cases[] = {{TFaultKind::Silence, 0, false},
                           {TFaultKind::ShortReply, 69, false},
                           {TFaultKind::BadCrc, 139, false},
                           {TFaultKind::ChangedDigit, 139, false},
                           {TFaultKind::EchoSumsToZero, 139, true}};
    for (const TCase& tc : cases) {
        SCOPED_TRACE(sim::faultKindName(tc.kind));
        sim::TSimConfig c = inBootloader();
        c.faults = {rule(tc.kind, TStage::DataLine, 2)};
        sim::TSimLogger logger(c);
        TPort port(logger.slavePath());
        port.exchange(cStartProgramming, 13);
        // Uses up the first data line, so that the rule strikes the next one.
        port.exchange(dataLine(0x0400, pattern(1)), 139);
        std::string sEcho = port.exchange(sLine, 139, 300ms);
        ASSERT_EQ(sEcho.size(), tc.nLength);
        if (tc.nLength == 139) {
            EXPECT_NE(sEcho, sLine);
            EXPECT_EQ(lineSum(sEcho) == 0, tc.bSumsToZero) << sEcho;
        }
        // Block 0x0401 is byte 0x10040. It holds the data although the echo was spoiled, so the
        // host may send the line again: writing the same bits over themselves leaves them
        // unchanged, and the repeat echoes correctly.
        EXPECT_EQ(logger.flashBytes(0x10040, 64), pattern(6));
        EXPECT_EQ(port.exchange(sLine, 139), sLine) << "the repeat is echoed faithfully";
    }
}

TEST(SimLogger, LoggerThatStaysInItsApplication) {
    sim::TSimConfig c;
    c.faults = {rule(TFaultKind::StayInApp, TStage::Any)};
    sim::TSimLogger logger(c);
    TPort port(logger.slavePath());
    EXPECT_TRUE(silentAfter(port, logger, cSwitch));
    EXPECT_FALSE(logger.inBootloader());
    // The guards were right, so the ignored switch must not be counted as a violation.
    EXPECT_EQ(logger.stats().nGuardViolations, 0u);
    EXPECT_TRUE(silentAfter(port, logger, cSwitch));
    EXPECT_TRUE(logger.inBootloader()) << "only the first switch was struck";
}

TEST(SimLogger, BlockThatNeverReportsErased) {
    sim::TSimConfig c;
    // The second block frame is struck, so block 5 erases normally and block 4 stays unfinished
    // through all its polls.
    c.faults = {rule(TFaultKind::BlockNeverErased, TStage::EraseBlock, 2)};
    sim::TSimLogger logger(c);
    TPort port(logger.slavePath());
    const uint8_t a = sim::cGuardA, b = sim::cGuardB;
    port.exchange(frame(0x8A, 1), 8);
    for (uint8_t nBlock : {5, 4}) {
        port.exchange(frame(0x8A, 6, 0, nBlock, 0, b, a), 8);
        bool bErased = false;
        // Polling stops at the first finished status, or after five polls for the block that
        // doesn't finish.
        for (int i = 0; i < 5 && !bErased; ++i) {
            bErased = (byteAt(port.exchange(frame(0x8A, 3), 8), 1) & 0x80) != 0;
        }
        EXPECT_EQ(bErased, nBlock == 5);
    }
    EXPECT_EQ(logger.erasedBlocks(), (std::vector<uint16_t>{5}));
}

// A power cut loses the line it strikes and silences the logger; powered on again, the
// bootloader starts the application only if the vector block holds one.
TEST(SimLogger, PowerCutThenPowerOn) {
    sim::TSimConfig c;
    // The two rules count separately: one strikes the second data line, the other the first end
    // request. Each is spent after one cut, so the vector line sent later, the third data line,
    // goes through.
    c.faults = {rule(TFaultKind::PowerCut, TStage::DataLine, 2),
                rule(TFaultKind::PowerCut, TStage::EndProgramming)};
    sim::TSimLogger logger(c);
    TPort port(logger.slavePath());
    port.exchange(cSwitch, 0);
    port.exchange(cStartProgramming, 13);
    EXPECT_EQ(port.exchange(dataLine(0x0400, pattern(1)), 139).size(), 139u);
    EXPECT_TRUE(silentAfter(port, logger, dataLine(0x0401, pattern(2))));
    // Start programming had erased the flash, so the struck block at 0x10040 still reads 0xFF
    // while the one before it keeps its data.
    EXPECT_EQ(logger.flashBytes(0x10040, 64), std::vector<uint8_t>(64, 0xFF)) << "the struck line is lost";
    EXPECT_FALSE(logger.poweredOn());
    EXPECT_TRUE(silentAfter(port, logger, cIdentify));

    logger.powerOn();
    EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0xC8, 0x02, 0, 0))
        << "the old vector block was erased";
    EXPECT_EQ(logger.flashBytes(0x10000, 64), pattern(1)) << "flash kept as it was";

    port.exchange(cStartProgramming, 13);
    std::vector<uint8_t> vector = pattern(3);
    vector[0] = 0x66, vector[1] = 0x07, vector[2] = 0x02, vector[3] = 0x06;
    port.exchange(dataLine(0x03DF, vector), 139);
    EXPECT_TRUE(silentAfter(port, logger, cEndProgramming)); // the power fails instead of the restart
    EXPECT_TRUE(silentAfter(port, logger, cIdentify));
    logger.powerOn();
    // The restart never took place, but the vector block was already written, so powering on is
    // enough to start the new application.
    EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0x66, 0x07, 0x02, 0x06));
    EXPECT_EQ(logger.stats().nPowerCuts, 2);
}

TEST(SimLogger, PortVanishes) {
    sim::TSimConfig c;
    c.faults = {rule(TFaultKind::PortVanishes, TStage::Identify, 2)};
    sim::TSimLogger logger(c);
    TPort port(logger.slavePath());
    EXPECT_EQ(port.exchange(cIdentify, 8).size(), 8u);
    port.send(cIdentify);
    pollfd p{port.fd(), POLLIN, 0};
    // poll reports a hang-up even though just POLLIN was asked for. The result 1 says that
    // something happened on the line before the 2 s ran out.
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_NE(p.revents & (POLLHUP | POLLERR), 0) << "the line hangs up";
    char ch = 0;
    // After a hang-up, read gives end of file or an error; either is accepted.
    EXPECT_LE(read(port.fd(), &ch, 1), 0);
    EXPECT_FALSE(logger.portOpen());
}

// The same seed strikes the same requests with the same recoverable kinds.
TEST(SimLogger, ChanceFaultsFollowTheSeed) {
    auto run = [](uint32_t nSeed) {
        sim::TSimConfig c;
        c.nSeed = nSeed;
        c.dFaultRate = 0.5;
        sim::TSimLogger logger(c);
        TPort port(logger.slavePath());
        std::string sSeen;
        for (int i = 0; i < 12; ++i) {
            std::string s = port.exchange(cIdentify, 8, 300ms);
            // One letter per identify, 'o' for the exact expected reply and 'x' for anything else,
            // so two runs can be compared as strings.
            sSeen += s == frame(0x01, 0, 0x66, 0x07, 0x02, 0x05) ? 'o' : 'x';
        }
        sim::TSimStats st = logger.stats();
        // Every struck request must be visible to the host, and the four kinds summed next must
        // account for all strikes: chance brings no power cut or vanished port.
        EXPECT_EQ(st.nFaults, uint64_t(std::count(sSeen.begin(), sSeen.end(), 'x')));
        EXPECT_EQ(st.nFaults, st.nFaultsByKind[size_t(TFaultKind::Silence)] +
                                  st.nFaultsByKind[size_t(TFaultKind::ShortReply)] +
                                  st.nFaultsByKind[size_t(TFaultKind::BadCrc)] +
                                  st.nFaultsByKind[size_t(TFaultKind::ChangedDigit)]);
        return sSeen;
    };
    std::string sFirst = run(7);
    EXPECT_EQ(run(7), sFirst);
    // Both letters have to occur, otherwise two equal strings would say little about the seed. If
    // the way chances are drawn changes, seed 7 may need replacing.
    EXPECT_NE(sFirst.find('x'), std::string::npos);
    EXPECT_NE(sFirst.find('o'), std::string::npos);
}

// Pacing makes every byte take its 9600-baud time; only lower bounds are checked.
TEST(SimLogger, PacedLineTakesItsTimeOnTheWire) {
    sim::TSimConfig c = inBootloader();
    c.bPace9600 = true;
    c.nLineWriteUs = 5000;
    c.nRestartMs = 800;
    sim::TSimLogger logger(c);
    TPort port(logger.slavePath());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(port.exchange(cIdentify, 8).size(), 8u);
    // A byte with start and stop bit is 10 bits, about 1.04 ms at 9600 baud, so 16 bytes take
    // about 16.7 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 16ms) << "8 bytes each way";
    port.exchange(cStartProgramming, 13);
    const std::string sLine = dataLine(0x0400, pattern(1));
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(port.exchange(sLine, 139), sLine);
    // 278 bytes take about 289.6 ms and the write adds 5 ms, about 294.6 ms in all. The bound of
    // 290 ms lies above the wire time alone, so the write has to be included.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 290ms) << "139 bytes each way and the write";
    EXPECT_GE(logger.stats().dWriteSeconds, 0.005);

    port.send(cEndProgramming);
    // The end line needs some 14 ms on the wire and the restart 800 ms, so this 200 ms wait falls
    // inside the restart. The further 800 ms of sleep carry the test past its end.
    EXPECT_TRUE(port.exchange(cIdentify, 8, 200ms).empty()) << "still restarting";
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(port.exchange(cIdentify, 8).size(), 8u);
    sim::TSimStats st = logger.stats();
    EXPECT_GE(st.dRestartSeconds, 0.79);
    // Identify, start acknowledgement, echo and the last identify. The end request and the
    // identify sent during the restart add nothing.
    EXPECT_EQ(st.nBytesOut, 8u + 13u + 139u + 8u);
}

// An FTDI-type adapter: a packet leaves with 62 bytes or when the latency timer, running
// from the last packet (and ticking on while idle), expires.
TEST(SimAdapter, PacketsLeaveFullOrAtTheLatencyTick) {
    using TTime = std::chrono::steady_clock::time_point;
    // The times are computed, not measured: usbPackets gets the arrivals as a list, so no real
    // clock is involved and the results can be compared exactly.
    const TTime t0{};
    const auto cByte = std::chrono::nanoseconds(1041667);
    auto allAt = [](TTime t, size_t n) { return std::vector<TTime>(n, t); };
    std::vector<TTime> paced139;
    for (size_t i = 0; i < 139; ++i) {
        // A byte counts as arrived when its last bit is in, so the first comes one byte time after
        // t0.
        paced139.push_back(t0 + cByte * (i + 1));
    }
    struct TCase {
        const char* sWhat;
        std::vector<TTime> arrivals;
        TMs latency;
        std::vector<std::pair<std::chrono::nanoseconds, size_t>> packets; // since t0
    };
    // Idle ticks fall at 16, 32 and 48 ms, so bytes arriving at 40 ms leave at 48. A burst of 139
    // splits into 62 + 62 + 15, the rest waiting from 5 to 21 ms. In the paced echo the total by
    // each tick is the time divided by 1.0417 ms, rounded down: 15, 30, 46, 61, hence packets of
    // 15, 15, 16, 15. With a 100 ms timer, 62 bytes are in after about 64.6 ms, so full packets go
    // first.
    const TCase cases[] = {
        {"a frame waits for the tick", allAt(t0 + 5ms, 8), 16ms, {{16ms, 8}}},
        {"the clock ticked on while idle", allAt(t0 + 40ms, 8), 16ms, {{48ms, 8}}},
        {"an arrival on a tick waits a whole period", allAt(t0 + 32ms, 8), 16ms, {{48ms, 8}}},
        {"low latency", allAt(t0 + 5500us, 8), 1ms, {{6ms, 8}}},
        {"full packets leave at once, the rest a period later",
         allAt(t0 + 5ms, 139),
         16ms,
         {{5ms, 62}, {5ms, 62}, {21ms, 15}}},
        // At 9600 baud about 15 bytes come in per 16 ms: the timer always fires first.
        {"paced echo",
         paced139,
         16ms,
         {{16ms, 15},
          {32ms, 15},
          {48ms, 16},
          {64ms, 15},
          {80ms, 15},
          {96ms, 16},
          {112ms, 15},
          {128ms, 15},
          {144ms, 16},
          {160ms, 1}}},
        {"paced echo, a long timer",
         paced139,
         100ms,
         {{cByte * 62, 62}, {cByte * 124, 62}, {cByte * 124 + 100ms, 15}}},
    };
    for (const TCase& c : cases) {
        TTime last = t0;
        std::vector<std::pair<std::chrono::nanoseconds, size_t>> got;
        // last is passed in as the time of the previous packet and comes back moved to the newest
        // one, which is checked after the loop.
        for (const sim::TUsbPacket& p : sim::usbPackets(c.arrivals, last, c.latency)) {
            got.emplace_back(p.sent - t0, p.nBytes);
        }
        EXPECT_EQ(got, c.packets) << c.sWhat;
        EXPECT_EQ(last - t0, c.packets.back().first)
            << c.sWhat << ": the timer restarts with the last packet";
    }
}

// Through the adapter the replies still arrive whole and unchanged.
TEST(SimLogger, AdapterDeliversWholeReplies) {
    sim::TSimConfig c = inBootloader();
    c.nAdapterLatencyMs = 16;
    sim::TSimLogger logger(c);
    TPort port(logger.slavePath());
    EXPECT_TRUE(crcGood(port.exchange(cIdentify, 8)));
    EXPECT_EQ(port.exchange(cStartProgramming, 13), ":0100000500FA");
    for (uint8_t nSeed : {1, 2}) {
        const std::string sLine = dataLine(static_cast<uint16_t>(0x0400 + nSeed), pattern(nSeed));
        EXPECT_EQ(port.exchange(sLine, 139), sLine);
    }
    // The logger counts a packet once its write has returned, which may be a moment after
    // the reader has it.
    const uint64_t nExpected = 8u + 13u + 139u + 139u;
    const auto deadline = std::chrono::steady_clock::now() + 2000ms;
    while (logger.stats().nBytesOut < nExpected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(logger.stats().nBytesOut, nExpected);
}

TEST(SimOptions, CommandLine) {
    struct TCase {
        std::vector<std::string> args;
        sim::TSimParse result;
    };
    // A fault reads kind@stage:occurrence, then x and a number of strikes, or x* for no limit.
    // Numbers may be decimal or hex. Several loggers can't share one link, so a count of 2 with a
    // link is refused in either order. The first two entries are parsed again by index below, so
    // they must keep their places.
    const TCase cases[] = {
        {{"--bl-class", "0xC801", "--platform", "4", "--print=10", "--app-version", "1.44"},
         sim::TSimParse::Run},
        {{"--fault", "silence@identify:2x3", "--fault", "bad-crc@any:5x*", "--fault-rate", "0.1"},
         sim::TSimParse::Run},
        {{"--pace", "--write-us", "2000", "--restart-ms", "0x64", "--link", "/tmp/korvex"},
         sim::TSimParse::Run},
        {{"--help"}, sim::TSimParse::Help},
        {{"--version"}, sim::TSimParse::Version},
        {{"--adapter-latency", "255"}, sim::TSimParse::Run},
        {{"--adapter-latency", "256"}, sim::TSimParse::Error},
        {{"--bl-class", "0xC803"}, sim::TSimParse::Error},
        {{"--platform", "70000"}, sim::TSimParse::Error},
        {{"--platform", "12abc"}, sim::TSimParse::Error},
        {{"--seed"}, sim::TSimParse::Error},
        {{"--pace=1"}, sim::TSimParse::Error},
        {{"--fault", "stay-in-app@data-line"}, sim::TSimParse::Error},
        {{"--fault", "nonsense@identify"}, sim::TSimParse::Error},
        {{"--fault", "silence@nowhere"}, sim::TSimParse::Error},
        {{"--fault", "silence@identify:0"}, sim::TSimParse::Error},
        {{"--fault-rate", "1.5"}, sim::TSimParse::Error},
        {{"--erase-polls", "0"}, sim::TSimParse::Error},
        {{"--bogus"}, sim::TSimParse::Error},
        {{"--count", "64", "--pace"}, sim::TSimParse::Run},
        {{"--count", "0"}, sim::TSimParse::Error},
        {{"--count", "65"}, sim::TSimParse::Error},
        {{"--count", "2", "--link", "/tmp/korvex"}, sim::TSimParse::Error},
        {{"--link", "/tmp/korvex", "--count=2"}, sim::TSimParse::Error},
    };
    for (const TCase& tc : cases) {
        sim::TSimOptions options;
        std::string sError;
        EXPECT_EQ(sim::parseSimOptions(tc.args, options, sError), tc.result) << tc.args[0] << ' ' << sError;
        // An error text must come with an error result and with no other.
        EXPECT_EQ(sError.empty(), tc.result != sim::TSimParse::Error) << tc.args[0];
    }
    sim::TSimOptions options;
    std::string sError;
    ASSERT_EQ(sim::parseSimOptions(cases[0].args, options, sError), sim::TSimParse::Run);
    EXPECT_EQ(options.config.nBlClass, 0xC801);
    EXPECT_EQ(options.config.nPrint, 10);
    // \"1.44\" is packed as major and minor byte: 0x01 and 44 = 0x2C.
    EXPECT_EQ(options.config.nAppVersion, 0x012C);
    ASSERT_EQ(sim::parseSimOptions(cases[1].args, options, sError), sim::TSimParse::Run);
    ASSERT_EQ(options.config.faults.size(), 2u);
    EXPECT_EQ(options.config.faults[0].stage, TStage::Identify);
    EXPECT_EQ(options.config.faults[0].nOccurrence, 2);
    EXPECT_EQ(options.config.faults[0].nTimes, 3);
    // -1 is how x* is stored.
    EXPECT_EQ(options.config.faults[1].nTimes, -1);
    EXPECT_DOUBLE_EQ(options.config.dFaultRate, 0.1);
    ASSERT_EQ(sim::parseSimOptions({"--adapter-latency=16"}, options, sError), sim::TSimParse::Run);
    EXPECT_EQ(options.config.nAdapterLatencyMs, 16u);
    EXPECT_EQ(options.nCount, 1);
    ASSERT_EQ(sim::parseSimOptions({"--count", "64"}, options, sError), sim::TSimParse::Run);
    EXPECT_EQ(options.nCount, 64);
}

// The program prints its port first, serves it, keeps its link only while it runs and
// ends cleanly on SIGTERM.
TEST(SimProgram, ServesItsPortUntilTerminated) {
    const std::string sLink = testing::TempDir() + "korvex-sim-test-link";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe, from which the port path is read; its error
    // output is discarded.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {KORVEX_SIM_PATH, "--bl-class", "0xC801", "--link", sLink};
    std::vector<char*> argv;
    for (std::string& s : args) {
        // argv points into the strings of args, so args must not change or go away before the
        // spawn. The list has to end with a null pointer.
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KORVEX_SIM_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The test has to give up its own write end, otherwise the read loop would wait forever if the
    // program died without printing a line.
    close(out[1]);
    std::string sFirst;
    char ch = 0;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') {
        sFirst += ch;
    }
    close(out[0]);
    EXPECT_EQ(sFirst.rfind("/dev/", 0), 0u) << sFirst;
    {
        // The scope closes the port before the program is told to stop. Opening through the link
        // shows that it leads to a working port.
        TPort port(sLink);
        ASSERT_TRUE(port.isOpen());
        EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0x66, 0x07, 0x02, 0x05));
    }
    kill(pid, SIGTERM);
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    // WIFEXITED tells a normal exit from death by the signal, so the program must have handled
    // SIGTERM and returned 0.
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    EXPECT_NE(access(sLink.c_str(), F_OK), 0) << "the link is removed";

    pid_t bad = 0;
    std::string sOpt = "--no-such-option";
    // A wrong option makes the program stop by itself with status 2, so no signal is sent before
    // the wait.
    char* badArgv[] = {args[0].data(), sOpt.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&bad, KORVEX_SIM_PATH, &quiet, nullptr, badArgv, environ), 0);
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(waitpid(bad, &nStatus, 0), bad);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 2);
}

// --count N: one process, N loggers, one path a line, each answering on its own port.
TEST(SimProgram, ServesSeveralLoggers) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {KORVEX_SIM_PATH, "--count", "3", "--start-in-bootloader"};
    std::vector<char*> argv;
    for (std::string& s : args) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KORVEX_SIM_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // Starts with one empty path that the characters go into; each newline opens the next.
    std::vector<std::string> paths(1);
    char ch = 0;
    // The size is checked before reading: after the third newline there are four entries and the
    // loop stops, where another read would block because the program keeps running.
    while (paths.size() <= 3 && read(out[0], &ch, 1) == 1) {
        if (ch == '\n') {
            paths.emplace_back();
        } else {
            paths.back() += ch;
        }
    }
    close(out[0]);
    // Drops the empty entry opened by the last newline. If the program ended early, fewer than
    // three paths remain and the size check fails.
    paths.pop_back();
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_NE(paths[0], paths[1]);
    EXPECT_NE(paths[1], paths[2]);
    for (const std::string& sPath : paths) {
        TPort port(sPath);
        ASSERT_TRUE(port.isOpen()) << sPath;
        // All three loggers share the options, so each answers as the bootloader with class
        // 0xC802.
        EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0xC8, 0x02, 0, 0)) << sPath;
    }
    kill(pid, SIGTERM);
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
}
