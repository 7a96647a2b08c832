#include "uMessageWin.h"

#include "uLayout.h"
#include "uMessage.h"

#include <commctrl.h>

// "OK" (Button1Click) closes the window; Escape does not.
TWinMessage::TWinMessage(HWND hOwner) : TWinOkDialog(hOwner, L"Tahoma", 13, false) {
    // A dialog border and a title bar without system menu: "OK" is the only way out.
    createDialog(cMessageClass, L"Information", WS_POPUP | WS_CAPTION);
    FhMemo =
        ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_EDITW, L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY,
                          0, 0, 0, 0, FhWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(cIdDialogContent)),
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
}

void TWinMessage::showModal() {
    runOkModal();
}
