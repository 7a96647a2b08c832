// korvex-cli: the update engine from a terminal, for production lines and scripts.
#include "korvex_version.h"
#include "uCliConsole.h"
#include "uCliJournal.h"
#include "uCliJson.h"
#include "uCliMany.h"
#include "uCliOutput.h"
#include "uCliPorts.h"
#include "uCliProcess.h"
#include "uCliRun.h"
#include "uCliSignal.h"
#include "uCommThread.h"
#include "uFWOverview.h"
#include "uFWVersions.h"
#include "uInternalMode.h"
#include "uKorvexCommThread.h"
#include "uNotifyText.h"
#include "uPortList.h"
#include "uRunSettings.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define KORVEX_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define KORVEX_ISATTY(fd) isatty(fd)
#endif

namespace {

const char cUsage[] = "Usage: korvex-cli --port PORT [--port PORT]... [options]\n"
                      "       korvex-cli --all [--watch] [options]\n"
                      "       korvex-cli --watch [options]\n"
                      "       korvex-cli --list-images | --list-ports | --help | --version\n"
                      "\n"
                      "Brings the firmware of a Korvex data logger on PORT up to date with the matching\n"
                      "built-in image, reading back every line. Several loggers are updated at the same\n"
                      "time, each by a worker process of its own, with a summary at the end.\n"
                      "\n"
                      "  --port PORT            serial port (COM5; on Linux ttyUSB0 or a full path);\n"
                      "                         repeat it to update several loggers at once\n"
                      "  --all                  every logger's USB serial adapter that the port list\n"
                      "                         finds (an adapter of another USB identity is left alone)\n"
                      "  --watch                keep running and update each logger as it is plugged in\n"
                      "                         (one that stays plugged in is not updated again);\n"
                      "                         Ctrl-C ends watching after cancelling the runs in progress\n"
                      "  --json                 one JSON object per line on stdout instead of the report\n"
                      "  --journal              also each run's outcome as an entry of the systemd journal\n"
                      "                         with the fields KORVEX_PORT, KORVEX_USB_SERIAL (the\n"
                      "                         adapter's own serial number), KORVEX_CODE, KORVEX_TEXT,\n"
                      "                         KORVEX_IMAGE and KORVEX_SECONDS (on by itself when\n"
                      "                         stdout is the journal, as in korvex-station.service,\n"
                      "                         where the outcome is then that entry alone)\n"
                      "  --erase                erase the logger's measurement memory after the update.\n"
                      "                         No question is asked: giving the option is the wish.\n"
                      "  --max-repeats N        repeat a run at most N times after the logger did not\n"
                      "                         answer or a line read back differed (default: no limit)\n"
                      "  --list-images          list the built-in firmware images\n"
                      "  --list-ports           list the USB serial adapters that the port list finds,\n"
                      "                         one port a line: a logger's adapter (what --all would\n"
                      "                         update) as the port alone, any other followed by a tab\n"
                      "                         and \"not a logger's adapter\" with its USB identity\n"
                      "  --help, --version\n"
                      "\n"
                      "Internal mode only:\n"
                      "  --file PATH            update with an image file instead of the built-in images\n"
                      "  --info-only            identify the logger and stop (\"Read info only\")\n"
                      "  --no-check-class       do not compare the logger's update class with the image\n"
                      "  --no-check-platform    do not compare the logger's platform with the image\n"
                      "  --no-check-device-type send a logger of any application class into its bootloader\n"
                      "\n"
                      "Report lines go to stdout, a progress bar to stderr when it is a terminal; with\n"
                      "several ports each line starts with [PORT] and a summary table ends the output.\n"
                      "Exit status: 0 success; otherwise the error code of the outcome (10 port not\n"
                      "ready, 11 port failure, 20 cancelled, 30 no answer, 40-47, 60, 70 --info-only);\n"
                      "1 a failure without code; 2 a usage error. Several ports: 0 when every logger\n"
                      "succeeded, otherwise the code of the first run in the summary that did not\n"
                      "succeed (a worker without exactly one valid outcome counts as 1); --all without\n"
                      "--watch finding no adapter: 10. Ctrl-C, SIGTERM and SIGHUP cancel the runs and\n"
                      "release the ports; a second Ctrl-C kills the workers still running 2 s later.\n";

struct TArgs {
    std::vector<std::string> ports;
    int nMaxRepeats = -1;
    std::string sFile;
    bool bErase = false, bInfoOnly = false, bNoCheckClass = false, bNoCheckPlatform = false;
    bool bNoCheckDeviceType = false, bListImages = false, bListPorts = false, bHelp = false, bVersion = false;
    bool bAll = false, bWatch = false, bJson = false, bJournal = false;
    bool bWorker = false;           // started by korvex-cli itself for one of several ports
    bool bOutcomeInJournal = false; // a worker's: its parent's journal entry tells the outcome
    int nImageFd = -1;              // a worker's: the descriptor of the image its parent read (--image-fd)
};

int usageError(const std::string& sMessage) {
    std::cerr << "korvex-cli: " << sMessage << "\n(korvex-cli --help tells the options)\n";
    return cExitUsage;
}

bool parseCount(const std::string& s, int& n) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    n = std::stoi(s);
    return true;
}

// Returns an exit status on a usage error, -1 when the arguments are fine.
int parseArgs(int argc, char** argv, TArgs& a) {
    for (int i = 1; i < argc; ++i) {
        const std::string sArg = argv[i];
        auto value = [&](std::string& sOut) {
            if (i + 1 >= argc)
                return false;
            sOut = argv[++i];
            return true;
        };
        std::string sValue;
        if (sArg == "--port") {
            if (!value(sValue) || trimPortName(sValue).empty())
                return usageError("--port needs a port name");
            a.ports.push_back(trimPortName(sValue));
        } else if (sArg == "--all") {
            a.bAll = true;
        } else if (sArg == "--watch") {
            a.bWatch = true;
        } else if (sArg == "--json") {
            a.bJson = true;
        } else if (sArg == "--journal") {
            a.bJournal = true;
        } else if (sArg == "--worker") {
            a.bWorker = true;
        } else if (sArg == "--outcome-in-journal") {
            a.bOutcomeInJournal = true;
        } else if (sArg == "--file") {
            if (!value(a.sFile))
                return usageError("--file needs a file name");
        } else if (sArg == "--image-fd") {
            if (!value(sValue) || !parseCount(sValue, a.nImageFd))
                return usageError("--image-fd needs a descriptor");
        } else if (sArg == "--max-repeats") {
            if (!value(sValue) || !parseCount(sValue, a.nMaxRepeats))
                return usageError("--max-repeats needs a number of repeats");
        } else if (sArg == "--erase") {
            a.bErase = true;
        } else if (sArg == "--info-only") {
            a.bInfoOnly = true;
        } else if (sArg == "--no-check-class") {
            a.bNoCheckClass = true;
        } else if (sArg == "--no-check-platform") {
            a.bNoCheckPlatform = true;
        } else if (sArg == "--no-check-device-type") {
            a.bNoCheckDeviceType = true;
        } else if (sArg == "--list-images") {
            a.bListImages = true;
        } else if (sArg == "--list-ports") {
            a.bListPorts = true;
        } else if (sArg == "--help" || sArg == "-h") {
            a.bHelp = true;
        } else if (sArg == "--version") {
            a.bVersion = true;
        } else {
            return usageError("unknown argument '" + terminalText(sArg) + "'");
        }
    }
    return -1;
}

// The same port named twice, also under two names of one device (a link and its target),
// would have two workers fight over it.
int checkPorts(const TArgs& a) {
    std::vector<std::string> keys;
    for (const std::string& sPort : a.ports) {
        // A control character (C0, DEL or C1 such as the 8-bit CSI) would break the report's
        // [PORT] prefix and the summary's columns or steer the terminal, and a name that is no
        // UTF-8 cannot be shown as it is; no system names a port so.
        if (!isShownSafely(sPort))
            return usageError("a port name must be UTF-8 without control characters (newline, tab, ...)");
        const std::string sKey = deviceKey(sPort);
        for (const std::string& sSeen : keys)
            if (sSeen == sKey)
                return usageError("the port " + sPort + " is named twice");
        keys.push_back(sKey);
    }
    if (a.ports.empty() && !a.bAll && !a.bWatch)
        return usageError("--port, --all or --watch is required");
    if (a.bWorker && (a.ports.size() != 1 || a.bAll || a.bWatch))
        return usageError("--worker takes exactly one --port");
    if (a.bOutcomeInJournal && !a.bWorker)
        return usageError("--outcome-in-journal is for a worker");
    if (a.nImageFd >= 0 && (!a.bWorker || a.sFile.empty()))
        return usageError("--image-fd is for a worker with --file");
    return -1;
}

// A worker's outcome goes to the journal through its parent.
bool wantsJournal(const TArgs& a) {
    return !a.bWorker && (a.bJournal || isStdoutJournal());
}

// What every worker of a run on several ports gets besides its port.
std::vector<std::string> workerArguments(const TArgs& a) {
    std::vector<std::string> args;
    // Where stdout is the journal, the parent's entry is the outcome: the worker leaves out
    // the report line that would say it once more.
    if (!a.bJson && wantsJournal(a) && isStdoutJournal())
        args.push_back("--outcome-in-journal");
    if (a.bErase)
        args.push_back("--erase");
    if (a.nMaxRepeats >= 0) {
        args.push_back("--max-repeats");
        args.push_back(std::to_string(a.nMaxRepeats));
    }
    if (!a.sFile.empty()) {
        args.push_back("--file");
        args.push_back(a.sFile);
        for (const std::string& sArg : handedDownImageArgs())
            args.push_back(sArg);
    }
    const std::pair<bool, const char*> flags[] = {{a.bInfoOnly, "--info-only"},
                                                  {a.bNoCheckClass, "--no-check-class"},
                                                  {a.bNoCheckPlatform, "--no-check-platform"},
                                                  {a.bNoCheckDeviceType, "--no-check-device-type"}};
    for (const auto& [bSet, pFlag] : flags)
        if (bSet)
            args.push_back(pFlag);
    return args;
}

void listImages(std::ostream& out) {
    std::vector<TOverviewRow> rows = getOverviewRows();
    const char* headers[6] = {"Firmware", "Version", "Platform", "Print", "Date", "BL"};
    size_t widths[6];
    for (int c = 0; c < 6; ++c)
        widths[c] = std::string(headers[c]).size();
    auto cells = [](const TOverviewRow& r) {
        return std::vector<std::string>{r.sFirmware, r.sVersion, r.sPlatform, r.sPrint, r.sDate, r.sBL};
    };
    for (const TOverviewRow& r : rows) {
        std::vector<std::string> v = cells(r);
        for (int c = 0; c < 6; ++c)
            widths[c] = std::max(widths[c], v[c].size());
    }
    auto line = [&](const std::vector<std::string>& v) {
        for (int c = 0; c < 5; ++c)
            out << v[c] << std::string(widths[c] - v[c].size() + 2, ' ');
        out << v[5];
        out << '\n';
    };
    line({headers[0], headers[1], headers[2], headers[3], headers[4], headers[5]});
    for (const TOverviewRow& r : rows)
        line(cells(r));
}

// Ctrl-C, SIGTERM and SIGHUP (the terminal closed) cancel the run as the window's
// "Cancel" does. Storing a lock-free atomic is safe in a signal handler.
extern "C" void onSignal(int) {
    gbCancel = true;
}

// Passes everything on and keeps the outcome, for the summary of a --json run and for the
// journal. bHold: the outcome is passed on only by passOn() (stdout is the journal, and the
// outcome goes there as its entry).
class TOutcomeKeeper : public TCliOutput {
  public:
    TOutcomeKeeper(TCliOutput& next, bool bHold) : FNext(next), FbHold(bHold) {}
    void reportLine(const std::string& sText) override { FNext.reportLine(sText); }
    void progress(int nPercent) override { FNext.progress(nPercent); }
    void outcome(const TCliOutcome& outcome) override {
        FOutcome = outcome;
        if (!FbHold)
            FNext.outcome(outcome);
    }
    void passOn() {
        if (FbHold)
            FNext.outcome(FOutcome);
    }
    void message(const std::string& sText) override { FNext.message(sText); }
    const TCliOutcome& kept() const { return FOutcome; }

  private:
    TCliOutput& FNext;
    bool FbHold;
    TCliOutcome FOutcome;
};

// One port in this process: the report (or JSON lines) of today. A worker also cancels
// when its parent closes its standard input, and writes no summary: its parent does.
int runOnePort(const TArgs& a) {
    TCliOptions options;
    options.sPort = a.ports.front();
    options.nMaxRepeats = a.nMaxRepeats;
    options.places = portPlacesFromEnvironment();
    gCommThreadClass = &TKorvexCommThread::Create;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
#ifdef SIGHUP
    std::signal(SIGHUP, onSignal);
#endif
    if (a.bWorker) {
        keepRunningWithoutReader();
        watchEndOfInput([] { gbCancel = true; });
    }
    TTextOutput text(std::cout, std::cerr, KORVEX_ISATTY(2) != 0);
    TJsonOutput json(std::cout, std::cerr, options.sPort);
    // Where stdout is the journal, the text outcome is the journal's entry alone (journalctl
    // would show it twice), and written to stdout only when the journal did not take it.
    const bool bText = !a.bJson && !a.bWorker;
    const bool bHold = bText && wantsJournal(a) && isStdoutJournal();
    options.bOutcomeInJournal = bHold || a.bOutcomeInJournal;
    TOutcomeKeeper output(bText ? static_cast<TCliOutput&>(text) : json, bHold);
    const int nStatus = runUpdate(options, output);
    if (wantsJournal(a)) {
        TJournalOutput journal;
        if (const std::string sLine = journal.send(options.sPort, output.kept()); !sLine.empty())
            std::cerr << sLine << '\n';
        if (journal.lost() > 0)
            output.passOn();
    }
    // The worker frees itself right after its last notification; let it finish (at most
    // 5 s). It is usually gone at once, so a fine step keeps the exit from lagging.
    for (int i = 0; i < 5000 && gnWorkersAlive.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (a.bJson && !a.bWorker)
        std::cout << summaryJson({TRunRow{options.sPort, output.kept()}}) << '\n' << std::flush;
    return nStatus;
}

// The image file's bytes: a worker's from its parent's descriptor, else from the file.
bool readImageFile(const TArgs& a, std::string& sBytes) {
    if (a.nImageFd >= 0)
        return readHandedDownImage(a.nImageFd, cFWFileMaxBytes, sBytes);
    try {
        sBytes = readFWFileBytes(a.sFile);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int runSeveralPorts(const TArgs& a) {
    TManyOptions options;
    options.ports = a.ports;
    options.bAll = a.bAll;
    options.bWatch = a.bWatch;
    options.bJson = a.bJson;
    options.bJournal = wantsJournal(a);
    options.bStdoutJournal = isStdoutJournal();
    options.bProgressBar = KORVEX_ISATTY(2) != 0;
    options.workerArgs = workerArguments(a);
    options.places = portPlacesFromEnvironment();
    return runMany(options, std::cout, std::cerr);
}

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // A DLL loaded by name comes from the system folder only, never from the program's
    // folder or the current one, where a planted DLL may lie. The program imports only
    // KnownDLLs (scripts/check_windows_imports.sh).
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    ::SetDllDirectoryW(L"");
#endif
    TProgramArguments utf8(argc, argv);
    argc = utf8.argc();
    argv = utf8.argv();
    writeTextForConsole();
    TArgs a;
    int nStatus = parseArgs(argc, argv, a);
    if (nStatus >= 0)
        return nStatus;
    if (a.bHelp) {
        std::cout << cUsage;
        return 0;
    }
    if (a.bVersion) {
        std::cout << "korvex-cli " KORVEX_VERSION "\n";
#if KORVEX_SYNTHETIC_IMAGES
        std::cout << "built with the synthetic firmware images of the repository: not a release\n";
#endif
        return 0;
    }
    if (a.bListImages) {
        listImages(std::cout);
        return 0;
    }
    if (a.bListPorts) {
        for (const TAdapter& adapter : listAdapters(portPlacesFromEnvironment())) {
            std::cout << terminalText(adapter.sPort);
            if (!adapter.bLoggers)
                std::cout << "\tnot a logger's adapter ("
                          << (adapter.sIdentity.empty() ? std::string("USB identity unreadable")
                                                        : terminalText(adapter.sIdentity))
                          << ")";
            std::cout << '\n';
        }
        return 0;
    }
    nStatus = checkPorts(a);
    if (nStatus >= 0)
        return nStatus;

    const bool bInternal = isInternalModeSetting(cInternalAccessCode);
    const bool bNeedsInternal =
        !a.sFile.empty() || a.bInfoOnly || a.bNoCheckClass || a.bNoCheckPlatform || a.bNoCheckDeviceType;
    if (bNeedsInternal && !bInternal)
        return usageError("--file, --info-only and --no-check-* work only in the internal mode");

    gbEraseMemory = a.bErase;
    gbReadInfoOnly = a.bInfoOnly;
    gbCheckClass = !a.bNoCheckClass;
    gbCheckPlatform = !a.bNoCheckPlatform;
    gbCheckDeviceType = !a.bNoCheckDeviceType;
    gnAccessLevel = bInternal ? (a.sFile.empty() ? 1 : 2) : 0;
    gnFirmwareIndex = -1;
    // Read here for several ports too, so that a bad file is one message, not one a port;
    // a worker takes the bytes its parent read and checked.
    std::string sBytes;
    std::string sFault;
    if (!a.sFile.empty() && !readImageFile(a, sBytes)) {
        (a.bJson ? std::cerr : std::cout) << terminalText(fileRefusedText(a.sFile, "")) << '\n';
        return cExitUsage;
    }
    if (!a.sFile.empty() && !loadCheckedFWBytes(sBytes, sFault)) {
        (a.bJson ? std::cerr : std::cout) << terminalText(fileRefusedText(a.sFile, sFault)) << '\n';
        return cExitUsage;
    }
    const bool bOnePort = a.ports.size() == 1 && !a.bAll && !a.bWatch;
    // The workers get these same bytes, not the file's name to read again (POSIX); where no
    // sealed memory file can be made, each reads the file itself, as on Windows, and the
    // user is told.
    if (!a.sFile.empty() && !bOnePort && !handDownImage(sBytes))
        std::cerr << "korvex-cli: the image could not be handed to the workers; each reads the file itself\n";
    return bOnePort ? runOnePort(a) : runSeveralPorts(a);
}
