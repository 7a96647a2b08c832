// How korvex-cli shows its runs: the report of a terminal ("hh-nn-ss -> text" lines, the
// final text, a progress bar) or JSON lines for a production line's own software; and
// the summary of several runs with the exit status that it gives.
#pragma once

#include "uCliText.h"
#include "uPortList.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// How one run ended.
struct TCliOutcome {
    int nCode = 0;        // 0 success, else the run's error code; 1 a failure that carries none
    std::string sText;    // the final text
    std::string sImage;   // the image installed ("Korvex V2.06, A9d, BL3.0"), empty unless success
    double dSeconds = 0;  // from the start of the run to its outcome, repeats included
    TUsbSerial usbSerial; // the adapter's own name, as read when the run started
};

// The adapter's own name in words, as the start line and the summary say it: "USB serial
// number FT5X2K1A, /dev/serial/by-id/usb-FTDI_...", "no USB serial number" or "USB serial
// number unreadable". Raw: the outside text in it is escaped where it is shown.
std::string usbSerialText(const TUsbSerial& serial);

// The start line of a run: "Start at serial port "/dev/ttyUSB0" (USB serial number ...)".
std::string cliStartText(const std::string& sPort, const TUsbSerial& serial);

class TCliOutput {
  public:
    virtual ~TCliOutput() = default;
    virtual void reportLine(const std::string& sText) = 0;
    virtual void progress(int nPercent) = 0;
    virtual void outcome(const TCliOutcome& outcome) = 0;
    // A line for stderr besides the report ("korvex-cli: text"), where a script's log
    // keeps it even when stdout goes elsewhere.
    virtual void message(const std::string& sText) = 0;
};

// Report lines and the final text on out; the progress bar on err when bProgressBar.
class TTextOutput : public TCliOutput {
  public:
    TTextOutput(std::ostream& out, std::ostream& err, bool bProgressBar)
        : FOut(out), FErr(err), FbProgressBar(bProgressBar) {}
    void reportLine(const std::string& sText) override;
    void progress(int nPercent) override { FnPercent = nPercent; }
    void outcome(const TCliOutcome& outcome) override;
    void message(const std::string& sText) override;

  private:
    void drawBar();
    void clearBar();

    std::ostream& FOut;
    std::ostream& FErr;
    bool FbProgressBar;
    int FnPercent = -1;
};

// One JSON object per line on out, each naming the port; messages on err.
class TJsonOutput : public TCliOutput {
  public:
    TJsonOutput(std::ostream& out, std::ostream& err, std::string sPort)
        : FOut(out), FErr(err), FsPort(std::move(sPort)) {}
    void reportLine(const std::string& sText) override;
    void progress(int nPercent) override;
    void outcome(const TCliOutcome& outcome) override;
    void message(const std::string& sText) override;

  private:
    std::ostream& FOut;
    std::ostream& FErr;
    std::string FsPort;
};

// The JSON objects, sTime as jsonTimeNow() gives it.
std::string lineJson(const std::string& sPort, const std::string& sTime, const std::string& sText);
std::string progressJson(const std::string& sPort, const std::string& sTime, int nPercent);
std::string outcomeJson(const std::string& sPort, const std::string& sTime, const TCliOutcome& outcome);

// The name of a catalogue image: "Korvex V2.06, A9d, BL3.0".
std::string imageName(int32_t nIndex);

// One row of the summary: a run on a port.
struct TRunRow {
    std::string sPort;
    TCliOutcome outcome;
};

// The codes that a run can end with, which are also korvex-cli's exit statuses: 0, 1 (a
// failure without code) and the error codes of the outcome.
bool isOutcomeCode(int64_t nCode);

// 0 when every run succeeded (or there was none); otherwise the code of the first row
// that did not succeed (1 for a code that no run can end with). So one port alone gives
// its own run's exit status.
int exitStatusOf(const std::vector<TRunRow>& rows);

// The summary as a table: port, the USB serial number ("none" where there is none), code,
// the outcome's text, the image installed, duration.
void writeSummaryText(std::ostream& out, const std::vector<TRunRow>& rows);
std::string summaryJson(const std::vector<TRunRow>& rows);
// The same with the exit status given (--all that found no adapter: no rows, 10).
std::string summaryJson(const std::vector<TRunRow>& rows, int nExit);
