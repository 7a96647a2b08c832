// The internal mode's setting on POSIX: the INI file that Qt's settings keep for the
// organisation "Halvent" and the application "Zel".
#include "uInternalMode.h"

#include "uSysFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

std::string configHome() {
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
    const char* pXdg = std::getenv("XDG_CONFIG_HOME");
    if (pXdg != nullptr && pXdg[0] == '/')
        return pXdg;
    const char* pHome = std::getenv("HOME");
    if (pHome != nullptr && pHome[0] != '\0')
        return std::string(pHome) + "/.config";
    if (const passwd* pUser = ::getpwuid(::getuid()); pUser != nullptr && pUser->pw_dir != nullptr)
        return std::string(pUser->pw_dir) + "/.config";
    return std::string();
}

std::string trimmed(const std::string& s) {
    const char* const cBlank = " \t\r\n";
    const size_t nFirst = s.find_first_not_of(cBlank);
    if (nFirst == std::string::npos)
        return std::string();
    return s.substr(nFirst, s.find_last_not_of(cBlank) - nFirst + 1);
}

// A whole decimal integer of 32 bits, as Qt reads a setting with toInt(); anything
// else (text, a fraction, a list, an overflow) is no integer.
std::optional<int32_t> toInteger(std::string sValue) {
    if (sValue.size() >= 2 && sValue.front() == '"' && sValue.back() == '"')
        sValue = sValue.substr(1, sValue.size() - 2);
    sValue = trimmed(sValue);
    size_t nDigits = (!sValue.empty() && (sValue[0] == '+' || sValue[0] == '-')) ? 1 : 0;
    if (nDigits == sValue.size() || sValue.find_first_not_of("0123456789", nDigits) != std::string::npos)
        return std::nullopt;
    errno = 0;
    const long long nValue = std::strtoll(sValue.c_str(), nullptr, 10);
    if (errno == ERANGE || nValue < INT32_MIN || nValue > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(nValue);
}

// The settings file holds a few short lines. One that is bigger, or has a longer line,
// is not one this program or Qt wrote: it is read as holding no internal mode.
constexpr std::uintmax_t cSettingsMaxBytes = 64 * 1024;
constexpr size_t cSettingsMaxLine = 4096;

// The whole file, read once; nothing when it is no regular file of this user on a disk
// (a FIFO or a link to /proc/kmsg would hold the program for ever; another user's file
// is not this user's setting) or is too big.
std::optional<std::string> readSettingsText(const std::string& sFile) {
    std::string sText;
    std::error_code ec;
    if (!readRegularFile(sFile, cSettingsMaxBytes, TFileOwner::ThisUser, sText, ec))
        return std::nullopt;
    return sText;
}

// The value of "intern" among the settings without a group: the lines before the
// first section and those of [General]. The last line with the key counts, as in Qt.
std::optional<std::string> readInternValue(const std::string& sText) {
    std::istringstream in(sText);
    std::optional<std::string> value;
    bool bInGeneral = true;
    std::string sLine;
    while (std::getline(in, sLine)) {
        if (sLine.size() > cSettingsMaxLine)
            return std::nullopt;
        sLine = trimmed(sLine);
        if (sLine.empty() || sLine[0] == ';' || sLine[0] == '#')
            continue;
        if (sLine[0] == '[') {
            const std::string sSection = sLine.substr(1, sLine.find(']') - 1);
            bInGeneral = sSection.size() == 7 && ::strncasecmp(sSection.c_str(), "general", 7) == 0;
            continue;
        }
        const size_t nEqual = sLine.find('=');
        if (bInGeneral && nEqual != std::string::npos && trimmed(sLine.substr(0, nEqual)) == "intern")
            value = trimmed(sLine.substr(nEqual + 1));
    }
    return value;
}

} // namespace

bool isInternalModeSetting(int32_t nAccessCode) {
    const std::string sHome = configHome();
    if (sHome.empty())
        return false;
    const std::optional<std::string> sText = readSettingsText(sHome + "/Halvent/Zel.conf");
    if (!sText)
        return false;
    const std::optional<std::string> value = readInternValue(*sText);
    if (!value)
        return false;
    const std::optional<int32_t> nValue = toInteger(*value);
    return nValue && *nValue == nAccessCode;
}
