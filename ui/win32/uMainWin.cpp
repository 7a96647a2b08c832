#include "uMainWin.h"

#include "uCommThread.h"
#include "uConfirmWin.h"
#include "uDwmWin.h"
#include "uMain.h"
#include "uNotify.h"

#include <commctrl.h>
#include <commdlg.h>
#include <dwmapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------------------
// Notifications from the worker thread.

// The target the workers post to: WM_USER to the main window, with the code in wParam
// and the value in lParam; PostMessageW queues it for the window thread in order and
// returns at once. The object is not the window: a worker that is still ending when
// its window has gone posts to this object, which then drops the notification.
class TWinNotify : public TNotifyTarget {
  public:
    explicit TWinNotify(HWND hWnd) : FhWnd(hWnd) {}
    void postNotification(int32_t nCode, int32_t nValue) override {
        HWND hWnd = FhWnd.load();
        if (hWnd != nullptr)
            ::PostMessageW(hWnd, WM_USER, static_cast<WPARAM>(nCode), static_cast<LPARAM>(nValue));
    }
    void setWindow(HWND hWnd) { FhWnd.store(hWnd); }

  private:
    std::atomic<HWND> FhWnd;
};

namespace {
// Targets whose window has gone while a worker could still post to them. They stay
// until the process ends; there is one per window that closed during a run.
std::vector<TWinNotify*> gParkedNotifies;

void releaseNotify(TWinNotify* pNotify) {
    pNotify->setWindow(nullptr);
    if (gnWorkersAlive.load() == 0)
        delete pNotify;
    else
        gParkedNotifies.push_back(pNotify);
}

// How far the port box's list drops below the box.
constexpr int cPortListHeight = 200;

// A text as the window shows it: the letter that Alt selects marked with '&'.
std::wstring markedText(TCtl ctl, const std::string& sText) {
    return widen(withMnemonic(sText, mnemonicOf(ctl)));
}

std::wstring designedText(TCtl ctl) {
    return markedText(ctl, designedControl(ctl).pText);
}

int indexOf(TCtl ctl) {
    return static_cast<int>(ctl);
}

bool isControl(TCtl ctl) {
    return indexOf(ctl) < cMainControlCount;
}

// The entries of the Info menu: the logic's name of each and its command identifier.
struct TMenuCommand {
    TCtl ctl;
    int nId;
};

constexpr TMenuCommand cMenuCommands[] = {
    {TCtl::menInfoFirmware, cIdMenInfoFirmware},
    {TCtl::menInfoFile, cIdMenInfoFile},
    {TCtl::menFileExit, cIdMenFileExit},
};

// 0 for a control that is no entry of the Info menu.
int menuId(TCtl ctl) {
    for (const TMenuCommand& command : cMenuCommands)
        if (command.ctl == ctl)
            return command.nId;
    return 0;
}
} // namespace

// ---------------------------------------------------------------------------------------
// Creation.

TWinMain::TWinMain()
    : TWinForm(L"Microsoft Sans Serif", 14),
      FMenu{{{cIdMenInfoFirmware, markedText(TCtl::menInfoFirmware, "Firmware"), true, true},
             {cIdMenInfoFile, markedText(TCtl::menInfoFile, "File version"), true, true},
             {cIdMenFileExit, markedText(TCtl::menFileExit, "Exit"), true, true}}} {
    for (int i = 0; i < cMainControlCount; ++i)
        FBounds[i] = cMainControls[i].bounds;
    createApplicationWindow();
    createMainWindow();
    FpNotify = new TWinNotify(FhWnd);
}

TWinMain::~TWinMain() {
    releaseNotify(FpNotify);
    ::setBusyCursor(false);
    destroyForm();
    if (::IsWindow(FhApplication))
        ::DestroyWindow(FhApplication);
    if (FpTaskbar != nullptr)
        FpTaskbar->Release();
}

TNotifyTarget& TWinMain::notifyTarget() {
    return *FpNotify;
}

// The window that owns the main window and carries the taskbar button: visible but
// without area, so that the system gives it the button and shows its text, the
// application title, while nothing of it is drawn.
void TWinMain::createApplicationWindow() {
    registerWindowClass(cApplicationClass, formProc<TWinMain, &TWinMain::onApplicationMessage>);
    FhApplication = ::CreateWindowExW(0, cApplicationClass, widen(cMainCaption).c_str(),
                                      WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                                      0, 0, 0, 0, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    // The taskbar's thumbnail and peek of the button would show this window, which has
    // no area: it supplies the main window's picture instead, when the taskbar asks.
    const BOOL bOn = TRUE;
    FnIconicResult =
        dwmSetWindowAttribute(FhApplication, DWMWA_FORCE_ICONIC_REPRESENTATION, &bOn, sizeof bOn);
    if (SUCCEEDED(FnIconicResult))
        FnIconicResult = dwmSetWindowAttribute(FhApplication, DWMWA_HAS_ICONIC_BITMAP, &bOn, sizeof bOn);
}

void TWinMain::createMainWindow() {
    registerWindowClass(cMainClass, formProc<TWinMain, &TWinMain::onMainMessage>);
    // Single fixed border, the system menu and the minimise box only; owned by the
    // application window, so it has no taskbar button of its own.
    FhWnd = ::CreateWindowExW(WS_EX_CONTROLPARENT, cMainClass, L"",
                              WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, 460, 300, FhApplication, nullptr,
                              ::GetModuleHandleW(nullptr), this);
    createMenu();
    createControls();
    createFont();
}

void TWinMain::createControls() {
    HINSTANCE hInstance = ::GetModuleHandleW(nullptr);
    auto make = [&](const wchar_t* sClass, const std::wstring& sText, DWORD nStyle, int nId,
                    DWORD nExStyle = 0) {
        return ::CreateWindowExW(nExStyle, sClass, sText.c_str(), WS_CHILD | nStyle, 0, 0, 0, 0, FhWnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(nId)), hInstance, nullptr);
    };
    // Separator under the menu.
    HWND hBevel = make(WC_STATICW, L"", WS_VISIBLE | SS_ETCHEDHORZ, cIdBevel);
    ::SetWindowPos(hBevel, nullptr, 0, 0, scaleToDpi(cMainClientWidth, dpiOf(FhWnd)), 2, SWP_NOZORDER);
    FhCtl[indexOf(TCtl::Label1)] =
        make(WC_STATICW, designedText(TCtl::Label1), WS_VISIBLE | SS_LEFT, cIdLabel1);
    FhCtl[indexOf(TCtl::cbxPort)] = make(
        WC_COMBOBOXW, L"", WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, cIdPort);
    // The bar draws no text: its text is the name a screen reader gives it.
    FhCtl[indexOf(TCtl::ProgressBar1)] = make(PROGRESS_CLASSW, L"Progress", WS_VISIBLE, cIdProgress);
    ::SendMessageW(FhCtl[indexOf(TCtl::ProgressBar1)], PBM_SETRANGE32, 0, 100);
    FhCtl[indexOf(TCtl::btnProg)] =
        make(WC_BUTTONW, designedText(TCtl::btnProg), WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, cIdProg);
    FhCtl[indexOf(TCtl::btnFile)] =
        make(WC_BUTTONW, designedText(TCtl::btnFile), WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, cIdFile);
    FhCtl[indexOf(TCtl::btnClose)] =
        make(WC_BUTTONW, designedText(TCtl::btnClose), WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, cIdClose);
    // Hidden at design: shown while a run is in progress.
    FhCtl[indexOf(TCtl::btnCancel)] =
        make(WC_BUTTONW, designedText(TCtl::btnCancel), WS_TABSTOP | BS_PUSHBUTTON, cIdCancel);
    FhCtl[indexOf(TCtl::chkReadInfoOnly)] = make(WC_BUTTONW, designedText(TCtl::chkReadInfoOnly),
                                                 WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, cIdReadInfoOnly);
    // One part over the whole width.
    FhStatus = make(STATUSCLASSNAMEW, L"", WS_VISIBLE, cIdStatus);
    int nRight = -1;
    ::SendMessageW(FhStatus, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&nRight));
    createStatusHint();
    for (int i = 0; i < cMainControlCount; ++i)
        placeControl(static_cast<TCtl>(i));
}

namespace {
TOOLINFOW statusTool(HWND hWnd, HWND hStatus, wchar_t* sText) {
    TOOLINFOW ti{};
    ti.cbSize = TTTOOLINFOW_V2_SIZE;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = hWnd;
    ti.uId = reinterpret_cast<UINT_PTR>(hStatus);
    ti.lpszText = sText;
    return ti;
}
} // namespace

// The status bar's hint: a tooltip over the whole bar, so that a text too long for the
// bar can be read in full when the pointer rests on it.
void TWinMain::createStatusHint() {
    FhHint = ::CreateWindowExW(
        WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, FhWnd, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    wchar_t sEmpty[] = L"";
    TOOLINFOW ti = statusTool(FhWnd, FhStatus, sEmpty);
    ::SendMessageW(FhHint, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    // Long texts wrap instead of running off the screen.
    ::SendMessageW(FhHint, TTM_SETMAXTIPWIDTH, 0, scaleToDpi(600, dpiOf(FhWnd)));
}

void TWinMain::createMenu() {
    FhMenuBar = ::CreateMenu();
    FhInfoMenu = ::CreatePopupMenu();
    ::AppendMenuW(FhMenuBar, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(FhInfoMenu),
                  markedText(TCtl::menInfo, "Info").c_str());
    rebuildInfoMenu();
    ::SetMenu(FhWnd, FhMenuBar);
}

// Win32 menus cannot hide an entry: the popup is built again from the entries' state.
void TWinMain::rebuildInfoMenu() {
    while (::GetMenuItemCount(FhInfoMenu) > 0)
        ::DeleteMenu(FhInfoMenu, 0, MF_BYPOSITION);
    for (const TMenuEntry& entry : FMenu) {
        if (entry.nId == cIdMenFileExit)
            ::AppendMenuW(FhInfoMenu, MF_SEPARATOR, 0, nullptr); // N1
        if (!entry.bVisible)
            continue;
        ::AppendMenuW(FhInfoMenu, MF_STRING | (entry.bEnabled ? MF_ENABLED : MF_GRAYED),
                      static_cast<UINT_PTR>(entry.nId), entry.sText.c_str());
    }
    ::DrawMenuBar(FhWnd);
}

void TWinMain::placeControl(TCtl ctl) {
    const UINT nDpi = dpiOf(FhWnd);
    const TRect& r = FBounds[indexOf(ctl)];
    int nHeight = r.nHeight;
    // A drop-down box's height includes its list.
    if (ctl == TCtl::cbxPort)
        nHeight += cPortListHeight;
    ::SetWindowPos(FhCtl[indexOf(ctl)], nullptr, scaleToDpi(r.nLeft, nDpi), scaleToDpi(r.nTop, nDpi),
                   scaleToDpi(r.nWidth, nDpi), scaleToDpi(nHeight, nDpi), SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWinMain::resizeToClient() {
    sizeToDesignedClient(FhWnd, FClient.cx, FClient.cy, true);
}

void TWinMain::afterCreate(int nBelowHeight) {
    // Centred on the monitor's work area together with what hangs under it, frames
    // included. Where both do not fit, the title bar stays on the screen.
    RECT r;
    ::GetWindowRect(FhWnd, &r);
    const RECT work = workAreaOf(FhWnd);
    const int nWidth = r.right - r.left;
    const int nHeight = r.bottom - r.top + nBelowHeight;
    const int nLeft = std::max(work.left, work.left + (work.right - work.left - nWidth) / 2);
    const int nTop = std::max(work.top, work.top + (work.bottom - work.top - nHeight) / 2);
    ::SetWindowPos(FhWnd, nullptr, nLeft, nTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {
bool isMinimizeCommand(int nCmdShow) {
    return nCmdShow == SW_MINIMIZE || nCmdShow == SW_SHOWMINIMIZED || nCmdShow == SW_SHOWMINNOACTIVE ||
           nCmdShow == SW_FORCEMINIMIZE;
}
} // namespace

void TWinMain::show(int nCmdShow) {
    const bool bMinimized = isMinimizeCommand(nCmdShow);
    ::ShowWindow(FhApplication, SW_SHOWNOACTIVATE);
    ::ShowWindow(FhWnd, bMinimized ? SW_SHOWNOACTIVATE : SW_SHOWNORMAL);
    ::UpdateWindow(FhWnd);
    if (bMinimized) {
        minimizeApplication();
        return;
    }
    ::SetForegroundWindow(FhWnd);
}

void TWinMain::minimizeApplication() {
    hideWithApplication(FhApplication);
    ::ShowWindow(FhApplication, SW_MINIMIZE);
}

// ---------------------------------------------------------------------------------------
// Window procedures: one function per kind of message.

LRESULT TWinMain::onMainMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    switch (nMsg) {
    case WM_USER:
        // What the dialog manager sends while it looks at a key (DM_GETDEFID) is no
        // notification of a worker: Return presses the button that has the focus.
        if (isInDialogMessage())
            return defaultButton();
        if (frmMain != nullptr)
            frmMain->WMUser(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
        return 0;
    case WM_COMMAND:
        return onCommand(wParam);
    case WM_SYSCOMMAND:
        return onSysCommand(hWnd, wParam, lParam);
    case WM_CLOSE:
        return onClose();
    case WM_DESTROY:
        if (FbQuitOnDestroy)
            ::PostQuitMessage(0);
        return 0;
    case WM_MOVE:
        ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
        if (frmMain != nullptr)
            frmMain->WMMove();
        return 0;
    case WM_SIZE:
        onSize();
        return 0;
    case WM_DEVICECHANGE:
        if (frmMain != nullptr)
            frmMain->WMDeviceChange(static_cast<uint32_t>(wParam), reinterpret_cast<const void*>(lParam));
        return TRUE;
    case WM_SETCURSOR:
        if (setCursorIfBusy(lParam))
            return TRUE;
        break;
    case WM_DPICHANGED:
        return onDpiChanged(wParam, lParam);
    case WM_ACTIVATE:
        onActivate(wParam);
        return 0;
    case WM_SETFOCUS:
        focusActiveControl();
        return 0;
    case WM_NEXTDLGCTL:
        // A label's mnemonic (Alt+C on "Comport:") gives the focus to the control after it.
        moveDialogFocus(hWnd, wParam, lParam);
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
}

LRESULT TWinMain::onApplicationMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    switch (nMsg) {
    case WM_SYSCOMMAND:
        // The taskbar button's "Close" closes the main window, with its question.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            ::PostMessageW(FhWnd, WM_CLOSE, 0, 0);
            return 0;
        }
        if ((wParam & 0xFFF0) == SC_MINIMIZE) {
            minimizeApplication();
            return 0;
        }
        break;
    case WM_SIZE:
        // Restored (from its taskbar button): the windows hidden with it come back.
        if (wParam != SIZE_MINIMIZED && !::IsIconic(hWnd)) {
            showWithApplication(hWnd);
            // Activated before its windows were back: they take the activation now.
            if (::GetActiveWindow() == hWnd)
                passActivation();
        }
        break;
    case WM_DWMSENDICONICTHUMBNAIL:
        supplyIconicThumbnail(lParam);
        return 0;
    case WM_DWMSENDICONICLIVEPREVIEWBITMAP:
        supplyIconicLivePreview();
        return 0;
    case WM_CLOSE:
        ::PostMessageW(FhWnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_SETFOCUS:
        passActivation();
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
}

namespace {
// What a click on a button or a menu entry of the main window calls in the window logic.
struct TClick {
    int nId;
    void (TfrmMain::*pHandler)();
};

constexpr TClick cClicks[] = {
    {cIdProg, &TfrmMain::btnProgClick},
    {cIdFile, &TfrmMain::btnFileClick},
    {cIdClose, &TfrmMain::btnCloseClick},
    {cIdCancel, &TfrmMain::btnCancelClick},
    {cIdMenInfoFirmware, &TfrmMain::menInfoFirmwareClick},
    {cIdMenInfoFile, &TfrmMain::menInfoFileClick},
    {cIdMenFileExit, &TfrmMain::menFileExitClick},
};
} // namespace

// The dialog manager's answer to DM_GETDEFID: the focused push button, so that Return
// presses it as Space does; none when the focus is elsewhere.
LRESULT TWinMain::defaultButton() {
    HWND hFocus = ::GetFocus();
    if (hFocus == nullptr || ::GetParent(hFocus) != FhWnd)
        return 0;
    if ((::SendMessageW(hFocus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) == 0)
        return 0;
    return MAKELRESULT(::GetDlgCtrlID(hFocus), DC_HASDEFID);
}

LRESULT TWinMain::onCommand(WPARAM wParam) {
    if (HIWORD(wParam) != BN_CLICKED || frmMain == nullptr)
        return 0;
    // Escape, through the dialog manager, is "Cancel" while a run shows it.
    if (LOWORD(wParam) == IDCANCEL) {
        HWND hCancel = control(TCtl::btnCancel);
        if (::IsWindowVisible(hCancel) && ::IsWindowEnabled(hCancel))
            frmMain->btnCancelClick();
        return 0;
    }
    for (const TClick& click : cClicks)
        if (click.nId == LOWORD(wParam)) {
            (frmMain->*click.pHandler)();
            break;
        }
    return 0;
}

// Minimising the main window minimises the application: the taskbar button stays and
// the system hides the windows it owns.
LRESULT TWinMain::onSysCommand(HWND hWnd, WPARAM wParam, LPARAM lParam) {
    if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        minimizeApplication();
        return 0;
    }
    return ::DefWindowProcW(hWnd, WM_SYSCOMMAND, wParam, lParam);
}

LRESULT TWinMain::onClose() {
    if (frmMain != nullptr && !frmMain->FormCloseQuery())
        return 0;
    // The program ends now: what the worker still posts is not shown any more.
    FpNotify->setWindow(nullptr);
    if (frmMain != nullptr)
        frmMain->FormClose();
    ::DestroyWindow(FhWnd);
    return 0;
}

// Like a dialog, the window gives the focus back to the control that had it when the
// window was left; the first time, to the control the logic named.
void TWinMain::onActivate(WPARAM wParam) {
    if (LOWORD(wParam) == WA_INACTIVE) {
        HWND hFocus = ::GetFocus();
        if (hFocus != nullptr && ::IsChild(FhWnd, hFocus))
            FhFocus = hFocus;
        return;
    }
    if (HIWORD(wParam) == 0) // not minimised
        focusActiveControl();
}

// Activated from its taskbar button: the activation belongs to the main window, or to
// the dialog open over it.
void TWinMain::passActivation() {
    HWND hTarget = ::GetLastActivePopup(FhWnd);
    if (hTarget != nullptr && ::IsWindowVisible(hTarget) && ::IsWindowEnabled(hTarget))
        ::SetActiveWindow(hTarget);
}

// A control that cannot take the focus now (disabled during a run) hands it to the
// first one that can.
void TWinMain::focusActiveControl() {
    HWND hFocus = FhFocus;
    if (hFocus == nullptr || !::IsWindow(hFocus) || !::IsWindowVisible(hFocus) || !::IsWindowEnabled(hFocus))
        hFocus = ::GetNextDlgTabItem(FhWnd, nullptr, FALSE);
    if (hFocus != nullptr)
        ::SetFocus(hFocus);
}

void TWinMain::onSize() {
    ::SendMessageW(FhStatus, WM_SIZE, 0, 0);
}

// Another monitor, another scale: the font, the controls and the client area follow;
// the system suggests where the window goes.
LRESULT TWinMain::onDpiChanged(WPARAM /*wParam*/, LPARAM lParam) {
    moveToSuggested(FhWnd, lParam);
    createFont();
    for (int i = 0; i < cMainControlCount; ++i)
        placeControl(static_cast<TCtl>(i));
    resizeToClient();
    return 0;
}

// ---------------------------------------------------------------------------------------
// Controls.

TWinMain::TMenuEntry* TWinMain::menuEntry(TCtl ctl) {
    for (TMenuEntry& entry : FMenu)
        if (entry.nId == menuId(ctl))
            return &entry;
    return nullptr;
}

void TWinMain::setMenuFlag(TCtl ctl, bool TMenuEntry::*pFlag, bool bValue) {
    if (TMenuEntry* pEntry = menuEntry(ctl))
        pEntry->*pFlag = bValue;
    rebuildInfoMenu();
}

HWND TWinMain::control(TCtl ctl) const {
    return isControl(ctl) ? FhCtl[indexOf(ctl)] : nullptr;
}

void TWinMain::setCaption(const std::string& sCaption) {
    ::SetWindowTextW(FhWnd, widen(sCaption).c_str());
}

void TWinMain::setCtlText(TCtl ctl, const std::string& sText) {
    const std::wstring w = markedText(ctl, sText);
    if (ctl == TCtl::menInfo) {
        ::ModifyMenuW(FhMenuBar, 0, MF_BYPOSITION | MF_POPUP | MF_STRING,
                      reinterpret_cast<UINT_PTR>(FhInfoMenu), w.c_str());
        ::DrawMenuBar(FhWnd);
        return;
    }
    if (isControl(ctl)) {
        ::SetWindowTextW(FhCtl[indexOf(ctl)], w.c_str());
        return;
    }
    if (TMenuEntry* pEntry = menuEntry(ctl))
        pEntry->sText = w;
    rebuildInfoMenu();
}

void TWinMain::setCtlVisible(TCtl ctl, bool bVisible) {
    if (isControl(ctl)) {
        ::ShowWindow(FhCtl[indexOf(ctl)], bVisible ? SW_SHOWNA : SW_HIDE);
        return;
    }
    setMenuFlag(ctl, &TMenuEntry::bVisible, bVisible);
}

void TWinMain::setCtlEnabled(TCtl ctl, bool bEnabled) {
    if (isControl(ctl)) {
        ::EnableWindow(FhCtl[indexOf(ctl)], bEnabled ? TRUE : FALSE);
        return;
    }
    if (ctl == TCtl::menInfo) {
        ::EnableMenuItem(FhMenuBar, 0, MF_BYPOSITION | (bEnabled ? MF_ENABLED : MF_GRAYED));
        ::DrawMenuBar(FhWnd);
        return;
    }
    setMenuFlag(ctl, &TMenuEntry::bEnabled, bEnabled);
}

void TWinMain::setCtlBounds(TCtl ctl, const TRect& bounds) {
    if (!isControl(ctl))
        return;
    FBounds[indexOf(ctl)] = bounds;
    placeControl(ctl);
}

void TWinMain::setActiveControl(TCtl ctl) {
    FhFocus = control(ctl);
    if (::GetActiveWindow() == FhWnd)
        focusActiveControl();
}

// The control keeps the focus for the window: while another window is active, the
// focus comes to it when the main window is activated again.
void TWinMain::focusControl(TCtl ctl) {
    HWND hControl = control(ctl);
    if (hControl == nullptr || !::IsWindowVisible(hControl) || !::IsWindowEnabled(hControl))
        return;
    FhFocus = hControl;
    if (::GetActiveWindow() == FhWnd)
        ::SetFocus(hControl);
}

void TWinMain::setClientSize(int nWidth, int nHeight) {
    FClient = {nWidth, nHeight};
    resizeToClient();
}

void TWinMain::setProgress(int nPosition) {
    ::SendMessageW(FhCtl[indexOf(TCtl::ProgressBar1)], PBM_SETPOS, static_cast<WPARAM>(nPosition), 0);
    invalidateIconic();
}

bool TWinMain::isReadInfoOnlyChecked() {
    return ::SendMessageW(FhCtl[indexOf(TCtl::chkReadInfoOnly)], BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TWinMain::setReadInfoOnlyChecked(bool bChecked) {
    ::SendMessageW(FhCtl[indexOf(TCtl::chkReadInfoOnly)], BM_SETCHECK, bChecked ? BST_CHECKED : BST_UNCHECKED,
                   0);
}

void TWinMain::setStatus(const std::string& sText, const std::string& sHint) {
    ::SendMessageW(FhStatus, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(widen(sText).c_str()));
    std::wstring sTip = widen(sHint);
    TOOLINFOW ti = statusTool(FhWnd, FhStatus, sTip.data());
    ::SendMessageW(FhHint, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
}

std::wstring TWinMain::statusText() const {
    const auto nLength = LOWORD(::SendMessageW(FhStatus, SB_GETTEXTLENGTHW, 0, 0));
    std::wstring w(static_cast<size_t>(nLength) + 1, L'\0');
    ::SendMessageW(FhStatus, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(w.data()));
    w.resize(nLength);
    return w;
}

std::wstring TWinMain::statusHint() const {
    std::wstring w(4096, L'\0');
    TOOLINFOW ti = statusTool(FhWnd, FhStatus, w.data());
    ::SendMessageW(FhHint, TTM_GETTEXTW, w.size(), reinterpret_cast<LPARAM>(&ti));
    w.resize(wcslen(w.c_str()));
    return w;
}

// ---------------------------------------------------------------------------------------
// Port box.

std::string TWinMain::portText() {
    return narrow(windowText(FhCtl[indexOf(TCtl::cbxPort)]));
}

void TWinMain::setPortText(const std::string& sText) {
    HWND hBox = FhCtl[indexOf(TCtl::cbxPort)];
    ::SendMessageW(hBox, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    ::SetWindowTextW(hBox, widen(sText).c_str());
}

void TWinMain::setPortItems(const std::vector<std::string>& items) {
    HWND hBox = FhCtl[indexOf(TCtl::cbxPort)];
    // Emptying the list empties the box's text too; the text stays what it was.
    const std::wstring sText = windowText(hBox);
    ::SendMessageW(hBox, CB_RESETCONTENT, 0, 0);
    for (const std::string& sItem : items)
        ::SendMessageW(hBox, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(sItem).c_str()));
    ::SetWindowTextW(hBox, sText.c_str());
}

void TWinMain::selectPortItem(int nIndex) {
    ::SendMessageW(FhCtl[indexOf(TCtl::cbxPort)], CB_SETCURSEL, static_cast<WPARAM>(nIndex), 0);
}

bool TWinMain::isPortListDropped() {
    return ::SendMessageW(FhCtl[indexOf(TCtl::cbxPort)], CB_GETDROPPEDSTATE, 0, 0) != FALSE;
}

void TWinMain::closePortList() {
    ::SendMessageW(FhCtl[indexOf(TCtl::cbxPort)], CB_SHOWDROPDOWN, FALSE, 0);
}

void TWinMain::redrawPortBox() {
    HWND hBox = FhCtl[indexOf(TCtl::cbxPort)];
    ::InvalidateRect(hBox, nullptr, TRUE);
    ::UpdateWindow(hBox);
}

void TWinMain::dropPortList() {
    ::SendMessageW(FhCtl[indexOf(TCtl::cbxPort)], CB_SHOWDROPDOWN, TRUE, 0);
}

// ---------------------------------------------------------------------------------------
// The application.

bool TWinMain::isApplicationActive() {
    HWND hForeground = ::GetForegroundWindow();
    DWORD nProcess = 0;
    if (hForeground != nullptr)
        ::GetWindowThreadProcessId(hForeground, &nProcess);
    return nProcess == ::GetCurrentProcessId();
}

void TWinMain::setBusyCursor(bool bBusy) {
    ::setBusyCursor(bBusy);
}

// The taskbar button shows the application window's text; the main window's caption
// stays as it is.
void TWinMain::setApplicationTitle(const std::string& sTitle) {
    ::SetWindowTextW(FhApplication, widen(sTitle).c_str());
}

// ---------------------------------------------------------------------------------------
// The taskbar's thumbnail and peek: the picture of the main window.

namespace {
// Paints a window and, over it, its visible children (bottom of the z-order first)
// into hDc, each at its place relative to the root window's frame. Each window paints
// itself through WM_PRINT; the children are walked here, so that the picture does not
// depend on how completely a window's default handling prints its children.
void printTree(HWND hWnd, HDC hDc, const RECT& root) {
    RECT r;
    ::GetWindowRect(hWnd, &r);
    POINT oldOrigin;
    ::SetViewportOrgEx(hDc, r.left - root.left, r.top - root.top, &oldOrigin);
    ::SendMessageW(hWnd, WM_PRINT, reinterpret_cast<WPARAM>(hDc),
                   PRF_NONCLIENT | PRF_ERASEBKGND | PRF_CLIENT);
    ::SetViewportOrgEx(hDc, oldOrigin.x, oldOrigin.y, nullptr);
    std::vector<HWND> children;
    for (HWND hChild = ::GetWindow(hWnd, GW_CHILD); hChild != nullptr;
         hChild = ::GetWindow(hChild, GW_HWNDNEXT))
        children.push_back(hChild);
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if ((::GetWindowLongPtrW(*it, GWL_STYLE) & WS_VISIBLE) != 0)
            printTree(*it, hDc, root);
}
} // namespace

HBITMAP TWinMain::windowPicture(int nMaxWidth, int nMaxHeight) const {
    RECT root;
    ::GetWindowRect(FhWnd, &root);
    const int nWidth = root.right - root.left;
    const int nHeight = root.bottom - root.top;
    if (nWidth <= 0 || nHeight <= 0 || nMaxWidth <= 0 || nMaxHeight <= 0)
        return nullptr;
    const double dScale =
        std::min({1.0, static_cast<double>(nMaxWidth) / nWidth, static_cast<double>(nMaxHeight) / nHeight});
    const int nOutWidth = std::max(1, static_cast<int>(nWidth * dScale));
    const int nOutHeight = std::max(1, static_cast<int>(nHeight * dScale));

    HDC hScreen = ::GetDC(nullptr);
    HDC hFull = ::CreateCompatibleDC(hScreen);
    HBITMAP hFullBitmap = ::CreateCompatibleBitmap(hScreen, nWidth, nHeight);
    HGDIOBJ hOldFull = ::SelectObject(hFull, hFullBitmap);
    printTree(FhWnd, hFull, root);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = nOutWidth;
    info.bmiHeader.biHeight = -nOutHeight; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pBits = nullptr;
    HBITMAP hOut = ::CreateDIBSection(hScreen, &info, DIB_RGB_COLORS, &pBits, nullptr, 0);
    if (hOut != nullptr) {
        HDC hOutDc = ::CreateCompatibleDC(hScreen);
        HGDIOBJ hOldOut = ::SelectObject(hOutDc, hOut);
        ::SetStretchBltMode(hOutDc, HALFTONE);
        ::SetBrushOrgEx(hOutDc, 0, 0, nullptr);
        ::StretchBlt(hOutDc, 0, 0, nOutWidth, nOutHeight, hFull, 0, 0, nWidth, nHeight, SRCCOPY);
        ::GdiFlush();
        // GDI leaves the alpha channel at 0, which the window manager shows as clear.
        auto* pPixel = static_cast<uint32_t*>(pBits);
        for (size_t i = 0; i < static_cast<size_t>(nOutWidth) * static_cast<size_t>(nOutHeight); ++i)
            pPixel[i] |= 0xFF000000u;
        ::SelectObject(hOutDc, hOldOut);
        ::DeleteDC(hOutDc);
    }
    ::SelectObject(hFull, hOldFull);
    ::DeleteObject(hFullBitmap);
    ::DeleteDC(hFull);
    ::ReleaseDC(nullptr, hScreen);
    return hOut;
}

// lParam: the largest width in its high word, the largest height in its low word.
void TWinMain::supplyIconicThumbnail(LPARAM lParam) {
    HBITMAP hPicture = windowPicture(HIWORD(lParam), LOWORD(lParam));
    if (hPicture == nullptr)
        return;
    BITMAP bitmap{};
    ::GetObjectW(hPicture, sizeof bitmap, &bitmap);
    FIconicSize = {bitmap.bmWidth, bitmap.bmHeight};
    FnIconicResult = dwmSetIconicThumbnail(FhApplication, hPicture, 0);
    ::DeleteObject(hPicture);
}

// The peek shows the main window at its own size and place: the offset is where its
// frame lies from the application window's client area.
void TWinMain::supplyIconicLivePreview() {
    RECT r;
    ::GetWindowRect(FhWnd, &r);
    HBITMAP hPicture = windowPicture(r.right - r.left, r.bottom - r.top);
    if (hPicture == nullptr)
        return;
    POINT origin{0, 0};
    ::ClientToScreen(FhApplication, &origin);
    POINT offset{r.left - origin.x, r.top - origin.y};
    FIconicSize = {r.right - r.left, r.bottom - r.top};
    FnIconicResult = dwmSetIconicLivePreviewBitmap(FhApplication, hPicture, &offset, 0);
    ::DeleteObject(hPicture);
}

// The picture the taskbar holds is old: it asks again when it next shows it.
void TWinMain::invalidateIconic() {
    dwmInvalidateIconicBitmaps(FhApplication);
}

ITaskbarList3* TWinMain::taskbar() {
    if (FbTaskbarTried)
        return FpTaskbar;
    FbTaskbarTried = true;
    void* pList = nullptr;
    FnTaskbarResult =
        ::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &pList);
    if (FAILED(FnTaskbarResult))
        return nullptr;
    FpTaskbar = static_cast<ITaskbarList3*>(pList);
    FnTaskbarResult = FpTaskbar->HrInit();
    if (FAILED(FnTaskbarResult)) {
        FpTaskbar->Release();
        FpTaskbar = nullptr;
    }
    return FpTaskbar;
}

// The progress goes to the window that owns the taskbar button.
void TWinMain::setTaskbarProgress(int nPercent) {
    ITaskbarList3* pTaskbar = taskbar();
    if (pTaskbar == nullptr)
        return;
    FhTaskbarWindow = FhApplication;
    if (nPercent < 0) {
        FnTaskbarResult = pTaskbar->SetProgressState(FhApplication, TBPF_NOPROGRESS);
        return;
    }
    FnTaskbarResult = pTaskbar->SetProgressState(FhApplication, TBPF_NORMAL);
    if (SUCCEEDED(FnTaskbarResult))
        FnTaskbarResult = pTaskbar->SetProgressValue(FhApplication, static_cast<ULONGLONG>(nPercent), 100);
}

void TWinMain::beep() {
    ::MessageBeep(0);
}

TRect TWinMain::mainFrame() {
    return outerRect();
}

// Activated, the window gives the focus back to the control that had it (onActivate).
void TWinMain::activateMainWindow() {
    ::SetForegroundWindow(FhWnd);
}

void TWinMain::closeMainWindow() {
    ::SendMessageW(FhWnd, WM_CLOSE, 0, 0);
}

bool TWinMain::askYesNo(const std::string& sCaption, const std::string& sQuestion, const std::string& sYes,
                        const std::string& sNo, TDefaultAnswer defaultAnswer) {
    return askConfirm(FhWnd, widen(sCaption), widen(sQuestion), widen(sYes), widen(sNo),
                      defaultAnswer == TDefaultAnswer::Yes ? IDYES : IDNO);
}

void TWinMain::dismissQuestion() {
    dismissConfirm();
}

std::string TWinMain::chooseFile(const std::string& sDir) {
    std::wstring sFile(MAX_PATH * 4, L'\0');
    const std::wstring sInitialDir = widen(sDir);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = FhWnd;
    ofn.lpstrFile = sFile.data();
    ofn.nMaxFile = static_cast<DWORD>(sFile.size());
    ofn.lpstrInitialDir = sInitialDir.c_str();
    // No filter: every file can be picked.
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!::GetOpenFileNameW(&ofn))
        return {};
    sFile.resize(wcslen(sFile.c_str()));
    return narrow(sFile);
}

void TWinMain::showError(const std::string& sText) {
    ::MessageBoxW(FhWnd, withCrLf(widen(sText)).c_str(), windowText(FhApplication).c_str(),
                  MB_OK | MB_ICONERROR);
}

void TWinMain::showStandardMessage(const std::string& sText) {
    ::MessageBoxW(FhWnd, withCrLf(widen(sText)).c_str(), windowText(FhApplication).c_str(), MB_OK);
}

std::string TWinMain::programFolder() {
    std::wstring sPath(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, sPath.data(), static_cast<DWORD>(sPath.size()));
    sPath.resize(n);
    const size_t nSlash = sPath.find_last_of(L"\\/");
    return narrow(nSlash == std::wstring::npos ? std::wstring() : sPath.substr(0, nSlash));
}
