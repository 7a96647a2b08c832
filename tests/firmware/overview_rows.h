// The overview's rows of the built-in images, newest first, as the firmware catalogue
// gives them and the overview window shows them.
#pragma once

#include "uFWOverview.h"

#include <vector>

inline const std::vector<TOverviewRow> cBuiltInRows = {
    {"Korvex", "2.06", "F5328 A", "A9e", "19.11.2021 17:45:36", "3.0"},
    {"Korvex", "2.06", "F5328 A", "A9d", "19.11.2021 17:48:26", "3.0"},
    {"Korvex", "2.02", "F5328 A", "A9b", "09.05.2018 10:18:42", "3.0"},
    {"Korvex", "1.44", "F1611 B", "A6/A7/A8", "18.08.2015 10:42:20", "2.1"},
    {"Korvex", "1.12", "F1611 B", "A5", "06.05.2010 17:36:40", "2.0"},
    {"Korvex", "1.06", "F1612 B", "A2", "08.12.2009 07:40:08", "2.0"},
};
