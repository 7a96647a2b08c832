// The words of the worker's notifications, for every front end: the text of each
// code and where it goes (report, status line, message window). The worker itself
// only posts codes and values.
#pragma once

#include <cstdint>
#include <string>

struct TNotifyText {
    std::string sText;
    bool bReport = false;
    bool bStatus = false;
    bool bMessage = false;
};

// Texts of the run's progress notifications (1, 11, 12, 20-27, 31, 40, 50). Codes 0, 10
// and 13 end a run and have texts of their own below. An unknown code gives no
// outlet at all.
TNotifyText notificationText(int32_t nCode, int32_t nValue);

// The text of a failed run (notification 10) for an error code; sPort is the text of
// the port box (error 10 names it; error 11 says so when that port's device was removed
// during the run).
TNotifyText errorText(int32_t nError, const std::string& sPort);

// Success (notification 0): names the image that the worker selected (gnFirmwareIndex).
TNotifyText successText();

// Why a port did not open and what to do about it (notification 50); empty for an
// unknown reason. Names the package's udev rule file.
std::string portRefusedText(int32_t nValue);
inline constexpr char cUdevRuleFile[] = "70-korvex-serial.rules";

// What the port's open let pass (notification 51, value TPortNotice); empty for an unknown
// notice.
std::string portNoticeText(int32_t nValue);

// What a run that did not succeed leaves the logger with (notification 52): a sentence
// told with the final outcome of a run that is not repeated; empty for an unknown value.
std::string loggerStateText(int32_t nValue);

// Why an image file was not taken (loadCheckedFWFile): it cannot be read (sFault empty),
// or its image fails a check (sFault names the first fault).
std::string fileRefusedText(const std::string& sFile, const std::string& sFault);

// The start line of every run, and the repeat texts.
std::string startText(const std::string& sPort);
inline constexpr char cRepeatCommText[] = "Repeat update because communication error!";
inline constexpr char cRepeatProgText[] = "Repeat because programming error!";

// "hh-nn-ss -> text", the time of day being the local time now.
std::string reportLine(const std::string& sText);

// printf-style formatting into a std::string.
std::string formatText(const char* pFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
