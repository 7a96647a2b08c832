// The Win32 face of the message window: "Information", a dialog border without any
// title-bar box, the message in a read-only edit control and "OK" below it.
#pragma once

#include "uFaces.h"
#include "uOkDialogWin.h"

#include <windows.h>

#include <string>

class TWinMessage : public TMessageFace, public TWinOkDialog {
  public:
    // hOwner: the main window, over which the message shows.
    explicit TWinMessage(HWND hOwner);

    HWND memo() const { return FhMemo; }
    // Whether the text has its scroll bar (it does not fit the box).
    bool showsScrollBar() const;

    // TMessageFace
    TRect frame() override;
    void place(int nLeft, int nTop, int nWidth) override;
    void setText(const std::string& sText) override;
    void showModal() override;

  private:
    void onSize() override;
    int visibleLines() const;
    void showScrollBarIfNeeded();

    HWND FhMemo = nullptr;
};
