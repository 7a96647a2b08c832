// korvex-cli: the update engine from a terminal, for production lines and scripts.
#include "korvex_version.h"
#include "uCliRun.h"
#include "uCommThread.h"
#include "uFWOverview.h"
#include "uFWVersions.h"
#include "uInternalMode.h"
#include "uKorvexCommThread.h"
#include "uNotifyText.h"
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
#define KORVEX_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define KORVEX_ISATTY(fd) isatty(fd)
#endif

namespace {

const char cUsage[] = "Usage: korvex-cli --port PORT [options]\n"
                      "       korvex-cli --list-images | --help | --version\n"
                      "\n"
                      "Brings the firmware of a Korvex data logger on PORT up to date with the matching\n"
                      "built-in image, reading back every line.\n"
                      "\n"
                      "  --port PORT            serial port (COM5; on Linux ttyUSB0 or a full path)\n"
                      "  --erase                erase the logger's measurement memory after the update.\n"
                      "                         No question is asked: giving the option is the wish.\n"
                      "  --max-repeats N        repeat a run at most N times after the logger did not\n"
                      "                         answer or a line read back differed (default: no limit)\n"
                      "  --list-images          list the built-in firmware images\n"
                      "  --help, --version\n"
                      "\n"
                      "Internal mode only:\n"
                      "  --file PATH            update with an image file instead of the built-in images\n"
                      "  --info-only            identify the logger and stop (\"Read info only\")\n"
                      "  --no-check-class       do not compare the logger's update class with the image\n"
                      "  --no-check-platform    do not compare the logger's platform with the image\n"
                      "  --no-check-device-type send a logger of any application class into its bootloader\n"
                      "\n"
                      "Report lines go to stdout, a progress bar to stderr when it is a terminal.\n"
                      "Exit status: 0 success; otherwise the error code of the outcome (10 port not\n"
                      "ready, 11 port failure, 20 cancelled, 30 no answer, 40-47, 60, 70); 1 a failure\n"
                      "without code; 2 a usage error. Ctrl-C cancels the run and releases the port.\n";

struct TArgs {
    TCliOptions run;
    std::string sFile;
    bool bErase = false, bInfoOnly = false, bNoCheckClass = false, bNoCheckPlatform = false;
    bool bNoCheckDeviceType = false, bListImages = false, bHelp = false, bVersion = false;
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
            if (!value(a.run.sPort))
                return usageError("--port needs a port name");
        } else if (sArg == "--file") {
            if (!value(a.sFile))
                return usageError("--file needs a file name");
        } else if (sArg == "--max-repeats") {
            if (!value(sValue) || !parseCount(sValue, a.run.nMaxRepeats))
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
        } else if (sArg == "--help" || sArg == "-h") {
            a.bHelp = true;
        } else if (sArg == "--version") {
            a.bVersion = true;
        } else {
            return usageError("unknown argument '" + sArg + "'");
        }
    }
    return -1;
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

// Ctrl-C and SIGTERM cancel the run as the window's "Cancel" does. Storing a lock-free
// atomic is safe in a signal handler.
std::atomic<bool> gbSignalled{false};
extern "C" void onSignal(int) {
    gbSignalled = true;
    gbCancel = true;
}

} // namespace

int main(int argc, char** argv) {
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
    if (a.run.sPort.empty())
        return usageError("--port is required");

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
    if (!a.sFile.empty() && !loadFWFile(a.sFile)) {
        std::cout << formatText("Aborted because the file \"%s\" cannot be read!", a.sFile.c_str()) << '\n';
        return cExitUsage;
    }

    gCommThreadClass = &TKorvexCommThread::Create;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    a.run.bProgressBar = KORVEX_ISATTY(2) != 0;
    nStatus = runUpdate(a.run, std::cout, std::cerr);
    // The worker frees itself right after its last notification; let it finish (at most
    // 5 s). It is usually gone at once, so a fine step keeps the exit from lagging.
    for (int i = 0; i < 5000 && gnWorkersAlive.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return nStatus;
}
