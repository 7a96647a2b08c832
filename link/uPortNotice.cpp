// The sink of the port's notices, the same on every platform.
#include "uRS232.h"

#include <mutex>
#include <utility>

namespace {
std::mutex gSinkGuard;
std::function<void(TPortNotice)> gfnSink;
} // namespace

void setPortNoticeSink(std::function<void(TPortNotice)> fnSink) {
    const std::lock_guard<std::mutex> guard(gSinkGuard);
    gfnSink = std::move(fnSink);
}

// Told under the guard, so that a sink being replaced is never called after it was let go.
void tellPortNotice(TPortNotice notice) {
    const std::lock_guard<std::mutex> guard(gSinkGuard);
    if (gfnSink)
        gfnSink(notice);
}
