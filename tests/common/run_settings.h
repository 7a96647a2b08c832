// The run settings of one test: as at program start, with the fixed pauses divided so that
// a test runs faster; put back when the test ends, so that no test sees what another left.
#pragma once

#include "uRunSettings.h"

#include <cstdint>

class TRunSettingsScope {
  public:
    explicit TRunSettingsScope(uint32_t nSleepDivisor) {
        resetRunSettings();
        gnSleepDivisor = nSleepDivisor;
    }
    ~TRunSettingsScope() {
        resetRunSettings();
        gnSleepDivisor = 1;
    }
    TRunSettingsScope(const TRunSettingsScope&) = delete;
    TRunSettingsScope& operator=(const TRunSettingsScope&) = delete;
};
