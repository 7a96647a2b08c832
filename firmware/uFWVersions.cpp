// The firmware catalogue: the loaded-file slot as image 0 and the six built-in images,
// which are constant data generated at build time from firmware/images.
#include "uFWVersions.h"

#include "uFWImageCheck.h"
#include "uSysFile.h"

#include "uFW_Korvex_V1_06.h"
#include "uFW_Korvex_V1_12_PF4_A5.h"
#include "uFW_Korvex_V1_44_PF4_PR10_BL2_1.h"
#include "uFW_Korvex_V2_02_PF12_PR18_BL3_0.h"
#include "uFW_Korvex_V2_06_PF12_PR30_BL3_0.h"
#include "uFW_Korvex_V2_06_PF12_PR44_BL3_0.h"

#include <functional>
#include <sstream>
#include <stdexcept>
#include <system_error>

std::atomic<int32_t> gnFirmwareIndex{-1};
TBl3FileHeader gFileHeader;
std::vector<std::u16string> gFileLines;

namespace {

struct TBuiltInImage {
    const TBl3FileHeader* pHeader;
    const char16_t* const* pLines;
    int32_t nLastLine;
};

#define KORVEX_IMAGE(unit)                                                                                   \
    { &unit::cHeader, unit::cLines, unit::cLastLine }

// Catalogue order: entry 0 is image 1, the oldest.
const TBuiltInImage cBuiltInImages[] = {
    KORVEX_IMAGE(uFW_Korvex_V1_06),
    KORVEX_IMAGE(uFW_Korvex_V1_12_PF4_A5),
    KORVEX_IMAGE(uFW_Korvex_V1_44_PF4_PR10_BL2_1),
    KORVEX_IMAGE(uFW_Korvex_V2_02_PF12_PR18_BL3_0),
    KORVEX_IMAGE(uFW_Korvex_V2_06_PF12_PR30_BL3_0),
    KORVEX_IMAGE(uFW_Korvex_V2_06_PF12_PR44_BL3_0),
};

#undef KORVEX_IMAGE

constexpr int cBuiltInCount = static_cast<int>(sizeof(cBuiltInImages) / sizeof(cBuiltInImages[0]));

[[noreturn]] void refuseFile(const std::string& sFileName, const std::string& sWhy, std::error_code ec) {
    throw std::ios_base::failure("Cannot open file \"" + sFileName + "\"" + (sWhy.empty() ? "" : ": " + sWhy),
                                 ec);
}

} // namespace

// The file is read once, as bytes, and only if it is a regular file of bounded size on a
// file system that keeps files: a FIFO would block the program for ever, a device such as
// /dev/zero never ends, /proc/kmsg looks regular and blocks. The name is resolved once, so
// that a name switched meanwhile cannot lead the read elsewhere. Header and lines are then
// taken from the same bytes, so that a file changed while it is being read cannot give a
// header and lines that disagree. Line ends are handled by the line reader, so a file with
// CR LF reads the same on every platform.
std::string readFWFileBytes(const std::string& sFileName) {
    std::string sBytes;
    std::error_code ec;
    if (readRegularFile(sFileName, cFWFileMaxBytes, TFileOwner::Anyone, sBytes, ec))
        return sBytes;
    if (ec == std::errc::invalid_argument)
        refuseFile(sFileName, "not a regular file", ec);
    if (ec == std::errc::operation_not_supported)
        refuseFile(sFileName, "a file of the system, not of a disk", ec);
    if (ec == std::errc::file_too_large)
        refuseFile(sFileName, "larger than " + std::to_string(cFWFileMaxBytes / 1024) + " KiB", ec);
    refuseFile(sFileName, "", ec);
}

namespace {

void readHeaderFrom(const std::string& sBytes) {
    std::istringstream f(sBytes);
    readFWHeader(f, gFileHeader);
}

std::u16string utf8ToUtf16(const std::string& sUtf8) {
    // The line reader produced UTF-8 from Latin-1 bytes: one or two bytes per character.
    std::u16string sResult;
    sResult.reserve(sUtf8.size());
    for (size_t i = 0; i < sUtf8.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(sUtf8[i]);
        if (ch >= 0xC0 && i + 1 < sUtf8.size()) {
            const unsigned char next = static_cast<unsigned char>(sUtf8[++i]);
            sResult += static_cast<char16_t>(((ch & 0x1F) << 6) | (next & 0x3F));
        } else {
            sResult += static_cast<char16_t>(ch);
        }
    }
    return sResult;
}

std::vector<std::u16string> readAllLines(const std::string& sBytes) {
    std::istringstream f(sBytes);
    std::vector<std::u16string> lines;
    std::string sLine;
    while (readFWTextLine(f, sLine)) {
        lines.push_back(utf8ToUtf16(sLine));
    }
    return lines;
}

void removeKeyValueLines(std::vector<std::u16string>& lines) {
    for (size_t i = lines.size(); i-- > 0;) {
        if (lines[i].find(u'=') != std::u16string::npos) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

const std::u16string& fileLine(int32_t nLine) {
    if (nLine < 0 || static_cast<size_t>(nLine) >= gFileLines.size()) {
        throw std::out_of_range("List index out of bounds (" + std::to_string(nLine) + ")");
    }
    return gFileLines[static_cast<size_t>(nLine)];
}

const char16_t* builtInLine(const TBuiltInImage& image, int32_t nLine) {
    if (nLine < 0 || nLine > image.nLastLine) {
        throw std::out_of_range("Line index out of bounds (" + std::to_string(nLine) + ")");
    }
    return image.pLines[nLine];
}

// The image file's bytes into the slot; the file's lines after the header.
bool loadFWBytes(const std::function<std::string()>& fnBytes) {
    gnFirmwareIndex = -1;
    gFileLines.clear();
    try {
        const std::string sBytes = fnBytes();
        readHeaderFrom(sBytes);
        std::vector<std::u16string> lines = readAllLines(sBytes);
        removeKeyValueLines(lines);
        gFileLines = std::move(lines);
    } catch (const std::exception&) {
        // The caller decides what a file that cannot be read means; nothing is shown here.
        return false;
    }
    gnFirmwareIndex = 0;
    return true;
}

bool checkLoadedFWFile(std::string& sFault) {
    std::vector<std::string> lines;
    lines.reserve(gFileLines.size());
    for (const std::u16string& sLine : gFileLines)
        lines.push_back(toAnsi(sLine));
    sFault = checkFileImage(gFileHeader, lines);
    if (sFault.empty())
        return true;
    gnFirmwareIndex = -1;
    gFileLines.clear();
    return false;
}

} // namespace

bool loadFWFile(const std::string& sFileName) {
    return loadFWBytes([&sFileName] { return readFWFileBytes(sFileName); });
}

bool loadCheckedFWFile(const std::string& sFileName, std::string& sFault) {
    sFault.clear();
    return loadFWFile(sFileName) && checkLoadedFWFile(sFault);
}

bool loadCheckedFWBytes(const std::string& sBytes, std::string& sFault) {
    sFault.clear();
    return loadFWBytes([&sBytes] { return sBytes; }) && checkLoadedFWFile(sFault);
}

void readFWFileHeader(const std::string& sFileName) {
    readHeaderFrom(readFWFileBytes(sFileName));
    gnFirmwareIndex = 0;
}

int getFWCount() {
    return cBuiltInCount;
}

bool getFWData(int32_t nIndex, int32_t nMode, int32_t nLine, TBl3FileHeader& header, int32_t& nLastLine,
               std::u16string& sLine) {
    header.zel_class = cNoCode;
    header.zel_platform = cNoCode;
    header.zel_print = cNoCode;
    nLastLine = 0;
    sLine.clear();
    if (nIndex < 0 || nIndex > cBuiltInCount) {
        return false;
    }
    const TBuiltInImage* pImage = nIndex > 0 ? &cBuiltInImages[nIndex - 1] : nullptr;
    switch (nMode) {
    case cFWDataHeader:
        header = pImage ? *pImage->pHeader : gFileHeader;
        return true;
    case cFWDataLastLine:
        nLastLine = pImage ? pImage->nLastLine : static_cast<int32_t>(gFileLines.size()) - 1;
        return true;
    case cFWDataLine:
        sLine = pImage ? builtInLine(*pImage, nLine) : fileLine(nLine);
        return true;
    default:
        return false;
    }
}

TBl3FileHeader getFWHeader(int32_t nIndex) {
    TBl3FileHeader header;
    getFWHeader(nIndex, header);
    return header;
}

void getFWHeader(int32_t nIndex, TBl3FileHeader& header) {
    header = TBl3FileHeader();
    int32_t nLastLine = 0;
    std::u16string sLine;
    getFWData(nIndex, cFWDataHeader, 0, header, nLastLine, sLine);
}

int32_t getFWLastLine(int32_t nIndex) {
    TBl3FileHeader header;
    int32_t nLastLine = 0;
    std::u16string sLine;
    getFWData(nIndex, cFWDataLastLine, 0, header, nLastLine, sLine);
    return nLastLine;
}

int32_t getSelFWLastLine() {
    return getFWLastLine(gnFirmwareIndex);
}

void getSelFWLine(int32_t nLine, std::u16string& sLine) {
    TBl3FileHeader header;
    int32_t nLastLine = 0;
    getFWData(gnFirmwareIndex, cFWDataLine, nLine, header, nLastLine, sLine);
}

std::string toAnsi(const std::u16string& s) {
    std::string sResult;
    sResult.reserve(s.size());
    for (char16_t ch : s) {
        // Like the ANSI conversion, a character the 8-bit text cannot hold becomes "?".
        sResult += ch <= 0xFF ? static_cast<char>(ch) : '?';
    }
    return sResult;
}
