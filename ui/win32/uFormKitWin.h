// What every Win32 window of the program shares: text conversion, the scaling of the
// designed geometry for the monitor's DPI, the form fonts, the window procedure's start
// and end, the message loop with its idle moment, the modal loop of the dialogs and the
// busy cursor. The windows themselves are made in uFormsWin.
#pragma once

#include "uFaces.h"

#include <windows.h>

#include <functional>
#include <string>

// The window classes of the program's windows, by which tests find them.
inline constexpr wchar_t cApplicationClass[] = L"KorvexApplication";
inline constexpr wchar_t cMainClass[] = L"KorvexMainWindow";
inline constexpr wchar_t cInfoClass[] = L"KorvexOverview";
inline constexpr wchar_t cMessageClass[] = L"KorvexMessage";
inline constexpr wchar_t cProtocolClass[] = L"KorvexReport";
inline constexpr wchar_t cConfirmClass[] = L"KorvexConfirm";
// The control of a dialog that holds what it shows: its text or its list.
inline constexpr int cIdDialogContent = 100;

// The logic speaks UTF-8; the system speaks UTF-16.
std::wstring widen(const std::string& s);
std::string narrow(const std::wstring& w);
std::wstring windowText(HWND hWnd);
// Line breaks as an edit control wants them ("\r\n"), whatever the text had.
std::wstring withCrLf(const std::wstring& w);

// The geometry is designed at 96 DPI.
inline constexpr UINT cDesignDpi = 96;
int scaleToDpi(int nDesigned, UINT nDpi);
int scaleFromDpi(int nPixels, UINT nDpi);
UINT dpiOf(HWND hWnd);
// A form font: the named family with a character height in designed pixels.
HFONT createFormFont(const wchar_t* sFamily, int nPixelHeight, UINT nDpi);
// Gives the window and all its child controls the font.
void setFontOfAll(HWND hWindow, HFONT hFont);
// The outer size of a window whose client area (without menu) is nWidth x nHeight.
SIZE outerSizeForClient(HWND hWnd, int nWidth, int nHeight, bool bMenu);
// Sizes a window so that its client area (below the menu bar when bMenu) is the designed
// nWidth x nHeight at the window's DPI; it keeps its place.
void sizeToDesignedClient(HWND hWnd, int nWidth, int nHeight, bool bMenu = false);
// The work area of the monitor that holds most of the window (the primary one when it
// is on none): the screen without the taskbar.
RECT workAreaOf(HWND hWnd);
// Another monitor, another scale: moves and sizes the window to the rectangle that
// WM_DPICHANGED suggests (lParam).
void moveToSuggested(HWND hWnd, LPARAM lParam);
// Replaces hFont by a new form font for the window's DPI, given to the window and all its
// child controls; the old font is deleted.
void replaceFormFont(HWND hWnd, HFONT& hFont, const wchar_t* sFamily, int nPixelHeight);

// The object behind one of our windows: taken from CreateWindowExW's last argument at
// WM_NCCREATE, forgotten at WM_NCDESTROY; nullptr before and after.
void* formObjectOf(HWND hWnd, UINT nMsg, LPARAM lParam);

// The window procedure of a window whose object is a T (CreateWindowExW's last argument):
// each message while the object is attached goes to its member OnMessage, the others
// to the system.
template <class T, LRESULT (T::*OnMessage)(HWND, UINT, WPARAM, LPARAM)>
LRESULT CALLBACK formProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    auto* pSelf = static_cast<T*>(formObjectOf(hWnd, nMsg, lParam));
    if (pSelf == nullptr)
        return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
    return (pSelf->*OnMessage)(hWnd, nMsg, wParam, lParam);
}

// A window of the program with its object and its form font: the window and the font
// go with the object. The derived class creates the window into FhWnd with itself as
// CreateWindowExW's last argument.
class TWinForm {
  public:
    TWinForm(const TWinForm&) = delete;
    TWinForm& operator=(const TWinForm&) = delete;

    HWND handle() const { return FhWnd; }

  protected:
    // The form font: the family and its character height in designed pixels.
    TWinForm(const wchar_t* sFontFamily, int nFontHeight);
    ~TWinForm();

    // The form font for the window's present DPI, given to the window and all its
    // controls; the old one is deleted.
    void createFont();
    // The window's frame on the screen.
    TRect outerRect() const;
    // Destroys the window, if it still exists, and the font, while the object still
    // hears what the window is told on its way.
    void destroyForm();

    HWND FhWnd = nullptr;
    HFONT FhFont = nullptr;

  private:
    const wchar_t* FsFontFamily;
    int FnFontHeight;
};

// The program's icon (resource 1), or the system's application icon in a program
// without it.
HICON programIcon(int nSize);

// The windows of the application while it is minimised: the system leaves windows on
// the screen above a minimised owner, so they are hidden with it and shown again when
// it is restored. hApplication is the window that carries the taskbar button.
void hideWithApplication(HWND hApplication);
void showWithApplication(HWND hApplication);
// Shows a window of the application without activating it; while the application is
// minimised, only once it is restored.
void showWithoutActivating(HWND hWnd);
// Hides a window of the application; it stays hidden when the application is restored.
void hideWindow(HWND hWnd);

// WM_NEXTDLGCTL in a window of ours that holds controls, as a dialog box answers it: the
// dialog manager and a multiline text box (on Tab) move the focus with it. lParam set:
// wParam is the control; otherwise the next (wParam 0) or previous one in the tab order.
void moveDialogFocus(HWND hWindow, WPARAM wParam, LPARAM lParam);

// A label that is not shown, made just before the control it names: a screen reader
// names a control that has no text of its own (a text box, a list) by the label before it.
void createNameLabel(HWND hParent, const wchar_t* sName);

// Runs one window class's registration once.
void registerWindowClass(const wchar_t* sClassName, WNDPROC pProc);

// The message loop of the program: returns the exit code of WM_QUIT. Whenever the
// queue runs empty, gIdleHandler is called first.
int runMessageLoop();
// Handles every message waiting now, then calls the idle handler once (tests).
void processMessages();
extern std::function<void()> gIdleHandler;
// Sees every key press (WM_KEYDOWN) of the loops before the dialog manager and the
// window it is for; true when it took the key, which then goes no further.
extern std::function<bool(const MSG&)> gKeyHandler;
// True while the loop lets the dialog manager look at a key: what it sends then to a
// window (DM_GETDEFID is WM_USER) is no message of the program.
bool isInDialogMessage();

// Shows hDialog modally over hOwner (disabled meanwhile) and handles messages,
// posted ones of every window included, until bDone is set. When gModalHook is set
// it is called with the dialog from inside the loop once the dialog is shown, so that
// tests can read the dialog and answer it as a user would.
// hFocus: the control that has the focus when the dialog opens.
void runModal(HWND hDialog, HWND hOwner, const bool& bDone, HWND hFocus = nullptr);
extern std::function<void(HWND)> gModalHook;

// The application-wide cursor: the hourglass while a run is in progress. Windows ask
// this in WM_SETCURSOR.
void setBusyCursor(bool bBusy);
bool isBusyCursor();
// For WM_SETCURSOR over the client area: sets the hourglass and returns true when busy.
bool setCursorIfBusy(LPARAM lParam);
