// The hook of a port's open, for test builds.
#include "uPortOpenHook.h"

#ifdef KORVEX_TEST_HOOKS
void (*gPortOpenTestHook)(TPortOpenPoint point) = nullptr;
#endif
