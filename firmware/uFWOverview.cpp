/*
 * Turns catalogue headers into rows of display text, without reading the image lines.
 */
#include "uFWOverview.h"

#include "uFWVersions.h"

namespace {

TOverviewRow overviewRow(int32_t nIndex) {
    const TBl3FileHeader header = getFWHeader(nIndex);
    TOverviewRow row;
    row.sFirmware = getClassName(header.zel_class, header.zel_print);
    row.sVersion = versionText(header.zel_verH, header.zel_verL);
    row.sPlatform = getPlatformName(header.zel_platform);
    row.sPrint = getPrintName(header.zel_print);
    row.sDate = header.zel_date;
    row.sBL = bootloaderText(header.zel_bl, header.zel_bl_ver);
    return row;
}

} // namespace

std::vector<TOverviewRow> getOverviewRows() {
    std::vector<TOverviewRow> rows;
    // A failed load leaves the index at -1, so a header still in the slot gets no row.
    if (gnFirmwareIndex == 0) {
        rows.push_back(overviewRow(0));
    }
    // Index 1 is the oldest image; stopping there keeps slot 0 from being listed twice.
    for (int32_t nIndex = getFWCount(); nIndex >= 1; --nIndex) {
        rows.push_back(overviewRow(nIndex));
    }
    return rows;
}
