// What the Win32 window tests share: reading what the windows show through the system,
// driving them as a user's clicks would arrive, answering the dialogs from
// inside their modal loops (and recording what they showed), the registry of the test's
// Wine prefix, and the open serial ports, file dialogs and focus.
#pragma once

#include "uFormKitWin.h"
#include "uFormsWin.h"
#include "uMainWin.h"
#include "uProtocol.h"
#include "uProtocolWin.h"
#include "wine/sim_port.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// --- What the windows show ----------------------------------------------------------------

inline HWND ctl(TCtl c) {
    return winMain->control(c);
}

inline bool visible(TCtl c) {
    return ::IsWindowVisible(ctl(c)) != FALSE;
}

inline bool enabled(TCtl c) {
    return ::IsWindowEnabled(ctl(c)) != FALSE;
}

inline RECT windowRect(HWND hWnd) {
    RECT r{};
    ::GetWindowRect(hWnd, &r);
    return r;
}

// A control's place in its parent's client area.
inline RECT placeInParent(HWND hWnd) {
    RECT r = windowRect(hWnd);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(hWnd), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

inline int progressPosition() {
    return static_cast<int>(::SendMessageW(ctl(TCtl::ProgressBar1), PBM_GETPOS, 0, 0));
}

inline std::wstring applicationTitle() {
    return windowText(winMain->applicationHandle());
}

// The report's lines: those its text box shows and those waiting for the next batch.
inline std::vector<std::wstring> reportLines() {
    std::vector<std::wstring> lines = winProtocol->lines();
    for (const std::string& sLine : frmProtocol->pendingLines())
        lines.push_back(widen(sLine));
    return lines;
}

// The report's texts without their time stamps.
inline std::vector<std::wstring> reportTexts() {
    std::vector<std::wstring> texts;
    for (const std::wstring& sLine : reportLines()) {
        const size_t n = sLine.find(L" -> ");
        texts.push_back(n == std::wstring::npos ? sLine : sLine.substr(n + 4));
    }
    return texts;
}

inline int countOf(const std::vector<std::wstring>& texts, const std::wstring& sText) {
    int n = 0;
    for (const std::wstring& s : texts)
        n += s == sText ? 1 : 0;
    return n;
}

inline std::vector<std::wstring> menuTexts(HMENU hMenu) {
    std::vector<std::wstring> texts;
    for (int i = 0; i < ::GetMenuItemCount(hMenu); ++i) {
        wchar_t s[128] = {};
        ::GetMenuStringW(hMenu, static_cast<UINT>(i), s, 128, MF_BYPOSITION);
        texts.emplace_back(s[0] != 0 ? s : L"-");
    }
    return texts;
}

inline std::vector<std::wstring> portItems() {
    std::vector<std::wstring> items;
    HWND hBox = ctl(TCtl::cbxPort);
    const int n = static_cast<int>(::SendMessageW(hBox, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        std::wstring s(static_cast<size_t>(::SendMessageW(hBox, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
        ::SendMessageW(hBox, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(s.data()));
        s.resize(s.size() - 1);
        items.push_back(s);
    }
    return items;
}

// What the cursor becomes over the main window's client area.
inline bool showsHourglass() {
    ::SendMessageW(winMain->handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(winMain->handle()),
                   MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return ::GetCursor() == ::LoadCursorW(nullptr, IDC_WAIT);
}

// --- Driving the windows --------------------------------------------------------------------

// Handles messages as the program's loop does until the condition holds. The condition
// is asked after every message, as a user sees each change as it comes.
inline bool pumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MSG msg;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message != WM_QUIT) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            continue;
        }
        processMessages(); // the idle moment
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

inline void click(TCtl c) {
    ::SendMessageW(ctl(c), BM_CLICK, 0, 0);
}

inline void menuCommand(int nId) {
    ::SendMessageW(winMain->handle(), WM_COMMAND, MAKEWPARAM(nId, 0), 0);
}

// A dialog as it was shown, read from inside its modal loop.
struct TShown {
    std::wstring sClass;
    std::wstring sCaption;
    std::wstring sText; // the question, or the message window's text
    std::vector<std::wstring> buttons;
    RECT rect{};
    bool bVisible = false;
    bool bOwnerEnabled = true;
};

inline std::vector<TShown> gShown;

inline BOOL CALLBACK collectButton(HWND hChild, LPARAM lParam) {
    wchar_t sClass[64] = {};
    ::GetClassNameW(hChild, sClass, 64);
    const LONG_PTR nStyle = ::GetWindowLongPtrW(hChild, GWL_STYLE);
    if (_wcsicmp(sClass, WC_BUTTONW) == 0 && (nStyle & BS_TYPEMASK) <= BS_DEFPUSHBUTTON)
        reinterpret_cast<std::vector<std::wstring>*>(lParam)->push_back(windowText(hChild));
    return TRUE;
}

inline TShown readDialog(HWND hDialog) {
    TShown shown;
    wchar_t sClass[64] = {};
    ::GetClassNameW(hDialog, sClass, 64);
    shown.sClass = sClass;
    shown.sCaption = windowText(hDialog);
    if (HWND hText = ::GetDlgItem(hDialog, cIdDialogContent); hText != nullptr)
        shown.sText = windowText(hText);
    ::EnumChildWindows(hDialog, collectButton, reinterpret_cast<LPARAM>(&shown.buttons));
    shown.rect = windowRect(hDialog);
    shown.bVisible = ::IsWindowVisible(hDialog) != FALSE;
    HWND hOwner = ::GetWindow(hDialog, GW_OWNER);
    shown.bOwnerEnabled = hOwner == nullptr || ::IsWindowEnabled(hOwner) != FALSE;
    return shown;
}

// Answers every dialog with the button of that identifier (IDYES, IDNO, IDOK), as a
// user's click would, after recording it.
inline void answerWith(std::function<int(const TShown&)> choose) {
    gModalHook = [choose](HWND hDialog) {
        gShown.push_back(readDialog(hDialog));
        const int nId = choose(gShown.back());
        ::SendMessageW(::GetDlgItem(hDialog, nId), BM_CLICK, 0, 0);
    };
}

// "Yes" to every question, "OK" to every message.
inline void answerYes() {
    answerWith([](const TShown& s) { return s.sClass == L"KorvexConfirm" ? IDYES : IDOK; });
}

inline const TShown* lastShown(const wchar_t* sClass) {
    for (auto it = gShown.rbegin(); it != gShown.rend(); ++it)
        if (it->sClass == sClass)
            return &*it;
    return nullptr;
}

inline int countShown(const wchar_t* sClass) {
    int n = 0;
    for (const TShown& s : gShown)
        n += s.sClass == sClass ? 1 : 0;
    return n;
}

// --- Registry of the test's Wine prefix -------------------------------------------------------

inline const wchar_t* const cZelKey = L"Software\\Halvent\\Zel";
inline const wchar_t* const cSerialCommKey = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

inline void setIntern(DWORD nCode) {
    HKEY hKey = nullptr;
    ASSERT_EQ(
        ::RegCreateKeyExW(HKEY_CURRENT_USER, cZelKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, nullptr),
        ERROR_SUCCESS);
    ::RegSetValueExW(hKey, L"intern", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&nCode), sizeof nCode);
    ::RegCloseKey(hKey);
}

inline void removeIntern() {
    ::RegDeleteKeyW(HKEY_CURRENT_USER, cZelKey);
}

inline void setSerialComm(const std::wstring& sName, const std::wstring& sPort) {
    HKEY hKey = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, cSerialCommKey, 0, nullptr, REG_OPTION_VOLATILE,
                                KEY_SET_VALUE, nullptr, &hKey, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(hKey, sName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(sPort.c_str()),
                     static_cast<DWORD>((sPort.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(hKey);
}

inline void removeSerialComm(const std::wstring& sName) {
    HKEY hKey = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, cSerialCommKey, 0, KEY_SET_VALUE, &hKey) != ERROR_SUCCESS)
        return;
    ::RegDeleteValueW(hKey, sName.c_str());
    ::RegCloseKey(hKey);
}

// --- Ports, files and the focus --------------------------------------------------------------

// The serial ports this process holds open: the handles on which the communications
// calls work.
inline int openCommHandles() {
    int n = 0;
    for (uintptr_t nValue = 4; nValue < 0x4000; nValue += 4) {
        HANDLE h = reinterpret_cast<HANDLE>(nValue);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (::GetFileType(h) == FILE_TYPE_CHAR && ::GetCommState(h, &dcb))
            ++n;
    }
    return n;
}

// The main window's procedure, and a stand-in that handles the worker notifications
// waiting in the queue when the window is destroyed.
inline WNDPROC gMainProc = nullptr;
inline int gnHandledAtDestroy = 0;

inline LRESULT CALLBACK handleQueueAtDestroy(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    if (nMsg == WM_DESTROY) {
        MSG msg;
        while (::PeekMessageW(&msg, hWnd, WM_USER, WM_USER, PM_REMOVE)) {
            ++gnHandledAtDestroy;
            ::DispatchMessageW(&msg);
        }
    }
    return ::CallWindowProcW(gMainProc, hWnd, nMsg, wParam, lParam);
}

// Answers the next open-file dialog of this thread as a user would: the name typed into
// its name box, then "Open". A thread timer fires inside the dialog's own loop.
inline std::wstring gsFileAnswer;
inline bool gbFileDialogSeen = false;
inline UINT_PTR gnFileTimer = 0;

inline BOOL CALLBACK findFileDialog(HWND hWnd, LPARAM lParam) {
    wchar_t sClass[16] = {};
    ::GetClassNameW(hWnd, sClass, 16);
    if (wcscmp(sClass, L"#32770") != 0 || !::IsWindowVisible(hWnd))
        return TRUE;
    *reinterpret_cast<HWND*>(lParam) = hWnd;
    return FALSE;
}

inline void CALLBACK answerFileDialog(HWND, UINT, UINT_PTR, DWORD) {
    HWND hDialog = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), findFileDialog, reinterpret_cast<LPARAM>(&hDialog));
    if (hDialog == nullptr)
        return;
    ::KillTimer(nullptr, gnFileTimer);
    gnFileTimer = 0;
    gbFileDialogSeen = true;
    // The name box: a combo box in the Explorer-style dialog, an edit box in the old one.
    HWND hName = ::GetDlgItem(hDialog, cmb13);
    if (hName == nullptr)
        hName = ::GetDlgItem(hDialog, edt1);
    ::SetWindowTextW(hName, gsFileAnswer.c_str());
    ::PostMessageW(hDialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(hDialog, IDOK)));
}

inline void answerFileDialogWith(const std::wstring& sPath) {
    gsFileAnswer = sPath;
    gbFileDialogSeen = false;
    gnFileTimer = ::SetTimer(nullptr, 0, 100, answerFileDialog);
}

// The window with the keyboard focus is the control or a child of it (a drop-down box
// gives the focus to its edit field).
inline bool hasFocus(HWND hControl) {
    HWND hFocus = ::GetFocus();
    return hFocus != nullptr && (hFocus == hControl || ::IsChild(hControl, hFocus));
}

// --- Keys ----------------------------------------------------------------------------------

// Handles messages as the program's loop does, the dialog manager's keys included,
// until the condition holds.
inline bool pumpKeysUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        processMessages();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// Keys typed as a user's keyboard gives them: through the system's input queue to the
// window that has the focus. A modifier (VK_MENU, VK_SHIFT), when given, is held around them.
inline void typeKeysWith(WORD nModifier, const std::vector<WORD>& keys) {
    std::vector<INPUT> input;
    auto add = [&input](WORD nKey, bool bUp) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = nKey;
        in.ki.dwFlags = bUp ? KEYEVENTF_KEYUP : 0;
        input.push_back(in);
    };
    if (nModifier != 0)
        add(nModifier, false);
    for (WORD nKey : keys) {
        add(nKey, false);
        add(nKey, true);
    }
    if (nModifier != 0)
        add(nModifier, true);
    ::SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT));
}

// With bAlt, Alt is held around the keys.
inline void typeKeys(const std::vector<WORD>& keys, bool bAlt = false) {
    typeKeysWith(bAlt ? VK_MENU : 0, keys);
}

// A visible confirmation dialog of this thread, or nullptr.
inline BOOL CALLBACK findVisibleConfirm(HWND hWnd, LPARAM lParam) {
    wchar_t sClass[64] = {};
    ::GetClassNameW(hWnd, sClass, 64);
    if (wcscmp(sClass, cConfirmClass) != 0 || !::IsWindowVisible(hWnd))
        return TRUE;
    *reinterpret_cast<HWND*>(lParam) = hWnd;
    return FALSE;
}

inline HWND visibleConfirm() {
    HWND hFound = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), findVisibleConfirm, reinterpret_cast<LPARAM>(&hFound));
    return hFound;
}
