/*
 * Stateless helpers for port handling: one picks port arrivals and removals out of raw
 * device-change events, the other tidies a typed name.
 */
#include "uPortList.h"

#include <cstring>

bool isComPortChange(uint32_t nEvent, const void* pHeader) {
    if (nEvent != cDbtDeviceArrival && nEvent != cDbtDeviceRemoveComplete)
        return false;
    if (pHeader == nullptr)
        return false;
    // DEV_BROADCAST_HDR: dbch_size, then dbch_devicetype, both 32 bits.
    uint32_t nDeviceType = 0;
    // Copies bytes 4 to 7, which needs no alignment of pHeader.
    std::memcpy(&nDeviceType, static_cast<const unsigned char*>(pHeader) + sizeof(uint32_t),
                sizeof nDeviceType);
    return nDeviceType == cDbtDevtypPort;
}

std::string trimPortName(const std::string& sName) {
    const char* const cBlanks = " \t";
    const std::size_t nFirst = sName.find_first_not_of(cBlanks);
    if (nFirst == std::string::npos)
        return "";
    const std::size_t nLast = sName.find_last_not_of(cBlanks);
    // For " COM10 " the bounds are 1 and 5, giving five characters.
    return sName.substr(nFirst, nLast - nFirst + 1);
}
