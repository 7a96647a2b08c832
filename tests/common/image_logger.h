// A simulated logger made for a built-in image, and the image's data records to compare
// its flash with. Free of the test framework: the soak program uses it too (POSIX only,
// like the simulated logger).
#pragma once

#include "uFWVersions.h"
#include "uSimLogger.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// A logger whose bootloader, platform and print fit built-in image nIndex.
inline sim::TSimConfig loggerFor(int32_t nIndex) {
    const TBl3FileHeader h = getFWHeader(nIndex);
    sim::TSimConfig c;
    c.nBlClass = h.zel_bl == 2 ? 0xC801 : 0xC802;
    c.nBlVersion = h.zel_bl_ver;
    c.nPlatform = h.zel_platform;
    c.nPrint = h.zel_print;
    c.nUpdateClass = h.zel_class;
    return c;
}

inline uint8_t hexByte(const std::string& s, size_t nPos) {
    return static_cast<uint8_t>(std::stoi(s.substr(nPos, 2), nullptr, 16));
}

// One 64-byte data record of an image file.
struct TDataRecord {
    int32_t nLine = 0;     // its line among the image's lines
    uint32_t nAddress = 0; // as the record gives it: a block number where blocks are addressed
    std::vector<uint8_t> bytes;

    uint32_t byteAddress(bool bBlockAddresses) const { return bBlockAddresses ? nAddress * 64 : nAddress; }
};

// The 64-byte data records of built-in image nIndex, in the file's order; other records
// are not written to the flash.
inline std::vector<TDataRecord> dataRecords(int32_t nIndex) {
    std::vector<TDataRecord> records;
    for (int32_t j = 0; j < getFWLastLine(nIndex); ++j) {
        TBl3FileHeader h;
        int32_t nDummy = 0;
        std::u16string sWide;
        getFWData(nIndex, cFWDataLine, j, h, nDummy, sWide);
        const std::string s = toAnsi(sWide);
        if (s.size() != 139 || s.substr(7, 2) != "00")
            continue;
        TDataRecord r;
        r.nLine = j;
        r.nAddress = (hexByte(s, 3) << 8) | hexByte(s, 5);
        for (size_t k = 0; k < 64; ++k)
            r.bytes.push_back(hexByte(s, 9 + 2 * k));
        records.push_back(std::move(r));
    }
    return records;
}

// Whether the logger's flash holds the record's bytes at its address.
inline bool flashHolds(const sim::TSimLogger& logger, const TDataRecord& r, bool bBlockAddresses) {
    return logger.flashBytes(r.byteAddress(bBlockAddresses), 64) == r.bytes;
}

} // namespace kit
