#include "uMain.h"

#include "uExceptions1V0.h"
#include "uFWVersions.h"
#include "uInfo.h"
#include "uInternalMode.h"
#include "uMessage.h"
#include "uNotify.h"
#include "uNotifyText.h"
#include "uPortList.h"
#include "uProtocol.h"
#include "uRunSettings.h"
#include "uSysText.h"
#include "uWinTools1V4.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>

TfrmMain* frmMain = nullptr;

namespace {
// Whether internal users may stop a run after identification: the update sequence of
// this build supports it, so the box "Read info only" is offered in internal mode.
constexpr bool gbShowReadInfoOnly = true;

// Designed places of the buttons whose width the access level changes.
constexpr TRect cProgBounds = designedControl(TCtl::btnProg).bounds;
constexpr TRect cFileBounds = designedControl(TCtl::btnFile).bounds;
constexpr TRect cCloseBounds = designedControl(TCtl::btnClose).bounds;
} // namespace

std::function<void(std::vector<std::string>&)> TfrmMain::gPortSource = [](std::vector<std::string>& ports) {
    getComPorts(ports);
};

// ---------------------------------------------------------------------------------------
// Creation.

TfrmMain::TfrmMain(TMainFace& face, TNotifyTarget& notify) : FFace(face), FNotify(notify) {
    frmMain = this;
    FormCreate();
}

TfrmMain::~TfrmMain() {
    FFace.setBusyCursor(false);
    if (frmMain == this)
        frmMain = nullptr;
}

void TfrmMain::FormCreate() {
    FFace.setCaption(cMainCaption);
    FFace.setCtlText(TCtl::menInfo, cInfoMenuCaption);
    FsConfirmCaption = "Confirm";
    FsConfirmYes = "Yes";
    FsConfirmNo = "No";

    FsOpenDialogDir = FFace.programFolder();

    const bool bInternal = isInternalMode();
    FFace.setReadInfoOnlyChecked(false);
    FFace.setCtlVisible(TCtl::chkReadInfoOnly, gbShowReadInfoOnly && bInternal);
    applyStartOptions(bInternal);

    layoutByAccessLevel();
    FFace.setClientSize(cMainClientWidth, cPanelHeight + cStatusBarHeight);
    // The port is what a user types or picks first.
    FFace.setActiveControl(TCtl::cbxPort);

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
    FFace.setCtlBounds(TCtl::btnClose, cCloseBounds);
    FFace.setCtlBounds(TCtl::btnCancel, cCloseBounds);
    TRect prog = cProgBounds;
    if (gnAccessLevel == 2) {
        FFace.setCtlVisible(TCtl::menInfoFile, true);
        FFace.setCtlVisible(TCtl::btnFile, true);
        // "Update" and "File" share the width of "Close".
        const int nWidth = cCloseBounds.nWidth / 2;
        prog.nWidth = nWidth;
        TRect file = cFileBounds;
        file.nWidth = nWidth;
        file.nLeft = prog.nLeft + prog.nWidth + cMainButtonGap;
        FFace.setCtlBounds(TCtl::btnFile, file);
    } else {
        FFace.setCtlVisible(TCtl::menInfoFile, false);
        FFace.setCtlVisible(TCtl::btnFile, false);
        prog.nWidth = cCloseBounds.nWidth;
    }
    FFace.setCtlBounds(TCtl::btnProg, prog);
}

// The box's list := the system's ports.
void TfrmMain::setPortList() {
    std::vector<std::string> ports;
    gPortSource(ports);
    FFace.setPortItems(ports);
}

void TfrmMain::fillPortList() {
    std::vector<std::string> ports;
    gPortSource(ports);
    FFace.setPortItems(ports);
    if (!ports.empty())
        FFace.selectPortItem(0);
}

// The port box's text without the blanks a paste may bring along.
std::string TfrmMain::portName() {
    return trimPortName(FFace.portText());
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

bool TfrmMain::prepareRun(const std::string& sFile, std::string* psFault) {
    if (frmProtocol != nullptr)
        frmProtocol->Clear();
    gnFirmwareIndex = -1;
    std::string sFault;
    if (!sFile.empty() && !loadCheckedFWFile(sFile, sFault)) {
        if (psFault != nullptr)
            *psFault = sFault;
        return false;
    }
    FPort = portName();
    return true;
}

void TfrmMain::startRun(TCmd cmd, bool bCancelled) {
    FsLoggerState.clear();
    const std::string sText = startText(portName());
    addToReport(sText);
    setStatus(sText);
    gbReadInfoOnly = FFace.isReadInfoOnlyChecked();
    setProgress(0);
    FFace.setCtlEnabled(TCtl::btnProg, false);
    FFace.setCtlVisible(TCtl::btnClose, false);
    FFace.setCtlVisible(TCtl::btnCancel, true);
    // "Update" is disabled now: the keyboard's way to stop the run is "Cancel".
    FFace.focusControl(TCtl::btnCancel);
    FFace.setCtlEnabled(TCtl::cbxPort, false);
    // One worker at a time: the file functions would change the selection it reads.
    FFace.setCtlEnabled(TCtl::btnFile, false);
    FFace.setCtlEnabled(TCtl::menInfoFile, false);
    FFace.setBusyCursor(true);
    gbCancel = bCancelled;
    FbRunning = true;
    // A worker that could not start has posted its final notification already, which
    // ends this run like any other.
    FCommThread = gCommThreadClass(&FNotify, cmd, FPort);
}

void TfrmMain::endRun() {
    const bool bWasRunning = FbRunning;
    FFace.setCtlEnabled(TCtl::btnProg, true);
    FFace.setCtlVisible(TCtl::btnClose, true);
    // "Cancel" goes away: the focus returns to where the run was started.
    if (bWasRunning)
        FFace.focusControl(TCtl::btnProg);
    FFace.setCtlVisible(TCtl::btnCancel, false);
    FFace.setCtlEnabled(TCtl::cbxPort, true);
    FFace.setCtlEnabled(TCtl::btnFile, true);
    FFace.setCtlEnabled(TCtl::menInfoFile, true);
    FFace.setBusyCursor(false);
    FCommThread = nullptr;
    FbRunning = false;
    setTitle(-1);
    FFace.setTaskbarProgress(-1);
}

void TfrmMain::setProgress(int nPosition) {
    FnProgress = nPosition < 0 ? 0 : (nPosition > 100 ? 100 : nPosition);
    FFace.setProgress(FnProgress);
}

// The program's title as the system shows it for the application (its taskbar entry):
// the percentage while a run lasts (nPercent), else the program's name (-1). The main
// window's own caption stays as it is, unless it is that entry itself (Linux): then the
// percentage goes in front of the program's name, which stays readable.
void TfrmMain::setTitle(int nPercent) {
    FFace.setApplicationTitle(nPercent < 0 ? std::string(cMainCaption) : formatText("%d%%", nPercent));
    if (FFace.captionIsTaskbarEntry())
        FFace.setCaption(nPercent < 0 ? std::string(cMainCaption)
                                      : formatText(cRunCaption, nPercent, cMainCaption));
}

void TfrmMain::addToReport(const std::string& sLine) {
    if (frmProtocol != nullptr)
        frmProtocol->Add(sLine);
}

void TfrmMain::setStatus(const std::string& sText) {
    FsStatus = sText;
    // The hint shows a text that is too long for the bar in full.
    FFace.setStatus(sText, sText);
}

void TfrmMain::showInfo(const std::string& sMsg) {
    if (frmMessage == nullptr) {
        FFace.showStandardMessage(sMsg);
        return;
    }
    const TRect frame = FFace.mainFrame();
    frmMessage->showMsg(sMsg, frame.nLeft, frame.nTop, frame.nWidth, frame.nHeight);
}

// ---------------------------------------------------------------------------------------
// Buttons and menu.

bool TfrmMain::askYesNo(const std::string& sQuestion, TDefaultAnswer defaultAnswer) {
    return FFace.askYesNo(FsConfirmCaption, sQuestion, FsConfirmYes, FsConfirmNo, defaultAnswer);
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
    prepareRun("");
    startRun(TCmd::tCMD0);
}

void TfrmMain::btnFileClick() {
    // A run in progress reads the selection and the loaded file: leave both alone.
    if (isRunning())
        return;
    const std::string sFile = FFace.chooseFile(FsOpenDialogDir);
    if (sFile.empty())
        return;
    std::string sFault;
    if (!prepareRun(sFile, &sFault)) {
        // Never fall back to the built-in images when the user picked a file.
        showInfo(fileRefusedText(sFile, sFault));
        return;
    }
    startRun(TCmd::tCMD0);
}

void TfrmMain::btnCancelClick() {
    gbCancel = true;
}

void TfrmMain::btnCloseClick() {
    FFace.closeMainWindow();
}

void TfrmMain::menFileExitClick() {
    FFace.closeMainWindow();
}

void TfrmMain::FormKeyF6() {
    if (frmProtocol != nullptr && frmProtocol->isVisible())
        frmProtocol->face().activate();
}

void TfrmMain::menInfoFirmwareClick() {
    if (frmInfo == nullptr)
        return;
    const TRect frame = FFace.mainFrame();
    frmInfo->Execute(frame.nLeft, frame.nTop, frame.nWidth, frame.nHeight);
}

void TfrmMain::menInfoFileClick() {
    if (isRunning())
        return;
    const std::string sFile = FFace.chooseFile(FsOpenDialogDir);
    std::error_code ec;
    if (sFile.empty() || !std::filesystem::exists(pathOfUtf8(sFile), ec))
        return;
    try {
        readFWFileHeader(sFile);
    } catch (const std::exception& e) {
        FFace.showError(e.what());
        return;
    }
    menInfoFirmwareClick();
}

// ---------------------------------------------------------------------------------------
// Closing.

bool TfrmMain::FormCloseQuery() {
    if (!isRunning())
        return true;
    // A quick Return must not abandon a running update: the question opens on "No".
    if (!askYesNo(cCloseQuestion, TDefaultAnswer::No))
        return false;
    // Let the worker end its run and close the port before the process goes.
    gbCancel = true;
    waitForWorkers(cCloseWaitMs);
    return true;
}

void TfrmMain::FormClose() {
    FbClosed = true;
    if (frmProtocol != nullptr)
        frmProtocol->setVisible(false);
}

// Waits without handling any message: the worker's last notifications are not wanted.
void TfrmMain::waitForWorkers(int nMilliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
    while (gnWorkersAlive.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// ---------------------------------------------------------------------------------------
// The report window hangs under this window.

void TfrmMain::WMMove() {
    if (frmProtocol == nullptr)
        return;
    frmProtocol->dock(FFace.mainFrame());
}

// ---------------------------------------------------------------------------------------
// Port list.

void TfrmMain::WMDeviceChange(uint32_t nEvent, const void* pHeader) {
    if (!isComPortChange(nEvent, pHeader))
        return;
    portsChanged();
}

void TfrmMain::portsChanged() {
    // The box keeps what it showed, even a port that has just gone.
    const std::string sText = FFace.portText();
    setPortList();
    FFace.setPortText(sText);
    if (!FFace.isApplicationActive() || isRunning())
        return;
    if (FFace.isPortListDropped())
        FFace.closePortList();
    FFace.redrawPortBox();
    FFace.dropPortList();
}

// ---------------------------------------------------------------------------------------
// Worker notifications.

void TfrmMain::WMUser(int32_t nCode, int32_t nValue) {
    // After the window has closed, a worker that is still ending has nobody to tell.
    if (FbClosed)
        return;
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
    case cNtfLoggerState:
        // Told with the outcome, when the run is not repeated.
        FsLoggerState = loggerStateText(nValue);
        return;
    default:
        // The other notifications only tell something; the table says what and where.
        output(notificationText(nCode, nValue));
        return;
    }
}

// The text goes to its outlets in the order report, status, message.
void TfrmMain::output(const TNotifyText& text) {
    if (text.bReport)
        addToReport(text.sText);
    if (text.bStatus)
        setStatus(text.sText);
    if (text.bMessage)
        showInfo(text.sText);
}

// A question about closing that is still open was about the run that has just ended:
// the run has answered it, and the final message must not open under or over it.
void TfrmMain::closeStaleQuestion() {
    FFace.dismissQuestion();
}

void TfrmMain::notifyDone() {
    setProgress(100);
    endRun();
    closeStaleQuestion();
    output(successText());
}

void TfrmMain::notifyProgress(int32_t nValue) {
    output(notificationText(cNtfProgress, nValue));
    setProgress(nValue);
    setTitle(FnProgress);
    FFace.setTaskbarProgress(FnProgress);
}

void TfrmMain::notifyError(int32_t nError) {
    endRun();
    // After a read-back error the run starts again at once: the question still stands.
    if (nError != cErrReadBack)
        closeStaleQuestion();
    FFace.beep();
    // A run that is not repeated also says what it leaves the logger with: in the report
    // after the outcome, and on the message's second line; the status keeps the outcome.
    const TNotifyText text = errorText(nError, portName());
    if (nError != cErrReadBack && !FsLoggerState.empty()) {
        output(TNotifyText{text.sText, text.bReport, text.bStatus, false});
        addToReport(FsLoggerState);
        if (text.bMessage)
            showInfo(text.sText + "\n" + FsLoggerState);
    } else {
        output(text);
    }
    if (nError == cErrReadBack) {
        // The logger read back another line than was sent: program it again from the start.
        startRun(TCmd::tCMD0);
    }
}

void TfrmMain::notifyRepeat(int32_t nValue) {
    setStatus(cRepeatCommText);
    addToReport(cRepeatCommText);
    // A cancel pressed before this notification must still end the repeated run.
    const bool bCancel = gbCancel.load();
    // The window handles nothing meanwhile.
    zelSleep(cRepeatPauseMs);
    // The flag is put back before the new worker starts, so it cannot miss it.
    startRun(static_cast<TCmd>(nValue & 0xFF), bCancel);
}
