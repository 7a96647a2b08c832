// How the worker talks to whoever shows a run: (code, value) pairs posted to a target
// that queues them for its own thread. Posting never blocks the worker and keeps
// the order.
#pragma once

#include <cstdint>

// Notification codes (the worker's WM_USER wParam).
inline constexpr int32_t cNtfDone = 0;          // value: the run's command
inline constexpr int32_t cNtfProgress = 1;      // value: percentage 0..99
inline constexpr int32_t cNtfError = 10;        // value: error code, 0 for a failure without code
inline constexpr int32_t cNtfLineMismatch = 11; // value: line index
inline constexpr int32_t cNtfLineDecode = 12;   // value: line index
inline constexpr int32_t cNtfRepeat = 13;       // value: the run's command
inline constexpr int32_t cNtfClass = 20;
inline constexpr int32_t cNtfVersion = 21;
inline constexpr int32_t cNtfPlatform = 22;
inline constexpr int32_t cNtfPrint = 23;
inline constexpr int32_t cNtfInfo = 24;
inline constexpr int32_t cNtfUpdateClass = 25;
inline constexpr int32_t cNtfProgramming = 26;
inline constexpr int32_t cNtfCheckImage = 27;
inline constexpr int32_t cNtfFormat = 31;
inline constexpr int32_t cNtfVector = 40; // 0 held back, 1 about to be written
// Posted just before the final 10 of a port that did not open, when the system said why
// (value: portRefusalValue).
inline constexpr int32_t cNtfPortRefused = 50;
// Posted by a front end that hears the port's notices (value: TPortNotice) while the port
// opens: the run goes on.
inline constexpr int32_t cNtfPortNotice = 51;
// Posted just before the final notification of a run that did not succeed, when the logger
// is or may be left in its bootloader (value: one of the three below).
inline constexpr int32_t cNtfLoggerState = 52;
inline constexpr int32_t cLoggerInBootloader = 1;       // its application not touched by this run
inline constexpr int32_t cLoggerFirmwareIncomplete = 2; // programming had begun: update it again
inline constexpr int32_t cLoggerMaybeInBootloader = 3;  // told to switch, not heard from since

// The reason (TPortRefusal) in bits 0-7; in bits 8-30 a detail + 1, 0 when not known: the
// group that owns the port (Permission) or the process that holds it (Busy; process ids
// stay below 2^22).
inline constexpr int32_t portRefusalValue(int32_t nReason, int64_t nDetail) {
    const int64_t nDetailField = nDetail >= 0 && nDetail < (int64_t{1} << 23) - 1 ? nDetail + 1 : 0;
    return static_cast<int32_t>((nReason & 0xFF) | (nDetailField << 8));
}
inline constexpr int32_t portRefusalReason(int32_t nValue) {
    return nValue & 0xFF;
}
inline constexpr int64_t portRefusalGroup(int32_t nValue) {
    return static_cast<int64_t>((nValue >> 8) & 0x7FFFFF) - 1;
}
inline constexpr int64_t portRefusalHolder(int32_t nValue) {
    return portRefusalGroup(nValue);
}

class TNotifyTarget {
  public:
    virtual ~TNotifyTarget() = default;
    // Called on the worker thread; must queue and return at once.
    virtual void postNotification(int32_t nCode, int32_t nValue) = 0;
};
