// The UUCP lock file of the port during whole runs against the simulated logger: another
// live program's lock keeps the logger untouched, a stale one gives way, and this
// program's own lock lasts exactly as long as the run holds the port.
#include "common/spawn.h"
#include "common/uucp_lock.h"
#include "e2e_kit.h"
#include "uExceptions1V0.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

using namespace e2e;
using TNotes = std::vector<TRecorder::TNote>;

namespace {

// Reads the lock file when the run's first notification arrives (the port is open then)
// and, if asked, cancels the run at its first progress.
class TLockWatcher : public TRecorder {
  public:
    TLockWatcher(std::string sLock, bool bCancel) : FsLock(std::move(sLock)), FbCancel(bCancel) {}
    void postNotification(int32_t nCode, int32_t nValue) override {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            if (!FbSeen) {
                FbSeen = true;
                FsDuringRun = readWholeFile(FsLock);
            }
        }
        if (FbCancel && nCode == cNtfProgress)
            gbCancel = true;
        TRecorder::postNotification(nCode, nValue);
    }
    std::string duringRun() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FsDuringRun;
    }

  private:
    const std::string FsLock;
    const bool FbCancel;
    std::mutex FMutex;
    bool FbSeen = false;
    std::string FsDuringRun;
};

class PortLockRun : public E2ETest {
  protected:
    void SetUp() override {
        E2ETest::SetUp();
        if (uucpLockDir().empty())
            GTEST_SKIP() << "no writable lock directory (/run/lock, /var/lock)";
    }
};

} // namespace

// Our own lock holds the port during the run and is gone after every way out.
TEST_F(PortLockRun, OwnLockLastsForTheRunAndGoesOnEveryWayOut) {
    struct TCase {
        const char* sWhat;
        bool bCancel;
        bool bInfoOnly;
        int32_t nFinal;
        int32_t nValue;
    };
    const TCase cases[] = {
        {"success", false, false, cNtfDone, 0},
        {"failure (identification only)", false, true, cNtfError, cErrReadInfoOnly},
        {"cancel", true, false, cNtfError, cErrCancelled},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.sWhat);
        sim::TSimLogger logger(loggerFor(5));
        const std::string sLock = uucpLockFileOf(logger.slavePath());
        gbReadInfoOnly = c.bInfoOnly;
        gbCancel = false;
        TLockWatcher watcher(sLock, c.bCancel);
        TKorvexCommThread::Create(&watcher, TCmd::tCMD0, logger.slavePath());
        ASSERT_TRUE(watcher.waitFinal(std::chrono::seconds(120)));
        EXPECT_TRUE(waitWorkersGone());
        EXPECT_EQ(watcher.last(), (TRecorder::TNote{c.nFinal, c.nValue}));
        EXPECT_EQ(watcher.duringRun(), uucpLockText(::getpid())) << "the port carries this program's lock";
        EXPECT_EQ(readWholeFile(sLock), "") << "the lock is gone with the run";
        EXPECT_EQ(::access(sLock.c_str(), F_OK), -1);
    }
    gbReadInfoOnly = false;
    gbCancel = false;
}

// A terminal program that holds the port: the run ends as not ready, tells why, and
// the logger hears nothing. Once that program has gone, its lock is stale and the
// update runs.
TEST_F(PortLockRun, AnotherProgramsLockRefusesTheRunUntilItsProgramHasGone) {
    sim::TSimLogger logger(loggerFor(5));
    const std::string sLock = uucpLockFileOf(logger.slavePath());
    const pid_t nOther = livingProcess();
    ASSERT_GT(nOther, 0);
    std::ofstream(sLock, std::ios::binary) << uucpLockText(nOther);
    const TNotes busy = runOnce(logger);
    EXPECT_EQ(busy,
              (TNotes{{cNtfPortRefused, portRefusalValue(static_cast<int32_t>(TPortRefusal::Busy), nOther)},
                      {cNtfError, cErrPortNotOpen}}))
        << "the refusal names the process that holds the port";
    EXPECT_EQ(logger.stats().nBytesIn, 0u) << "the logger heard nothing";
    EXPECT_EQ(readWholeFile(sLock), uucpLockText(nOther)) << "the other program's lock stays";

    ::kill(nOther, SIGKILL);
    ::waitpid(nOther, nullptr, 0);
    const TNotes notes = runOnce(logger);
    EXPECT_EQ(notes.back(), (TRecorder::TNote{cNtfDone, 0}));
    EXPECT_EQ(::access(sLock.c_str(), F_OK), -1) << "the stale lock was removed, ours is gone too";
}
