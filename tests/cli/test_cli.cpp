// korvex-cli as a user runs it: options, refusals, report lines and exit codes, against
// the simulated logger on a pseudo-terminal; several loggers at once, --all and --watch
// against a fake sysfs tree and device directory, and the JSON lines read back by a JSON
// library of its own.
#include "cli_kit.h"
#include "common/child_process.h"
#include "common/open_watch.h"
#include "common/port_holder.h"
#include "common/temp_dir.h"
#include "common/uucp_lock.h"

using namespace cli_kit;

// ---- Options --------------------------------------------------------------------------

TEST(CliOptions, UsageErrorsSayWhatIsWrong) {
    TConfigHome normal(false);
    const char* const cInternalOnly = "--file, --info-only and --no-check-* work only in the internal mode";
    const char* const cControl = "a port name must be UTF-8 without control characters (newline, tab, ...)";
    struct TCase {
        std::vector<std::string> args;
        const char* pReason;
    };
    const TCase cases[] = {
        {{"--bogus"}, "unknown argument '--bogus'"},
        {{}, "--port, --all or --watch is required"},
        {{"--port"}, "--port needs a port name"},
        {{"--port", ""}, "--port needs a port name"},
        {{"--port", "x", "--max-repeats", "many"}, "--max-repeats needs a number of repeats"},
        {{"--port", "x", "--max-repeats"}, "--max-repeats needs a number of repeats"},
        {{"--port", "x", "--file"}, "--file needs a file name"},
        {{"--port", "x", "--file", "image.fw"}, cInternalOnly},
        {{"--port", "x", "--info-only"}, cInternalOnly},
        {{"--port", "x", "--no-check-class"}, cInternalOnly},
        {{"--port", "x", "--no-check-platform"}, cInternalOnly},
        {{"--port", "x", "--no-check-device-type"}, cInternalOnly},
        {{"--port", "ttyKorvex9", "--port", "x", "--port", "/dev/ttyKorvex9"},
         "the port /dev/ttyKorvex9 is named twice"},
        {{"--port", "x", "--port", "x"}, "the port x is named twice"},
        {{"--port", "ttyUSB0\n[ttyUSB1] 10-42-07 -> Update Korvex"}, cControl},
        {{"--port", "x", "--port", "tty\tUSB1"}, cControl},
        {{"--port", "ttyUSB\x1b[2J"}, cControl},
        {{"--port", "ttyUSB\x7f"}, cControl},
        // C1 controls: the 8-bit CSI (U+009B) and NEL (U+0085) as UTF-8.
        {{"--port", "ttyUSB\xc2\x9b"
                    "2J"},
         cControl},
        {{"--port", "x", "--port", "ttyUSB\xc2\x85"}, cControl},
        // No UTF-8: a lone byte, a cut sequence, an overlong form, a raw C1 byte.
        {{"--port", "ttyUSB\xff"}, cControl},
        {{"--port", "ttyUSB\xc3"}, cControl},
        {{"--port", "ttyUSB\xc0\xaf"}, cControl},
        {{"--port", "ttyUSB\x9b"}, cControl},
        // Bidirectional controls and separators turn or break the line they are shown in:
        // U+202E, U+2066, U+200F, U+061C, U+2028, U+2029.
        {{"--port", "ttyUSB\xe2\x80\xae"
                    "0"},
         cControl},
        {{"--port", "x", "--port", "tty\xe2\x81\xa6USB1"}, cControl},
        {{"--port", "ttyUSB\xe2\x80\x8f"}, cControl},
        {{"--port", "ttyUSB\xd8\x9c"}, cControl},
        {{"--port", "ttyUSB\xe2\x80\xa8"}, cControl},
        {{"--port", "ttyUSB\xe2\x80\xa9"}, cControl},
        {{"--bogus\x1b]0;owned\x07"}, "unknown argument '--bogus\\x1b]0;owned\\x07'"},
        {{"--worker", "--port", "x", "--port", "y"}, "--worker takes exactly one --port"},
    };
    for (const TCase& c : cases) {
        std::string sArgs;
        for (const auto& a : c.args)
            sArgs += a + " ";
        const TCliResult r = runCli(c.args, normal);
        EXPECT_EQ(r.nStatus, 2) << sArgs;
        EXPECT_NE(r.sErr.find(std::string("korvex-cli: ") + c.pReason), std::string::npos) << sArgs << "\n"
                                                                                           << r.sErr;
        EXPECT_TRUE(r.sOut.empty()) << sArgs << "\n" << r.sOut;
    }
}

TEST(CliOptions, HelpAndVersion) {
    TConfigHome normal(false);
    const TCliResult help = runCli({"--help"}, normal);
    EXPECT_EQ(help.nStatus, 0);
    EXPECT_EQ(help.sOut.rfind("Usage: korvex-cli --port PORT", 0), 0u) << help.sOut;
    for (const char* p : {"--port PORT", "--all", "--watch", "--json", "--erase", "--max-repeats N",
                          "--list-images", "--file PATH", "--info-only", "Exit status:"})
        EXPECT_NE(help.sOut.find(p), std::string::npos) << p;
    EXPECT_EQ(help.sOut.find("--worker"), std::string::npos) << "an option for korvex-cli itself only";
    EXPECT_TRUE(help.sErr.empty());

    const TCliResult version = runCli({"--version"}, normal);
    EXPECT_EQ(version.nStatus, 0);
    std::string sVersion = "korvex-cli " KORVEX_VERSION "\n";
#if KORVEX_SYNTHETIC_IMAGES
    sVersion += "built with the synthetic firmware images of the repository: not a release\n";
#endif
    EXPECT_EQ(version.sOut, sVersion);
}

TEST(CliOptions, ListImagesNewestFirst) {
    TConfigHome normal(false);
    TCliResult r = runCli({"--list-images"}, normal);
    EXPECT_EQ(r.nStatus, 0);
    EXPECT_NE(r.sOut.find("Firmware"), std::string::npos);
    const size_t n206 = r.sOut.find("A9e"), n106 = r.sOut.find("08.12.2009 07:40:08");
    ASSERT_NE(n206, std::string::npos);
    ASSERT_NE(n106, std::string::npos);
    EXPECT_LT(n206, n106);
}

// ---- One port -------------------------------------------------------------------------

TEST(CliRun, UpdatesTheSimulatedLogger) {
    TConfigHome normal(false);
    sim::TSimLogger logger;
    TCliResult r = runCli({"--port", logger.slavePath()}, normal);
    EXPECT_EQ(r.nStatus, 0) << r.sOut;
    EXPECT_EQ(lastLine(r.sOut), cImage5Done);
    const std::regex line(R"(^\d\d-\d\d-\d\d -> .+$)");
    const std::vector<std::string> lines = linesOf(r.sOut);
    ASSERT_FALSE(lines.empty());
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
    EXPECT_NE(lines[0].find("Start at serial port \"" + logger.slavePath() + "\""), std::string::npos);
    for (const char* t : {"Class 26119 [Korvex]", "Platform 12 [F5328 A]", "Print 30 [A9d]",
                          "Update Korvex V2.06, A9d, BL3.0", "Vector table is programmed.", "Progress 98%"})
        EXPECT_NE(r.sOut.find(t), std::string::npos) << t;
    EXPECT_EQ(r.sOut.find("Summary"), std::string::npos) << "one port: no summary";
    EXPECT_TRUE(updatedToImage5(logger));
}

// The port vanishing in the middle of the update, as an unplugged adapter's does: the
// outcome names the removal and what it left the logger with; the code stays 11. A
// pseudo-terminal is no USB adapter: the start line and the JSON say it has no serial number.
TEST(CliRun, UnpluggedAdapterIsNamed) {
    TConfigHome normal(false);
    sim::TSimLogger logger(withFault(sim::TFaultKind::PortVanishes, sim::TStage::DataLine, 100));
    const TCliResult r = runCli({"--port", logger.slavePath()}, normal);
    EXPECT_EQ(r.nStatus, 11) << r.sOut;
    EXPECT_EQ(lastLine(r.sOut), "Aborted because the USB serial adapter was removed during the update! The "
                                "logger is left in its bootloader without a complete firmware: update it "
                                "again to complete it.");
    EXPECT_NE(r.sOut.find("Start at serial port \"" + logger.slavePath() + "\" (no USB serial number)"),
              std::string::npos)
        << r.sOut;
    EXPECT_EQ(r.sOut.find("reading/writing"), std::string::npos) << r.sOut;
}

// Each logger by its adapter's own name: its USB serial number and by-id link in the start
// line, the JSON lines and the summary, whichever name the port was given.
TEST(CliRun, AdapterSerialNumberInTheStartLineAndTheJson) {
    KORVEX_NEEDS_TEST_HOOKS();
    TConfigHome normal(false);
    TFakeAdapters adapters;
    sim::TSimLogger logger, plain;
    adapters.plugIn("ttyUSB0", logger.slavePath());
    const std::string sLink = adapters.byIdLink("ttyUSB0");
    const std::string sSerial = TFakeSysfs::cSerialNumber;
    const TCliResult r = runCli({"--port", sLink, "--json"}, normal, adapters.environment());
    EXPECT_EQ(r.nStatus, 0) << r.sOut << r.sErr;
    const std::vector<json> lines = jsonLines(r.sOut);
    ASSERT_GE(lines.size(), 3u) << r.sOut;
    EXPECT_NE(
        lines.front()["text"].get<std::string>().find("(USB serial number " + sSerial + ", " + sLink + ")"),
        std::string::npos)
        << lines.front();
    EXPECT_EQ(lines[lines.size() - 2]["type"], "outcome");
    EXPECT_EQ(lines[lines.size() - 2]["usb_serial"], sSerial);
    EXPECT_EQ(lines.back()["results"][0]["usb_serial"], sSerial);
    // Two loggers: the summary table has the column; a pty has none.
    const TCliResult two = runCli({"--port", adapters.port("ttyUSB0"), "--port", plain.slavePath()}, normal,
                                  adapters.environment());
    EXPECT_EQ(two.nStatus, 0) << two.sOut << two.sErr;
    const auto rows = summaryRows(two.sOut);
    ASSERT_EQ(rows.size(), 2u) << two.sOut;
    EXPECT_NE(rows[0].second.find("  " + sSerial + "  "), std::string::npos) << rows[0].second;
    EXPECT_NE(rows[1].second.find("  none  "), std::string::npos) << rows[1].second;
}

TEST(CliRun, MissingPortEndsWithTen) {
    TConfigHome normal(false);
    TCliResult r = runCli({"--port", "ttyKorvexMissing3"}, normal);
    EXPECT_EQ(r.nStatus, 10);
    EXPECT_EQ(lastLine(r.sOut), "Aborted because serial port \"ttyKorvexMissing3\" is not ready!");
}

// The reason reaches the user twice: in the report, just before the outcome, and on
// stderr; the outcome stays 10.
TEST(CliRun, PortHeldByAnotherProgramSaysSoOnStderr) {
    TConfigHome normal(false);
    sim::TSimLogger logger;
    TPortHandle hHeld = openComPort(logger.slavePath(), cBaudRate);
    ASSERT_NE(hHeld, cInvalidPort);
    TCliResult r = runCli({"--port", logger.slavePath()}, normal);
    closeComPort(hHeld);
    EXPECT_EQ(r.nStatus, 10);
    const std::string sBusy = "The serial port is in use by another program (process " +
                              std::to_string(::getpid()) + "): close that program";
    const size_t nReason = r.sOut.find(" -> " + sBusy);
    const size_t nNotReady =
        r.sOut.find(" -> Aborted because serial port \"" + logger.slavePath() + "\" is not ready!");
    ASSERT_NE(nReason, std::string::npos) << r.sOut;
    EXPECT_LT(nReason, nNotReady) << r.sOut;
    EXPECT_EQ(r.sErr.rfind("korvex-cli: " + sBusy, 0), 0u) << r.sErr;
    EXPECT_TRUE(logger.receivedFrames().empty()) << "nothing reached the logger";
}

// A dead program's lock that this user cannot remove (root's, in the sticky lock folder)
// keeps a user of the port's group from it no longer: the run updates the logger and says,
// in the report and on stderr, that it passed the lock by. The lock stays as it was.
TEST(CliRun, StaleLockThatCannotBeRemovedIsPassedByAndSaid) {
    if (::getuid() != 0)
        GTEST_SKIP() << "running korvex-cli as another account needs root";
    if (uucpLockDir().empty())
        GTEST_SKIP() << "no writable lock directory (/run/lock, /var/lock)";
    TConfigHome normal(false);
    sim::TSimLogger logger;
    const gid_t nPortGroup = withholdPort(logger.slavePath());
    const std::string sLock = uucpLockFileOf(logger.slavePath());
    const std::string sStale = uucpLockText(deadProcess());
    std::ofstream(sLock, std::ios::binary) << sStale;
    TCliStart start;
    start.sProgram = "/usr/bin/setpriv";
    TCliResult r =
        TCli({"--reuid=" + std::to_string(cUnprivilegedUid), "--regid=" + std::to_string(cUnprivilegedGid),
              "--groups=" + std::to_string(nPortGroup), KORVEX_CLI_PATH, "--port", logger.slavePath()},
             normal, start)
            .finish();
    ::unlink(sLock.c_str());
    EXPECT_EQ(r.nStatus, 0) << r.sOut << r.sErr;
    const std::string sPassed = "A stale lock file of the serial port that cannot be removed was passed by";
    EXPECT_NE(r.sOut.find(" -> " + sPassed), std::string::npos) << r.sOut;
    EXPECT_EQ(r.sErr.rfind("korvex-cli: " + sPassed, 0), 0u) << r.sErr;
    EXPECT_TRUE(updatedToImage5(logger));
}

// A terminal program that holds the port as a user without any database entry, its access
// from a supplementary group alone (as systemd runs a DynamicUser service), keeps the port
// from korvex-cli run by root and by another member of the port's group: both end with 10
// and name the holder, its lock stays, and the logger hears nothing.
TEST(CliRun, ALiveHolderOfTheGroupKeepsThePortFromRootAndFromAnotherMember) {
    if (::getuid() != 0)
        GTEST_SKIP() << "running korvex-cli as another account needs root";
    if (uucpLockDir().empty())
        GTEST_SKIP() << "no writable lock directory (/run/lock, /var/lock)";
    TConfigHome normal(false);
    sim::TSimLogger logger;
    const gid_t nPortGroup = withholdPort(logger.slavePath());
    const std::string sLock = uucpLockFileOf(logger.slavePath());
    const TPortHolder holder(TAccount{61234, 61234, nPortGroup}, logger.slavePath(), sLock, false);
    ASSERT_GT(holder.pid(), 0) << "the holder could not take the port";
    TCliStart asMember;
    asMember.sProgram = "/usr/bin/setpriv";
    const TCliResult results[] = {
        runCli({"--port", logger.slavePath()}, normal),
        TCli({"--reuid=" + std::to_string(cUnprivilegedUid), "--regid=" + std::to_string(cUnprivilegedGid),
              "--groups=" + std::to_string(nPortGroup), KORVEX_CLI_PATH, "--port", logger.slavePath()},
             normal, asMember)
            .finish(),
    };
    const std::string sBusy = "korvex-cli: The serial port is in use by another program (process " +
                              std::to_string(holder.pid()) + "): close that program";
    for (const TCliResult& r : results) {
        EXPECT_EQ(r.nStatus, 10) << r.sOut << r.sErr;
        EXPECT_EQ(r.sErr.rfind(sBusy, 0), 0u) << r.sErr;
    }
    EXPECT_EQ(readWholeFile(sLock), uucpLockText(holder.pid())) << "the holder's lock stays";
    EXPECT_TRUE(logger.receivedFrames().empty()) << "nothing reached the logger";
}

TEST(CliRun, InternalModeReadInfoOnly) {
    TConfigHome internal(true);
    sim::TSimLogger logger;
    TCliResult r = runCli({"--port", logger.slavePath(), "--info-only"}, internal);
    EXPECT_EQ(r.nStatus, 70) << r.sOut;
    EXPECT_EQ(lastLine(r.sOut), "Only read update info! The logger is left in its bootloader.");
    EXPECT_EQ(logger.runningClass(), 0xC802) << "nothing was programmed";
}

// The repeat line announces a repeat that follows; the final text counts the repeats made.
TEST(CliRun, RepeatsUpToTheLimit) {
    TConfigHome normal(false);
    struct TCase {
        sim::TSimConfig logger;
        const char* pLimit;
        const char* pRepeatText;
        size_t nRepeats;
        const char* pFinal;
        int nStatus;
    };
    const TCase cases[] = {
        {withFault(sim::TFaultKind::Silence, sim::TStage::Identify, 1, -1), "0",
         "Repeat update because communication error!", 0,
         "Aborted because the logger gave no valid answer after 0 repeats!", 30},
        {withFault(sim::TFaultKind::Silence, sim::TStage::Identify, 1, -1), "1",
         "Repeat update because communication error!", 1,
         "Aborted because the logger gave no valid answer after 1 repeat!", 30},
        {withFault(sim::TFaultKind::EchoSumsToZero, sim::TStage::DataLine, 3, -1), "1",
         "Repeat because programming error!", 1,
         "Aborted because programming error after 1 repeat! The logger is left in its bootloader without a "
         "complete firmware: update it again to complete it.",
         44},
        {withFault(sim::TFaultKind::EchoSumsToZero, sim::TStage::DataLine, 3, -1), "2",
         "Repeat because programming error!", 2,
         "Aborted because programming error after 2 repeats! The logger is left in its bootloader without a "
         "complete firmware: update it again to complete it.",
         44},
    };
    for (const TCase& c : cases) {
        sim::TSimLogger logger(c.logger);
        const TCliResult r = runCli({"--port", logger.slavePath(), "--max-repeats", c.pLimit}, normal);
        EXPECT_EQ(r.nStatus, c.nStatus) << r.sOut;
        EXPECT_EQ(countOf(r.sOut, c.pRepeatText), c.nRepeats) << r.sOut;
        EXPECT_EQ(countOf(r.sOut, "Start at serial port"), c.nRepeats + 1) << "the first run and the repeats";
        EXPECT_EQ(lastLine(r.sOut), c.pFinal);
    }
}

TEST(CliRun, TerminateCancelsAndReleasesThePort) {
    TConfigHome normal(false);
    sim::TSimConfig c;
    c.bPace9600 = true; // slow enough to be stopped on the way
    sim::TSimLogger logger(c);
    TCli cli({"--port", logger.slavePath()}, normal);
    ASSERT_TRUE(cli.waitForOut("Update Korvex V2.06, A9d, BL3.0")) << cli.out();
    cli.signal(SIGTERM);
    const TCliResult r = cli.finish();
    EXPECT_EQ(r.nStatus, 20) << r.sOut;
    EXPECT_EQ(lastLine(r.sOut), "Process cancelled! The logger is left in its bootloader without a complete "
                                "firmware: update it again to complete it.");
    EXPECT_TRUE(portReleased(logger.slavePath()));
    EXPECT_TRUE(logger.inBootloader()) << "the interrupted update left it in its bootloader";
}

// Once the vector line is written and the end of programming sent, the logger restarts
// into its new firmware whatever the run does: a SIGTERM in the restart pause no longer
// ends the run with 20; the pause is kept, the restart checked, and the outcome says that
// the logger runs its new firmware.
TEST(CliRun, TerminateDuringTheRestartPauseReportsTheNewFirmware) {
    TConfigHome normal(false);
    sim::TSimLogger logger;
    TCli cli({"--port", logger.slavePath()}, normal);
    // The logger has restarted into the new image: the worker is in its restart pause.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!updatedToImage5(logger) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(updatedToImage5(logger));
    cli.signal(SIGTERM);
    const TCliResult r = cli.finish(30s);
    EXPECT_EQ(r.nStatus, 0) << r.sOut;
    EXPECT_EQ(lastLine(r.sOut), "Update Korvex V2.06 succesfully completed.") << r.sOut;
    EXPECT_TRUE(portReleased(logger.slavePath()));
}

// A cancel during the pause before a repeat ends the run instead of being forgotten.
TEST(CliRun, CancelDuringTheRepeatPause) {
    TConfigHome normal(false);
    sim::TSimLogger logger(withFault(sim::TFaultKind::Silence, sim::TStage::Identify, 1, -1));
    TCli cli({"--port", logger.slavePath()}, normal);
    ASSERT_TRUE(cli.waitForOut("Repeat update because communication error!")) << cli.out();
    cli.signal(SIGINT);
    const TCliResult r = cli.finish(30s);
    EXPECT_EQ(r.nStatus, 20) << r.sOut;
    EXPECT_EQ(lastLine(r.sOut), "Process cancelled!");
    EXPECT_TRUE(portReleased(logger.slavePath()));
}

// A file name is the user's or a script's text, shown escaped like any text from outside:
// a name with an escape sequence neither clears the screen nor retitles the window.
TEST(CliRun, FileNameInTheTextIsEscaped) {
    TConfigHome internal(true);
    const std::string sName = "/tmp/korvex-no-such\x1b[2J\x1b]0;t\x07\xff.fw";
    const TCliResult r = runCli({"--port", "/dev/null", "--file", sName}, internal);
    EXPECT_EQ(r.nStatus, 2) << r.sOut << r.sErr;
    EXPECT_NE(r.sOut.find("Aborted because the file \"/tmp/korvex-no-such\\x1b[2J\\x1b]0;t\\x07\\xff.fw\" "
                          "cannot be read!"),
              std::string::npos)
        << testing::PrintToString(r.sOut);
    for (const std::string& s : {r.sOut, r.sErr})
        EXPECT_EQ(s.find_first_of("\x1b\x07\xff"), std::string::npos) << testing::PrintToString(s);
}

TEST(CliRun, OnePortAsJsonLines) {
    TConfigHome normal(false);
    sim::TSimLogger logger;
    const TCliResult r = runCli({"--port", logger.slavePath(), "--json"}, normal);
    EXPECT_EQ(r.nStatus, 0) << r.sErr;
    const std::vector<json> objects = jsonLines(r.sOut);
    ASSERT_GE(objects.size(), 3u);
    EXPECT_EQ(objects.front().value("text", ""),
              "Start at serial port \"" + logger.slavePath() + "\" (no USB serial number)");
    const std::vector<json> outcomes = ofType(objects, "outcome");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0]["code"], 0);
    EXPECT_EQ(outcomes[0]["image"], cImage5);
    const json& summary = objects.back();
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["exit"], 0);
    ASSERT_EQ(summary["results"].size(), 1u);
    EXPECT_EQ(summary["results"][0]["port"], logger.slavePath());
}

// ---- Several ports --------------------------------------------------------------------

// Success, a logger that stays in its application and a missing port, in one run.
TEST(CliMany, ThreeLoggersThreeOutcomes) {
    TConfigHome normal(false);
    sim::TSimLogger good;
    sim::TSimLogger stays(withFault(sim::TFaultKind::StayInApp, sim::TStage::SwitchToBl));
    const std::string sMissing = "ttyKorvexMissing7";
    const TCliResult r =
        runCli({"--port", good.slavePath(), "--port", stays.slavePath(), "--port", sMissing}, normal);
    EXPECT_EQ(r.nStatus, 40) << "the first failed run in the order the ports were named\n" << r.sOut;
    EXPECT_EQ(r.sErr, "") << "nothing but the report (a worker's own messages would show here)";
    EXPECT_TRUE(updatedToImage5(good));
    EXPECT_FALSE(stays.inBootloader());

    const std::vector<std::string> lines = linesOf(r.sOut);
    const std::regex prefixed(R"(^\[([^\]]+)\] (\d\d-\d\d-\d\d -> )?.+$)");
    size_t nPrefixed = 0;
    for (const std::string& s : lines) {
        std::smatch m;
        if (!std::regex_match(s, m, prefixed))
            break;
        EXPECT_TRUE(m[1] == good.slavePath() || m[1] == stays.slavePath() || m[1] == sMissing) << s;
        ++nPrefixed;
    }
    ASSERT_LT(nPrefixed, lines.size());
    EXPECT_EQ(lines[nPrefixed], "") << "the report, then a blank line and the summary";
    EXPECT_EQ(lines[nPrefixed + 1], "Summary: 3 runs, 1 succeeded, 2 failed");
    for (const std::string& s :
         {"[" + good.slavePath() + "] " + cImage5Done,
          "[" + stays.slavePath() + "] Aborted because no update is available for this logger!",
          "[" + sMissing + "] Aborted because serial port \"" + sMissing + "\" is not ready!"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), s), lines.end()) << s;

    const auto rows = summaryRows(r.sOut);
    ASSERT_EQ(rows.size(), 3u) << r.sOut;
    // A pseudo-terminal is no USB adapter: no serial number.
    const std::regex goodRow("^" + good.slavePath() +
                             R"( +none +0  Update Korvex V2\.06 succesfully completed\. +)" +
                             R"(Korvex V2\.06, A9d, BL3\.0 +\d+\.\d s$)");
    const std::regex staysRow(
        "^" + stays.slavePath() +
        R"( +none +40  Aborted because no update is available for this logger! +- +\d+\.\d s$)");
    const std::regex missingRow("^" + sMissing +
                                R"( +none +10  Aborted because serial port "ttyKorvexMissing7" is not )" +
                                R"(ready! +- +\d+\.\d s$)");
    EXPECT_TRUE(std::regex_match(rows[0].second, goodRow)) << rows[0].second;
    EXPECT_TRUE(std::regex_match(rows[1].second, staysRow)) << rows[1].second;
    EXPECT_TRUE(std::regex_match(rows[2].second, missingRow)) << rows[2].second;
}

// The same as JSON lines, the first port held by another program: its worker's message
// reaches stderr under its port, stdout stays JSON.
TEST(CliMany, JsonLinesOfThreeLoggers) {
    TConfigHome normal(false);
    sim::TSimLogger held, good;
    sim::TSimLogger stays(withFault(sim::TFaultKind::StayInApp, sim::TStage::SwitchToBl));
    const TPortHandle hHeld = openComPort(held.slavePath(), cBaudRate);
    ASSERT_NE(hHeld, cInvalidPort);
    const std::string sHeld = held.slavePath();
    const TCliResult r =
        runCli({"--json", "--port", sHeld, "--port", good.slavePath(), "--port", stays.slavePath()}, normal);
    closeComPort(hHeld);
    EXPECT_EQ(r.nStatus, 10) << r.sErr;
    EXPECT_EQ(r.sErr,
              "[" + sHeld + "] korvex-cli: The serial port is in use by another program (process " +
                  std::to_string(::getpid()) +
                  "): close that program (a terminal program, another korvex-update or korvex-cli) and try "
                  "again.\n");
    const std::vector<json> objects = jsonLines(r.sOut);
    ASSERT_FALSE(objects.empty());

    const std::regex time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
    for (const json& j : objects) {
        const std::string sType = j.value("type", "");
        ASSERT_TRUE(sType == "line" || sType == "progress" || sType == "outcome" || sType == "summary") << j;
        EXPECT_TRUE(std::regex_match(j.value("time", ""), time)) << j;
        if (sType != "summary") {
            EXPECT_TRUE(j["port"].is_string()) << j;
        }
        if (sType == "line") {
            EXPECT_TRUE(j["text"].is_string()) << j;
        }
    }
    const struct {
        std::string sPort;
        int nCode;
        std::string sText;
        json image;
    } expected[] = {
        {sHeld, 10, "Aborted because serial port \"" + sHeld + "\" is not ready!", nullptr},
        {good.slavePath(), 0, cImage5Done, cImage5},
        {stays.slavePath(), 40, "Aborted because no update is available for this logger!", nullptr},
    };
    for (const auto& e : expected) {
        const std::vector<json> outcomes = ofType(objects, "outcome", e.sPort);
        ASSERT_EQ(outcomes.size(), 1u) << e.sPort;
        EXPECT_EQ(outcomes[0]["code"], e.nCode);
        EXPECT_EQ(outcomes[0]["text"], e.sText);
        EXPECT_EQ(outcomes[0]["image"], e.image);
        EXPECT_GE(outcomes[0]["seconds"].get<double>(), 0.0);
        const std::vector<json> lines = ofType(objects, "line", e.sPort);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front()["text"], "Start at serial port \"" + e.sPort + "\" (no USB serial number)");
        EXPECT_TRUE(outcomes[0]["usb_serial"].is_null()) << outcomes[0];
    }
    int nLast = -1;
    const std::vector<json> progress = ofType(objects, "progress", good.slavePath());
    EXPECT_GE(progress.size(), 90u);
    for (const json& j : progress) {
        EXPECT_GT(j["percent"].get<int>(), nLast) << "each progress change once, rising";
        nLast = j["percent"].get<int>();
    }

    const json& summary = objects.back();
    ASSERT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["runs"], 3);
    EXPECT_EQ(summary["succeeded"], 1);
    EXPECT_EQ(summary["failed"], 2);
    EXPECT_EQ(summary["exit"], 10);
    ASSERT_EQ(summary["results"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(summary["results"][i]["port"], expected[i].sPort);
        EXPECT_EQ(summary["results"][i]["code"], expected[i].nCode);
        EXPECT_EQ(summary["results"][i]["image"], expected[i].image);
    }
}

// A fault in the middle of one update: that logger fails, the others finish.
TEST(CliMany, FaultMidRunFailsOnlyItsLogger) {
    TConfigHome normal(false);
    sim::TSimLogger first, last;
    sim::TSimLogger vanishing(withFault(sim::TFaultKind::PortVanishes, sim::TStage::DataLine, 100));
    const TCliResult r = runCli(
        {"--port", first.slavePath(), "--port", vanishing.slavePath(), "--port", last.slavePath()}, normal);
    EXPECT_EQ(r.nStatus, 11) << r.sOut;
    EXPECT_EQ(r.sErr, "");
    EXPECT_TRUE(updatedToImage5(first));
    EXPECT_TRUE(updatedToImage5(last));
    EXPECT_TRUE(vanishing.inBootloader());
    const auto rows = summaryRows(r.sOut);
    ASSERT_EQ(rows.size(), 3u) << r.sOut;
    EXPECT_NE(rows[0].second.find("  0  "), std::string::npos) << rows[0].second;
    // The port vanished as an unplugged adapter's does: named so, with what it left behind.
    EXPECT_NE(rows[1].second.find(" 11  Aborted because the USB serial adapter was removed during the "
                                  "update! The logger is left in its bootloader"),
              std::string::npos)
        << rows[1].second;
    EXPECT_NE(rows[2].second.find("  0  "), std::string::npos) << rows[2].second;
}

// Ctrl-C reaches the parent only (as a kill would): it cancels every run, waits for them,
// and every port is released.
TEST(CliMany, InterruptCancelsEveryRunAndReleasesEveryPort) {
    TConfigHome normal(false);
    sim::TSimConfig paced;
    paced.bPace9600 = true;
    sim::TSimLogger a(paced), b(paced), c(paced);
    const sim::TSimLogger* loggers[] = {&a, &b, &c};
    TCli cli({"--port", a.slavePath(), "--port", b.slavePath(), "--port", c.slavePath()}, normal);
    for (const sim::TSimLogger* p : loggers) {
        const std::regex programming("\\[" + p->slavePath() + R"(\] \d\d-\d\d-\d\d -> Update Korvex V2\.06)");
        ASSERT_TRUE(cli.waitUntil([&](const std::string& o, const std::string&) {
            return std::regex_search(o, programming);
        })) << cli.out();
    }
    cli.signal(SIGINT);
    const TCliResult r = cli.finish(60s);
    EXPECT_EQ(r.nStatus, 20) << r.sOut;
    const auto rows = summaryRows(r.sOut);
    ASSERT_EQ(rows.size(), 3u) << r.sOut;
    EXPECT_EQ(r.sErr, "");
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].first, loggers[i]->slavePath());
        EXPECT_NE(rows[i].second.find(" 20  Process cancelled!"), std::string::npos) << rows[i].second;
        EXPECT_TRUE(portReleased(loggers[i]->slavePath()));
        EXPECT_TRUE(loggers[i]->inBootloader());
    }
}

// A worker that dies (here: killed from outside) is a failed row; the others go on.
TEST(CliMany, WorkerThatDiesIsAFailedRow) {
    TConfigHome normal(false);
    sim::TSimLogger survivor(slowLogger()), victim(slowLogger());
    TCli cli({"--port", survivor.slavePath(), "--port", victim.slavePath()}, normal);
    ASSERT_TRUE(cli.waitForOut("[" + victim.slavePath() + "]")) << cli.out();
    pid_t victimPid = 0;
    for (const auto& [pid, sCmd] : workersOf(cli.pid()))
        if (sCmd.find("--port " + victim.slavePath() + " ") != std::string::npos)
            victimPid = pid;
    ASSERT_NE(victimPid, 0) << "no worker for " << victim.slavePath();
    ::kill(victimPid, SIGKILL);
    const TCliResult r = cli.finish();
    EXPECT_EQ(r.nStatus, 1) << r.sOut;
    EXPECT_EQ(r.sErr, "");
    EXPECT_TRUE(updatedToImage5(survivor));
    const auto rows = summaryRows(r.sOut);
    ASSERT_EQ(rows.size(), 2u) << r.sOut;
    EXPECT_NE(rows[0].second.find("  0  " + std::string(cImage5Done)), std::string::npos) << rows[0].second;
    EXPECT_NE(rows[1].second.find("  1  No outcome: the worker process ended with signal 9"),
              std::string::npos)
        << rows[1].second;
}

// --all: every adapter the port list finds, a port also named with --port only once.
TEST(CliMany, AllAdaptersFound) {
    KORVEX_NEEDS_TEST_HOOKS();
    TConfigHome normal(false);
    TFakeAdapters adapters;
    {
        const TCliResult r = runCli({"--all"}, normal, adapters.environment());
        EXPECT_EQ(r.nStatus, 10);
        EXPECT_NE(r.sErr.find("korvex-cli: --all found no logger's USB serial adapter"), std::string::npos)
            << r.sErr;
    }
    sim::TSimLogger a, b;
    adapters.plugIn("ttyUSB0", a.slavePath());
    adapters.plugIn("ttyUSB1", b.slavePath());
    const TCliResult r =
        runCli({"--port", adapters.port("ttyUSB1"), "--all", "--json"}, normal, adapters.environment());
    EXPECT_EQ(r.nStatus, 0) << r.sOut << r.sErr;
    EXPECT_EQ(r.sErr, "");
    EXPECT_TRUE(updatedToImage5(a));
    EXPECT_TRUE(updatedToImage5(b));
    const json summary = jsonLines(r.sOut).back();
    ASSERT_EQ(summary["results"].size(), 2u) << summary;
    EXPECT_EQ(summary["results"][0]["port"], adapters.port("ttyUSB1")) << "named first";
    EXPECT_EQ(summary["results"][1]["port"], adapters.port("ttyUSB0"));
}

// --list-ports: the ports --all would update, one a line in the port list's order (the
// shell completion offers them after --port); nothing when no adapter is plugged in.
TEST(CliOptions, ListPortsInKernelOrder) {
    KORVEX_NEEDS_TEST_HOOKS();
    TConfigHome normal(false);
    TFakeAdapters adapters;
    TCliResult r = runCli({"--list-ports"}, normal, adapters.environment());
    EXPECT_EQ(r.nStatus, 0) << r.sErr;
    EXPECT_EQ(r.sOut, "");
    adapters.plugIn("ttyUSB10", "/dev/null");
    adapters.plugIn("ttyUSB2", "/dev/null");
    r = runCli({"--list-ports"}, normal, adapters.environment());
    EXPECT_EQ(r.nStatus, 0) << r.sErr;
    EXPECT_EQ(r.sOut, adapters.port("ttyUSB2") + "\n" + adapters.port("ttyUSB10") + "\n");
    EXPECT_EQ(r.sErr, "");
}

// --watch: a logger plugged in is updated, a second one while the first runs too; one that
// stays plugged in is not updated again, one plugged in again is; one there before the
// watch began is left alone, and so is an adapter of another USB identity plugged in with
// them. Ctrl-C ends watching with the summary.
TEST(CliMany, WatchUpdatesEachLoggerAsItIsPluggedIn) {
    KORVEX_NEEDS_TEST_HOOKS();
    TConfigHome normal(false);
    TFakeAdapters adapters;
    sim::TSimLogger before, a(slowLogger()), b(slowLogger()), ups;
    adapters.plugIn("ttyUSB5", before.slavePath());
    TCli cli({"--watch", "--json"}, normal, adapters.environment());
    ASSERT_TRUE(cli.waitForErr("watching for loggers being plugged in")) << cli.err();

    const std::string sA = adapters.port("ttyUSB0"), sB = adapters.port("ttyUSB1");
    const auto outcomes = [&](const std::string& sPort) {
        return ofType(jsonLines(cli.out()), "outcome", sPort);
    };
    const auto starts = [&](const std::string& sPort) {
        size_t n = 0;
        for (const json& j : ofType(jsonLines(cli.out()), "line", sPort))
            n += j["text"].get<std::string>().rfind("Start at serial port \"" + sPort + "\" (", 0) == 0 ? 1
                                                                                                        : 0;
        return n;
    };
    adapters.plugIn("ttyUSB0", a.slavePath());
    ASSERT_TRUE(cli.waitUntil([&](const std::string&, const std::string&) { return starts(sA) == 1; }))
        << cli.out();
    adapters.plugInOther("ttyUSB3", ups.slavePath(), "1-2", "051d", "0002");
    adapters.plugIn("ttyUSB1", b.slavePath());
    ASSERT_TRUE(cli.waitUntil([&](const std::string&, const std::string&) { return starts(sB) == 1; }))
        << cli.out();
    EXPECT_TRUE(outcomes(sA).empty()) << "the second logger came while the first one ran";

    ASSERT_TRUE(
        cli.waitUntil([&](const std::string&, const std::string&) { return outcomes(sA).size() == 1; }));
    EXPECT_EQ(outcomes(sA)[0]["code"], 0);
    adapters.unplug("ttyUSB0");
    adapters.plugIn("ttyUSB0", a.slavePath());
    ASSERT_TRUE(cli.waitUntil([&](const std::string&, const std::string&) {
        return outcomes(sA).size() == 2 && outcomes(sB).size() == 1;
    })) << cli.out();
    EXPECT_EQ(outcomes(sA)[1]["code"], 0);
    EXPECT_EQ(outcomes(sB)[0]["code"], 0);

    cli.signal(SIGINT);
    const TCliResult r = cli.finish(30s);
    EXPECT_EQ(r.nStatus, 0) << r.sErr;
    EXPECT_EQ(r.sErr, "korvex-cli: watching for loggers being plugged in; Ctrl-C ends\n");
    EXPECT_EQ(starts(sA), 2u);
    EXPECT_EQ(starts(sB), 1u) << "plugged in all along: updated once";
    EXPECT_EQ(starts(adapters.port("ttyUSB5")), 0u) << "there before the watch began";
    EXPECT_EQ(starts(adapters.port("ttyUSB3")), 0u) << "an adapter of another USB identity";
    EXPECT_TRUE(ups.receivedFrames().empty());
    EXPECT_EQ(before.runningVersion(), 0x0205);
    EXPECT_TRUE(updatedToImage5(a));
    EXPECT_TRUE(updatedToImage5(b));
    const json summary = jsonLines(r.sOut).back();
    ASSERT_EQ(summary["type"], "summary");
    ASSERT_EQ(summary["results"].size(), 3u) << summary;
    EXPECT_EQ(summary["results"][0]["port"], sA);
    EXPECT_EQ(summary["results"][1]["port"], sB);
    EXPECT_EQ(summary["results"][2]["port"], sA);
}

// A package upgrade during a watch replaces the program file under its name (a new file
// renamed over it, as dpkg does). The loggers plugged in afterwards are still updated by
// the running program's own image, never by the new file.
TEST(CliMany, WatchKeepsItsOwnProgramThroughAnUpgrade) {
    KORVEX_NEEDS_TEST_HOOKS();
    TConfigHome normal(false);
    TFakeAdapters adapters;
    const TTempDir bin("korvex-upgrade");
    ASSERT_TRUE(bin.made());
    const fs::path program = bin / "korvex-cli";
    fs::copy_file(KORVEX_CLI_PATH, program);
    TCliStart start{adapters.environment()};
    start.sProgram = program.string();
    TCli cli({"--watch", "--json"}, normal, start);
    ASSERT_TRUE(cli.waitForErr("watching for loggers being plugged in")) << cli.err();

    // The "new version": a program that says so and fails, written beside and renamed over.
    const fs::path marker = bin / "new-version-ran";
    {
        std::ofstream f(bin / "korvex-cli.new");
        f << "#!/bin/sh\ntouch '" << marker.string() << "'\nexit 1\n";
    }
    fs::permissions(bin / "korvex-cli.new", fs::perms::owner_all);
    fs::rename(bin / "korvex-cli.new", program);

    sim::TSimLogger logger;
    const std::string sPort = adapters.port("ttyUSB0");
    adapters.plugIn("ttyUSB0", logger.slavePath());
    ASSERT_TRUE(cli.waitUntil([&](const std::string& sOut, const std::string&) {
        return !ofType(jsonLines(sOut), "outcome", sPort).empty();
    })) << cli.out();
    cli.signal(SIGINT);
    const TCliResult r = cli.finish(30s);
    EXPECT_EQ(r.nStatus, 0) << r.sOut << r.sErr;
    EXPECT_FALSE(fs::exists(marker)) << "the new program file was started as a worker";
    EXPECT_TRUE(updatedToImage5(logger));
}

// ---- One logger under two names ---------------------------------------------------------

// A link (as /dev/serial/by-id/... is), a path with "..", and the name under /dev all lead
// to one device: named twice, before anything starts.
TEST(CliOptions, OneLoggerUnderTwoNamesIsAUsageError) {
    TConfigHome normal(false);
    sim::TSimLogger logger;
    const std::string sPath = logger.slavePath();
    const TTempDir links("korvex-links");
    ASSERT_TRUE(links.made());
    fs::create_symlink(sPath, links / "usb-FTDI_FT232R_USB_UART_A1-if00-port0");
    fs::create_symlink(links / "usb-FTDI_FT232R_USB_UART_A1-if00-port0", links / "link-to-link");
    const std::string sName = fs::path(sPath).filename().string(); // /dev/pts/N
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(links / "usb-FTDI_FT232R_USB_UART_A1-if00-port0").string(), sPath},
        {sPath, (links / "link-to-link").string()},
        {sPath, "/dev/pts/../pts/" + sName},
        {"pts/" + sName, sPath},
    };
    for (const auto& [sFirst, sSecond] : cases) {
        const TCliResult r = runCli({"--port", sFirst, "--port", sSecond}, normal);
        EXPECT_EQ(r.nStatus, 2) << sFirst << " and " << sSecond << "\n" << r.sOut;
        EXPECT_EQ(r.sErr.rfind("korvex-cli: the port " + sSecond + " is named twice", 0), 0u) << r.sErr;
        EXPECT_EQ(r.sOut, "");
    }
    EXPECT_TRUE(logger.receivedFrames().empty()) << "nothing was started";
}

// --all finds the adapter whose node the named port leads to: one run on that logger,
// whether it is named by its by-id link or by the device itself.
TEST(CliMany, AllFindsANamedLoggerUnderAnotherName) {
    KORVEX_NEEDS_TEST_HOOKS();
    TConfigHome normal(false);
    TFakeAdapters adapters;
    sim::TSimLogger logger;
    adapters.plugIn("ttyUSB0", logger.slavePath());
    for (const std::string& sNamed : {adapters.byIdLink("ttyUSB0"), logger.slavePath()}) {
        const TCliResult r = runCli({"--port", sNamed, "--all", "--json"}, normal, adapters.environment());
        EXPECT_EQ(r.nStatus, 0) << sNamed << "\n" << r.sOut << r.sErr;
        EXPECT_EQ(r.sErr, "");
        const std::vector<json> objects = jsonLines(r.sOut);
        ASSERT_FALSE(objects.empty());
        const json& summary = objects.back();
        ASSERT_EQ(summary["results"].size(), 1u) << summary;
        EXPECT_EQ(summary["results"][0]["port"], sNamed);
        EXPECT_EQ(ofType(objects, "outcome").size(), 1u);
    }
    EXPECT_TRUE(updatedToImage5(logger));
}

// --all takes only the loggers' adapters: an FTDI-type adapter of another USB identity (a
// UPS, an FT230X lead), here with a simulated logger behind it, is never opened, and
// --list-ports shows it marked. With only such adapters --all finds nothing to update.
TEST(CliMany, AllLeavesAdaptersOfAnotherIdentityAlone) {
    KORVEX_NEEDS_TEST_HOOKS();
    TConfigHome normal(false);
    TFakeAdapters adapters;
    sim::TSimLogger logger, ups, lead;
    adapters.plugInOther("ttyUSB1", ups.slavePath(), "1-2", "051d", "0002");
    adapters.plugInOther("ttyUSB2", lead.slavePath(), "1-3", "0403", "6015");
    TOpenWatch opens;
    ASSERT_TRUE(opens.add(ups.slavePath()) && opens.add(lead.slavePath()));
    TCliResult r = runCli({"--all"}, normal, adapters.environment());
    EXPECT_EQ(r.nStatus, 10) << r.sOut << r.sErr;
    EXPECT_EQ(r.sErr, "korvex-cli: --all found no logger's USB serial adapter\n");

    adapters.plugIn("ttyUSB0", logger.slavePath());
    r = runCli({"--all", "--json"}, normal, adapters.environment());
    EXPECT_EQ(r.nStatus, 0) << r.sOut << r.sErr;
    const json summary = jsonLines(r.sOut).back();
    ASSERT_EQ(summary["results"].size(), 1u) << summary;
    EXPECT_EQ(summary["results"][0]["port"], adapters.port("ttyUSB0"));
    EXPECT_TRUE(updatedToImage5(logger));
    EXPECT_EQ(opens.opens(), 0) << "an adapter of another identity was opened";
    EXPECT_TRUE(ups.receivedFrames().empty() && lead.receivedFrames().empty());

    r = runCli({"--list-ports"}, normal, adapters.environment());
    EXPECT_EQ(r.nStatus, 0) << r.sErr;
    EXPECT_EQ(r.sOut, adapters.port("ttyUSB0") + "\n" + adapters.port("ttyUSB1") +
                          "\tnot a logger's adapter (051d:0002)\n" + adapters.port("ttyUSB2") +
                          "\tnot a logger's adapter (0403:6015)\n");
    EXPECT_EQ(opens.opens(), 0) << "--list-ports opened an adapter";
}

// --all --json that finds no adapter still ends with the summary a program waits for.
TEST(CliMany, AllAsJsonWithoutAdaptersWritesTheSummary) {
    KORVEX_NEEDS_TEST_HOOKS();
    TConfigHome normal(false);
    TFakeAdapters adapters;
    const TCliResult r = runCli({"--all", "--json"}, normal, adapters.environment());
    EXPECT_EQ(r.nStatus, 10);
    EXPECT_EQ(r.sErr, "korvex-cli: --all found no logger's USB serial adapter\n");
    const std::vector<json> objects = jsonLines(r.sOut);
    ASSERT_EQ(objects.size(), 1u) << r.sOut;
    EXPECT_EQ(objects[0]["type"], "summary");
    EXPECT_EQ(objects[0]["runs"], 0);
    EXPECT_EQ(objects[0]["exit"], 10);
    EXPECT_EQ(objects[0]["results"], json::array());
}

// ---- Signals while the output waits -------------------------------------------------------

namespace {

// Paced loggers: an update lasts minutes, long past any of the waits below.
struct TPacedLoggers {
    TPacedLoggers() {
        sim::TSimConfig paced;
        paced.bPace9600 = true;
        for (int i = 0; i < 3; ++i)
            loggers.push_back(std::make_unique<sim::TSimLogger>(paced));
    }
    std::vector<std::string> portArgs() const {
        std::vector<std::string> args;
        for (const auto& p : loggers) {
            args.push_back("--port");
            args.push_back(p->slavePath());
        }
        return args;
    }
    // Until every logger is being programmed.
    bool waitForProgramming() const {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (const auto& p : loggers) {
            while (!p->inBootloader()) {
                if (std::chrono::steady_clock::now() > deadline)
                    return false;
                std::this_thread::sleep_for(20ms);
            }
        }
        return true;
    }
    std::vector<std::unique_ptr<sim::TSimLogger>> loggers;
};

// Every run cancelled, every port given back.
void expectAllCancelled(const TCliResult& r, const TPacedLoggers& paced, bool bJson) {
    EXPECT_EQ(r.nStatus, 20) << r.sOut << r.sErr;
    if (bJson) {
        const std::vector<json> objects = jsonLines(r.sOut);
        ASSERT_FALSE(objects.empty());
        const json& summary = objects.back();
        ASSERT_EQ(summary["type"], "summary") << r.sOut;
        ASSERT_EQ(summary["results"].size(), paced.loggers.size()) << summary;
        for (const json& row : summary["results"]) {
            EXPECT_EQ(row["code"], 20) << row;
            // A cancel that came in the bootloader also says what the logger is left with.
            const std::string sText = row["text"].get<std::string>();
            EXPECT_TRUE(sText == "Process cancelled!" ||
                        sText.rfind("Process cancelled! The logger is left in its bootloader", 0) == 0)
                << row;
        }
    } else {
        const auto rows = summaryRows(r.sOut);
        ASSERT_EQ(rows.size(), paced.loggers.size()) << r.sOut;
        for (const auto& row : rows)
            EXPECT_NE(row.second.find(" 20  Process cancelled!"), std::string::npos) << row.second;
    }
    for (const auto& p : paced.loggers)
        EXPECT_TRUE(portReleased(p->slavePath()));
}

// Until the process has taken the signal sent to it (it is no longer pending), so that a
// second one of the same kind is not merged with it.
bool signalTaken(pid_t pid, int nSignal) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        unsigned long long nPending = ~0ull;
        for (std::string sLine; std::getline(status, sLine);)
            if (sLine.rfind("ShdPnd:", 0) == 0)
                nPending = std::stoull(sLine.substr(7), nullptr, 16);
        if ((nPending & (1ull << (nSignal - 1))) == 0)
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Until korvex-cli has no worker left; false after the time-out.
bool workersEnd(pid_t parent, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!workersOf(parent).empty()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

} // namespace

// A supervisor's kill while stdout is a pipe that nobody reads: the cancel does not wait
// for the output. The workers end while the pipe is still full; what they wrote follows
// once it is read.
TEST(CliMany, TerminateWhileStdoutIsBlocked) {
    TConfigHome normal(false);
    TPacedLoggers paced;
    std::vector<std::string> args = paced.portArgs();
    args.push_back("--json");
    TCli cli(args, normal, TCliStart{{}, 4096, false});
    ASSERT_TRUE(paced.waitForProgramming());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (cli.outPending() < 4096 - 512 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(cli.outPending(), 4096 - 512) << "stdout never filled up";
    cli.signal(SIGTERM);
    EXPECT_TRUE(workersEnd(cli.pid(), 30s)) << "the cancel waited for the output";
    EXPECT_GE(cli.outPending(), 4096 - 512) << "the pipe was not read meanwhile";
    cli.readOut();
    const TCliResult r = cli.finish(30s);
    expectAllCancelled(r, paced, true);
}

// The terminal closes: SIGHUP to the whole group, korvex-cli and its workers alike. Each
// run is cancelled, not killed, and the summary is written.
TEST(CliMany, HangupOfTheGroupCancelsLikeTerminate) {
    TConfigHome normal(false);
    TPacedLoggers paced;
    TCli cli(paced.portArgs(), normal, TCliStart{{}, 0, true});
    ASSERT_TRUE(paced.waitForProgramming());
    cli.signalGroup(SIGHUP);
    const TCliResult r = cli.finish(60s);
    expectAllCancelled(r, paced, false);
    EXPECT_EQ(r.sErr, "");
}

// Ctrl-C twice: the workers end quickly, still closing their ports, and every row says
// that the user cancelled.
TEST(CliMany, SecondInterruptStillReleasesThePorts) {
    TConfigHome normal(false);
    TPacedLoggers paced;
    std::vector<std::string> args = paced.portArgs();
    args.push_back("--json");
    TCli cli(args, normal);
    ASSERT_TRUE(paced.waitForProgramming());
    cli.signal(SIGINT);
    ASSERT_TRUE(signalTaken(cli.pid(), SIGINT));
    cli.signal(SIGINT);
    const TCliResult r = cli.finish(60s);
    expectAllCancelled(r, paced, true);
}

// ---- A worker's word, checked --------------------------------------------------------------

namespace {

// A stand-in for the worker program: a shell script.
class TFakeWorker {
  public:
    explicit TFakeWorker(const std::string& sBody) {
        char sTemplate[] = "/tmp/korvex-fake-worker-XXXXXX";
        const int fd = ::mkstemp(sTemplate);
        EXPECT_GE(fd, 0);
        FPath = sTemplate;
        const std::string sScript = "#!/bin/sh\n" + sBody + "\n";
        EXPECT_EQ(::write(fd, sScript.data(), sScript.size()), static_cast<ssize_t>(sScript.size()));
        ::fchmod(fd, 0700);
        ::close(fd);
    }
    ~TFakeWorker() { fs::remove(FPath); }
    std::vector<std::string> environment() const { return {"KORVEX_TEST_WORKER=" + FPath.string()}; }

  private:
    fs::path FPath;
};

std::string outcomeLine(const std::string& sCode) {
    std::string s = R"({"type":"outcome","port":"p","time":"2026-01-01T00:00:00.000Z",)";
    if (!sCode.empty())
        s += R"("code":)" + sCode + ",";
    return "printf '%s\\n' '" + s +
           R"("text":"Update Korvex V2.06 succesfully completed.","image":null,"seconds":1.5}')";
}

} // namespace

// A run counts as succeeded only when its worker wrote one outcome with a known integer
// code and ended with it; anything else is a failed row, the exit status never 0. A line
// that never ends costs neither memory nor time in proportion to its square.
TEST(CliMany, WorkerOutputIsCheckedNotBelieved) {
    KORVEX_NEEDS_TEST_HOOKS();
    TConfigHome normal(false);
    const std::string sProgress = R"(printf '%s\n' '{"type":"progress","port":"p","time":"x","percent":-5}' )"
                                  R"('{"type":"progress","port":"p","time":"x","percent":250}')";
    struct TCase {
        const char* pName;
        std::string sScript;
        int nCode;
        std::string sText;
    };
    const TCase cases[] = {
        {"valid", outcomeLine("0") + "; exit 0", 0, "Update Korvex V2.06 succesfully completed."},
        {"no code", outcomeLine("") + "; exit 0", 1,
         "No valid outcome: the worker process wrote an outcome without an integer code"},
        {"string code", outcomeLine(R"("0")") + "; exit 0", 1,
         "No valid outcome: the worker process wrote an outcome without an integer code"},
        {"huge code", outcomeLine("1e300") + "; exit 0", 1,
         "No valid outcome: the worker process wrote an outcome without an integer code"},
        {"fraction", outcomeLine("0.5") + "; exit 0", 1,
         "No valid outcome: the worker process wrote an outcome without an integer code"},
        {"unknown code", outcomeLine("5") + "; exit 5", 1,
         "No valid outcome: the worker process wrote the unknown code 5"},
        {"two outcomes", outcomeLine("0") + "; " + outcomeLine("0") + "; exit 0", 1,
         "No valid outcome: the worker process wrote a second outcome"},
        {"contradicted", outcomeLine("0") + "; exit 3", 1,
         "No valid outcome: the worker process wrote the code 0 and ended with exit status 3"},
        {"no outcome", "exit 0", 1, "No outcome: the worker process ended with exit status 0"},
        {"percent out of range", sProgress + "; " + outcomeLine("0") + "; exit 0", 0,
         "Update Korvex V2.06 succesfully completed."},
        {"endless line", "head -c 10000000 /dev/zero | tr '\\0' x; exit 0", 1,
         "No valid outcome: the worker process wrote a line longer than 65536 bytes"},
    };
    long nSmallRssKb = 0;
    for (const TCase& c : cases) {
        TFakeWorker worker(c.sScript);
        const TCliResult r =
            runCli({"--port", "fakeA", "--port", "fakeB", "--json"}, normal, worker.environment());
        EXPECT_EQ(r.nStatus, c.nCode) << c.pName << "\n" << r.sOut << r.sErr;
        const std::vector<json> objects = jsonLines(r.sOut);
        ASSERT_FALSE(objects.empty()) << c.pName;
        const json& summary = objects.back();
        ASSERT_EQ(summary["type"], "summary") << c.pName;
        EXPECT_EQ(summary["exit"], c.nCode) << c.pName;
        ASSERT_EQ(summary["results"].size(), 2u) << c.pName;
        for (const json& row : summary["results"]) {
            EXPECT_EQ(row["code"], c.nCode) << c.pName << ": " << row;
            EXPECT_EQ(row["text"], c.sText) << c.pName;
        }
        for (const json& progress : ofType(objects, "progress")) {
            const int nPercent = progress["percent"].get<int>();
            EXPECT_TRUE(nPercent >= 0 && nPercent <= 99) << c.pName << ": " << progress;
            EXPECT_NE(progress["time"], "x") << "a time stamp that is none is replaced";
        }
        if (std::string(c.pName) == "percent out of range") {
            EXPECT_EQ(ofType(objects, "progress").size(), 4u);
        }
        if (std::string(c.pName) == "valid")
            nSmallRssKb = r.nMaxRssKb;
        if (std::string(c.pName) == "endless line") {
            // Each of the two readers would hold its whole line of 10 MB; the sanitizers'
            // own memory varies by a few MB between runs, so the margin is one line.
            const long nLineKb = 10000000 / 1024;
            EXPECT_LT(r.nMaxRssKb, nSmallRssKb + nLineKb) << "the line of 10 MB was kept";
        }
    }
}

// With several ports the image file is read and checked once, by korvex-cli itself: every
// worker programs the bytes handed down to it and none opens the file by its name again,
// so a file swapped during the start cannot give two loggers two images.
TEST(CliMany, ImageFileIsReadOnceForAllWorkers) {
    TConfigHome internal(true);
    TTempDir dir("korvex-image-once");
    ASSERT_TRUE(dir.made());
    const std::string sFile = (dir / "image.fw").string();
    fs::copy_file(KORVEX_SOURCE_DIR "/firmware/images/Korvex_V2_06_PF12_PR30_BL3_0.fw", sFile);
    sim::TSimLogger first, second;
    TOpenWatch watch;
    ASSERT_TRUE(watch.addWithCloses(sFile));
    const TCliResult r =
        runCli({"--port", first.slavePath(), "--port", second.slavePath(), "--file", sFile}, internal);
    EXPECT_EQ(r.nStatus, 0) << r.sOut << r.sErr;
    EXPECT_EQ(watch.opens(), 1) << "the image file was opened more than once";
    EXPECT_TRUE(updatedToImage5(first));
    EXPECT_TRUE(updatedToImage5(second));
}

// A worker's duration is bounded by what its run can have taken: "seconds":1e308 comes out
// as at most the time since the parent started it, a whole number in the JSON and in the
// summary.
TEST(CliMany, WorkerDurationIsBoundedByItsRun) {
    KORVEX_NEEDS_TEST_HOOKS();
    TConfigHome normal(false);
    TFakeWorker worker(
        R"(printf '%s\n' '{"type":"outcome","port":"p","time":"x","code":0,)"
        R"("text":"Update Korvex V2.06 succesfully completed.","image":null,"seconds":1e308}'; exit 0)");
    const auto start = std::chrono::steady_clock::now();
    const TCliResult r =
        runCli({"--port", "fakeA", "--port", "fakeB", "--json"}, normal, worker.environment());
    const double dTook = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.nStatus, 0) << r.sOut << r.sErr;
    const std::vector<json> objects = jsonLines(r.sOut);
    ASSERT_FALSE(objects.empty()) << r.sOut;
    ASSERT_EQ(objects.back()["type"], "summary") << r.sOut;
    for (const json& row : objects.back()["results"]) {
        ASSERT_TRUE(row["seconds"].is_number()) << row;
        EXPECT_LE(row["seconds"].get<double>(), dTook) << row;
        EXPECT_GE(row["seconds"].get<double>(), 0) << row;
    }
}

// What a worker writes reaches the user's terminal and a production line's parser only as
// text: no escape sequence (screen clear, window title, OSC 52 clipboard), no C1 control,
// no byte that is no UTF-8 passes as it is, in text mode or JSON; two different texts stay
// two JSON strings; a duration of 1e999 makes the outcome one that cannot be believed.
TEST(CliMany, HostileWorkerLinesAreShownEscaped) {
    KORVEX_NEEDS_TEST_HOOKS();
    TConfigHome normal(false);
    const std::string sLines =
        // Not JSON: ESC sequences, BEL, a raw C1 byte, bytes that are no UTF-8.
        R"(printf 'plain\033[2J\033]0;title\007\233\377\376\n')"
        // A worker's text with an OSC 52 sequence, a C1 CSI, and the raw byte 0xff beside
        // the character U+00FF.
        R"(; printf '%s\n' '{"type":"line","port":"p","time":"x","text":"a\u001b]52;c;b3duZWQ=\u0007b"}')"
        R"(; printf '%s\n' '{"type":"line","port":"p","time":"x","text":"c\u009b2Jd"}')"
        R"(; printf '{"type":"line","port":"p","time":"x","text":"n\377"}\n')"
        R"(; printf '%s\n' '{"type":"line","port":"p","time":"x","text":"n\u00ff"}')"
        // The right-to-left override and the line separator, written raw and as a worker
        // writes them; the text "\xff" (as a worker writes it: a doubled backslash).
        R"(; printf '{"type":"line","port":"p","time":"x","text":"r\342\200\256L\342\200\250S"}\n')"
        R"(; printf '%s\n' '{"type":"line","port":"p","time":"x","text":"w\\u202e"}')"
        R"(; printf '%s\n' '{"type":"line","port":"p","time":"x","text":"n\\\\xff"}')";
    const std::string sOutcome = R"(; printf '%s\n' '{"type":"outcome","port":"p","time":"x","code":0,)"
                                 R"("text":"done","image":null,"seconds":1e999}'; exit 0)";
    TFakeWorker worker(sLines + sOutcome);
    const std::string sNotFinite =
        "No valid outcome: the worker process wrote an outcome whose seconds are no finite number";
    auto expectNoRawControls = [](const std::string& s, const char* pWhere) {
        for (const char* p :
             {"\x1b", "\x07", "\xc2\x9b", "\x9b", "\xff", "\xfe", "inf", "\xe2\x80\xae", "\xe2\x80\xa8"})
            EXPECT_EQ(s.find(p), std::string::npos)
                << pWhere << " holds a raw " << testing::PrintToString(p) << ":\n"
                << testing::PrintToString(s);
    };
    for (const bool bJson : {false, true}) {
        std::vector<std::string> args = {"--port", "fakeA", "--port", "fakeB"};
        if (bJson)
            args.push_back("--json");
        const TCliResult r = runCli(args, normal, worker.environment());
        SCOPED_TRACE(bJson ? "json" : "text");
        EXPECT_EQ(r.nStatus, 1) << r.sOut << r.sErr;
        expectNoRawControls(r.sOut, "stdout");
        expectNoRawControls(r.sErr, "stderr");
        EXPECT_NE(r.sErr.find("] plain\\x1b[2J\\x1b]0;title\\x07\\x9b\\xff\\xfe\n"), std::string::npos)
            << testing::PrintToString(r.sErr);
        if (!bJson) {
            EXPECT_NE(r.sOut.find("a\\x1b]52;c;b3duZWQ=\\x07b\n"), std::string::npos) << r.sOut;
            EXPECT_NE(r.sOut.find("c\\u009b2Jd\n"), std::string::npos) << r.sOut;
            EXPECT_NE(r.sOut.find("n\\xff\n"), std::string::npos) << r.sOut;
            EXPECT_NE(r.sOut.find("n\xc3\xbf\n"), std::string::npos) << r.sOut;
            EXPECT_NE(r.sOut.find("r\\u202eL\\u2028S\n"), std::string::npos) << r.sOut;
            EXPECT_NE(r.sOut.find("w\\u202e\n"), std::string::npos) << r.sOut;
            EXPECT_NE(r.sOut.find("n\\\\xff\n"), std::string::npos) << "the text \\xff is no byte 0xff:\n"
                                                                    << r.sOut;
            EXPECT_NE(r.sOut.find(sNotFinite), std::string::npos) << r.sOut;
            continue;
        }
        const std::vector<json> objects = jsonLines(r.sOut);
        std::vector<std::string> texts;
        for (const json& line : ofType(objects, "line", "fakeA"))
            texts.push_back(line["text"].get<std::string>());
        // The JSON reader gets the text as the terminal shows it.
        const std::vector<std::string> shown = {
            "a\\x1b]52;c;b3duZWQ=\\x07b", "c\\u009b2Jd", "n\\xff",  "n\xc3\xbf",
            "r\\u202eL\\u2028S",          "w\\u202e",    "n\\\\xff"};
        EXPECT_EQ(texts, shown) << "the character U+00FF, the byte 0xff and the text \\xff are three texts";
        EXPECT_NE(r.sOut.find(R"("text":"c\\u009b2Jd")"), std::string::npos) << r.sOut;
        const json& summary = objects.back();
        ASSERT_EQ(summary["type"], "summary");
        for (const json& row : summary["results"]) {
            EXPECT_EQ(row["code"], 1) << row;
            EXPECT_EQ(row["text"], sNotFinite);
            EXPECT_TRUE(row["seconds"].is_number()) << row;
        }
    }
}

// A worker that neither reads its input nor heeds a signal: the second Ctrl-C ends it by
// force after the grace, and its row still says that the user cancelled.
TEST(CliMany, SecondInterruptKillsAWorkerThatIgnoresTheCancel) {
    KORVEX_NEEDS_TEST_HOOKS();
    TConfigHome normal(false);
    TFakeWorker deaf("trap '' INT TERM HUP; exec sleep 600");
    TCli cli({"--port", "fakeA", "--port", "fakeB"}, normal, deaf.environment());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (workersOf(cli.pid()).size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    cli.signal(SIGINT);
    ASSERT_TRUE(signalTaken(cli.pid(), SIGINT));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(workersOf(cli.pid()).size(), 2u) << "a cancel alone does not kill";
    cli.signal(SIGINT);
    const TCliResult r = cli.finish(30s);
    EXPECT_EQ(r.nStatus, 20) << r.sOut;
    const auto rows = summaryRows(r.sOut);
    ASSERT_EQ(rows.size(), 2u) << r.sOut;
    for (const auto& row : rows)
        EXPECT_NE(row.second.find(" 20  Process cancelled!"), std::string::npos) << row.second;
}
