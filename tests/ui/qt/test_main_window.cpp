// The main window: layout by access level, start-up options, the questions before an
// update and before closing, the idle and running states, and the "File" button.
#include "ui_kit.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>

#include <filesystem>
#include <fstream>

namespace {

using namespace ui_test;

// --- Start-up options ---------------------------------------------------------------

struct TStartCase {
    // Doubles as the last part of the generated test's name, so it has to be unique in the table
    // and made of letters, digits or underscores, as GoogleTest demands.
    const char* sName;
    const char* sIntern; // value of "intern" in the settings file, nullptr: no file
    std::vector<std::string> args;
    // From here on the fields are the values expected after start-up, not inputs. The three checks
    // are on unless an accepted option turns them off.
    bool bErase;
    bool bCheckClass;
    bool bCheckDeviceType;
    bool bCheckPlatform;
    // 0 without the right "intern" value, 1 with it, 2 when "f:+" is given as well.
    int nAccessLevel;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TStartCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TStartCase& c, std::ostream* os) {
    *os << c.sName;
}

// TUiTest supplies the window and its helpers, WithParamInterface the table row. Each row runs as
// a test of its own with a fresh fixture.
class StartOptions : public TUiTest, public ::testing::WithParamInterface<TStartCase> {};

// One row sets both inputs, the settings file and the arguments, and then checks two layers: the
// global run settings that the options end up in, and the parts of the window that depend on the
// access level.
TEST_P(StartOptions, SetTheRunSettingsAndWhatTheWindowShows) {
    const TStartCase& c = GetParam();
    // Has to come before start(), since the meaning of the arguments depends on it: "f:+" gives
    // level 2 with "7149" but leaves level 0 without a file.
    setIntern(c.sIntern);
    start(c.args);
    EXPECT_EQ(gbEraseMemory.load(), c.bErase);
    EXPECT_EQ(gbCheckClass.load(), c.bCheckClass);
    EXPECT_EQ(gbCheckDeviceType.load(), c.bCheckDeviceType);
    EXPECT_EQ(gbCheckPlatform.load(), c.bCheckPlatform);
    EXPECT_EQ(gnAccessLevel.load(), c.nAccessLevel);
    // No option in the table turns this on, so it is expected off for every row.
    EXPECT_FALSE(gbReadInfoOnly.load());
    // What the level shows: the check box, the file functions, the report window.
    EXPECT_EQ(qtMain->chkReadInfoOnly->isVisible(), c.nAccessLevel > 0);
    EXPECT_FALSE(qtMain->chkReadInfoOnly->isChecked());
    EXPECT_EQ(qtMain->btnFile->isVisible(), c.nAccessLevel == 2);
    EXPECT_EQ(qtMain->menInfoFile->isVisible(), c.nAccessLevel == 2);
    EXPECT_EQ(qtProtocol->isVisible(), c.nAccessLevel > 0);
    // The status line is the window's one sign here that erasing is on: "F" with "mf:+", otherwise
    // empty.
    EXPECT_EQ(qtMain->statusText(), c.bErase ? "F" : "");
    EXPECT_FALSE(frmMain->isRunning());
}

// Columns after the arguments: erase, check class, check device type, check platform, level. The
// rows pin these rules: "mf:" works at every level, the other prefixes need "7149"; prefixes
// ignore case; the first argument with a prefix wins, so "mf:+", "mf:-" leaves erase on; a value
// of the wrong length does nothing, so "cc:" and "cc:--" keep the class check on.
const TStartCase cStartCases[] = {
    {"Plain", nullptr, {}, false, true, true, true, 0},
    {"InternalOptionsIgnoredWithoutSetting",
     nullptr,
     {"cc:-", "cf:-", "cp:-", "f:+"},
     false,
     true,
     true,
     true,
     0},
    {"EraseForEveryone", nullptr, {"mf:+"}, true, true, true, true, 0},
    {"ErasePrefixIgnoresCase", nullptr, {"MF:+"}, true, true, true, true, 0},
    {"EraseFirstArgumentCounts", nullptr, {"mf:+", "mf:-"}, true, true, true, true, 0},
    {"EraseOff", nullptr, {"mf:-"}, false, true, true, true, 0},
    {"EraseWithoutValueOrWithTwo", nullptr, {"mf:", "mf:++"}, false, true, true, true, 0},
    {"Internal", "7149", {}, false, true, true, true, 1},
    {"InternalWithFiles", "7149", {"f:+"}, false, true, true, true, 2},
    {"InternalWithFilesUpperCase", "7149", {"F:+"}, false, true, true, true, 2},
    {"InternalFilesOtherValue", "7149", {"f:-"}, false, true, true, true, 1},
    {"InternalChecksOff", "7149", {"cc:-", "cf:-", "cp:-"}, false, false, false, false, 1},
    {"InternalCheckValuesThatDoNothing", "7149", {"cc:", "cc:--", "cf:+"}, false, true, true, true, 1},
    {"InternalFirstOfTwoCounts", "7149", {"cp:+", "cp:-"}, false, true, true, true, 1},
    {"InternalWithErase", "7149", {"mf:+", "f:+"}, true, true, true, true, 2},
    {"OtherCode", "7148", {"f:+", "cc:-"}, false, true, true, true, 0},
    {"NotAnInteger", "abc", {"f:+"}, false, true, true, true, 0},
};

// The lambda names each test after its row instead of its index, so moving or inserting rows does
// not rename the others.
INSTANTIATE_TEST_SUITE_P(Table, StartOptions, ::testing::ValuesIn(cStartCases),
                         [](const auto& info) { return std::string(info.param.sName); });

// --- Captions, layout -----------------------------------------------------------------

class MainWindow : public TUiTest {};

// Pins the fixed design in pixels and words. A deliberate change of the layout has to be made here
// too, and in LayoutByAccessLevel for what depends on the level.
TEST_F(MainWindow, CaptionsMenuAndDesignedControls) {
    start();
    EXPECT_EQ(qtMain->windowTitle(), "Korvex Firmware Update");
    EXPECT_EQ(qtMain->applicationTitle(), "Korvex Firmware Update");
    // The visible words as designed, with the letter that Alt selects marked ('&').
    EXPECT_EQ(qtMain->menInfo->title(), "&Info v2021-11-19");
    // Opened, the menu is heard by its name.
    QAccessibleInterface* pMenu = QAccessible::queryAccessibleInterface(qtMain->menInfo);
    // The assertion leaves the test here, before the pointer is used in the next check.
    ASSERT_NE(pMenu, nullptr);
    EXPECT_EQ(pMenu->text(QAccessible::Name), "Info v2021-11-19");
    QStringList menu;
    // actions() returns invisible actions as well, so this list pins the order and the words of
    // the entries, not which of them show at this level.
    for (QAction* pAction : qtMain->menInfo->actions())
        menu << (pAction->isSeparator() ? "-" : pAction->text());
    EXPECT_EQ(menu, (QStringList{"&Firmware", "File &version", "-", "E&xit"}));
    EXPECT_EQ(qtMain->Label1->text(), "&Comport:");
    EXPECT_EQ(qtMain->Label1->pos(), QPoint(16, 18));
    EXPECT_EQ(qtMain->cbxPort->geometry(), QRect(96, 14, 329, 25));
    EXPECT_TRUE(qtMain->cbxPort->isEditable());
    EXPECT_EQ(qtMain->ProgressBar1->geometry(), QRect(16, 57, 409, 33));
    EXPECT_EQ(qtMain->ProgressBar1->minimum(), 0);
    EXPECT_EQ(qtMain->ProgressBar1->maximum(), 100);
    EXPECT_EQ(qtMain->btnProg->text(), "&Update");
    EXPECT_EQ(qtMain->btnFile->text(), "&File");
    EXPECT_EQ(qtMain->btnClose->text(), "C&lose");
    EXPECT_EQ(qtMain->btnCancel->text(), "C&ancel");
    EXPECT_EQ(qtMain->btnClose->geometry(), QRect(250, 107, 139, 41));
    // Both buttons lie on the same spot, which works because exactly one of them is visible at a
    // time; expectIdle() and expectRunning() check that.
    EXPECT_EQ(qtMain->btnCancel->geometry(), qtMain->btnClose->geometry());
    EXPECT_EQ(qtMain->chkReadInfoOnly->text(), "&Read info only");
    EXPECT_EQ(qtMain->chkReadInfoOnly->geometry(), QRect(32, 168, 145, 17));
    EXPECT_EQ(qtMain->Bevel1->geometry(), QRect(0, 0, 444, 10));
    // The client area below the menu: the panel and the status bar, 201 + 19.
    EXPECT_EQ(qtMain->Panel1->size(), QSize(444, 201));
    EXPECT_EQ(qtMain->StatusBar1->height(), 19);
    // The status line shows whole letters, descenders included.
    const auto* pStatus = qtMain->StatusBar1->findChild<QLabel*>();
    ASSERT_NE(pStatus, nullptr);
    EXPECT_GE(pStatus->height(), pStatus->fontMetrics().height())
        << testing::PrintToString(pStatus->geometry());
    // QRect::bottom() is top + height - 1, so in a bar 19 pixels high the last row that the label
    // may reach is 18.
    EXPECT_LE(pStatus->geometry().bottom(), qtMain->StatusBar1->height() - 1)
        << testing::PrintToString(pStatus->geometry());
    // What a screen reader names the controls by.
    EXPECT_EQ(qtMain->Label1->buddy(), qtMain->cbxPort);
    EXPECT_EQ(qtMain->cbxPort->accessibleName(), "Comport:");
    EXPECT_FALSE(qtMain->ProgressBar1->accessibleName().isEmpty());
    // The menu bar's height depends on style and font, so it is taken off before comparing: 201
    // for the panel + 19 for the status bar = 220.
    EXPECT_EQ(qtMain->height() - qtMain->MainMenu1->height(), 220);
    EXPECT_EQ(qtMain->width(), 444);
    EXPECT_EQ(qtMain->Panel1->y(), qtMain->MainMenu1->height());
    // Not sizeable.
    EXPECT_EQ(qtMain->minimumSize(), qtMain->maximumSize());
    EXPECT_FALSE(qtMain->windowFlags() & Qt::WindowMaximizeButtonHint);
    // A font sized in points would give -1 here. The size has to be set in pixels, so that the
    // text keeps fitting the fixed pixel layout at any screen resolution.
    EXPECT_EQ(qtMain->font().pixelSize(), 14);
    // family() gives the requested name, not the font that Qt found for it, so this holds on a
    // machine without that font too.
    EXPECT_EQ(qtMain->font().family(), "Microsoft Sans Serif");
}

// One access level and the button row expected for it. The rest of the window keeps its size at
// every level.
struct TLayoutCase {
    const char* sIntern;
    std::vector<std::string> args;
    int nProgWidth;
    bool bFile;
};

TEST_F(MainWindow, LayoutByAccessLevel) {
    const TLayoutCase cases[] = {
        {nullptr, {}, 139, false},
        {"7149", {}, 139, false},
        {"7149", {"f:+"}, 69, true},
    };
    // One test walks through all levels, so each pass has to start the window anew after setting
    // its own "intern" value.
    for (const TLayoutCase& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no options" : c.args[0]);
        setIntern(c.sIntern);
        start(c.args);
        EXPECT_EQ(qtMain->btnProg->geometry(), QRect(50, 107, c.nProgWidth, 41));
        EXPECT_EQ(qtMain->btnFile->isVisible(), c.bFile);
        EXPECT_EQ(qtMain->menInfoFile->isVisible(), c.bFile);
        if (c.bFile) { // "Update" and "File" share the width of "Close", 8 pixels apart
            EXPECT_EQ(qtMain->btnFile->geometry(), QRect(127, 107, 69, 41));
        }
        EXPECT_EQ(qtMain->height() - qtMain->MainMenu1->height(), 220);
        // Ends this pass's window before the next start(), so that no state of one level is
        // carried into the next.
        stop();
    }
}

// --- The questions before an update ----------------------------------------------------

struct TQuestionCase {
    // As in TStartCase, nullptr means that there is no settings file.
    const char* sIntern;
    std::vector<std::string> args;
    const char* sQuestion; // nullptr: none
};

// Erasing decides first: with "mf:+" the erase question comes at every level. Without it, the save
// question comes at level 0 and an internal user is asked nothing, so the click starts the run at
// once.
TEST_F(MainWindow, UpdateAsksTheRightQuestion) {
    const TQuestionCase cases[] = {
        {nullptr, {}, cSaveQuestion},
        {nullptr, {"mf:+"}, cEraseQuestion},
        {"7149", {"mf:+"}, cEraseQuestion},
        {"7149", {"mf:+", "f:+"}, cEraseQuestion},
        {"7149", {}, nullptr},
        {"7149", {"f:+"}, nullptr},
    };
    for (const TQuestionCase& c : cases) {
        SCOPED_TRACE(std::string(c.sIntern ? "internal " : "") + (c.args.empty() ? "" : c.args[0]));
        setIntern(c.sIntern);
        start(c.args);
        // A port that does not exist: the cases that do start a run fail at opening it, so they
        // end by themselves and need no logger.
        setPort("/dev/korvex-none");
        // Taken right before the click, so that the comparison below counts the questions of this
        // click alone.
        const int nQuestions = user().count("question");
        qtMain->btnProg->click();
        if (c.sQuestion == nullptr) {
            EXPECT_EQ(user().count("question"), nQuestions);
            EXPECT_TRUE(frmMain->isRunning());
        } else {
            // Has to be an assertion, because the next line dereferences the last question.
            ASSERT_EQ(user().count("question"), nQuestions + 1);
            const TSeen& q = *user().last("question");
            EXPECT_EQ(q.sText,
                      QString(c.sQuestion).replace("\r\n", "\n")); // a Qt text breaks lines with "\n"
            EXPECT_EQ(q.sTitle, "Confirm");
            EXPECT_EQ(q.buttons, (QStringList{"Yes", "No"}));
            EXPECT_EQ(q.sDefault, "Yes");
            EXPECT_FALSE(frmMain->isRunning()); // answered "No"
        }
        // In the cases without a question a worker is running now. It has to end before stop()
        // takes the window away; in the others this finds the window idle already.
        EXPECT_TRUE(waitIdle());
        stop();
    }
}

// Two clicks on the same window, the first refused and the second confirmed, so that whatever
// differs afterwards comes from the answer.
TEST_F(MainWindow, NoKeepsEverythingYesClearsTheReportAndStarts) {
    start();
    setPort("/dev/korvex-none");
    // A marker line: it has to survive "No" and be gone after "Yes".
    frmProtocol->Add("from before");
    user().answers = {"No"};
    qtMain->btnProg->click();
    EXPECT_FALSE(frmMain->isRunning());
    EXPECT_EQ(reportTexts(), QStringList{"from before"});
    EXPECT_EQ(gnWorkersAlive.load(), 0);

    // Stands for a selection left from earlier. "Update" has to put it back to -1, or the run
    // would go on with image 3; a run from "File" has 0 here instead.
    gnFirmwareIndex = 3;
    user().answers = {"Yes"};
    qtMain->btnProg->click();
    EXPECT_TRUE(frmMain->isRunning());
    EXPECT_EQ(gnFirmwareIndex.load(), -1);
    ASSERT_TRUE(waitIdle());
    processEvents();
    // The port does not exist: the run ends with error 10 and names the port.
    const QString sFail = "Aborted because serial port \"/dev/korvex-none\" is not ready!";
    // Compares the whole list, so it also proves that the marker line was cleared before the start
    // line was written.
    EXPECT_EQ(reportTexts(), (QStringList{"Start at serial port \"/dev/korvex-none\"", sFail}));
    ASSERT_NE(user().last("message"), nullptr);
    EXPECT_EQ(user().last("message")->sText, sFail);
}

// At the internal level without "mf:+" no question comes up, so the click goes straight to the
// run. The port box is not checked beforehand: opening the port is what fails, and the message
// quotes the name as it was entered.
TEST_F(MainWindow, EmptyPortBoxStillStartsAndFailsToOpen) {
    startInternal();
    qtMain->btnProg->click();
    ASSERT_TRUE(waitIdle());
    processEvents();
    ASSERT_NE(user().last("message"), nullptr);
    EXPECT_EQ(user().last("message")->sText, "Aborted because serial port \"\" is not ready!");
}

// --- Idle and running -------------------------------------------------------------------

void expectIdle() {
    // The state before a run and after every end of one. RunningStateUntilCancelThenIdle calls it
    // on both sides of a run, so anything that a run switches and does not switch back shows up
    // here.
    EXPECT_FALSE(frmMain->isRunning());
    EXPECT_TRUE(qtMain->btnProg->isEnabled());
    EXPECT_TRUE(qtMain->btnClose->isVisible());
    EXPECT_FALSE(qtMain->btnCancel->isVisible());
    EXPECT_TRUE(qtMain->cbxPort->isEnabled());
    // Enabled and visible are separate: the access level decides whether the file functions show,
    // the run state whether they are enabled. So this holds even where they are hidden.
    EXPECT_TRUE(qtMain->btnFile->isEnabled());
    EXPECT_TRUE(qtMain->menInfoFile->isEnabled());
    // Qt keeps override cursors on a stack. nullptr means that it is empty, so a cursor set twice
    // and restored once would fail here.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The application title carries the progress during a run, such as "50%", and has to be reset.
    // The window title stays the same in both states.
    EXPECT_EQ(qtMain->applicationTitle(), "Korvex Firmware Update");
    EXPECT_EQ(qtMain->windowTitle(), "Korvex Firmware Update");
}

// Call it directly after the click that starts the run: the switch happens within the click, and a
// later call could meet a run that has ended.
void expectRunning() {
    EXPECT_TRUE(frmMain->isRunning());
    EXPECT_FALSE(qtMain->btnProg->isEnabled());
    EXPECT_FALSE(qtMain->btnClose->isVisible());
    EXPECT_TRUE(qtMain->btnCancel->isVisible());
    EXPECT_FALSE(qtMain->cbxPort->isEnabled());
    // While a worker reads the selection, the file functions stay shut.
    EXPECT_FALSE(qtMain->btnFile->isEnabled());
    EXPECT_FALSE(qtMain->menInfoFile->isEnabled());
    // Leaves this helper only, before the null pointer would be used; the calling test goes on.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // The menu and the check box are not the state's business.
    EXPECT_TRUE(qtMain->menInfo->isEnabled());
    EXPECT_TRUE(qtMain->menInfoFirmware->isEnabled());
    EXPECT_TRUE(qtMain->chkReadInfoOnly->isEnabled());
    EXPECT_EQ(qtMain->windowTitle(), "Korvex Firmware Update");
}

TEST_F(MainWindow, RunningStateUntilCancelThenIdle) {
    sim::TSimConfig config;
    config.nLineWriteUs = 3000; // long enough a run to cancel it
    sim::TSimLogger logger(config);
    startInternal();
    setPort(logger.slavePath());
    expectIdle();
    qtMain->btnProg->click();
    expectRunning();
    // value(0) gives an empty string for an empty report, so a missing start line fails the
    // comparison instead of the program.
    EXPECT_EQ(reportTexts().value(0), QString("Start at serial port \"%1\"").arg(logger.slavePath().c_str()));
    EXPECT_EQ(qtMain->statusText(), reportTexts().value(0));
    // At 5 percent the programming is under way, which is what makes the message speak of an
    // incomplete firmware. A cancel before that point would not test this text.
    ASSERT_TRUE(waitUntil([] { return qtMain->ProgressBar1->value() >= 5; }));
    // Read before the cancel. The worker may still finish a step or two until it sees the request,
    // hence "at least" this value in the check at the end.
    const int nBar = qtMain->ProgressBar1->value();
    qtMain->btnCancel->click();
    // The click itself sets the request; the worker ends later, which is what waitIdle() waits
    // for.
    EXPECT_TRUE(gbCancel.load());
    ASSERT_TRUE(waitIdle());
    processEvents();
    expectIdle();
    ASSERT_NE(user().last("message"), nullptr);
    EXPECT_EQ(user().last("message")->sText, "Process cancelled!\nThe logger is left in its bootloader "
                                             "without a complete firmware: update it again to complete it.");
    // The message is one text with a line break, but the report holds it as two entries. The
    // status bar gets the first of them alone.
    EXPECT_EQ(reportTexts().value(reportTexts().size() - 2), "Process cancelled!");
    EXPECT_EQ(reportTexts().last(),
              "The logger is left in its bootloader without a complete firmware: update it "
              "again to complete it.");
    EXPECT_EQ(qtMain->statusText(), "Process cancelled!");
    // The bar stays where the run left it.
    EXPECT_GE(qtMain->ProgressBar1->value(), nBar);
    EXPECT_LT(qtMain->ProgressBar1->value(), 100);
}

// Escape is "Cancel" while a run shows it, as on Windows; the window's default button (the
// one a screen reader names as such) is always the shown one of "Update" and "Cancel".
TEST_F(MainWindow, EscapeCancelsARunAndTheDefaultFollowsTheShownButton) {
    sim::TSimConfig config;
    config.nLineWriteUs = 3000; // long enough a run to cancel it
    sim::TSimLogger logger(config);
    startInternal();
    setPort(logger.slavePath());
    // Collects every default button instead of looking for one, so two defaults at once, or none,
    // fail the comparison as well.
    auto defaults = [] {
        QStringList names;
        for (QPushButton* pButton : {qtMain->btnProg, qtMain->btnFile, qtMain->btnClose, qtMain->btnCancel})
            if (pButton->isDefault())
                names << pButton->text();
        return names;
    };
    qtMain->btnProg->click();
    expectRunning();
    EXPECT_EQ(defaults(), QStringList{"C&ancel"});
    ASSERT_TRUE(waitUntil([] { return qtMain->ProgressBar1->value() >= 5; }));
    QWidget* pFocus = qtMain->focusWidget();
    // The key goes to the focused widget, so the focus has to have moved to "Cancel" when the run
    // disabled "Update".
    ASSERT_EQ(pFocus, qtMain->btnCancel);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent() delivers at once and does not take ownership, so the event may live on the stack
    // and its effect can be checked on the next line.
    QCoreApplication::sendEvent(pFocus, &escape);
    EXPECT_TRUE(gbCancel.load()) << "Escape pressed \"Cancel\"";
    ASSERT_TRUE(waitIdle());
    processEvents();
    ASSERT_NE(user().last("message"), nullptr);
    EXPECT_TRUE(
        user().last("message")->sText.startsWith("Process cancelled!\nThe logger is left in its bootloader"));
    // The window active again after the message, the focus (and with it the default) is
    // back on "Update", never on the hidden "Cancel".
    qtMain->activateWindow();
    // Activation and focus changes arrive as events some time later, so the default is polled for
    // up to 5 seconds instead of being read once.
    EXPECT_TRUE(waitUntil([&defaults] { return defaults() == QStringList{"&Update"}; }, 5000))
        << defaults().join(',').toStdString();
}

// The run ends through the error path with code 70, although nothing failed. The report still
// holds what was read, and the second line of the message tells that identifying the logger
// already put it into its bootloader.
TEST_F(MainWindow, ReadInfoOnlyStopsAfterIdentification) {
    sim::TSimLogger logger;
    startInternal();
    setPort(logger.slavePath());
    // Ticked before the click, since the worker is started within it.
    qtMain->chkReadInfoOnly->setChecked(true);
    qtMain->btnProg->click();
    EXPECT_TRUE(gbReadInfoOnly.load());
    ASSERT_TRUE(waitIdle());
    processEvents();
    ASSERT_NE(user().last("message"), nullptr);
    EXPECT_EQ(user().last("message")->sText, "Only read update info!\nThe logger is left in its bootloader.");
    EXPECT_TRUE(reportTexts().contains("Class 26119 [Korvex]"));
}

// --- Closing ------------------------------------------------------------------------------

TEST_F(MainWindow, CloseWhileIdleAsksNothing) {
    // Without a run there is nothing to lose, so the window closes at once, even at level 0, where
    // "Update" would ask.
    start();
    qtMain->btnClose->click();
    EXPECT_EQ(user().count("question"), 0);
    EXPECT_FALSE(qtMain->isVisible());
}

// Three attempts to close during one run: refused by "No", refused by Return on the default
// button, then confirmed. The run has to be slow enough to last through all of them.
TEST_F(MainWindow, CloseDuringRunAsksAndYesReleasesThePort) {
    sim::TSimConfig config;
    config.nLineWriteUs = 3000;
    sim::TSimLogger logger(config);
    startInternal();
    setPort(logger.slavePath());
    qtMain->btnProg->click();
    ASSERT_TRUE(waitUntil([] { return qtMain->ProgressBar1->value() >= 5; }));

    // "No" keeps the run going; the close box and "Exit" ask the same. The question opens
    // on "No": a quick Return keeps it going too.
    for (const char* sAnswer : {"No", "Return"}) {
        SCOPED_TRACE(sAnswer);
        // "Return" picks whichever button is the default, so this pass fails if the default moves
        // to "Yes".
        user().answers = {sAnswer};
        qtMain->close();
        EXPECT_EQ(user().last("question")->sText, QString(cCloseQuestion).replace("\r\n", "\n"));
        EXPECT_EQ(user().last("question")->buttons, (QStringList{"Yes", "No"}));
        EXPECT_EQ(user().last("question")->sDefault, "No");
        EXPECT_TRUE(qtMain->isVisible());
        EXPECT_TRUE(frmMain->isRunning());
        // Asking must not cancel in advance: the request may be set after "Yes", not while the
        // question is open.
        EXPECT_FALSE(gbCancel.load());
    }
    ASSERT_EQ(user().count("question"), 2);

    user().answers = {"Yes"};
    // No waitIdle() follows: trigger() returns after the window has waited for the worker, so the
    // checks below hold at once.
    qtMain->menFileExit->trigger();
    EXPECT_EQ(user().count("question"), 3);
    EXPECT_FALSE(qtMain->isVisible());
    // The worker has ended (and closed the port) before the window let the program go.
    EXPECT_EQ(gnWorkersAlive.load(), 0);
    // Delivers what the worker queued before it ended. Without this step the count of messages
    // would be 0 simply because nothing had been handled yet.
    processEvents();
    // Its last words are not shown by a window that has closed.
    EXPECT_EQ(user().count("message"), 0);
}

// --- "File" -----------------------------------------------------------------------------

std::string imageFile(const char* sName) {
    // sName comes without folder and extension. KORVEX_SOURCE_DIR is set by the build, so the path
    // does not depend on the directory the tests are run from.
    return std::string(KORVEX_SOURCE_DIR) + "/firmware/images/" + sName + ".fw";
}

TEST_F(MainWindow, FileWithUnreadableHeaderStartsNothing) {
    startInternal({"mf:+"});
    setPort("/dev/korvex-none");
    const std::string sBad = FsConfigHome + "/bad.fw";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the click reads it. The second line is a valid Intel HEX end record; what makes the file
    // unreadable is its first line.
    std::ofstream(sBad) << "this is no firmware file\n:00000001FF\n";
    // One entry answers one file dialog. The second click below finds the list used up, which
    // counts as a cancelled pick.
    user().files = {QString::fromStdString(sBad)};
    qtMain->btnFile->click();
    EXPECT_EQ(user().count("question"), 0); // "File" never asks
    EXPECT_FALSE(frmMain->isRunning());
    EXPECT_EQ(gnWorkersAlive.load(), 0);
    // A file that is refused must leave no selection behind, or a later run could pick it up.
    EXPECT_EQ(gnFirmwareIndex.load(), -1);
    ASSERT_NE(user().last("message"), nullptr);
    EXPECT_EQ(user().last("message")->sText,
              QString("Aborted because the file \"%1\" cannot be read!").arg(sBad.c_str()));
    EXPECT_FALSE(reportTexts().join("\n").contains("Start at serial port"));

    // A cancelled pick does nothing at all.
    const size_t nSeen = user().seen.size();
    qtMain->btnFile->click();
    EXPECT_EQ(user().seen.size(), nSeen + 1); // the file dialog only
    EXPECT_FALSE(frmMain->isRunning());
}

// The way of a file through the whole program: picked, read, selected, programmed to the end. With
// "mf:+" the erase step is included, and still no question comes up.
TEST_F(MainWindow, FileUpdatesWithTheFilesImage) {
    sim::TSimLogger logger; // platform 12, print 30: the image of this file
    startInternal({"mf:+"});
    setPort(logger.slavePath());
    user().files = {QString::fromStdString(imageFile("Korvex_V2_06_PF12_PR30_BL3_0"))};
    qtMain->btnFile->click();
    EXPECT_EQ(user().count("question"), 0);
    ASSERT_TRUE(frmMain->isRunning());
    // A file's image is selected as index 0 before the worker starts, whereas "Update" starts with
    // -1.
    EXPECT_EQ(gnFirmwareIndex.load(), 0);
    // During the run the file functions start nothing.
    const size_t nSeen = user().seen.size();
    // The handlers are called directly, because click() on a disabled button does nothing. This
    // way their own check for a running update is tested, not the disabled controls.
    frmMain->btnFileClick();
    frmMain->menInfoFileClick();
    // Not even a file dialog may open: a new pick would change the selection that the worker is
    // reading.
    EXPECT_EQ(user().seen.size(), nSeen);
    // A complete image is programmed here, so the wait gets a longer limit than the default one.
    ASSERT_TRUE(waitIdle(120000));
    processEvents();
    ASSERT_NE(user().last("message"), nullptr);
    EXPECT_EQ(user().last("message")->sText, "Update Korvex V2.06 succesfully completed.");
    // The end of the run does not reset the selection; "Update" does that when it starts the next
    // one.
    EXPECT_EQ(gnFirmwareIndex.load(), 0);
    EXPECT_TRUE(reportTexts().contains("Format.."));
    EXPECT_EQ(qtMain->ProgressBar1->value(), 100);
}

} // namespace
