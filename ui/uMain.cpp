#include "uMain.h"

#include "uExceptions1V0.h"
#include "uFWVersions.h"
#include "uInfo.h"
#include "uInitForms.h"
#include "uInternalMode.h"
#include "uMessage.h"
#include "uNotify.h"
#include "uNotifyText.h"
#include "uPortList.h"
#include "uProtocol.h"
#include "uRunSettings.h"
#include "uTaskbar.h"
#include "uWinTools1V4.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMoveEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

TfrmMain* frmMain = nullptr;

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
} // namespace

// The target the workers post to. Posting queues an event on the window thread and
// returns at once, in order. The object is not the window: a worker that is still
// running when its window goes away posts to this object, which then drops the
// notification instead of reaching a destroyed window.
class TNotifyForward : public QObject, public TNotifyTarget {
  public:
    explicit TNotifyForward(TfrmMain* pWindow) : FpWindow(pWindow) {}

    void postNotification(int32_t nCode, int32_t nValue) override {
        auto* pEvent = new TNotifyEvent(nCode, nValue);
        FnPosted.fetch_add(1, std::memory_order_release);
        QCoreApplication::postEvent(this, pEvent);
    }
    // Window thread only.
    void detach() { FpWindow = nullptr; }

  protected:
    bool event(QEvent* pEvent) override {
        // Qt hands the event over under a lock inside its own library, where a thread checker
        // cannot see it (Qt is not built for one); this pair of atomic operations states the
        // same order where it can.
        (void)FnPosted.load(std::memory_order_acquire);
        if (pEvent->type() != cNotifyEventType)
            return QObject::event(pEvent);
        if (FpWindow != nullptr) {
            const auto* pNotify = static_cast<TNotifyEvent*>(pEvent);
            FpWindow->WMUser(pNotify->FnCode, pNotify->FnValue);
        }
        return true;
    }

  private:
    TfrmMain* FpWindow;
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

namespace {
// Whether internal users may stop a run after identification: the update sequence of
// this build supports it, so the box "Read info only" is offered in internal mode.
constexpr bool gbShowReadInfoOnly = true;

// Designed client area; the height is cut down to the panel and the status bar.
constexpr int cClientWidth = 444;
constexpr int cPanelHeight = 201;
constexpr int cStatusBarHeight = 19;
} // namespace

TfrmMain::TfrmMain() : QMainWindow(nullptr), FpNotify(nullptr) {
    frmMain = this;
    FpNotify = new TNotifyForward(this);
    // Single fixed border with the system menu and the minimise box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFormFont(*this, "Microsoft Sans Serif", 14);
    createControls();
    createMenu();
    FormCreate();
    // Centred on the screen, frame included.
    winId();
    if (QScreen* pScreen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(pScreen->availableGeometry().center());
        move(frame.topLeft());
    }
    // The report window is made visible or not once the start-up is over.
    QTimer::singleShot(0, this, &TfrmMain::ApplicationEvents1Idle);
    startDeviceEvents();
}

TfrmMain::~TfrmMain() {
    stopDeviceEvents();
    setBusyCursor(false);
    releaseForward(FpNotify);
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::createControls() {
    Panel1 = new QWidget(this);
    Panel1->setFixedSize(cClientWidth, cPanelHeight);
    setCentralWidget(Panel1);

    Bevel1 = new QFrame(Panel1);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(0, 0, cClientWidth, 10);

    Label1 = new QLabel("Comport:", Panel1);
    Label1->move(16, 18);
    Label1->adjustSize();

    cbxPort = new QComboBox(Panel1);
    cbxPort->setEditable(true);
    cbxPort->setInsertPolicy(QComboBox::NoInsert);
    cbxPort->setGeometry(96, 14, 329, 25);

    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setGeometry(16, 57, 409, 33);

    btnProg = new QPushButton("Update", Panel1);
    btnProg->setGeometry(50, 107, 141, 41);
    btnFile = new QPushButton("File", Panel1);
    btnFile->setGeometry(126, 107, 65, 41);
    btnClose = new QPushButton("Close", Panel1);
    btnClose->setGeometry(250, 107, 139, 41);
    btnCancel = new QPushButton("Cancel", Panel1);
    btnCancel->setGeometry(250, 107, 139, 41);
    btnCancel->hide();

    chkReadInfoOnly = new QCheckBox("Read info only", Panel1);
    chkReadInfoOnly->setGeometry(32, 168, 145, 17);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFixedHeight(cStatusBarHeight);
    // One simple panel: a permanent label, so that menu hints cannot wipe the text.
    FlblStatus = new QLabel(StatusBar1);
    StatusBar1->addWidget(FlblStatus, 1);
    setStatusBar(StatusBar1);

    connect(btnProg, &QPushButton::clicked, this, &TfrmMain::btnProgClick);
    connect(btnFile, &QPushButton::clicked, this, &TfrmMain::btnFileClick);
    connect(btnClose, &QPushButton::clicked, this, &TfrmMain::btnCloseClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmMain::btnCancelClick);
}

void TfrmMain::createMenu() {
    MainMenu1 = menuBar();
    menInfo = MainMenu1->addMenu("Info");
    menInfoFirmware = menInfo->addAction("Firmware");
    menInfoFile = menInfo->addAction("File version");
    N1 = menInfo->addSeparator();
    menFileExit = menInfo->addAction("Exit");
    connect(menInfoFirmware, &QAction::triggered, this, &TfrmMain::menInfoFirmwareClick);
    connect(menInfoFile, &QAction::triggered, this, &TfrmMain::menInfoFileClick);
    connect(menFileExit, &QAction::triggered, this, &TfrmMain::menFileExitClick);
}

void TfrmMain::FormCreate() {
    setWindowTitle(cMainCaption);
    menInfo->setTitle(cInfoMenuCaption);
    FsConfirmCaption = "Confirm";
    FsConfirmYes = "Yes";
    FsConfirmNo = "No";

    FsOpenDialogDir = QCoreApplication::applicationDirPath();

    const bool bInternal = isInternalMode();
    chkReadInfoOnly->setChecked(false);
    chkReadInfoOnly->setVisible(gbShowReadInfoOnly && bInternal);
    applyStartOptions(bInternal);

    layoutByAccessLevel();
    // The window is as high as the menu, the panel and the status bar: fixed, not sizeable.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    layout()->activate();

    fillPortList();
    setStatus(gbEraseMemory ? "F" : "");
    endRun();
}

void TfrmMain::applyStartOptions(bool bInternal) {
    if (bInternal) {
        if (getParamValue("cc:", "") == "-")
            gbCheckClass = false;
        if (getParamValue("cf:", "") == "-")
            gbCheckDeviceType = false;
        if (getParamValue("cp:", "") == "-")
            gbCheckPlatform = false;
    }
    if (getParamValue("mf:", "") == "+")
        gbEraseMemory = true;
    if (getParamValue("mf:", "") == "-")
        gbEraseMemory = false;
    if (bInternal) {
        gnAccessLevel = 1;
        if (getParamValue("f:", "-") == "+")
            gnAccessLevel = 2;
    }
}

void TfrmMain::layoutByAccessLevel() {
    if (gnAccessLevel == 2) {
        menInfoFile->setVisible(true);
        btnFile->setVisible(true);
        const int nWidth = btnClose->width() / 2;
        btnFile->resize(nWidth, btnFile->height());
        btnProg->resize(nWidth, btnProg->height());
        btnFile->move(btnProg->x() + btnProg->width() + 8, btnFile->y());
    } else {
        menInfoFile->setVisible(false);
        btnFile->setVisible(false);
        btnProg->resize(btnClose->width(), btnProg->height());
    }
}

std::function<void(std::vector<std::string>&)> TfrmMain::gPortSource = [](std::vector<std::string>& ports) {
    getComPorts(ports);
};

// The box's list := the system's ports.
void TfrmMain::setPortList() {
    std::vector<std::string> ports;
    gPortSource(ports);
    cbxPort->clear();
    for (const std::string& sPort : ports)
        cbxPort->addItem(QString::fromStdString(sPort));
}

void TfrmMain::fillPortList() {
    setPortList();
    if (cbxPort->count() > 0)
        cbxPort->setCurrentIndex(0);
}

bool TfrmMain::isInternalMode() const {
    return isInternalModeSetting(cInternalAccessCode);
}

void TfrmMain::ApplicationEvents1Idle() {
    if (FbIdleDone)
        return;
    FbIdleDone = true;
    if (frmProtocol != nullptr)
        frmProtocol->setVisible(gnAccessLevel > 0);
}

// ---------------------------------------------------------------------------------------
// Idle and running.

bool TfrmMain::prepareRun(const QString& sFile) {
    if (frmProtocol != nullptr)
        frmProtocol->Clear();
    gnFirmwareIndex = -1;
    if (!sFile.isEmpty() && !loadFWFile(sFile.toStdString()))
        return false;
    FPort = cbxPort->currentText().toStdString();
    return true;
}

void TfrmMain::startRun(TCmd cmd, bool bCancelled) {
    const QString sText = QString::fromStdString(startText(cbxPort->currentText().toStdString()));
    addToReport(sText);
    setStatus(sText);
    gbReadInfoOnly = chkReadInfoOnly->isChecked();
    ProgressBar1->setValue(0);
    btnProg->setEnabled(false);
    btnClose->hide();
    btnCancel->show();
    cbxPort->setEnabled(false);
    // One worker at a time: the file functions would change the selection it reads.
    btnFile->setEnabled(false);
    menInfoFile->setEnabled(false);
    setBusyCursor(true);
    gbCancel = bCancelled;
    FCommThread = gCommThreadClass(FpNotify, cmd, FPort);
}

void TfrmMain::endRun() {
    btnProg->setEnabled(true);
    btnClose->show();
    btnCancel->hide();
    cbxPort->setEnabled(true);
    btnFile->setEnabled(true);
    menInfoFile->setEnabled(true);
    setBusyCursor(false);
    FCommThread = nullptr;
    setTitle(cMainCaption);
    setTaskbarProgress(*this, -1);
}

void TfrmMain::setBusyCursor(bool bBusy) {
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

// The program's title as the system shows it for the application (its taskbar entry);
// the main window's own caption stays as it is.
void TfrmMain::setTitle(const QString& sTitle) {
    QGuiApplication::setApplicationDisplayName(sTitle);
}

void TfrmMain::addToReport(const QString& sLine) {
    if (frmProtocol != nullptr)
        frmProtocol->Add(sLine);
}

void TfrmMain::setStatus(const QString& sText) {
    FlblStatus->setText(sText);
    // The hint shows a text that is too long for the bar in full.
    StatusBar1->setToolTip(sText);
}

QString TfrmMain::statusText() const {
    return FlblStatus->text();
}
QString TfrmMain::statusHint() const {
    return StatusBar1->toolTip();
}

void TfrmMain::showInfo(const QString& sMsg) {
    if (frmMessage != nullptr) {
        const QRect frame = frameGeometry();
        frmMessage->showMsg(sMsg, frame.left(), frame.top(), frame.width(), frame.height());
    } else {
        QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), sMsg,
                        QMessageBox::Ok);
        execModal(box);
    }
}

// ---------------------------------------------------------------------------------------
// Buttons and menu.

bool TfrmMain::askYesNo(const QString& sQuestion) {
    QMessageBox box(QMessageBox::Question, FsConfirmCaption, sQuestion, QMessageBox::NoButton, this);
    QPushButton* pYes = box.addButton(FsConfirmYes, QMessageBox::YesRole);
    QPushButton* pNo = box.addButton(FsConfirmNo, QMessageBox::NoRole);
    box.setDefaultButton(pYes);
    box.setEscapeButton(pNo);
    execModal(box);
    return box.clickedButton() == pYes;
}

void TfrmMain::btnProgClick() {
    if (isRunning())
        return;
    if (gbEraseMemory) {
        if (!askYesNo(cEraseQuestion))
            return;
    } else if (gnAccessLevel == 0) {
        if (!askYesNo(cSaveQuestion))
            return;
    }
    prepareRun(QString());
    startRun(TCmd::tCMD0);
}

QString TfrmMain::chooseFile() {
    // Made on first use: a file dialog starts threads of its own to read folders.
    if (OpenDialog1 == nullptr) {
        OpenDialog1 = new QFileDialog(this);
        OpenDialog1->setFileMode(QFileDialog::ExistingFile);
        OpenDialog1->setDirectory(FsOpenDialogDir);
    }
    if (execModal(*OpenDialog1) != QDialog::Accepted)
        return QString();
    const QStringList files = OpenDialog1->selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

void TfrmMain::btnFileClick() {
    // A run in progress reads the selection and the loaded file: leave both alone.
    if (isRunning())
        return;
    const QString sFile = chooseFile();
    if (sFile.isEmpty())
        return;
    if (!prepareRun(sFile)) {
        // Never fall back to the built-in images when the user picked a file.
        showInfo(QString("Aborted because the file \"%1\" cannot be read!").arg(sFile));
        return;
    }
    startRun(TCmd::tCMD0);
}

void TfrmMain::btnCancelClick() {
    gbCancel = true;
}

void TfrmMain::btnCloseClick() {
    close();
}

void TfrmMain::menFileExitClick() {
    close();
}

void TfrmMain::menInfoFirmwareClick() {
    if (frmInfo == nullptr)
        return;
    const QRect frame = frameGeometry();
    frmInfo->Execute(frame.left(), frame.top(), frame.width(), frame.height());
}

void TfrmMain::menInfoFileClick() {
    if (isRunning())
        return;
    const QString sFile = chooseFile();
    if (sFile.isEmpty() || !QFileInfo::exists(sFile))
        return;
    try {
        readFWFileHeader(sFile.toStdString());
    } catch (const std::exception& e) {
        QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                        QString::fromUtf8(e.what()), QMessageBox::Ok, this);
        execModal(box);
        return;
    }
    menInfoFirmwareClick();
}

// ---------------------------------------------------------------------------------------
// Closing.

void TfrmMain::closeEvent(QCloseEvent* pEvent) {
    if (!FormCloseQuery()) {
        pEvent->ignore();
        return;
    }
    pEvent->accept();
    // The program ends now: what the worker still posts is not shown any more.
    FpNotify->detach();
    if (frmProtocol != nullptr)
        frmProtocol->hide();
}

bool TfrmMain::FormCloseQuery() {
    if (!isRunning())
        return true;
    if (!askYesNo(cCloseQuestion))
        return false;
    // Let the worker end its run and close the port before the process goes.
    gbCancel = true;
    waitForWorkers(cCloseWaitMs);
    return true;
}

// Waits without handling any message: the worker's last notifications are not wanted.
void TfrmMain::waitForWorkers(int nMilliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
    while (gnWorkersAlive.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// ---------------------------------------------------------------------------------------
// The report window hangs under this window.

void TfrmMain::moveEvent(QMoveEvent* pEvent) {
    QMainWindow::moveEvent(pEvent);
    WMMove();
}

void TfrmMain::WMMove() {
    if (frmProtocol == nullptr)
        return;
    const QRect frame = frameGeometry();
    const QPoint target(frame.left(), frame.top() + frame.height());
    if (frmProtocol->pos() == target)
        return;
    frmProtocol->move(target);
}

// ---------------------------------------------------------------------------------------
// Port list.

void TfrmMain::WMDeviceChange(uint32_t nEvent, const void* pHeader) {
    if (!isComPortChange(nEvent, pHeader))
        return;
    portsChanged();
}

void TfrmMain::portsChanged() {
    const QString sText = cbxPort->currentText();
    setPortList();
    // The box keeps what it showed, even a port that has just gone.
    cbxPort->setCurrentIndex(-1);
    cbxPort->setEditText(sText);
    if (QApplication::activeWindow() == nullptr || !cbxPort->isEnabled())
        return;
    if (cbxPort->view()->isVisible())
        cbxPort->hidePopup();
    cbxPort->update();
    cbxPort->showPopup();
}

// ---------------------------------------------------------------------------------------
// Worker notifications.

namespace {
// The logger needs a moment before the repeat after a communication error.
constexpr uint32_t cRepeatPauseMs = 1500;
} // namespace

void TfrmMain::WMUser(int32_t nCode, int32_t nValue) {
    switch (nCode) {
    case cNtfDone:
        notifyDone();
        return;
    case cNtfProgress:
        notifyProgress(nValue);
        return;
    case cNtfError:
        notifyError(nValue);
        return;
    case cNtfRepeat:
        notifyRepeat(nValue);
        return;
    default:
        // The other notifications only tell something; the table says what and where.
        output(notificationText(nCode, nValue));
        return;
    }
}

// The text goes to its outlets in the order report, status, message.
void TfrmMain::output(const TNotifyText& text) {
    const QString sText = QString::fromStdString(text.sText);
    if (text.bReport)
        addToReport(sText);
    if (text.bStatus)
        setStatus(sText);
    if (text.bMessage)
        showInfo(sText);
}

void TfrmMain::notifyDone() {
    ProgressBar1->setValue(100);
    endRun();
    output(successText());
}

void TfrmMain::notifyProgress(int32_t nValue) {
    output(notificationText(cNtfProgress, nValue));
    ProgressBar1->setValue(nValue);
    setTitle(QString::asprintf("%d%%", ProgressBar1->value()));
    setTaskbarProgress(*this, ProgressBar1->value());
}

void TfrmMain::notifyError(int32_t nError) {
    endRun();
    QApplication::beep();
    output(errorText(nError, cbxPort->currentText().toStdString()));
    if (nError == cErrReadBack) {
        // The logger read back another line than was sent: program it again from the start.
        startRun(TCmd::tCMD0);
    }
}

void TfrmMain::notifyRepeat(int32_t nValue) {
    const QString sText(cRepeatCommText);
    setStatus(sText);
    addToReport(sText);
    // A cancel pressed before this notification must still end the repeated run.
    const bool bCancel = gbCancel.load();
    // The window handles nothing meanwhile.
    zelSleep(cRepeatPauseMs);
    // The flag is put back before the new worker starts, so it cannot miss it.
    startRun(static_cast<TCmd>(nValue & 0xFF), bCancel);
}
