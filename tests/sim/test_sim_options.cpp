// The simulator's command line.
#include "sim_kit.h"

using namespace sim_kit;
using namespace std::chrono_literals;
using sim::TFaultKind;
using sim::TStage;

// Feeds argument lists to parseSimOptions and checks first the outcome of each, then the values
// that some of them leave in the options. An error text must come with the Error result and with
// no other, so help and version leave it empty.
TEST(SimOptions, CommandLine) {
    struct TCase {
        std::vector<std::string> args;
        sim::TSimParse result;
    };
    // The first two rows are parsed again below by index and must stay in front. Limits are tested
    // from both sides, such as 255 and 256 for the latency or 64 and 65 for the count. A link
    // cannot be combined with several loggers, whichever option comes first.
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
        // Fresh options for each row, so that no row depends on what an earlier one set.
        sim::TSimOptions options;
        std::string sError;
        // The message names a row by its first argument, so no row may be empty.
        EXPECT_EQ(sim::parseSimOptions(tc.args, options, sError), tc.result) << tc.args[0] << ' ' << sError;
        EXPECT_EQ(sError.empty(), tc.result != sim::TSimParse::Error) << tc.args[0];
    }
    sim::TSimOptions options;
    std::string sError;
    ASSERT_EQ(sim::parseSimOptions(cases[0].args, options, sError), sim::TSimParse::Run);
    EXPECT_EQ(options.config.nBlClass, 0xC801);
    EXPECT_EQ(options.config.nPrint, 10);
    // The version is packed as major and minor byte: 1.44 gives 0x01 and 44 = 0x2C.
    EXPECT_EQ(options.config.nAppVersion, 0x012C);
    ASSERT_EQ(sim::parseSimOptions(cases[1].args, options, sError), sim::TSimParse::Run);
    ASSERT_EQ(options.config.faults.size(), 2u);
    EXPECT_EQ(options.config.faults[0].stage, TStage::Identify);
    EXPECT_EQ(options.config.faults[0].nOccurrence, 2);
    // In "silence@identify:2x3" the 2 is the occurrence at which the fault begins and the 3 how
    // often it strikes; "x*" is stored as -1.
    EXPECT_EQ(options.config.faults[0].nTimes, 3);
    EXPECT_EQ(options.config.faults[1].nTimes, -1);
    EXPECT_DOUBLE_EQ(options.config.dFaultRate, 0.1);
    ASSERT_EQ(sim::parseSimOptions({"--adapter-latency=16"}, options, sError), sim::TSimParse::Run);
    EXPECT_EQ(options.config.nAdapterLatencyMs, 16u);
    // Without --count there is one logger.
    EXPECT_EQ(options.nCount, 1);
    ASSERT_EQ(sim::parseSimOptions({"--count", "64"}, options, sError), sim::TSimParse::Run);
    EXPECT_EQ(options.nCount, 64);
}
