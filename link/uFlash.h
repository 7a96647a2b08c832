// CRC-8 of the command frames, and the one process-wide Intel HEX record and line
// through which every hex line is encoded and decoded.
#pragma once

#include <cstdint>
#include <string>

// Dallas/Maxim (1-Wire) CRC-8, reflected polynomial 0x8C, initial value 0.
uint8_t crc8(const uint8_t* pData, uint16_t nLen);

struct THexRecord {
    uint8_t count = 0;
    uint8_t addrHi = 0;
    uint8_t addrLo = 0;
    uint8_t recType = 0;
    uint8_t data[256] = {}; // after a decode the checksum follows the data, at data[count]
};

inline constexpr uint8_t cMaxHexData = 64;

extern THexRecord gHexRecord;
extern std::string gsHexLine; // 8-bit text, no line end

// gHexRecord -> gsHexLine; false (gsHexLine ":") when count is above 64.
bool encodeHexRecord();
// gsHexLine -> gHexRecord; true for a valid line. May partly overwrite gHexRecord.
bool decodeHexRecord();
// Two's complement of the sum of nCount bytes written as hex digit pairs.
uint8_t hexChecksum(const char* pText, uint32_t nCount);
