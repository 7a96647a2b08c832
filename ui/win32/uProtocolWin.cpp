#include "uProtocolWin.h"

#include "uLayout.h"
#include "uProtocol.h"

#include <commctrl.h>

#include <algorithm>

namespace {
constexpr UINT_PTR cBatchTimerId = 1;
} // namespace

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
    case WM_TIMER:
        if (wParam == cBatchTimerId) {
            onBatchTimer();
            return 0;
        }
        break;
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

void TWinProtocol::startBatchTimer(int nMs) {
    ::SetTimer(FhWnd, cBatchTimerId, static_cast<UINT>(nMs), nullptr);
}

void TWinProtocol::onBatchTimer() {
    ::KillTimer(FhWnd, cBatchTimerId);
    if (frmProtocol != nullptr)
        frmProtocol->showPendingLines();
}

namespace {
// The selection as the user made it: the end it started at (anchor) and the end the caret
// is at. EM_GETSEL tells the ends in order only; where the text has the focus, the caret
// is drawn at one of them.
struct TSelection {
    DWORD nAnchor = 0;
    DWORD nCaret = 0;
};

TSelection selectionOf(HWND hMemo) {
    DWORD nStart = 0;
    DWORD nEnd = 0;
    ::SendMessageW(hMemo, EM_GETSEL, reinterpret_cast<WPARAM>(&nStart), reinterpret_cast<LPARAM>(&nEnd));
    POINT caret{};
    if (nStart != nEnd && ::GetFocus() == hMemo && ::GetCaretPos(&caret)) {
        const LRESULT nPos = ::SendMessageW(hMemo, EM_POSFROMCHAR, nStart, 0);
        if (static_cast<short>(LOWORD(nPos)) == caret.x && static_cast<short>(HIWORD(nPos)) == caret.y)
            return {nEnd, nStart};
    }
    return {nStart, nEnd};
}
} // namespace

// One insertion for the batch: the text box tells one change, not one a line.
void TWinProtocol::appendLines(const std::vector<std::string>& lines) {
    std::wstring sText;
    for (const std::string& sLine : lines) {
        if (!sText.empty() || ::GetWindowTextLengthW(FhMemo) > 0)
            sText += L"\r\n";
        sText += widen(sLine);
    }
    DWORD nStart = 0;
    DWORD nEnd = 0;
    ::SendMessageW(FhMemo, EM_GETSEL, reinterpret_cast<WPARAM>(&nStart), reinterpret_cast<LPARAM>(&nEnd));
    const auto nLength = static_cast<DWORD>(::GetWindowTextLengthW(FhMemo));
    if (nStart != nLength || nEnd != nLength) {
        appendKeepingSelection(sText);
        return;
    }
    // The caret at the end follows the new lines and brings the newest into view.
    ::SendMessageW(FhMemo, EM_SETSEL, nLength, nLength);
    ::SendMessageW(FhMemo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(sText.c_str()));
    ::SendMessageW(FhMemo, EM_SCROLLCARET, 0, 0);
}

// The text box inserts only at its selection, and scrolls the inserted text into view:
// the selection and the first line in view are put back, and the caret kept in view.
void TWinProtocol::appendKeepingSelection(const std::wstring& sText) {
    const TSelection selection = selectionOf(FhMemo);
    const auto nTopLine = static_cast<int>(::SendMessageW(FhMemo, EM_GETFIRSTVISIBLELINE, 0, 0));
    const auto nLength = static_cast<WPARAM>(::GetWindowTextLengthW(FhMemo));
    ::SendMessageW(FhMemo, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(FhMemo, EM_SETSEL, nLength, static_cast<LPARAM>(nLength));
    ::SendMessageW(FhMemo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(sText.c_str()));
    ::SendMessageW(FhMemo, EM_SETSEL, selection.nAnchor, static_cast<LPARAM>(selection.nCaret));
    const auto nNowTop = static_cast<int>(::SendMessageW(FhMemo, EM_GETFIRSTVISIBLELINE, 0, 0));
    ::SendMessageW(FhMemo, EM_LINESCROLL, 0, nTopLine - nNowTop);
    ::SendMessageW(FhMemo, EM_SCROLLCARET, 0, 0);
    ::SendMessageW(FhMemo, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(FhMemo, nullptr, TRUE);
}

void TWinProtocol::clearLines() {
    ::SetWindowTextW(FhMemo, L"");
}

// Activated, the report gives the keyboard to its text (WM_SETFOCUS), which keeps its
// caret where the user left it.
void TWinProtocol::activate() {
    ::SetForegroundWindow(FhWnd);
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
