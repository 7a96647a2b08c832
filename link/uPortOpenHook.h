// Test builds only: points of a port's open (POSIX) at which a test may change the file
// system, exactly there. Release builds have neither the points nor the hook.
#pragma once

#ifdef KORVEX_TEST_HOOKS
enum class TPortOpenPoint {
    NameResolved,   // the port's name has been resolved, nothing is opened yet
    StaleLockFound, // a lock file was read and is to be removed (stale or unfounded)
};
extern void (*gPortOpenTestHook)(TPortOpenPoint point);

// Calls the hook, if a test set one.
inline void reachPortOpenPoint(TPortOpenPoint point) {
    if (gPortOpenTestHook != nullptr)
        gPortOpenTestHook(point);
}
#endif
