// The image header and its reader, the display names of the identity codes and the
// flash layouts. Names and layouts are plain data tables; the functions only look up.
#include "uFWIdentity.h"

#include <cstdio>
#include <ios>
#include <limits>

namespace {

// Marks a failed lookup. checkedCode compares names with it, so an entry with this text as its
// name would count as unknown.
const std::string cNoName = "?";

// ---- header reader -------------------------------------------------------------------

const char* const cHeaderKeys[8] = {"bootloader", "bootloader version", "class", "versionH",
                                    "versionL",   "platform",           "print", "date"};

// Bytes of a firmware file are Latin-1: every byte is the code point of the same value.
std::string latin1ToUtf8(const std::string& sBytes) {
    std::string sResult;
    sResult.reserve(sBytes.size());
    // The loop variable must be unsigned: where char is signed, a byte such as 0xE9 would be
    // negative, pass the test below 0x80 and be copied unconverted.
    for (unsigned char ch : sBytes) {
        if (ch < 0x80) {
            sResult += static_cast<char>(ch);
        } else {
            // Values from 0x80 to 0xFF take two UTF-8 bytes, the top two bits in the first and the
            // low six in the second: 0xE9 becomes 0xC3 0xA9.
            sResult += static_cast<char>(0xC0 | (ch >> 6));
            sResult += static_cast<char>(0x80 | (ch & 0x3F));
        }
    }
    return sResult;
}

// The field keeps the low 16 bits: -1 stores 0xFFFF, 65537 stores 1.
uint16_t low16(int32_t nValue) {
    return static_cast<uint16_t>(static_cast<uint32_t>(nValue) & 0xFFFF);
}

// Compares the text exactly, so "02" or "2 " gives cNoCode. Unlike the numeric fields this does
// not throw: the header is still read, and the run's image check, which wants 2 or 3, decides
// later.
uint16_t bootloaderGeneration(const std::string& sValue) {
    if (sValue == "2") {
        return 2;
    }
    if (sValue == "3") {
        return 3;
    }
    return cNoCode;
}

// ---- names ---------------------------------------------------------------------------

struct TNameEntry {
    // The tables are searched from the top and the first match wins, so a code should stand in a
    // table once.
    uint16_t nCode;
    const char* pName;
};

// The other members of the device family are the maker's logger models with the radio
// module and production firmware of some of them.
const TNameEntry cClassNames[] = {
    {26000, "Prototype"},
    {26113, "Merlin"},
    {26114, "Merlin production"},
    {26115, "Kestrel"},
    {26116, "Kestrel production"},
    {26117, "Falcon"},
    {26118, "Falcon production"},
    {26119, "Korvex"},
    {26120, "Korvex production"},
    {26121, "Korvex radio module"},
    {26122, "SD CARD"},
    {26123, "SD CARD production"},
    {26124, "Harrier"},
    {26126, "Harrier production"},
    {26127, "Osprey"},
    {26128, "Osprey GSM module"},
    {26129, "Osprey production"},
    {26130, "Condor"},
    {26131, "Condor display"},
    {26132, "Condor DAC"},
    {26133, "Condor production"},
    {26134, "Heron"},
    {26136, "Heron production"},
    {26137, "Plover"},
    {26138, "Plover production"},
    {26139, "Swift"},
    {26140, "Swift radio module"},
    {26141, "Swift production"},
    {26142, "Wren"},
    {26143, "Wren production"},
    {26144, "Egret"},
    {26146, "Egret production"},
    {26147, "Ibis"},
    {26148, "Ibis production"},
    {26149, "Lark"},
    {26150, "Lark production"},
    {26151, "Avocet"},
    {26152, "Avocet production"},
    {26153, "Curlew"},
    {26154, "Curlew production"},
    {26155, "Dunlin"},
    {26156, "Dunlin production"},
    {26157, "Gannet"},
    {26158, "Gannet production"},
    {26159, "Korvex service"},
    {51200, "BL"},
    {51201, "BL2"},
    {51202, "BL3"},
};

// Radio-module firmware whose name follows the board: WLAN boards, BLE boards, and the
// general name for any other print (also when the caller has no print).
struct TPrintVariantClass {
    // These codes are missing from cClassNames on purpose of the lookup order: getClassName
    // searches this table first and returns from it for a matching code, whatever the print is.
    uint16_t nCode;
    uint16_t nWlanPrints[2];
    uint16_t nBlePrints[2];
    const char* pWlanName;
    const char* pBleName;
    const char* pGeneralName;
};

// For class 26135, print 38 gives "Heron WLAN module", print 48 "Heron BLE module" and print 12
// "Heron radio module".
const TPrintVariantClass cPrintVariantClasses[] = {
    {26135, {38, 47}, {39, 48}, "Heron WLAN module", "Heron BLE module", "Heron radio module"},
    {26145, {38, 47}, {39, 48}, "Egret WLAN module", "Egret BLE module", "Egret radio module"},
};

// A code must be listed here to be accepted at all: checkPlatform turns an unlisted one into
// cNoCode. 65534 is the 0xFFFE row of cFlashLayouts.
const TNameEntry cPlatformNames[] = {
    {0, "F1612 A"},         {1, "F1612 B"},    {2, "F2617 B"},   {3, "F1611 SD"},       {4, "F1611 B"},
    {5, "F1610 B"},         {6, "F1611 C"},    {7, "F2617 C"},   {8, "F5528 A"},        {9, "F1611 D"},
    {10, "F2274 A"},        {11, "F5340 SD"},  {12, "F5328 A"},  {13, "F5419 A"},       {14, "F5438 A"},
    {15, "F5438 WD"},       {16, "F5328 B"},   {17, "F5328 C"},  {18, "NINA"},          {19, "BlueGiga"},
    {20, "F5438 (Condor)"}, {21, "F5438 WD2"}, {22, "F5340 SM"}, {65534, "F1611 C-SP"},
};

// The numbering has gaps: 41 and 42 are not listed, so they read "?" and checkPrint turns them
// into cNoCode.
const TNameEntry cPrintNames[] = {
    {0, "A0"},
    {1, "A1"},
    {2, "A2"},
    {3, "B3"},
    {4, "C1"},
    {5, "A3"},
    {6, "A5"},
    {7, "C2"},
    {8, "D1"},
    {9, "C3"},
    {10, "A6/A7/A8"},
    {11, "N1/2 Display"},
    {12, "A7/A8 (Merlin)"},
    {13, "PM0"},
    {14, "N1/2 DAC"},
    {15, "PB0"},
    {16, "E3"},
    {17, "B5"},
    {18, "A9b"},
    {19, "A10"},
    {20, "C5"},
    {21, "C6"},
    {22, "AR9"},
    {23, "PM3"},
    {24, "A9 (Kestrel)"},
    {25, "A9 (Falcon)"},
    {26, "A10 (Harrier)"},
    {27, "A10 (Osprey)"},
    {28, "A10 (Condor)"},
    {29, "A9 (Plover)"},
    {30, "A9d"},
    {31, "NINA W1 UART"},
    {32, "NINA W1 SPI"},
    {33, "A10 WLAN UART"},
    {34, "A10 WLAN SPI"},
    {35, "NINA B3 UART"},
    {36, "BlueGiga UART"},
    {37, "A10e"},
    {38, "A10e WLAN UART"},
    {39, "A10e BLE UART"},
    {40, "A9 (Swift)"},
    {43, "A11 (Egret)"},
    {44, "A9e"},
    {45, "TGT1a"},
    {46, "A10g"},
    {47, "A10g WLAN UART"},
    {48, "A10g BLE UART"},
};

// Taking the array by reference lets the compiler deduce its length, so a table can grow without a
// count to keep in step.
template <size_t N> std::string lookupName(const TNameEntry (&table)[N], uint16_t nCode) {
    for (const TNameEntry& entry : table) {
        if (entry.nCode == nCode) {
            return entry.pName;
        }
    }
    return cNoName;
}

// A code is known when it has a name, which makes the name tables the list of valid codes too.
// Removing a name therefore also makes its code invalid.
uint16_t checkedCode(const std::string& sName, uint16_t nCode) {
    return sName == cNoName ? cNoCode : nCode;
}

// ---- flash layouts -------------------------------------------------------------------

struct TLayoutRow {
    // Matched by value in getFlashLayout, so the rows need not be contiguous or sorted.
    uint16_t nPlatform;
    TFlashRegion regions[7];
};

constexpr TFlashRegion off{};
// Both bounds belong to the region: 0x1000 to 0x107F is 128 bytes.
constexpr TFlashRegion on(int32_t nStart, int32_t nEnd) {
    return TFlashRegion{true, nStart, nEnd};
}

// Region 0 is the information block; region 5 ends below the vector block at 0xF7FF;
// region 6 is the flash above 64 KiB. Region 1 of platform 20 really ends at 0x61FFF.
const TLayoutRow cFlashLayouts[] = {
    {0, {off, on(0x1000, 0x107F), on(0x1080, 0x10FF), off, off, on(0x2500, 0xF7FF), off}},
    {1, {on(0x1000, 0x107F), on(0x1080, 0x10FF), on(0x2600, 0x27FF), off, off, on(0x2800, 0xF7FF), off}},
    {2,
     {on(0x1000, 0x103F), on(0x1040, 0x10BF), on(0x3200, 0x33FF), on(0x3100, 0x31FF), off, on(0x3400, 0xF7FF),
      off}},
    {3, {off, on(0x1000, 0x107F), on(0x1080, 0x10FF), off, off, on(0x8000, 0xF7FF), off}},
    {4, {on(0x1000, 0x107F), on(0x1080, 0x10FF), on(0x4200, 0x43FF), off, off, on(0x4400, 0xF7FF), off}},
    {5, {on(0x1000, 0x107F), on(0x1080, 0x10FF), on(0x8200, 0x83FF), off, off, on(0x8400, 0xF7FF), off}},
    {6,
     {on(0x1000, 0x107F), on(0x1080, 0x10FF), on(0x4200, 0x43FF), on(0x4000, 0x41FF), on(0x4400, 0x45FF),
      on(0x4600, 0xF7FF), off}},
    {7,
     {on(0x1000, 0x103F), on(0x1040, 0x10BF), on(0x3200, 0x33FF), on(0x3100, 0x31FF), off, on(0x3A00, 0xF7FF),
      on(0x10000, 0x19FFF)}},
    {8,
     {on(0x1900, 0x197F), on(0x1880, 0x18FF), on(0x1800, 0x187F), off, off, on(0x4400, 0xF7FF),
      on(0x10000, 0x243FF)}},
    {9,
     {on(0x1000, 0x10FF), on(0x4000, 0x41FF), on(0x4200, 0x43FF), on(0x4400, 0x45FF), on(0x4600, 0x49FF),
      on(0x4A00, 0xF7FF), off}},
    {10, {on(0x1000, 0x103F), off, on(0x1040, 0x107F), on(0x1080, 0x10BF), off, on(0x8000, 0xF7FF), off}},
    {11,
     {on(0x1900, 0x197F), on(0x1880, 0x18FF), on(0x1800, 0x187F), off, off, on(0x4400, 0xF7FF),
      on(0x10000, 0x143FF)}},
    {12,
     {on(0x1800, 0x187F), on(0x4400, 0x45FF), on(0x4600, 0x47FF), off, off, on(0x4A00, 0xF7FF),
      on(0x10000, 0x243FF)}},
    {13, {on(0x1800, 0x187F), off, on(0x5C00, 0x83FF), off, off, on(0x5C00, 0xF7FF), on(0x10000, 0x25BFF)}},
    {14, {on(0x1800, 0x187F), off, on(0x5C00, 0x7FFF), off, off, on(0x5C00, 0xF7FF), on(0x10000, 0x45BFF)}},
    {15, {on(0x1800, 0x187F), on(0x5C00, 0x63FF), off, off, off, on(0x8000, 0xF7FF), on(0x10000, 0x42BFF)}},
    {16,
     {on(0x1800, 0x187F), on(0x4400, 0x49FF), on(0x4A00, 0x51FF), off, off, on(0x5200, 0xF7FF),
      on(0x10000, 0x243FF)}},
    {17,
     {on(0x1800, 0x187F), on(0x4400, 0x45FF), on(0x4600, 0x49FF), off, off, on(0x6000, 0xF7FF),
      on(0x10000, 0x243FF)}},
    {20,
     {on(0x1800, 0x187F), on(0x5C00, 0x61FFF), on(0x1880, 0x18FF), on(0x6200, 0x69FF), off,
      on(0x8000, 0xF7FF), on(0x10000, 0x3FFFF)}},
    {21, {on(0x1800, 0x187F), on(0x5C00, 0x63FF), off, off, off, on(0x8000, 0xF7FF), on(0x10000, 0x42BFF)}},
    {22,
     {on(0x1800, 0x187F), on(0x1880, 0x18FF), on(0x1900, 0x197F), off, off, on(0x4400, 0xF7FF),
      on(0x10000, 0x143FF)}},
    {0xFFFE,
     {on(0x1000, 0x107F), on(0x1080, 0x10FF), on(0x4200, 0x43FF), on(0x4000, 0x41FF), on(0x4400, 0x45FF),
      on(0x4000, 0xF7FF), off}},
};

} // namespace

// ---- header reader -------------------------------------------------------------------

int32_t strToInt(const std::string& sValue) {
    // Builds the exception without throwing it, so that every rejection below carries the same
    // text with the whole value in it.
    const auto fail = [&sValue]() { return EConvertError("'" + sValue + "' is not a valid integer value"); };
    size_t nPos = 0;
    bool bNegative = false;
    if (nPos < sValue.size() && (sValue[nPos] == '+' || sValue[nPos] == '-')) {
        bNegative = sValue[nPos] == '-';
        ++nPos;
    }
    // Catches the empty string as well as a lone sign. readFWHeader relies on this, because a
    // missing numeric key reaches here as an empty value.
    if (nPos == sValue.size()) {
        throw fail();
    }
    // Accumulate the magnitude in 64 bits and stop as soon as it leaves the 32-bit range.
    const int64_t nLimit = bNegative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                     : std::numeric_limits<int32_t>::max();
    int64_t nMagnitude = 0;
    for (; nPos < sValue.size(); ++nPos) {
        const char ch = sValue[nPos];
        // Nothing is trimmed: a space, a second sign or a hex prefix is refused, so "26119 "
        // throws.
        if (ch < '0' || ch > '9') {
            throw fail();
        }
        // The limit is tested after each digit, so the magnitude never passes 2147483648 * 10 + 9,
        // far inside 64 bits. The limit is one higher for negative values: "-2147483648" is
        // accepted and "2147483648" throws.
        nMagnitude = nMagnitude * 10 + (ch - '0');
        if (nMagnitude > nLimit) {
            throw fail();
        }
    }
    // Negated while still 64 bits wide, as 2147483648 itself does not fit into int32_t.
    return static_cast<int32_t>(bNegative ? -nMagnitude : nMagnitude);
}

std::string getKeyValue(const std::string& sLine, const std::string& sKey) {
    // The first '=' separates key and value, so the value may contain further ones.
    const size_t nEq = sLine.find('=');
    if (nEq == std::string::npos) {
        return std::string();
    }
    // Compares everything before the '=' with the key, case and spaces included: "class=26119"
    // gives "26119" for "class", but "class =26119" gives an empty string. A missing key and an
    // empty value look the same to the caller.
    if (sLine.compare(0, nEq, sKey) != 0) {
        return std::string();
    }
    return sLine.substr(nEq + 1);
}

bool readFWTextLine(std::istream& f, std::string& sLine) {
    sLine.clear();
    std::string sBytes;
    // Tells an empty line, which returns true, from the end of the file, which returns false. A
    // last line without a line feed is still delivered.
    bool bGot = false;
    char ch = 0;
    while (f.get(ch)) {
        bGot = true;
        if (ch == '\n') {
            break;
        }
        sBytes += ch;
    }
    // Reaching the end sets eof and fail but not bad, so this throws for a real read error and not
    // for a short file.
    if (f.bad()) {
        throw std::ios_base::failure("Read error");
    }
    if (!bGot) {
        return false;
    }
    // Drops the carriage return of a CRLF line end; one inside the line is kept.
    if (!sBytes.empty() && sBytes.back() == '\r') {
        sBytes.pop_back();
    }
    sLine = latin1ToUtf8(sBytes);
    return true;
}

bool readFWHeader(std::istream& f, TBl3FileHeader& header) {
    uint16_t* const pNumbers[6] = {&header.zel_bl_ver, &header.zel_class,    &header.zel_verH,
                                   &header.zel_verL,   &header.zel_platform, &header.zel_print};
    std::string sLine;
    // The eight keys are expected in this fixed order, one per line. Afterwards the stream stands
    // at the ninth line, ready for what follows the header.
    for (int nLine = 0; nLine < 8; ++nLine) {
        // Beyond the end of the file every line reads as empty.
        readFWTextLine(f, sLine);
        // A line with another key gives an empty value. For the six numbers strToInt then throws,
        // and the fields already stored keep their new values; a missing generation becomes
        // cNoCode and a missing date stays empty.
        const std::string sValue = getKeyValue(sLine, cHeaderKeys[nLine]);
        if (nLine == 0) {
            header.zel_bl = bootloaderGeneration(sValue);
        } else if (nLine == 7) {
            header.zel_date = sValue;
        } else {
            *pNumbers[nLine - 1] = low16(strToInt(sValue));
        }
    }
    // A header that cannot be read leaves through an exception, so the result is not where to look
    // for a failure.
    return true;
}

// ---- names ---------------------------------------------------------------------------

std::string getClassName(uint16_t nClass, uint16_t nPrint) {
    for (const TPrintVariantClass& variant : cPrintVariantClasses) {
        if (variant.nCode != nClass) {
            continue;
        }
        // cNoCode as print matches none of the listed boards and so ends at the general name,
        // which is what callers without a print rely on.
        if (nPrint == variant.nWlanPrints[0] || nPrint == variant.nWlanPrints[1]) {
            return variant.pWlanName;
        }
        if (nPrint == variant.nBlePrints[0] || nPrint == variant.nBlePrints[1]) {
            return variant.pBleName;
        }
        return variant.pGeneralName;
    }
    return lookupName(cClassNames, nClass);
}

std::string getPlatformName(uint16_t nPlatform) {
    return lookupName(cPlatformNames, nPlatform);
}

std::string getPrintName(uint16_t nPrint) {
    return lookupName(cPrintNames, nPrint);
}

uint16_t checkClass(uint16_t nClass) {
    // The print is not needed to judge a class: a radio-module class such as 26135 has its general
    // name and is accepted without one.
    return checkedCode(getClassName(nClass, cNoCode), nClass);
}

uint16_t checkPlatform(uint16_t nPlatform) {
    // readBootloaderInfo depends on cNoCode here: it skips reading the information block when the
    // platform is unknown.
    return checkedCode(getPlatformName(nPlatform), nPlatform);
}

uint16_t checkPrint(uint16_t nPrint) {
    return checkedCode(getPrintName(nPrint), nPrint);
}

// ---- flash layouts -------------------------------------------------------------------

void getFlashLayout(uint16_t nPlatform, TFlashLayout& layout) {
    // Cleared first, so that a platform without a row leaves default regions and not those of an
    // earlier call.
    layout = TFlashLayout();
    for (const TLayoutRow& row : cFlashLayouts) {
        if (row.nPlatform == nPlatform) {
            for (int i = 0; i < 7; ++i) {
                layout.regions[i] = row.regions[i];
            }
            return;
        }
    }
}

// ---- version texts -------------------------------------------------------------------

std::string versionText(uint16_t nMajor, uint16_t nMinor) {
    char buf[32];
    // The minor number has at least two digits: 1 and 5 give "1.05", 1 and 12 give "1.12". The
    // longest text, "65535.65535", fits the buffer easily.
    std::snprintf(buf, sizeof(buf), "%d.%.2d", static_cast<int>(nMajor), static_cast<int>(nMinor));
    return buf;
}

std::string bootloaderText(uint16_t nGeneration, uint16_t nVersion) {
    char buf[32];
    // No padding here, unlike versionText: 3 and 1 give "3.1".
    std::snprintf(buf, sizeof(buf), "%d.%d", static_cast<int>(nGeneration), static_cast<int>(nVersion));
    return buf;
}
