// A logger that answers late: held for a moment (as a slow USB adapter or a logger that
// wakes slowly does), answering twice, or with a piece of an earlier reply in front. Its
// late answers are dropped, never taken for the next request's answer, and the run ends
// with the new firmware. The logger is paced at 9600 baud: its replies take their time on
// the line, so that a late one is still on its way when the next request goes out.
#include "e2e_kit.h"

#include "common/hex_record.h"
#include "uExceptions1V0.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

namespace {

using namespace e2e;
using TNotes = std::vector<TRecorder::TNote>;
using sim::faultRule;
using K = sim::TFaultKind;
using S = sim::TStage;

// The first data lines of built-in image 5 from its line 0x012F on, its vector line and the
// end record, as an image file for the logger of image 5: short enough for a paced run.
// The echo of line 0x012F begins ":40012F0", eight bytes that pass as a frame (their CRC-8
// fits, and ':' carries the logger's error bit).
class TSmallImage {
  public:
    TSmallImage() {
        std::vector<std::string> lines = {"bootloader=3", "bootloader version=0", "class=26119", "versionH=2",
                                          "versionL=6",   "platform=12",          "print=30",    "date=x"};
        bool bFrom = false;
        for (const kit::TDataRecord& r : kit::dataRecords(5)) {
            bFrom = bFrom || r.nAddress == 0x012F;
            const bool bVector = r.nAddress == 0x03DF;
            if ((bFrom && FRecords.size() < 6) || bVector) {
                lines.push_back(hexRecord(static_cast<uint16_t>(r.nAddress), 0, r.bytes));
                FRecords.push_back(r);
            }
        }
        lines.push_back(":00000001FF");
        FsFile = writeImageFile("korvex-late.fw", lines);
    }
    ~TSmallImage() { std::filesystem::remove(FsFile); }
    const std::string& file() const { return FsFile; }

    // Every line of the file is in the logger's flash.
    void expectInFlash(const sim::TSimLogger& logger) const {
        for (const kit::TDataRecord& r : FRecords)
            EXPECT_TRUE(logger.flashBytes(r.byteAddress(true), 64) == r.bytes) << "block " << r.nAddress;
    }

  private:
    std::string FsFile;
    std::vector<kit::TDataRecord> FRecords;
};

class LateAnswerTest : public E2ETest {
  protected:
    void SetUp() override { ASSERT_TRUE(loadFWFile(FImage.file())); }

    // nAdapterMs > 0: the replies reach the port through an FTDI-type adapter with this
    // latency timer (16 ms unless the user lowers it; 1 in low-latency mode).
    static sim::TSimConfig pacedLogger(std::vector<sim::TFaultRule> faults, uint32_t nHoldMs = 600,
                                       uint32_t nAdapterMs = 0) {
        sim::TSimConfig c = loggerFor(5);
        c.bPace9600 = true;
        c.nHoldMs = nHoldMs;
        c.nAdapterLatencyMs = nAdapterMs;
        c.faults = std::move(faults);
        return c;
    }

    // The run ended with the new firmware running, the whole image in the flash.
    void expectUpdated(const sim::TSimLogger& logger, const TNotes& notes) {
        ASSERT_FALSE(notes.empty());
        std::string sNotes;
        for (const TRecorder::TNote& n : notes)
            sNotes += " " + std::to_string(n.first) + ":" + std::to_string(n.second);
        EXPECT_EQ(notes.back(), (TRecorder::TNote{cNtfDone, 0})) << "notifications:" << sNotes;
        EXPECT_FALSE(logger.inBootloader());
        EXPECT_EQ(logger.runningClass(), 26119);
        FImage.expectInFlash(logger);
    }

    TSmallImage FImage;
};

struct TLateCase {
    const char* pName;
    std::vector<sim::TFaultRule> faults;
    uint32_t nHoldMs;
};

class LateAnswerCases : public LateAnswerTest,
                        public ::testing::WithParamInterface<std::tuple<TLateCase, uint32_t>> {};

// One run, no repeat: each late answer is dropped where it arrives, straight on the line
// and behind adapters whose latency timer bunches the bytes.
TEST_P(LateAnswerCases, EndWithTheNewFirmware) {
    const TLateCase& c = std::get<0>(GetParam());
    sim::TSimLogger logger(pacedLogger(c.faults, c.nHoldMs, std::get<1>(GetParam())));
    const TNotes notes = runOnce(logger);
    expectUpdated(logger, notes);
    EXPECT_GT(logger.stats().nFaults, 0u) << "the fault struck";
}

INSTANTIATE_TEST_SUITE_P(
    Late, LateAnswerCases,
    ::testing::Combine(
        ::testing::Values(
            // The application's identity, answered again after the switch, was taken for the
            // bootloader's: "no update is available" (40).
            TLateCase{"HeldAtTheStart", {faultRule(K::Held, S::Identify)}, 600},
            // The duplicate echo of a line was taken for the next line's: programming error (44).
            TLateCase{"HeldBetweenLines", {faultRule(K::Held, S::DataLine, 2)}, 700},
            TLateCase{"HeldAtTheVectorLine", {faultRule(K::Held, S::VectorLine)}, 700},
            TLateCase{"HeldReadingItsIdentity", {faultRule(K::Held, S::ReadIdentity)}, 700},
            TLateCase{"HeldAfterTheSwitch", {faultRule(K::Held, S::SwitchToBl)}, 900},
            // A good reply with its duplicate behind it was refused at every attempt (30).
            TLateCase{"EveryReplyTwice", {faultRule(K::TwiceReply, S::Any, 1, -1)}, 0},
            TLateCase{"EveryIdentifyTwice", {faultRule(K::TwiceReply, S::Identify, 1, -1)}, 0},
            TLateCase{"APieceOfTheLastEchoBeforeEachEcho", {faultRule(K::StalePiece, S::DataLine, 1, -1)}, 0},
            // The application's whole identify reply just before the bootloader's own: the
            // run ended with 40 and did not say that the logger was left in its bootloader.
            TLateCase{"TheApplicationsIdentityBeforeTheBootloaders",
                      {faultRule(K::StalePiece, S::Identify, 2)},
                      0}),
        ::testing::Values(0u, 1u, 16u)),
    [](const ::testing::TestParamInfo<std::tuple<TLateCase, uint32_t>>& info) {
        return std::string(std::get<0>(info.param).pName) + "_Adapter" +
               std::to_string(std::get<1>(info.param));
    });

// A real programming error repeats the run from its start; the late piece of the differing
// echo then met the new run's identify and passed as the logger's error reply: "the logger
// is not ready" (41), with its application already erased.
TEST_F(LateAnswerTest, APieceOfAnEchoAfterARepeatIsNoErrorReply) {
    sim::TSimLogger logger(pacedLogger(
        {faultRule(K::EchoSumsToZero, S::DataLine, 1), faultRule(K::StalePiece, S::Identify, 3)}));
    const TNotes first = runOnce(logger);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(TNotes(first.end() - 3, first.end()), (TNotes{{cNtfLineMismatch, 0},
                                                            {cNtfLoggerState, cLoggerFirmwareIncomplete},
                                                            {cNtfError, cErrReadBack}}));

    const TNotes again = runOnce(logger);
    expectUpdated(logger, again);
    EXPECT_EQ(logger.stats().nFaultsByKind[static_cast<size_t>(K::StalePiece)], 1u)
        << "the piece went out before the repeat's identify answer";
}

// Silence while the bootloader's identity is read is repeated like a silence on a data
// line, not final; the repeat finds the logger in its bootloader and completes the update.
TEST_F(LateAnswerTest, SilenceReadingTheIdentityIsRepeated) {
    sim::TSimConfig c = loggerFor(5);
    c.faults = {faultRule(K::Silence, S::ReadIdentity, 1, 5)};
    sim::TSimLogger logger(c);
    const TNotes first = runOnce(logger);
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(TNotes(first.end() - 2, first.end()),
              (TNotes{{cNtfLoggerState, cLoggerInBootloader}, {cNtfRepeat, 0}}));
    expectUpdated(logger, runOnce(logger));
}

// The logger silent right after the switch: it may be in its bootloader, and the run says
// so with its outcome (before, it said nothing: the state was still the application's).
TEST_F(LateAnswerTest, SilenceAfterTheSwitchSaysTheLoggerMayBeInItsBootloader) {
    sim::TSimConfig c = loggerFor(5);
    c.faults = {faultRule(K::Silence, S::Identify, 2, 5)};
    sim::TSimLogger logger(c);
    const TNotes first = runOnce(logger);
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(TNotes(first.end() - 2, first.end()),
              (TNotes{{cNtfLoggerState, cLoggerMaybeInBootloader}, {cNtfRepeat, 0}}));
    EXPECT_TRUE(logger.inBootloader());
    expectUpdated(logger, runOnce(logger));
}

// A logger that stays in its application answers with it again when asked once more:
// no update (40), and nothing said of a bootloader it never entered.
TEST_F(LateAnswerTest, ALoggerThatStaysInItsApplicationIsNotSaidToBeInItsBootloader) {
    sim::TSimConfig c = loggerFor(5);
    c.faults = {faultRule(K::StayInApp, S::SwitchToBl)};
    sim::TSimLogger logger(c);
    const TNotes notes = runOnce(logger);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), (TRecorder::TNote{cNtfError, cErrNoUpdate}));
    for (const TRecorder::TNote& n : notes)
        EXPECT_NE(n.first, cNtfLoggerState);
    EXPECT_FALSE(logger.inBootloader());
}

// The erase's end answered twice: the first good reply is taken and the duplicate dropped;
// before, the duplicate failed the attempt and the repeated end frame met the logger's error
// reply (41) although it runs its new firmware.
TEST_F(LateAnswerTest, ADuplicateReplyAtTheEraseEndEndsWell) {
    gbEraseMemory = true;
    for (const K kind : {K::TwiceReply, K::StalePiece}) {
        SCOPED_TRACE(static_cast<int>(kind));
        sim::TSimConfig c = loggerFor(5);
        c.faults = {faultRule(kind, S::EraseEnd)};
        sim::TSimLogger logger(c);
        const TNotes notes = runOnce(logger);
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes.back(), (TRecorder::TNote{cNtfDone, 0}));
        EXPECT_EQ(logger.stats().nFaults, 1u);
    }
}

} // namespace
