/*
 * Runs updates one after another, each against a freshly built simulated logger, and adds up the
 * results. For each round runSoak picks the image and the faults to inject, lets runUpdate work
 * through the logger's port, then compares the flash with the image and takes the logger's counts.
 * Run settings, sleep divisor and comm thread class are globals shared with the update code, so
 * they are set before runUpdate starts. Fault lines and logger seeds derive from nSeed, so the
 * same options choose the same ones again.
 */
#include "uSoak.h"

#include "common/image_logger.h"
#include "uCliRun.h"
#include "uCommThread.h"
#include "uFWVersions.h"
#include "uKorvexCommThread.h"
#include "uNotifyText.h"
#include "uRunSettings.h"
#include "uSimLogger.h"

#include <chrono>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

// Data records of the image whose bytes are not in the logger's flash.
int linesNotInFlash(const sim::TSimLogger& logger, int32_t nIndex) {
    const bool bBlocks = getFWHeader(nIndex).zel_bl == 3;
    int nWrong = 0;
    for (const kit::TDataRecord& r : kit::dataRecords(nIndex))
        nWrong += kit::flashHolds(logger, r, bBlocks) ? 0 : 1;
    return nWrong;
}

int occurrences(const std::string& sText, const std::string& sWhat) {
    int n = 0;
    for (size_t pos = sText.find(sWhat); pos != std::string::npos; pos = sText.find(sWhat, pos + 1))
        ++n;
    return n;
}

// True for the last of each group of nEvery: with 4, for i = 3, 7 and 11. Zero or less switches
// the feature off, and testing that first keeps % from dividing by zero.
bool every(int nEvery, int i) {
    return nEvery > 0 && i % nEvery == nEvery - 1;
}

// Polls the global count each millisecond and returns after ten seconds at the latest, so a
// hanging worker cannot stall the soak.
void waitWorkersEnded() {
    const auto deadline = TClock::now() + std::chrono::seconds(10);
    while (gnWorkersAlive.load() != 0 && TClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

TSoakFigures runSoak(const TSoakOptions& options) {
    TSoakFigures f;
    std::mt19937 random(options.nSeed);
    const auto start = TClock::now();
    gCommThreadClass = &TKorvexCommThread::Create;
    gnSleepDivisor = options.nSleepDivisor;
    for (int i = 0; i < options.nUpdates; ++i) {
        const int32_t nImage = 1 + i % getFWCount();
        sim::TSimConfig c = kit::loggerFor(nImage);
        c.nSeed = options.nSeed + static_cast<uint32_t>(i);
        c.dFaultRate = options.dFaultRate;
        // Somewhere among the first 500 data lines (every image has more).
        const int nLine = std::uniform_int_distribution<int>(1, 500)(random);
        // nLine is drawn in every round, used or not, so other burst or mismatch intervals do not
        // shift the lines of later rounds. Silence for cMaxAttempts uses up the link's attempts,
        // which forces a repeat of the run.
        if (every(options.nBurstEvery, i))
            c.faults.push_back(
                sim::faultRule(sim::TFaultKind::Silence, sim::TStage::DataLine, nLine, cMaxAttempts));
        // The offset of 7 keeps this fault off the silent line when both fall in one round, with
        // the defaults first at i = 19.
        if (every(options.nMismatchEvery, i))
            c.faults.push_back(
                sim::faultRule(sim::TFaultKind::EchoSumsToZero, sim::TStage::DataLine, nLine + 7, 1));
        sim::TSimLogger logger(c);

        resetRunSettings();
        gbEraseMemory = every(options.nEraseEvery, i);
        TCliOptions run;
        run.sPort = logger.slavePath();
        run.nMaxRepeats = options.nMaxRepeats;
        std::ostringstream out, err;
        const int nStatus = runUpdate(run, out, err);
        // Workers should be gone before flash and statistics are read, and before logger is
        // destroyed at the end of the round.
        waitWorkersEnded();

        const std::string sReport = out.str();
        const int nWrong = linesNotInFlash(logger, nImage);
        const bool bOk = nStatus == 0 && nWrong == 0 && !logger.inBootloader() &&
                         logger.runningClass() == getFWHeader(nImage).zel_class;
        const sim::TSimStats s = logger.stats();
        f.nUpdates++;
        f.nSucceeded += bOk ? 1 : 0;
        f.nFailures += bOk ? 0 : 1;
        f.nExchanges += s.nFrames + s.nLines;
        f.nFaults += s.nFaults;
        // Repeats are counted by their message in the report, so the count depends on these texts
        // being printed once per repeat.
        const int nSilent = occurrences(sReport, cRepeatCommText);
        const int nReadBack = occurrences(sReport, cRepeatProgText);
        f.nRepeatsSilent += nSilent;
        f.nRepeatsReadBack += nReadBack;
        if (options.pProgress != nullptr) {
            *options.pProgress << "update " << i + 1 << ": image " << nImage
                               << (gbEraseMemory ? " with erase" : "") << ", exit " << nStatus << ", "
                               << s.nFrames + s.nLines << " exchanges, " << s.nFaults << " faults, "
                               << nSilent + nReadBack << " repeats" << (bOk ? "" : ", FAILED")
                               << (nWrong > 0 ? ", flash differs" : "") << std::endl;
            if (!bOk)
                *options.pProgress << sReport;
        }
    }
    resetRunSettings();
    gnSleepDivisor = 1;
    f.dSeconds = std::chrono::duration<double>(TClock::now() - start).count();
    return f;
}

void printFigures(const TSoakFigures& f, std::ostream& out) {
    out << "updates:          " << f.nUpdates << " (" << f.nSucceeded << " succeeded)\n"
        << "exchanges:        " << f.nExchanges << "\n"
        << "faults injected:  " << f.nFaults << "\n"
        << "repeats:          " << f.nRepeatsSilent + f.nRepeatsReadBack << " (" << f.nRepeatsSilent
        << " after no answer, " << f.nRepeatsReadBack << " after a read-back difference)\n"
        << "failures:         " << f.nFailures << "\n"
        << "time:             " << std::fixed << std::setprecision(1) << f.dSeconds << " s\n";
}
