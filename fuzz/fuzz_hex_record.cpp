// Fuzz target: the Intel HEX codec. Any text either fails to decode or is a valid line
// that encodes back to itself; any record encodes to a line that decodes back to it.
#include "uFlash.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool bCondition) {
    if (!bCondition)
        std::abort();
}

void decodeAndEncodeBack(const std::string& sText) {
    gsHexLine = sText;
    if (!decodeHexRecord())
        return;
    check(gHexRecord.count <= cMaxHexData);
    check(sText.size() == 2u * gHexRecord.count + 11);
    check(hexChecksum(sText.data() + 1, gHexRecord.count + 5u) == 0);
    check(encodeHexRecord());
    check(gsHexLine == sText);
}

void encodeAndDecodeBack(const uint8_t* pData, size_t nSize) {
    if (nSize < 4)
        return;
    THexRecord record;
    record.count = pData[0];
    record.addrHi = pData[1];
    record.addrLo = pData[2];
    record.recType = pData[3];
    std::memcpy(record.data, pData + 4, std::min<size_t>(nSize - 4, sizeof(record.data)));
    gHexRecord = record;
    if (!encodeHexRecord()) {
        check(record.count > cMaxHexData && gsHexLine == ":");
        return;
    }
    check(decodeHexRecord());
    check(gHexRecord.count == record.count && gHexRecord.addrHi == record.addrHi &&
          gHexRecord.addrLo == record.addrLo && gHexRecord.recType == record.recType);
    check(std::memcmp(gHexRecord.data, record.data, record.count) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    decodeAndEncodeBack(std::string(reinterpret_cast<const char*>(pData), nSize));
    encodeAndDecodeBack(pData, nSize);
    return 0;
}
