// An image file before it reaches a logger: read once, only as a regular file of bounded
// size, and checked with the rules that the built-in images pass.
#include "common/hex_record.h"
#include "fwTestFiles.h"
#include "uFWImageCheck.h"
#include "uFWVersions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <future>
#include <ios>

#ifdef __linux__
#include "common/open_watch.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using fwtest::TTempFile;
namespace fs = std::filesystem;

namespace {

// A data record of 64 bytes at nAddress, the bytes taken from nSeed.
std::string record(uint16_t nAddress, uint8_t nSeed = 0x11) {
    uint8_t data[cDataBytesPerLine];
    for (int i = 0; i < cDataBytesPerLine; ++i)
        data[i] = static_cast<uint8_t>(nSeed + i);
    return makeDataRecord(nAddress, data);
}

// A short record (16 data bytes) or one of another type, with a correct checksum.
std::string otherRecord(uint8_t nCount, uint16_t nAddress, uint8_t nType) {
    return hexRecord(nAddress, nType, std::vector<uint8_t>(nCount, 0x5A));
}

TBl3FileHeader headerOf(uint16_t nBl, uint16_t nPlatform, uint16_t nPrint, uint16_t nVerH = 9,
                        uint16_t nVerL = 99) {
    TBl3FileHeader h;
    h.zel_bl = nBl;
    h.zel_bl_ver = 0;
    h.zel_class = 26119;
    h.zel_verH = nVerH;
    h.zel_verL = nVerL;
    h.zel_platform = nPlatform;
    h.zel_print = nPrint;
    h.zel_date = "01.01.2024 00:00:00";
    return h;
}

std::string fileText(const TBl3FileHeader& h, const std::vector<std::string>& lines) {
    std::string s = fwtest::headerText(h.zel_bl == 0xFFFF ? 4 : h.zel_bl, h.zel_bl_ver, h.zel_class,
                                       h.zel_verH, h.zel_verL, h.zel_platform, h.zel_print, h.zel_date);
    for (const std::string& sLine : lines)
        s += sLine + "\n";
    return s;
}

const std::string cEnd = cEndOfFileLine;

std::string lowerCase(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// The maker's images are what the rules were read from: every built-in image passes them,
// as constant data and as the file it was built from.
TEST(FileImageCheck, BuiltInImagesPass) {
    for (int nImage = 1; nImage <= getFWCount(); ++nImage) {
        std::vector<std::string> lines;
        std::u16string sLine;
        for (int32_t nLine = 0; nLine <= getFWLastLine(nImage); ++nLine) {
            TBl3FileHeader unused;
            int32_t nLast = 0;
            getFWData(nImage, 2, nLine, unused, nLast, sLine);
            lines.push_back(toAnsi(sLine));
        }
        EXPECT_EQ(checkFileImage(getFWHeader(nImage), lines), "") << "image " << nImage;
        fwtest::resetSlot();
        std::string sFault;
        const fs::path file = fs::path(KORVEX_FW_IMAGES_DIR) / cImagePlans[nImage - 1].pFileName;
        const std::u8string sName = file.u8string();
        EXPECT_TRUE(loadCheckedFWFile(std::string(sName.begin(), sName.end()), sFault)) << sFault;
        EXPECT_EQ(gnFirmwareIndex, 0);
        EXPECT_EQ(getFWLastLine(0), getFWLastLine(nImage));
    }
    fwtest::resetSlot();
}

// The first fault is named; an image that the engine would send with holes, out of order
// or with its vector block written before other records never passes.
TEST(FileImageCheck, FaultsAreNamed) {
    const TBl3FileHeader gen3 = headerOf(3, 12, 30);
    const TBl3FileHeader gen2 = headerOf(2, 4, 10);
    const std::string v3 = record(0x03DF);
    const std::string v2 = record(0xF7C0);
    struct TCase {
        const char* sWhat;
        TBl3FileHeader header;
        std::vector<std::string> lines;
        const char* sFault; // empty: passes
    };
    const TCase cases[] = {
        {"block image", gen3, {record(0x0128), record(0x0129), v3, record(0x0400), cEnd}, ""},
        {"byte image", gen2, {record(0x4400), record(0x4440), record(0xF600), v2, cEnd}, ""},
        {"vector block first in a byte image",
         gen2,
         {v2, record(0x4400), record(0x4440), cEnd},
         "record 2: address 4400 does not follow F7C0"},
        {"records in another order",
         gen3,
         {record(0x0129), record(0x0128), v3, cEnd},
         "record 2: address 0128 does not follow 0129"},
        {"the same address twice",
         gen3,
         {record(0x0128), record(0x0128), v3, cEnd},
         "record 2: address 0128"},
        {"no vector block",
         gen3,
         {record(0x0128), record(0x0400), cEnd},
         "the image has no vector block (address 03DF)"},
        {"byte address of the vector in a block image",
         gen3,
         {record(0x0128), record(0xF7C0), cEnd},
         "record 2: address F7C0 lies outside the application memory of platform 12"},
        {"a short record leaves a hole",
         gen3,
         {record(0x0128), otherRecord(16, 0x0129, 0), v3, cEnd},
         "record 2: a data record must carry 64 data bytes"},
        {"a record of another type",
         gen3,
         {record(0x0128), otherRecord(2, 0, 4), v3, cEnd},
         "record 2: a data record must carry 64 data bytes"},
        {"a blank line among the records",
         gen3,
         {record(0x0128), "", v3, cEnd},
         "record 2: not an Intel HEX record"},
        {"lower-case digits",
         gen3,
         {record(0x0128), lowerCase(record(0x0129)), v3, cEnd},
         "record 2: not an Intel HEX record"},
        {"the information block",
         gen3,
         {record(0x0060), v3, cEnd},
         "record 1: address 0060 lies outside the application memory"},
        {"a platform without a layout",
         headerOf(3, 19, 30),
         {v3, cEnd},
         "record 1: address 03DF lies outside"},
        {"no end record",
         gen3,
         {record(0x0128), v3},
         "record 2: the last line must be the end-of-file record"},
        {"a blank line after the end record", gen3, {v3, cEnd, ""}, "record 3: the last line must be"},
        {"only the end record", gen3, {cEnd}, "the image has no data record"},
        {"unknown bootloader", headerOf(0xFFFF, 12, 30), {v3, cEnd}, "bootloader generation 65535"},
        {"a built-in image's header with a gap it does not have",
         headerOf(3, 12, 30, 2, 6),
         {record(0x0128), record(0x012A), v3, cEnd},
         "the header names the built-in image uFW_Korvex_V2_06_PF12_PR30_BL3_0, which has 672 data records"},
    };
    for (const TCase& c : cases) {
        const std::string sFault = checkFileImage(c.header, c.lines);
        if (*c.sFault == '\0')
            EXPECT_EQ(sFault, "") << c.sWhat;
        else
            EXPECT_EQ(sFault.rfind(c.sFault, 0), 0u) << c.sWhat << ": " << sFault;
    }
}

// Refused images leave nothing selected and no lines to send; the text names the fault.
TEST(FileImageCheck, RefusedFileLeavesTheSlotEmpty) {
    const TBl3FileHeader gen2 = headerOf(2, 4, 10);
    TTempFile file(fileText(gen2, {record(0xF7C0), record(0x4400), cEnd}));
    std::string sFault;
    EXPECT_FALSE(loadCheckedFWFile(file.name(), sFault));
    EXPECT_NE(sFault.find("address 4400 does not follow F7C0"), std::string::npos) << sFault;
    EXPECT_EQ(gnFirmwareIndex, -1);
    EXPECT_TRUE(gFileLines.empty());
    TTempFile missing("");
    const std::string sMissing = missing.name() + ".none";
    EXPECT_FALSE(loadCheckedFWFile(sMissing, sFault));
    EXPECT_EQ(sFault, "") << "a file that cannot be read has no image fault";
    fwtest::resetSlot();
}

// --- Reading the file --------------------------------------------------------------------

namespace {
std::string goodImageText() {
    return fileText(headerOf(3, 12, 30), {record(0x0128), record(0x03DF), cEnd});
}

struct TTempFolder {
    fs::path path;
    explicit TTempFolder(const std::string& sName) {
        path = fs::temp_directory_path() / fs::path(std::u8string(sName.begin(), sName.end()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TTempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string name(const std::string& sFile) const {
        const std::u8string s = (path / fs::path(std::u8string(sFile.begin(), sFile.end()))).u8string();
        return std::string(s.begin(), s.end());
    }
};

// Both readers refuse the file: loadFWFile with false and an empty slot, readFWFileHeader
// with the error of a file that cannot be opened.
void expectRefused(const std::string& sName, const char* sWhat) {
    fwtest::resetSlot();
    EXPECT_FALSE(loadFWFile(sName)) << sWhat;
    EXPECT_EQ(gnFirmwareIndex, -1) << sWhat;
    EXPECT_TRUE(gFileLines.empty()) << sWhat;
    gnFirmwareIndex = 3;
    EXPECT_THROW(readFWFileHeader(sName), std::ios_base::failure) << sWhat;
    EXPECT_EQ(gnFirmwareIndex, 3) << sWhat;
    fwtest::resetSlot();
}
} // namespace

TEST(FirmwareFile, LimitIsSeveralTimesTheLargestImage) {
    TTempFile largest(fileText(headerOf(3, 12, 30), {}));
    const uintmax_t nLargest = static_cast<uintmax_t>(getFWLastLine(6) + 1) * (cDataLineLength + 2) + 200;
    EXPECT_GE(cFWFileMaxBytes, 8 * nLargest);
}

TEST(FirmwareFile, OverTheLimitIsRefusedAndAtTheLimitLoads) {
    TTempFolder dir("korvex-fw-limit");
    std::string sAtLimit = goodImageText();
    // Lines with "=" are no image lines: padding that leaves the image as it is.
    const std::string sPad = "x=" + std::string(98, 'p') + "\n";
    while (sAtLimit.size() + sPad.size() <= cFWFileMaxBytes)
        sAtLimit += sPad;
    sAtLimit += std::string(cFWFileMaxBytes - sAtLimit.size() - 1, '=') + "\n";
    ASSERT_EQ(sAtLimit.size(), cFWFileMaxBytes);
    { std::ofstream(dir.path / "at.fw", std::ios::binary) << sAtLimit; }
    { std::ofstream(dir.path / "over.fw", std::ios::binary) << sAtLimit << "\n"; }
    std::string sFault;
    EXPECT_TRUE(loadCheckedFWFile(dir.name("at.fw"), sFault)) << sFault;
    EXPECT_EQ(getFWLastLine(0), 2);
    expectRefused(dir.name("over.fw"), "one byte over the limit");
}

TEST(FirmwareFile, NonAsciiFolderAndName) {
    TTempFolder dir("korvex-Prüfung äöü 試験");
    { std::ofstream(dir.path / fs::path(u8"Firmware für Kunde.fw"), std::ios::binary) << goodImageText(); }
    std::string sFault;
    EXPECT_TRUE(loadCheckedFWFile(dir.name("Firmware für Kunde.fw"), sFault)) << sFault;
    EXPECT_EQ(gnFirmwareIndex, 0);
    EXPECT_EQ(getFWLastLine(0), 2);
    fwtest::resetSlot();
}

#ifdef __linux__

// Header and lines come from one read of the file: it is opened once, so a file that
// changes meanwhile cannot give a header and lines that disagree.
TEST(FirmwareFile, IsOpenedOnce) {
    TTempFile file(goodImageText());
    TOpenWatch watch;
    ASSERT_TRUE(watch.add(file.path().string()));
    fwtest::resetSlot();
    std::string sFault;
    ASSERT_TRUE(loadCheckedFWFile(file.name(), sFault)) << sFault;
    EXPECT_EQ(watch.opens(), 1);
    readFWFileHeader(file.name());
    EXPECT_EQ(watch.opens(), 1);
    fwtest::resetSlot();
}

// What is no regular file is refused at once, without being opened: a FIFO with a writer
// that never closes, a device that never ends, a folder.
TEST(FirmwareFile, FifoDeviceAndFolderAreRefusedUnopened) {
    TTempFolder dir("korvex-fw-types");
    const fs::path fifo = dir.path / "image.fw";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writer that keeps the FIFO open: a reader that opened it would wait for ever.
    int fdWriter = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fdWriter, 0);
    const fs::path zero = dir.path / "zero.fw";
    struct stat st {};
    ASSERT_EQ(::stat("/dev/zero", &st), 0);
    ASSERT_EQ(::mknod(zero.c_str(), S_IFCHR | 0666, st.st_rdev), 0) << "the test makes device nodes (root)";
    const fs::path folder = dir.path / "folder.fw";
    fs::create_directory(folder);
    const std::pair<const char*, fs::path> cases[] = {
        {"FIFO", fifo}, {"/dev/zero", zero}, {"folder", folder}};
    for (const auto& [sWhat, path] : cases) {
        TOpenWatch watch;
        ASSERT_TRUE(watch.add(path.string()));
        auto done = std::async(std::launch::async,
                               [&path = path, sWhat = sWhat] { expectRefused(path.string(), sWhat); });
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << sWhat << " holds the reader";
            // Let a reader that waits on the FIFO finish, so that the test can end: without
            // the lasting writer, each short-lived writer ends a read or lets an open through.
            if (fdWriter >= 0)
                ::close(fdWriter);
            fdWriter = -1;
            while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
        }
        done.wait();
        EXPECT_EQ(watch.opens(), 0) << sWhat << " was opened";
    }
    EXPECT_THROW(readFWFileBytes("/dev/zero"), std::ios_base::failure);
    if (fdWriter >= 0)
        ::close(fdWriter);
}

// Files of the kernel's file systems look regular but hold no image: /proc/kmsg blocks a
// reader for ever and takes the kernel's messages from their reader. Such a file is
// refused, by its name and through a link.
TEST(FirmwareFile, FilesOfTheKernelAreRefused) {
    TTempFolder dir("korvex-fw-kernel");
    const fs::path link = dir.path / "image.fw";
    fs::create_symlink("/proc/self/status", link);
    for (const std::string& sName : {std::string("/proc/self/status"), link.string()}) {
        EXPECT_THROW(readFWFileBytes(sName), std::ios_base::failure) << sName;
        expectRefused(sName, sName.c_str());
    }
}

#endif
