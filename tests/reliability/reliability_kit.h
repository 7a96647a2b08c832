// Shared pieces of the reliability tests: a run of the real worker against the simulated
// logger that also checks what every run must leave behind (one final notification, the
// port released before it, no thread and no descriptor left), and the check that a
// logger never runs a half-written image.
#pragma once

#include "engine/e2e_kit.h"
#include "uExceptions1V0.h"
#include "uRS232.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace rel {

using TNote = TRecorder::TNote;
using TNotes = std::vector<TNote>;

inline bool isFinal(int32_t nCode) {
    return nCode == cNtfDone || nCode == cNtfError || nCode == cNtfRepeat;
}

// Entries of a /proc directory, without "." and "..".
inline int countEntries(const char* pDir) {
    DIR* d = ::opendir(pDir);
    if (d == nullptr)
        return -1;
    int n = 0;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    ::closedir(d);
    return n;
}

// Without the descriptor that reads the directory.
inline int openDescriptors() {
    return countEntries("/proc/self/fd") - 1;
}
inline int threads() {
    return countEntries("/proc/self/task");
}

// Descriptors of this process that refer to sPath (also once it has been deleted).
inline std::set<int> descriptorsOn(const std::string& sPath) {
    std::set<int> fds;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr)
        return fds;
    while (dirent* e = ::readdir(d)) {
        char target[512] = {};
        const std::string sLink = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t nLen = ::readlink(sLink.c_str(), target, sizeof(target) - 1);
        if (nLen > 0 && std::string(target, static_cast<size_t>(nLen)).rfind(sPath, 0) == 0)
            fds.insert(std::atoi(e->d_name));
    }
    ::closedir(d);
    return fds;
}

// What a test process holds before a case; compared again when everything of the case
// is gone. A worker thread ends a moment after it counted itself gone, hence the wait.
class TResources {
  public:
    TResources() {
        // A sanitizer's runtime starts a helper thread of its own with the first thread of
        // the process: let that happen before counting. The joined thread itself leaves
        // /proc/self/task a moment after the join returns; counted before that, it would
        // stand for a thread that the case must leave running.
        pid_t nTid = 0;
        std::thread([&nTid] { nTid = static_cast<pid_t>(::syscall(SYS_gettid)); }).join();
        const std::string sTask = "/proc/self/task/" + std::to_string(nTid);
        for (int i = 0; i < 2500 && ::access(sTask.c_str(), F_OK) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        FnFds = openDescriptors();
        FnThreads = threads();
    }

    void expectReleased() const {
        EXPECT_TRUE(waitWorkersGone());
        EXPECT_EQ(gnWorkersAlive.load(), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (threads() > FnThreads && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(threads(), FnThreads) << "a thread was left behind";
        EXPECT_EQ(openDescriptors(), FnFds) << "a descriptor was left open";
    }

  private:
    int FnFds = 0;
    int FnThreads = 0;
};

// Records the notifications and, when the final one arrives, checks that the worker has
// let go of the port: nothing of this process but the simulator's own side holds it (the
// simulator closes its side when the port vanishes), and while the port exists it opens
// at once.
class TFinalRecorder : public TRecorder {
  public:
    explicit TFinalRecorder(const sim::TSimLogger& logger)
        : FsPort(logger.slavePath()), FSimulatorHolds(descriptorsOn(FsPort)) {}

    void postNotification(int32_t nCode, int32_t nValue) override {
        if (isFinal(nCode)) {
            const std::set<int> held = descriptorsOn(FsPort);
            FbReleased =
                std::includes(FSimulatorHolds.begin(), FSimulatorHolds.end(), held.begin(), held.end());
            const TPortHandle h = openComPort(FsPort, cBaudRate);
            FbOpensAtFinal = h != cInvalidPort;
            closeComPort(h);
        }
        TRecorder::postNotification(nCode, nValue);
    }

    bool released() const { return FbReleased; }
    bool opensAtFinal() const { return FbOpensAtFinal; }

  private:
    std::string FsPort;
    std::set<int> FSimulatorHolds;
    bool FbReleased = false;
    bool FbOpensAtFinal = false;
};

// One run of the real worker; checks one final notification, last of all, with the port
// released before it. bPortStays: the port still exists at the end (not vanished).
inline TNotes runChecked(const sim::TSimLogger& logger, bool bPortStays = true) {
    TFinalRecorder rec(logger);
    TKorvexCommThread::Create(&rec, TCmd::tCMD0, logger.slavePath());
    EXPECT_TRUE(rec.waitFinal(std::chrono::seconds(120))) << "the run did not end";
    EXPECT_TRUE(waitWorkersGone());
    const TNotes notes = rec.notes();
    EXPECT_EQ(rec.finals(), 1);
    EXPECT_TRUE(!notes.empty() && isFinal(notes.back().first)) << "the final notification comes last";
    EXPECT_TRUE(rec.released()) << "the port is closed before the final notification";
    if (bPortStays) {
        EXPECT_TRUE(rec.opensAtFinal()) << "the port opens again at the final notification";
    }
    return notes;
}

// A logger that runs an application after a programming session began must have got the
// vector block last, in a session that wrote the whole image before it.
inline void expectNoHalfImage(const sim::TSimLogger& logger, int32_t nImage) {
    if (logger.inBootloader() || logger.writeOrder().empty())
        return;
    EXPECT_TRUE(logger.stats().bVectorWrittenLast) << "runs an application whose vector block was not last";
    SCOPED_TRACE("a logger that runs its application holds the whole image");
    e2e::expectFlashEqualsImage(logger, nImage, true);
}

inline std::string describe(const TNotes& notes) {
    std::string s;
    for (const TNote& n : notes)
        if (n.first != cNtfProgress)
            s += "(" + std::to_string(n.first) + "," + std::to_string(n.second) + ")";
    return s;
}

using sim::faultRule;

} // namespace rel
