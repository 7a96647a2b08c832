// What identifies a firmware image and a logger: the image header and its reader,
// the display names of class, platform and print codes, and the flash layout of
// each processor platform.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

// Marks a 16-bit identity code without a valid value.
inline constexpr uint16_t cNoCode = 0xFFFF;

struct TBl3FileHeader {
    uint16_t zel_class = 0;
    uint16_t zel_verH = 0;
    uint16_t zel_verL = 0;
    uint16_t zel_platform = 0;
    uint16_t zel_print = 0;
    std::string zel_date; // display text (UTF-8; file bytes are decoded as Latin-1)
    uint16_t zel_bl = 0;
    uint16_t zel_bl_ver = 0;
    bool operator==(const TBl3FileHeader&) const = default;
};

// Thrown by the header reader: a missing line, another key or a value that is not a
// decimal integer. The text names the offending value.
class EConvertError : public std::exception {
  public:
    explicit EConvertError(std::string sMsg) : FsMsg(std::move(sMsg)) {}
    const char* what() const noexcept override { return FsMsg.c_str(); }

  private:
    std::string FsMsg;
};

// The value of sLine when its key (the text before the first "=") is exactly sKey.
std::string getKeyValue(const std::string& sLine, const std::string& sKey);

// The header's integer conversion: a decimal integer with an optional sign in the 32-bit
// range, nothing else (no blanks). Raises EConvertError "'<value>' is not a valid integer
// value".
int32_t strToInt(const std::string& sValue);

// Reads the eight header lines from f into header (each field as soon as its line is
// converted). Raises EConvertError or std::ios_base::failure.
bool readFWHeader(std::istream& f, TBl3FileHeader& header);

// Reads one line of a firmware file (LF or CR LF), decoding each byte as Latin-1 into
// UTF-8. False at the end of the file.
bool readFWTextLine(std::istream& f, std::string& sLine);

// Display names; "?" for a code without a name.
std::string getClassName(uint16_t nClass, uint16_t nPrint);
std::string getPlatformName(uint16_t nPlatform);
std::string getPrintName(uint16_t nPrint);
// The code itself when it has a name, else 0xFFFF.
uint16_t checkClass(uint16_t nClass);
uint16_t checkPlatform(uint16_t nPlatform);
uint16_t checkPrint(uint16_t nPrint);

struct TFlashRegion {
    bool bEnabled = false;
    int32_t nStart = 0;
    int32_t nEnd = 0;
    bool operator==(const TFlashRegion&) const = default;
};

struct TFlashLayout {
    TFlashRegion regions[7];
    bool operator==(const TFlashLayout&) const = default;
};

// Fills layout for a platform code; a code without a layout gives every region off.
void getFlashLayout(uint16_t nPlatform, TFlashLayout& layout);

// "%d.%.2d" and "%d.%d".
std::string versionText(uint16_t nMajor, uint16_t nMinor);
std::string bootloaderText(uint16_t nGeneration, uint16_t nVersion);
