// A worker whose thread cannot be created: the run ends as any failed run does, on the
// caller's thread, and nothing is left counted or open. Natively and under Wine.
#include "common/recorder.h"
#include "uCommThread.h"
#include "uExceptions1V0.h"
#include "uKorvexCommThread.h"
#include "uRunSettings.h"

#include <gtest/gtest.h>

#include <system_error>

#ifndef _WIN32
#include "common/pty_peer.h"
#endif

namespace {

using TNotes = std::vector<TRecorder::TNote>;

// Makes every thread start fail while it lives, as a process out of threads does.
class TFailingThreadStart {
  public:
    TFailingThreadStart() {
        gStartThread = [](void (*)(TCommThread*), TCommThread*) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
    }
    ~TFailingThreadStart() { gStartThread = FSaved; }
    TFailingThreadStart(const TFailingThreadStart&) = delete;
    TFailingThreadStart& operator=(const TFailingThreadStart&) = delete;

  private:
    TThreadStarter FSaved = gStartThread;
};

struct TCreator {
    const char* sName;
    TCommThreadClass fnCreate;
};

} // namespace

TEST(WorkerStart, ThreadThatCannotBeCreatedEndsTheRunLikeAnyFailure) {
    resetRunSettings();
#ifdef _WIN32
    const std::string sPort = "COM250";
#else
    TPtyPeer peer; // a port that exists, so that "left open" could show
    const std::string sPort = peer.slavePath();
#endif
    const TCreator creators[] = {{"TCommThread", &TCommThread::Create},
                                 {"TKorvexCommThread", &TKorvexCommThread::Create}};
    for (const TCreator& c : creators) {
        SCOPED_TRACE(c.sName);
        const int nAliveBefore = gnWorkersAlive.load();
        TRecorder rec;
        TCommThread* pThread = reinterpret_cast<TCommThread*>(1);
        {
            TFailingThreadStart failing;
            EXPECT_NO_THROW(pThread = c.fnCreate(&rec, TCmd::tCMD1, sPort));
        }
        EXPECT_EQ(pThread, nullptr);
        // Posted before Create returned: the caller learns the end of the run at once.
        EXPECT_EQ(rec.notes(), (TNotes{{cNtfError, 0}})) << "one final notification: a failure without code";
        EXPECT_EQ(gnWorkersAlive.load(), nAliveBefore) << "the worker that never ran is not counted";
#ifndef _WIN32
        const TPortHandle h = openComPort(sPort, cBaudRate);
        EXPECT_NE(h, cInvalidPort) << "the port is free";
        closeComPort(h);
        EXPECT_TRUE(peer.allReceived().empty()) << "nothing was sent";
#endif
    }

    // With threads to be had again, the next run starts and ends as usual.
    TRecorder rec;
#ifdef _WIN32
    const char* sMissing = "COM249"; // a COM name without a device
#else
    const char* sMissing = "ttyKorvexMissing8";
#endif
    ASSERT_NE(TCommThread::Create(&rec, TCmd::tCMD0, sMissing), nullptr);
    ASSERT_TRUE(rec.waitFinal());
    EXPECT_EQ(rec.notes(), (TNotes{{cNtfError, cErrPortNotOpen}}));
    EXPECT_TRUE(waitWorkersGone());
}
