// The worker spine: open, wake, body, close, one final notification; frames with
// retries, cancel and the error bit; hex-line exchange; progress.
#include "common/child_process.h"
#include "common/hex_record.h"
#include "common/pty_peer.h"
#include "common/recorder.h"
#include "common/run_settings.h"
#include "probe_thread.h"
#include "uExceptions1V0.h"
#include "uFlash.h"
#include "uNotifyText.h"
#include "uRunSettings.h"

#include <gtest/gtest.h>

#include <grp.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using TNotes = std::vector<TRecorder::TNote>;
const std::vector<uint8_t> cIdentify = {0x81, 0, 0, 0, 0, 0, 0, 0xAA};

std::vector<uint8_t> frameWithCrc(std::vector<uint8_t> f) {
    f.resize(7);
    f.push_back(crc8(f.data(), 7));
    return f;
}

// Tries to open the port when the final notification arrives: the worker must have
// closed it before.
class TPortCheckRecorder : public TRecorder {
  public:
    explicit TPortCheckRecorder(std::string sPort) : FsPort(std::move(sPort)) {}
    void postNotification(int32_t nCode, int32_t nValue) override {
        if (nCode == cNtfDone || nCode == cNtfError || nCode == cNtfRepeat) {
            TPortHandle h = openComPort(FsPort, cBaudRate);
            FbPortFree = h != cInvalidPort;
            closeComPort(h);
        }
        TRecorder::postNotification(nCode, nValue);
    }
    bool FbPortFree = false;

  private:
    std::string FsPort;
};

// Counts whole frames that arrived after the two wake frames.
int framesAfterWake(const std::vector<uint8_t>& all, const std::vector<uint8_t>& frame) {
    int n = 0;
    for (size_t i = 16; i + 8 <= all.size(); i += 8)
        if (std::equal(frame.begin(), frame.end(), all.begin() + static_cast<long>(i)))
            ++n;
    return n;
}

class WorkerTest : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_TRUE(waitWorkersGone()); }
    TRunSettingsScope FSettings{1};

    // Runs a probe body against the peer; returns the notifications.
    TNotes run(TPtyPeer& peer, TProbeThread::TBody body, TCmd cmd = TCmd::tCMD0) {
        TPortCheckRecorder rec(peer.slavePath());
        TProbeThread::Start(&rec, cmd, peer.slavePath(), std::move(body));
        EXPECT_TRUE(rec.waitFinal());
        EXPECT_TRUE(waitWorkersGone());
        EXPECT_EQ(rec.finals(), 1);
        EXPECT_TRUE(rec.FbPortFree) << "the port is closed before the final notification";
        return rec.notes();
    }
};

// Answers identify frames with a reply built by fnReply; wake frames get nothing.
void answerFrames(TPtyPeer& peer, std::function<std::vector<uint8_t>()> fnReply) {
    peer.serve([fnReply](const std::vector<uint8_t>& in, std::vector<uint8_t>& reply) -> size_t {
        if (in.size() < 8)
            return 0;
        if (in[0] != 0)
            reply = fnReply();
        return 8;
    });
}

} // namespace

TEST_F(WorkerTest, MissingPortGivesOneNotificationTenWithTen) {
    TRecorder rec;
    TProbeThread::Start(&rec, TCmd::tCMD0, "ttyKorvexMissing7", [](TProbeThread&) { FAIL(); });
    ASSERT_TRUE(rec.waitFinal());
    EXPECT_EQ(rec.notes(), (TNotes{{cNtfError, cErrPortNotOpen}}));
}

// A port that did not open for a reason the user can act on: the reason comes just before
// the final notification, which stays 10 with 10, and its text names the remedy.
TEST_F(WorkerTest, RefusedPortTellsWhyBeforeTheFinalTen) {
    struct TRun {
        int nNotes = 0;
        int32_t notes[4][2];
        TNotes list() const {
            TNotes v;
            for (int i = 0; i < nNotes; ++i)
                v.emplace_back(notes[i][0], notes[i][1]);
            return v;
        }
    };
    auto runOn = [](std::string sPort) {
        TRecorder rec;
        TProbeThread::Start(&rec, TCmd::tCMD0, sPort, [](TProbeThread&) {});
        TRun r;
        if (!rec.waitFinal() || !waitWorkersGone())
            return r;
        for (const TRecorder::TNote& note : rec.notes())
            if (r.nNotes < 4) {
                r.notes[r.nNotes][0] = note.first;
                r.notes[r.nNotes++][1] = note.second;
            }
        return r;
    };
    TPtyPeer held, withheld;
    const gid_t nGroup = withholdPort(withheld.slavePath());
    std::string sWhy;
    // The child is forked before this process has started any thread: a child forked
    // from a threaded process must not start threads of its own (ThreadSanitizer refuses).
    const std::optional<TRun> denied = runInChild<TRun>(
        TChildSetup::Unprivileged, [&] { return runOn(withheld.slavePath()); }, sWhy);
    TPortHandle hHeld = openComPort(held.slavePath(), cBaudRate);
    ASSERT_NE(hHeld, cInvalidPort);
    const TRun busy = runOn(held.slavePath());
    closeComPort(hHeld);
    ASSERT_TRUE(denied.has_value()) << sWhy;

    const int32_t nBusy = portRefusalValue(static_cast<int32_t>(TPortRefusal::Busy), -1);
    const int32_t nDenied = portRefusalValue(static_cast<int32_t>(TPortRefusal::Permission), nGroup);
    EXPECT_EQ(busy.list(), (TNotes{{cNtfPortRefused, nBusy}, {cNtfError, cErrPortNotOpen}}));
    EXPECT_EQ(denied->list(), (TNotes{{cNtfPortRefused, nDenied}, {cNtfError, cErrPortNotOpen}}));

    const TNotifyText busyText = notificationText(cNtfPortRefused, nBusy);
    EXPECT_TRUE(busyText.bReport && !busyText.bStatus && !busyText.bMessage);
    EXPECT_NE(busyText.sText.find("in use by another program: close that program"), std::string::npos);
    const std::string sDenied = notificationText(cNtfPortRefused, nDenied).sText;
    EXPECT_NE(sDenied.find("No permission to open the serial port"), std::string::npos) << sDenied;
    EXPECT_NE(sDenied.find(cUdevRuleFile), std::string::npos) << sDenied;
    const std::string sGroup = portGroupName(nGroup);
    if (sGroup == "dialout" || sGroup == "uucp")
        EXPECT_NE(sDenied.find("the group \"" + sGroup + "\" that owns the port (sudo usermod -aG " + sGroup),
                  std::string::npos)
            << sDenied;
    else
        EXPECT_EQ(sDenied.find("usermod"), std::string::npos) << sDenied;
}

// Joining a group is offered as a remedy only for the groups that exist to hand out
// serial ports; the owner of any other device (kmem for /dev/mem) is never suggested.
TEST(PortRefusedText, NamesOnlySerialGroups) {
    struct TCase {
        const char* sGroup;
        bool bNamed;
    };
    const TCase cases[] = {{"dialout", true}, {"uucp", true},  {"kmem", false},
                           {"tty", false},    {"root", false}, {"disk", false}};
    int nTried = 0;
    for (const TCase& c : cases) {
        const group* pGroup = ::getgrnam(c.sGroup);
        if (pGroup == nullptr)
            continue;
        ++nTried;
        const int32_t nValue =
            portRefusalValue(static_cast<int32_t>(TPortRefusal::Permission), pGroup->gr_gid);
        const std::string sText = portRefusedText(nValue);
        EXPECT_NE(sText.find(cUdevRuleFile), std::string::npos) << c.sGroup << ": " << sText;
        EXPECT_EQ(sText.find("usermod -aG " + std::string(c.sGroup)) != std::string::npos, c.bNamed)
            << c.sGroup << ": " << sText;
    }
    if (nTried == 0)
        GTEST_SKIP() << "none of the groups exists on this machine";
    const std::string sNotSerial =
        portRefusedText(portRefusalValue(static_cast<int32_t>(TPortRefusal::NotSerial), -1));
    EXPECT_NE(sNotSerial.find("not a serial port"), std::string::npos) << sNotSerial;
}

TEST_F(WorkerTest, EmptyBodySucceedsWithTheCommandAfterTwoWakeFrames) {
    TPtyPeer peer;
    answerFrames(peer, [] { return std::vector<uint8_t>(); });
    TNotes notes = run(
        peer, [](TProbeThread&) {}, TCmd::tCMD2);
    EXPECT_EQ(notes, (TNotes{{cNtfDone, 2}}));
    EXPECT_EQ(peer.allReceived(), std::vector<uint8_t>(16, 0));
}

TEST_F(WorkerTest, SilentLoggerGetsFiveCopiesThenTheRunRepeats) {
    TPtyPeer peer;
    answerFrames(peer, [] { return std::vector<uint8_t>(); });
    TNotes notes = run(
        peer, [](TProbeThread& t) { t.sendCommand(true, 1); }, TCmd::tCMD1);
    EXPECT_EQ(notes, (TNotes{{cNtfRepeat, 1}})) << "error 30 becomes notification 13 with the command";
    EXPECT_EQ(framesAfterWake(peer.allReceived(), cIdentify), 5);
}

TEST_F(WorkerTest, ErrorBitEndsTheRunAtTheFirstAttempt) {
    TPtyPeer peer;
    answerFrames(peer, [] { return frameWithCrc({0x21, 0, 0x66, 0x07, 2, 6, 0}); });
    TNotes notes = run(peer, [](TProbeThread& t) { t.sendCommand(true, 1); });
    EXPECT_EQ(notes, (TNotes{{cNtfError, cErrLoggerError}}));
    EXPECT_EQ(framesAfterWake(peer.allReceived(), cIdentify), 1);
}

TEST_F(WorkerTest, ErrorBitWithABadCrcIsOnlyAFailedAttempt) {
    TPtyPeer peer;
    answerFrames(peer, [] {
        auto f = frameWithCrc({0x21, 0, 0, 0, 0, 0, 0});
        f[7] ^= 0x01;
        return f;
    });
    TNotes notes = run(peer, [](TProbeThread& t) { t.sendCommand(true, 1); });
    EXPECT_EQ(notes, (TNotes{{cNtfRepeat, 0}}));
    EXPECT_EQ(framesAfterWake(peer.allReceived(), cIdentify), 5);
}

// The first good reply is taken; what follows it (its duplicate, as a logger answering twice
// sends it) is dropped, not a reason to refuse it. A reply whose tied fields name another
// request (an erase reply of another block) is passed over for the one behind it.
TEST_F(WorkerTest, FirstGoodReplyIsTakenAndAnotherRequestsIsPassedOver) {
    const std::vector<uint8_t> blockReply = frameWithCrc({0x01, 6, 0, 0x34, 0x02, 0, 0});
    const std::vector<uint8_t> otherBlockReply = frameWithCrc({0x01, 6, 0, 0x35, 0x02, 0, 0});
    TPtyPeer peer;
    int nFrame = 0;
    peer.serve([&](const std::vector<uint8_t>& in, std::vector<uint8_t>& reply) -> size_t {
        if (in.size() < 8)
            return 0;
        if (in[0] == 0)
            return 8;
        // First an identify answered twice, then an erase frame answered late for another block.
        const std::vector<uint8_t> identity = frameWithCrc({0x01, 0, 0x66, 0x07, 2, 6, 0});
        reply = ++nFrame == 1 ? identity : otherBlockReply;
        reply.insert(reply.end(), nFrame == 1 ? identity.begin() : blockReply.begin(),
                     nFrame == 1 ? identity.end() : blockReply.end());
        return 8;
    });
    uint16_t nClass = 0;
    std::vector<uint8_t> taken;
    TNotes notes = run(peer, [&](TProbeThread& t) {
        t.sendCommand(true, 1);
        nClass = makeWord(t.FRxBuffer[2], t.FRxBuffer[3]);
        t.FReplyTie = TReplyTie{6, 0x0234};
        t.sendCommand(true, 10, 6, 0, 0x34, 0x02);
        taken.assign(t.FRxBuffer, t.FRxBuffer + 8);
    });
    EXPECT_EQ(notes, (TNotes{{cNtfDone, 0}}));
    EXPECT_EQ(nClass, 26119);
    EXPECT_EQ(taken, blockReply);
    EXPECT_EQ(framesAfterWake(peer.allReceived(), cIdentify), 1) << "no attempt was repeated";
}

// A request's attempts are answered by other lines or by nothing. Invalid answer (46) only
// when every attempt met another line; a line that never stops sending ends the request
// within its bound (five reads to their deadlines and five drains of at most cMaxDrainMs),
// not one read after the other for as long as bytes come.
TEST_F(WorkerTest, OtherLinesAndSilenceAtARequest) {
    const std::string sOther = hexRecord(0x0130, 0, std::vector<uint8_t>(64, 0x22)); // a data line's echo
    std::string sGarbled = hexRecord(0, 5, std::vector<uint8_t>(6, 0x22)); // the count asked, garbled
    sGarbled[12] = sGarbled[12] == '1' ? '3' : '1';
    const std::string sRequest = ":0100000520DA";
    struct TCase {
        const char* pName;
        bool bBabble;  // the peer keeps sending other lines all along
        int nAnswered; // else: the first nAnswered attempts get another line, the rest nothing
        bool bOtherAnswer;
    };
    const TCase cases[] = {
        {"one foreign line, then silence", false, 1, false},
        {"a foreign line at every attempt", false, 5, true},
        {"a line that keeps sending", true, 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.pName);
        TPtyPeer peer;
        std::atomic<bool> bStop{false};
        std::thread babbler;
        int nSeen = 0;
        peer.serve([&](const std::vector<uint8_t>& in, std::vector<uint8_t>& reply) -> size_t {
            if (in[0] == 0)
                return in.size() < 8 ? 0 : 8;
            if (in.size() < sRequest.size())
                return 0;
            if (!c.bBabble && ++nSeen <= c.nAnswered)
                reply.assign(sOther.begin(), sOther.end());
            return sRequest.size();
        });
        if (c.bBabble)
            babbler = std::thread([&] {
                while (!bStop.load()) {
                    peer.send(sOther + sGarbled);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        bool bResult = true;
        bool bOther = false;
        std::chrono::steady_clock::duration took{};
        TNotes notes = run(peer, [&](TProbeThread& t) {
            const auto start = std::chrono::steady_clock::now();
            bResult = t.sendLine(sRequest, 6, false);
            took = std::chrono::steady_clock::now() - start;
            bOther = t.FbOtherAnswer;
        });
        bStop.store(true);
        if (babbler.joinable())
            babbler.join();
        EXPECT_EQ(notes, (TNotes{{cNtfDone, 0}}));
        EXPECT_FALSE(bResult);
        EXPECT_EQ(bOther, c.bOtherAnswer);
        // The bound (docs/RELIABILITY.md): five reads of 200 + 23 ms, five drains of at most
        // cMaxDrainMs and the wait for a late answer; a second above it for a loaded
        // machine. Before, a line that kept sending held one request for about 16 s.
        const auto bound =
            std::chrono::milliseconds(5 * (cReadTimeoutConst + 23) + 5 * cMaxDrainMs + cQuietMs + 1000);
        EXPECT_LT(took, bound);
    }
}

TEST_F(WorkerTest, GoodReplyLandsInTheReceiveBuffer) {
    TPtyPeer peer;
    // Byte 0 need not match the command; eight zero bytes are a good reply too.
    answerFrames(peer, [] { return frameWithCrc({0x05, 0, 0x66, 0x07, 2, 6, 0}); });
    uint16_t nClass = 0;
    TNotes notes = run(peer, [&](TProbeThread& t) {
        t.sendCommand(true, 1);
        nClass = makeWord(t.FRxBuffer[2], t.FRxBuffer[3]);
    });
    EXPECT_EQ(notes, (TNotes{{cNtfDone, 0}}));
    EXPECT_EQ(nClass, 26119);
}

TEST_F(WorkerTest, CancelBeforeTheWakeFramesWritesNothing) {
    TPtyPeer peer;
    answerFrames(peer, [] { return std::vector<uint8_t>(); });
    gbCancel = true;
    TNotes notes = run(peer, [](TProbeThread&) { FAIL(); });
    EXPECT_EQ(notes, (TNotes{{cNtfError, cErrCancelled}}));
    EXPECT_TRUE(peer.allReceived().empty());
}

TEST_F(WorkerTest, ForeignExceptionGivesTenWithZero) {
    TPtyPeer peer;
    answerFrames(peer, [] { return std::vector<uint8_t>(); });
    TNotes notes = run(peer, [](TProbeThread&) { throw std::runtime_error("not ours"); });
    EXPECT_EQ(notes, (TNotes{{cNtfError, 0}}));
}

TEST_F(WorkerTest, SendLineWithoutRaiseReturnsFalseAfterFiveAttempts) {
    TPtyPeer peer;
    answerFrames(peer, [] { return std::vector<uint8_t>(); });
    bool bResult = true;
    TNotes notes = run(peer, [&](TProbeThread& t) { bResult = t.sendLine(":0100000520DA", 6, false); });
    EXPECT_FALSE(bResult);
    EXPECT_EQ(notes, (TNotes{{cNtfDone, 0}}));
    auto all = peer.allReceived();
    std::string sSent(all.begin() + 16, all.end());
    std::string sFive;
    for (int i = 0; i < 5; ++i)
        sFive += ":0100000520DA";
    EXPECT_EQ(sSent, sFive);
}

TEST_F(WorkerTest, LineWithoutReplyAndEchoChecks) {
    TPtyPeer peer;
    int nEchoes = 0;
    peer.serve([&](const std::vector<uint8_t>& in, std::vector<uint8_t>& reply) -> size_t {
        if (in.size() >= 8 && in[0] == 0)
            return 8;
        if (in.size() < 3 || in[0] != ':')
            return 0;
        // A line is framed by its count field: 2 * count + 11 characters.
        const size_t nLength = 2 * std::stoul(std::string(in.begin() + 1, in.begin() + 3), nullptr, 16) + 11;
        if (in.size() < nLength)
            return 0;
        if (nLength != 13)
            return nLength; // the line without reply
        std::string sLine(in.begin(), in.begin() + 13);
        ++nEchoes;
        if (nEchoes == 2)
            sLine[9] = sLine[9] == '2' ? '3' : '2'; // one digit changed: fails the checksum
        if (nEchoes == 4)
            sLine = ":0100000521D9"; // differs but sums to 0
        reply.assign(sLine.begin(), sLine.end());
        return 13;
    });
    bool bFirst = false, bSecond = false, bThird = false, bFourth = false;
    std::string sReply = "x", sThird;
    TNotes notes = run(peer, [&](TProbeThread& t) {
        bFirst = t.exchangeLine(":00000001FF", 0);
        t.getReply(sReply);
        bSecond = t.sendLine(":0100000520DA", 1, true); // echo 1: good
        bThird = t.sendLine(":0100000520DA", 1, true);  // echo 2: a digit changed, echo 3: good
        bFourth = t.sendLine(":0100000520DA", 1, true); // echo 4: differs, sums to 0
        t.getReply(sThird);
    });
    // The peer's thread counted the echoes; joining it makes its count safe to read.
    peer.stop();
    EXPECT_EQ(notes, (TNotes{{cNtfDone, 0}}));
    EXPECT_TRUE(bFirst);
    EXPECT_EQ(sReply, "") << "nothing was read for a line without reply";
    EXPECT_TRUE(bSecond);
    EXPECT_TRUE(bThird) << "the changed digit was retried";
    EXPECT_TRUE(bFourth);
    EXPECT_EQ(nEchoes, 4);
    EXPECT_EQ(sThird, ":0100000521D9") << "a differing echo that sums to 0 passes the exchange";
}

// Where a line's answer lies among the bytes that arrived: what answers an earlier request
// (a late reply, a duplicate echo, a piece of one) or is garbled is passed over, whatever
// follows it; a data line is answered only by itself, character for character.
TEST(LineReplyScan, FindsTheAnswerBehindLateBytes) {
    const std::string sData = hexRecord(0x012F, 0, std::vector<uint8_t>(64, 0x11));  // a data line
    const std::string sOther = hexRecord(0x0130, 0, std::vector<uint8_t>(64, 0x22)); // another one's echo
    std::vector<uint8_t> differing(64, 0x11);
    differing[63] = 0x12;
    const std::string sDiffering = hexRecord(0x012F, 0, differing); // this line's, not as sent
    std::string sGarbled = sData;                                   // one digit changed on the way
    sGarbled[20] = sGarbled[20] == '1' ? '3' : '1';
    const std::string sInfoBlock = hexRecord(0x0400, 5, std::vector<uint8_t>(64, 0x07)); // 64 bytes too
    const std::string sRequest = ":0100000520DA";                                        // read identity
    const std::string sIdentity = hexRecord(0, 5, {0x00, 0x0C, 0x00, 0x1E, 0x01, 0x01}); // its answer
    std::string sGarbledIdentity = sIdentity;
    sGarbledIdentity[12] = sGarbledIdentity[12] == '1' ? '3' : '1';
    const std::string sStart = ":0100000500FA"; // a 1-byte answer
    const size_t npos = std::string::npos;
    struct TCase {
        const char* pName;
        std::string sSent;
        uint8_t nCount;
        std::string sReceived;
        bool bFound;
        size_t nStart;
        bool bOtherLine;
        size_t nDiffering;
    };
    const TCase cases[] = {
        {"the echo alone", sData, 64, sData, true, 0, false, npos},
        {"behind the echo of another line", sData, 64, sOther + sData, true, sOther.size(), true, npos},
        {"behind a piece of an echo", sData, 64, sData.substr(0, 8) + sData, true, 8, false, npos},
        {"behind noise without a colon", sData, 64, std::string("\x01\x00\xC8", 3) + sData, true, 3, false,
         npos},
        {"only another line so far", sData, 64, sOther, false, sOther.size(), true, npos},
        {"half the echo so far", sData, 64, sData.substr(0, 70), false, 0, false, npos},
        // Late lines that look like the answer are refused, and the answer behind them taken.
        {"behind a late reply of the same count", sData, 64, sInfoBlock + sData, true, sInfoBlock.size(),
         true, npos},
        {"behind a late echo of the same header with other data", sData, 64, sDiffering + sData, true,
         sDiffering.size(), false, 0},
        {"behind a garbled echo of its own", sData, 64, sGarbled + sData, true, sGarbled.size(), false, npos},
        {"a request's answer behind a garbled one of its count", sRequest, 6, sGarbledIdentity + sIdentity,
         true, sGarbledIdentity.size(), false, npos},
        {"a garbled answer alone", sRequest, 6, sGarbledIdentity, false, sGarbledIdentity.size(), false,
         npos},
        {"a request's answer of its count", sRequest, 6, sIdentity, true, 0, false, npos},
        {"behind a line of another count", sRequest, 6, sStart + sIdentity, true, sStart.size(), true, npos},
        // A request is answered by any line of its count, whatever its address and type.
        {"a 1-byte answer to a 1-byte request", ":0100000531C9", 1, sStart, true, 0, false, npos},
        // The same header with other data is kept apart: the answer only when nothing
        // better comes, and then the caller's comparison reports it.
        {"a differing echo of this line alone", sData, 64, sDiffering, false, sDiffering.size(), false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.pName);
        const TLineScan scan = scanLineReply(c.sReceived, c.sSent, c.nCount);
        EXPECT_EQ(scan.bFound, c.bFound);
        EXPECT_EQ(scan.nStart, c.nStart);
        EXPECT_EQ(scan.bOtherLine, c.bOtherLine);
        EXPECT_EQ(scan.nDiffering, c.nDiffering);
        if (!scan.bFound) {
            EXPECT_GT(scan.nNeed, 0u);
        }
    }
}

TEST_F(WorkerTest, ProgressArithmetic) {
    TPtyPeer peer;
    answerFrames(peer, [] { return std::vector<uint8_t>(); });
    TNotes notes = run(peer, [](TProbeThread& t) {
        t.setProgress(5, 0);       // division fails: 0, as after the reset: nothing
        t.setProgress(1023, 2046); // 49
        t.setProgress(1023, 2046); // same: nothing
        t.setProgress(2045, 2046); // 98
        t.setProgress(7, 7);       // 99
        t.setProgress(-5, 10);     // 0
        t.setProgress(500, 10);    // capped at 99
        // 43383509 * 99 does not fit 32 bits: the percentage is 0, neither the wrapped
        // product's 95 nor the wide product's 99 (which would post nothing).
        t.setProgress(43383509, 1);
    });
    EXPECT_EQ(notes, (TNotes{{cNtfProgress, 49},
                             {cNtfProgress, 98},
                             {cNtfProgress, 99},
                             {cNtfProgress, 0},
                             {cNtfProgress, 99},
                             {cNtfProgress, 0},
                             {cNtfDone, 0}}));
}
