// A read of a whole reply in a test: nCount bytes, or what came within the port's read
// time-out (200 ms + 1 ms a byte), as the worker reads.
#pragma once

#include "uRS232.h"

#include <chrono>
#include <cstdint>

inline bool readReply(TPortHandle hPort, uint8_t* pData, uint32_t nCount, uint32_t& nRead) {
    using TClock = std::chrono::steady_clock;
    nRead = 0;
    const auto deadline =
        TClock::now() + std::chrono::milliseconds(cReadTimeoutConst + cReadTimeoutPerByte * nCount);
    while (nRead < nCount) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
        uint32_t nGot = 0;
        if (!readCommSome(hPort, pData + nRead, nCount - nRead, left > 0 ? static_cast<uint32_t>(left) : 0,
                          nGot))
            return false;
        if (nGot == 0)
            return true; // the time is up
        nRead += nGot;
    }
    return true;
}
