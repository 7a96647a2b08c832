// Whole runs through the window logic: the real worker against the simulated logger.
// Natively the logger runs in this process on a pseudo-terminal; as a Windows program
// under Wine it is the COM port that tests/wine/run_with_sim.sh serves, set up there for
// each group of these tests (the groups' names say what the logger does).
#include "logic_kit.h"
#include "ui/notification_cases.h"

#include "uExceptions1V0.h"
#include "uNotifyText.h"
#include "uRS232.h"

#include <algorithm>

namespace {

using namespace logic_test;

#ifdef _WIN32
#define NEEDS_RUNNER_LOGGER(sPort)                                                                           \
    if ((sPort).empty())                                                                                     \
    GTEST_SKIP() << "KORVEX_SIM_PORT is not set: run through tests/wine/run_with_sim.sh (ctest does)"
#endif

// The logger of a test: an answering one, or one that is silent at its first
// identification (all attempts), so that the run is repeated once.
class TLogger {
  public:
    explicit TLogger(bool bSilentFirst = false) {
#ifndef _WIN32
        sim::TSimConfig config;
        if (bSilentFirst)
            config.faults = {{sim::TFaultKind::Silence, sim::TStage::Identify, 1, cMaxAttempts, 0}};
        FpSim = std::make_unique<sim::TSimLogger>(config);
        FsPort = FpSim->slavePath();
#else
        (void)bSilentFirst;
        FsPort = simPortFromRunner();
#endif
    }
    const std::string& port() const {
        return FsPort;
    }
#ifndef _WIN32
    sim::TSimLogger& sim() {
        return *FpSim;
    }

  private:
    std::unique_ptr<sim::TSimLogger> FpSim;
#endif
    std::string FsPort;
};

class WindowRuns : public TLogicTest {};
class WindowRunsSilentFirst : public TLogicTest {};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The worker let go of the port before it told the end: the port opens at once. Natively
// only: there a port held by another handle refuses the open (its lock and exclusive
// flag), while Wine keeps no port exclusive and opens it whether the worker let go or not.
void expectPortFree(const std::string& sPort) {
#ifndef _WIN32
    TPortHandle h = openComPort(sPort, cBaudRate);
    EXPECT_NE(h, cInvalidPort);
    closeComPort(h);
#else
    (void)sPort;
#endif
}

TEST_F(WindowRuns, WholeUpdateFromClickToMessage) {
    TLogger logger;
#ifdef _WIN32
    NEEDS_RUNNER_LOGGER(logger.port());
#endif
    start({"mf:+"});
    main.sPort = logger.port();
    main.answers = {"Yes"};
    frmMain->btnProgClick();
    ASSERT_TRUE(waitIdle());

    const std::string sDone = "Update Korvex V2.06 succesfully completed.";
    ASSERT_EQ(main.count("message"), 1);
    EXPECT_EQ(main.last("message")->sText, sDone);
    EXPECT_EQ(main.last("message")->nProgress, 100);
    EXPECT_EQ(main.sStatus, sDone);
    EXPECT_EQ(main.nProgress, 100);
    EXPECT_EQ(main.nBeeps, 0);
    EXPECT_TRUE(contains(main.titles, "50%"));
    EXPECT_EQ(main.titles.back(), "Korvex Firmware Update");
    EXPECT_EQ(main.taskbar.back(), -1);
    EXPECT_EQ(main.sCaption, "Korvex Firmware Update");

    // The report tells the run in order, the erase included.
    const std::vector<std::string> report = reportTexts();
    const std::string sStart = "Start at serial port \"" + logger.port() + "\"";
    std::vector<std::string> order = {sStart};
    order.insert(order.end(), std::begin(ui_cases::cUpdateReport), std::end(ui_cases::cUpdateReport));
    order.insert(order.end(), {"Format..", "Progress 99%", sDone});
    auto at = report.begin();
    for (const std::string& sLine : order) {
        const auto next = std::find(at, report.end(), sLine);
        EXPECT_NE(next, report.end()) << sLine;
        if (next != report.end())
            at = next;
    }
    EXPECT_EQ(report.front(), sStart);
    EXPECT_EQ(report.back(), sDone);
    expectPortFree(logger.port());
#ifndef _WIN32
    EXPECT_EQ(logger.sim().runningClass(), 26119);
    EXPECT_TRUE(logger.sim().stats().bVectorWrittenLast);
#endif
}

TEST_F(WindowRuns, CancelEndsTheRunAndFreesThePort) {
    TLogger logger;
#ifdef _WIN32
    NEEDS_RUNNER_LOGGER(logger.port());
#endif
    gnSleepDivisor = 1; // a run long enough to be cancelled in the middle
    startInternal();
    main.sPort = logger.port();
    frmMain->btnProgClick();
    ASSERT_TRUE(waitUntil([this] { return main.nProgress >= 5; }));
    frmMain->btnCancelClick();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(main.count("message"), 1);
    EXPECT_EQ(main.last("message")->sText, "Process cancelled!\nThe logger is left in its bootloader without "
                                           "a complete firmware: update it again to complete it.");
    EXPECT_EQ(main.sStatus, "Process cancelled!");
    EXPECT_EQ(main.nBeeps, 1);
    expectPortFree(logger.port());
}

TEST_F(WindowRuns, ClosingDuringARunCancelsAndWaitsForThePort) {
    TLogger logger;
#ifdef _WIN32
    NEEDS_RUNNER_LOGGER(logger.port());
#endif
    gnSleepDivisor = 1;
    startInternal();
    main.sPort = logger.port();
    frmMain->btnProgClick();
    ASSERT_TRUE(waitUntil([this] { return main.nProgress >= 5; }));
    main.answers = {"Yes"};
    frmMain->menFileExitClick();
    EXPECT_TRUE(main.bCloseAccepted);
    // The window waited until the worker had let go of the port.
    EXPECT_EQ(gnWorkersAlive.load(), 0);
    expectPortFree(logger.port());
    notify.pump(); // the cancelled worker's last words are not shown
    EXPECT_EQ(main.count("message"), 0);
}

#ifndef _WIN32
// Wine does not keep a port exclusive, so this one runs natively only.
TEST_F(WindowRuns, PortHeldByAnotherProgramIsNamedInTheReport) {
    TLogger logger;
    TPortHandle hHolder = openComPort(logger.port(), cBaudRate);
    ASSERT_NE(hHolder, cInvalidPort);
    startInternal();
    main.sPort = logger.port();
    frmMain->btnProgClick();
    ASSERT_TRUE(waitIdle());
    closeComPort(hHolder);
    const std::string sNotReady = "Aborted because serial port \"" + logger.port() + "\" is not ready!";
    const std::vector<std::string> report = reportTexts();
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[1], portRefusedText(portRefusalValue(static_cast<int32_t>(TPortRefusal::Busy), -1)));
    EXPECT_EQ(report[2], sNotReady);
    ASSERT_EQ(main.count("message"), 1);
    EXPECT_EQ(main.last("message")->sText, sNotReady);
}
#endif

TEST_F(WindowRunsSilentFirst, SilentLoggerIsRepeatedUntilItAnswers) {
    TLogger logger(true);
#ifdef _WIN32
    NEEDS_RUNNER_LOGGER(logger.port());
#endif
    startInternal();
    main.sPort = logger.port();
    frmMain->btnProgClick();
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(main.count("message"), 1);
    EXPECT_EQ(main.last("message")->sText, "Update Korvex V2.06 succesfully completed.");
    const std::vector<std::string> report = reportTexts();
    const std::string sStart = "Start at serial port \"" + logger.port() + "\"";
    EXPECT_EQ(std::count(report.begin(), report.end(), sStart), 2);
    const auto repeat = std::find(report.begin(), report.end(), "Repeat update because communication error!");
    ASSERT_NE(repeat, report.end());
    ASSERT_NE(repeat + 1, report.end());
    EXPECT_EQ(*(repeat + 1), sStart);
    EXPECT_EQ(main.nBeeps, 0);
}

} // namespace
