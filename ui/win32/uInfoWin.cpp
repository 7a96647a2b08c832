#include "uInfoWin.h"

#include "uInfo.h"
#include "uLayout.h"

#include <commctrl.h>

// Escape and the close box close the overview too, as cancelled.
TWinInfo::TWinInfo(HWND hOwner) : TWinOkDialog(hOwner, L"Microsoft Sans Serif", 14, true) {
    createDialog(cInfoClass, L"Overview", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME);
    createNameLabel(FhWnd, L"Firmware versions");
    // Read-only rows; a click on a column header does nothing.
    FhList =
        ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER |
                              LVS_SHOWSELALWAYS,
                          0, 0, 0, 0, FhWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(cIdDialogContent)),
                          ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(FhList, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    for (int i = 0; i < cInfoColumnCount; ++i) {
        std::wstring sHeader = widen(cInfoColumns[i]);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = sHeader.data();
        column.cx = 50;
        column.iSubItem = i;
        ::SendMessageW(FhList, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
    }
    finishDialog(cInfoClientWidth, cInfoClientHeight);
}

// The panel with "OK" along the bottom, the list above it.
void TWinInfo::onSize() {
    const int nPanelTop = placePanel(cInfoPanelHeight, cInfoOkBounds);
    RECT r;
    ::GetClientRect(FhWnd, &r);
    ::MoveWindow(FhList, 0, 0, r.right, nPanelTop, TRUE);
}

void TWinInfo::clearRows() {
    ::SendMessageW(FhList, LVM_DELETEALLITEMS, 0, 0);
}

void TWinInfo::addRow(const std::vector<std::string>& cells) {
    const int nRow = static_cast<int>(::SendMessageW(FhList, LVM_GETITEMCOUNT, 0, 0));
    for (size_t i = 0; i < cells.size(); ++i) {
        std::wstring sCell = widen(cells[i]);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = nRow;
        item.iSubItem = static_cast<int>(i);
        item.pszText = sCell.data();
        if (i == 0)
            ::SendMessageW(FhList, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        else
            ::SendMessageW(FhList, LVM_SETITEMTEXTW, static_cast<WPARAM>(nRow),
                           reinterpret_cast<LPARAM>(&item));
    }
}

// The list view sizes the column itself (LVSCW_AUTOSIZE_USEHEADER: to its header text;
// LVSCW_AUTOSIZE: to its widest entry) and is asked what it chose.
int TWinInfo::fitWidth(int nColumn, int nHow) {
    ::SendMessageW(FhList, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(nColumn), static_cast<LPARAM>(nHow));
    const int nWidth =
        static_cast<int>(::SendMessageW(FhList, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(nColumn), 0));
    return scaleFromDpi(nWidth, dpiOf(FhWnd));
}

// Fitted to its header, the last column would fill whatever width the list has left
// (the list view's rule for its last column), and the list is as wide as the last
// opening made it: with an empty column behind it for the moment, the last column is
// fitted to its header text like every other.
int TWinInfo::headerFitWidth(int nColumn) {
    const int nColumns = static_cast<int>(::SendMessageW(
        reinterpret_cast<HWND>(::SendMessageW(FhList, LVM_GETHEADER, 0, 0)), HDM_GETITEMCOUNT, 0, 0));
    if (nColumn != nColumns - 1)
        return fitWidth(nColumn, LVSCW_AUTOSIZE_USEHEADER);
    LVCOLUMNW spare{};
    spare.mask = LVCF_WIDTH;
    spare.cx = 0;
    ::SendMessageW(FhList, LVM_INSERTCOLUMNW, static_cast<WPARAM>(nColumns),
                   reinterpret_cast<LPARAM>(&spare));
    const int nWidth = fitWidth(nColumn, LVSCW_AUTOSIZE_USEHEADER);
    ::SendMessageW(FhList, LVM_DELETECOLUMN, static_cast<WPARAM>(nColumns), 0);
    return nWidth;
}

int TWinInfo::entriesFitWidth(int nColumn) {
    return fitWidth(nColumn, LVSCW_AUTOSIZE);
}

void TWinInfo::setColumnWidth(int nColumn, int nWidth) {
    ::SendMessageW(FhList, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(nColumn),
                   static_cast<LPARAM>(scaleToDpi(nWidth, dpiOf(FhWnd))));
}

void TWinInfo::place(int nLeft, int nTop, int nOuterHeight, int nClientWidth) {
    const SIZE outer = outerSizeForClient(FhWnd, scaleToDpi(nClientWidth, dpiOf(FhWnd)), 0, false);
    ::SetWindowPos(FhWnd, nullptr, nLeft, nTop, outer.cx, nOuterHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

int TWinInfo::showModal() {
    return runOkModal();
}
