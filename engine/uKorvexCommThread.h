// The update sequence and the memory erase: the command body of every run.
#pragma once

#include "uCommThread.h"
#include "uFWIdentity.h"

#include <string>

// What one run learns about the logger.
struct TDeviceIdentity {
    uint16_t nClass = 0;
    uint16_t nVersion = 0;
    uint16_t nPlatform = cNoCode;
    // A print code without a name in the tables becomes cNoCode as well, and imageMatches compares
    // the print whatever the check settings say.
    uint16_t nPrint = cNoCode;
    uint16_t nInfo = 0;
    // Stays cNoCode when the platform is unknown, because the layout that locates the information
    // block cannot be looked up then.
    uint16_t nUpdateClass = cNoCode;
};

// Constants of the update and the erase.
inline constexpr uint16_t cKorvexClass = 26119;
inline constexpr uint16_t cBootloaderBase = 0xC800;   // 0xC800, 0xC801, 0xC802
// A bootloader of this class gets the information block's address divided by cBlockSize: 0x1800
// goes out as 0x60.
inline constexpr uint16_t cBootloaderBlocks = 0xC802; // counts memory in 64-byte blocks
inline constexpr uint16_t cC800UpdateClass = 26113;
inline constexpr int32_t cBlockSize = 64;
inline constexpr uint32_t cSwitchPauseMs = 1;
inline constexpr uint32_t cBeforeEndPauseMs = 500;
inline constexpr uint32_t cRestartPauseMs = 2000;
inline constexpr uint8_t cCmdIdentify = 1;
inline constexpr uint8_t cCmdSwitch = 5;
inline constexpr uint8_t cCmdErase = 10;
inline constexpr uint8_t cReqReadIdentity = 0x20;
inline constexpr uint8_t cReqInfoBlock = 0x30;
inline constexpr uint8_t cReqStart = 0x31;
inline constexpr uint8_t cReqStartC800 = 0x11;
inline constexpr uint8_t cReqEnd = 0x33;
inline constexpr uint8_t cReqEndC800 = 0x13;
inline constexpr char cEndOfFileLine[] = ":00000001FF";
inline constexpr uint8_t cVectorAddrHi = 0x03;
inline constexpr uint8_t cVectorAddrLo = 0xDF;
// Block numbers run from 1023 down to 0 and need two bytes: 1023 travels as 0xFF, 0x03.
inline constexpr int cEraseBlocks = 1024;
// With cStatusPollPauseMs this allows a block 20 x 100 ms = 2 s of pauses, plus the reply times,
// before cErrFormat ends the run.
inline constexpr int cMaxStatusPolls = 20;
inline constexpr uint32_t cStatusPollPauseMs = 100;
inline constexpr uint32_t cEraseFramePauseMs = 10;
inline constexpr uint32_t cEraseClosePauseMs = 2000;

bool isBootloaderClass(uint16_t nClass);

class TKorvexCommThread : public TCommThread {
  public:
    static TCommThread* Create(TNotifyTarget* hWindow, TCmd cmd, const std::string& sPort);

  protected:
    using TCommThread::TCommThread;
    void doCommand() override;

  private:
    void identify(TDeviceIdentity& id, bool bPostVersion);
    void enterBootloader(TDeviceIdentity& id);
    void readBootloaderInfo(TDeviceIdentity& id);
    // Builds its frame in the global gHexRecord and gsHexLine, so values decoded from an earlier
    // reply must be copied out before the next request.
    bool request(uint16_t nAddress, uint8_t nCode, uint8_t nReplyCount, bool bRaise);
    void readRequest(uint16_t nAddress, uint8_t nCode, uint8_t nReplyCount);
    TBl3FileHeader selectImage(const TDeviceIdentity& id);
    // Returns the index of the end-of-file line. As lines count from 0, this is also the number of
    // lines before it, which programLines uses as its loop bound.
    int32_t checkLastLine();
    void programLines(int32_t nLastLine);
    void sendImageLine(const std::string& sLine, int32_t nIndex);
    void endProgramming(const TDeviceIdentity& id);
    void checkRestart(const TBl3FileHeader& header);
    void eraseMemory();
    void waitBlockErased();
};
