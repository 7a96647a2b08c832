// What every Win32 window of the program shares: text conversion, the scaling of the
// designed geometry for the monitor's DPI, the form fonts, the message loop with its
// idle moment, the modal loop of the dialogs and the busy cursor; and the start and
// end of the whole set of windows.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

class TWinMain;
class TWinProtocol;
class TWinMessage;
class TWinInfo;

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
// Sizes a window without menu so that its client area is the designed nWidth x nHeight
// at the window's DPI; it keeps its place.
void sizeToDesignedClient(HWND hWnd, int nWidth, int nHeight);
// Replaces hFont by a new form font for the window's DPI, given to the window and all its
// child controls; the old font is deleted.
void replaceFormFont(HWND hWnd, HFONT& hFont, const wchar_t* sFamily, int nPixelHeight);

// The object behind one of our windows: taken from CreateWindowExW's last argument at
// WM_NCCREATE, forgotten at WM_NCDESTROY; nullptr before and after.
void* formObjectOf(HWND hWnd, UINT nMsg, LPARAM lParam);
// Destroys a form's window, if it still exists, and its font.
void destroyForm(HWND hWnd, HFONT hFont);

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

// Runs one window class's registration once.
void registerWindowClass(const wchar_t* sClassName, WNDPROC pProc);

// The message loop of the program: returns the exit code of WM_QUIT. Whenever the
// queue runs empty, gIdleHandler is called first.
int runMessageLoop();
// Handles every message waiting now, then calls the idle handler once (tests).
void processMessages();
extern std::function<void()> gIdleHandler;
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

// The faces of the four windows while they exist.
extern TWinMain* winMain;
extern TWinProtocol* winProtocol;
extern TWinMessage* winMessage;
extern TWinInfo* winInfo;

// Creates the windows as the program starts: the application window and the main
// window (its creation step runs), then the overview, the report window and the
// message window. Shows none of them.
void createWindows();
// The argument port:<name> puts a port name into the port box, as if the user had
// typed it.
void applyPortArgument();
// Shows the application (its taskbar button) and the main window.
void showWindows(int nCmdShow);
// Destroys them again (end of the program, tests).
void destroyWindows();
