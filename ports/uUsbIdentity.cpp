/*
 * Turns the ID texts of sysfs and of Windows into numbers and compares an adapter with the build's
 * own identity. The parsers share one reader of four hexadecimal digits; the instance ID parser
 * first puts the part before the second backslash through the hardware ID parser and only then
 * looks at the serial number. All of it works on plain strings, and a parser reports bad input by
 * returning false.
 */
#include "uUsbIdentity.h"

#include "korvex_usb_identity.h"

#include <cstdio>

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Four hexadecimal digits at sText[nAt]; false when they are not all there.
bool readFourHex(const std::string& sText, size_t nAt, uint16_t& n) {
    if (nAt + 4 > sText.size())
        return false;
    unsigned nValue = 0;
    for (size_t i = nAt; i < nAt + 4; ++i) {
        const char c = sText[i];
        if (!isHexDigit(c))
            return false;
        // Setting bit 0x20 folds A to F onto a to f: 'B' (0x42) becomes 0x62 and gives 11. This
        // holds only because isHexDigit has already refused everything else.
        const unsigned nDigit = c <= '9' ? unsigned(c - '0') : (unsigned(c | 0x20) - 'a' + 10);
        nValue = nValue * 16 + nDigit;
    }
    n = static_cast<uint16_t>(nValue);
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string withoutTrailingBlanks(std::string s) {
    while (!s.empty() && isBlank(s.back()))
        s.pop_back();
    return s;
}

bool isIdSeparator(char c) {
    return c == '\\' || c == '&' || c == '+';
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether sId holds sTag ("VID_") at nAt, without regard to case.
bool hasTagAt(const std::string& sId, size_t nAt, const char* pTag) {
    for (size_t i = 0; pTag[i] != '\0'; ++i)
        if (nAt + i >= sId.size() || upper(sId[nAt + i]) != pTag[i])
            return false;
    return true;
}

} // namespace

TUsbIdentity loggerUsbIdentity() {
    TUsbIdentity identity;
    identity.nVendor = KORVEX_USB_VENDOR_ID;
    identity.nProduct = KORVEX_USB_PRODUCT_ID;
    identity.sProduct = KORVEX_USB_PRODUCT;
    identity.bHasProduct = !identity.sProduct.empty();
    return identity;
}

bool isLoggerUsbIdentity(const TUsbIdentity& found, const TUsbIdentity& wanted) {
    if (found.nVendor != wanted.nVendor || found.nProduct != wanted.nProduct)
        return false;
    if (wanted.sProduct.empty())
        return true;
    if (!found.bHasProduct)
        return false;
    // Here the blanks at the end count, so only a single line end is taken off the found text;
    // trimming it fully would remove the very blank that has to match.
    if (isBlank(wanted.sProduct.back())) {
        std::string sFound = found.sProduct;
        if (!sFound.empty() && sFound.back() == '\n')
            sFound.pop_back();
        return sFound == wanted.sProduct;
    }
    return withoutTrailingBlanks(found.sProduct) == wanted.sProduct;
}

std::string usbIdentityText(const TUsbIdentity& identity) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", unsigned(identity.nVendor), unsigned(identity.nProduct));
    std::string sText = ids;
    if (identity.bHasProduct)
        sText += " \"" + withoutTrailingBlanks(identity.sProduct) + "\"";
    return sText;
}

bool parseUsbIdAttribute(const std::string& sText, uint16_t& nId) {
    if (sText.size() != 4 && !(sText.size() == 5 && sText[4] == '\n'))
        return false;
    return readFourHex(sText, 0, nId);
}

bool parseHardwareId(const std::string& sId, uint16_t& nVendor, uint16_t& nProduct) {
    int nVendors = 0, nProducts = 0;
    // nEnd is at most the size, so the step past it ends the loop. An empty part carries no tag
    // and is passed over.
    for (size_t nPart = 0; nPart <= sId.size();) {
        size_t nEnd = nPart;
        while (nEnd < sId.size() && !isIdSeparator(sId[nEnd]))
            ++nEnd;
        const bool bVendor = hasTagAt(sId, nPart, "VID_");
        const bool bProduct = hasTagAt(sId, nPart, "PID_");
        if (bVendor || bProduct) {
            uint16_t n = 0;
            // Four characters of tag and four digits make 8, so "VID_04031" is refused and not cut
            // to 0403.
            if (nEnd - nPart != 8 || !readFourHex(sId, nPart + 4, n))
                return false;
            (bVendor ? nVendor : nProduct) = n;
            ++(bVendor ? nVendors : nProducts);
        }
        nPart = nEnd + 1;
    }
    // The outputs may already be overwritten when this is false, so they count only after true.
    return nVendors == 1 && nProducts == 1;
}

bool parseInstanceSerial(const std::string& sInstanceId, std::string& sSerial) {
    const size_t nFirst = sInstanceId.find('\\');
    // A first backslash at index 3 leaves exactly three characters before it, which keeps out
    // "FTDIBUS\...".
    if (nFirst != 3 || !hasTagAt(sInstanceId, 0, "USB"))
        return false;
    const size_t nSecond = sInstanceId.find('\\', nFirst + 1);
    if (nSecond == std::string::npos)
        return false;
    uint16_t nVendor = 0, nProduct = 0;
    if (!parseHardwareId(sInstanceId.substr(0, nSecond), nVendor, nProduct))
        return false;
    const std::string sPart = sInstanceId.substr(nSecond + 1);
    if (sPart.empty() || sPart.find_first_of("\\&") != std::string::npos)
        return false;
    sSerial = sPart;
    return true;
}
