// The worker's notifications in the window: each code and each error code to its
// outlets, the two automatic repeats, and whole updates against the simulated logger.
#include "ui_kit.h"

#include "ui/notification_cases.h"

#include "engine/e2e_kit.h"
#include "uExceptions1V0.h"
#include "uNotify.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>

namespace {

using namespace ui_test;

class Notifications : public TUiTest {
  protected:
    void SetUp() override {
        TUiTest::SetUp();
        startInternal();
        setPort("/dev/korvex-none");
        frmMain->setStatus("before");
    }
};

TEST_F(Notifications, EachCodeToItsOutlets) {
    gnFirmwareIndex = ui_cases::cSelectedImage; // the image the worker selected, for 26
    for (const ui_cases::TNoteCase& c : ui_cases::cNoteCases) {
        SCOPED_TRACE(testing::Message() << "code " << c.nCode << " value " << c.nValue);
        frmProtocol->Clear();
        frmMain->setStatus("before");
        frmMain->WMUser(c.nCode, c.nValue);
        if (c.sText == nullptr) {
            EXPECT_TRUE(reportTexts().isEmpty());
        } else {
            EXPECT_EQ(reportTexts(), QStringList{c.sText});
        }
        EXPECT_EQ(qtMain->statusText(), c.bStatus ? QString(c.sText) : QString("before"));
        EXPECT_EQ(qtMain->statusHint(), qtMain->statusText());
        EXPECT_FALSE(frmMain->isRunning());
    }
    EXPECT_EQ(user().count("message"), 0);
}

// The application title is what Linux shows on the program's taskbar entry: the main
// window's caption (and its icon name), no other window's. The program's name stays in it.
TEST_F(Notifications, ProgressMovesBarAndTitle) {
    frmMain->WMUser(cNtfProgress, 42);
    EXPECT_EQ(reportTexts(), QStringList{"Progress 42%"});
    EXPECT_EQ(qtMain->ProgressBar1->value(), 42);
    EXPECT_EQ(qtMain->applicationTitle(), "42%");
    EXPECT_EQ(qtMain->windowTitle(), QString::fromUtf8("42% \u2013 Korvex Firmware Update"));
    EXPECT_EQ(qtMain->windowIconText(), qtMain->windowTitle());
    EXPECT_EQ(qtProtocol->windowTitle(), "Report");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QGuiApplication::applicationName());
    EXPECT_EQ(qtMain->statusText(), "before");
    // Any end of a run gives the title back; the bar stays.
    frmMain->WMUser(cNtfError, cErrCancelled);
    EXPECT_EQ(qtMain->applicationTitle(), "Korvex Firmware Update");
    EXPECT_EQ(qtMain->windowTitle(), "Korvex Firmware Update");
    EXPECT_EQ(qtMain->windowIconText(), "Korvex Firmware Update");
    EXPECT_EQ(qtMain->ProgressBar1->value(), 42);
}

// An unpaced run's progress reaches the bar at a pace a screen reader can follow: a few
// positions, not one per percent, the newest shown a moment later; the end at once.
TEST_F(Notifications, ProgressShownAtAPaceAndTheEndAtOnce) {
    int nShown = 0;
    QObject counting; // the count ends with this test
    QObject::connect(qtMain->ProgressBar1, &QProgressBar::valueChanged, &counting, [&nShown] { ++nShown; });
    frmMain->WMUser(cNtfProgress, 0);
    for (int i = 1; i <= 98; ++i)
        frmMain->WMUser(cNtfProgress, i);
    EXPECT_LE(nShown, 2);
    ASSERT_TRUE(waitUntil([] { return qtMain->ProgressBar1->value() == 98; }, 2000))
        << "the newest position follows";
    const int nAfterBurst = nShown;
    EXPECT_LE(nAfterBurst, 3);
    frmMain->WMUser(cNtfProgress, 99);
    frmMain->WMUser(cNtfDone, 0);
    EXPECT_EQ(qtMain->ProgressBar1->value(), 100) << "the end shows at once";
    EXPECT_FALSE(waitUntil([] { return qtMain->ProgressBar1->value() != 100; }, 2 * TQtMain::cProgressPaceMs))
        << "no earlier position comes after it";
}

TEST_F(Notifications, SuccessNamesTheSelectedImage) {
    gnFirmwareIndex = 5;
    qtMain->ProgressBar1->setValue(99);
    frmMain->WMUser(cNtfDone, 0);
    EXPECT_EQ(qtMain->ProgressBar1->value(), 100);
    EXPECT_FALSE(frmMain->isRunning());
    const QString sText = "Update Korvex V2.06 succesfully completed.";
    EXPECT_EQ(reportTexts().last(), sText);
    EXPECT_EQ(qtMain->statusText(), sText);
    ASSERT_EQ(user().count("message"), 1);
    EXPECT_EQ(user().last("message")->sText, sText);
}

TEST_F(Notifications, EachErrorCodeToItsOutlets) {
    for (const ui_cases::TErrorCase& c : ui_cases::cErrorCases) {
        SCOPED_TRACE(testing::Message() << "error " << c.nError);
        const QString sText = QString::fromStdString(ui_cases::errorText(c, "/dev/korvex-none"));
        frmProtocol->Clear();
        frmMain->setStatus("before");
        qtMain->ProgressBar1->setValue(37);
        const int nMessages = user().count("message");
        frmMain->WMUser(cNtfError, c.nError);
        EXPECT_EQ(reportTexts(), c.bReport ? QStringList{sText} : QStringList{});
        EXPECT_EQ(qtMain->statusText(), c.bStatus ? sText : QString("before"));
        ASSERT_EQ(user().count("message"), nMessages + (c.bMessage ? 1 : 0));
        if (c.bMessage) {
            EXPECT_EQ(user().last("message")->sText, sText);
        }
        // Idle again; the bar stays where it was.
        EXPECT_FALSE(frmMain->isRunning());
        EXPECT_TRUE(qtMain->btnProg->isEnabled());
        EXPECT_EQ(qtMain->ProgressBar1->value(), 37);
        EXPECT_EQ(qtMain->applicationTitle(), "Korvex Firmware Update");
    }
}

TEST_F(Notifications, ConversionErrorLeavesTheLineIndexInTheReport) {
    frmMain->WMUser(cNtfLineDecode, 12);
    frmMain->WMUser(cNtfError, cErrConversion);
    EXPECT_EQ(reportTexts(), QStringList{"Aborted because conversion error at line  12 !"});
    ASSERT_NE(user().last("message"), nullptr);
    EXPECT_EQ(user().last("message")->sText, "Aborted because conversion error!");
}

TEST_F(Notifications, ReadBackErrorRepeatsAtOnceWithoutMessage) {
    frmProtocol->Add("earlier line");
    frmMain->WMUser(cNtfLineMismatch, 7);
    gbCancel = true; // not carried over by this repeat
    frmMain->WMUser(cNtfError, cErrReadBack);
    EXPECT_EQ(user().count("message"), 0);
    EXPECT_TRUE(frmMain->isRunning());
    EXPECT_FALSE(gbCancel.load());
    EXPECT_EQ(reportTexts(), (QStringList{"earlier line", "Programming error at line 7 !",
                                          "Repeat because programming error!",
                                          "Start at serial port \"/dev/korvex-none\""}));
    EXPECT_EQ(qtMain->statusText(), "Start at serial port \"/dev/korvex-none\"");
    ASSERT_TRUE(waitIdle());
}

TEST_F(Notifications, CommunicationRepeatWaitsAndKeepsACancel) {
    sim::TSimLogger logger;
    setPort(logger.slavePath());
    gnSleepDivisor = 1;      // the pause itself is what this test looks at
    frmMain->prepareRun(""); // the failed run's port, which the repeat uses again
    frmProtocol->Add("earlier line");
    gbCancel = true; // the user pressed "Cancel" during the run that failed
    QElapsedTimer timer;
    timer.start();
    frmMain->WMUser(cNtfRepeat, static_cast<int32_t>(TCmd::tCMD0));
    EXPECT_GE(timer.elapsed(), 1400);
    EXPECT_TRUE(frmMain->isRunning());
    EXPECT_TRUE(gbCancel.load());
    const QString sStart = QString("Start at serial port \"%1\"").arg(logger.slavePath().c_str());
    EXPECT_EQ(reportTexts(),
              (QStringList{"earlier line", "Repeat update because communication error!", sStart}));
    ASSERT_TRUE(waitIdle());
    processEvents();
    // The repeated run ends at its first exchange.
    ASSERT_EQ(user().count("message"), 1);
    EXPECT_EQ(user().last("message")->sText, "Process cancelled!");
    EXPECT_FALSE(logger.inBootloader());
}

// --- Whole runs against the simulated logger ---------------------------------------------

class Updates : public TUiTest {
  protected:
    // "Update" in the internal mode against the logger; false when the run did not end.
    bool updateToTheEnd(const sim::TSimLogger& logger) {
        startInternal();
        setPort(logger.slavePath());
        qtMain->btnProg->click();
        const bool bEnded = waitIdle(120000);
        processEvents();
        return bEnded;
    }
};

TEST_F(Updates, FullUpdateWithRealTimings) {
    gnSleepDivisor = 1;
    sim::TSimLogger logger;
    startInternal();
    setPort(logger.slavePath());
    QStringList titles;
    QObject::connect(qtMain, &QWidget::windowTitleChanged, qtMain,
                     [&titles](const QString& s) { titles << s; });
    qtMain->btnProg->click();
    ASSERT_TRUE(waitIdle(180000));
    processEvents();

    const QString sDone = "Update Korvex V2.06 succesfully completed.";
    ASSERT_EQ(user().count("message"), 1);
    EXPECT_EQ(user().last("message")->sText, sDone);
    EXPECT_EQ(qtMain->statusText(), sDone);
    EXPECT_EQ(qtMain->ProgressBar1->value(), 100);
    EXPECT_EQ(qtMain->applicationTitle(), "Korvex Firmware Update");
    ASSERT_FALSE(titles.isEmpty());
    EXPECT_EQ(titles.last(), "Korvex Firmware Update");
    EXPECT_TRUE(titles.contains(QString::fromUtf8("50% \u2013 Korvex Firmware Update")));

    // The report tells the run in order.
    const QStringList report = reportTexts();
    const QString sStart = QString("Start at serial port \"%1\"").arg(logger.slavePath().c_str());
    QStringList order = {sStart};
    for (const char* pLine : ui_cases::cUpdateReport)
        order << pLine;
    order << sDone;
    qsizetype nAt = -1;
    for (const QString& sLine : order) {
        const qsizetype nNext = report.indexOf(sLine, nAt + 1);
        EXPECT_GT(nNext, nAt) << sLine.toStdString();
        nAt = std::max(nAt, nNext);
    }
    EXPECT_EQ(report.first(), sStart);
    EXPECT_EQ(report.last(), sDone);
    EXPECT_TRUE(report.contains("Progress 50%"));
    EXPECT_EQ(logger.runningClass(), 26119);
    EXPECT_TRUE(logger.stats().bVectorWrittenLast);
    e2e::expectFlashEqualsImage(logger, gnFirmwareIndex.load(), true);
}

TEST_F(Updates, SilentLoggerIsRepeatedUntilItAnswers) {
    sim::TSimConfig config;
    // Every attempt of the first identification goes unanswered: error 30.
    config.faults = {{sim::TFaultKind::Silence, sim::TStage::Identify, 1, cMaxAttempts, 0}};
    sim::TSimLogger logger(config);
    ASSERT_TRUE(updateToTheEnd(logger));
    ASSERT_EQ(user().count("message"), 1);
    EXPECT_EQ(user().last("message")->sText, "Update Korvex V2.06 succesfully completed.");
    const QStringList report = reportTexts();
    const QString sStart = QString("Start at serial port \"%1\"").arg(logger.slavePath().c_str());
    EXPECT_EQ(report.count(sStart), 2);
    const qsizetype nRepeat = report.indexOf("Repeat update because communication error!");
    EXPECT_EQ(report.first(), sStart);
    EXPECT_GT(nRepeat, 0);
    EXPECT_EQ(report.value(nRepeat + 1), sStart);
}

TEST_F(Updates, ReadBackErrorIsProgrammedAgain) {
    sim::TSimConfig config;
    // One echo differs from the line sent but still sums to zero.
    config.faults = {{sim::TFaultKind::EchoSumsToZero, sim::TStage::DataLine, 3, 1, 0}};
    sim::TSimLogger logger(config);
    ASSERT_TRUE(updateToTheEnd(logger));
    ASSERT_EQ(user().count("message"), 1); // none for the read-back error
    EXPECT_EQ(user().last("message")->sText, "Update Korvex V2.06 succesfully completed.");
    const QStringList report = reportTexts();
    const qsizetype nRepeat = report.indexOf("Repeat because programming error!");
    ASSERT_GT(nRepeat, 0);
    EXPECT_TRUE(report.value(nRepeat - 1).startsWith("Programming error at line "));
    EXPECT_TRUE(report.value(nRepeat + 1).startsWith("Start at serial port"));
    EXPECT_TRUE(report.first().startsWith("Start at serial port"));
    e2e::expectFlashEqualsImage(logger, gnFirmwareIndex.load(), true);
}

} // namespace
