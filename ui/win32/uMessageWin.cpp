#include "uMessageWin.h"

#include "uFormsWin.h"
#include "uMessage.h"

#include <commctrl.h>

TWinMessage::TWinMessage(HWND hOwner) : FhOwner(hOwner) {
    registerWindowClass(cMessageClass, windowProc);
    HINSTANCE hInstance = ::GetModuleHandleW(nullptr);
    // A dialog border and a title bar without system menu: "OK" is the only way out.
    FhWnd = ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, cMessageClass, L"Information",
                              WS_POPUP | WS_CAPTION, 0, 0, 100, 100, hOwner, nullptr, hInstance, this);
    FhMemo = ::CreateWindowExW(
        WS_EX_CLIENTEDGE, WC_EDITW, L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 0, 0, 0, 0,
        FhWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(cIdMessageMemo)), hInstance, nullptr);
    FhButton = ::CreateWindowExW(0, WC_BUTTONW, widen(cOkText).c_str(),
                                 WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0, FhWnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), hInstance, nullptr);
    createFont();
    sizeToDesignedClient(FhWnd, cMessageClientWidth, cMessageClientHeight);
}

TWinMessage::~TWinMessage() {
    destroyForm(FhWnd, FhFont);
}

void TWinMessage::createFont() {
    replaceFormFont(FhWnd, FhFont, L"Tahoma", 13);
}

LRESULT CALLBACK TWinMessage::windowProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    auto* pSelf = static_cast<TWinMessage*>(formObjectOf(hWnd, nMsg, lParam));
    if (pSelf == nullptr)
        return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
    switch (nMsg) {
    case WM_COMMAND:
        // "OK" (Button1Click) closes the window; Escape does not.
        if (LOWORD(wParam) == IDOK)
            pSelf->FbDone = true;
        return 0;
    case WM_CLOSE:
        return 0;
    case WM_SIZE:
        pSelf->onSize();
        return 0;
    case WM_DPICHANGED:
        pSelf->createFont();
        pSelf->onSize();
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
}

// The button panel along the bottom, the message above it.
void TWinMessage::onSize() {
    const UINT nDpi = dpiOf(FhWnd);
    auto px = [nDpi](int n) { return scaleToDpi(n, nDpi); };
    RECT r;
    ::GetClientRect(FhWnd, &r);
    const int nPanelTop = r.bottom - px(cMessagePanelHeight);
    ::MoveWindow(FhMemo, px(cMessageMargin), px(cMessageMargin), r.right - 2 * px(cMessageMargin),
                 nPanelTop - 2 * px(cMessageMargin), TRUE);
    ::MoveWindow(FhButton, px(cMessageOkBounds.nLeft), nPanelTop + px(cMessageOkBounds.nTop),
                 px(cMessageOkBounds.nWidth), px(cMessageOkBounds.nHeight), TRUE);
}

TRect TWinMessage::frame() {
    RECT r;
    ::GetWindowRect(FhWnd, &r);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void TWinMessage::place(int nLeft, int nTop, int nWidth) {
    const TRect r = frame();
    ::SetWindowPos(FhWnd, nullptr, nLeft, nTop, nWidth, r.nHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWinMessage::setText(const std::string& sText) {
    ::SetWindowTextW(FhMemo, withCrLf(widen(sText)).c_str());
}

void TWinMessage::showModal() {
    FbDone = false;
    runModal(FhWnd, FhOwner, FbDone, FhButton);
}
