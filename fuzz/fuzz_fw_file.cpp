// Fuzz target: the firmware header reader, the file loader and the image check. The input
// is a whole file: read as a header from a stream, loaded from a file into the loaded-file
// slot, and checked as an image that would be sent.
#include "uFWIdentity.h"
#include "uFWVersions.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ios>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

void check(bool bCondition) {
    if (!bCondition)
        std::abort();
}

// One file per process, written anew for every input and removed at the exit.
const std::string& fileName() {
    static const std::string sName = "/tmp/korvex-fuzz-fw-" + std::to_string(::getpid()) + ".fw";
    static const int nRemoveAtExit = std::atexit([] { std::remove(fileName().c_str()); });
    (void)nRemoveAtExit;
    return sName;
}

void readHeader(const std::string& sBytes) {
    std::istringstream f(sBytes);
    TBl3FileHeader header;
    try {
        check(readFWHeader(f, header));
        check(header.zel_bl == 2 || header.zel_bl == 3 || header.zel_bl == cNoCode);
    } catch (const EConvertError&) {
    } catch (const std::ios_base::failure&) {
    }
}

void loadFile(const std::string& sBytes) {
    {
        std::ofstream f(fileName(), std::ios::binary | std::ios::trunc);
        f << sBytes;
    }
    if (!loadFWFile(fileName())) {
        check(gnFirmwareIndex == -1 && gFileLines.empty());
        return;
    }
    check(gnFirmwareIndex == 0);
    check(getSelFWLastLine() == static_cast<int32_t>(gFileLines.size()) - 1);
    for (const std::u16string& sLine : gFileLines)
        check(sLine.find(u'=') == std::u16string::npos);
    // The checks an image file must pass before it is sent: a refusal leaves nothing
    // selected and names its fault.
    std::string sFault;
    if (loadCheckedFWFile(fileName(), sFault))
        check(gnFirmwareIndex == 0 && sFault.empty());
    else
        check(gnFirmwareIndex == -1 && gFileLines.empty() && !sFault.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string sBytes(reinterpret_cast<const char*>(pData), nSize);
    readHeader(sBytes);
    loadFile(sBytes);
    return 0;
}
