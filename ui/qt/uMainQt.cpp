#include "uMainQt.h"

#include "uCommThread.h"
#include "uFormToolsQt.h"
#include "uFrameQt.h"
#include "uLauncherEntryQt.h"
#include "uMain.h"
#include "uNotify.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMoveEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

// ---------------------------------------------------------------------------------------
// Notifications from the worker thread.

namespace {
const QEvent::Type cNotifyEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TNotifyEvent : public QEvent {
  public:
    TNotifyEvent(int32_t nCode, int32_t nValue) : QEvent(cNotifyEventType), FnCode(nCode), FnValue(nValue) {}
    int32_t FnCode;
    int32_t FnValue;
};

QString toQt(const std::string& s) {
    return QString::fromStdString(s);
}

// The logic's texts break lines with "\r\n", as the system's dialogs do; a Qt text
// breaks them with "\n" alone.
QString dialogText(const std::string& s) {
    QString sText = toQt(s);
    sText.replace("\r\n", "\n");
    return sText;
}

// A control put where the window's design has it.
void placeDesigned(QWidget& control, TCtl ctl) {
    const TRect& r = designedControl(ctl).bounds;
    control.setGeometry(r.nLeft, r.nTop, r.nWidth, r.nHeight);
}

// A control's text with the letter that Alt selects marked.
QString markedText(TCtl ctl, const std::string& sText) {
    return toQt(withMnemonic(sText, mnemonicOf(ctl)));
}

QPushButton* designedButton(QWidget& panel, TCtl ctl) {
    auto* pButton = new QPushButton(markedText(ctl, designedControl(ctl).pText), &panel);
    placeDesigned(*pButton, ctl);
    // Return presses the focused button, as Space does (a window's buttons take it only in
    // a dialog otherwise).
    pButton->setAutoDefault(true);
    return pButton;
}

// Alt with a letter that no control of the window has is not text: the port box does not
// take it (a line edit would type the letter).
class TNoAltLetters : public QObject {
  public:
    // The combo box hands its key presses on to its line edit directly: both are watched.
    explicit TNoAltLetters(QComboBox& box) : QObject(&box) {
        box.installEventFilter(this);
        box.lineEdit()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* /*pObject*/, QEvent* pEvent) override {
        if (pEvent->type() != QEvent::KeyPress)
            return false;
        // A key press that reaches the box was no shortcut (those are taken before).
        const auto* pKey = static_cast<QKeyEvent*>(pEvent);
        const Qt::KeyboardModifiers mods = pKey->modifiers();
        return mods.testFlag(Qt::AltModifier) && !mods.testFlag(Qt::ControlModifier) &&
               !pKey->text().isEmpty();
    }
};
} // namespace

// The target the workers post to. Posting queues an event on the window thread and
// returns at once, in order. The object is not the window: a worker that is still
// running when its window goes away posts to this object, which then drops the
// notification instead of reaching a destroyed window.
class TNotifyForward : public QObject, public TNotifyTarget {
  public:
    void postNotification(int32_t nCode, int32_t nValue) override {
        auto* pEvent = new TNotifyEvent(nCode, nValue);
        FnPosted.fetch_add(1, std::memory_order_release);
        QCoreApplication::postEvent(this, pEvent);
    }
    // Window thread only.
    void detach() { FbDetached = true; }

  protected:
    bool event(QEvent* pEvent) override {
        // Qt hands the event over under a lock inside its own library, where a thread checker
        // cannot see it (Qt is not built for one); this pair of atomic operations states the
        // same order where it can.
        (void)FnPosted.load(std::memory_order_acquire);
        if (pEvent->type() != cNotifyEventType)
            return QObject::event(pEvent);
        if (!FbDetached && frmMain != nullptr) {
            const auto* pNotify = static_cast<TNotifyEvent*>(pEvent);
            frmMain->WMUser(pNotify->FnCode, pNotify->FnValue);
        }
        return true;
    }

  private:
    bool FbDetached = false;
    std::atomic<uint32_t> FnPosted{0};
};

namespace {
// Forwarders whose window has gone while a worker could still post to them. They stay
// until the process ends; there is one per window that closed during a run.
std::vector<TNotifyForward*> gParkedForwards;

void releaseForward(TNotifyForward* pForward) {
    pForward->detach();
    if (gnWorkersAlive.load() == 0)
        delete pForward; // nobody can post any more; queued events go with it
    else
        gParkedForwards.push_back(pForward);
}
} // namespace

// ---------------------------------------------------------------------------------------
// Creation.

TQtMain::TQtMain() : QMainWindow(nullptr), FpLauncher(new TLauncherEntry()), FpNotify(new TNotifyForward()) {
    // Single fixed border with the system menu and the minimise box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(programIcon());
    setFormFont(*this, "Microsoft Sans Serif", 14);
    createControls();
    createMenu();
    // F6 goes to the report, as between the panes of a Windows program.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_F6), QKeySequence(Qt::SHIFT | Qt::Key_F6)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, [] {
            if (frmMain != nullptr)
                frmMain->FormKeyF6();
        });
}

TQtMain::~TQtMain() {
    unwatchFrame(*this);
    stopDeviceEvents();
    setBusyCursor(false);
    delete FpLauncher;
    releaseForward(FpNotify);
}

TNotifyTarget& TQtMain::notifyTarget() {
    return *FpNotify;
}

void TQtMain::afterCreate() {
    // The window is as high as the menu, the panel and the status bar: fixed, not sizeable.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    layout()->activate();
    // Centred on the screen, frame included as far as it is known before the first show.
    winId();
    // The report window hangs under this window's frame, which is known only once the
    // window manager has drawn it: dock it again then, and whenever the frame changes.
    watchFrame(*this, [this] {
        // Placed before the window manager had told the frame (Qt counted it as 0 px): the
        // title bar may lie above the work area. Once, with the real frame.
        if (!FbPlacedWithFrame && frameMargins(*this).top() > 0) {
            FbPlacedWithFrame = true;
            placeInWorkArea();
        }
        if (frmMain != nullptr)
            frmMain->WMMove();
    });
    // Docked by where the X server has the frame, which is there a moment after Qt tells
    // the move.
    watchMoves(*this, [] {
        if (frmMain != nullptr)
            frmMain->WMMove();
    });
    // No maximise box, and no full screen either: a window manager that gives the window
    // either state all the same gets it back at its size.
    keepUnmaximised(*this);
    placeInWorkArea();
    // The report window is made visible or not once the start-up is over.
    QTimer::singleShot(0, this, [] {
        if (frmMain != nullptr)
            frmMain->ApplicationEvents1Idle();
    });
    startDeviceEvents();
}

// Centred in the work area of its screen (without the panels and docks), together with the
// report that hangs under it in internal mode. Where both do not fit, the title bar stays
// on the screen, and the report as much of it as the screen leaves.
void TQtMain::placeInWorkArea() {
    QScreen* pScreen = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (pScreen == nullptr)
        return;
    const QRect area = pScreen->availableGeometry();
    const QRect frame = outerRect(*this);
    // The report's frame is drawn like this window's.
    const int nReportHeight = frmMain != nullptr && frmMain->isInternalMode()
                                  ? cProtocolClientHeight + frame.height() - height()
                                  : 0;
    QRect both(frame.topLeft(), QSize(frame.width(), frame.height() + nReportHeight));
    both.moveCenter(area.center());
    if (both.bottom() > area.bottom())
        both.moveBottom(area.bottom());
    if (both.right() > area.right())
        both.moveRight(area.right());
    both.moveTop(std::max(both.top(), area.top()));
    both.moveLeft(std::max(both.left(), area.left()));
    moveOuterTo(*this, both.topLeft());
}

void TQtMain::createControls() {
    Panel1 = new QWidget(this);
    Panel1->setFixedSize(cMainClientWidth, cPanelHeight);
    setCentralWidget(Panel1);

    Bevel1 = new QFrame(Panel1);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(0, 0, cMainClientWidth, 10);

    Label1 = new QLabel(markedText(TCtl::Label1, designedControl(TCtl::Label1).pText), Panel1);
    // The label takes the width of its text, as the design's auto-sized label does.
    Label1->move(designedControl(TCtl::Label1).bounds.nLeft, designedControl(TCtl::Label1).bounds.nTop);
    Label1->adjustSize();

    cbxPort = new QComboBox(Panel1);
    cbxPort->setEditable(true);
    cbxPort->setInsertPolicy(QComboBox::NoInsert);
    placeDesigned(*cbxPort, TCtl::cbxPort);
    // Alt+C moves to the box, and a screen reader names it by the label, not by its text.
    Label1->setBuddy(cbxPort);
    cbxPort->setAccessibleName(designedControl(TCtl::Label1).pText);
    new TNoAltLetters(*cbxPort);
    // The control with the keyboard focus when the window first becomes active.
    cbxPort->setFocus();

    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setAccessibleName("Progress");
    FProgressTimer.setSingleShot(true);
    connect(&FProgressTimer, &QTimer::timeout, this, [this] { showProgress(FnPendingProgress); });
    placeDesigned(*ProgressBar1, TCtl::ProgressBar1);

    btnProg = designedButton(*Panel1, TCtl::btnProg);
    btnFile = designedButton(*Panel1, TCtl::btnFile);
    btnClose = designedButton(*Panel1, TCtl::btnClose);
    btnCancel = designedButton(*Panel1, TCtl::btnCancel);
    btnCancel->hide();

    chkReadInfoOnly = new QCheckBox(
        markedText(TCtl::chkReadInfoOnly, designedControl(TCtl::chkReadInfoOnly).pText), Panel1);
    placeDesigned(*chkReadInfoOnly, TCtl::chkReadInfoOnly);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFixedHeight(cStatusBarHeight);
    StatusBar1->setAccessibleName("Status");
    // One simple panel: a permanent label, so that menu hints cannot wipe the text.
    FlblStatus = new QLabel(StatusBar1);
    // A text longer than the bar is cut there (the hint shows it whole); the window keeps
    // its designed width.
    FlblStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // As high as the font's letters, descenders included: the bar's own spacing above the
    // label would leave it too little of the designed height.
    FlblStatus->setMinimumHeight(FlblStatus->fontMetrics().height());
    StatusBar1->addWidget(FlblStatus, 1);
    setStatusBar(StatusBar1);

    FControls = {Label1, cbxPort, ProgressBar1, btnProg, btnFile, btnClose, btnCancel, chkReadInfoOnly};

    connect(btnProg, &QPushButton::clicked, this, [] { frmMain->btnProgClick(); });
    connect(btnFile, &QPushButton::clicked, this, [] { frmMain->btnFileClick(); });
    connect(btnClose, &QPushButton::clicked, this, [] { frmMain->btnCloseClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [] { frmMain->btnCancelClick(); });
}

void TQtMain::createMenu() {
    MainMenu1 = menuBar();
    // A screen reader names the bar, as it names the menu in it (setCtlText).
    MainMenu1->setAccessibleName("Main menu");
    menInfo = MainMenu1->addMenu(markedText(TCtl::menInfo, "Info"));
    menInfoFirmware = menInfo->addAction(markedText(TCtl::menInfoFirmware, "Firmware"));
    menInfoFile = menInfo->addAction(markedText(TCtl::menInfoFile, "File version"));
    N1 = menInfo->addSeparator();
    menFileExit = menInfo->addAction(markedText(TCtl::menFileExit, "Exit"));
    FMenuEntries = {menInfo->menuAction(), menInfoFirmware, menInfoFile, menFileExit};
    connect(menInfoFirmware, &QAction::triggered, this, [] { frmMain->menInfoFirmwareClick(); });
    connect(menInfoFile, &QAction::triggered, this, [] { frmMain->menInfoFileClick(); });
    connect(menFileExit, &QAction::triggered, this, [] { frmMain->menFileExitClick(); });
}

// ---------------------------------------------------------------------------------------
// Controls.

QWidget* TQtMain::widget(TCtl ctl) const {
    const auto i = static_cast<std::size_t>(ctl);
    return i < FControls.size() ? FControls[i] : nullptr;
}

QAction* TQtMain::action(TCtl ctl) const {
    const auto i = static_cast<std::size_t>(ctl);
    return i >= FControls.size() && i - FControls.size() < FMenuEntries.size()
               ? FMenuEntries[i - FControls.size()]
               : nullptr;
}

// The icon name, which some taskbars show instead of the caption, says the same.
void TQtMain::setCaption(const std::string& sCaption) {
    setWindowTitle(toQt(sCaption));
    setWindowIconText(toQt(sCaption));
}

void TQtMain::setCtlText(TCtl ctl, const std::string& sText) {
    if (QAction* pAction = action(ctl)) {
        pAction->setText(markedText(ctl, sText));
        // Opened with its letter, the menu itself is heard by its name, not as "menu".
        if (ctl == TCtl::menInfo)
            menInfo->setAccessibleName(toQt(sText));
        return;
    }
    if (auto* pButton = qobject_cast<QAbstractButton*>(widget(ctl)))
        pButton->setText(markedText(ctl, sText));
    else if (auto* pLabel = qobject_cast<QLabel*>(widget(ctl)))
        pLabel->setText(markedText(ctl, sText));
}

void TQtMain::setCtlVisible(TCtl ctl, bool bVisible) {
    if (QAction* pAction = action(ctl)) {
        pAction->setVisible(bVisible);
        return;
    }
    QWidget* pWidget = widget(ctl);
    if (pWidget == nullptr)
        return;
    pWidget->setVisible(bVisible);
    // A hidden button is nobody's default.
    if (auto* pButton = qobject_cast<QPushButton*>(pWidget); pButton != nullptr && !bVisible)
        pButton->setDefault(false);
}

void TQtMain::setCtlEnabled(TCtl ctl, bool bEnabled) {
    if (QAction* pAction = action(ctl))
        pAction->setEnabled(bEnabled);
    else if (QWidget* pWidget = widget(ctl))
        pWidget->setEnabled(bEnabled);
}

void TQtMain::focusControl(TCtl ctl) {
    QWidget* pWidget = widget(ctl);
    if (pWidget == nullptr)
        return;
    // The button given the focus is the window's default, which a screen reader names as
    // such. Set before the focus moves: Qt drops a focused button's default flag when the
    // focus leaves it without telling the accessibility bus, where the old default would
    // then stay; setDefault tells it.
    if (auto* pButton = qobject_cast<QPushButton*>(pWidget))
        makeDefault(pButton);
    pWidget->setFocus(Qt::OtherFocusReason);
}

void TQtMain::makeDefault(QPushButton* pDefault) {
    for (QPushButton* pButton : {btnProg, btnFile, btnClose, btnCancel})
        pButton->setDefault(pButton == pDefault);
}

void TQtMain::setCtlBounds(TCtl ctl, const TRect& bounds) {
    if (QWidget* pWidget = widget(ctl))
        pWidget->setGeometry(bounds.nLeft, bounds.nTop, bounds.nWidth, bounds.nHeight);
}

void TQtMain::setClientSize(int nWidth, int nHeight) {
    // The client area below the menu: the panel and the status bar.
    Panel1->setFixedSize(nWidth, nHeight - cStatusBarHeight);
}

void TQtMain::setProgress(int nPosition) {
    FnPendingProgress = nPosition;
    const bool bDue = !FProgressShown.isValid() || FProgressShown.elapsed() >= cProgressPaceMs;
    if (nPosition == 0 || nPosition == 100 || bDue) {
        showProgress(nPosition);
        return;
    }
    if (!FProgressTimer.isActive())
        FProgressTimer.start(static_cast<int>(cProgressPaceMs - FProgressShown.elapsed()));
}

void TQtMain::showProgress(int nPosition) {
    FProgressTimer.stop();
    ProgressBar1->setValue(nPosition);
    FProgressShown.restart();
}

bool TQtMain::isReadInfoOnlyChecked() {
    return chkReadInfoOnly->isChecked();
}

void TQtMain::setReadInfoOnlyChecked(bool bChecked) {
    chkReadInfoOnly->setChecked(bChecked);
}

void TQtMain::setStatus(const std::string& sText, const std::string& sHint) {
    FlblStatus->setText(toQt(sText));
    StatusBar1->setToolTip(toQt(sHint));
}

QString TQtMain::statusText() const {
    return FlblStatus->text();
}

QString TQtMain::statusHint() const {
    return StatusBar1->toolTip();
}

// ---------------------------------------------------------------------------------------
// Port box.

std::string TQtMain::portText() {
    return cbxPort->currentText().toStdString();
}

void TQtMain::setPortText(const std::string& sText) {
    cbxPort->setCurrentIndex(-1);
    cbxPort->setEditText(toQt(sText));
}

void TQtMain::setPortItems(const std::vector<std::string>& items) {
    const QString sText = cbxPort->currentText();
    cbxPort->clear();
    for (const std::string& sItem : items)
        cbxPort->addItem(toQt(sItem));
    cbxPort->setCurrentIndex(-1);
    cbxPort->setEditText(sText);
}

void TQtMain::selectPortItem(int nIndex) {
    cbxPort->setCurrentIndex(nIndex);
}

bool TQtMain::isPortListDropped() {
    return cbxPort->view()->isVisible();
}

void TQtMain::closePortList() {
    cbxPort->hidePopup();
}

void TQtMain::redrawPortBox() {
    cbxPort->update();
}

void TQtMain::dropPortList() {
    cbxPort->showPopup();
}

// ---------------------------------------------------------------------------------------
// The application.

bool TQtMain::isApplicationActive() {
    return QApplication::activeWindow() != nullptr;
}

void TQtMain::setBusyCursor(bool bBusy) {
    if (bBusy) {
        if (QApplication::overrideCursor() != nullptr)
            QApplication::changeOverrideCursor(Qt::WaitCursor);
        else
            QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        while (QApplication::overrideCursor() != nullptr)
            QApplication::restoreOverrideCursor();
    }
}

void TQtMain::setApplicationTitle(const std::string& sTitle) {
    FsTitle = toQt(sTitle);
}

// Where the desktop's dock or taskbar shows a progress; the caption shows the percentage
// everywhere.
void TQtMain::setTaskbarProgress(int nPercent) {
    FpLauncher->setProgress(nPercent);
}

// The program's entry in a Linux taskbar (and the window lists of the window managers) is
// the main window's caption: there is no application title apart from it.
bool TQtMain::captionIsTaskbarEntry() {
    return true;
}

void TQtMain::beep() {
    QApplication::beep();
}

TRect TQtMain::mainFrame() {
    const QRect frame = outerRect(*this);
    return {frame.left(), frame.top(), frame.width(), frame.height()};
}

void TQtMain::activateMainWindow() {
    raise();
    activateWindow();
}

void TQtMain::closeMainWindow() {
    close();
}

bool TQtMain::askYesNo(const std::string& sCaption, const std::string& sQuestion, const std::string& sYes,
                       const std::string& sNo, TDefaultAnswer defaultAnswer) {
    QMessageBox box(QMessageBox::Question, toQt(sCaption), dialogText(sQuestion), QMessageBox::NoButton,
                    this);
    QPushButton* pYes = box.addButton(toQt(sYes), QMessageBox::YesRole);
    QPushButton* pNo = box.addButton(toQt(sNo), QMessageBox::NoRole);
    box.setDefaultButton(defaultAnswer == TDefaultAnswer::Yes ? pYes : pNo);
    box.setEscapeButton(pNo);
    FpQuestion = &box;
    execModal(box);
    FpQuestion = nullptr;
    return box.clickedButton() == pYes;
}

// Closed at once (hidden now; its own modal loop ends when the program's event loop gets
// back to it): no button was clicked, so its askYesNo answers "No".
void TQtMain::dismissQuestion() {
    if (FpQuestion == nullptr)
        return;
    QMessageBox* pBox = FpQuestion;
    FpQuestion = nullptr;
    pBox->done(QMessageBox::No);
}

std::string TQtMain::chooseFile(const std::string& sDir) {
    // Made on first use: a file dialog starts threads of its own to read folders.
    if (OpenDialog1 == nullptr) {
        OpenDialog1 = new QFileDialog(this);
        OpenDialog1->setFileMode(QFileDialog::ExistingFile);
        OpenDialog1->setDirectory(toQt(sDir));
    }
    if (execModal(*OpenDialog1) != QDialog::Accepted)
        return {};
    const QStringList files = OpenDialog1->selectedFiles();
    return files.isEmpty() ? std::string() : files.first().toStdString();
}

void TQtMain::showError(const std::string& sText) {
    QMessageBox box(QMessageBox::Critical, FsTitle, dialogText(sText), QMessageBox::Ok, this);
    execModal(box);
}

void TQtMain::showStandardMessage(const std::string& sText) {
    QMessageBox box(QMessageBox::NoIcon, FsTitle, dialogText(sText), QMessageBox::Ok);
    execModal(box);
}

std::string TQtMain::programFolder() {
    return QCoreApplication::applicationDirPath().toStdString();
}

// ---------------------------------------------------------------------------------------
// Closing and moving.

// Escape is "Cancel" while a run shows it, as on Windows; otherwise it is the control's.
void TQtMain::keyPressEvent(QKeyEvent* pEvent) {
    if (pEvent->key() == Qt::Key_Escape && pEvent->modifiers() == Qt::NoModifier && btnCancel->isVisible() &&
        btnCancel->isEnabled() && frmMain != nullptr) {
        frmMain->btnCancelClick();
        return;
    }
    QMainWindow::keyPressEvent(pEvent);
}

void TQtMain::closeEvent(QCloseEvent* pEvent) {
    if (frmMain != nullptr && !frmMain->FormCloseQuery()) {
        pEvent->ignore();
        return;
    }
    pEvent->accept();
    // The program ends now: what the worker still posts is not shown any more.
    FpNotify->detach();
    if (frmMain != nullptr)
        frmMain->FormClose();
}

void TQtMain::moveEvent(QMoveEvent* pEvent) {
    QMainWindow::moveEvent(pEvent);
    if (frmMain != nullptr)
        frmMain->WMMove();
}
