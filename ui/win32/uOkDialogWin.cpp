#include "uOkDialogWin.h"

#include "uLayout.h"

#include <commctrl.h>

TWinOkDialog::TWinOkDialog(HWND hOwner, const wchar_t* sFontFamily, int nFontHeight, bool bCancelCloses)
    : TWinForm(sFontFamily, nFontHeight), FhOwner(hOwner), FbCancelCloses(bCancelCloses) {}

void TWinOkDialog::createDialog(const wchar_t* sClass, const wchar_t* sCaption, DWORD nStyle) {
    registerWindowClass(sClass, formProc<TWinOkDialog, &TWinOkDialog::onMessage>);
    FhWnd = ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, sClass, sCaption, nStyle, 0, 0, 100,
                              100, FhOwner, nullptr, ::GetModuleHandleW(nullptr), this);
}

void TWinOkDialog::finishDialog(int nClientWidth, int nClientHeight) {
    FhButton = ::CreateWindowExW(
        0, WC_BUTTONW, widen(cOkText).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0,
        0, FhWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), ::GetModuleHandleW(nullptr), nullptr);
    createFont();
    sizeToDesignedClient(FhWnd, nClientWidth, nClientHeight);
}

int TWinOkDialog::placePanel(int nPanelHeight, const TRect& okBounds) {
    const UINT nDpi = dpiOf(FhWnd);
    auto px = [nDpi](int n) { return scaleToDpi(n, nDpi); };
    RECT r;
    ::GetClientRect(FhWnd, &r);
    const int nPanelTop = r.bottom - px(nPanelHeight);
    ::MoveWindow(FhButton, px(okBounds.nLeft), nPanelTop + px(okBounds.nTop), px(okBounds.nWidth),
                 px(okBounds.nHeight), TRUE);
    return nPanelTop;
}

void TWinOkDialog::finish(int nResult) {
    FnResult = nResult;
    FbDone = true;
}

LRESULT TWinOkDialog::onMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    switch (nMsg) {
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK)
            finish(cModalOk);
        else if (LOWORD(wParam) == IDCANCEL)
            // Escape: the overview ends as cancelled; the message, whose only button is
            // "OK", ends as with "OK", as a message box with one button does.
            finish(FbCancelCloses ? cModalCancel : cModalOk);
        return 0;
    case WM_CLOSE:
        // As a dialog box turns its close into IDCANCEL: the close box or Alt+F4, and
        // Escape in the message's text (which asks for the close), end it as Escape does.
        finish(FbCancelCloses ? cModalCancel : cModalOk);
        return 0;
    // A multiline text box (the message) keeps Tab, Return and Escape for itself and asks
    // its parent as it would ask a dialog box: Tab moves on with WM_NEXTDLGCTL, Return
    // presses the default button it asks for, Escape asks for the close (WM_CLOSE). Left
    // unanswered, no key would lead out of the text.
    case WM_NEXTDLGCTL:
        moveDialogFocus(hWnd, wParam, lParam);
        return 0;
    case DM_GETDEFID:
        return MAKELRESULT(IDOK, DC_HASDEFID);
    case WM_ACTIVATE:
        // The window manager's activation can arrive after the opening has put the focus
        // on "OK", and the system would then give the focus to the window itself. Like a
        // dialog box, the window keeps the control that had it when it was last active.
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND hFocus = ::GetFocus();
            if (hFocus != nullptr && ::IsChild(hWnd, hFocus))
                FhLastFocus = hFocus;
        } else if (HIWORD(wParam) == 0) {
            ::SetFocus(FhLastFocus != nullptr ? FhLastFocus : FhButton);
        }
        return 0;
    case WM_SIZE:
        onSize();
        return 0;
    case WM_DPICHANGED:
        createFont();
        onSize();
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
}

int TWinOkDialog::runOkModal() {
    FnResult = cModalCancel;
    FbDone = false;
    FhLastFocus = FhButton; // each opening starts on "OK"
    runModal(FhWnd, FhOwner, FbDone, FhButton);
    return FnResult;
}
