/*
 * Walks byte strings one UTF-8 sequence at a time to check, escape and unescape them. utf8Length
 * has to accept a sequence first: codePoint and isHiddenCharacter test neither the bounds nor the
 * continuation bytes. terminalText and fromTerminalText share these helpers, so what one escapes
 * is what the other refuses to see unescaped. The way back ends by escaping its result again and
 * comparing, which leaves exactly one shown form for each text.
 */
#include "uCliText.h"

#include <cstdio>

// Overlong forms, surrogates and code points above U+10FFFF are no valid sequences.
size_t utf8Length(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
    uint32_t nCode = 0;
    // 0xC0 and 0xC1 could only begin overlong forms, so two-byte sequences need no overlong test
    // below. ASCII bytes also end in the 0 branch: callers handle them before they ask.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        nCode = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        nCode = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        nCode = c & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to s[i + n - 1].
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 80 AE goes from 0x02 to 0x80 to 0x202E.
        nCode = (nCode << 6) | (byte(i + k) & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, and is overlong; F4 90 80 80 gives 0x110000 and fails
    // the upper limit.
    const bool bOverlong = (n == 3 && nCode < 0x800) || (n == 4 && nCode < 0x10000);
    if (bOverlong || (nCode >= 0xD800 && nCode <= 0xDFFF) || nCode > 0x10FFFF)
        return 0;
    return n;
}

uint32_t codePoint(const std::string& s, size_t i, size_t n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t nCode = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t k = 1; k < n; ++k)
        nCode = (nCode << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    return nCode;
}

bool isHiddenCharacter(const std::string& s, size_t i, size_t n) {
    const uint32_t c = codePoint(s, i, n);
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isShownSafely(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        const size_t n = utf8Length(s, i);
        if (n == 0 || isHiddenCharacter(s, i, n))
            return false;
        i += n;
    }
    return true;
}

std::string terminalText(const std::string& sText) {
    std::string s;
    s.reserve(sText.size());
    char sEscape[8];
    for (size_t i = 0; i < sText.size();) {
        const unsigned char c = static_cast<unsigned char>(sText[i]);
        if (c == '\\') {
            s += "\\\\";
            ++i;
            continue;
        }
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t n = c >= 0x80 ? utf8Length(sText, i) : 0;
        // Control characters below 0x80 and invalid bytes both arrive here. Only one byte is
        // consumed, so the next one is tried as a start of its own.
        if (n == 0) {
            std::snprintf(sEscape, sizeof sEscape, "\\x%02x", c);
            s += sEscape;
            ++i;
        } else if (isHiddenCharacter(sText, i, n)) {
            // Every hidden character lies below U+10000, so four digits are enough, and the fixed
            // width tells the way back where the escape ends.
            std::snprintf(sEscape, sizeof sEscape, "\\u%04x", static_cast<unsigned>(codePoint(sText, i, n)));
            s += sEscape;
            i += n;
        } else {
            s.append(sText, i, n);
            i += n;
        }
    }
    return s;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Upper-case digits are refused because terminalText writes only lower-case ones.
    return -1;
}

// The number of nDigits lower-case hex digits at s[i], -1 when they are not there.
long hexNumber(const std::string& s, size_t i, size_t nDigits) {
    if (i + nDigits > s.size())
        return -1;
    long n = 0;
    for (size_t k = 0; k < nDigits; ++k) {
        const int d = hexValue(s[i + k]);
        if (d < 0)
            return -1;
        n = n * 16 + d;
    }
    return n;
}

// Handles codes up to 0xFFFF, the most that four hex digits give, and does not reject surrogates;
// the caller's hidden-character test does.
void appendUtf8(std::string& s, uint32_t nCode) {
    if (nCode < 0x80) {
        s += static_cast<char>(nCode);
    } else if (nCode < 0x800) {
        s += static_cast<char>(0xC0 | (nCode >> 6));
        s += static_cast<char>(0x80 | (nCode & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (nCode >> 12));
        s += static_cast<char>(0x80 | ((nCode >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (nCode & 0x3F));
    }
}

} // namespace

bool fromTerminalText(const std::string& sShown, std::string& sText) {
    // Cleared before sShown is read, so the two must not be the same string. After a false return
    // sText may hold a partial result.
    sText.clear();
    for (size_t i = 0; i < sShown.size();) {
        const unsigned char c = static_cast<unsigned char>(sShown[i]);
        if (c != '\\') {
            // Only what terminalText leaves as it is may stand unescaped.
            const size_t n = c >= 0x80 ? utf8Length(sShown, i) : (c >= 0x20 && c < 0x7F ? 1 : 0);
            if (n == 0 || (n > 1 && isHiddenCharacter(sShown, i, n)))
                return false;
            sText.append(sShown, i, n);
            i += n;
            continue;
        }
        // A backslash at the very end yields '\0', which matches no kind and is refused.
        const char chKind = i + 1 < sShown.size() ? sShown[i + 1] : '\0';
        if (chKind == '\\') {
            sText += '\\';
            i += 2;
            continue;
        }
        if (chKind == 'x') {
            // A control character of 7 bits, or a byte that is no UTF-8.
            const long nByte = hexNumber(sShown, i + 2, 2);
            // Printable ASCII is never escaped this way, so \x41 is refused.
            if (nByte < 0 || (nByte >= 0x20 && nByte < 0x7F))
                return false;
            sText += static_cast<char>(nByte);
            i += 4;
            continue;
        }
        if (chKind == 'u') {
            const long nCode = hexNumber(sShown, i + 2, 4);
            std::string sCharacter;
            if (nCode < 0x80)
                return false;
            appendUtf8(sCharacter, static_cast<uint32_t>(nCode));
            if (!isHiddenCharacter(sCharacter, 0, sCharacter.size()))
                return false;
            sText += sCharacter;
            i += 6;
            continue;
        }
        return false;
    }
    // A byte escaped as \xNN that is part of valid UTF-8 after all was not written so.
    return terminalText(sText) == sShown;
}
