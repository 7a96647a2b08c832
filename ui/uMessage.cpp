#include "uMessage.h"

TfrmMessage* frmMessage = nullptr;

TfrmMessage::TfrmMessage(TMessageFace& face) : FFace(face) {}

void TfrmMessage::showMsg(const std::string& sMsg, int x, int y, int w, int h) {
    // Inset from the main window's sides, the bottom edge just above the main window's.
    const int nLeft = x + cMessageInset;
    const int nTop = y + h - FFace.frame().nHeight - cMessageInset;
    const int nWidth = w - 2 * cMessageInset;
    FFace.place(nLeft, nTop, nWidth);
    FFace.setText(sMsg);
    FFace.showModal();
}
