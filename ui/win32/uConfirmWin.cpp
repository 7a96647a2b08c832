/*
 * Asks a yes/no question in a modal window put together from static and button controls.
 * askConfirm measures the text, lays out icon, text and buttons around it, and stays in runModal
 * until the window's TConfirmState is done. The answer travels through that state: onMessage sets
 * it for a button, Escape or the close box, and dismissConfirm sets it from outside through
 * gpOpenQuestion. The state lives on askConfirm's stack, so the pointer to it must be put back
 * before the function returns.
 */
#include "uConfirmWin.h"

#include "uFormKitWin.h"

#include <commctrl.h>

#include <algorithm>

namespace {

// Designed sizes (96 DPI).
constexpr int cMargin = 12;
constexpr int cIconSize = 32;
constexpr int cButtonWidth = 75;
constexpr int cButtonHeight = 25;
constexpr int cButtonGap = 8;
constexpr int cMaxTextWidth = 400;

// runModal watches bDone by reference, so setting it is what ends the loop. bYes starts as false:
// a loop left early because the program quits counts as "No".
struct TConfirmState {
    bool bDone = false;
    bool bYes = false;
    int nDefaultId = IDYES;
    HWND hWnd = nullptr;
    HWND hOwner = nullptr;

    void answer(bool bAnswer) {
        bYes = bAnswer;
        bDone = true;
    }

    LRESULT onMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
        switch (nMsg) {
        case WM_COMMAND:
            // Escape arrives here as IDCANCEL, sent by IsDialogMessageW, although no button has
            // that id.
            if (LOWORD(wParam) == IDYES)
                answer(true);
            else if (LOWORD(wParam) == IDNO || LOWORD(wParam) == IDCANCEL)
                answer(false);
            return 0;
        // Not passed on: DefWindowProcW would destroy the window while askConfirm still needs it.
        case WM_CLOSE:
            answer(false);
            return 0;
        // IsDialogMessageW asks this to find the button that Enter presses. DefWindowProcW has no
        // answer to it, since the window is not of the system's dialog class.
        case DM_GETDEFID:
            return MAKELRESULT(nDefaultId, DC_HASDEFID);
        default:
            break;
        }
        return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
    }
};

HFONT messageFont(UINT nDpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, nDpi))
        return ::CreateFontIndirectW(&metrics.lfMessageFont);
    return createFormFont(L"Tahoma", 13, nDpi);
}

// DT_CALCRECT draws nothing; it fits r to the wrapped text, at a width of nMaxWidth for ordinary
// words. The font must be selected first, or the size would be that of the default font.
SIZE textSize(HWND hWnd, HFONT hFont, const std::wstring& sText, int nMaxWidth) {
    HDC hDC = ::GetDC(hWnd);
    HGDIOBJ hOld = ::SelectObject(hDC, hFont);
    RECT r{0, 0, nMaxWidth, 0};
    ::DrawTextW(hDC, sText.c_str(), static_cast<int>(sText.size()), &r,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    ::SelectObject(hDC, hOld);
    ::ReleaseDC(hWnd, hDC);
    return {r.right - r.left, r.bottom - r.top};
}

// The question that is open now; questions nest, each keeps the one it covers.
TConfirmState* gpOpenQuestion = nullptr;

} // namespace

// Answered as "No" and gone from the screen at once; the modal loop that shows it ends
// when control comes back to it. The owner is enabled and active again before anything
// opens over it.
void dismissConfirm() {
    TConfirmState* pState = gpOpenQuestion;
    // A question already answered keeps its answer, even if its loop has not ended yet.
    if (pState == nullptr || pState->bDone)
        return;
    pState->answer(false);
    if (pState->hOwner != nullptr)
        ::EnableWindow(pState->hOwner, TRUE);
    ::ShowWindow(pState->hWnd, SW_HIDE);
    if (pState->hOwner != nullptr)
        ::SetActiveWindow(pState->hOwner);
}

bool askConfirm(HWND hOwner, const std::wstring& sCaption, const std::wstring& sQuestion,
                const std::wstring& sYes, const std::wstring& sNo, int nDefaultId) {
    registerWindowClass(cConfirmClass, formProc<TConfirmState, &TConfirmState::onMessage>);
    TConfirmState state;
    state.nDefaultId = nDefaultId;
    HINSTANCE hInstance = ::GetModuleHandleW(nullptr);
    // The size of 100 by 100 is provisional: the window must exist before its DPI can be read and
    // the text measured.
    HWND hWnd = ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, cConfirmClass, sCaption.c_str(),
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 100, 100, hOwner, nullptr,
                                  hInstance, &state);
    const UINT nDpi = dpiOf(hWnd);
    auto px = [nDpi](int n) { return scaleToDpi(n, nDpi); };
    HFONT hFont = messageFont(nDpi);
    const std::wstring sText = withCrLf(sQuestion);
    const SIZE text = textSize(hWnd, hFont, sText, px(cMaxTextWidth));

    HWND hIcon =
        ::CreateWindowExW(0, WC_STATICW, L"", WS_CHILD | WS_VISIBLE | SS_ICON, px(cMargin), px(cMargin),
                          px(cIconSize), px(cIconSize), hWnd, nullptr, hInstance, nullptr);
    ::SendMessageW(hIcon, STM_SETICON, reinterpret_cast<WPARAM>(::LoadIconW(nullptr, IDI_QUESTION)), 0);
    const int nTextLeft = px(2 * cMargin + cIconSize);
    ::CreateWindowExW(0, WC_STATICW, sText.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, nTextLeft,
                      px(cMargin), text.cx, text.cy, hWnd,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(cIdDialogContent)), hInstance, nullptr);

    const int nButtonsWidth = px(2 * cButtonWidth + cButtonGap);
    // The wider of text row and button row decides. At 96 DPI a text of 200 by 16 starts at 56 and
    // gives max(268, 182) = 268; the buttons start at (268 - 158) / 2 = 55 from the left and at 12
    // + max(16, 32) + 12 = 56 from the top.
    const int nClientWidth =
        std::max(nTextLeft + static_cast<int>(text.cx) + px(cMargin), nButtonsWidth + px(2 * cMargin));
    const int nButtonTop = px(cMargin) + std::max(static_cast<int>(text.cy), px(cIconSize)) + px(cMargin);
    const int nClientHeight = nButtonTop + px(cButtonHeight + cMargin);
    const int nButtonLeft = (nClientWidth - nButtonsWidth) / 2;
    auto buttonStyle = [nDefaultId](int nId) -> DWORD {
        return WS_CHILD | WS_VISIBLE | WS_TABSTOP | (nId == nDefaultId ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    };
    HWND hYes = ::CreateWindowExW(0, WC_BUTTONW, sYes.c_str(), buttonStyle(IDYES), nButtonLeft, nButtonTop,
                                  px(cButtonWidth), px(cButtonHeight), hWnd,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDYES)), hInstance, nullptr);
    HWND hNo = ::CreateWindowExW(0, WC_BUTTONW, sNo.c_str(), buttonStyle(IDNO),
                                 nButtonLeft + px(cButtonWidth + cButtonGap), nButtonTop, px(cButtonWidth),
                                 px(cButtonHeight), hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDNO)),
                                 hInstance, nullptr);
    setFontOfAll(hWnd, hFont);

    // Centred over the window that asks.
    const SIZE outer = outerSizeForClient(hWnd, nClientWidth, nClientHeight, false);
    // Without an owner the question is centred on the primary screen.
    RECT owner{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    if (hOwner != nullptr)
        ::GetWindowRect(hOwner, &owner);
    ::SetWindowPos(hWnd, nullptr, owner.left + (owner.right - owner.left - outer.cx) / 2,
                   owner.top + (owner.bottom - owner.top - outer.cy) / 2, outer.cx, outer.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    state.hWnd = hWnd;
    state.hOwner = hOwner;
    TConfirmState* pCovered = gpOpenQuestion;
    gpOpenQuestion = &state;
    runModal(hWnd, hOwner, state.bDone, nDefaultId == IDYES ? hYes : hNo);
    // The covered question can be dismissed again. The window goes before the font that its
    // controls still use.
    gpOpenQuestion = pCovered;
    ::DestroyWindow(hWnd);
    ::DeleteObject(hFont);
    return state.bYes;
}
