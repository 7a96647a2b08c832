// The rows of the firmware overview: the loaded file when it is the selected image, then
// the built-in images, newest first.
#pragma once

#include <string>
#include <vector>

struct TOverviewRow {
    std::string sFirmware; // class name, for print-dependent classes the variant of the print
    std::string sVersion;  // "%d.%.2d"
    std::string sPlatform;
    std::string sPrint;
    std::string sDate;
    std::string sBL; // "%d.%d"
    bool operator==(const TOverviewRow&) const = default;
};

std::vector<TOverviewRow> getOverviewRows();
