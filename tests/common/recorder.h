// A notification target that records what a worker posts, for tests.
#pragma once

#include "uCommThread.h"
#include "uNotify.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class TRecorder : public TNotifyTarget {
  public:
    using TNote = std::pair<int32_t, int32_t>;

    void postNotification(int32_t nCode, int32_t nValue) override {
        std::lock_guard<std::mutex> lock(FMutex);
        FNotes.emplace_back(nCode, nValue);
        if (nCode == cNtfDone || nCode == cNtfError || nCode == cNtfRepeat)
            ++FnFinals;
        FCond.notify_all();
    }

    // Waits for the run's final notification (0, 10 or 13); false on time-out.
    bool waitFinal(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(FMutex);
        return FCond.wait_for(lock, timeout, [this] { return FnFinals > 0; });
    }

    std::vector<TNote> notes() const {
        std::lock_guard<std::mutex> lock(FMutex);
        return FNotes;
    }

    TNote last() const {
        std::lock_guard<std::mutex> lock(FMutex);
        return FNotes.empty() ? TNote{-1, -1} : FNotes.back();
    }

    int finals() const {
        std::lock_guard<std::mutex> lock(FMutex);
        return FnFinals;
    }

    // Codes only, without progress notifications.
    std::vector<TNote> withoutProgress() const {
        std::vector<TNote> out;
        for (const TNote& n : notes())
            if (n.first != cNtfProgress)
                out.push_back(n);
        return out;
    }

  private:
    mutable std::mutex FMutex;
    std::condition_variable FCond;
    std::vector<TNote> FNotes;
    int FnFinals = 0;
};

// Waits until every worker thread has ended (it frees itself after its last post).
inline bool waitWorkersGone(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (gnWorkersAlive.load() != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
