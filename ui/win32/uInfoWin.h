// The Win32 face of the firmware overview: a report-style list view with the six
// columns and "OK" on a panel below it.
#pragma once

#include "uFaces.h"
#include "uOkDialogWin.h"

#include <windows.h>

class TWinInfo : public TInfoFace, public TWinOkDialog {
  public:
    // hOwner: the main window, over which the overview shows.
    explicit TWinInfo(HWND hOwner);

    HWND listView() const { return FhList; }

    // TInfoFace; widths are designed pixels (96 DPI).
    void clearRows() override;
    void addRow(const std::vector<std::string>& cells) override;
    int headerFitWidth(int nColumn) override;
    int entriesFitWidth(int nColumn) override;
    void setColumnWidth(int nColumn, int nWidth) override;
    void place(int nLeft, int nTop, int nOuterHeight, int nClientWidth) override;
    int showModal() override;

  private:
    void onSize() override;
    int fitWidth(int nColumn, int nHow);

    HWND FhList = nullptr;
};
