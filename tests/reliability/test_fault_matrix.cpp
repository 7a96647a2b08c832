// Every fault the simulated logger can show, at every stage of a run where it can strike:
// the run ends with the outcome the updater gives for it, with one final notification,
// the port released before it, nothing left behind; and the logger can then be updated
// to a correct image.
#include "common/run_settings.h"
#include "reliability_kit.h"
#include "uSimOptions.h"

#include <cctype>

using namespace rel;
using K = sim::TFaultKind;
using S = sim::TStage;

namespace {

constexpr int32_t cImage = 5; // the logger is made for this built-in image
const TNote cDone{cNtfDone, 0};
const TNote cRepeat{cNtfRepeat, 0};
TNote error(int32_t nCode) {
    return {cNtfError, nCode};
}

// A point of the run where a fault strikes: the n-th request of a stage.
struct TPoint {
    const char* sName;
    S stage;
    int nOccurrence;
    bool bErase;                    // the point lies in the memory erase
    bool bFrame;                    // a command frame (the error bit ends the run), else a hex line
    bool bReply;                    // the updater awaits a reply
    TNote exhausted;                // every attempt fails
    TNote lost;                     // a request without reply is not carried out
    TNote afterCut;                 // the power fails at this request
    TNote repeated = {cNtfDone, 0}; // the reply to a request that was carried out is lost
};

// The identify frame is met three times without faults: first pass, second pass (in the
// bootloader), and the check after the restart.
const TPoint cPoints[] = {
    {"Identify", S::Identify, 1, false, true, true, cRepeat, {}, cRepeat},
    {"IdentifyInBootloader", S::Identify, 2, false, true, true, cRepeat, {}, cRepeat},
    {"SwitchToBootloader", S::SwitchToBl, 1, false, true, false, {}, error(cErrNoUpdate), cRepeat},
    {"ReadIdentity", S::ReadIdentity, 1, false, false, true, cRepeat, {}, cRepeat},
    {"ReadInfoBlock", S::ReadInfoBlock, 1, false, false, true, cRepeat, {}, cRepeat},
    {"StartProgramming", S::StartProgramming, 1, false, false, true, cRepeat, {}, cRepeat},
    {"DataLine", S::DataLine, 300, false, false, true, cRepeat, {}, cRepeat},
    {"VectorLine", S::VectorLine, 1, false, false, true, cRepeat, {}, cRepeat},
    // A lost end-programming request leaves the logger in its bootloader, which the
    // check after the restart finds.
    {"EndProgramming", S::EndProgramming, 1, false, false, false, {}, error(cErrWrongClass), cRepeat},
    {"RestartCheck", S::Identify, 3, false, true, true, cRepeat, {}, cRepeat},
    {"EraseBegin", S::EraseBegin, 1, true, true, true, cRepeat, {}, cRepeat},
    {"EraseBlock", S::EraseBlock, 512, true, true, true, cRepeat, {}, cRepeat},
    {"EraseStatus", S::EraseStatus, 512, true, true, true, cRepeat, {}, cRepeat},
    // The logger has left the erase when the repeated end frame arrives, and refuses it
    // with its error bit.
    {"EraseEnd", S::EraseEnd, 1, true, true, true, cRepeat, {}, cRepeat, error(cErrLoggerError)},
    // The closing frame is the last thing sent; nothing after it can notice its loss.
    {"EraseClose", S::EraseClose, 1, true, true, false, {}, cDone, cDone},
};

const TPoint& point(const std::string& sName) {
    for (const TPoint& p : cPoints)
        if (sName == p.sName)
            return p;
    throw std::logic_error("no point " + sName);
}

// How the logger is brought to the image after the case.
enum class TRecovery {
    NextUpdate,             // an update without faults succeeds
    WithoutDeviceTypeCheck, // the same, with the device-type check off (internal mode)
    PortGone,               // the simulated port is gone for good: nothing can follow
};

struct TMatrixCase {
    std::string sName;
    K kind;
    TPoint at;
    int nTimes;
    TNote final;
    TRecovery recovery = TRecovery::NextUpdate;
};

// The simulator's name of a kind as a test name: "short-reply" -> "ShortReply".
std::string kindName(K kind) {
    std::string sName;
    bool bUpper = true;
    for (const char* p = sim::faultKindName(kind); *p; ++p) {
        if (*p == '-') {
            bUpper = true;
            continue;
        }
        sName += bUpper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        bUpper = false;
    }
    return sName;
}

TMatrixCase makeCase(K kind, const TPoint& p, int nTimes, TNote final,
                     TRecovery recovery = TRecovery::NextUpdate) {
    std::string sName = kindName(kind) + "_" + p.sName;
    if (nTimes > 1)
        sName += "_EveryAttempt";
    return {sName, kind, p, nTimes, final, recovery};
}

// A garbled or missing reply is one failed attempt: one is absorbed by the next attempt,
// five end the run as every silent logger does. A request without reply is lost.
void addLineNoise(std::vector<TMatrixCase>& cases, K kind, const TPoint& p) {
    if (!p.bReply) {
        cases.push_back(makeCase(kind, p, 1, p.lost));
        return;
    }
    cases.push_back(makeCase(kind, p, 1, p.repeated));
    cases.push_back(makeCase(kind, p, cMaxAttempts, p.exhausted));
}

std::vector<TMatrixCase> matrix() {
    std::vector<TMatrixCase> cases;
    for (K kind : {K::Silence, K::ShortReply, K::BadCrc, K::ChangedDigit})
        for (const TPoint& p : cPoints)
            addLineNoise(cases, kind, p);

    // The error bit of a frame reply ends the run at once; a refused hex line comes back as
    // a record shorter than the awaited reply, a failed attempt. A read request refused at
    // every attempt was answered, with something else than it asked for: an invalid answer.
    for (const TPoint& p : cPoints) {
        if (p.bFrame && p.bReply) {
            cases.push_back(makeCase(K::ErrorBit, p, 1, error(cErrLoggerError)));
        } else if (p.stage == S::ReadIdentity || p.stage == S::ReadInfoBlock) {
            cases.push_back(makeCase(K::ErrorBit, p, 1, p.repeated));
            cases.push_back(makeCase(K::ErrorBit, p, cMaxAttempts, error(cErrInvalidAnswer)));
        } else {
            addLineNoise(cases, K::ErrorBit, p);
        }
    }

    // A reply that is wrong yet well formed passes the link; what the caller makes of it
    // decides.
    const std::pair<const char*, TNote> cEcho[] = {
        {"Identify", error(cErrNoUpdate)},             // an application of another class
        {"IdentifyInBootloader", error(cErrNoUpdate)}, // 0xC803 is no bootloader
        {"ReadIdentity", error(cErrNoImage)},          // a platform without name
        {"ReadInfoBlock", error(cErrNoImage)},         // another update class
        {"StartProgramming", cDone},                   // its reply is not examined
        {"DataLine", error(cErrReadBack)},
        {"VectorLine", error(cErrReadBack)},
        {"RestartCheck", error(cErrWrongClass)},
        {"EraseBegin", cDone}, // only the validity of these replies matters
        {"EraseBlock", cDone},
        {"EraseStatus", cDone},
        {"EraseEnd", cDone},
        {"SwitchToBootloader", error(cErrNoUpdate)},
        {"EndProgramming", error(cErrWrongClass)},
        {"EraseClose", cDone},
    };
    for (const auto& [sPoint, final] : cEcho)
        cases.push_back(makeCase(K::EchoSumsToZero, point(sPoint), 1, final));

    cases.push_back(makeCase(K::StayInApp, point("SwitchToBootloader"), 1, error(cErrNoUpdate)));
    // The restarted firmware itself reports another class: it stays so, and the next update
    // finds an application of a foreign class (40); with the device-type check off it is
    // sent into its bootloader and updated.
    cases.push_back(makeCase(K::OtherClassAfterRestart, point("EndProgramming"), 1, error(cErrWrongClass),
                             TRecovery::WithoutDeviceTypeCheck));
    cases.push_back(makeCase(K::OtherClassAfterRestart, point("Identify"), 1, error(cErrNoUpdate)));
    cases.push_back(
        makeCase(K::OtherClassAfterRestart, point("IdentifyInBootloader"), 1, error(cErrNoUpdate)));
    cases.push_back(makeCase(K::OtherClassAfterRestart, point("RestartCheck"), 1, error(cErrWrongClass)));
    cases.push_back(makeCase(K::BlockNeverErased, point("EraseBlock"), 1, error(cErrFormat)));
    cases.push_back(makeCase(K::BlockNeverErased, point("EraseStatus"), 1, error(cErrFormat)));

    for (const TPoint& p : cPoints) {
        cases.push_back(makeCase(K::PowerCut, p, 1, p.afterCut));
        // Every read and write on a port whose other side is gone fails: error 11.
        cases.push_back(makeCase(K::PortVanishes, p, 1,
                                 p.stage == S::EraseClose ? cDone : error(cErrPortCall),
                                 TRecovery::PortGone));
    }
    return cases;
}

void PrintTo(const TMatrixCase& tc, std::ostream* os) {
    *os << tc.sName;
}

class FaultMatrix : public ::testing::TestWithParam<TMatrixCase> {
  protected:
    TRunSettingsScope FSettings{50};
};

} // namespace

TEST_P(FaultMatrix, EndsWithItsOutcomeAndLeavesNothingBehind) {
    const TMatrixCase& tc = GetParam();
    const TResources before;
    {
        gbEraseMemory = tc.at.bErase;
        sim::TSimConfig c = e2e::loggerFor(cImage);
        c.faults = {faultRule(tc.kind, tc.at.stage, tc.at.nOccurrence, tc.nTimes)};
        sim::TSimLogger logger(c);
        const bool bVanishes = tc.kind == K::PortVanishes;
        const TNotes notes = runChecked(logger, !bVanishes);
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes.back(), tc.final) << describe(notes);
        EXPECT_EQ(logger.stats().nFaults, static_cast<uint64_t>(tc.nTimes))
            << "the fault struck as scheduled";
        if (tc.final == error(cErrReadBack)) {
            ASSERT_GE(notes.size(), 3u);
            EXPECT_EQ(notes[notes.size() - 3].first, cNtfLineMismatch);
            EXPECT_EQ(notes[notes.size() - 2], (TNote{cNtfLoggerState, cLoggerFirmwareIncomplete}));
        }
        if (tc.final == cDone)
            e2e::expectFlashEqualsImage(logger, cImage, true);
        expectNoHalfImage(logger, cImage);

        if (tc.recovery == TRecovery::WithoutDeviceTypeCheck) {
            logger.setFaults({});
            const TNotes refused = runChecked(logger);
            EXPECT_EQ(refused.back(), error(cErrNoUpdate)) << describe(refused);
            gbCheckDeviceType = false;
        }
        if (tc.recovery != TRecovery::PortGone) {
            // The window's repeat, or the technician's next try once the logger is back.
            if (!logger.poweredOn())
                logger.powerOn();
            expectNoHalfImage(logger, cImage);
            logger.setFaults({});
            gbEraseMemory = false;
            const TNotes again = runChecked(logger);
            EXPECT_EQ(again.back(), cDone) << describe(again);
            e2e::expectFlashEqualsImage(logger, cImage, true);
            EXPECT_EQ(logger.runningClass(), getFWHeader(cImage).zel_class);
        }
    }
    before.expectReleased();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(matrix()),
                         [](const ::testing::TestParamInfo<TMatrixCase>& info) { return info.param.sName; });
