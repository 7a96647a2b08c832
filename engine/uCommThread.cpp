#include "uCommThread.h"

#include "uExceptions1V0.h"
#include "uFlash.h"
#include "uRunSettings.h"

#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace {
void startDetached(void (*pfnMain)(TCommThread*), TCommThread* pThread) {
    std::thread(pfnMain, pThread).detach();
}
} // namespace

TCommThreadClass gCommThreadClass = &TCommThread::Create;
TThreadStarter gStartThread = &startDetached;
std::atomic<int> gnWorkersAlive{0};

TCommThread* TCommThread::Create(TNotifyTarget* hWindow, TCmd cmd, const std::string& sPort) {
    return (new TCommThread(hWindow, cmd, sPort))->start();
}

TCommThread::TCommThread(TNotifyTarget* hWindow, TCmd cmd, const std::string& sPort)
    : FCmd(cmd), FhWindow(hWindow), FsPort(sPort) {}

// A worker whose thread never started has run nothing and holds no port; it ends like
// a run that failed with a foreign exception, so that whoever waits for the end of the
// run gets it, and nothing stays counted.
TCommThread* TCommThread::start() {
    ++gnWorkersAlive;
    try {
        gStartThread(&TCommThread::threadMain, this);
        return this;
    } catch (...) {
        post(cNtfError, 0);
        delete this;
        --gnWorkersAlive;
        return nullptr;
    }
}

void TCommThread::threadMain(TCommThread* pThread) {
    pThread->Execute();
    // The worker frees itself; nobody waits for it.
    delete pThread;
    --gnWorkersAlive;
}

namespace {
// Closes the port on every way out of the run, before the final notification.
class TPortGuard {
  public:
    explicit TPortGuard(std::function<void()> fnClose) : FfnClose(std::move(fnClose)) {}
    ~TPortGuard() { FfnClose(); }
    TPortGuard(const TPortGuard&) = delete;
    TPortGuard& operator=(const TPortGuard&) = delete;

  private:
    std::function<void()> FfnClose;
};
} // namespace

void TCommThread::Execute() {
    try {
        TPortOpenFailure failure;
        FhPort = openComPort(FsPort, cBaudRate, &failure);
        if (FhPort == cInvalidPort) {
            // The outcome stays "not ready"; the reason, where the system gave one, goes
            // before it so that the user learns what to do about it.
            if (failure.reason != TPortRefusal::None)
                post(cNtfPortRefused, portRefusalValue(static_cast<int32_t>(failure.reason), failure.nGroup));
            throw EZel::Create(cErrPortNotOpen);
        }
        {
            TPortGuard guard([this] { closePort(); });
            resetProgress();
            sendCommand(false, cWakeCommand);
            zelSleep(cWakePauseMs);
            sendCommand(false, cWakeCommand);
            zelSleep(cWakePauseMs);
            runCommand();
        }
        post(cNtfDone, static_cast<int32_t>(FCmd));
    } catch (const EZel& e) {
        if (e.iException == cErrNoAnswer)
            post(cNtfRepeat, static_cast<int32_t>(FCmd));
        else
            post(cNtfError, e.iException);
    } catch (...) {
        post(cNtfError, 0);
    }
}

void TCommThread::runCommand() {
    doCommand();
}

void TCommThread::post(int32_t nCode, int32_t nValue) {
    if (FhWindow != nullptr)
        FhWindow->postNotification(nCode, nValue);
}

void TCommThread::closePort() {
    if (FhPort != cInvalidPort) {
        closeComPort(FhPort);
        FhPort = cInvalidPort;
    }
}

void TCommThread::resetProgress() {
    FnProgres = 0;
}

void TCommThread::setProgress(int32_t nPos, int32_t nTotal) {
    int32_t nPercent = 0;
    // 32-bit arithmetic as the progress always had; an overflow or a zero total gives 0.
    int64_t nProduct = int64_t{nPos} * 99;
    if (nTotal != 0 && nProduct >= std::numeric_limits<int32_t>::min() &&
        nProduct <= std::numeric_limits<int32_t>::max() &&
        !(nProduct == std::numeric_limits<int32_t>::min() && nTotal == -1))
        nPercent = static_cast<int32_t>(nProduct) / nTotal;
    if (nPercent < 0)
        nPercent = 0;
    if (nPercent > 99)
        nPercent = 99;
    if (nPercent != FnProgres) {
        FnProgres = nPercent;
        post(cNtfProgress, nPercent);
    }
}

bool TCommThread::exchangeFrame(bool bReply) {
    if (!clearCommError(FhPort))
        throw EZel::Create(cErrPortCall, "ClearCommError");
    if (!purgeComm(FhPort))
        throw EZel::Create(cErrPortCall, "PurgeComm");
    uint32_t nWritten = 0;
    if (!writeComm(FhPort, FTxBuffer, cFrameSize, nWritten))
        throw EZel::Create(cErrPortCall, "WriteFile");
    if (nWritten < cFrameSize)
        return false;
    if (!bReply)
        return true;
    uint32_t nRead = 0;
    if (!readComm(FhPort, FRxBuffer, cFrameSize, nRead))
        throw EZel::Create(cErrPortCall, "ReadFile");
    if (nRead < cFrameSize)
        return false;
    if (crc8(FRxBuffer, cFrameSize - 1) != FRxBuffer[cFrameSize - 1])
        return false;
    if (FRxBuffer[0] & 0x20)
        throw EZel::Create(cErrLoggerError, "ZEL Exception!");
    return true;
}

bool TCommThread::sendCommand(bool bReply, uint8_t nCmd, uint8_t nPar1, uint8_t nPar2, uint8_t nPar3,
                              uint8_t nPar4, uint8_t nPar5, uint8_t nPar6) {
    if (nCmd == cWakeCommand) {
        std::memset(FTxBuffer, 0, cFrameSize);
    } else {
        const uint8_t frame[cFrameSize - 1] = {
            static_cast<uint8_t>(nCmd | 0x80), nPar1, nPar2, nPar3, nPar4, nPar5, nPar6};
        std::memcpy(FTxBuffer, frame, sizeof(frame));
        FTxBuffer[cFrameSize - 1] = crc8(FTxBuffer, cFrameSize - 1);
    }
    for (int nAttempt = 1;; ++nAttempt) {
        if (gbCancel && !FbCancelIgnored)
            throw EZel::Create(cErrCancelled);
        if (exchangeFrame(bReply))
            return true;
        if (nAttempt == cMaxAttempts)
            throw EZel::Create(cErrNoAnswer);
        zelSleep(cRetryPauseMs);
    }
}

bool TCommThread::exchangeLine(const std::string& sLine, uint8_t nCount) {
    FRxCnt = 0;
    if (!clearCommError(FhPort))
        throw EZel::Create(cErrPortCall, "ClearCommError");
    if (!purgeComm(FhPort))
        throw EZel::Create(cErrPortCall, "PurgeComm");
    // Both counts are one byte wide; no line is longer than 139 characters.
    const uint8_t nTxCnt = static_cast<uint8_t>(sLine.size());
    const uint8_t nRxCnt = static_cast<uint8_t>(2 * nCount + 11);
    uint32_t nWritten = 0;
    if (!writeComm(FhPort, reinterpret_cast<const uint8_t*>(sLine.data()), nTxCnt, nWritten))
        throw EZel::Create(cErrPortCall, "WriteFile");
    if (nWritten < nTxCnt)
        throw EZel::Create(cErrPortCall, "WriteFile <> txCnt");
    if (nCount == 0)
        return true;
    uint32_t nRead = 0;
    if (!readComm(FhPort, FRxBuffer, nRxCnt, nRead))
        throw EZel::Create(cErrPortCall, "ReadFile");
    FRxCnt = nRxCnt;
    if (nRead < nRxCnt)
        return false;
    return hexChecksum(reinterpret_cast<const char*>(FRxBuffer) + 1, nCount + 5u) == 0;
}

bool TCommThread::sendLine(const std::string& sLine, uint8_t nCount, bool bRaise) {
    for (int nAttempt = 1;; ++nAttempt) {
        if (gbCancel && !FbCancelIgnored)
            throw EZel::Create(cErrCancelled);
        if (exchangeLine(sLine, nCount))
            return true;
        if (nAttempt == cMaxAttempts) {
            if (bRaise)
                throw EZel::Create(cErrNoAnswer);
            return false;
        }
        zelSleep(cRetryPauseMs);
    }
}

void TCommThread::getReply(std::string& sReply) const {
    sReply.assign(reinterpret_cast<const char*>(FRxBuffer), static_cast<size_t>(FRxCnt));
}
