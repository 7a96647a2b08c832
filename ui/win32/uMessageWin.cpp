#include "uMessageWin.h"

#include "uLayout.h"
#include "uMessage.h"

#include <commctrl.h>

// "OK" (Button1Click) closes the window, and so does Escape, as in a message box whose
// only button is "OK": a keyboard user is never held in the window.
TWinMessage::TWinMessage(HWND hOwner) : TWinOkDialog(hOwner, L"Tahoma", 13, false) {
    // A dialog border and a title bar without system menu: no close box, "OK" (or
    // Escape) is the way out.
    createDialog(cMessageClass, L"Information", WS_POPUP | WS_CAPTION);
    // A text longer than the box scrolls, and Tab reaches it, so that its every line can
    // be read with the keyboard. The first control, the text is what the window says.
    FhMemo =
        ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_EDITW, L"",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY, 0, 0,
                          0, 0, FhWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(cIdDialogContent)),
                          ::GetModuleHandleW(nullptr), nullptr);
    finishDialog(cMessageClientWidth, cMessageClientHeight);
}

// The button panel along the bottom, the message above it.
void TWinMessage::onSize() {
    const int nPanelTop = placePanel(cMessagePanelHeight, cMessageOkBounds);
    const int nMargin = scaleToDpi(cMessageMargin, dpiOf(FhWnd));
    RECT r;
    ::GetClientRect(FhWnd, &r);
    ::MoveWindow(FhMemo, nMargin, nMargin, r.right - 2 * nMargin, nPanelTop - 2 * nMargin, TRUE);
    showScrollBarIfNeeded();
}

// The lines the box shows at once.
int TWinMessage::visibleLines() const {
    RECT r{};
    ::SendMessageW(FhMemo, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
    HDC hDC = ::GetDC(FhMemo);
    HGDIOBJ hOld = ::SelectObject(hDC, reinterpret_cast<HGDIOBJ>(::SendMessageW(FhMemo, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm{};
    ::GetTextMetricsW(hDC, &tm);
    ::SelectObject(hDC, hOld);
    ::ReleaseDC(FhMemo, hDC);
    return tm.tmHeight > 0 ? (r.bottom - r.top) / tm.tmHeight : 0;
}

// The scroll bar shows only when the text has more lines than the box: a short message
// looks as it always did. The lines are counted with the bar, which narrows the box.
void TWinMessage::showScrollBarIfNeeded() {
    ::ShowScrollBar(FhMemo, SB_VERT, TRUE);
    const int nLines = static_cast<int>(::SendMessageW(FhMemo, EM_GETLINECOUNT, 0, 0));
    if (nLines <= visibleLines())
        ::ShowScrollBar(FhMemo, SB_VERT, FALSE);
}

bool TWinMessage::showsScrollBar() const {
    return (::GetWindowLongPtrW(FhMemo, GWL_STYLE) & WS_VSCROLL) != 0;
}

TRect TWinMessage::frame() {
    return outerRect();
}

void TWinMessage::place(int nLeft, int nTop, int nWidth) {
    const TRect r = frame();
    ::SetWindowPos(FhWnd, nullptr, nLeft, nTop, nWidth, r.nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWinMessage::setText(const std::string& sText) {
    ::SetWindowTextW(FhMemo, withCrLf(widen(sText)).c_str());
    showScrollBarIfNeeded();
}

void TWinMessage::showModal() {
    runOkModal();
}
