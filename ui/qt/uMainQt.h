// The Qt face of the main window: the widgets of the port box, the progress bar, the
// buttons, the check box, the status bar and the menu. It draws what the window logic
// (frmMain) tells it and forwards clicks, moves, closing and notifications to it.
#pragma once

#include "uFaces.h"
#include "uLayout.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <array>
#include <cstddef>

class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QKeyEvent;
class QLabel;
class QMenu;
class QMessageBox;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QWidget;
class TLauncherEntry;
class TNotifyForward;
class TNotifyTarget;

class TQtMain : public QMainWindow, public TMainFace {
    Q_OBJECT
  public:
    TQtMain();
    ~TQtMain() override;

    // Where the workers post: hands their notifications to frmMain->WMUser in order.
    TNotifyTarget& notifyTarget();
    // After the logic's creation step: centre on the screen, follow device changes,
    // and let the first idle moment reach the logic.
    void afterCreate();

    // TMainFace
    void setCaption(const std::string& sCaption) override;
    void setCtlText(TCtl ctl, const std::string& sText) override;
    void setCtlVisible(TCtl ctl, bool bVisible) override;
    void setCtlEnabled(TCtl ctl, bool bEnabled) override;
    void setCtlBounds(TCtl ctl, const TRect& bounds) override;
    void focusControl(TCtl ctl) override;
    void setClientSize(int nWidth, int nHeight) override;
    void setProgress(int nPosition) override;
    bool isReadInfoOnlyChecked() override;
    void setReadInfoOnlyChecked(bool bChecked) override;
    void setStatus(const std::string& sText, const std::string& sHint) override;
    std::string portText() override;
    void setPortText(const std::string& sText) override;
    void setPortItems(const std::vector<std::string>& items) override;
    void selectPortItem(int nIndex) override;
    bool isPortListDropped() override;
    void closePortList() override;
    void redrawPortBox() override;
    void dropPortList() override;
    bool isApplicationActive() override;
    void setBusyCursor(bool bBusy) override;
    void setApplicationTitle(const std::string& sTitle) override;
    void setTaskbarProgress(int nPercent) override;
    void beep() override;
    bool captionIsTaskbarEntry() override;
    TRect mainFrame() override;
    void activateMainWindow() override;
    void closeMainWindow() override;
    bool askYesNo(const std::string& sCaption, const std::string& sQuestion, const std::string& sYes,
                  const std::string& sNo, TDefaultAnswer defaultAnswer) override;
    void dismissQuestion() override;
    std::string chooseFile(const std::string& sDir) override;
    void showError(const std::string& sText) override;
    void showStandardMessage(const std::string& sText) override;
    std::string programFolder() override;

    // What the status bar shows and its hint.
    QString statusText() const;
    QString statusHint() const;
    // The application title last set. A Linux desktop shows the main window's caption for
    // the program; the caption carries the title (TMainFace::captionIsTaskbarEntry).
    QString applicationTitle() const { return FsTitle; }
    // The least time between two positions the progress bar shows during a run.
    static constexpr int cProgressPaceMs = 200;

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

  protected:
    void closeEvent(QCloseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void moveEvent(QMoveEvent* pEvent) override;

  private:
    void placeInWorkArea();
    bool FbPlacedWithFrame = false;
    void createControls();
    void createMenu();
    QWidget* widget(TCtl ctl) const;
    QAction* action(TCtl ctl) const;
    // The one button of the window drawn and named as its default.
    void makeDefault(QPushButton* pDefault);
    void startDeviceEvents();
    void stopDeviceEvents();

    // What the window logic names by TCtl: the controls in its order, then the menu's
    // entries.
    std::array<QWidget*, cMainControlCount> FControls{};
    static constexpr std::size_t cMenuEntryCount =
        static_cast<std::size_t>(TCtl::menFileExit) + 1 - cMainControlCount;
    std::array<QAction*, cMenuEntryCount> FMenuEntries{};
    QLabel* FlblStatus;
    // The question of askYesNo while it is open.
    QMessageBox* FpQuestion = nullptr;
    QString FsTitle;
    // The bar moves at a pace a screen reader's listener can follow: each position is an
    // event on the accessibility bus, and an unpaced run brings dozens a second. A position
    // that comes sooner waits, and only the newest is shown; the start (0) and the end
    // (100) show at once.
    void showProgress(int nPosition);
    int FnPendingProgress = 0;
    QElapsedTimer FProgressShown;
    QTimer FProgressTimer;
    // The progress in the desktop's dock or taskbar, where it shows one.
    TLauncherEntry* FpLauncher;
    // Receives the worker's notifications; outlives this window while workers run.
    TNotifyForward* FpNotify;
    // The platform's source of device changes (uDeviceEventsQt.cpp).
    struct TDeviceEvents;
    TDeviceEvents* FpDeviceEvents = nullptr;
};
