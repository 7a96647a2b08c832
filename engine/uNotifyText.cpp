/*
 * Turns the worker's numeric codes into the English texts a front end shows and, for the
 * notifications of a run, chooses the outlets they go to. notificationText covers the progress of
 * a run, errorText and successText its end, and formatText does the printf work for sentences with
 * values. Codes are resolved when the text is asked for: image names come from the catalogue
 * through getFWHeader, and the selected image through gnFirmwareIndex, so that index must still
 * name the run's image at that time. An unknown notification code gives no outlet, whereas an
 * unknown error still gets a general message.
 */
#include "uNotifyText.h"

#include "uFWVersions.h"
#include "uNotify.h"
#include "uRS232.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

// Formats in two passes, first to measure and then to write, so no text is cut at a fixed buffer
// size. The arguments must match the format; GCC-compatible compilers check this through the
// attribute in the header.
std::string formatText(const char* pFormat, ...) {
    va_list args;
    va_start(args, pFormat);
    // A va_list cannot be read a second time once vsnprintf has walked it, so the measuring pass
    // works on a copy and args stays fresh for the writing pass.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, pFormat, copy);
    va_end(copy);
    std::string s;
    // A format error (negative n) and an empty result (0) both end as an empty string.
    if (n > 0) {
        // vsnprintf reports the length without the terminating zero but writes one, hence the
        // extra byte; assign leaves it out again.
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), pFormat, args);
        s.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return s;
}

namespace {

// The three flags are in the order report, status, message, as TNotifyText declares them.
TNotifyText reportOnly(std::string s) {
    return TNotifyText{std::move(s), true, false, false};
}
TNotifyText reportAndStatus(std::string s) {
    return TNotifyText{std::move(s), true, true, false};
}
TNotifyText everywhere(std::string s) {
    return TNotifyText{std::move(s), true, true, true};
}

// Notification values are 32 bits wide while the name lookups take 16-bit codes; the printed
// number is still the full value.
uint16_t low16(int32_t n) {
    return static_cast<uint16_t>(n & 0xFFFF);
}

// "%s V%d.%.2d, %s, BL%d.%d" of an image.
std::string imageText(const char* pPrefix, int32_t nIndex) {
    const TBl3FileHeader h = getFWHeader(nIndex);
    // "%.2d" pads the minor version to two digits: 1 and 5 read "V1.05". The bootloader version is
    // not padded.
    return formatText("%s %s V%d.%.2d, %s, BL%d.%d", pPrefix, getClassName(h.zel_class, h.zel_print).c_str(),
                      h.zel_verH, h.zel_verL, getPrintName(h.zel_print).c_str(), h.zel_bl, h.zel_bl_ver);
}

} // namespace

// Codes that end a run (0, 10, 13) fall to the default here and come back without an outlet, so
// the caller has to handle them through the other functions.
TNotifyText notificationText(int32_t nCode, int32_t nValue) {
    switch (nCode) {
    case cNtfProgress:
        return reportOnly(formatText("Progress %d%%", nValue));
    case cNtfLineMismatch:
        // The run is repeated from its start after this (error 44): nothing is aborted.
        return reportAndStatus(formatText("Programming error at line %d !", nValue));
    case cNtfLineDecode:
        return reportOnly(formatText("Aborted because conversion error at line  %d !", nValue));
    case cNtfClass:
        return reportOnly(formatText("Class %d [%s]", nValue, getClassName(low16(nValue), cNoCode).c_str()));
    case cNtfVersion:
        // The high byte is the major number and the low byte the minor: 258 (0x0102) reads
        // "Version 1.2".
        return reportOnly(formatText("Version %d.%d", (nValue >> 8) & 0xFF, nValue & 0xFF));
    case cNtfPlatform:
        return reportOnly(formatText("Platform %d [%s]", nValue, getPlatformName(low16(nValue)).c_str()));
    case cNtfPrint:
        return reportOnly(formatText("Print %d [%s]", nValue, getPrintName(low16(nValue)).c_str()));
    case cNtfInfo:
        return reportOnly(formatText("Info %d", nValue));
    case cNtfUpdateClass:
        return reportOnly(
            formatText("Update class %d [%s]", nValue, getClassName(low16(nValue), cNoCode).c_str()));
    case cNtfProgramming:
        // nValue carries the run's command here, not an image index. The index comes from
        // gnFirmwareIndex, which selectImage sets before this code is posted.
        return reportAndStatus(imageText("Update", gnFirmwareIndex));
    case cNtfCheckImage:
        // Here nValue is the catalogue index being tried, and gnFirmwareIndex is still -1 while
        // the search runs.
        return reportOnly(imageText("Check", nValue));
    case cNtfFormat:
        return reportAndStatus("Format..");
    case cNtfPortRefused: {
        std::string sText = portRefusedText(nValue);
        // An unknown reason has no text, and an empty line in the report is avoided by giving no
        // outlet.
        return sText.empty() ? TNotifyText{} : reportOnly(sText);
    }
    case cNtfVector:
        if (nValue == 0)
            return reportOnly("Vector table is saved.");
        if (nValue == 1)
            return reportOnly("Vector table is programmed.");
        return TNotifyText{};
    default:
        return TNotifyText{};
    }
}

std::string loggerStateText(int32_t nValue) {
    switch (nValue) {
    case cLoggerInBootloader:
        return "The logger is left in its bootloader.";
    case cLoggerFirmwareIncomplete:
        return "The logger is left in its bootloader without a complete firmware: update it again to "
               "complete it.";
    case cLoggerMaybeInBootloader:
        return "The logger may be left in its bootloader: update it again.";
    default:
        return std::string();
    }
}

std::string portRefusedText(int32_t nValue) {
    switch (static_cast<TPortRefusal>(portRefusalReason(nValue))) {
    case TPortRefusal::Permission: {
        std::string sText =
            formatText("No permission to open the serial port: install the korvex-update package, "
                       "whose udev rule %s lets the user at the seat use USB serial adapters, "
                       "and plug the adapter in again",
                       cUdevRuleFile);
        // Only the groups that exist to give users serial ports are a remedy to suggest;
        // membership of whatever group owns some other device (kmem, disk) is not.
        const std::string sGroup = portGroupName(portRefusalGroup(nValue));
        // The group name is used twice, in the advice and in the command. For any other group the
        // sentence ends after the udev advice.
        if (sGroup == "dialout" || sGroup == "uucp")
            sText += formatText("; or add the user to the group \"%s\" that owns the port "
                                "(sudo usermod -aG %s $USER) and log in again",
                                sGroup.c_str(), sGroup.c_str());
        return sText + ".";
    }
    case TPortRefusal::Busy: {
        // The holder is stored with 1 added, so process 1234 travels as 1235 and is decoded to
        // 1234. A field of 0 decodes to -1, and the process is then left out of the sentence.
        const int64_t nHolder = portRefusalHolder(nValue);
        const std::string sHolder =
            nHolder > 0 ? formatText(" (process %lld)", static_cast<long long>(nHolder)) : std::string();
        return "The serial port is in use by another program" + sHolder +
               ": close that program (a terminal program, another korvex-update or korvex-cli) and try "
               "again.";
    }
    case TPortRefusal::LockUnwritable:
        return "The lock file of the serial port cannot be written (in /run/lock or /var/lock: the folder "
               "is full or read-only, or a limit on file sizes is in force), and the port is not used "
               "unmarked: free the lock folder or lift the limit and try again.";
    case TPortRefusal::NotSerial:
#ifdef _WIN32
        // Windows opens only the COM ports; its users know a serial line by that name.
        return "The port is not a serial port: only a COM port (COM1, COM2, ...) is opened, anything else "
               "is left untouched.";
#else
        return "The port is not a serial port: only a serial line (a tty device) is opened, anything else "
               "is left untouched.";
#endif
    case TPortRefusal::None:
        break;
    }
    // Reached for None and also for a number outside the enumeration, since the switch has no
    // default label.
    return std::string();
}

std::string portNoticeText(int32_t nValue) {
    if (nValue == static_cast<int32_t>(TPortNotice::StaleLockPassed))
        return "A stale lock file of the serial port that cannot be removed was passed by (its program has "
               "gone, or its owner may not use the port); the port is held by this program alone.";
    return std::string();
}

std::string fileRefusedText(const std::string& sFile, const std::string& sFault) {
    if (sFault.empty())
        return formatText("Aborted because the file \"%s\" cannot be read!", sFile.c_str());
    return formatText("Aborted because the file \"%s\" is no firmware image that can be sent: %s!",
                      sFile.c_str(), sFault.c_str());
}

// The numbers are the codes that the worker's exceptions carry. Code 0, a failure without a code,
// takes the default text.
TNotifyText errorText(int32_t nError, const std::string& sPort) {
    switch (nError) {
    case 10:
        return everywhere(formatText("Aborted because serial port \"%s\" is not ready!", sPort.c_str()));
    case 11:
        // An unplugged adapter is named: the user plugs it in again and updates once more.
        if (portWasRemoved(sPort))
            return everywhere("Aborted because the USB serial adapter was removed during the update!");
        return everywhere("Aborted because error when reading/writing to serial port!");
    case 20:
        return everywhere("Process cancelled!");
    case 40:
        return everywhere("Aborted because no update is available for this logger!");
    case 41:
        return everywhere("Aborted because the logger is not ready!");
    case 42:
        return everywhere("Aborted because last line is wrong !");
    case 43:
        // Goes to the message window alone: the report gets its line from cNtfLineDecode, which
        // also names the line that failed.
        return TNotifyText{"Aborted because conversion error!", false, false, true};
    case 44:
        // No message window, because the run starts again and a window would announce an end that
        // has not come.
        return reportAndStatus(cRepeatProgText);
    case 45:
        return everywhere("Update was not successfull!");
    case 46:
        return everywhere("Aborted because the logger transmitted an invalid answer!");
    case 47:
        return everywhere("There is no update available or the logger has another update ID!");
    case 48:
        return everywhere("Aborted because wrong answer from SD controller!");
    case 60:
        return everywhere("Format was not successfull!");
    case 70:
        return everywhere("Only read update info!");
    case 100:
        return everywhere("cEX_KE_TIMEOUT");
    case 101:
        return everywhere("cEX_KE_CRC");
    case 102:
        return everywhere("cEX_KE_POR");
    case 200:
        return everywhere("The test function is not available for this logger!");
    default:
        return everywhere("Fatal Exception has occurred!");
    }
}

TNotifyText successText() {
    // Needs gnFirmwareIndex as selectImage left it. resetRunSettings sets it to -1, so ask for
    // this text before a reset.
    const TBl3FileHeader h = getFWHeader(gnFirmwareIndex);
    return everywhere(formatText("Update %s V%d.%.2d succesfully completed.",
                                 getClassName(h.zel_class, h.zel_print).c_str(), h.zel_verH, h.zel_verL));
}

std::string startText(const std::string& sPort) {
    return formatText("Start at serial port \"%s\"", sPort.c_str());
}

std::string reportLine(const std::string& sText) {
    std::time_t now = std::time(nullptr);
    std::tm tmNow{};
#ifdef _WIN32
    // The Windows function takes the result first and the time second, the reverse of localtime_r.
    // Both fill the caller's own tm instead of a shared static one.
    localtime_s(&tmNow, &now);
#else
    localtime_r(&now, &tmNow);
#endif
    return formatText("%02d-%02d-%02d -> %s", tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec, sText.c_str());
}
