// Collects what a device watch reports on its own thread, for the tests of the watch's
// sources.
#pragma once

#include "uDeviceWatch.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

class TWatchRecorder {
  public:
    TDeviceWatch::TCallback callback() {
        return [this](const std::string& sName, bool bArrived) {
            std::lock_guard<std::mutex> lock(FMutex);
            FEvents.emplace_back(sName, bArrived);
            FChanged.notify_all();
        };
    }
    // The next event, or an empty name with false when none came within the wait.
    std::pair<std::string, bool> next(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(FMutex);
        if (!FChanged.wait_for(lock, wait, [this] { return !FEvents.empty(); }))
            return {std::string(), false};
        auto event = FEvents.front();
        FEvents.pop_front();
        return event;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FEvents.size();
    }

  private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<std::pair<std::string, bool>> FEvents;
};
