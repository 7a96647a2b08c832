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

    static sim::TSimConfig pacedLogger(std::vector<sim::TFaultRule> faults, uint32_t nHoldMs = 600) {
        sim::TSimConfig c = loggerFor(5);
        c.bPace9600 = true;
        c.nHoldMs = nHoldMs;
        c.faults = std::move(faults);
        return c;
    }

    // The run ended with the new firmware running, the whole image in the flash.
    void expectUpdated(const sim::TSimLogger& logger, const TNotes& notes) {
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes.back(), (TRecorder::TNote{cNtfDone, 0}));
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

class LateAnswerCases : public LateAnswerTest, public ::testing::WithParamInterface<TLateCase> {};

// One run, no repeat: each late answer is dropped where it arrives.
TEST_P(LateAnswerCases, EndWithTheNewFirmware) {
    sim::TSimLogger logger(pacedLogger(GetParam().faults, GetParam().nHoldMs));
    const TNotes notes = runOnce(logger);
    expectUpdated(logger, notes);
    EXPECT_GT(logger.stats().nFaults, 0u) << "the fault struck";
}

INSTANTIATE_TEST_SUITE_P(
    Late, LateAnswerCases,
    ::testing::Values(
        // The application's identity, answered again after the switch, was taken for the
        // bootloader's: "no update is available" (40).
        TLateCase{"HeldAtTheStart", {faultRule(K::Held, S::Identify)}, 600},
        // The duplicate echo of a line was taken for the next line's: programming error (44).
        TLateCase{"HeldBetweenLines", {faultRule(K::Held, S::DataLine, 2)}, 700},
        TLateCase{"HeldAtTheVectorLine", {faultRule(K::Held, S::VectorLine)}, 700},
        TLateCase{"HeldReadingItsIdentity", {faultRule(K::Held, S::ReadIdentity)}, 700},
        TLateCase{"HeldAfterTheSwitch", {faultRule(K::Held, S::SwitchToBl)}, 900},
        TLateCase{"EveryReplyTwice", {faultRule(K::TwiceReply, S::Any, 1, -1)}, 0},
        TLateCase{"APieceOfTheLastEchoBeforeEachEcho", {faultRule(K::StalePiece, S::DataLine, 1, -1)}, 0}),
    [](const ::testing::TestParamInfo<TLateCase>& info) { return std::string(info.param.pName); });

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

} // namespace
