// The Win32 face of the firmware overview: a report-style list view with the six
// columns and "OK" on a panel below it.
#pragma once

#include "uFaces.h"

#include <windows.h>

inline constexpr wchar_t cInfoClass[] = L"KorvexOverview";
inline constexpr int cIdInfoList = 100;

class TWinInfo : public TInfoFace {
  public:
    // hOwner: the main window, over which the overview shows.
    explicit TWinInfo(HWND hOwner);
    ~TWinInfo() override;
    TWinInfo(const TWinInfo&) = delete;
    TWinInfo& operator=(const TWinInfo&) = delete;

    HWND handle() const { return FhWnd; }
    HWND listView() const { return FhList; }
    HWND button() const { return FhButton; }

    // TInfoFace; widths are designed pixels (96 DPI).
    void clearRows() override;
    void addRow(const std::vector<std::string>& cells) override;
    int headerFitWidth(int nColumn) override;
    int entriesFitWidth(int nColumn) override;
    void setColumnWidth(int nColumn, int nWidth) override;
    void place(int nLeft, int nTop, int nOuterHeight, int nClientWidth) override;
    int showModal() override;

  private:
    static LRESULT CALLBACK windowProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
    void onSize();
    void createFont();
    void finish(int nResult);
    int fitWidth(int nColumn, int nHow);

    HWND FhOwner;
    HWND FhWnd = nullptr;
    HWND FhList = nullptr;
    HWND FhButton = nullptr;
    HFONT FhFont = nullptr;
    int FnResult = cModalCancel;
    bool FbDone = false;
};
