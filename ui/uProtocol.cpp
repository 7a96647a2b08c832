#include "uProtocol.h"

#include "uMain.h"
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

// The first waiting line starts the batch: a burst is shown at most cReportBatchMs after
// its first line, however long it lasts, and the insertions are that far apart at least.
void TfrmProtocol::Add(const std::string& sLine) {
    FLines.push_back(reportLine(sLine));
    FPending.push_back(FLines.back());
    if (FbBatchDue)
        return;
    FbBatchDue = true;
    FFace.startBatchTimer(cReportBatchMs);
}

void TfrmProtocol::showPendingLines() {
    FbBatchDue = false;
    if (FPending.empty())
        return;
    FFace.appendLines(FPending);
    FPending.clear();
}

// Lines still waiting go with the others; a timer still running finds nothing to show.
void TfrmProtocol::Clear() {
    FLines.clear();
    FPending.clear();
    FFace.clearLines();
}

void TfrmProtocol::FormKeyF6() {
    if (frmMain != nullptr)
        frmMain->face().activateMainWindow();
}

void TfrmProtocol::FormKeyEscape() {
    if (frmMain != nullptr && frmMain->isRunning())
        frmMain->btnCancelClick();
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
