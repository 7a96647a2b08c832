// The main window's logic: the port box, the progress bar, the buttons and the menu.
// Every run begins and ends here; the worker's notifications arrive here. What the
// window shows is drawn by a face (uFaces.h); every decision is made here.
#pragma once

#include "uCommThread.h"
#include "uFaces.h"
#include "uLayout.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TNotifyTarget;
struct TNotifyText;

// The texts the window shows at creation and in its questions.
inline constexpr char cMainCaption[] = "Korvex Firmware Update";
// The main window's caption during a run where the caption is the program's taskbar entry
// (TMainFace::captionIsTaskbarEntry): the percentage, an en dash (UTF-8), the program's
// name: "42% – Korvex Firmware Update".
inline constexpr char cRunCaption[] = "%d%% \xE2\x80\x93 %s";
inline constexpr char cInfoMenuCaption[] = "Info v2021-11-19";
inline constexpr char cEraseQuestion[] = "This update clears all measurements!\r\nDo you really continue ?";
inline constexpr char cSaveQuestion[] =
    "Do you save your measurements ?\r\nDo you really continue without saving ?";
inline constexpr char cCloseQuestion[] = "The update is not finished!\r\nDo you really close the program ?";

// How long closing the program during a run waits for the cancelled worker to let go
// of the port.
inline constexpr int cCloseWaitMs = 5000;
// The logger needs a moment before the repeat after a communication error.
inline constexpr uint32_t cRepeatPauseMs = 1500;

class TfrmMain {
  public:
    // pNotify: where the workers of this window post their notifications; the face
    // hands them back to WMUser on the window thread, in posting order. Both must
    // outlive the window while workers run.
    TfrmMain(TMainFace& face, TNotifyTarget& notify);
    ~TfrmMain();
    TfrmMain(const TfrmMain&) = delete;
    TfrmMain& operator=(const TfrmMain&) = delete;

    // A worker notification (code, value).
    void WMUser(int32_t nCode, int32_t nValue);
    // A device-change message (event, broadcast header): refreshes the port list when a
    // port came or went.
    void WMDeviceChange(uint32_t nEvent, const void* pHeader);
    // The port list changed (a source that already knows it concerns a port).
    void portsChanged();
    // The main window moved: keep the report window docked.
    void WMMove();

    // False when a named file cannot be read or its image fails a check (nothing else is
    // prepared then); *psFault names the image's first fault (empty: unreadable).
    bool prepareRun(const std::string& sFile, std::string* psFault = nullptr);
    // bCancelled: the cancel flag the new worker starts with (off, but for a repeat that
    // carries over a cancel the user asked for).
    void startRun(TCmd cmd, bool bCancelled = false);
    void endRun();
    void addToReport(const std::string& sLine);
    void setStatus(const std::string& sText);
    void showInfo(const std::string& sMsg);
    bool isInternalMode() const;
    // True while a run of this window is in progress.
    bool isRunning() const { return FbRunning; }

    // Event handlers, named as the form names them.
    void btnProgClick();
    void btnFileClick();
    void btnCancelClick();
    void btnCloseClick();
    void menInfoFirmwareClick();
    void menInfoFileClick();
    void menFileExitClick();
    // F6 in the main window: to the report, when it is shown.
    void FormKeyF6();
    void ApplicationEvents1Idle();
    // Whether the window may close now; during a run it asks, and on "Yes" cancels the
    // run and waits until the worker has let go of the port.
    bool FormCloseQuery();
    // The window closes: nothing the worker still posts is shown any more.
    void FormClose();

    // Where the port list comes from: getComPorts; tests point it elsewhere.
    static std::function<void(std::vector<std::string>&)> gPortSource;

    // The words of the confirmation dialogs, set at creation.
    std::string FsConfirmCaption;
    std::string FsConfirmYes;
    std::string FsConfirmNo;
    std::string FsOpenDialogDir;

    TMainFace& face() { return FFace; }
    int progress() const { return FnProgress; }
    const std::string& statusText() const { return FsStatus; }
    const std::string& port() const { return FPort; }

  private:
    void FormCreate();
    void applyStartOptions(bool bInternal);
    void layoutByAccessLevel();
    void fillPortList();
    void setPortList();
    bool askYesNo(const std::string& sQuestion, TDefaultAnswer defaultAnswer = TDefaultAnswer::Yes);
    void setProgress(int nPosition);
    void setTitle(int nPercent);
    void output(const TNotifyText& text);
    void notifyDone();
    void notifyProgress(int32_t nValue);
    void notifyError(int32_t nError);
    void notifyRepeat(int32_t nValue);
    void closeStaleQuestion();
    std::string portName();
    void waitForWorkers(int nMilliseconds);

    TMainFace& FFace;
    TNotifyTarget& FNotify;
    std::string FPort;
    TCommThread* FCommThread = nullptr;
    bool FbRunning = false;
    // What the run that is ending leaves the logger with (notification 52), for the end
    // of its final message; empty when it told nothing.
    std::string FsLoggerState;
    bool FbClosed = false;
    bool FbIdleDone = false;
    int FnProgress = 0;
    std::string FsStatus;
};

extern TfrmMain* frmMain;
