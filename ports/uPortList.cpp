#include "uPortList.h"

#include <cstring>

bool isComPortChange(uint32_t nEvent, const void* pHeader) {
    if (nEvent != cDbtDeviceArrival && nEvent != cDbtDeviceRemoveComplete)
        return false;
    if (pHeader == nullptr)
        return false;
    // DEV_BROADCAST_HDR: dbch_size, then dbch_devicetype, both 32 bits.
    uint32_t nDeviceType = 0;
    std::memcpy(&nDeviceType, static_cast<const unsigned char*>(pHeader) + sizeof(uint32_t),
                sizeof nDeviceType);
    return nDeviceType == cDbtDevtypPort;
}
