/*
 * Computes a table-driven CRC-8 and converts hex lines to and from binary through one shared
 * record and one shared line. Encoding reads gHexRecord and overwrites gsHexLine; decoding goes
 * the other way, so a result must be taken before the next call replaces it. Neither global is
 * locked here. hexChecksum works on the caller's text and touches neither.
 */
#include "uFlash.h"
#include "uHexDigits.h"

#include <array>

namespace {

// The published Dallas/Maxim table, built once from the reflected polynomial 0x8C.
constexpr std::array<uint8_t, 256> makeCrc8Table() {
    std::array<uint8_t, 256> table{};
    for (int n = 0; n < 256; ++n) {
        uint8_t crc = static_cast<uint8_t>(n);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
        table[n] = crc;
    }
    return table;
}

constexpr std::array<uint8_t, 256> cCrc8Table = makeCrc8Table();
// Entry 1 traced through the eight shifts: 8C, 46, 23, 9D, C2, 61, BC, 5E.
static_assert(cCrc8Table[1] == 0x5E && cCrc8Table[2] == 0xBC && cCrc8Table[3] == 0xE2 &&
              cCrc8Table[4] == 0x61);

// Does no bounds check: the caller must know that nPos and nPos + 1 lie inside the line.
bool readPair(const std::string& sLine, size_t nPos, uint8_t& nByte) {
    return readHexByte(sLine.data() + nPos, nByte);
}

} // namespace

THexRecord gHexRecord;
std::string gsHexLine;

// An empty input gives 0, and so does data followed by its own CRC, since entry 0 is 0.
uint8_t crc8(const uint8_t* pData, uint16_t nLen) {
    uint8_t crc = 0;
    for (uint16_t i = 0; i < nLen; ++i)
        crc = cCrc8Table[crc ^ pData[i]];
    return crc;
}

bool encodeHexRecord() {
    gsHexLine.assign(1, ':');
    const THexRecord& r = gHexRecord;
    if (r.count > cMaxHexData)
        return false;
    // The colon plus two digits for each of four header bytes and the checksum make 11; 16 data
    // bytes give 43.
    gsHexLine.reserve(2u * r.count + 11u);
    uint8_t sum = 0;
    const uint8_t head[4] = {r.count, r.addrHi, r.addrLo, r.recType};
    for (uint8_t b : head) {
        appendHexByte(gsHexLine, b);
        sum = static_cast<uint8_t>(sum + b);
    }
    for (int i = 0; i < r.count; ++i) {
        appendHexByte(gsHexLine, r.data[i]);
        sum = static_cast<uint8_t>(sum + r.data[i]);
    }
    appendHexByte(gsHexLine, static_cast<uint8_t>(0 - sum));
    return true;
}

bool decodeHexRecord() {
    const std::string& s = gsHexLine;
    THexRecord& r = gHexRecord;
    if (s.size() < 11 || s[0] != ':')
        return false;
    if (!readPair(s, 1, r.count))
        return false;
    if (r.count > cMaxHexData)
        return false;
    // The exact length keeps every later readPair inside the line.
    if (s.size() != 2u * r.count + 11u)
        return false;
    uint8_t* fields[3] = {&r.addrHi, &r.addrLo, &r.recType};
    size_t pos = 3;
    for (uint8_t* pField : fields) {
        if (!readPair(s, pos, *pField))
            return false;
        pos += 2;
    }
    // Data bytes, then the checksum at data[count].
    for (int i = 0; i <= r.count; ++i, pos += 2)
        if (!readPair(s, pos, r.data[i]))
            return false;
    uint8_t sum = static_cast<uint8_t>(r.count + r.addrHi + r.addrLo + r.recType);
    for (int i = 0; i <= r.count; ++i)
        sum = static_cast<uint8_t>(sum + r.data[i]);
    // The stored checksum is in the sum, so a valid line wraps to 0: 01 + FF = 0x100.
    return sum == 0;
}

// pText must hold 2 * nCount characters; "00000001" with nCount 4 gives 0xFF.
uint8_t hexChecksum(const char* pText, uint32_t nCount) {
    // A character that is not a hex digit counts as 0; such a line is rejected later
    // by the caller's decode or comparison all the same.
    uint8_t sum = 0;
    for (uint32_t i = 0; i < nCount; ++i) {
        uint8_t hi = 0;
        uint8_t lo = 0;
        upperHexDigit(pText[2 * i], hi);
        upperHexDigit(pText[2 * i + 1], lo);
        sum = static_cast<uint8_t>(sum + ((hi << 4) | lo));
    }
    return static_cast<uint8_t>(0 - sum);
}
