// The update from end to end: the real worker against the simulated logger on a real
// pseudo-terminal.
#include "e2e_kit.h"
#include "uExceptions1V0.h"

#include <algorithm>

using namespace e2e;
using TNotes = std::vector<TRecorder::TNote>;

namespace {

TNotes withoutProgress(const TNotes& notes) {
    TNotes out;
    for (const auto& n : notes)
        if (n.first != cNtfProgress)
            out.push_back(n);
    return out;
}

std::vector<int32_t> progressValues(const TNotes& notes) {
    std::vector<int32_t> out;
    for (const auto& n : notes)
        if (n.first == cNtfProgress)
            out.push_back(n.second);
    return out;
}

bool sentSwitchFrame(const sim::TSimLogger& logger) {
    for (const auto& f : logger.receivedFrames())
        if (f[0] == 0x85 && f[1] == 3)
            return true;
    return false;
}

} // namespace

// The example logger of the update sequence, with the real pauses.
TEST_F(E2ETest, ExampleLoggerWithRealTimings) {
    gnSleepDivisor = 1;
    sim::TSimConfig c; // application 26119, bootloader 0xC802 version 0, platform 12, print 30
    sim::TSimLogger logger(c);
    TNotes notes = runOnce(logger);
    const TNotes expected = {{cNtfClass, 26119},      {cNtfVersion, c.nAppVersion}, {cNtfClass, 0xC802},
                             {cNtfVersion, 0},        {cNtfPlatform, 12},           {cNtfPrint, 30},
                             {cNtfInfo, c.nInfoWord}, {cNtfUpdateClass, 26119},     {cNtfCheckImage, 1},
                             {cNtfCheckImage, 2},     {cNtfCheckImage, 3},          {cNtfCheckImage, 4},
                             {cNtfCheckImage, 5},     {cNtfProgramming, 0},         {cNtfVector, 0},
                             {cNtfVector, 1},         {cNtfClass, 26119},           {cNtfDone, 0}};
    EXPECT_EQ(withoutProgress(notes), expected);
    std::vector<int32_t> progress = progressValues(notes);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 98);
    EXPECT_EQ(gnFirmwareIndex, 5);
    expectFlashEqualsImage(logger, 5, true);
    EXPECT_TRUE(logger.stats().bVectorWrittenLast);
    EXPECT_FALSE(logger.inBootloader());
    EXPECT_EQ(logger.runningClass(), 26119);
}

TEST_F(E2ETest, RequestLinesOfABlockAddressingBootloader) {
    sim::TSimLogger logger(loggerFor(5));
    runOnce(logger);
    std::vector<std::string> lines = logger.receivedLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], ":0100000520DA");
    EXPECT_EQ(lines[1], ":01006005306A") << "region 0 of platform 12 starts at block 0x60";
    EXPECT_EQ(lines[2], ":0100000531C9");
    EXPECT_EQ(lines.back(), ":0100000533C7");
}

TEST_F(E2ETest, LoggerAlreadyInItsBootloaderGetsNoSwitchFrame) {
    sim::TSimConfig c = loggerFor(4);
    c.bStartInBootloader = true;
    sim::TSimLogger logger(c);
    TNotes notes = runOnce(logger);
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[0], (TRecorder::TNote{cNtfClass, 0xC802}));
    EXPECT_EQ(notes.back(), (TRecorder::TNote{cNtfDone, 0}));
    EXPECT_FALSE(sentSwitchFrame(logger));
    expectFlashEqualsImage(logger, 4, true);
}

// Each built-in image is chosen by a logger made for it, and lands whole in its flash.
TEST_F(E2ETest, EveryBuiltInImageReachesTheLoggerMadeForIt) {
    for (int32_t i = 1; i <= getFWCount(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        sim::TSimConfig c = loggerFor(i);
        sim::TSimLogger logger(c);
        TNotes notes = runOnce(logger);
        EXPECT_EQ(notes.back(), (TRecorder::TNote{cNtfDone, 0}));
        EXPECT_EQ(gnFirmwareIndex, i);
        expectFlashEqualsImage(logger, i, c.nBlClass == 0xC802);
        EXPECT_TRUE(logger.stats().bVectorWrittenLast);
        EXPECT_FALSE(logger.inBootloader());
        if (c.nBlClass == 0xC801) {
            std::vector<std::string> lines = logger.receivedLines();
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[1].substr(0, 9), ":01100005")
                << "platform 1 and 4 keep their information at 0x1000";
        }
    }
}

// A 0xC800 bootloader gets no requests, takes 0x11 and 0x13, and needs an image file
// of its update class 26113.
TEST_F(E2ETest, OldestBootloaderWithAnImageFile) {
    const std::string sFile = writeImageFile(
        "korvex-c800.fw", {"bootloader=2", "bootloader version=0", "class=26113", "versionH=1", "versionL=2",
                           "platform=0", "print=0", "date=01.01.2008 00:00:00", dataLine(0x2800),
                           dataLine(0x2840), dataLine(0xF7C0, {0x66, 0x01, 0x01, 0x02}), ":00000001FF"});
    ASSERT_TRUE(loadFWFile(sFile));
    sim::TSimConfig c;
    c.nBlClass = 0xC800;
    c.nPlatform = 1; // its flash layout; a 0xC800 logger is not asked for it
    c.bStartInBootloader = true;
    sim::TSimLogger logger(c);
    TNotes notes = runOnce(logger);
    const TNotes expected = {{cNtfClass, 0xC800}, {cNtfVersion, 0},     {cNtfPlatform, 0},
                             {cNtfPrint, 0},      {cNtfInfo, 0},        {cNtfUpdateClass, 26113},
                             {cNtfCheckImage, 0}, {cNtfProgramming, 0}, {cNtfClass, 26113},
                             {cNtfDone, 0}};
    EXPECT_EQ(withoutProgress(notes), expected);
    std::vector<std::string> lines = logger.receivedLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], ":0100000511E9");
    EXPECT_EQ(lines[4], ":0100000513E7");
    EXPECT_EQ(logger.flashBytes(0xF7C0, 2), (std::vector<uint8_t>{0x66, 0x01}));
    std::filesystem::remove(sFile);
}

TEST_F(E2ETest, EraseAfterTheUpdate) {
    gbEraseMemory = true;
    sim::TSimLogger logger(loggerFor(6));
    TNotes notes = runOnce(logger);
    ASSERT_EQ(notes.back(), (TRecorder::TNote{cNtfDone, 0}));
    // Progress: the lines take 0 to 49, the erase 49 to 99.
    auto itFormat = std::find(notes.begin(), notes.end(), TRecorder::TNote{cNtfFormat, 0});
    ASSERT_NE(itFormat, notes.end());
    std::vector<int32_t> before = progressValues(TNotes(notes.begin(), itFormat));
    std::vector<int32_t> after = progressValues(TNotes(itFormat, notes.end()));
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    EXPECT_LE(before.back(), 49);
    EXPECT_EQ(after.front(), before.back() == 49 ? 50 : 49);
    EXPECT_EQ(after.back(), 99);

    // Frames of the erase, in order, after the identify frame that checks the restart.
    std::vector<std::array<uint8_t, 8>> frames = logger.receivedFrames();
    auto itBegin = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f[0] == 0x8A; });
    ASSERT_NE(itBegin, frames.end());
    EXPECT_EQ(*itBegin, (std::array<uint8_t, 8>{0x8A, 1, 0, 0, 0, 0, 0, 0x2B}));
    const auto& first = *(itBegin + 1);
    EXPECT_EQ(first[1], 6);
    EXPECT_EQ(first[3], 0xFF) << "block 1023, low byte first";
    EXPECT_EQ(first[4], 0x03);
    EXPECT_EQ(first[5], cGuardB) << "guard B before guard A in the erase of one block";
    EXPECT_EQ(first[6], cGuardA);
    EXPECT_EQ(*(itBegin + 2), (std::array<uint8_t, 8>{0x8A, 3, 0, 0, 0, 0, 0, 0x45}));
    ASSERT_GE(frames.end() - itBegin, 2 + 2 * 1024 + 1);
    const auto& close = frames.back();
    EXPECT_EQ(close[0], 0x85);
    EXPECT_EQ(close[1], 2);
    EXPECT_EQ(close[3], cGuardA) << "guard A before guard B in the closing frame";
    EXPECT_EQ(close[4], cGuardB);
    EXPECT_EQ(*(frames.end() - 2), (std::array<uint8_t, 8>{0x8A, 2, 0, 0, 0, 0, 0, 0x72}));
    std::vector<uint16_t> blocks = logger.erasedBlocks();
    ASSERT_EQ(blocks.size(), 1024u);
    EXPECT_EQ(blocks.front(), 1023);
    EXPECT_EQ(blocks.back(), 0);
}

// Outcomes of a run: the final notification and the code it carries.
struct TOutcomeCase {
    const char* sName;
    int32_t nImage; // the logger is made for this image
    std::function<void(sim::TSimConfig&)> fnSetup;
    TRecorder::TNote final;
};

class OutcomeTest : public E2ETest, public ::testing::WithParamInterface<TOutcomeCase> {};

TEST_P(OutcomeTest, EndsWithItsNotification) {
    const TOutcomeCase& tc = GetParam();
    sim::TSimConfig c = loggerFor(tc.nImage);
    tc.fnSetup(c);
    sim::TSimLogger logger(c);
    TNotes notes = runOnce(logger);
    std::string sSeen;
    for (const auto& n : notes)
        sSeen += "(" + std::to_string(n.first) + "," + std::to_string(n.second) + ")";
    sSeen += " frames:";
    for (const auto& f : logger.receivedFrames()) {
        sSeen += " ";
        for (uint8_t b : f)
            sSeen += std::to_string(b) + ".";
    }
    EXPECT_EQ(notes.back(), tc.final) << sSeen;
}

namespace {
sim::TFaultRule fault(sim::TFaultKind kind, sim::TStage stage, int nOccurrence = 1, int nTimes = 1) {
    sim::TFaultRule r;
    r.kind = kind;
    r.stage = stage;
    r.nOccurrence = nOccurrence;
    r.nTimes = nTimes;
    return r;
}
using K = sim::TFaultKind;
using S = sim::TStage;
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Outcomes, OutcomeTest,
    ::testing::Values(
        TOutcomeCase{"ForeignApplication",
                     5,
                     [](sim::TSimConfig& c) { c.nAppClass = 26000; },
                     {cNtfError, cErrNoUpdate}},
        TOutcomeCase{"StaysInItsApplication",
                     5,
                     [](sim::TSimConfig& c) { c.faults = {fault(K::StayInApp, S::SwitchToBl)}; },
                     {cNtfError, cErrNoUpdate}},
        TOutcomeCase{"ErrorBit",
                     5,
                     [](sim::TSimConfig& c) { c.faults = {fault(K::ErrorBit, S::Identify)}; },
                     {cNtfError, cErrLoggerError}},
        TOutcomeCase{"ReadBackDiffers",
                     5,
                     [](sim::TSimConfig& c) { c.faults = {fault(K::EchoSumsToZero, S::DataLine, 3)}; },
                     {cNtfError, cErrReadBack}},
        TOutcomeCase{
            "AnotherClassAfterTheRestart",
            5,
            [](sim::TSimConfig& c) { c.faults = {fault(K::OtherClassAfterRestart, S::EndProgramming)}; },
            {cNtfError, cErrWrongClass}},
        TOutcomeCase{"SilentReadIdentity",
                     5,
                     [](sim::TSimConfig& c) { c.faults = {fault(K::Silence, S::ReadIdentity, 1, 5)}; },
                     {cNtfError, cErrInvalidAnswer}},
        TOutcomeCase{"NoImageForThisPlatform",
                     5,
                     [](sim::TSimConfig& c) { c.nPlatform = 13; },
                     {cNtfError, cErrNoImage}},
        TOutcomeCase{
            "UnnamedPlatform", 5, [](sim::TSimConfig& c) { c.nPlatform = 23; }, {cNtfError, cErrNoImage}},
        TOutcomeCase{"BlockNeverErased",
                     5,
                     [](sim::TSimConfig& c) {
                         gbEraseMemory = true;
                         c.faults = {fault(K::BlockNeverErased, S::EraseBlock, 3)};
                     },
                     {cNtfError, cErrFormat}},
        TOutcomeCase{"ReadInfoOnly",
                     5,
                     [](sim::TSimConfig&) { gbReadInfoOnly = true; },
                     {cNtfError, cErrReadInfoOnly}},
        TOutcomeCase{"ReadInfoOnlyWithoutMatch",
                     5,
                     [](sim::TSimConfig& c) {
                         gbReadInfoOnly = true;
                         c.nPrint = 31;
                     },
                     {cNtfError, cErrNoImage}},
        TOutcomeCase{"SilentDataLine",
                     5,
                     [](sim::TSimConfig& c) { c.faults = {fault(K::Silence, S::DataLine, 10, 5)}; },
                     {cNtfRepeat, 0}},
        TOutcomeCase{"RecoverableNoise",
                     2,
                     [](sim::TSimConfig& c) {
                         c.faults = {fault(K::BadCrc, S::Identify), fault(K::ChangedDigit, S::DataLine, 7, 4),
                                     fault(K::ShortReply, S::VectorLine),
                                     fault(K::Silence, S::ReadIdentity, 1, 4)};
                     },
                     {cNtfDone, 0}}),
    [](const ::testing::TestParamInfo<TOutcomeCase>& info) { return std::string(info.param.sName); });

TEST_F(E2ETest, ReadBackMismatchNamesTheLineAndTheRepeatSucceeds) {
    sim::TSimConfig c = loggerFor(5);
    c.faults = {fault(K::EchoSumsToZero, S::VectorLine)};
    sim::TSimLogger logger(c);
    TNotes notes = runOnce(logger);
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[notes.size() - 2], (TRecorder::TNote{cNtfLineMismatch, 52}))
        << "the vector line's own index";
    EXPECT_EQ(notes.back(), (TRecorder::TNote{cNtfError, cErrReadBack}));
    EXPECT_TRUE(logger.inBootloader()) << "without its vector block the logger stays in its bootloader";

    // The window repeats the run; the logger, still in its bootloader, takes it whole.
    TNotes again = runOnce(logger);
    EXPECT_EQ(again.back(), (TRecorder::TNote{cNtfDone, 0}));
    expectFlashEqualsImage(logger, 5, true);
}

TEST_F(E2ETest, SilentLoggerRepeatsAndTheRepeatSucceeds) {
    sim::TSimConfig c = loggerFor(4);
    c.faults = {fault(K::Silence, S::DataLine, 100, 5)};
    sim::TSimLogger logger(c);
    TNotes notes = runOnce(logger, TCmd::tCMD0);
    EXPECT_EQ(notes.back(), (TRecorder::TNote{cNtfRepeat, 0}));
    TNotes again = runOnce(logger);
    EXPECT_EQ(again.back(), (TRecorder::TNote{cNtfDone, 0}));
    expectFlashEqualsImage(logger, 4, true);
}

TEST_F(E2ETest, ImageFileFaults) {
    struct TCase {
        const char* sName;
        std::vector<std::string> body;
        TNotes tail;
    };
    const std::vector<std::string> header = {
        "bootloader=3", "bootloader version=0", "class=26119", "versionH=2",
        "versionL=6",   "platform=12",          "print=30",    "date=x"};
    std::string sLower = dataLine(0x0129);
    std::transform(sLower.begin(), sLower.end(), sLower.begin(), ::tolower);
    sLower[0] = ':';
    const TCase cases[] = {
        {"only the end record", {":00000001FF"}, {{cNtfError, cErrLastLine}}},
        {"no end record", {dataLine(0x0128), dataLine(0x0129)}, {{cNtfError, cErrLastLine}}},
        {"blank last line", {dataLine(0x0128), ":00000001FF", ""}, {{cNtfError, cErrLastLine}}},
        {"lower-case digits",
         {dataLine(0x0128), sLower, ":00000001FF"},
         {{cNtfLineDecode, 1}, {cNtfError, cErrConversion}}},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.sName);
        std::vector<std::string> lines = header;
        lines.insert(lines.end(), tc.body.begin(), tc.body.end());
        const std::string sFile = writeImageFile("korvex-faulty.fw", lines);
        ASSERT_TRUE(loadFWFile(sFile));
        sim::TSimLogger logger(loggerFor(5));
        TNotes notes = runOnce(logger);
        ASSERT_GE(notes.size(), tc.tail.size());
        EXPECT_EQ(TNotes(notes.end() - static_cast<long>(tc.tail.size()), notes.end()), tc.tail);
        std::filesystem::remove(sFile);
    }
}

// Cancels as soon as the first progress arrives.
class TCancelOnProgress : public TRecorder {
  public:
    void postNotification(int32_t nCode, int32_t nValue) override {
        if (nCode == cNtfProgress)
            gbCancel = true;
        TRecorder::postNotification(nCode, nValue);
    }
};

TEST_F(E2ETest, CancelDuringProgrammingEndsWithTwenty) {
    sim::TSimLogger logger(loggerFor(5));
    TCancelOnProgress rec;
    TKorvexCommThread::Create(&rec, TCmd::tCMD0, logger.slavePath());
    ASSERT_TRUE(rec.waitFinal());
    EXPECT_EQ(rec.last(), (TRecorder::TNote{cNtfError, cErrCancelled}));
    EXPECT_EQ(rec.finals(), 1);
    EXPECT_TRUE(logger.inBootloader()) << "an interrupted logger never runs a half-written image";
}
