#include "uInfo.h"

#include "uFWOverview.h"

#include <algorithm>

TfrmInfo* frmInfo = nullptr;

const char* const cInfoColumns[cInfoColumnCount] = {"Firmware", "Version", "Platform", "Print", "Date", "BL"};

namespace {
// Room to the right of the last column.
constexpr int cExtraWidth = 30;
// Air added to each column's fitted width.
constexpr int cColumnAir = 5;
} // namespace

TfrmInfo::TfrmInfo(TInfoFace& face) : FFace(face) {}

void TfrmInfo::fillRows() {
    FFace.clearRows();
    for (const TOverviewRow& row : getOverviewRows())
        FFace.addRow({row.sFirmware, row.sVersion, row.sPlatform, row.sPrint, row.sDate, row.sBL});
}

// Each column gets the larger of the width its header needs and the width its widest
// entry needs, plus some air; returns the total.
int TfrmInfo::sizeColumns() {
    int nTotal = 0;
    for (int i = 0; i < cInfoColumnCount; ++i) {
        const int nHeader = FFace.headerFitWidth(i);
        const int nEntries = FFace.entriesFitWidth(i);
        const int nWidth = std::max(nHeader, nEntries) + cColumnAir;
        FFace.setColumnWidth(i, nWidth);
        nTotal += nWidth;
    }
    return nTotal;
}

int TfrmInfo::Execute(int ALeft, int ATop, int /*AWidth*/, int AHeight) {
    fillRows();
    const int nTotal = sizeColumns();
    FFace.place(ALeft, ATop, AHeight, nTotal + cExtraWidth);
    return FFace.showModal();
}
