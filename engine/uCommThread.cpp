#include "uCommThread.h"

#include "uExceptions1V0.h"
#include "uFlash.h"
#include "uHexDigits.h"
#include "uRunSettings.h"

#include <algorithm>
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
            if (failure.reason != TPortRefusal::None) {
                const int64_t nDetail =
                    failure.reason == TPortRefusal::Busy ? failure.nHolder : failure.nGroup;
                post(cNtfPortRefused, portRefusalValue(static_cast<int32_t>(failure.reason), nDetail));
            }
            throw EZel::Create(cErrPortNotOpen);
        }
        {
            TPortGuard guard([this] { closePort(); });
            resetProgress();
            // The pauses after the wake frames drop what is still on its way: the late
            // answers of a run that ended before, which no request of this run asked for.
            sendCommand(false, cWakeCommand);
            drainInput(cWakePauseMs);
            sendCommand(false, cWakeCommand);
            drainInput(cWakePauseMs);
            runCommand();
        }
        post(cNtfDone, static_cast<int32_t>(FCmd));
    } catch (const EZel& e) {
        postLoggerState();
        if (e.iException == cErrNoAnswer)
            post(cNtfRepeat, static_cast<int32_t>(FCmd));
        else
            post(cNtfError, e.iException);
    } catch (...) {
        postLoggerState();
        post(cNtfError, 0);
    }
}

void TCommThread::postLoggerState() {
    if (FnLoggerState != 0)
        post(cNtfLoggerState, FnLoggerState);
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

TLineScan scanLineReply(const std::string& sReceived, const std::string& sLine, uint8_t nCount) {
    const size_t nLength = 2u * nCount + 11u;
    // A data line is answered by its own echo; a request only by a line of its count.
    const bool bEcho = sLine.size() == nLength && sLine.compare(7, 2, "00") == 0;
    TLineScan scan;
    size_t nPos = 0;
    for (;;) {
        const size_t nColon = sReceived.find(':', nPos);
        if (nColon == std::string::npos) {
            scan.nStart = sReceived.size();
            scan.nNeed = nLength;
            return scan;
        }
        scan.nStart = nColon;
        if (sReceived.size() < nColon + 3) {
            scan.nNeed = nColon + nLength - sReceived.size();
            return scan;
        }
        uint8_t nFound = 0;
        if (!readHexByte(sReceived.data() + nColon + 1, nFound)) {
            nPos = nColon + 1; // no line begins here
            continue;
        }
        const size_t nFoundLength = 2u * nFound + 11u;
        const size_t nNext = sReceived.find(':', nColon + 1);
        if (nNext != std::string::npos && nNext < nColon + nFoundLength) {
            nPos = nNext; // a piece, cut short by the next line
            continue;
        }
        if (sReceived.size() < nColon + nFoundLength) {
            scan.nNeed = nColon + nFoundLength - sReceived.size();
            return scan;
        }
        nPos = nColon + nFoundLength;
        if (hexChecksum(sReceived.data() + nColon + 1, nFound + 5u) != 0)
            continue; // garbled: whatever it was, it is no answer
        if (nFound != nCount) {
            scan.bOtherLine = true;
            continue;
        }
        if (bEcho && sReceived.compare(nColon, nLength, sLine) != 0) {
            if (sReceived.compare(nColon + 1, 8, sLine, 1, 8) != 0)
                scan.bOtherLine = true; // the echo of another line
            else if (scan.nDiffering == std::string::npos)
                scan.nDiffering = nColon;
            continue;
        }
        scan.bFound = true;
        scan.nNeed = 0;
        return scan;
    }
}

bool replyMatchesTie(const uint8_t* pReply, const TReplyTie& tie) {
    if (tie.nSubCommand >= 0 && pReply[1] != tie.nSubCommand)
        return false;
    if (tie.nBlock >= 0 && (pReply[3] | pReply[4] << 8) != tie.nBlock)
        return false;
    return true;
}

uint32_t TCommThread::readSome(uint8_t* pData, uint32_t nCount, TClock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    uint32_t nRead = 0;
    if (!readCommSome(FhPort, pData, nCount, left > 0 ? static_cast<uint32_t>(left) : 0, nRead))
        throw EZel::Create(cErrPortCall, "ReadFile");
    if (nRead > 0)
        FLastByteAt = TClock::now();
    return nRead;
}

// nCount bytes, or what came by the deadline; nothing is read after it.
uint32_t TCommThread::readUntil(uint8_t* pData, uint32_t nCount, TClock::time_point deadline) {
    uint32_t nRead = 0;
    while (nRead < nCount && TClock::now() < deadline) {
        const uint32_t n = readSome(pData + nRead, nCount - nRead, deadline);
        if (n == 0)
            break;
        nRead += n;
    }
    return nRead;
}

void TCommThread::drainInput(uint32_t nMinMs) {
    drainFor(std::chrono::microseconds(zelPauseMicroseconds(nMinMs)));
}

void TCommThread::drainFor(std::chrono::microseconds minLength) {
    const TClock::time_point start = TClock::now();
    const TClock::time_point minEnd = start + minLength;
    const TClock::time_point hardEnd = std::max(minEnd, start + std::chrono::milliseconds(cMaxDrainMs));
    // Quiet is counted from bytes that arrive during this drain only: what came before it
    // says nothing about what is still on its way.
    TClock::time_point quietEnd = minEnd;
    uint8_t dropped[256];
    for (;;) {
        const TClock::time_point end = std::min(std::max(minEnd, quietEnd), hardEnd);
        const TClock::time_point now = TClock::now();
        if (now >= end)
            return;
        // A cancel is taken at the next attempt; a long drain does not hold it up.
        if (gbCancel && !FbCancelIgnored && now >= minEnd)
            return;
        if (readSome(dropped, sizeof(dropped), std::min(end, now + std::chrono::milliseconds(50))) > 0)
            quietEnd = FLastByteAt + std::chrono::milliseconds(cQuietMs);
    }
}

void TCommThread::dropLateAnswers(int nAttempt) {
    // Attempts that went unanswered may still be answered, one after the other: after a
    // repeat the first of those answers is waited for as long as a drain waits for quiet.
    const TClock::time_point waitEnd = TClock::now() + std::chrono::milliseconds(nAttempt > 1 ? cQuietMs : 0);
    uint8_t dropped[256];
    if (readSome(dropped, sizeof(dropped), waitEnd) > 0)
        drainFor(std::chrono::milliseconds(cQuietMs));
}

// A reply with the error bit ends the run, so before it is believed the line must stay
// quiet behind it, or bring only the same reply again: bytes of another kind behind it
// mean that it may be a piece of an earlier answer (an echo's ":" carries the error bit).
bool TCommThread::errorReplyStandsAlone() {
    uint8_t behind[cFrameSize] = {};
    const uint32_t n = readUntil(behind, cFrameSize, TClock::now() + std::chrono::milliseconds(cQuietMs));
    if (n == 0)
        return true;
    return n == cFrameSize && std::memcmp(behind, FRxBuffer, cFrameSize) == 0;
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
    const TClock::time_point deadline =
        TClock::now() + std::chrono::milliseconds(cReadTimeoutConst + cReadTimeoutPerByte * cFrameSize);
    // The first good reply that belongs to the request is taken. A reply of another
    // request (its tied fields differ) is passed over for the one behind it; a frame
    // carries no mark where it begins, so bytes that fail the CRC fail the attempt.
    for (;;) {
        if (readUntil(FRxBuffer, cFrameSize, deadline) < cFrameSize)
            return false;
        if (crc8(FRxBuffer, cFrameSize - 1) != FRxBuffer[cFrameSize - 1])
            return false;
        const bool bErrorBit = (FRxBuffer[0] & 0x20) != 0;
        if (bErrorBit) {
            if (!errorReplyStandsAlone())
                return false;
            throw EZel::Create(cErrLoggerError, "ZEL Exception!");
        }
        if (replyMatchesTie(FRxBuffer, FReplyTie))
            return true;
    }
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
    // The tie holds for this request only, however it ends.
    struct TTieScope {
        TReplyTie& tie;
        ~TTieScope() { tie = TReplyTie{}; }
    } tieScope{FReplyTie};
    for (int nAttempt = 1;; ++nAttempt) {
        if (gbCancel && !FbCancelIgnored)
            throw EZel::Create(cErrCancelled);
        if (exchangeFrame(bReply)) {
            // A duplicate of the reply, or the late answers to the attempts before, are
            // dropped here so that none of them is taken for the next request's.
            if (bReply)
                dropLateAnswers(nAttempt);
            return true;
        }
        if (nAttempt == cMaxAttempts)
            throw EZel::Create(cErrNoAnswer);
        drainInput(cRetryPauseMs);
    }
}

bool TCommThread::exchangeLine(const std::string& sLine, uint8_t nCount) {
    FRxCnt = 0;
    FbAttemptOtherLine = false;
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
    const TClock::time_point deadline =
        TClock::now() + std::chrono::milliseconds(cReadTimeoutConst + cReadTimeoutPerByte * nRxCnt);
    std::string sReceived;
    std::string sDiffering;
    for (;;) {
        const TLineScan scan = scanLineReply(sReceived, sLine, nCount);
        FbAttemptOtherLine = FbAttemptOtherLine || scan.bOtherLine;
        if (scan.bFound) {
            std::memcpy(FRxBuffer, sReceived.data() + scan.nStart, nRxCnt);
            FRxCnt = nRxCnt;
            return true;
        }
        if (sDiffering.empty() && scan.nDiffering != std::string::npos)
            sDiffering = sReceived.substr(scan.nDiffering, nRxCnt);
        // Bytes before the answer's start answer an earlier request: dropped.
        sReceived.erase(0, scan.nStart);
        uint8_t chunk[cBufferSize];
        const uint32_t nWant = static_cast<uint32_t>(std::min<size_t>(scan.nNeed, sizeof(chunk)));
        const uint32_t n = TClock::now() < deadline ? readSome(chunk, nWant, deadline) : 0;
        if (n == 0)
            break;
        sReceived.append(reinterpret_cast<const char*>(chunk), n);
    }
    // The time is up. An echo of this line that differs from it is the logger's read-back:
    // the caller's comparison reports it. Otherwise what came of the answer, if anything;
    // the attempt failed.
    const std::string& sKept = sDiffering.empty() ? sReceived : sDiffering;
    std::memcpy(FRxBuffer, sKept.data(), std::min<size_t>(sKept.size(), nRxCnt));
    FRxCnt = nRxCnt;
    return !sDiffering.empty();
}

bool TCommThread::sendLine(const std::string& sLine, uint8_t nCount, bool bRaise) {
    // An invalid answer only when the logger answered every attempt with another line.
    bool bAllOther = nCount != 0;
    FbOtherAnswer = false;
    for (int nAttempt = 1;; ++nAttempt) {
        if (gbCancel && !FbCancelIgnored)
            throw EZel::Create(cErrCancelled);
        if (exchangeLine(sLine, nCount)) {
            // As for frames: what follows the answer is dropped before the next request.
            if (nCount != 0)
                dropLateAnswers(nAttempt);
            return true;
        }
        bAllOther = bAllOther && FbAttemptOtherLine;
        if (nAttempt == cMaxAttempts) {
            FbOtherAnswer = bAllOther;
            if (bRaise)
                throw EZel::Create(cErrNoAnswer);
            return false;
        }
        drainInput(cRetryPauseMs);
    }
}

void TCommThread::getReply(std::string& sReply) const {
    sReply.assign(reinterpret_cast<const char*>(FRxBuffer), static_cast<size_t>(FRxCnt));
}
