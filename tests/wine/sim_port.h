// The COM port behind which run_with_sim.sh serves the simulated logger: it names it in
// KORVEX_SIM_PORT for the Windows test programs it runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

inline std::string simPort() {
    const char* p = std::getenv("KORVEX_SIM_PORT");
    return p != nullptr ? p : "";
}

#define REQUIRE_SIM_PORT()                                                                                   \
    if (simPort().empty())                                                                                   \
    GTEST_SKIP() << "KORVEX_SIM_PORT is not set: this test needs the simulated logger behind a COM port "    \
                    "(tests/wine/run_with_sim.sh, which ctest uses)"
