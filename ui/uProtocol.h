// The report window: the log of every run, one time-stamped line per event. It hangs
// directly under the main window and follows it when that window moves.
#pragma once

#include "uFaces.h"
#include "uLayout.h"

#include <string>
#include <vector>

// How long a line may wait to be shown with the lines after it. Lines come in bursts (an
// unpaced run adds hundreds a second). Each insertion into the report's text is an event
// for a screen reader, with the caret's and the scroll bar's moves; one per line floods
// it, and it falls behind or drops what it should speak (the outcome). They are shown
// in batches instead: at most one insertion in this time.
inline constexpr int cReportBatchMs = 150;

class TfrmProtocol {
  public:
    // mainFrame: the outer rectangle of the main window, which exists already.
    TfrmProtocol(TProtocolFace& face, const TRect& mainFrame);

    // Appends "hh-nn-ss -> sLine"; the window shows it with the next batch.
    void Add(const std::string& sLine);
    void Clear();
    // The lines, oldest first: those shown and those waiting for the next batch.
    const std::vector<std::string>& lines() const { return FLines; }
    // The lines waiting for the next batch, oldest first.
    const std::vector<std::string>& pendingLines() const { return FPending; }
    // The batch is due (the face's timer): the waiting lines go to the window at once.
    void showPendingLines();

    // Keys in the report window. F6 goes back to the main window; Escape is the main
    // window's "Cancel" during a run, and does nothing otherwise.
    void FormKeyF6();
    void FormKeyEscape();

    void setVisible(bool bVisible);
    bool isVisible() const { return FbVisible; }
    // Keeps the window directly under the main window (its outer rectangle).
    void dock(const TRect& mainFrame);

    TProtocolFace& face() { return FFace; }

  private:
    void FormCreate(const TRect& mainFrame);

    TProtocolFace& FFace;
    std::vector<std::string> FLines;
    std::vector<std::string> FPending;
    // The face's timer runs for the waiting lines.
    bool FbBatchDue = false;
    bool FbVisible = false;
};

extern TfrmProtocol* frmProtocol;
