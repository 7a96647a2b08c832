// The window logic without a window: start-up, the questions, the idle and running
// states, every notification to its outlets, the repeats, closing, the port list, and
// where the report, message and overview windows go. A stand-in worker makes the states
// exact; the whole runs with the real worker are in test_window_runs.cpp.
#include "common/hex_record.h"
#include "logic_kit.h"
#include "ui/notification_cases.h"

#include "uExceptions1V0.h"
#include "uFWVersions.h"
#include "uLayout.h"
#include "uNotifyText.h"
#include "uPortList.h"

#include <algorithm>
#include <system_error>

namespace {

using namespace logic_test;

// A worker that only records that it was made; the test posts its notifications.
struct TFakeWorkers {
    // One entry for each call of create, so its size is the number of runs the window has started.
    // It is static because gCommThreadClass takes a plain function pointer, which cannot carry the
    // state of a test object.
    static inline std::vector<std::string> ports;
    // Parallel to ports: the value of gbCancel at the moment the worker was made. This tells
    // whether a start clears an old cancel or hands it on to the new run.
    static inline std::vector<bool> cancelAtStart;
    // Stands in for TKorvexCommThread::Create behind gCommThreadClass. It does not raise
    // gnWorkersAlive, so stop() has no worker to wait for, and a run made this way stays open
    // until the test itself hands the final notification to WMUser.
    static TCommThread* create(TNotifyTarget* /*pTarget*/, TCmd /*cmd*/, const std::string& sPort) {
        ports.push_back(sPort);
        cancelAtStart.push_back(gbCancel.load());
        // A static object gives a non-null address that outlives the call. The pointer must not be
        // dereferenced, because no TCommThread stands behind it.
        static char marker;
        return reinterpret_cast<TCommThread*>(&marker); // a marker only, never used
    }
    // The lists outlive a test, so without this a count such as ports.size() would include the
    // workers of earlier tests.
    static void reset() {
        ports.clear();
        cancelAtStart.clear();
    }
};

// Fixture whose runs are driven by hand: a click makes a fake worker, and the test then calls
// WMUser with the codes a real worker would post. The state between two notifications therefore
// stands still and can be checked exactly.
class WindowLogic : public TLogicTest {
  protected:
    void SetUp() override {
        TLogicTest::SetUp();
        TFakeWorkers::reset();
        // Has to follow the base SetUp, which installs the real worker. The base TearDown puts the
        // real one back, so nothing needs undoing here.
        gCommThreadClass = &TFakeWorkers::create;
    }
    // Checks the controls and outlets together after a start or an ended run. TRecMain reports a
    // control nobody has touched as visible and enabled, so the check on btnCancel needs an
    // explicit hide, while the checks for true also pass on untouched controls.
    void expectIdle() {
        EXPECT_FALSE(frmMain->isRunning());
        EXPECT_TRUE(main.isEnabled(TCtl::btnProg));
        EXPECT_TRUE(main.isVisible(TCtl::btnClose));
        EXPECT_FALSE(main.isVisible(TCtl::btnCancel));
        EXPECT_TRUE(main.isEnabled(TCtl::cbxPort));
        EXPECT_FALSE(main.bBusy);
        // back() on an empty vector is undefined, hence the ASSERT. It leaves just this helper,
        // and the calling test goes on after the failure.
        ASSERT_FALSE(main.titles.empty());
        EXPECT_EQ(main.titles.back(), "Korvex Firmware Update");
        ASSERT_FALSE(main.taskbar.empty());
        EXPECT_EQ(main.taskbar.back(), -1);
    }
    // The counterpart of expectIdle. All the control states here except the visible btnCancel
    // differ from what TRecMain reports for untouched controls, so the window must have set them.
    void expectRunning() {
        EXPECT_TRUE(frmMain->isRunning());
        EXPECT_FALSE(main.isEnabled(TCtl::btnProg));
        EXPECT_FALSE(main.isVisible(TCtl::btnClose));
        EXPECT_TRUE(main.isVisible(TCtl::btnCancel));
        EXPECT_FALSE(main.isEnabled(TCtl::cbxPort));
        EXPECT_TRUE(main.bBusy);
    }
};

// --- Start-up ------------------------------------------------------------------------------

struct TStartCase {
    const char* sName;
    // Handed to setIntern before the window is made. In the table "7149" gives internal mode,
    // while "1234" leaves the user a normal one.
    const char* sIntern; // nullptr: no setting
    std::vector<std::string> args;
    // 0 is a normal user, 1 internal mode, and 2 internal mode with the file functions, which
    // needs "f:+" as well as the setting.
    int nAccessLevel;
    bool bErase;
    bool bCheckClass, bCheckDeviceType, bCheckPlatform;
};

class StartUp : public WindowLogic, public ::testing::WithParamInterface<TStartCase> {};

// Follows one row from setting and arguments to the global flags, then to the layout they lead to.
// The setting is written before start(), since start() makes the window and runs its first idle
// call, after which the results are read.
TEST_P(StartUp, SettingsLayoutAndFirstIdle) {
    const TStartCase& c = GetParam();
    setIntern(c.sIntern);
    start(c.args);
    EXPECT_EQ(gnAccessLevel.load(), c.nAccessLevel);
    EXPECT_EQ(gbEraseMemory.load(), c.bErase);
    EXPECT_EQ(gbCheckClass.load(), c.bCheckClass);
    EXPECT_EQ(gbCheckDeviceType.load(), c.bCheckDeviceType);
    EXPECT_EQ(gbCheckPlatform.load(), c.bCheckPlatform);

    EXPECT_EQ(main.sCaption, "Korvex Firmware Update");
    EXPECT_EQ(main.texts[TCtl::menInfo], "Info v2021-11-19");
    EXPECT_EQ(main.nClientWidth, 444);
    EXPECT_EQ(main.nClientHeight, 220);
    EXPECT_EQ(main.isVisible(TCtl::chkReadInfoOnly), c.nAccessLevel > 0);
    EXPECT_FALSE(main.bReadInfoOnly);
    EXPECT_EQ(main.isVisible(TCtl::btnFile), c.nAccessLevel == 2);
    EXPECT_EQ(main.isVisible(TCtl::menInfoFile), c.nAccessLevel == 2);
    EXPECT_EQ(main.bounds[TCtl::btnClose], (TRect{250, 107, 139, 41}));
    // With the file functions "Update" shrinks from 139 to 69 wide to make room: it ends at 50 +
    // 69 = 119, and the file button follows 8 further on, at 127. Otherwise it fills 50 to 189.
    // "Close" stands at 250 in both cases.
    if (c.nAccessLevel == 2) {
        EXPECT_EQ(main.bounds[TCtl::btnProg], (TRect{50, 107, 69, 41}));
        EXPECT_EQ(main.bounds[TCtl::btnFile], (TRect{127, 107, 69, 41}));
    } else {
        EXPECT_EQ(main.bounds[TCtl::btnProg], (TRect{50, 107, 139, 41}));
    }
    // An erasing update is marked by "F" in the status line from the start, before any click, at
    // whatever access level the row has.
    EXPECT_EQ(main.sStatus, c.bErase ? "F" : "");
    EXPECT_EQ(frmMain->FsOpenDialogDir, "/opt/korvex");
    // The report records in every mode but is shown only in internal mode.
    EXPECT_EQ(protocol.bVisible, c.nAccessLevel > 0);
    expectIdle();
}

// The rows fix how arguments are read: "MF:+" and "F:+" show that case does not matter, and "mf:-"
// before "mf:+" leaves erasing off because the first one counts. Likewise "cp:+" before "cp:-"
// keeps the platform check on. The cc, cf, cp and f options need internal mode, whereas mf works
// without it.
INSTANTIATE_TEST_SUITE_P(
    Table, StartUp,
    ::testing::Values(
        TStartCase{"Normal", nullptr, {}, 0, false, true, true, true},
        TStartCase{"NormalOptionsNeedInternal",
                   nullptr,
                   {"cc:-", "cf:-", "cp:-", "f:+"},
                   0,
                   false,
                   true,
                   true,
                   true},
        TStartCase{"Erase", nullptr, {"MF:+"}, 0, true, true, true, true},
        TStartCase{"EraseFirstCounts", nullptr, {"mf:-", "mf:+"}, 0, false, true, true, true},
        TStartCase{"Internal", "7149", {}, 1, false, true, true, true},
        TStartCase{"InternalFiles", "7149", {"F:+"}, 2, false, true, true, true},
        TStartCase{"InternalChecksOff", "7149", {"cc:-", "cf:-", "cp:-"}, 1, false, false, false, false},
        TStartCase{"InternalValuesThatDoNothing",
                   "7149",
                   {"cc:", "cf:--", "cp:+", "cp:-"},
                   1,
                   false,
                   true,
                   true,
                   true},
        TStartCase{"OtherCode", "1234", {"f:+"}, 0, false, true, true, true}),
    [](const auto& info) { return std::string(info.param.sName); });

// Covers a filled and an empty list. With no ports the window must not select item 0:
// selectPortItem uses at(), which would throw on the empty list.
TEST_F(WindowLogic, PortListFilledAtStartWithTheFirstSelected) {
    FPorts = {"COM7", "COM3"};
    start();
    EXPECT_EQ(main.portItems, FPorts);
    EXPECT_EQ(main.sPort, "COM7");
    // The recorder outlives the window, so the port text of the first start has to be cleared by
    // hand. Otherwise "COM7" would still stand there and hide what the second start does.
    stop();
    FPorts.clear();
    main.sPort.clear();
    start();
    EXPECT_TRUE(main.portItems.empty());
    EXPECT_EQ(main.sPort, "");
}

// --- The questions and the run's states -----------------------------------------------------

struct TQuestionCase {
    const char* sName;
    const char* sIntern;
    std::vector<std::string> args;
    // The expected text in full, or nullptr where the click is to start the run straight away.
    const char* sQuestion; // nullptr: none
};

class Questions : public WindowLogic, public ::testing::WithParamInterface<TQuestionCase> {};

// Clicks "Update" twice, first with an empty answer queue, which TRecMain takes as "No", then with
// a queued "Yes". The line added beforehand shows which of the two clicks clears the report.
TEST_P(Questions, UpdateAsksTheRightQuestionAndOnlyYesStarts) {
    const TQuestionCase& c = GetParam();
    setIntern(c.sIntern);
    start(c.args);
    main.sPort = "COM9";
    frmProtocol->Add("from before");
    frmMain->btnProgClick(); // the answer is "No"
    // Without a question the first click has already started the run, so the steps about "No" and
    // "Yes" do not apply to this row.
    if (c.sQuestion == nullptr) {
        EXPECT_EQ(main.count("question"), 0);
        EXPECT_EQ(TFakeWorkers::ports.size(), 1u);
        return;
    }
    ASSERT_EQ(main.count("question"), 1);
    const TSeen& q = *main.last("question");
    EXPECT_EQ(q.sCaption, "Confirm");
    EXPECT_EQ(q.sText, c.sQuestion);
    EXPECT_EQ(q.buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(q.defaultAnswer, TDefaultAnswer::Yes) << "Return goes on";
    // "No" leaves everything as it was.
    EXPECT_TRUE(TFakeWorkers::ports.empty());
    EXPECT_EQ(reportTexts(), std::vector<std::string>{"from before"});
    EXPECT_FALSE(frmMain->isRunning());

    main.answers = {"Yes"};
    frmMain->btnProgClick();
    ASSERT_EQ(TFakeWorkers::ports.size(), 1u);
    EXPECT_EQ(TFakeWorkers::ports[0], "COM9");
    // The line from before is gone: an accepted update clears the report and then writes its start
    // line, while a refused one kept it.
    EXPECT_EQ(reportTexts(), std::vector<std::string>{"Start at serial port \"COM9\""});
}

// Erasing takes precedence over the saving question for a normal user, and it is asked in internal
// mode too. Internal mode without "mf:+" is the one row that asks nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Questions,
    ::testing::Values(
        TQuestionCase{"NormalSave",
                      nullptr,
                      {},
                      "Do you save your measurements ?\r\nDo you really continue without saving ?"},
        TQuestionCase{"NormalErase",
                      nullptr,
                      {"mf:+"},
                      "This update clears all measurements!\r\nDo you really continue ?"},
        TQuestionCase{"InternalNone", "7149", {}, nullptr},
        TQuestionCase{"InternalErase",
                      "7149",
                      {"mf:+", "f:+"},
                      "This update clears all measurements!\r\nDo you really continue ?"}),
    [](const auto& info) { return std::string(info.param.sName); });

TEST_F(WindowLogic, RunningStateThenIdleAfterTheFinalNotification) {
    start({"mf:+"});
    main.sPort = "COM4";
    main.bReadInfoOnly = true;
    main.answers = {"Yes"};
    // A cancel left over from earlier. The click has to clear it before it makes the worker, or
    // the new run would begin already cancelled; cancelAtStart holds {false} as the proof.
    gbCancel = true;
    frmMain->btnProgClick();
    expectRunning();
    EXPECT_EQ(TFakeWorkers::cancelAtStart, std::vector<bool>{false});
    EXPECT_TRUE(gbReadInfoOnly.load());
    EXPECT_EQ(main.sStatus, "Start at serial port \"COM4\"");
    EXPECT_EQ(main.nProgress, 0);
    // A second click while running starts nothing.
    frmMain->btnProgClick();
    frmMain->btnFileClick();
    EXPECT_EQ(TFakeWorkers::ports.size(), 1u);
    EXPECT_FALSE(main.isEnabled(TCtl::btnFile));
    EXPECT_FALSE(main.isEnabled(TCtl::menInfoFile));

    frmMain->WMUser(cNtfProgress, 42);
    EXPECT_EQ(main.nProgress, 42);
    EXPECT_EQ(main.titles.back(), "42%");
    EXPECT_EQ(main.taskbar.back(), 42);
    EXPECT_EQ(main.sCaption, "Korvex Firmware Update"); // the window's own caption stays
    EXPECT_EQ(reportTexts().back(), "Progress 42%");

    // Cancelling just raises the flag. The window stays in its running state until the worker
    // answers with a final notification, which the test sends on the next line but one.
    frmMain->btnCancelClick();
    EXPECT_TRUE(gbCancel.load());
    frmMain->WMUser(cNtfError, cErrCancelled);
    expectIdle();
    EXPECT_EQ(main.nProgress, 42); // the bar keeps its last position
    EXPECT_EQ(main.nBeeps, 1);
    EXPECT_EQ(main.sStatus, "Process cancelled!");
    ASSERT_EQ(main.count("message"), 1);
    EXPECT_EQ(main.last("message")->sText, "Process cancelled!");
}

// Where the system's entry for the program is the main window's caption (Linux), the
// caption carries the percentage in front of the program's name, and the name alone after
// the run; elsewhere (Windows: the taskbar button's own text) the caption stays.
struct TCaptionCase {
    const char* sName;
    bool bCaptionIsTaskbarEntry;
    // The two bytes after \xE2 complete a UTF-8 dash in the first row. A hex escape takes in all
    // hex digits that follow it, so the blank behind \x93 also keeps it apart from the text.
    const char* sRunning; // the caption at 42%
};

class Captions : public WindowLogic, public ::testing::WithParamInterface<TCaptionCase> {};

// The flag is set before the window is made, so it holds from the first caption on. In both rows
// the application title gets "42%"; what differs is whether the window's caption takes the
// percentage too.
TEST_P(Captions, CaptionDuringAndAfterARun) {
    main.bCaptionIsTaskbarEntry = GetParam().bCaptionIsTaskbarEntry;
    startInternal();
    EXPECT_EQ(main.sCaption, "Korvex Firmware Update");
    frmMain->btnProgClick();
    expectRunning();
    frmMain->WMUser(cNtfProgress, 42);
    EXPECT_EQ(main.titles.back(), "42%");
    EXPECT_EQ(main.sCaption, GetParam().sRunning);
    frmMain->WMUser(cNtfError, cErrCancelled);
    expectIdle();
    EXPECT_EQ(main.sCaption, "Korvex Firmware Update");
}

INSTANTIATE_TEST_SUITE_P(Table, Captions,
                         ::testing::Values(TCaptionCase{"CaptionIsTheTaskbarEntry", true,
                                                        "42% \xE2\x80\x93 Korvex Firmware Update"},
                                           TCaptionCase{"TaskbarHasItsOwnText", false,
                                                        "Korvex Firmware Update"}),
                         [](const auto& info) { return std::string(info.param.sName); });

// The starter is replaced by one that throws what std::thread throws when the system has no thread
// left. The run must then end through the ordinary failure path, with the worker count back at 0,
// or stop() would wait for its full 20 seconds.
TEST_F(WindowLogic, WorkerThatCannotStartEndsTheRunLikeAFailure) {
    start({"mf:+"});
    main.answers = {"Yes"};
    // The real worker, whose thread cannot be had.
    gCommThreadClass = &TKorvexCommThread::Create;
    const TThreadStarter keep = gStartThread;
    gStartThread = [](void (*)(TCommThread*), TCommThread*) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    frmMain->btnProgClick();
    // Put back before the first check, so that a failing ASSERT, which returns from the test,
    // cannot leave the throwing starter in place for later tests.
    gStartThread = keep;
    EXPECT_EQ(gnWorkersAlive.load(), 0);
    // Notifications wait in the queue until the test thread delivers them. Only after this can the
    // window know that the run has ended.
    notify.pump();
    expectIdle();
    ASSERT_EQ(main.count("message"), 1);
    EXPECT_EQ(main.last("message")->sText, "Fatal Exception has occurred!");
    // Closing now asks nothing: no run is left.
    main.closeMainWindow();
    EXPECT_TRUE(main.bCloseAccepted);
    // The one question is that of "Update" itself; closing has added none.
    EXPECT_EQ(main.count("question"), 1);
}

// --- Notifications ------------------------------------------------------------------------

class Notifications : public WindowLogic, public ::testing::WithParamInterface<ui_cases::TNoteCase> {};

// Sends one code to an idle window. The status is first set to "before", so a code that must not
// touch the status line can be told from one that writes it.
TEST_P(Notifications, InformingCodesGoToTheirOutlets) {
    const ui_cases::TNoteCase& c = GetParam();
    start();
    // Set after start() and before WMUser, because the texts that name an image are made from this
    // index when the notification arrives.
    gnFirmwareIndex = ui_cases::cSelectedImage; // the image the worker selected
    frmMain->setStatus("before");
    frmMain->WMUser(c.nCode, c.nValue);
    const std::vector<std::string> report = reportTexts();
    // A row without a text is a code the user is not told about: it must leave neither a report
    // line nor a new status.
    if (c.sText == nullptr) {
        EXPECT_TRUE(report.empty());
        EXPECT_EQ(main.sStatus, "before");
        return;
    }
    EXPECT_EQ(report, std::vector<std::string>{c.sText});
    EXPECT_EQ(main.sStatus, c.bStatus ? c.sText : "before");
    EXPECT_EQ(main.sHint, main.sStatus);
    EXPECT_EQ(main.count("message"), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Notifications, ::testing::ValuesIn(ui_cases::cNoteCases));

class Errors : public WindowLogic, public ::testing::WithParamInterface<ui_cases::TErrorCase> {};

// Each row says which of the three outlets an error reaches: report, status line and message
// window. The beep and the return to idle are common to all rows.
TEST_P(Errors, FailedRunEndsIdleBeepsAndShowsItsText) {
    const ui_cases::TErrorCase& c = GetParam();
    const std::string sText = ui_cases::errorText(c, "COM5");
    start({"mf:+"});
    main.sPort = "COM5";
    main.answers = {"Yes"};
    frmMain->btnProgClick();
    frmMain->setStatus("before");
    // Counted after the start line is in the report, so the comparison below measures what the
    // error alone adds: one line or none.
    const size_t nLines = frmProtocol->lines().size();
    frmMain->WMUser(cNtfError, c.nError);
    expectIdle();
    EXPECT_EQ(main.nBeeps, 1);
    const std::vector<std::string> report = reportTexts();
    EXPECT_EQ(report.size(), nLines + (c.bReport ? 1 : 0));
    if (c.bReport) {
        EXPECT_EQ(report.back(), sText);
    }
    EXPECT_EQ(main.sStatus, c.bStatus ? sText : "before");
    EXPECT_EQ(main.count("message"), c.bMessage ? 1 : 0);
    if (c.bMessage) {
        EXPECT_EQ(main.last("message")->sText, sText);
    }
    // Still the one worker of the click: none of these errors starts a repeat, unlike
    // cErrReadBack.
    EXPECT_EQ(TFakeWorkers::ports.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, Errors, ::testing::ValuesIn(ui_cases::cErrorCases));

TEST_F(WindowLogic, SuccessNamesTheSelectedImageAfterTheBarIsFull) {
    start({"mf:+"});
    main.answers = {"Yes"};
    frmMain->btnProgClick();
    // Set while the run is open, as the worker does. The success text names the version of the
    // image at this index, here 2.06.
    gnFirmwareIndex = 5; // what the worker chose
    frmMain->WMUser(cNtfDone, 0);
    expectIdle();
    ASSERT_EQ(main.count("message"), 1);
    EXPECT_EQ(main.last("message")->sText, "Update Korvex V2.06 succesfully completed.");
    // TRecMain's progress is copied into the entry when the message opens, so 100 here proves that
    // the bar was filled before the message and not after it.
    EXPECT_EQ(main.last("message")->nProgress, 100);
    EXPECT_EQ(main.sStatus, "Update Korvex V2.06 succesfully completed.");
    EXPECT_EQ(main.nBeeps, 0);
}

// The repeat asks nothing. The answer queue holds a single "Yes", which the click uses up, so a
// second question would be answered "No" and no second worker would appear.
TEST_F(WindowLogic, ReadBackErrorStartsANewRunAtOnce) {
    start({"mf:+"});
    main.sPort = "COM6";
    main.answers = {"Yes"};
    frmMain->btnProgClick();
    // A read-back error drops a pending cancel for the new run. A communication repeat does the
    // opposite and keeps it, so the two paths must not be merged without care.
    gbCancel = true;
    frmMain->WMUser(cNtfLineMismatch, 12);
    frmMain->WMUser(cNtfError, cErrReadBack);
    expectRunning();
    EXPECT_EQ(main.nBeeps, 1);
    EXPECT_EQ(main.count("message"), 0);
    EXPECT_EQ(TFakeWorkers::ports, (std::vector<std::string>{"COM6", "COM6"}));
    EXPECT_EQ(TFakeWorkers::cancelAtStart.back(), false); // not carried over
    const std::vector<std::string> report = reportTexts();
    // The last three lines are the fault, the reason for the repeat and the new start. The first
    // start line must still be in front of them, since a repeat does not clear the report.
    const std::vector<std::string> tail(report.end() - 3, report.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"Programming error at line 12 !", "Repeat because programming error!",
                                        "Start at serial port \"COM6\""}));
    EXPECT_EQ(report.front(), "Start at serial port \"COM6\""); // the report was not cleared
}

// What a run leaves the logger with is told with an outcome that ends the run, not with one
// that is repeated, and not with a later run's outcome.
TEST_F(WindowLogic, LoggerLeftInItsBootloaderIsToldWithTheFinalOutcome) {
    start({"mf:+"});
    main.sPort = "COM6";
    // One "Yes" for each of the two clicks in this test. The repeat between them takes no answer.
    main.answers = {"Yes", "Yes"};
    const std::string sLeft =
        "The logger is left in its bootloader without a complete firmware: update it again to complete it.";
    frmMain->btnProgClick();
    frmMain->WMUser(cNtfLineMismatch, 12);
    frmMain->WMUser(cNtfLoggerState, cLoggerFirmwareIncomplete);
    frmMain->WMUser(cNtfError, cErrReadBack);
    expectRunning();
    EXPECT_EQ(reportTexts().back(), "Start at serial port \"COM6\"");
    for (const std::string& s : reportTexts())
        EXPECT_NE(s, sLeft) << "a repeated run says nothing of it";

    // The logger's state arrives before the outcome and is held until then. The repeat above has
    // dropped the first one, so it has to be sent again for this run.
    frmMain->WMUser(cNtfLoggerState, cLoggerFirmwareIncomplete);
    frmMain->WMUser(cNtfError, cErrInvalidAnswer);
    expectIdle();
    const std::string sOutcome = "Aborted because the logger transmitted an invalid answer!";
    EXPECT_EQ(main.sStatus, sOutcome);
    ASSERT_EQ(main.count("message"), 1);
    // The message joins both texts with a line break, the report gets them as two lines, and the
    // status line shows the outcome alone.
    EXPECT_EQ(main.last("message")->sText, sOutcome + "\n" + sLeft);
    const std::vector<std::string> report = reportTexts();
    EXPECT_EQ(std::vector<std::string>(report.end() - 2, report.end()),
              (std::vector<std::string>{sOutcome, sLeft}));

    // This run reports no logger state. Its message must therefore be the bare outcome, which
    // shows that the state of the previous run has been forgotten.
    frmMain->btnProgClick();
    frmMain->WMUser(cNtfError, cErrNoUpdate);
    ASSERT_EQ(main.count("message"), 2);
    EXPECT_EQ(main.last("message")->sText, "Aborted because no update is available for this logger!");
}

TEST_F(WindowLogic, CommunicationRepeatWaitsAndKeepsACancel) {
    start({"mf:+"});
    main.sPort = "COM8";
    main.answers = {"Yes"};
    frmMain->btnProgClick();
    // The fixture's divisor of 20 would shorten the pause of 1500 ms to 75 ms, and the lower bound
    // checked below would fail.
    gnSleepDivisor = 1; // the pause itself is what this test looks at
    gbCancel = true;    // the user pressed "Cancel" during the run that failed
    // WMUser itself waits out the pause before it starts the new worker, so the time around the
    // call measures it. A steady clock is not moved by changes of the system time.
    const auto t0 = std::chrono::steady_clock::now();
    frmMain->WMUser(cNtfRepeat, static_cast<int32_t>(TCmd::tCMD0));
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    expectRunning();
    EXPECT_EQ(TFakeWorkers::ports, (std::vector<std::string>{"COM8", "COM8"}));
    // The new worker sees the cancel already raised and can end at once. Clearing the flag on this
    // path would lose a click the user made while the failing run was still going.
    EXPECT_EQ(TFakeWorkers::cancelAtStart.back(), true);
    EXPECT_TRUE(gbCancel.load());
    const std::vector<std::string> report = reportTexts();
    EXPECT_EQ(report, (std::vector<std::string>{"Start at serial port \"COM8\"",
                                                "Repeat update because communication error!",
                                                "Start at serial port \"COM8\""}));
    EXPECT_EQ(main.nBeeps, 0);
}

// --- Closing -----------------------------------------------------------------------------------

TEST_F(WindowLogic, ClosingAsksOnlyDuringARunAndNoKeepsItGoing) {
    start({"mf:+"});
    main.answers = {"Yes"};
    frmMain->btnProgClick();
    // The first answer was used up by the "Update" question, so this one is for the question about
    // closing. That makes two questions in all below.
    main.answers = {"No"};
    frmMain->menFileExitClick();
    EXPECT_FALSE(main.bCloseAccepted);
    EXPECT_FALSE(gbCancel.load());
    ASSERT_EQ(main.count("question"), 2);
    EXPECT_EQ(main.last("question")->sText,
              "The update is not finished!\r\nDo you really close the program ?");
    EXPECT_EQ(main.last("question")->defaultAnswer, TDefaultAnswer::No) << "Return keeps the update going";
    expectRunning();

    main.answers = {"Yes"};
    frmMain->btnCloseClick();
    EXPECT_TRUE(main.bCloseAccepted);
    // Closing during a run also cancels it, so that the worker comes to an end; stop() waits for
    // that before it deletes the window.
    EXPECT_TRUE(gbCancel.load());
    // What the ending worker still posts is not shown any more.
    frmMain->WMUser(cNtfError, cErrCancelled);
    EXPECT_EQ(main.count("message"), 0);
    EXPECT_FALSE(protocol.bVisible);
}

// A run that ends while the question about closing is open has answered it: the question
// goes (as "No") before the final message opens, and the window stays.
struct TStaleCase {
    const char* sName;
    int32_t nCode;
    int32_t nValue;
    // Just the beginning of the expected message. The "Done" row sets no image index, so the
    // version inside its text is left open.
    const char* sMessage;
};

class StaleQuestion : public WindowLogic, public ::testing::WithParamInterface<TStaleCase> {};

// whileAsking delivers the end of the run from inside askYesNo, as a modal loop would. The window
// calls dismissQuestion, which makes askYesNo return false although "Yes" is queued, and so the
// program stays open.
TEST_P(StaleQuestion, EndOfTheRunClosesTheQuestionBeforeTheMessage) {
    startInternal();
    frmMain->btnProgClick();
    expectRunning();
    main.answers = {"Yes"}; // what the user would have answered, too late
    main.whileAsking = [this] { frmMain->WMUser(GetParam().nCode, GetParam().nValue); };
    frmMain->btnCloseClick();
    EXPECT_FALSE(main.bCloseAccepted);
    expectIdle();
    std::vector<std::string> kinds;
    for (const TSeen& s : main.seen)
        kinds.push_back(s.sKind);
    // The order is the point: the question must be gone before the message opens, or two modal
    // windows would lie over each other. Internal mode keeps the "Update" question out of this
    // list.
    EXPECT_EQ(kinds, (std::vector<std::string>{"question", "dismissed", "message"}));
    // rfind with position 0 can match only at the start of the string, so a result of 0 means that
    // the text begins with the expected words.
    EXPECT_EQ(main.last("message")->sText.rfind(GetParam().sMessage, 0), 0u) << main.last("message")->sText;
}

INSTANTIATE_TEST_SUITE_P(Table, StaleQuestion,
                         ::testing::Values(TStaleCase{"Done", cNtfDone, 0, "Update "},
                                           TStaleCase{"Failed", cNtfError, cErrCancelled,
                                                      "Process cancelled!"}),
                         [](const auto& info) { return std::string(info.param.sName); });

// A read-back error is followed by a new run, so the question about closing an unfinished update
// still holds. It gets the user's own "No" and is not dismissed.
TEST_F(WindowLogic, ReadBackErrorLeavesTheQuestionOpen) {
    startInternal();
    frmMain->btnProgClick();
    main.answers = {"No"};
    main.whileAsking = [] { frmMain->WMUser(cNtfError, cErrReadBack); };
    frmMain->btnCloseClick();
    EXPECT_EQ(main.count("dismissed"), 0);
    expectRunning();
}

// By keyboard alone: the focus never rests on a disabled "Update" or a hidden "Cancel".
TEST_F(WindowLogic, FocusGoesToCancelForTheRunAndBackToUpdate) {
    startInternal();
    EXPECT_TRUE(main.focusTrail.empty()); // the port box keeps the first focus
    frmMain->btnProgClick();
    // During the run "Update" is disabled and "Close" is hidden, which leaves "Cancel" as the
    // button to use. The trail records every move, so an extra one would fail here too.
    EXPECT_EQ(main.focusTrail, std::vector<TCtl>{TCtl::btnCancel});
    frmMain->WMUser(cNtfError, cErrCancelled);
    EXPECT_EQ(main.focusTrail, (std::vector<TCtl>{TCtl::btnCancel, TCtl::btnProg}));
}

// A name pasted from a list brings blanks along; those around it go, those inside stay.
TEST_F(WindowLogic, PortNameWithoutSurroundingBlanks) {
    for (const char* sTyped : {"COM10 ", " \tCOM10", "COM10"}) {
        startInternal();
        main.sPort = sTyped;
        frmMain->btnProgClick();
        // The list grows with every pass of the loop, so the latest entry is the one that belongs
        // to this spelling.
        EXPECT_EQ(TFakeWorkers::ports.back(), "COM10") << '"' << sTyped << '"';
        EXPECT_EQ(main.sStatus, "Start at serial port \"COM10\"");
        frmMain->WMUser(cNtfError, cErrCancelled);
        // start() makes a new window and forms, so the current ones must be taken down before the
        // next pass.
        stop();
    }
    EXPECT_EQ(trimPortName(" /dev/serial/by-id/usb-FTDI My Cable-if00-port0 "),
              "/dev/serial/by-id/usb-FTDI My Cable-if00-port0");
    // A text of blanks alone becomes empty.
    EXPECT_EQ(trimPortName(" \t "), "");
}

// Every letter that Alt selects is in its control's visible text, which stays as it is.
TEST(Mnemonics, MarkedOnceInTheVisibleText) {
    // mnemonicOf returns '\0' for a control without a letter. For the others the search is
    // case-sensitive, so the letter must be given just as it stands in the text.
    for (const TControlLayout& c : cMainControls) {
        const char cLetter = mnemonicOf(c.ctl);
        if (cLetter != '\0') {
            EXPECT_NE(std::string(c.pText).find(cLetter), std::string::npos) << c.pText;
        }
    }
    EXPECT_EQ(withMnemonic("Update", 'U'), "&Update");
    EXPECT_EQ(withMnemonic("Close", 'l'), "C&lose");
    EXPECT_EQ(withMnemonic("Read info only", 'R'), "&Read info only");
    // An ampersand in the text is doubled so that it shows as itself, and a single one then marks
    // the letter: "R&D" becomes "R&&" followed by "&D".
    EXPECT_EQ(withMnemonic("R&D", 'D'), "R&&&D");
    // A letter the text does not contain leaves it unchanged.
    EXPECT_EQ(withMnemonic("Exit", 'q'), "Exit");
    EXPECT_EQ(withMnemonic("Info v2021-11-19", 'I'), "&Info v2021-11-19");
}

TEST_F(WindowLogic, ClosingWhileIdleAsksNothing) {
    start();
    frmMain->btnCloseClick();
    EXPECT_TRUE(main.bCloseAccepted);
    EXPECT_EQ(main.count("question"), 0);
}

// --- The port list follows the system -------------------------------------------------------

struct TDeviceCase {
    const char* sName;
    bool bActive, bRunning, bDroppedBefore;
    // How often the list must be closed and dropped down. A list that was already open is closed
    // once for the refill and dropped again, which gives 1 and 1.
    int nCloses, nDrops;
};

class DeviceChange : public WindowLogic, public ::testing::WithParamInterface<TDeviceCase> {};

// The port in the box is one that has just vanished. The items must change while the text stays,
// because the user may have typed or chosen it on purpose.
TEST_P(DeviceChange, RefillsKeepsTheTextAndDropsDownOnlyWhenActiveAndIdle) {
    const TDeviceCase& c = GetParam();
    FPorts = {"COM3"};
    start({"mf:+"});
    if (c.bRunning) {
        main.answers = {"Yes"};
        frmMain->btnProgClick();
    }
    main.bActive = c.bActive;
    main.bDropped = c.bDroppedBefore;
    main.sPort = "COM3";
    FPorts = {"COM5", "COM6"}; // COM3 is gone
    // Laid out as the header of a device broadcast: its size of 3 * 4 = 12 bytes, the device type,
    // and a reserved field.
    const uint32_t header[3] = {12, cDbtDevtypPort, 0};
    frmMain->WMDeviceChange(cDbtDeviceArrival, header);
    EXPECT_EQ(main.portItems, FPorts);
    EXPECT_EQ(main.sPort, "COM3");
    EXPECT_EQ(main.nCloses, c.nCloses);
    EXPECT_EQ(main.nDrops, c.nDrops);
}

// A list dropping down by itself would disturb a user who works in another program or has an
// update running, so those two rows expect no drop although the items are refilled.
INSTANTIATE_TEST_SUITE_P(Table, DeviceChange,
                         ::testing::Values(TDeviceCase{"ActiveIdle", true, false, false, 0, 1},
                                           TDeviceCase{"ActiveIdleAlreadyDropped", true, false, true, 1, 1},
                                           TDeviceCase{"Inactive", false, false, false, 0, 0},
                                           TDeviceCase{"Running", true, true, false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.sName); });

TEST_F(WindowLogic, OtherDeviceEventsChangeNothing) {
    FPorts = {"COM3"};
    start();
    // Changed before the events, so that any refill would be seen at once as "COM5" in the items.
    FPorts = {"COM5"};
    const uint32_t volume[3] = {12, 2, 0};
    const uint32_t port[3] = {12, cDbtDevtypPort, 0};
    frmMain->WMDeviceChange(cDbtDeviceArrival, volume);
    frmMain->WMDeviceChange(0x0007, nullptr); // DBT_DEVNODES_CHANGED carries no header
    frmMain->WMDeviceChange(0x8001, port);    // query remove
    EXPECT_EQ(main.portItems, std::vector<std::string>{"COM3"});
    EXPECT_EQ(main.nDrops, 0);
    // The counter-check: a removal with the same port header does refill the list, so the events
    // above were ignored for their kind and not because the refill is dead.
    frmMain->WMDeviceChange(cDbtDeviceRemoveComplete, port);
    EXPECT_EQ(main.portItems, std::vector<std::string>{"COM5"});
}

// --- Where the secondary windows go -----------------------------------------------------------

TEST_F(WindowLogic, ReportHangsUnderTheMainWindowAndFollowsIt) {
    main.frame = {100, 200, 450, 270};
    start();
    // The top is the main window's lower edge, 200 + 270 = 470. Left and width are taken from the
    // main window, while the height of 180 stays the report's own.
    EXPECT_EQ(protocol.rect, (TRect{100, 470, 450, 180}));
    const int nMoves = protocol.nMoves;
    // A move that changes nothing must not reach the face.
    frmMain->WMMove(); // already in place: not moved again
    EXPECT_EQ(protocol.nMoves, nMoves);
    main.frame = {300, 50, 450, 270};
    frmMain->WMMove();
    EXPECT_EQ(protocol.rect, (TRect{300, 320, 450, 180})); // the width stays as made
    main.frame = {300, 50, 600, 270};
    frmMain->WMMove();
    EXPECT_EQ(protocol.rect.nWidth, 450);
}

TEST_F(WindowLogic, ReportRecordsForNormalUsersAndOnlyUpdateClearsIt) {
    start({"mf:+"});
    EXPECT_FALSE(protocol.bVisible);
    frmMain->addToReport("kept");
    EXPECT_EQ(reportTexts(), std::vector<std::string>{"kept"});
    const std::string sLine = frmProtocol->lines().back();
    // The stamp takes 8 characters and the arrow 4, which with the 4 of "kept" makes 16.
    // reportTexts() cuts off those 12, so a change to this form breaks the other report checks as
    // well.
    ASSERT_EQ(sLine.size(), 12u + 4u);
    EXPECT_EQ(sLine.substr(8, 4), " -> ");
    EXPECT_EQ(sLine[2], '-');
    EXPECT_EQ(sLine[5], '-');
    // A hidden report window is still given its lines, so it is complete whenever it is shown.
    protocol.fireBatchTimer();
    EXPECT_EQ(protocol.lines, frmProtocol->lines());
}

// The report's lines reach its window in batches: the first waiting line starts the
// timer, every line that comes before it runs out goes with it in one insertion, in order,
// and the next line starts the timer anew. Clearing drops the waiting lines.
TEST_F(WindowLogic, ReportLinesReachTheWindowInBatches) {
    startInternal();
    for (const char* sLine : {"one", "two", "three"})
        frmMain->addToReport(sLine);
    EXPECT_EQ(protocol.timerStarts, std::vector<int>{cReportBatchMs}) << "one timer for the burst";
    EXPECT_TRUE(protocol.batches.empty()) << "nothing shown before the timer runs out";
    EXPECT_EQ(reportTexts().size(), 3u) << "the report holds them at once";
    protocol.fireBatchTimer();
    ASSERT_EQ(protocol.batches.size(), 1u);
    EXPECT_EQ(protocol.batches[0], frmProtocol->lines());
    EXPECT_TRUE(frmProtocol->pendingLines().empty());

    frmMain->addToReport("four");
    EXPECT_EQ(protocol.timerStarts.size(), 2u) << "the next line starts the timer anew";
    protocol.fireBatchTimer();
    ASSERT_EQ(protocol.batches.size(), 2u);
    // A batch holds just the lines that came since the last one. Sending the whole report again
    // would show its earlier lines twice.
    EXPECT_EQ(protocol.batches[1], std::vector<std::string>{frmProtocol->lines().back()});
    EXPECT_EQ(protocol.lines, frmProtocol->lines());

    // Cleared while a line waits and its timer runs: that line never shows; a line after
    // the clearing goes with the running timer.
    frmMain->addToReport("waiting");
    frmProtocol->Clear();
    frmMain->addToReport("after");
    protocol.fireBatchTimer();
    // fireBatchTimer does nothing while no timer runs, so the third batch also proves that
    // clearing has left the timer of "waiting" running.
    ASSERT_EQ(protocol.batches.size(), 3u);
    EXPECT_EQ(protocol.batches[2], frmProtocol->lines());
    EXPECT_EQ(reportTexts(), std::vector<std::string>{"after"});
    EXPECT_EQ(protocol.lines, frmProtocol->lines());
}

// F6 moves between the main window and the shown report; Escape in the report cancels a
// run, as "Cancel" does, and does nothing when no run is in progress.
TEST_F(WindowLogic, KeysMoveBetweenTheWindowsAndEscapeInTheReportCancels) {
    // Internal mode is needed here because F6 can lead only to a report that is shown.
    startInternal();
    ASSERT_TRUE(protocol.bVisible);
    frmMain->FormKeyF6();
    EXPECT_EQ(protocol.nActivations, 1) << "F6 in the main window";
    frmProtocol->FormKeyF6();
    EXPECT_EQ(main.nActivations, 1) << "F6 in the report";

    // The flag is global, and stop() raises it at the end of every test that had a window. It is
    // lowered here so that the check after Escape depends on that key alone.
    gbCancel = false;
    frmProtocol->FormKeyEscape();
    EXPECT_FALSE(gbCancel.load());
    EXPECT_TRUE(protocol.bVisible) << "Escape leaves the idle report as it is";
    expectIdle();

    frmMain->btnProgClick();
    expectRunning();
    frmProtocol->FormKeyEscape();
    EXPECT_TRUE(gbCancel.load()) << "Escape in the report during a run";
    frmMain->WMUser(cNtfError, cErrCancelled);
    expectIdle();
    // Both counts are still those of the two F6 presses: neither Escape nor the run has moved the
    // user to another window.
    EXPECT_EQ(main.nActivations, 1);
    EXPECT_EQ(protocol.nActivations, 1);
}

// A user without the report shown has nowhere to go with F6.
TEST_F(WindowLogic, F6StaysInTheMainWindowWithoutTheReport) {
    start({"mf:+"});
    ASSERT_FALSE(protocol.bVisible);
    frmMain->FormKeyF6();
    EXPECT_EQ(protocol.nActivations, 0);
}

TEST_F(WindowLogic, MessageWindowLiesOverTheLowerPartOfTheMainWindow) {
    start();
    message.rect = {0, 0, 451, 140};
    frmMessage->showMsg("first line\r\nsecond line", 100, 200, 450, 270);
    // The message is inset by 10 on the left, right and bottom: left 100 + 10, width 450 - 20 =
    // 430, top 200 + 270 - 140 - 10 = 320. The second frame gives 60 + 300 - 140 - 10 = 210 in the
    // same way.
    EXPECT_EQ(message.rect, (TRect{110, 320, 430, 140}));
    EXPECT_EQ(main.last("message")->sText, "first line\r\nsecond line");
    // showInfo places it by the main window's frame.
    main.frame = {40, 60, 460, 300};
    frmMain->showInfo("done");
    EXPECT_EQ(message.rect, (TRect{50, 210, 440, 140}));
}

TEST_F(WindowLogic, ShowInfoWithoutTheMessageWindowUsesTheStandardBox) {
    start();
    TfrmMessage* pKept = frmMessage;
    frmMessage = nullptr;
    frmMain->showInfo("plain");
    // Restored before the checks, since a failing ASSERT would return from the test and the
    // teardown would then find no message window to free.
    frmMessage = pKept;
    ASSERT_EQ(main.count("standard"), 1);
    EXPECT_EQ(main.last("standard")->sText, "plain");
}

TEST_F(WindowLogic, OverviewRowsColumnsAndPlaceOnEveryOpening) {
    start();
    main.frame = {100, 200, 450, 270};
    frmMain->menInfoFirmwareClick();
    main.frame = {10, 20, 450, 300};
    frmMain->menInfoFirmwareClick();
    ASSERT_EQ(main.count("overview"), 2);
    for (const TSeen& s : main.seen) {
        // Six rows at both openings: the rows are cleared each time, or the second opening would
        // show twelve.
        ASSERT_EQ(s.rows.size(), 6u);
        EXPECT_EQ(s.rows.front(), (std::vector<std::string>{"Korvex", "2.06", "F5328 A", "A9e",
                                                            "19.11.2021 17:45:36", "3.0"}));
        EXPECT_EQ(s.rows.back(), (std::vector<std::string>{"Korvex", "1.06", "F1612 B", "A2",
                                                           "08.12.2009 07:40:08", "2.0"}));
    }
    // The overview takes its left, top and outer height from the main window as it stands at that
    // opening. The 0 is no width of the window: the recorder leaves that field empty because
    // place() is given a client width instead.
    EXPECT_EQ(main.seen[0].frame, (TRect{100, 200, 0, 270}));
    EXPECT_EQ(main.seen[1].frame, (TRect{10, 20, 0, 300}));
    // Each column: the larger of its header's and its widest entry's fit, plus 5.
    int nTotal = 0;
    for (int i = 0; i < cInfoColumnCount; ++i) {
        // The fits come from the recorder's own measure of 7 per character plus 12. An entry of 19
        // characters, such as a full date and time, needs 7 * 19 + 12 = 145, and its column
        // becomes 150 if nothing in it is wider.
        const int nWant = std::max(info.headerFitWidth(i), info.entriesFitWidth(i)) + 5;
        EXPECT_EQ(info.widths[static_cast<size_t>(i)], nWant) << cInfoColumns[i];
        nTotal += nWant;
    }
    EXPECT_EQ(info.nClientWidth, nTotal + 30);
}

TEST_F(WindowLogic, FileVersionPutsTheFileFirstOrShowsTheError) {
    const std::filesystem::path dir = std::filesystem::path(FsConfigHome) / "files";
    std::filesystem::create_directories(dir);
    const std::string sGood = (dir / "good.fw").string();
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before the window reads it.
    std::ofstream(sGood) << "bootloader=7\nbootloader version=0\nclass=4711\nversionH=3\nversionL=1\n"
                            "platform=77\nprint=88\ndate=01.02.2026 03:04:05\n:00000001FF\n";
    const std::string sBad = (dir / "bad.fw").string();
    std::ofstream(sBad) << "bootloader=3\nbootloader version=x\n";
    start({});
    // One file for each of the first three clicks, in this order. The fourth finds the queue
    // empty, which the window sees as a cancelled dialog.
    main.files = {sBad, sGood, (dir / "missing.fw").string()};
    frmMain->menInfoFileClick();
    EXPECT_EQ(main.count("overview"), 0);
    ASSERT_EQ(main.count("error"), 1);
    EXPECT_FALSE(main.last("error")->sText.empty());
    frmMain->menInfoFileClick();
    ASSERT_EQ(main.count("overview"), 1);
    EXPECT_EQ(gnFirmwareIndex.load(), 0);
    const auto& rows = main.last("overview")->rows;
    // The file's row stands in front of the six built-in ones. Its version is made from versionH=3
    // and versionL=1 as "3.01", with two digits after the point, and class, platform and print
    // values without a known name show as "?".
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"?", "3.01", "?", "?", "01.02.2026 03:04:05", "65535.0"}));
    EXPECT_EQ(rows[0][4], "01.02.2026 03:04:05");
    frmMain->menInfoFileClick(); // a file that is not there: nothing
    frmMain->menInfoFileClick(); // cancelled: nothing
    EXPECT_EQ(main.count("overview"), 1);
    EXPECT_EQ(main.count("error"), 1);
}

} // namespace

namespace {

// "Update" with a file: an image that fails the checks of the built-in images is refused
// with its first fault before any worker (and so any port) is started; one that cannot
// be read keeps the text it always had.
TEST_F(WindowLogic, FileWhoseImageFailsItsChecksStartsNoRun) {
    const std::filesystem::path dir = std::filesystem::path(FsConfigHome) / "files";
    std::filesystem::create_directories(dir);
    const std::string sVectorFirst = (dir / "vector-first.fw").string();
    // A byte-addressed image whose vector block (0xF7C0) stands before another record.
    auto record = [](uint16_t nAddress) { return hexRecord(nAddress, 0, std::vector<uint8_t>(64, 0)); };
    // The header is readable, so the refusal comes from the records alone. F7C0 stands before
    // 4400, which makes the second record the first one out of order, and the message names that
    // record and both addresses.
    std::ofstream(sVectorFirst)
        << "bootloader=2\nbootloader version=1\nclass=26119\nversionH=1\nversionL=50\n"
           "platform=4\nprint=10\ndate=x\n"
        << record(0xF7C0) << "\n"
        << record(0x4400) << "\n:00000001FF\n";
    startInternal({"F:+"});
    main.files = {sVectorFirst, (dir / "missing.fw").string()};
    frmMain->btnFileClick();
    EXPECT_TRUE(TFakeWorkers::ports.empty()) << "no run started";
    EXPECT_FALSE(frmMain->isRunning());
    // The refused image must not stay selected: -1 means that no image is chosen.
    EXPECT_EQ(gnFirmwareIndex.load(), -1);
    ASSERT_EQ(main.count("message"), 1);
    EXPECT_EQ(main.last("message")->sText, "Aborted because the file \"" + sVectorFirst +
                                               "\" is no firmware image that can be sent: record 2: address "
                                               "4400 does not follow F7C0: the records must stand in "
                                               "ascending address order!");
    frmMain->btnFileClick();
    EXPECT_TRUE(TFakeWorkers::ports.empty());
    // A missing file gets a message here, whereas the file overview passes over it silently,
    // because a user who asked for an update has to learn that none was started.
    EXPECT_EQ(main.last("message")->sText,
              "Aborted because the file \"" + (dir / "missing.fw").string() + "\" cannot be read!");
}

} // namespace
