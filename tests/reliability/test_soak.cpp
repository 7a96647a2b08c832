// A short soak: updates in a row with line noise, relying on the link's attempts and the
// automatic repeats of the run loop; every update ends with the image in the flash.
#include "uSoak.h"

#include <gtest/gtest.h>

#include <iostream>

TEST(Soak, EveryUpdateEndsWithTheImageInTheFlash) {
    TSoakOptions options; // 12 updates, 1% noise, bursts, read-back differences, erases
    options.pProgress = &std::cout;
    const TSoakFigures f = runSoak(options);
    printFigures(f, std::cout);
    EXPECT_EQ(f.nFailures, 0);
    EXPECT_EQ(f.nSucceeded, options.nUpdates);
    EXPECT_GT(f.nFaults, 0u);
    EXPECT_GE(f.nRepeatsSilent, options.nUpdates / options.nBurstEvery) << "each burst repeats its run";
    EXPECT_GE(f.nRepeatsReadBack, options.nUpdates / options.nMismatchEvery)
        << "each read-back difference repeats its run";
}
