// Stands in, in a Windows build, for a test program that needs POSIX, and says why.
#include <gtest/gtest.h>

TEST(PosixOnly, NotRunUnderWine) { GTEST_SKIP() << KORVEX_SKIP_REASON; }
