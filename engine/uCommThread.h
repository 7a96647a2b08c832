// The worker: one run against the logger on its own thread. It opens the port, wakes
// the logger, runs the command body, closes the port and posts how the run ended.
// It also carries the frame and line exchanges so that a body has all it needs.
#pragma once

#include "uNotify.h"
#include "uRS232.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

enum class TCmd : uint8_t { tCMD0 = 0, tCMD1 = 1, tCMD2 = 2 };

// Guard values the logger's firmware expects in the switch, erase-block and closing
// frames: the maker's data, a build setting (KORVEX_GUARD_A, KORVEX_GUARD_B).
inline constexpr uint8_t cGuardA = KORVEX_GUARD_A;
inline constexpr uint8_t cGuardB = KORVEX_GUARD_B;

// Counts and pauses of the link, in one place.
inline constexpr int cMaxAttempts = 5;
inline constexpr uint32_t cRetryPauseMs = 100;
inline constexpr uint32_t cWakePauseMs = 100;
inline constexpr uint8_t cWakeCommand = 255;
inline constexpr int cFrameSize = 8;
inline constexpr int cBufferSize = 1501;
// A logger that was late answers every attempt it heard, one after the other: the line is
// taken as settled once nothing has come for this long (a line's echo takes 145 ms at
// 9600 baud, and the logger hears the next attempt in as long before it answers it).
inline constexpr uint32_t cQuietMs = 250;
// A drain ends after this long even while bytes keep coming; the exchange then fails on
// whatever it meets, and its attempts run out as they would on a noisy line.
inline constexpr uint32_t cMaxDrainMs = 3000;

// Where the answer to a hex line lies among the bytes received since it was sent. A late
// reply to an earlier request, a duplicate echo or a piece of one can come first: a line
// begins with ":" and is 2 * count + 11 characters long, so such bytes are passed over when
// their count differs from the answer's, when a ":" cuts them short, or, for a data line,
// when they echo another line (count, address and type differ from the line sent).
struct TLineScan {
    bool bFound = false;     // the answer begins at nStart and is whole
    size_t nStart = 0;       // the bytes before nStart are no part of the answer
    size_t nNeed = 1;        // when not found: at least this many bytes more are needed
    bool bOtherLine = false; // a whole line with a good checksum was passed over
};
TLineScan scanLineReply(const std::string& sReceived, const std::string& sLine, uint8_t nCount);

class TCommThread;
// Creates and starts a worker of some class; the worker frees itself. nullptr when its
// thread could not be started (the run has then already ended, see TCommThread::Create).
using TCommThreadClass = TCommThread* (*)(TNotifyTarget* hWindow, TCmd cmd, const std::string& sPort);
extern TCommThreadClass gCommThreadClass;

// Starts pfnMain(pThread) on a new detached thread; throws (std::system_error, as
// std::thread does) when no thread can be had. Process-wide so that tests can make the
// start fail; nothing else replaces it.
using TThreadStarter = void (*)(void (*pfnMain)(TCommThread*), TCommThread* pThread);
extern TThreadStarter gStartThread;

// Number of workers whose thread has not finished yet (tests wait for it to reach 0).
extern std::atomic<int> gnWorkersAlive;

class TCommThread {
  public:
    // Stores the three values, then starts the thread. The object frees itself when
    // the thread ends: the returned pointer is only a sign that a run was started.
    // When the thread cannot be started, the run ends as any failed run does, on the
    // caller's thread: one notification 10 with 0 (a failure without code) is posted,
    // no port was opened, the worker is not counted in gnWorkersAlive, and the result is
    // nullptr. No exception reaches the caller.
    static TCommThread* Create(TNotifyTarget* hWindow, TCmd cmd, const std::string& sPort);

    virtual ~TCommThread() = default;
    TCommThread(const TCommThread&) = delete;
    TCommThread& operator=(const TCommThread&) = delete;

  protected:
    TCommThread(TNotifyTarget* hWindow, TCmd cmd, const std::string& sPort);
    // Starts the detached thread; called once the object is fully constructed. Returns
    // this, or nullptr after the failed start has been reported and the object deleted.
    TCommThread* start();

    void Execute();
    virtual void doCommand() {}
    void runCommand();

    // Frames.
    bool exchangeFrame(bool bReply);
    bool sendCommand(bool bReply, uint8_t nCmd, uint8_t nPar1 = 0, uint8_t nPar2 = 0, uint8_t nPar3 = 0,
                     uint8_t nPar4 = 0, uint8_t nPar5 = 0, uint8_t nPar6 = 0);
    // Hex lines.
    bool exchangeLine(const std::string& sLine, uint8_t nCount);
    bool sendLine(const std::string& sLine, uint8_t nCount, bool bRaise);
    void getReply(std::string& sReply) const;

    // Reads and drops what arrives, for at least nMinMs (a pause of the protocol) and on
    // until nothing has come for cQuietMs: the late answers to earlier attempts.
    void drainInput(uint32_t nMinMs);

    void setProgress(int32_t nPos, int32_t nTotal);
    void resetProgress();
    void closePort();
    void post(int32_t nCode, int32_t nValue);

    TCmd FCmd;
    uint8_t FTxBuffer[cBufferSize] = {};
    uint8_t FRxBuffer[cBufferSize] = {};
    int32_t FRxCnt = 0;
    TNotifyTarget* FhWindow;
    std::string FsPort;
    TPortHandle FhPort = cInvalidPort;
    int32_t FnProgres = 0;
    // Set while the logger restarts into a firmware that is complete: a cancel then no
    // longer stops an exchange, since the logger runs the new firmware whatever the run
    // does, and the run's outcome must say so.
    bool FbCancelIgnored = false;
    // What the logger is left with if the run ends now (cNtfLoggerState's value; 0: its
    // application or nothing known). The body keeps it; the final notification tells it.
    int32_t FnLoggerState = 0;
    // Set by exchangeLine when a whole line of another request came instead of the
    // answer; reset by sendLine before its first attempt.
    bool FbOtherAnswer = false;

  private:
    using TClock = std::chrono::steady_clock;
    static void threadMain(TCommThread* pThread);
    uint32_t readSome(uint8_t* pData, uint32_t nCount, TClock::time_point deadline);
    uint32_t readUntil(uint8_t* pData, uint32_t nCount, TClock::time_point deadline);
    bool frameStandsAlone(bool bErrorBit);
    void postLoggerState();
    // When the last byte came from the logger; the drains wait for quiet after it.
    TClock::time_point FLastByteAt{};
};

// Make word: the first byte is the high byte.
inline constexpr uint16_t makeWord(uint8_t hi, uint8_t lo) {
    return static_cast<uint16_t>((hi << 8) | lo);
}
