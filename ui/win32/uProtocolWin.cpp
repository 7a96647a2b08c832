#include "uProtocolWin.h"

#include "uLayout.h"
#include "uProtocol.h"

#include <commctrl.h>

#include <algorithm>

TWinProtocol::TWinProtocol(HWND hOwner) : TWinForm(L"MS Sans Serif", 10) {
    registerWindowClass(cProtocolClass, formProc<TWinProtocol, &TWinProtocol::onMessage>);
    HINSTANCE hInstance = ::GetModuleHandleW(nullptr);
    // A sizeable border and a title bar without system menu, hence without any box:
    // the report goes only with the program.
    FhWnd = ::CreateWindowExW(0, cProtocolClass, L"Report", WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME, 0, 0,
                              100, 100, hOwner, nullptr, hInstance, this);
    createNameLabel(FhWnd, L"Report");
    FhMemo = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_EDITW, L"",
                               WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
                                   ES_AUTOHSCROLL | ES_AUTOVSCROLL,
                               0, 0, 0, 0, FhWnd, nullptr, hInstance, nullptr);
    // Nothing limits the number of lines.
    ::SendMessageW(FhMemo, EM_SETLIMITTEXT, 0, 0);
    createFont();
    sizeToDesignedClient(FhWnd, cProtocolClientWidth, cProtocolClientHeight);
}

LRESULT TWinProtocol::onMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    switch (nMsg) {
    case WM_SIZE:
        onSize();
        return 0;
    case WM_SETCURSOR:
        if (setCursorIfBusy(lParam))
            return TRUE;
        break;
    case WM_DPICHANGED:
        createFont();
        moveToSuggested(FhWnd, lParam);
        return 0;
    case WM_CLOSE:
        return 0; // closed only with the program
    case WM_SETFOCUS:
        // Activated, the report gives the keyboard to its text, whose caret the arrows,
        // Page Up/Down and Ctrl+Home move through the lines.
        ::SetFocus(FhMemo);
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
}

void TWinProtocol::onSize() {
    RECT r;
    ::GetClientRect(FhWnd, &r);
    ::MoveWindow(FhMemo, 0, 0, r.right, r.bottom, TRUE);
}

// Appended at the end, and the caret there brings the newest line into view.
void TWinProtocol::appendLine(const std::string& sLine) {
    std::wstring sText = widen(sLine);
    const int nLength = ::GetWindowTextLengthW(FhMemo);
    if (nLength > 0)
        sText.insert(0, L"\r\n");
    ::SendMessageW(FhMemo, EM_SETSEL, static_cast<WPARAM>(nLength), static_cast<LPARAM>(nLength));
    ::SendMessageW(FhMemo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(sText.c_str()));
    ::SendMessageW(FhMemo, EM_SCROLLCARET, 0, 0);
}

void TWinProtocol::clearLines() {
    ::SetWindowTextW(FhMemo, L"");
}

std::vector<std::wstring> TWinProtocol::lines() const {
    std::vector<std::wstring> result;
    const std::wstring sText = windowText(FhMemo);
    if (sText.empty())
        return result;
    size_t nStart = 0;
    for (;;) {
        const size_t nEnd = sText.find(L"\r\n", nStart);
        result.push_back(
            sText.substr(nStart, nEnd == std::wstring::npos ? std::wstring::npos : nEnd - nStart));
        if (nEnd == std::wstring::npos)
            return result;
        nStart = nEnd + 2;
    }
}

// Shown while the application is minimised (a minimised start), the report appears
// when the application is restored.
void TWinProtocol::setVisible(bool bVisible) {
    if (bVisible) {
        showWithoutActivating(FhWnd);
        return;
    }
    hideWindow(FhWnd);
}

TRect TWinProtocol::frame() {
    return outerRect();
}

namespace {
// The least of the report's client height (designed pixels) kept under the main window:
// a few lines. Where not even that fits below it, the report lies over its lower part.
constexpr int cProtocolMinClientHeight = 48;
} // namespace

int TWinProtocol::outerHeightFor(int nClientHeight) const {
    const UINT nDpi = dpiOf(FhWnd);
    return outerSizeForClient(FhWnd, scaleToDpi(cProtocolClientWidth, nDpi), scaleToDpi(nClientHeight, nDpi),
                              false)
        .cy;
}

// Under a main window low on the screen, or on a screen too small for both (200 % on a
// 1366 x 768 laptop), the report would leave its work area. It stays on the screen and
// keeps clear of the main window's controls: shortened to the room below the main window,
// down to a few lines; only where not even those fit does it cover the main window's
// lower part.
void TWinProtocol::moveTo(int nLeft, int nTop) {
    const TRect r = frame();
    const RECT work = workAreaOf(FhWnd);
    const int nRoom = static_cast<int>(work.bottom) - nTop;
    const int nHeight = std::max(outerHeightFor(cProtocolMinClientHeight),
                                 std::min(outerHeightFor(cProtocolClientHeight), nRoom));
    nTop = std::max(static_cast<int>(work.top), std::min(nTop, static_cast<int>(work.bottom) - nHeight));
    ::SetWindowPos(FhWnd, nullptr, nLeft, nTop, r.nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWinProtocol::setOuterWidth(int nWidth) {
    const TRect r = frame();
    ::SetWindowPos(FhWnd, nullptr, 0, 0, nWidth, r.nHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
