// Fuzz target: the firmware header reader and the file loader. The input is a whole file:
// read as a header from a stream, and loaded from a file into the loaded-file slot.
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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string sBytes(reinterpret_cast<const char*>(pData), nSize);
    readHeader(sBytes);
    loadFile(sBytes);
    return 0;
}
