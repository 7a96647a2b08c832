// The update from end to end: the real worker against the simulated logger on a real
// pseudo-terminal.
#include "e2e_kit.h"
#include "uExceptions1V0.h"

#include <algorithm>

using namespace e2e;
using TNotes = std::vector<TRecorder::TNote>;

namespace {

// Progress steps depend on the length of the image, so tests that compare a whole sequence exactly
// take them out here and keep the rest in its order. progressValues reads the same notes for the
// part left out.
TNotes withoutProgress(const TNotes& notes) {
    TNotes out;
    for (const auto& n : notes)
        if (n.first != cNtfProgress)
            out.push_back(n);
    return out;
}

// In order of arrival. Empty when the run posted no progress, so callers assert on that before
// they use front() or back().
std::vector<int32_t> progressValues(const TNotes& notes) {
    std::vector<int32_t> out;
    for (const auto& n : notes)
        if (n.first == cNtfProgress)
            out.push_back(n.second);
    return out;
}

// Both bytes count: 0x85 with 3 sends the logger into its bootloader, while 0x85 with 2 is the
// closing frame of the erase. A frame has eight bytes, so the two indexes exist in each.
bool sentSwitchFrame(const sim::TSimLogger& logger) {
    for (const auto& f : logger.receivedFrames())
        if (f[0] == 0x85 && f[1] == 3)
            return true;
    return false;
}

} // namespace

// The example logger of the update sequence, with the real pauses.
TEST_F(E2ETest, ExampleLoggerWithRealTimings) {
    // The fixture has already set the divisor to 20 when the body starts; its destructor puts the
    // settings back, so nothing is undone here.
    gnSleepDivisor = 1;
    sim::TSimConfig c; // application 26119, bootloader 0xC802 version 0, platform 12, print 30
    sim::TSimLogger logger(c);
    TNotes notes = runOnce(logger);
    // Two class and version pairs open the run, the application's and, after the switch, the
    // bootloader's. The images are then tried from 1 upwards until 5 fits, which is why
    // gnFirmwareIndex must be 5 below. The class after the vector notifications is the restarted
    // application's.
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
    // The vector block must come last: as long as it is absent the logger stays in its bootloader,
    // so an update cut short does not start an incomplete image.
    EXPECT_TRUE(logger.stats().bVectorWrittenLast);
    EXPECT_FALSE(logger.inBootloader());
    EXPECT_EQ(logger.runningClass(), 26119);
}

// Worked example of a request line, :01006005306A: one data byte, address 0x0060, type 05, data
// 0x30, and a checksum that brings the sum of all bytes to zero modulo 256 (01 + 60 + 05 + 30 = 96
// in hex, and 0x100 - 0x96 = 0x6A). The four requests here differ in their data byte, and the
// second also in its address.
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
    // With the application running, the first notification would be the application's class, as in
    // the example logger's test; the bootloader's class in first place shows that no switch came
    // before it.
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
        // A 0xC802 bootloader counts in blocks of 64 bytes, the others here in bytes: block 0x03DF
        // and byte address 0xF7C0 name the same place (0x3DF * 64). The wrong flag would look for
        // the records elsewhere in the flash.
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
    // The addresses are byte addresses here, 0x40 apart for 64 data bytes, and 0xF7C0 is the
    // vector line. Its first bytes repeat the class and version of the header: 0x6601 is 26113,
    // followed by versionH 1 and versionL 2.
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
    // Platform, print and information word stay 0 because this bootloader is not asked for them,
    // although the simulator is set to platform 1. Image number 0 stands for the loaded file; the
    // built-in ones start at 1.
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
    // The format notification divides the run: progress before it belongs to the programming,
    // progress from it on to the erase. Being no progress itself, it drops out of the second list.
    std::vector<int32_t> before = progressValues(TNotes(notes.begin(), itFormat));
    std::vector<int32_t> after = progressValues(TNotes(itFormat, notes.end()));
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    EXPECT_LE(before.back(), 49);
    // A value is not posted twice in a row: when the lines have already reached 49, the erase
    // starts visibly at 50, otherwise at 49.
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
    // One begin frame, 1024 pairs of erase and poll, the end frame and the closing frame make
    // 2051, the least for a memory whose blocks are erased at the first poll.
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
    // Changes the configuration loggerFor made, and may set run settings too; both must happen
    // before the logger is built and the worker started.
    std::function<void(sim::TSimConfig&)> fnSetup;
    TRecorder::TNote final;
};

// Deriving from E2ETest gives each case fresh run settings and the wait for workers at its end, so
// a switch set in one fnSetup does not reach the next case.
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
using sim::faultRule;
using K = sim::TFaultKind;
using S = sim::TStage;
} // namespace

// In faultRule the third argument is the occurrence of the stage at which the fault begins and the
// fourth how often it strikes. Five silent answers use up the attempts and end in cNtfRepeat
// (SilentReadIdentity); four are survived by the fifth attempt (RecoverableNoise), so these counts
// follow the number of attempts.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, OutcomeTest,
    ::testing::Values(
        TOutcomeCase{"ForeignApplication",
                     5,
                     [](sim::TSimConfig& c) { c.nAppClass = 26000; },
                     {cNtfError, cErrNoUpdate}},
        TOutcomeCase{"StaysInItsApplication",
                     5,
                     [](sim::TSimConfig& c) { c.faults = {faultRule(K::StayInApp, S::SwitchToBl)}; },
                     {cNtfError, cErrNoUpdate}},
        TOutcomeCase{"ErrorBit",
                     5,
                     [](sim::TSimConfig& c) { c.faults = {faultRule(K::ErrorBit, S::Identify)}; },
                     {cNtfError, cErrLoggerError}},
        TOutcomeCase{"ReadBackDiffers",
                     5,
                     [](sim::TSimConfig& c) { c.faults = {faultRule(K::EchoSumsToZero, S::DataLine, 3)}; },
                     {cNtfError, cErrReadBack}},
        TOutcomeCase{
            "AnotherClassAfterTheRestart",
            5,
            [](sim::TSimConfig& c) { c.faults = {faultRule(K::OtherClassAfterRestart, S::EndProgramming)}; },
            {cNtfError, cErrWrongClass}},
        TOutcomeCase{"SilentReadIdentity",
                     5,
                     [](sim::TSimConfig& c) { c.faults = {faultRule(K::Silence, S::ReadIdentity, 1, 5)}; },
                     {cNtfRepeat, 0}},
        // Refused with a line of its own: answered, but not with the identity.
        TOutcomeCase{"RefusedReadIdentity",
                     5,
                     [](sim::TSimConfig& c) { c.faults = {faultRule(K::ErrorBit, S::ReadIdentity, 1, 5)}; },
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
                         c.faults = {faultRule(K::BlockNeverErased, S::EraseBlock, 3)};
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
                         // Print 31 fits no image for this logger. The choice of an image comes
                         // before the stop for information only, so the missing match is what the
                         // run reports.
                         c.nPrint = 31;
                     },
                     {cNtfError, cErrNoImage}},
        TOutcomeCase{"SilentDataLine",
                     5,
                     [](sim::TSimConfig& c) { c.faults = {faultRule(K::Silence, S::DataLine, 10, 5)}; },
                     {cNtfRepeat, 0}},
        TOutcomeCase{"RecoverableNoise",
                     2,
                     [](sim::TSimConfig& c) {
                         // Each disturbance stays below the attempts allowed for one request: one
                         // bad frame, four changed echoes, one short reply, four silences. The one
                         // run gets through them all.
                         c.faults = {faultRule(K::BadCrc, S::Identify),
                                     faultRule(K::ChangedDigit, S::DataLine, 7, 4),
                                     faultRule(K::ShortReply, S::VectorLine),
                                     faultRule(K::Silence, S::ReadIdentity, 1, 4)};
                     },
                     {cNtfDone, 0}}),
    [](const ::testing::TestParamInfo<TOutcomeCase>& info) { return std::string(info.param.sName); });

// The echo of EchoSumsToZero is not asked for again, unlike the changed digits in
// RecoverableNoise: it ends the run as a read-back error. The notifications then come in a fixed
// order: the line, the logger's state, the final one.
TEST_F(E2ETest, ReadBackMismatchNamesTheLineAndTheRepeatSucceeds) {
    sim::TSimConfig c = loggerFor(5);
    c.faults = {faultRule(K::EchoSumsToZero, S::VectorLine)};
    sim::TSimLogger logger(c);
    TNotes notes = runOnce(logger);
    ASSERT_GE(notes.size(), 3u);
    EXPECT_EQ(notes[notes.size() - 3], (TRecorder::TNote{cNtfLineMismatch, 52}))
        << "the vector line's own index";
    EXPECT_EQ(notes[notes.size() - 2], (TRecorder::TNote{cNtfLoggerState, cLoggerFirmwareIncomplete}));
    EXPECT_EQ(notes.back(), (TRecorder::TNote{cNtfError, cErrReadBack}));
    EXPECT_TRUE(logger.inBootloader()) << "without its vector block the logger stays in its bootloader";

    // The window repeats the run; the logger, still in its bootloader, takes it whole.
    TNotes again = runOnce(logger);
    EXPECT_EQ(again.back(), (TRecorder::TNote{cNtfDone, 0}));
    expectFlashEqualsImage(logger, 5, true);
}

TEST_F(E2ETest, SilentLoggerRepeatsAndTheRepeatSucceeds) {
    sim::TSimConfig c = loggerFor(4);
    // Five silences from the 100th data line on exhaust the attempts for that one line in the
    // first run. Nothing is left of the rule afterwards, so the repeat passes the same line.
    c.faults = {faultRule(K::Silence, S::DataLine, 100, 5)};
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
    // Values that fit the logger of image 5, so that the file is chosen and the fault in its body
    // decides the outcome.
    const std::vector<std::string> header = {
        "bootloader=3", "bootloader version=0", "class=26119", "versionH=2",
        "versionL=6",   "platform=12",          "print=30",    "date=x"};
    // A well-formed record in all but the case of its hex digits; as the second body line it has
    // index 1, counted from 0, which is the value expected with cNtfLineDecode.
    std::string sLower = dataLine(0x0129);
    std::transform(sLower.begin(), sLower.end(), sLower.begin(), ::tolower);
    sLower[0] = ':';
    const TCase cases[] = {
        {"only the end record", {":00000001FF"}, {{cNtfError, cErrLastLine}}},
        {"no end record", {dataLine(0x0128), dataLine(0x0129)}, {{cNtfError, cErrLastLine}}},
        {"blank last line", {dataLine(0x0128), ":00000001FF", ""}, {{cNtfError, cErrLastLine}}},
        {"lower-case digits",
         {dataLine(0x0128), sLower, ":00000001FF"},
         {{cNtfLineDecode, 1}, {cNtfLoggerState, cLoggerFirmwareIncomplete}, {cNtfError, cErrConversion}}},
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
    // Sets the flag before passing the notification on; the base class must still get each one,
    // because waitFinal, last and finals depend on its record.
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

// ---- The relax switches of the internal mode -----------------------------------------

namespace {
struct TRelaxCase {
    const char* sName;
    std::function<void(sim::TSimConfig&)> fnSetup; // also sets the run settings
    bool bSwitch;                                  // the logger is sent into its bootloader
    TRecorder::TNote final;
};

// The first six cases form pairs: the same logger is updated with a check off and refused with it
// on. The application's class is judged before the switch frame, so that refusal leaves bSwitch
// false; update class and platform are read from the bootloader, so those refusals come after the
// switch. The last case stands alone: turning the class check off does not loosen the check of the
// restarted application.
const TRelaxCase cRelaxCases[] = {
    {"ClassCheckOffUpdatesAnUpdateClassOfNoImage",
     [](sim::TSimConfig& c) {
         c.nUpdateClass = 26113;
         gbCheckClass = false;
     },
     true,
     {cNtfDone, 0}},
    {"ClassCheckOnRefusesIt",
     [](sim::TSimConfig& c) { c.nUpdateClass = 26113; },
     true,
     {cNtfError, cErrNoImage}},
    {"PlatformCheckOffUpdatesAnotherPlatform",
     [](sim::TSimConfig& c) {
         c.nPlatform = 8; // its application area holds that of platform 12
         gbCheckPlatform = false;
     },
     true,
     {cNtfDone, 0}},
    {"PlatformCheckOnRefusesIt", [](sim::TSimConfig& c) { c.nPlatform = 8; }, true, {cNtfError, cErrNoImage}},
    {"DeviceTypeCheckOffSendsAForeignApplicationIntoItsBootloader",
     [](sim::TSimConfig& c) {
         c.nAppClass = 26000;
         gbCheckDeviceType = false;
     },
     true,
     {cNtfDone, 0}},
    {"DeviceTypeCheckOnRefusesIt",
     [](sim::TSimConfig& c) { c.nAppClass = 26000; },
     false,
     {cNtfError, cErrNoUpdate}},
    {"ClassAfterTheRestartIsCheckedWithTheClassCheckOff",
     [](sim::TSimConfig& c) {
         gbCheckClass = false;
         c.faults = {faultRule(K::OtherClassAfterRestart, S::EndProgramming)};
     },
     true,
     {cNtfError, cErrWrongClass}},
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// TRelaxCase; without it a failing case would print as raw bytes.
void PrintTo(const TRelaxCase& tc, std::ostream* os) {
    *os << tc.sName;
}

class RelaxTest : public E2ETest, public ::testing::WithParamInterface<TRelaxCase> {};
} // namespace

TEST_P(RelaxTest, ChoosesAndChecksAsItsSwitchSays) {
    const TRelaxCase& tc = GetParam();
    sim::TSimConfig c = loggerFor(5);
    tc.fnSetup(c);
    sim::TSimLogger logger(c);
    const TNotes notes = runOnce(logger);
    EXPECT_EQ(notes.back(), tc.final);
    EXPECT_EQ(sentSwitchFrame(logger), tc.bSwitch);
    // With a check relaxed the choice must still fall on image 5. The refused cases have no image
    // in the flash to compare.
    if (tc.final == TRecorder::TNote{cNtfDone, 0}) {
        EXPECT_EQ(gnFirmwareIndex, 5);
        expectFlashEqualsImage(logger, 5, true);
        EXPECT_EQ(logger.runningClass(), 26119);
    }
}

INSTANTIATE_TEST_SUITE_P(Switches, RelaxTest, ::testing::ValuesIn(cRelaxCases),
                         [](const ::testing::TestParamInfo<TRelaxCase>& info) {
                             return std::string(info.param.sName);
                         });

// ---- Where the information block is asked for ----------------------------------------

TEST_F(E2ETest, PlatformWithoutRegionZeroAsksItsInformationBlockAtZero) {
    // 0 and 3 have no region 0; 18 and 19 have a name but no layout at all.
    for (uint16_t nPlatform : {0, 3, 18, 19}) {
        SCOPED_TRACE("platform " + std::to_string(nPlatform));
        sim::TSimConfig c = loggerFor(5);
        c.nPlatform = nPlatform;
        sim::TSimLogger logger(c);
        const TNotes notes = runOnce(logger);
        const std::vector<std::string> lines = logger.receivedLines();
        // The identity and the information request are all that is sent: no image fits, so the
        // request 0x31 that precedes the data lines does not follow.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], ":0100000530CA");
        const TNotes expected = {
            {cNtfPlatform, nPlatform}, {cNtfPrint, 30}, {cNtfInfo, c.nInfoWord}, {cNtfUpdateClass, 26119}};
        auto it = std::find(notes.begin(), notes.end(), expected.front());
        ASSERT_NE(it, notes.end());
        EXPECT_EQ(TNotes(it, it + 4), expected) << "the update class read at address 0";
        EXPECT_EQ(notes.back(), (TRecorder::TNote{cNtfError, cErrNoImage}));
    }
}

TEST_F(E2ETest, UnnamedPlatformSendsNoInformationBlockRequest) {
    sim::TSimConfig c = loggerFor(5);
    c.nPlatform = 23;
    sim::TSimLogger logger(c);
    const TNotes notes = runOnce(logger);
    EXPECT_EQ(logger.receivedLines(), (std::vector<std::string>{":0100000520DA"}));
    // A platform without a name is reported as 65535, and so is the update class that was not
    // asked for. Print and information word still arrive: with one request sent, they can only
    // come from the identity reply.
    const TNotes expected = {
        {cNtfPlatform, 65535}, {cNtfPrint, 30}, {cNtfInfo, c.nInfoWord}, {cNtfUpdateClass, 65535}};
    auto it = std::find(notes.begin(), notes.end(), expected.front());
    ASSERT_NE(it, notes.end());
    EXPECT_EQ(TNotes(it, it + 4), expected);
    EXPECT_EQ(notes.back(), (TRecorder::TNote{cNtfError, cErrNoImage}));
}

// ---- Records that are not sent, and the vector line ---------------------------------

TEST_F(E2ETest, OtherRecordsAreSkippedWithProgressAndTheLastVectorLineWins) {
    // Both lines address block 0x03DF and differ in their version bytes. The head reads as class
    // and version: 0x6607 is 26119, then 01 00 in the first and 02 06 in the last, so the running
    // version at the end tells which of them was written.
    const std::string sFirstVector = dataLine(0x03DF, {0x66, 0x07, 0x01, 0x00});
    const std::string sLastVector = dataLine(0x03DF, {0x66, 0x07, 0x02, 0x06});
    const std::string sFile = writeImageFile(
        "korvex-records.fw", {"bootloader=3", "bootloader version=0", "class=26119", "versionH=2",
                              "versionL=6", "platform=12", "print=30", "date=01.01.2021 00:00:00",
                              dataLine(0x0128),                                     // 0
                              hexRecord(0x0129, 0, std::vector<uint8_t>(16, 0x5A)), // 1: 16 data bytes
                              hexRecord(0x0000, 4, {0x00, 0x01}),                   // 2: another type
                              sFirstVector,                                         // 3
                              dataLine(0x0129),                                     // 4
                              sLastVector,                                          // 5
                              dataLine(0x012A),                                     // 6
                              ":00000001FF"});                                      // 7
    ASSERT_TRUE(loadFWFile(sFile));
    sim::TSimLogger logger(loggerFor(5));
    const TNotes notes = runOnce(logger);
    std::filesystem::remove(sFile);

    auto it = std::find(notes.begin(), notes.end(), TRecorder::TNote{cNtfProgramming, 0});
    ASSERT_NE(it, notes.end());
    // Progress over a total of 7 lines: 1 -> 14, 2 -> 28, 4 -> 56, 6 -> 84; the skipped
    // records 1 and 2 advance it, the vector lines do not.
    const TNotes expected = {{cNtfProgramming, 0}, {cNtfProgress, 14}, {cNtfProgress, 28}, {cNtfVector, 0},
                             {cNtfProgress, 56},   {cNtfVector, 0},    {cNtfProgress, 84}, {cNtfVector, 1},
                             {cNtfClass, 26119},   {cNtfDone, 0}};
    EXPECT_EQ(TNotes(it, notes.end()), expected);
    const std::vector<std::string> lines = logger.receivedLines();
    // Skips the three requests that open the session, 0x20, 0x30 and 0x31.
    const std::vector<std::string> programmed(lines.begin() + 3, lines.end());
    EXPECT_EQ(programmed, (std::vector<std::string>{dataLine(0x0128), dataLine(0x0129), dataLine(0x012A),
                                                    sLastVector, ":0100000533C7"}))
        << "nothing of records 1 and 2 is sent; of two vector lines only the last, and last of all";
    EXPECT_EQ(logger.flashBytes(0xF7C0, 4), (std::vector<uint8_t>{0x66, 0x07, 0x02, 0x06}));
    EXPECT_EQ(logger.runningVersion(), 0x0206);
}

// ---- The erase ------------------------------------------------------------------------

namespace {
using TTimed = std::vector<sim::TTimedRequest>;
using std::chrono::milliseconds;

// The length is tested first because the timed requests hold text lines as well as eight-byte
// frames, and a shorter one must not be indexed. The casts matter where char is signed: 0x8A would
// otherwise be compared as a negative number.
bool isFrame(const sim::TTimedRequest& r, uint8_t b0, uint8_t b1) {
    return r.sBytes.size() == 8 && static_cast<uint8_t>(r.sBytes[0]) == b0 &&
           static_cast<uint8_t>(r.sBytes[1]) == b1;
}

// Time from the reply to request i to the next request the logger heard.
std::chrono::steady_clock::duration gapAfterReply(const TTimed& timed, size_t i) {
    // A request without a reply is recorded as a failure here; value() then throws, as at() does
    // when i is the last request, so a missing entry does not yield a made-up time.
    EXPECT_TRUE(timed.at(i).answered.has_value()) << "request " << i << " had a reply";
    return timed.at(i + 1).heard - timed.at(i).answered.value();
}

// Returns the first match at or after nFrom. Without one it records a failure and returns
// timed.size(), which a caller has to check or pass to at(), since no request has that index.
size_t indexOf(const TTimed& timed, const std::function<bool(const sim::TTimedRequest&)>& fnMatch,
               size_t nFrom = 0) {
    for (size_t i = nFrom; i < timed.size(); ++i)
        if (fnMatch(timed[i]))
            return i;
    ADD_FAILURE() << "request not found";
    return timed.size();
}

// Stamps the moment the final notification arrives, and the first version notification
// (the application's, posted on the worker's thread just before it writes the switch frame).
// Both are read after waitFinal, which orders them after the worker's writes.
class TTimedRecorder : public TRecorder {
  public:
    // The time is taken before the base class sees the notification, because that call may release
    // the test waiting in waitFinal, which then reads FFinalAt.
    void postNotification(int32_t nCode, int32_t nValue) override {
        if (nCode == cNtfDone || nCode == cNtfError || nCode == cNtfRepeat)
            FFinalAt = std::chrono::steady_clock::now();
        // The default time point means not yet stamped. The first version notification is the one
        // to keep; the bootloader's, which follows, must not move the mark.
        if (nCode == cNtfVersion && FFirstVersionAt == std::chrono::steady_clock::time_point{})
            FFirstVersionAt = std::chrono::steady_clock::now();
        TRecorder::postNotification(nCode, nValue);
    }
    std::chrono::steady_clock::time_point FFinalAt{};
    std::chrono::steady_clock::time_point FFirstVersionAt{};
};
} // namespace

TEST_F(E2ETest, EraseOfBlocksThatNeedSeveralPolls) {
    gnSleepDivisor = 100; // 1 ms for each 100 ms pause: 2048 of them
    gbEraseMemory = true;
    sim::TSimConfig c = loggerFor(5);
    // Three polls for each of 1024 blocks give 3072, with a pause after the first and the second:
    // these are the 2048 pauses that make the larger divisor worthwhile.
    c.nErasePollsNeeded = 3;
    sim::TSimLogger logger(c);
    const TNotes notes = runOnce(logger);
    ASSERT_EQ(notes.back(), (TRecorder::TNote{cNtfDone, 0}));
    EXPECT_EQ(logger.erasedBlocks().size(), 1024u);

    const TTimed timed = logger.timedRequests();
    size_t nPolls = 0;
    // Stops one short of the end so that timed[i + 1] exists. No poll is missed by that, since the
    // erase ends with two other frames.
    for (size_t i = 0; i + 1 < timed.size(); ++i) {
        if (!isFrame(timed[i], 0x8A, 3))
            continue;
        ++nPolls;
        // Every block is reported erased at its third poll; after the first two the
        // updater waits before it asks again.
        if (isFrame(timed[i + 1], 0x8A, 3)) {
            EXPECT_GE(gapAfterReply(timed, i), std::chrono::microseconds(cStatusPollPauseMs * 1000 / 100))
                << "poll " << nPolls;
        }
    }
    EXPECT_EQ(nPolls, 3u * 1024u);
}

// With the real pauses: twenty polls of a block that is never reported erased, 100 ms
// after each, also after the last, and nothing of the erase after it.
TEST_F(E2ETest, BlockNeverErasedAfterTwentyPollsWithTheirPauses) {
    gnSleepDivisor = 1;
    gbEraseMemory = true;
    sim::TSimConfig c = loggerFor(5);
    c.faults = {faultRule(K::BlockNeverErased, S::EraseBlock, 2)};
    sim::TSimLogger logger(c);
    TTimedRecorder rec;
    ASSERT_NE(TKorvexCommThread::Create(&rec, TCmd::tCMD0, logger.slavePath()), nullptr);
    ASSERT_TRUE(rec.waitFinal(std::chrono::seconds(120)));
    ASSERT_TRUE(waitWorkersGone());
    EXPECT_EQ(rec.last(), (TRecorder::TNote{cNtfError, cErrFormat}));

    const TTimed timed = logger.timedRequests();
    const size_t nBlock = indexOf(
        timed, [](const sim::TTimedRequest& r) { return isFrame(r, 0x8A, 6); }, 0);
    const size_t nStuck = indexOf(
        timed, [](const sim::TTimedRequest& r) { return isFrame(r, 0x8A, 6); }, nBlock + 1);
    ASSERT_LT(nStuck, timed.size());
    EXPECT_EQ(static_cast<uint8_t>(timed[nStuck].sBytes[3]), 0xFE) << "block 1022, the second";
    // Index nStuck holds the erase frame and the 20 behind it the polls: nStuck + 1 + 20 entries.
    ASSERT_EQ(timed.size(), nStuck + 21) << "twenty polls, then nothing";
    for (size_t i = nStuck + 1; i < timed.size(); ++i) {
        ASSERT_TRUE(isFrame(timed[i], 0x8A, 3));
        // The last poll has no request after it; its pause is measured below against the final
        // notification.
        if (i + 1 < timed.size()) {
            EXPECT_GE(gapAfterReply(timed, i), milliseconds(cStatusPollPauseMs))
                << "after poll " << i - nStuck;
        }
    }
    EXPECT_GE(rec.FFinalAt - timed.back().answered.value(), milliseconds(cStatusPollPauseMs))
        << "the twentieth poll has its pause before the error";
}

// Any failure before the update is complete, and "Read info only", leave the memory as
// it is: no erase frame, no notification 31.
TEST_F(E2ETest, NoEraseAfterAFailedUpdate) {
    struct TCase {
        const char* sName;
        std::vector<sim::TFaultRule> faults;
        bool bReadInfoOnly;
        TRecorder::TNote final;
    };
    // The third identify is the one after the restart, following those to the application and to
    // the bootloader; silence there leaves the update unconfirmed, although the lines were sent.
    const TCase cases[] = {
        {"another class after the restart",
         {faultRule(K::OtherClassAfterRestart, S::EndProgramming)},
         false,
         {cNtfError, cErrWrongClass}},
        {"read-back differs",
         {faultRule(K::EchoSumsToZero, S::DataLine, 5)},
         false,
         {cNtfError, cErrReadBack}},
        {"silent after the restart", {faultRule(K::Silence, S::Identify, 3, 5)}, false, {cNtfRepeat, 0}},
        {"read info only", {}, true, {cNtfError, cErrReadInfoOnly}},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.sName);
        // On in each case: the missing erase must come from the way the run ended, not from an
        // erase that was never asked for.
        gbEraseMemory = true;
        gbReadInfoOnly = tc.bReadInfoOnly;
        sim::TSimConfig c = loggerFor(5);
        c.faults = tc.faults;
        sim::TSimLogger logger(c);
        const TNotes notes = runOnce(logger);
        EXPECT_EQ(notes.back(), tc.final);
        EXPECT_EQ(std::count(notes.begin(), notes.end(), TRecorder::TNote{cNtfFormat, 0}), 0);
        // The first byte 0x85 alone would be too wide a test: the switch frame, 0x85 with 3, is
        // expected in these runs.
        for (const auto& f : logger.receivedFrames())
            EXPECT_FALSE(f[0] == 0x8A || (f[0] == 0x85 && f[1] == 2)) << "an erase frame was sent";
    }
}

// ---- The fixed pauses, as the logger sees them ------------------------------------------

// With the real pauses: each is a lower bound of the time from the logger's reply before
// it to the next request the logger hears.
TEST_F(E2ETest, FixedPausesSeenByTheLogger) {
    gnSleepDivisor = 1;
    gbEraseMemory = true;
    sim::TSimLogger logger(loggerFor(5));
    TTimedRecorder rec;
    ASSERT_NE(TKorvexCommThread::Create(&rec, TCmd::tCMD0, logger.slavePath()), nullptr);
    ASSERT_TRUE(rec.waitFinal(std::chrono::seconds(120)));
    ASSERT_TRUE(waitWorkersGone());
    ASSERT_EQ(rec.last(), (TRecorder::TNote{cNtfDone, 0}));
    const TTimed timed = logger.timedRequests();
    auto line = [](const char* pLine) {
        return [pLine](const sim::TTimedRequest& r) { return r.sBytes == pLine; };
    };
    auto frame = [](uint8_t b0, uint8_t b1) {
        return [b0, b1](const sim::TTimedRequest& r) { return isFrame(r, b0, b1); };
    };

    // 1 ms after the switch frame, which has no reply: from the application's version
    // notification, the worker's last step before it writes the switch frame, to the next
    // request the logger hears. (From the identify reply, the exchange itself made up a
    // third of the pause; from the moment the logger heard the switch frame, a logger
    // thread that woke late made a whole pause look short.)
    const size_t nSwitch = indexOf(timed, frame(0x85, 3));
    ASSERT_GE(nSwitch, 1u);
    // Were the mark never set, the difference would span from the clock's epoch and pass the lower
    // bound without proving a pause.
    ASSERT_NE(rec.FFirstVersionAt, std::chrono::steady_clock::time_point{});
    EXPECT_GE(timed.at(nSwitch + 1).heard - rec.FFirstVersionAt, milliseconds(cSwitchPauseMs));

    // 500 ms before end programming, 2000 ms after it (it has no reply either).
    const size_t nEnd = indexOf(timed, line(":0100000533C7"));
    ASSERT_GE(nEnd, 1u);
    EXPECT_GE(gapAfterReply(timed, nEnd - 1), milliseconds(cBeforeEndPauseMs));
    // End programming gives no reply to measure from, so both pauses are bounded together from the
    // last reply before it: 500 + 2000 = 2500 ms.
    EXPECT_GE(timed.at(nEnd + 1).heard - timed.at(nEnd - 1).answered.value(),
              milliseconds(cBeforeEndPauseMs + cRestartPauseMs));

    // 10 ms after the erase's begin and end frames.
    EXPECT_GE(gapAfterReply(timed, indexOf(timed, frame(0x8A, 1))), milliseconds(cEraseFramePauseMs));
    const size_t nEraseEnd = indexOf(timed, frame(0x8A, 2));
    EXPECT_GE(gapAfterReply(timed, nEraseEnd), milliseconds(cEraseFramePauseMs));
    EXPECT_TRUE(isFrame(timed.at(nEraseEnd + 1), 0x85, 2)) << "the closing frame follows the end frame";
}
