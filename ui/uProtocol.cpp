#include "uProtocol.h"

#include "uNotifyText.h"

TfrmProtocol* frmProtocol = nullptr;

TfrmProtocol::TfrmProtocol(TProtocolFace& face, const TRect& mainFrame) : FFace(face) {
    FormCreate(mainFrame);
}

// Hangs edge to edge under the main window; stays hidden until the first idle moment.
void TfrmProtocol::FormCreate(const TRect& mainFrame) {
    FFace.setOuterWidth(mainFrame.nWidth);
    FFace.moveTo(mainFrame.nLeft, mainFrame.nTop + mainFrame.nHeight);
    Clear();
}

void TfrmProtocol::Add(const std::string& sLine) {
    FLines.push_back(reportLine(sLine));
    FFace.appendLine(FLines.back());
}

void TfrmProtocol::Clear() {
    FLines.clear();
    FFace.clearLines();
}

void TfrmProtocol::setVisible(bool bVisible) {
    FbVisible = bVisible;
    FFace.setVisible(bVisible);
}

// Only the place follows the main window; the width stays as it was made.
void TfrmProtocol::dock(const TRect& mainFrame) {
    const TRect frame = FFace.frame();
    const int nTop = mainFrame.nTop + mainFrame.nHeight;
    if (frame.nTop == nTop && frame.nLeft == mainFrame.nLeft)
        return;
    FFace.moveTo(mainFrame.nLeft, nTop);
}
