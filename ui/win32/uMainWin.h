// The Win32 face of the main window: the port box, the progress bar, the buttons, the
// check box, the status bar and the menu, and the hidden application window that owns
// the main window and carries the program's taskbar button. It draws what the window
// logic (frmMain) tells it and forwards clicks, moves, device changes, closing and the
// worker's WM_USER notifications to it.
#pragma once

#include "uFaces.h"
#include "uFormKitWin.h"
#include "uLayout.h"

#include <windows.h>

#include <array>
#include <string>

struct ITaskbarList3;
class TWinNotify;
class TNotifyTarget;

// Control identifiers of the main window, from 100 on, and its menu entries', from 201.
enum : int {
    cIdLabel1 = 100,
    cIdPort,
    cIdProgress,
    cIdProg,
    cIdFile,
    cIdClose,
    cIdCancel,
    cIdReadInfoOnly,
    cIdStatus,
    cIdBevel,
};
enum : int {
    cIdMenInfoFirmware = 201,
    cIdMenInfoFile,
    cIdMenFileExit,
};

class TWinMain : public TMainFace, public TWinForm {
  public:
    TWinMain();
    ~TWinMain() override;

    // Where the workers post: WM_USER to the main window, handed to frmMain->WMUser.
    TNotifyTarget& notifyTarget();
    // After the logic's creation step: centre on the monitor, with a window of
    // nBelowHeight that hangs under it (the report in internal mode; 0 for none).
    void afterCreate(int nBelowHeight);
    // Shows the application (its taskbar button) and the main window. The start-up show
    // command is the application's: minimised, the application starts minimised with
    // its taskbar button and the main window appears when it is restored; the main
    // window cannot be maximised, so every other command shows it normally.
    void show(int nCmdShow);
    // Minimises the application: the taskbar button stays, the windows it owns hide
    // and come back when it is restored.
    void minimizeApplication();
    // The program ends when the main window is destroyed (the program's main sets it).
    void setQuitOnDestroy(bool bQuit) { FbQuitOnDestroy = bQuit; }

    HWND applicationHandle() const { return FhApplication; }
    HWND control(TCtl ctl) const;
    HWND statusBar() const { return FhStatus; }
    HMENU menuBar() const { return FhMenuBar; }
    HMENU infoMenu() const { return FhInfoMenu; }
    // What the status bar shows and its hint.
    std::wstring statusText() const;
    std::wstring statusHint() const;
    // The result of the last call to the taskbar (S_FALSE before any) and the window it
    // was about.
    HRESULT lastTaskbarResult() const { return FnTaskbarResult; }
    HWND lastTaskbarWindow() const { return FhTaskbarWindow; }
    // The main window's picture, frame and controls included, scaled down to fit
    // nMaxWidth x nMaxHeight: a 32-bit top-down DIB section, opaque; the caller deletes
    // it. The application window hands it to the taskbar's thumbnail and peek.
    HBITMAP windowPicture(int nMaxWidth, int nMaxHeight) const;
    // The result of the last call to the desktop window manager (S_FALSE before any) and
    // the size of the last picture it was given.
    HRESULT lastIconicResult() const { return FnIconicResult; }
    SIZE lastIconicSize() const { return FIconicSize; }

    // TMainFace
    void setCaption(const std::string& sCaption) override;
    void setCtlText(TCtl ctl, const std::string& sText) override;
    void setCtlVisible(TCtl ctl, bool bVisible) override;
    void setCtlEnabled(TCtl ctl, bool bEnabled) override;
    void setCtlBounds(TCtl ctl, const TRect& bounds) override;
    void setActiveControl(TCtl ctl) override;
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

  private:
    LRESULT onMainMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
    LRESULT onApplicationMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
    LRESULT onCommand(WPARAM wParam);
    LRESULT defaultButton();
    LRESULT onClose();
    LRESULT onSysCommand(HWND hWnd, WPARAM wParam, LPARAM lParam);
    LRESULT onDpiChanged(WPARAM wParam, LPARAM lParam);
    void onActivate(WPARAM wParam);
    void focusActiveControl();
    void passActivation();
    void supplyIconicThumbnail(LPARAM lParam);
    void supplyIconicLivePreview();
    void invalidateIconic();
    void onSize();
    void createApplicationWindow();
    void createMainWindow();
    void createControls();
    void createMenu();
    void createStatusHint();
    void rebuildInfoMenu();
    void placeControl(TCtl ctl);
    void resizeToClient();
    ITaskbarList3* taskbar();

    struct TMenuEntry {
        int nId;
        std::wstring sText;
        bool bVisible;
        bool bEnabled;
    };

    // The Info menu's entry that stands for ctl; nullptr for none.
    TMenuEntry* menuEntry(TCtl ctl);
    // Shows or enables (pFlag) that entry, and the menu anew.
    void setMenuFlag(TCtl ctl, bool TMenuEntry::*pFlag, bool bValue);

    HWND FhApplication = nullptr;
    HWND FhStatus = nullptr;
    HWND FhHint = nullptr;
    HMENU FhMenuBar = nullptr;
    HMENU FhInfoMenu = nullptr;
    std::array<HWND, 8> FhCtl{};
    std::array<TRect, cMainControlCount> FBounds{};
    std::array<TMenuEntry, 3> FMenu;
    SIZE FClient{0, 0};
    TWinNotify* FpNotify;
    ITaskbarList3* FpTaskbar = nullptr;
    bool FbTaskbarTried = false;
    HRESULT FnTaskbarResult = S_FALSE;
    HWND FhTaskbarWindow = nullptr;
    HRESULT FnIconicResult = S_FALSE;
    SIZE FIconicSize{0, 0};
    // The control that gets the focus when the main window is activated.
    HWND FhFocus = nullptr;
    bool FbQuitOnDestroy = false;
};
