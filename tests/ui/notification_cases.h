// What the window makes of each notification of the worker and of each error code: its
// text and the outlets that show it (report, status bar, message window). One table for
// the window logic's tests and the Qt window's tests; a new decision goes in here.
#pragma once

#include "uNotify.h"

#include <cstdint>
#include <string>

namespace ui_cases {

// A notification that only tells something (the image selected for cNtfProgramming and
// cNtfCheckImage is built-in image 5).
struct TNoteCase {
    int32_t nCode;
    int32_t nValue;
    const char* sText; // nullptr: nothing at all
    bool bStatus;      // the status bar shows it too; the report always does
};

inline constexpr int32_t cSelectedImage = 5;

inline constexpr TNoteCase cNoteCases[] = {
    {cNtfLineMismatch, 17, "Programming error at line 17 !", true},
    {cNtfLineDecode, 5, "Aborted because conversion error at line  5 !", false},
    {cNtfClass, 26119, "Class 26119 [Korvex]", false},
    {cNtfClass, 0x1234, "Class 4660 [?]", false},
    {cNtfVersion, 0x0203, "Version 2.3", false},
    {cNtfPlatform, 12, "Platform 12 [F5328 A]", false},
    {cNtfPrint, 30, "Print 30 [A9d]", false},
    {cNtfPrint, 9999, "Print 9999 [?]", false},
    {cNtfInfo, 257, "Info 257", false},
    {cNtfUpdateClass, 26119, "Update class 26119 [Korvex]", false},
    {cNtfProgramming, 0, "Update Korvex V2.06, A9d, BL3.0", true},
    {cNtfCheckImage, 6, "Check Korvex V2.06, A9e, BL3.0", false},
    {cNtfCheckImage, 1, "Check Korvex V1.06, A2, BL2.0", false},
    {cNtfFormat, 0, "Format..", true},
    {cNtfVector, 0, "Vector table is saved.", false},
    {cNtfVector, 1, "Vector table is programmed.", false},
    {cNtfVector, 2, nullptr, false},
    {99, 1, nullptr, false},
    {2, 1, nullptr, false},
};

// The end of a run with an error code.
struct TErrorCase {
    int32_t nError;
    const char* sText; // "%port%" stands for the run's port
    bool bReport;
    bool bStatus;
    bool bMessage;
};

inline constexpr TErrorCase cErrorCases[] = {
    {10, "Aborted because serial port \"%port%\" is not ready!", true, true, true},
    {11, "Aborted because error when reading/writing to serial port!", true, true, true},
    {20, "Process cancelled!", true, true, true},
    {40, "Aborted because no update is available for this logger!", true, true, true},
    {41, "Aborted because the logger is not ready!", true, true, true},
    {42, "Aborted because last line is wrong !", true, true, true},
    {43, "Aborted because conversion error!", false, false, true},
    {45, "Update was not successfull!", true, true, true},
    {46, "Aborted because the logger transmitted an invalid answer!", true, true, true},
    {47, "There is no update available or the logger has another update ID!", true, true, true},
    {48, "Aborted because wrong answer from SD controller!", true, true, true},
    {60, "Format was not successfull!", true, true, true},
    {70, "Only read update info!", true, true, true},
    {100, "cEX_KE_TIMEOUT", true, true, true},
    {101, "cEX_KE_CRC", true, true, true},
    {102, "cEX_KE_POR", true, true, true},
    {200, "The test function is not available for this logger!", true, true, true},
    {0, "Fatal Exception has occurred!", true, true, true},
    {30, "Fatal Exception has occurred!", true, true, true},
    {-1, "Fatal Exception has occurred!", true, true, true},
};

// The case's text for a run on sPort.
inline std::string errorText(const TErrorCase& c, const std::string& sPort) {
    std::string s = c.sText;
    const std::string sMark = "%port%";
    const size_t nAt = s.find(sMark);
    if (nAt != std::string::npos)
        s.replace(nAt, sMark.size(), sPort);
    return s;
}

// What the report of a whole update of built-in image 5 tells, in order, after its start
// line.
inline constexpr const char* cUpdateReport[] = {
    "Class 26119 [Korvex]",   "Platform 12 [F5328 A]",
    "Print 30 [A9d]",         "Update Korvex V2.06, A9d, BL3.0",
    "Vector table is saved.", "Vector table is programmed.",
};

} // namespace ui_cases
