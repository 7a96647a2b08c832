// The hex digits of the Intel HEX lines that the logger reads and echoes and that the
// firmware files hold: upper case only, as the logger writes them; a lower-case digit
// is no digit to it.
#pragma once

#include <cstdint>
#include <string>

// "0"-"9", "A"-"F" only; anything else returns false and leaves nValue unchanged.
inline bool upperHexDigit(char ch, uint8_t& nValue) {
    if (ch >= '0' && ch <= '9') {
        nValue = static_cast<uint8_t>(ch - '0');
        return true;
    }
    if (ch >= 'A' && ch <= 'F') {
        nValue = static_cast<uint8_t>(ch - 'A' + 10);
        return true;
    }
    return false;
}

// The digit of the low four bits.
inline char upperHexChar(uint8_t nValue) {
    return "0123456789ABCDEF"[nValue & 0x0F];
}

// Two digits, high first.
inline void appendHexByte(std::string& sLine, uint8_t nByte) {
    sLine += upperHexChar(static_cast<uint8_t>(nByte >> 4));
    sLine += upperHexChar(nByte);
}

// The byte of the two digits at pText; false where either is no digit.
inline bool readHexByte(const char* pText, uint8_t& nByte) {
    uint8_t nHi = 0;
    uint8_t nLo = 0;
    if (!upperHexDigit(pText[0], nHi) || !upperHexDigit(pText[1], nLo))
        return false;
    nByte = static_cast<uint8_t>((nHi << 4) | nLo);
    return true;
}
