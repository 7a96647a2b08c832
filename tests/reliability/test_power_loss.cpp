// Power loss at many points of an update: the logger comes back either in its bootloader
// or with a complete firmware, never with a half-written one, and the next update brings
// it to the image.
#include "common/run_settings.h"
#include "reliability_kit.h"
#include "uSimOptions.h"

using namespace rel;
using K = sim::TFaultKind;
using S = sim::TStage;

namespace {

constexpr int32_t cImage = 5;
constexpr int cLastDataLine = -1; // stands for the occurrence of the last data line

// What the logger runs once the power is back.
enum class TAfter { OldApplication, Bootloader, NewApplication };

struct TCutCase {
    const char* sName;
    S stage;
    int nOccurrence;
    bool bErase;
    TAfter after;
};

const TCutCase cNamedCuts[] = {
    {"Identify", S::Identify, 1, false, TAfter::OldApplication},
    {"ReadIdentity", S::ReadIdentity, 1, false, TAfter::OldApplication},
    {"ReadInfoBlock", S::ReadInfoBlock, 1, false, TAfter::OldApplication},
    // The request is lost with the power: the old application is still whole.
    {"StartProgramming", S::StartProgramming, 1, false, TAfter::OldApplication},
    {"FirstLine", S::DataLine, 1, false, TAfter::Bootloader},
    {"SecondLine", S::DataLine, 2, false, TAfter::Bootloader},
    {"MiddleLine", S::DataLine, 330, false, TAfter::Bootloader},
    {"LastLineBeforeTheVectorLine", S::DataLine, cLastDataLine, false, TAfter::Bootloader},
    {"VectorLine", S::VectorLine, 1, false, TAfter::Bootloader},
    // Every line is written, the vector line last: the firmware is whole.
    {"EndProgramming", S::EndProgramming, 1, false, TAfter::NewApplication},
    {"RestartCheck", S::Identify, 3, false, TAfter::NewApplication},
    {"EraseBegin", S::EraseBegin, 1, true, TAfter::NewApplication},
    {"FirstErasedBlock", S::EraseBlock, 1, true, TAfter::NewApplication},
    {"MiddleErasedBlock", S::EraseBlock, 512, true, TAfter::NewApplication},
    {"LastErasedBlock", S::EraseBlock, 1024, true, TAfter::NewApplication},
    {"EraseStatus", S::EraseStatus, 700, true, TAfter::NewApplication},
    {"EraseEnd", S::EraseEnd, 1, true, TAfter::NewApplication},
    {"EraseClose", S::EraseClose, 1, true, TAfter::NewApplication},
};

// The data lines of an image other than its vector line (byte address 0xF7C0: block
// 0x03DF of the block-addressed images).
int dataLinesBeforeTheVectorLine(int32_t nImage = cImage) {
    const bool bBlocks = getFWHeader(nImage).zel_bl == 3;
    int n = 0;
    for (const kit::TDataRecord& r : kit::dataRecords(nImage))
        if (r.byteAddress(bBlocks) != 0xF7C0)
            ++n;
    return n;
}

// A silent logger makes the window repeat the run, the bootloader's read requests
// included. The closing frame of the erase takes no reply: nothing notices that it was
// lost.
TNote expectedAfterCut(S stage) {
    switch (stage) {
    case S::EraseClose:
        return {cNtfDone, 0};
    default:
        return {cNtfRepeat, 0};
    }
}

// What the logger runs once the power is back after a cut at a request of this stage:
// its old application until programming has begun (a lost start request begins
// nothing), its bootloader while lines are written, the new firmware once the vector
// line is in.
TAfter afterCut(S stage) {
    switch (stage) {
    case S::DataLine:
    case S::VectorLine:
        return TAfter::Bootloader;
    case S::EndProgramming:
    case S::EraseBegin:
    case S::EraseBlock:
    case S::EraseStatus:
    case S::EraseEnd:
    case S::EraseClose:
        return TAfter::NewApplication;
    default:
        return TAfter::OldApplication;
    }
}

// The n-th request (from 1) of an undisturbed update of the image with erase, as the
// logger counts its requests: identify, switch, identify, the two read requests, start,
// the data lines, the vector line, end, identify after the restart, erase begin, a block
// and its one status poll for each of the 1024 blocks, erase end, closing frame.
S stageOfRequest(int n, bool& bAfterRestart) {
    const int nData = dataLinesBeforeTheVectorLine();
    bAfterRestart = false;
    const S cHead[] = {S::Identify,     S::SwitchToBl,    S::Identify,
                       S::ReadIdentity, S::ReadInfoBlock, S::StartProgramming};
    if (n <= 6)
        return cHead[n - 1];
    n -= 6;
    if (n <= nData)
        return S::DataLine;
    n -= nData;
    const S cMiddle[] = {S::VectorLine, S::EndProgramming, S::Identify, S::EraseBegin};
    if (n <= 4) {
        bAfterRestart = n == 3;
        return cMiddle[n - 1];
    }
    n -= 4;
    if (n <= 2 * 1024)
        return n % 2 == 1 ? S::EraseBlock : S::EraseStatus;
    return n == 2 * 1024 + 1 ? S::EraseEnd : S::EraseClose;
}

// Cuts the power at the rule's request, checks the outcome and what the logger runs when
// the power is back, and updates it once more.
void cutAndRecover(const sim::TFaultRule& cut, bool bErase, const TNote& expected, TAfter expectedAfter,
                   int32_t nImage = cImage) {
    const TResources before;
    {
        gbEraseMemory = bErase;
        sim::TSimConfig c = e2e::loggerFor(nImage);
        c.faults = {cut};
        sim::TSimLogger logger(c);
        const TNotes notes = runChecked(logger);
        ASSERT_EQ(logger.stats().nPowerCuts, 1) << describe(notes);
        EXPECT_EQ(notes.back(), expected) << describe(notes);
        expectNoHalfImage(logger, nImage);

        logger.powerOn();
        expectNoHalfImage(logger, nImage);
        TAfter after = TAfter::NewApplication;
        if (logger.inBootloader())
            after = TAfter::Bootloader;
        else if (logger.writeOrder().empty())
            after = TAfter::OldApplication;
        EXPECT_EQ(static_cast<int>(after), static_cast<int>(expectedAfter))
            << "0 old application, 1 bootloader, 2 new application";

        logger.setFaults({});
        const TNotes again = runChecked(logger);
        EXPECT_EQ(again.back(), (TNote{cNtfDone, 0})) << describe(again);
        e2e::expectFlashEqualsImage(logger, nImage, getFWHeader(nImage).zel_bl == 3);
        EXPECT_FALSE(logger.inBootloader());
        EXPECT_EQ(logger.runningClass(), getFWHeader(nImage).zel_class);
    }
    before.expectReleased();
}

void PrintTo(const TCutCase& tc, std::ostream* os) {
    *os << tc.sName << " " << tc.nOccurrence;
}

class PowerLoss : public ::testing::TestWithParam<TCutCase> {
  protected:
    TRunSettingsScope FSettings{50};
};

class PowerLossSweep : public PowerLoss {};

} // namespace

TEST_P(PowerLoss, LoggerComesBackWholeAndTakesTheNextUpdate) {
    const TCutCase& tc = GetParam();
    const int nOccurrence = tc.nOccurrence == cLastDataLine ? dataLinesBeforeTheVectorLine() : tc.nOccurrence;
    cutAndRecover(faultRule(K::PowerCut, tc.stage, nOccurrence), tc.bErase, expectedAfterCut(tc.stage),
                  tc.after);
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerLoss, ::testing::ValuesIn(cNamedCuts),
                         [](const ::testing::TestParamInfo<TCutCase>& info) { return info.param.sName; });

// The n-th request of any kind, spread over a whole update with erase (about 2700
// requests); what it is, and so what must follow, is known from the image alone.
TEST_P(PowerLossSweep, AnyRequest) {
    bool bAfterRestart = false;
    const S stage = stageOfRequest(GetParam().nOccurrence, bAfterRestart);
    SCOPED_TRACE(std::string("a request of stage ") + sim::stageName(stage) +
                 (bAfterRestart ? " after the restart" : ""));
    const TAfter after = bAfterRestart ? TAfter::NewApplication : afterCut(stage);
    cutAndRecover(faultRule(K::PowerCut, S::Any, GetParam().nOccurrence), true, expectedAfterCut(stage),
                  after);
}

namespace {
std::vector<TCutCase> sweep() {
    std::vector<TCutCase> cases;
    for (int n = 1; n <= 2700; n += 300)
        cases.push_back({"", S::Any, n, true, TAfter::Bootloader});
    return cases;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(EveryFewRequests, PowerLossSweep, ::testing::ValuesIn(sweep()),
                         [](const ::testing::TestParamInfo<TCutCase>& info) {
                             return "Request" + std::to_string(info.param.nOccurrence);
                         });

// Every built-in image, the byte-addressed ones included (whose vector line is last in the
// file, not held back): a cut at the last data line before the vector line, or at the
// vector line, leaves the logger in its bootloader; programming had begun and the vector
// block is blank.
namespace {
class PowerLossAtTheVectorLine : public PowerLoss {};

std::vector<TCutCase> vectorCuts() {
    std::vector<TCutCase> cases;
    for (int32_t i = 1; i <= getFWCount(); ++i) {
        cases.push_back({"LastLineBeforeIt", S::DataLine, i, false, TAfter::Bootloader});
        cases.push_back({"VectorLine", S::VectorLine, i, false, TAfter::Bootloader});
    }
    return cases;
}
} // namespace

// nOccurrence carries the image here.
TEST_P(PowerLossAtTheVectorLine, LoggerStaysInItsBootloader) {
    const TCutCase& tc = GetParam();
    const int32_t nImage = tc.nOccurrence;
    const int nOccurrence = tc.stage == S::DataLine ? dataLinesBeforeTheVectorLine(nImage) : 1;
    cutAndRecover(faultRule(K::PowerCut, tc.stage, nOccurrence), false, expectedAfterCut(tc.stage), tc.after,
                  nImage);
}

INSTANTIATE_TEST_SUITE_P(EveryImage, PowerLossAtTheVectorLine, ::testing::ValuesIn(vectorCuts()),
                         [](const ::testing::TestParamInfo<TCutCase>& info) {
                             return std::string(info.param.sName) + "OfImage" +
                                    std::to_string(info.param.nOccurrence);
                         });
