// A dialog of the program whose only button is "OK", on a panel along its bottom: shown
// modally over its owner until it ends. The overview and the message window are such
// dialogs; each adds its content above the panel.
#pragma once

#include "uFormKitWin.h"

#include <windows.h>

class TWinOkDialog : public TWinForm {
  public:
    HWND button() const { return FhButton; }

  protected:
    // hOwner: the window over which the dialog shows. bCancelCloses: Escape and the
    // close end the dialog as cancelled (cModalCancel); otherwise (a window without close
    // box) they end it as "OK" does, as in a message box whose only button is "OK".
    TWinOkDialog(HWND hOwner, const wchar_t* sFontFamily, int nFontHeight, bool bCancelCloses);
    ~TWinOkDialog() = default;

    // Creates the window; the dialog then creates its content and calls finishDialog.
    void createDialog(const wchar_t* sClass, const wchar_t* sCaption, DWORD nStyle);
    // Creates "OK" after the content (so that it comes last in the tab order), gives
    // everything the form font and sizes the client area to its design.
    void finishDialog(int nClientWidth, int nClientHeight);
    // Puts "OK" at okBounds within the panel of nPanelHeight designed pixels along the
    // bottom; returns the panel's top in the client area.
    int placePanel(int nPanelHeight, const TRect& okBounds);
    // Shows the dialog until it ends: cModalOk for "OK", cModalCancel otherwise.
    int runOkModal();

    HWND FhOwner;

  private:
    // Lays out the content and the panel for the client area's present size.
    virtual void onSize() = 0;
    LRESULT onMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
    void finish(int nResult);

    HWND FhButton = nullptr;
    // The control that had the keyboard focus when the dialog was last active.
    HWND FhLastFocus = nullptr;
    bool FbCancelCloses;
    int FnResult = cModalCancel;
    bool FbDone = false;
};
