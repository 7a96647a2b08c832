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
// A logger that was late answers every attempt it heard, one after the other: a drain
// goes on until nothing has come for this long since the last byte that arrived during it
// (a line's echo takes 145 ms at 9600 baud, and the logger hears the next attempt in as
// long before it answers it). On a silent line a drain keeps the length of its pause.
inline constexpr uint32_t cQuietMs = 250;
// A drain ends after this long even while bytes keep coming: with the read deadlines this
// bounds the time of one request (docs/RELIABILITY.md, "Late answers").
inline constexpr uint32_t cMaxDrainMs = 600;

// Where the answer to a hex line lies among the bytes received since it was sent. A late
// reply to an earlier request, a duplicate echo, a garbled line or a piece of one can come
// first: a line begins with ":" and is 2 * count + 11 characters long. A candidate is
// passed over when a ":" cuts it short, when its checksum is bad, when its count is not
// the answer's, and, for a data line, when it is not the line sent, character for
// character. An echo of the line's own count, address and type whose data differ (what
// the logger's flash holds when it was written wrongly) is kept apart: it is the answer
// only when nothing better comes before the attempt's time is up.
struct TLineScan {
    bool bFound = false;     // the answer begins at nStart and is whole
    size_t nStart = 0;       // the bytes before nStart are no part of the answer
    size_t nNeed = 1;        // when not found: at least this many bytes more are needed
    bool bOtherLine = false; // a whole line of another request, with a good checksum, was passed over
    // Where a whole echo of the line's header with other data begins; npos: none.
    size_t nDiffering = std::string::npos;
};
TLineScan scanLineReply(const std::string& sReceived, const std::string& sLine, uint8_t nCount);

// The fields of a frame reply that tie it to its request (the erase replies carry the
// sub-command and the block): a reply whose fields differ answers another request.
struct TReplyTie {
    int nSubCommand = -1; // byte 1; -1: not compared
    int nBlock = -1;      // bytes 3 and 4, low byte first; -1: not compared
};
bool replyMatchesTie(const uint8_t* pReply, const TReplyTie& tie);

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

    // Reads and drops what arrives, for nMinMs (a pause of the protocol) and, once bytes
    // arrive meanwhile, on until nothing has come for cQuietMs: the late answers to
    // earlier attempts. On a silent line it lasts its pause, nothing more.
    void drainInput(uint32_t nMinMs);
    // Drops what follows the answer that attempt nAttempt took, before the next request: a
    // duplicate waiting behind it, and after a repeat the late answers to the attempts
    // before, until cQuietMs without a byte. After a first attempt with nothing behind its
    // answer it waits for nothing, after a repeat cQuietMs.
    void dropLateAnswers(int nAttempt);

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
    // Set by sendLine when every one of its attempts was answered by a whole line of
    // another request (and never by silence or a garbled line).
    bool FbOtherAnswer = false;
    // The fields that tie the reply of the next sendCommand to it; reset by sendCommand.
    TReplyTie FReplyTie;

  private:
    using TClock = std::chrono::steady_clock;
    static void threadMain(TCommThread* pThread);
    uint32_t readSome(uint8_t* pData, uint32_t nCount, TClock::time_point deadline);
    uint32_t readUntil(uint8_t* pData, uint32_t nCount, TClock::time_point deadline);
    // drainInput with a length that is the logger's, not a pause of the protocol.
    void drainFor(std::chrono::microseconds minLength);
    bool errorReplyStandsAlone();
    void postLoggerState();
    // When the last byte came from the logger; a drain waits for quiet after it.
    TClock::time_point FLastByteAt{};
    // Set by exchangeLine when its attempt met a whole line of another request.
    bool FbAttemptOtherLine = false;
};

// Make word: the first byte is the high byte.
inline constexpr uint16_t makeWord(uint8_t hi, uint8_t lo) {
    return static_cast<uint16_t>((hi << 8) | lo);
}
