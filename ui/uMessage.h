// The message window: the final outcome of a run, shown modally over the lower part of
// the main window and dismissed with "OK".
#pragma once

#include "uFaces.h"
#include "uLayout.h"

#include <string>

// The window sits this far inside the main window's left, right and bottom edges.
inline constexpr int cMessageInset = 10;

class TfrmMessage {
  public:
    explicit TfrmMessage(TMessageFace& face);

    // Shows sMsg modally, placed by the main window's outer rectangle (left x, top y,
    // width w, height h); returns when the user has pressed "OK".
    void showMsg(const std::string& sMsg, int x, int y, int w, int h);

    TMessageFace& face() { return FFace; }

  private:
    TMessageFace& FFace;
};

extern TfrmMessage* frmMessage;
