/*
 * Holds the plain Win32 groundwork for the program's windows: texts, DPI scaling, fonts, hiding
 * and showing with the application window, message loops and the busy cursor. All three loops send
 * messages through dispatch, which offers a key press to gKeyHandler, then to IsDialogMessageW,
 * and last to the window itself; when the queue is empty the idle handler runs. A window finds its
 * object through GWLP_USERDATA, which formObjectOf fills and clears. The shared state is in
 * globals without locks, so it belongs to the window thread.
 */
#include "uFormKitWin.h"

#include "uSysText.h"

#include <vector>

// Runs whenever a loop finds the queue empty, before it sleeps, so it may run often.
std::function<void()> gIdleHandler;
// Sees each WM_KEYDOWN before the dialog keys do; returning true swallows the message.
std::function<bool(const MSG&)> gKeyHandler;
// Called at most once per runModal, with the dialog, when the queue first runs empty.
std::function<void(HWND)> gModalHook;

// ---------------------------------------------------------------------------------------
// Texts.

std::wstring widen(const std::string& s) {
    return utf8ToWide(s);
}

std::string narrow(const std::wstring& w) {
    return wideToUtf8(w);
}

std::wstring windowText(HWND hWnd) {
    const int n = ::GetWindowTextLengthW(hWnd);
    // One place more for the null that GetWindowTextW writes. The length asked for beforehand may
    // be larger than the text, so the string is cut to what was really copied.
    std::wstring w(static_cast<size_t>(n) + 1, L'\0');
    const int nCopied = ::GetWindowTextW(hWnd, w.data(), n + 1);
    w.resize(static_cast<size_t>(nCopied > 0 ? nCopied : 0));
    return w;
}

// Only a bare line feed gets a carriage return: "a\nb" becomes "a\r\nb", while "a\r\nb" stays as
// it is.
std::wstring withCrLf(const std::wstring& w) {
    std::wstring r;
    r.reserve(w.size() + 8);
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i] == L'\n' && (i == 0 || w[i - 1] != L'\r'))
            r += L'\r';
        r += w[i];
    }
    return r;
}

// ---------------------------------------------------------------------------------------
// Geometry and fonts.

int scaleToDpi(int nDesigned, UINT nDpi) {
    // MulDiv rounds to the nearest whole number: from a 96 DPI design, 75 at 120 DPI is 93.75 and
    // becomes 94. scaleFromDpi turns 94 back into 75.
    return ::MulDiv(nDesigned, static_cast<int>(nDpi), static_cast<int>(cDesignDpi));
}

int scaleFromDpi(int nPixels, UINT nDpi) {
    return ::MulDiv(nPixels, static_cast<int>(cDesignDpi), static_cast<int>(nDpi));
}

UINT dpiOf(HWND hWnd) {
    // Never returns 0, by which scaleFromDpi would divide; without a usable window, sizes stay as
    // designed.
    const UINT nDpi = hWnd != nullptr ? ::GetDpiForWindow(hWnd) : 0;
    return nDpi != 0 ? nDpi : cDesignDpi;
}

HFONT createFormFont(const wchar_t* sFamily, int nPixelHeight, UINT nDpi) {
    // A negative height is the character height without the internal leading.
    return ::CreateFontW(-scaleToDpi(nPixelHeight, nDpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                         DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                         DEFAULT_PITCH | FF_SWISS, sFamily);
}

namespace {
BOOL CALLBACK setFontOfChild(HWND hChild, LPARAM lParam) {
    ::SendMessageW(hChild, WM_SETFONT, static_cast<WPARAM>(lParam), TRUE);
    return TRUE;
}
} // namespace

void setFontOfAll(HWND hWindow, HFONT hFont) {
    ::SendMessageW(hWindow, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), TRUE);
    ::EnumChildWindows(hWindow, setFontOfChild, reinterpret_cast<LPARAM>(hFont));
}

SIZE outerSizeForClient(HWND hWnd, int nWidth, int nHeight, bool bMenu) {
    // The frame grows outwards from this rectangle, so left and top turn negative and the size is
    // the difference of the edges.
    RECT r{0, 0, nWidth, nHeight};
    const DWORD nStyle = static_cast<DWORD>(::GetWindowLongPtrW(hWnd, GWL_STYLE));
    const DWORD nExStyle = static_cast<DWORD>(::GetWindowLongPtrW(hWnd, GWL_EXSTYLE));
    ::AdjustWindowRectExForDpi(&r, nStyle, bMenu ? TRUE : FALSE, nExStyle, dpiOf(hWnd));
    return {r.right - r.left, r.bottom - r.top};
}

void sizeToDesignedClient(HWND hWnd, int nWidth, int nHeight, bool bMenu) {
    const UINT nDpi = dpiOf(hWnd);
    const SIZE outer = outerSizeForClient(hWnd, scaleToDpi(nWidth, nDpi), scaleToDpi(nHeight, nDpi), bMenu);
    ::SetWindowPos(hWnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT workAreaOf(HWND hWnd) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (!::GetMonitorInfoW(::MonitorFromWindow(hWnd, MONITOR_DEFAULTTOPRIMARY), &mi))
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &mi.rcWork, 0);
    return mi.rcWork;
}

// For WM_DPICHANGED, whose lParam points to the rectangle the system proposes at the new DPI.
void moveToSuggested(HWND hWnd, LPARAM lParam) {
    const auto* pSuggested = reinterpret_cast<const RECT*>(lParam);
    ::SetWindowPos(hWnd, nullptr, pSuggested->left, pSuggested->top, pSuggested->right - pSuggested->left,
                   pSuggested->bottom - pSuggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void replaceFormFont(HWND hWnd, HFONT& hFont, const wchar_t* sFamily, int nPixelHeight) {
    HFONT hOld = hFont;
    hFont = createFormFont(sFamily, nPixelHeight, dpiOf(hWnd));
    // The controls must have the new font before the old one is deleted, because WM_SETFONT does
    // not make them its owner.
    setFontOfAll(hWnd, hFont);
    if (hOld != nullptr)
        ::DeleteObject(hOld);
}

// Returns null for messages that come before WM_NCCREATE, so the caller must allow for that. The
// pointer is read before WM_NCDESTROY clears it, so the object still gets that last message.
void* formObjectOf(HWND hWnd, UINT nMsg, LPARAM lParam) {
    if (nMsg == WM_NCCREATE)
        ::SetWindowLongPtrW(
            hWnd, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    void* pObject = reinterpret_cast<void*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (nMsg == WM_NCDESTROY)
        ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
    return pObject;
}

TWinForm::TWinForm(const wchar_t* sFontFamily, int nFontHeight)
    : FsFontFamily(sFontFamily), FnFontHeight(nFontHeight) {}

// Only this part of the object is left: what the window is told while it goes is the
// system's to answer.
TWinForm::~TWinForm() {
    if (::IsWindow(FhWnd))
        ::SetWindowLongPtrW(FhWnd, GWLP_USERDATA, 0);
    destroyForm();
}

void TWinForm::createFont() {
    replaceFormFont(FhWnd, FhFont, FsFontFamily, FnFontHeight);
}

TRect TWinForm::outerRect() const {
    RECT r;
    ::GetWindowRect(FhWnd, &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Can be called again without harm: the handles are set to null, and IsWindow covers a window that
// went earlier, for example with its owner.
void TWinForm::destroyForm() {
    if (::IsWindow(FhWnd))
        ::DestroyWindow(FhWnd);
    FhWnd = nullptr;
    if (FhFont != nullptr)
        ::DeleteObject(FhFont);
    FhFont = nullptr;
}

// The icons are loaded as shared, so callers must not destroy them. Without an icon resource 1 the
// system's application icon serves.
HICON programIcon(int nSize) {
    auto hIcon = static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, nSize, nSize, LR_SHARED));
    if (hIcon == nullptr)
        hIcon =
            static_cast<HICON>(::LoadImageW(nullptr, IDI_APPLICATION, IMAGE_ICON, nSize, nSize, LR_SHARED));
    return hIcon;
}

namespace {
// Marks a window that is to appear when the application window is restored. showWithApplication
// and hideWindow take the mark off.
const wchar_t cShowOnRestore[] = L"KorvexShowOnRestore";

struct TApplicationWindows {
    HWND hApplication;
    std::vector<HWND> windows;
};

// The last owner in the chain (GetAncestor's GA_ROOTOWNER follows only the owners of
// pop-up windows, and the main window is none).
HWND rootOwner(HWND hWnd) {
    for (HWND hOwner = ::GetWindow(hWnd, GW_OWNER); hOwner != nullptr; hOwner = ::GetWindow(hWnd, GW_OWNER))
        hWnd = hOwner;
    return hWnd;
}

BOOL CALLBACK collectOwned(HWND hWnd, LPARAM lParam) {
    auto* pFound = reinterpret_cast<TApplicationWindows*>(lParam);
    if (hWnd != pFound->hApplication && rootOwner(hWnd) == pFound->hApplication)
        pFound->windows.push_back(hWnd);
    return TRUE;
}

// Every window owned by the application window, directly or through another.
std::vector<HWND> ownedWindows(HWND hApplication) {
    TApplicationWindows found{hApplication, {}};
    ::EnumThreadWindows(::GetWindowThreadProcessId(hApplication, nullptr), collectOwned,
                        reinterpret_cast<LPARAM>(&found));
    return found.windows;
}
} // namespace

void hideWithApplication(HWND hApplication) {
    for (HWND hWnd : ownedWindows(hApplication)) {
        // A window the program itself had hidden gets no mark, and so stays hidden after the
        // restore.
        if (!::IsWindowVisible(hWnd))
            continue;
        ::SetPropW(hWnd, cShowOnRestore, reinterpret_cast<HANDLE>(1));
        ::ShowWindow(hWnd, SW_HIDE);
    }
}

void showWithApplication(HWND hApplication) {
    // RemovePropW returns the stored value, 1 for a marked window, and takes the mark off in the
    // same step.
    for (HWND hWnd : ownedWindows(hApplication))
        if (::RemovePropW(hWnd, cShowOnRestore) != nullptr)
            ::ShowWindow(hWnd, SW_SHOWNOACTIVATE);
}

void showWithoutActivating(HWND hWnd) {
    HWND hApplication = rootOwner(hWnd);
    // While the application is minimised the window is only marked; showWithApplication shows it
    // later.
    if (hApplication != nullptr && hApplication != hWnd && ::IsIconic(hApplication)) {
        ::SetPropW(hWnd, cShowOnRestore, reinterpret_cast<HANDLE>(1));
        return;
    }
    ::ShowWindow(hWnd, SW_SHOWNOACTIVATE);
}

// Without removing the mark, a window hidden while the application is minimised would come back
// with it.
void hideWindow(HWND hWnd) {
    ::RemovePropW(hWnd, cShowOnRestore);
    ::ShowWindow(hWnd, SW_HIDE);
}

// Takes the parameters of WM_NEXTDLGCTL: with a low word in lParam, wParam is the control itself;
// otherwise a nonzero wParam means the previous tab stop and 0 the next.
void moveDialogFocus(HWND hWindow, WPARAM wParam, LPARAM lParam) {
    HWND hTarget = LOWORD(lParam) != 0
                       ? reinterpret_cast<HWND>(wParam)
                       : ::GetNextDlgTabItem(hWindow, ::GetFocus(), wParam != 0 ? TRUE : FALSE);
    if (hTarget == nullptr || !::IsChild(hWindow, hTarget))
        return;
    ::SetFocus(hTarget);
}

void createNameLabel(HWND hParent, const wchar_t* sName) {
    ::CreateWindowExW(0, L"STATIC", sName, WS_CHILD | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, hParent, nullptr,
                      ::GetModuleHandleW(nullptr), nullptr);
}

void registerWindowClass(const wchar_t* sClassName, WNDPROC pProc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // A class name keeps the procedure it was first registered with; later calls change nothing.
    if (::GetClassInfoExW(::GetModuleHandleW(nullptr), sClassName, &wc))
        return;
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = pProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The class takes a system colour as its brush in the form of the colour's index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = sClassName;
    wc.hIcon = programIcon(::GetSystemMetrics(SM_CXICON));
    wc.hIconSm = programIcon(::GetSystemMetrics(SM_CXSMICON));
    ::RegisterClassExW(&wc);
}

// ---------------------------------------------------------------------------------------
// Message loops.

namespace {
// Set just around IsDialogMessageW, for code reached from within that call to ask about.
bool gbInDialogMessage = false;

// Keys move the focus between the controls of the window that holds them, as in a
// dialog; everything else goes to its window.
void dispatch(MSG& msg) {
    if (msg.message == WM_KEYDOWN && gKeyHandler && gKeyHandler(msg))
        return;
    if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST && msg.hwnd != nullptr) {
        // The top-level window, because Tab and the default button work across all its controls,
        // not just the one with the focus.
        HWND hRoot = ::GetAncestor(msg.hwnd, GA_ROOT);
        if (hRoot != nullptr) {
            gbInDialogMessage = true;
            const BOOL bHandled = ::IsDialogMessageW(hRoot, &msg);
            gbInDialogMessage = false;
            if (bHandled)
                return;
        }
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
}

void idle() {
    if (gIdleHandler)
        gIdleHandler();
}
} // namespace

bool isInDialogMessage() {
    return gbInDialogMessage;
}

int runMessageLoop() {
    MSG msg;
    for (;;) {
        if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // The idle work comes before the wait, since WaitMessage sleeps until something new
            // arrives.
            idle();
            ::WaitMessage();
            continue;
        }
        if (msg.message == WM_QUIT)
            return static_cast<int>(msg.wParam);
        dispatch(msg);
    }
}

// Empties the queue, does the idle work once and returns; unlike the other loops it never waits.
void processMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            continue; // tests end their windows themselves
        dispatch(msg);
    }
    idle();
}

// bDone must be a reference: the dialog's own message handling sets it during dispatch, and the
// loop tests it after each message.
void runModal(HWND hDialog, HWND hOwner, const bool& bDone, HWND hFocus) {
    // An owner that was already disabled, say by an outer dialog, is left disabled at the end.
    const bool bOwnerEnabled = hOwner != nullptr && ::IsWindowEnabled(hOwner);
    if (bOwnerEnabled)
        ::EnableWindow(hOwner, FALSE);
    ::ShowWindow(hDialog, SW_SHOW);
    ::SetActiveWindow(hDialog);
    if (hFocus != nullptr)
        ::SetFocus(hFocus);
    bool bHookDue = static_cast<bool>(gModalHook);
    MSG msg;
    while (!bDone) {
        if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (bHookDue) {
                bHookDue = false;
                gModalHook(hDialog);
                // The hook may have posted messages or ended the dialog, so both are checked again
                // before any wait.
                continue;
            }
            idle();
            ::WaitMessage();
            continue;
        }
        if (msg.message == WM_QUIT) {
            // The program ends: leave the dialog and let the outer loop see it.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        dispatch(msg);
    }
    // The owner first, so that it, not some other program, becomes active again.
    if (bOwnerEnabled)
        ::EnableWindow(hOwner, TRUE);
    ::ShowWindow(hDialog, SW_HIDE);
    if (bOwnerEnabled)
        ::SetActiveWindow(hOwner);
}

// ---------------------------------------------------------------------------------------
// The application-wide cursor.

namespace {
bool gbBusyCursor = false;

// The cursor changes at once when the pointer rests on a window of this program;
// elsewhere it is not this program's to change.
bool isPointerOverThisThread() {
    POINT pt;
    if (!::GetCursorPos(&pt))
        return false;
    HWND hWnd = ::WindowFromPoint(pt);
    // A window of another program or thread does not count.
    return hWnd != nullptr && ::GetWindowThreadProcessId(hWnd, nullptr) == ::GetCurrentThreadId();
}
} // namespace

// The flag is kept even when the pointer is elsewhere; setCursorIfBusy then applies it when the
// pointer moves over a window that asks it.
void setBusyCursor(bool bBusy) {
    gbBusyCursor = bBusy;
    if (isPointerOverThisThread())
        ::SetCursor(::LoadCursorW(nullptr, bBusy ? IDC_WAIT : IDC_ARROW));
}

bool isBusyCursor() {
    return gbBusyCursor;
}

bool setCursorIfBusy(LPARAM lParam) {
    // Outside the client area the system keeps its own cursors, such as the sizing arrows on the
    // frame.
    if (!gbBusyCursor || LOWORD(lParam) != HTCLIENT)
        return false;
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    // True tells the caller that the cursor is set, so the default handling must not replace it.
    return true;
}
