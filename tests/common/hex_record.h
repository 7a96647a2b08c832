// Intel HEX records built byte by byte, independently of the codec under test, for image
// files and lines that tests hand to the updater.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A record of any count and type with a correct checksum, in upper-case hex.
inline std::string hexRecord(uint16_t nAddr, uint8_t nType, const std::vector<uint8_t>& data) {
    static const char* cHex = "0123456789ABCDEF";
    std::vector<uint8_t> b = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(nAddr >> 8),
                              static_cast<uint8_t>(nAddr & 0xFF), nType};
    b.insert(b.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t x : b)
        sum = static_cast<uint8_t>(sum + x);
    b.push_back(static_cast<uint8_t>(0 - sum));
    std::string s = ":";
    for (uint8_t x : b) {
        s += cHex[x >> 4];
        s += cHex[x & 15];
    }
    return s;
}
