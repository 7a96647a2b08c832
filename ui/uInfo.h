// The firmware overview: the images the program can install, one row each, with
// firmware, version, platform, print, build date and bootloader.
#pragma once

#include "uFaces.h"
#include "uLayout.h"

#include <string>
#include <vector>

inline constexpr int cInfoColumnCount = 6;
extern const char* const cInfoColumns[cInfoColumnCount];

class TfrmInfo {
  public:
    explicit TfrmInfo(TInfoFace& face);

    // Rebuilds the rows, sizes the columns and shows the overview modally with its outer
    // top-left corner at ALeft, ATop and an outer height of AHeight. AWidth has no effect:
    // the width follows from the columns. Returns the modal result (cModalOk for "OK").
    int Execute(int ALeft, int ATop, int AWidth, int AHeight);

    TInfoFace& face() { return FFace; }

  private:
    void fillRows();
    int sizeColumns();

    TInfoFace& FFace;
};

extern TfrmInfo* frmInfo;
