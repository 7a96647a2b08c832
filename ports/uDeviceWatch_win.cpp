// Windows tells the main window about port devices with WM_DEVICECHANGE; nothing
// needs to be watched here.
#include "uDeviceWatch.h"

struct TDeviceWatch::TImpl {
    TSource source;
};

TDeviceWatch::TDeviceWatch(TCallback, TSource source, std::string) : FImpl(new TImpl{source}) {}
TDeviceWatch::~TDeviceWatch() = default;
bool TDeviceWatch::start() {
    return false;
}
void TDeviceWatch::stop() {}
bool TDeviceWatch::isRunning() const {
    return false;
}
TDeviceWatch::TSource TDeviceWatch::source() const {
    return FImpl->source;
}
