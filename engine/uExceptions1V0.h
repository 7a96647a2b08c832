// The exception type of the system and its error codes.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

// Error codes carried in EZel::iException.
inline constexpr int32_t cErrPortNotOpen = 10;   // the port did not open
inline constexpr int32_t cErrPortCall = 11;      // a serial-port call failed (message: the call)
inline constexpr int32_t cErrCancelled = 20;     // cancelled by the user
inline constexpr int32_t cErrNoAnswer = 30;      // no valid answer after all attempts
inline constexpr int32_t cErrNoUpdate = 40;      // wrong class, or the logger stayed in its application
inline constexpr int32_t cErrLoggerError = 41;   // the logger flagged an error in its reply
inline constexpr int32_t cErrLastLine = 42;      // the image's last line is wrong
inline constexpr int32_t cErrConversion = 43;    // an image line does not decode
inline constexpr int32_t cErrReadBack = 44;      // a line read back differs from the line sent
inline constexpr int32_t cErrWrongClass = 45;    // another class after the restart
inline constexpr int32_t cErrInvalidAnswer = 46; // a bootloader read request failed
inline constexpr int32_t cErrNoImage = 47;       // no image matches the logger
inline constexpr int32_t cErrSdController = 48;  // (window vocabulary only)
inline constexpr int32_t cErrFormat = 60;        // a memory block was not reported erased
inline constexpr int32_t cErrReadInfoOnly = 70;  // identification only was asked for

class EZel : public std::exception {
  public:
    int32_t iException = 0;
    std::string Message;

    static EZel Create(int32_t iException) { return EZel(iException, std::string()); }
    static EZel Create(int32_t iException, const std::string& sMsg) { return EZel(iException, sMsg); }
    static EZel Create(int32_t iException, int32_t iInfo) { return EZel(iException, std::to_string(iInfo)); }

    const char* what() const noexcept override { return Message.c_str(); }

  private:
    EZel(int32_t nCode, std::string sMsg) : iException(nCode), Message(std::move(sMsg)) {}
};
