// The main window: the port box, the progress bar, the buttons and the menu. Every run
// begins and ends here; the worker's notifications arrive here as posted events.
#pragma once

#include "uCommThread.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QStatusBar;
class TNotifyForward;
struct TNotifyText;

// The texts the window shows at creation and in its questions.
inline constexpr char cMainCaption[] = "Korvex Firmware Update";
inline constexpr char cInfoMenuCaption[] = "Info v2021-11-19";
inline constexpr char cEraseQuestion[] = "This update clears all measurements!\nDo you really continue ?";
inline constexpr char cSaveQuestion[] =
    "Do you save your measurements ?\nDo you really continue without saving ?";
inline constexpr char cCloseQuestion[] = "The update is not finished!\nDo you really close the program ?";

// How long closing the program during a run waits for the cancelled worker to let go
// of the port.
inline constexpr int cCloseWaitMs = 5000;

class TfrmMain : public QMainWindow {
    Q_OBJECT
  public:
    TfrmMain();
    ~TfrmMain() override;

    // A worker notification (code, value), handled on the window thread in the order the
    // worker posted them.
    void WMUser(int32_t nCode, int32_t nValue);
    // A device-change message (event, broadcast header): refreshes the port list when a
    // port came or went.
    void WMDeviceChange(uint32_t nEvent, const void* pHeader);
    // The port list was changed by the system: fill it again, keep the box's text, and
    // show the new list when the program is in front and idle.
    void portsChanged();

    bool prepareRun(const QString& sFile);
    // bCancelled: the cancel flag the new worker starts with (off, but for a repeat that
    // carries over a cancel the user asked for).
    void startRun(TCmd cmd, bool bCancelled = false);
    void endRun();
    void addToReport(const QString& sLine);
    void setStatus(const QString& sText);
    void showInfo(const QString& sMsg);
    bool isInternalMode() const;
    // True while a worker of this window runs (the marker FCommThread is set).
    bool isRunning() const { return FCommThread != nullptr; }

    QString statusText() const;
    QString statusHint() const;

    // Event handlers, named as the form names them.
    void btnProgClick();
    void btnFileClick();
    void btnCancelClick();
    void btnCloseClick();
    void menInfoFirmwareClick();
    void menInfoFileClick();
    void menFileExitClick();
    void ApplicationEvents1Idle();

    QWidget* Panel1;
    QFrame* Bevel1;
    QLabel* Label1;
    QComboBox* cbxPort;
    QProgressBar* ProgressBar1;
    QPushButton* btnProg;
    QPushButton* btnFile;
    QPushButton* btnClose;
    QPushButton* btnCancel;
    QCheckBox* chkReadInfoOnly;
    QStatusBar* StatusBar1;
    QMenuBar* MainMenu1;
    QMenu* menInfo;
    QAction* menInfoFirmware;
    QAction* menInfoFile;
    QAction* N1;
    QAction* menFileExit;
    QFileDialog* OpenDialog1 = nullptr; // made when first needed
    QString FsOpenDialogDir;            // where it starts: the program's folder

    // The words of the confirmation dialogs, set at creation.
    QString FsConfirmCaption;
    QString FsConfirmYes;
    QString FsConfirmNo;

    // Where the port list comes from: getComPorts; tests point it at a sysfs tree of
    // their own.
    static std::function<void(std::vector<std::string>&)> gPortSource;

  protected:
    void closeEvent(QCloseEvent* pEvent) override;
    void moveEvent(QMoveEvent* pEvent) override;

  private:
    void createControls();
    void createMenu();
    void FormCreate();
    void applyStartOptions(bool bInternal);
    void layoutByAccessLevel();
    void fillPortList();
    void setPortList();
    bool FormCloseQuery();
    void WMMove();

    bool askYesNo(const QString& sQuestion);
    QString chooseFile();
    void setBusyCursor(bool bBusy);
    void setTitle(const QString& sTitle);
    void output(const TNotifyText& text);
    void notifyDone();
    void notifyProgress(int32_t nValue);
    void notifyError(int32_t nError);
    void notifyRepeat(int32_t nValue);
    void waitForWorkers(int nMilliseconds);

    void startDeviceEvents();
    void stopDeviceEvents();

    std::string FPort;
    TCommThread* FCommThread = nullptr;
    bool FbIdleDone = false;
    QLabel* FlblStatus;
    // Receives the worker's notifications; outlives this window while workers run.
    TNotifyForward* FpNotify;
    // The platform's source of device changes (uMain_posix.cpp, uMain_win.cpp).
    struct TDeviceEvents;
    TDeviceEvents* FpDeviceEvents = nullptr;
};

extern TfrmMain* frmMain;
