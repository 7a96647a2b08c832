// Windows: a name that leads to no regular file (a device such as COM1 or CON, a pipe,
// a folder) is refused on its name before anything is opened, since opening a device
// there has effects of its own; the file is then read once.
#include "uSysFile.h"

#include "uSysText.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

bool readRegularFile(const std::string& sFileName, uintmax_t nMaxBytes, TFileOwner, std::string& sBytes,
                     std::error_code& ec) {
    sBytes.clear();
    ec.clear();
    const std::filesystem::path path = pathOfUtf8(sFileName);
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (ec)
        return false;
    if (!std::filesystem::is_regular_file(st)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    errno = 0;
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        ec = errno != 0 ? std::error_code(errno, std::generic_category())
                        : std::make_error_code(std::io_errc::stream);
        return false;
    }
    sBytes.resize(static_cast<size_t>(nMaxBytes) + 1);
    f.read(sBytes.data(), static_cast<std::streamsize>(sBytes.size()));
    if (f.bad()) {
        sBytes.clear();
        ec = std::make_error_code(std::io_errc::stream);
        return false;
    }
    sBytes.resize(static_cast<size_t>(f.gcount()));
    if (sBytes.size() > nMaxBytes) {
        sBytes.clear();
        ec = std::make_error_code(std::errc::file_too_large);
        return false;
    }
    return true;
}
