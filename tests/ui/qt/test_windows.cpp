// The report window, the message window, the firmware overview and the port box.
#include "common/fake_sysfs.h"
#include "firmware/overview_rows.h"
#include "ui_kit.h"

#include "uPortList.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>

#include <filesystem>
#include <fstream>

namespace {

using namespace ui_test;
namespace fs = std::filesystem;

// --- Report window ----------------------------------------------------------------------

class ReportWindow : public TUiTest {};

TEST_F(ReportWindow, TimeStampedReadOnlyLines) {
    start();
    frmProtocol->Add("Progress 42%");
    frmProtocol->Add("second");
    const QStringList lines = reportLines();
    ASSERT_EQ(lines.size(), 2);
    const QRegularExpression stamp("^([01][0-9]|2[0-3])-[0-5][0-9]-[0-5][0-9] -> Progress 42%$");
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" -> second"));
    // The newest line is in view once the batch is shown.
    ASSERT_TRUE(waitUntil([] { return qtProtocol->Memo1->blockCount() == 2; }, 5000));
    EXPECT_EQ(qtProtocol->Memo1->textCursor().position(), qtProtocol->Memo1->toPlainText().size());
    EXPECT_TRUE(qtProtocol->Memo1->isReadOnly());
    EXPECT_EQ(qtProtocol->Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(qtProtocol->windowTitle(), "Report");
    // No close, minimise or maximise box.
    const Qt::WindowFlags flags = qtProtocol->windowFlags();
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_FALSE(flags &
                 (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    frmProtocol->Clear();
    EXPECT_TRUE(reportLines().isEmpty());
}

// A burst of lines, as an unpaced run adds them, reaches the text box in a few
// insertions, not one per line (each is an event a screen reader must take in), and
// every line is there, in its order.
TEST_F(ReportWindow, BurstOfLinesShownInBatchesWholeAndInOrder) {
    start();
    int nInsertions = 0;
    QObject counting; // the count ends with this test
    QObject::connect(qtProtocol->Memo1->document(), &QTextDocument::contentsChange, &counting,
                     [&nInsertions](int, int, int nAdded) { nInsertions += nAdded > 0 ? 1 : 0; });
    const int cLines = 500;
    for (int i = 0; i < cLines; ++i)
        frmProtocol->Add("line " + std::to_string(i));
    EXPECT_EQ(reportTexts().size(), cLines) << "the report holds every line at once";
    ASSERT_TRUE(waitUntil([] { return qtProtocol->Memo1->blockCount() == cLines; }, 5000));
    EXPECT_LE(nInsertions, 3);
    QStringList expected;
    for (int i = 0; i < cLines; ++i)
        expected << QString("line %1").arg(i);
    EXPECT_EQ(reportTexts(), expected);
    const QTextCursor end = qtProtocol->Memo1->textCursor();
    EXPECT_TRUE(end.atEnd()) << "the newest line is in view";

    // Cleared with lines still waiting: none of them comes back.
    frmProtocol->Add("waiting");
    frmProtocol->Clear();
    EXPECT_FALSE(waitUntil([] { return qtProtocol->Memo1->blockCount() > 1; }, 2 * cReportBatchMs + 100));
    EXPECT_TRUE(reportLines().isEmpty());
}

// The report is read with the keyboard: a caret that Ctrl+Home, the arrows and Page Down
// move through the lines of a read-only box named "Report".
TEST_F(ReportWindow, ReadByKeysInANamedReadOnlyBox) {
    startInternal(); // the report shown, at its size
    ASSERT_TRUE(waitUntil([] { return qtProtocol->isVisible(); }, 5000));
    for (int i = 0; i < 60; ++i)
        frmProtocol->Add("line " + std::to_string(i));
    QPlainTextEdit* pMemo = qtProtocol->Memo1;
    ASSERT_TRUE(waitUntil([pMemo] { return pMemo->blockCount() == 60; }, 5000));
    auto press = [pMemo](int nKey, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent down(QEvent::KeyPress, nKey, mods);
        QCoreApplication::sendEvent(pMemo, &down);
    };
    auto caretLine = [pMemo] { return pMemo->textCursor().blockNumber(); };
    press(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(caretLine(), 0) << "Ctrl+Home";
    press(Qt::Key_Down);
    EXPECT_EQ(caretLine(), 1) << "Down";
    EXPECT_TRUE(pMemo->textCursor().block().text().endsWith(" -> line 1"));
    press(Qt::Key_PageDown);
    EXPECT_GT(caretLine(), 2) << "Page Down";
    press(Qt::Key_Up);
    press(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_TRUE(pMemo->textCursor().hasSelection()) << "selectable by keyboard";
    EXPECT_TRUE(pMemo->isReadOnly());
    const QString sBefore = pMemo->toPlainText();
    press(Qt::Key_X);
    EXPECT_EQ(pMemo->toPlainText(), sBefore) << "read-only";
    QAccessibleInterface* pAccessible = QAccessible::queryAccessibleInterface(pMemo);
    ASSERT_NE(pAccessible, nullptr);
    EXPECT_EQ(pAccessible->text(QAccessible::Name), "Report");
}

TEST_F(ReportWindow, RecordsButStaysHiddenForNormalUsers) {
    start();
    EXPECT_FALSE(qtProtocol->isVisible());
    frmMain->addToReport("kept");
    EXPECT_EQ(reportTexts(), QStringList{"kept"});
    EXPECT_FALSE(qtProtocol->isVisible());
}

TEST_F(ReportWindow, HangsUnderTheMainWindowAndFollowsIt) {
    setIntern("7149");
    start();
    ASSERT_TRUE(qtProtocol->isVisible());
    const QRect main = qtMain->frameGeometry();
    EXPECT_EQ(qtProtocol->frameGeometry().topLeft(), QPoint(main.left(), main.top() + main.height()));
    EXPECT_EQ(qtProtocol->frameGeometry().width(), main.width());
    const QSize size = qtProtocol->size();

    qtMain->move(qtMain->pos() + QPoint(37, -23));
    processEvents();
    const QRect moved = qtMain->frameGeometry();
    EXPECT_EQ(qtProtocol->frameGeometry().topLeft(), QPoint(moved.left(), moved.top() + moved.height()));
    EXPECT_EQ(qtProtocol->size(), size);
}

// --- Message window -----------------------------------------------------------------------

class MessageWindow : public TUiTest {};

TEST_F(MessageWindow, PlacedOverTheLowerPartOfTheMainWindow) {
    start();
    // 140 pixels high, frame included.
    qtMessage->winId();
    qtMessage->setFixedHeight(140 - (qtMessage->frameGeometry().height() - qtMessage->height()));
    frmMessage->showMsg("first line\nsecond line", 100, 200, 450, 270);
    ASSERT_EQ(user().count("message"), 1);
    const TSeen m = *user().last("message");
    EXPECT_EQ(m.frame, QRect(110, 320, 430, 140));
    EXPECT_EQ(m.sText, "first line\nsecond line");
    EXPECT_EQ(m.sTitle, "Information");
    EXPECT_EQ(m.buttons, QStringList{"OK"});
    EXPECT_FALSE(qtMessage->isVisible());
    EXPECT_FALSE(qtMessage->windowFlags() & Qt::WindowCloseButtonHint);
    // A dialog border: not sizeable.
    EXPECT_EQ(qtMessage->minimumSize(), qtMessage->maximumSize());
    EXPECT_EQ(qtMessage->Button1->size(), QSize(93, 39));
    EXPECT_TRUE(qtMessage->Memo1->isReadOnly());
    // A second message replaces the first.
    frmMessage->showMsg("only this", 100, 200, 450, 270);
    EXPECT_EQ(user().last("message")->sText, "only this");
}

// A window manager that minimises the modal message all the same takes the main window
// along: no main window shows while the hidden message blocks it.
TEST_F(MessageWindow, MinimisedByTheWindowManagerTakesTheMainWindowAlong) {
    start();
    EXPECT_EQ(qtMessage->parentWidget(), qtMain); // its owner
    bool bMainMinimised = false;
    gModalHook = [&](QDialog& dialog) {
        EXPECT_FALSE(qtMain->isMinimized());
        dialog.setWindowState(Qt::WindowMinimized); // as the window manager's news arrives
        processEvents();
        bMainMinimised = qtMain->isMinimized();
        static_cast<TQtMessage&>(dialog).Button1->click();
    };
    frmMain->showInfo("Process cancelled!");
    EXPECT_TRUE(bMainMinimised);
}

// The question about closing asked during a run is answered by the run's end: it closes
// as "No" before the message opens, never under or over it, and the window stays.
TEST_F(MessageWindow, RunThatEndsClosesTheOpenCloseQuestionFirst) {
    sim::TSimConfig config;
    config.bPace9600 = true; // a run that lasts while the question is open
    sim::TSimLogger logger(config);
    startInternal();
    setPort(logger.slavePath());
    qtMain->btnProg->click();
    ASSERT_TRUE(waitUntil([] { return qtMain->ProgressBar1->value() >= 1; }, 60000));
    const auto questionShown = [] {
        for (QWidget* pWindow : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(pWindow) != nullptr && pWindow->isVisible())
                return true;
        return false;
    };
    int nQuestions = 0;
    bool bQuestionUnderMessage = false;
    QString sMessage;
    gModalHook = [&](QDialog& dialog) {
        if (qobject_cast<QMessageBox*>(&dialog) != nullptr) {
            ++nQuestions;
            // The run ends while the question waits (cancelled elsewhere, or finished).
            frmMain->btnCancelClick();
            waitUntil([&] { return !dialog.isVisible(); }, 20000);
            if (dialog.isVisible())
                dialog.reject();
            return;
        }
        if (auto* pMessage = qobject_cast<TQtMessage*>(&dialog)) {
            sMessage = pMessage->Memo1->toPlainText();
            bQuestionUnderMessage = questionShown();
            pMessage->Button1->click();
        }
    };
    qtMain->close();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(nQuestions, 1);
    EXPECT_TRUE(sMessage.startsWith("Process cancelled!\nThe logger is left in its bootloader"))
        << sMessage.toStdString();
    EXPECT_FALSE(bQuestionUnderMessage) << "the question was still open when the message opened";
    EXPECT_FALSE(questionShown());
    EXPECT_TRUE(qtMain->isVisible()); // answered "No"
}

TEST_F(MessageWindow, ShowInfoUsesTheMainWindowsRectangle) {
    start();
    qtMain->move(120, 90);
    processEvents();
    frmMain->showInfo("done");
    const QRect main = qtMain->frameGeometry();
    ASSERT_NE(user().last("message"), nullptr);
    const QRect m = user().last("message")->frame;
    EXPECT_EQ(m.left(), main.left() + 10);
    EXPECT_EQ(m.width(), main.width() - 20);
    EXPECT_EQ(m.bottom(), main.bottom() - 10);
}

// --- Firmware overview ----------------------------------------------------------------------

// The built-in images' rows as the window's cells show them.
std::vector<QStringList> builtInCells() {
    std::vector<QStringList> cells;
    for (const TOverviewRow& r : cBuiltInRows)
        cells.push_back(QStringList{QString::fromStdString(r.sFirmware), QString::fromStdString(r.sVersion),
                                    QString::fromStdString(r.sPlatform), QString::fromStdString(r.sPrint),
                                    QString::fromStdString(r.sDate), QString::fromStdString(r.sBL)});
    return cells;
}

class Overview : public TUiTest {
  protected:
    // A file whose codes have no names, a three-digit minor version and an unknown
    // bootloader generation.
    std::string oddFile() {
        const std::string sFile = FsConfigHome + "/odd.fw";
        std::ofstream(sFile) << "bootloader=7\nbootloader version=0\nclass=4711\nversionH=1\nversionL=123\n"
                                "platform=77\nprint=88\ndate=01.02.2003 04:05:06\n:00000001FF\n";
        return sFile;
    }
};

TEST_F(Overview, BuiltInImagesNewestFirstWhateverImageIsSelected) {
    start();
    // A screen reader names the list by what it lists.
    QAccessibleInterface* pList = QAccessible::queryAccessibleInterface(qtInfo->ListView1);
    ASSERT_NE(pList, nullptr);
    EXPECT_EQ(pList->text(QAccessible::Name), "Firmware versions");
    for (int32_t nIndex : {-1, 1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(nIndex);
        gnFirmwareIndex = nIndex;
        qtMain->menInfoFirmware->trigger();
        ASSERT_NE(user().last("overview"), nullptr);
        EXPECT_EQ(user().last("overview")->rows, builtInCells());
    }
    EXPECT_EQ(user().count("overview"), 7);
}

TEST_F(Overview, ColumnsFitHeaderAndWidestEntry) {
    start();
    readFWFileHeader(oddFile());
    ASSERT_EQ(gnFirmwareIndex.load(), 0);
    qtMain->move(140, 60);
    processEvents();
    qtMain->menInfoFirmware->trigger();
    const TSeen seen = *user().last("overview");
    ASSERT_EQ(seen.rows.size(), 7u);
    EXPECT_EQ(seen.rows[0], (QStringList{"?", "1.123", "?", "?", "01.02.2003 04:05:06", "65535.0"}));
    EXPECT_EQ(std::vector<QStringList>(seen.rows.begin() + 1, seen.rows.end()), builtInCells());
    EXPECT_EQ(seen.sTitle, "Overview");
    // Over the main window, as high as it; the width follows from the columns.
    const QRect main = qtMain->frameGeometry();
    EXPECT_EQ(seen.frame.topLeft(), main.topLeft());
    EXPECT_EQ(seen.frame.height(), main.height());

    QTreeWidget* pList = qtInfo->ListView1;
    const QStringList headers = {"Firmware", "Version", "Platform", "Print", "Date", "BL"};
    ASSERT_EQ(pList->columnCount(), headers.size());
    const QFontMetrics metrics(pList->font());
    int nTotal = 0;
    for (int c = 0; c < pList->columnCount(); ++c) {
        SCOPED_TRACE(headers[c].toStdString());
        EXPECT_EQ(pList->headerItem()->text(c), headers[c]);
        const int nWidth = pList->columnWidth(c);
        EXPECT_GE(nWidth, QFontMetrics(pList->header()->font()).horizontalAdvance(headers[c]) + 5);
        for (const QStringList& row : seen.rows)
            EXPECT_GE(nWidth, metrics.horizontalAdvance(row[c]) + 5) << row[c].toStdString();
        nTotal += nWidth;
    }
    EXPECT_EQ(qtInfo->width(), nTotal + 30);
    EXPECT_FALSE(pList->header()->sectionsClickable());
    EXPECT_EQ(pList->editTriggers(), QAbstractItemView::NoEditTriggers);

    // Reopening gives the same rows and widths.
    std::vector<int> widths;
    for (int c = 0; c < pList->columnCount(); ++c)
        widths.push_back(pList->columnWidth(c));
    qtMain->menInfoFirmware->trigger();
    EXPECT_EQ(user().last("overview")->rows, seen.rows);
    for (int c = 0; c < pList->columnCount(); ++c)
        EXPECT_EQ(pList->columnWidth(c), widths[c]);
}

TEST_F(Overview, ExecuteReturnsTheModalResult) {
    start();
    EXPECT_EQ(frmInfo->Execute(10, 20, 999, 300), QDialog::Accepted);
    const TSeen seen = *user().last("overview");
    EXPECT_EQ(seen.frame.topLeft(), QPoint(10, 20));
    EXPECT_EQ(seen.frame.height(), 300);
    EXPECT_NE(seen.frame.width(), 999);
}

TEST_F(Overview, FileVersionShowsTheFileFirstOrTheError) {
    startInternal();
    // A header that cannot be read: the reader's error, no overview.
    const std::string sBad = FsConfigHome + "/bad.fw";
    std::ofstream(sBad) << "bootloader=3\nbootloader version=x\n";
    user().files = {QString::fromStdString(sBad)};
    qtMain->menInfoFile->trigger();
    ASSERT_EQ(user().count("error"), 1);
    EXPECT_FALSE(user().last("error")->sText.isEmpty());
    EXPECT_EQ(user().count("overview"), 0);

    // A cancelled pick does nothing.
    qtMain->menInfoFile->trigger();
    EXPECT_EQ(user().count("overview"), 0);
    EXPECT_EQ(user().count("error"), 1);

    user().files = {QString::fromStdString(oddFile())};
    qtMain->menInfoFile->trigger();
    ASSERT_EQ(user().count("overview"), 1);
    EXPECT_EQ(user().last("overview")->rows.size(), 7u);
    EXPECT_EQ(user().last("overview")->rows[0][1], "1.123");
    EXPECT_EQ(gnFirmwareIndex.load(), 0);
}

// --- Port box -----------------------------------------------------------------------------

// A sysfs tree with the loggers' FTDI-type adapters (ttyUSB<n>), which the port list offers.
class PortBox : public TUiTest {
  protected:
    void SetUp() override {
        TUiTest::SetUp();
        ASSERT_TRUE(FSysfs.made());
        TfrmMain::gPortSource = [this](std::vector<std::string>& ports) {
            getComPorts(ports, FSysfs.sys().string());
        };
    }

    void plugIn(int n) { FSysfs.addUsbSerial("ttyUSB" + std::to_string(n), n); }
    void unplug(int n) { FSysfs.removeUsb("ttyUSB" + std::to_string(n), n); }

    QStringList items() const {
        QStringList list;
        for (int i = 0; i < qtMain->cbxPort->count(); ++i)
            list << qtMain->cbxPort->itemText(i);
        return list;
    }
    bool droppedDown() const { return qtMain->cbxPort->view()->isVisible(); }

    void activate() {
        qtMain->activateWindow();
        // The offscreen platform does not tell the window again when it still thinks it
        // is in front; the application is told directly then.
        QApplication::setActiveWindow(qtMain);
        ASSERT_TRUE(waitUntil([] { return QApplication::activeWindow() == qtMain; }, 5000));
    }

    TFakeSysfs FSysfs;
};

// The broadcast header of a device change: size, device type, reserved.
struct TBroadcastHeader {
    uint32_t nSize;
    uint32_t nDeviceType;
    uint32_t nReserved;
};

TEST_F(PortBox, FilledAtStartWithTheFirstSelected) {
    plugIn(1);
    plugIn(0);
    start();
    EXPECT_EQ(items(), (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(qtMain->cbxPort->currentText(), "/dev/ttyUSB0");
}

TEST_F(PortBox, EmptyListLeavesTheBoxEmpty) {
    start();
    EXPECT_EQ(qtMain->cbxPort->count(), 0);
    EXPECT_EQ(qtMain->cbxPort->currentText(), "");
}

TEST_F(PortBox, ChangeRefillsKeepsTheTextAndDropsDownWhenIdleAndActive) {
    plugIn(0);
    start();
    activate();
    plugIn(3);
    frmMain->portsChanged();
    EXPECT_EQ(items(), (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB3"}));
    EXPECT_EQ(qtMain->cbxPort->currentText(), "/dev/ttyUSB0");
    EXPECT_TRUE(droppedDown());
    qtMain->cbxPort->hidePopup();

    // The adapter shown goes: its name stays in the box.
    unplug(0);
    frmMain->portsChanged();
    EXPECT_EQ(items(), QStringList{"/dev/ttyUSB3"});
    EXPECT_EQ(qtMain->cbxPort->currentText(), "/dev/ttyUSB0");
    qtMain->cbxPort->hidePopup();

    // A typed name stays too.
    qtMain->cbxPort->setEditText("/dev/typed");
    plugIn(5);
    frmMain->portsChanged();
    EXPECT_EQ(qtMain->cbxPort->currentText(), "/dev/typed");
    EXPECT_EQ(items().size(), 2);
}

TEST_F(PortBox, SilentRefreshWhenInactiveOrRunning) {
    start();
    // Another program is in front.
    QApplication::setActiveWindow(nullptr);
    processEvents();
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    plugIn(0);
    frmMain->portsChanged();
    EXPECT_EQ(items(), QStringList{"/dev/ttyUSB0"});
    EXPECT_FALSE(droppedDown());

    // In front, but a run is in progress.
    activate();
    qtMain->cbxPort->setEditText("/dev/korvex-none");
    qtMain->btnProg->click(); // access level 0: the saving question
    ASSERT_EQ(user().count("question"), 1);
    user().answers = {"Yes"};
    qtMain->btnProg->click();
    ASSERT_TRUE(frmMain->isRunning());
    plugIn(1);
    frmMain->portsChanged();
    EXPECT_EQ(items(), (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(qtMain->cbxPort->currentText(), "/dev/korvex-none");
    EXPECT_FALSE(droppedDown());
    ASSERT_TRUE(waitIdle());
}

TEST_F(PortBox, OnlyPortArrivalsAndRemovalsCount) {
    start();
    activate();
    plugIn(0);
    const TBroadcastHeader volume{sizeof(TBroadcastHeader), 2, 0};
    frmMain->WMDeviceChange(cDbtDeviceArrival, &volume);
    frmMain->WMDeviceChange(0x0007, nullptr); // devnodes changed
    EXPECT_EQ(qtMain->cbxPort->count(), 0);
    const TBroadcastHeader port{sizeof(TBroadcastHeader), cDbtDevtypPort, 0};
    frmMain->WMDeviceChange(cDbtDeviceArrival, &port);
    EXPECT_EQ(items(), QStringList{"/dev/ttyUSB0"});
    qtMain->cbxPort->hidePopup();
    unplug(0);
    frmMain->WMDeviceChange(cDbtDeviceRemoveComplete, &port);
    EXPECT_EQ(qtMain->cbxPort->count(), 0);
}

} // namespace
