// The report window: the log of every run, one time-stamped line per event. It hangs
// directly under the main window and follows it when that window moves.
#pragma once

#include "uFaces.h"
#include "uLayout.h"

#include <string>
#include <vector>

class TfrmProtocol {
  public:
    // mainFrame: the outer rectangle of the main window, which exists already.
    TfrmProtocol(TProtocolFace& face, const TRect& mainFrame);

    // Appends "hh-nn-ss -> sLine" and brings the newest line into view.
    void Add(const std::string& sLine);
    void Clear();
    // The lines as shown, oldest first.
    const std::vector<std::string>& lines() const { return FLines; }

    void setVisible(bool bVisible);
    bool isVisible() const { return FbVisible; }
    // Keeps the window directly under the main window (its outer rectangle).
    void dock(const TRect& mainFrame);

    TProtocolFace& face() { return FFace; }

  private:
    void FormCreate(const TRect& mainFrame);

    TProtocolFace& FFace;
    std::vector<std::string> FLines;
    bool FbVisible = false;
};

extern TfrmProtocol* frmProtocol;
