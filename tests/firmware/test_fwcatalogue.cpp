// The firmware catalogue: images 0 to 6, the selected-image shortcuts, the six built-in
// images as the update relies on them, and the overview rows built from the catalogue.
#include "fwTestFiles.h"
#include "overview_rows.h"
#include "uFWOverview.h"
#include "uFWVersions.h"

#include <gtest/gtest.h>

#include <filesystem>

using fwtest::headerText;
using fwtest::TTempFile;

namespace {

// The loaded-file slot and the selected index are globals shared by every test in the process.
// Resetting them on both sides of a test means that neither a failed assertion nor a loaded file
// leaks into the next one.
class Catalogue : public ::testing::Test {
  protected:
    void SetUp() override { fwtest::resetSlot(); }
    void TearDown() override { fwtest::resetSlot(); }
};

struct TRun {
    int32_t nFirstLine;
    int32_t nLastLine;
    uint16_t nFirstAddress;
};

struct TImageCase {
    int32_t nIndex;
    const char* pFile;
    uint16_t nVerH, nVerL, nPlatform, nPrint;
    const char* pDate;
    uint16_t nBl, nBlVer;
    int32_t nLastLine;
    uint16_t nStep; // 64 for byte addresses, 1 for 64-byte blocks
    std::vector<TRun> runs;
};

// The table is built on the first call and then shared by the tests that walk the images.
const std::vector<TImageCase>& imageCases() {
    static const std::vector<TImageCase> cases = {
        {1,
         "Korvex_V1_06.fw",
         1,
         6,
         1,
         2,
         "08.12.2009 07:40:08",
         2,
         0,
         591,
         64,
         {{0, 588, 0x2800}, {589, 590, 0xF780}}},
        {2,
         "Korvex_V1_12_PF4_A5.fw",
         1,
         12,
         4,
         6,
         "06.05.2010 17:36:40",
         2,
         0,
         592,
         64,
         {{0, 589, 0x4400}, {590, 591, 0xF780}}},
        {3,
         "Korvex_V1_44_PF4_PR10_BL2_1.fw",
         1,
         44,
         4,
         10,
         "18.08.2015 10:42:20",
         2,
         1,
         602,
         64,
         {{0, 599, 0x4400}, {600, 600, 0xF600}, {601, 601, 0xF7C0}}},
        {4,
         "Korvex_V2_02_PF12_PR18_BL3_0.fw",
         2,
         2,
         12,
         18,
         "09.05.2018 10:18:42",
         3,
         0,
         605,
         1,
         {{0, 50, 0x0128}, {51, 51, 0x03D8}, {52, 52, 0x03DF}, {53, 604, 0x0400}}},
        {5,
         "Korvex_V2_06_PF12_PR30_BL3_0.fw",
         2,
         6,
         12,
         30,
         "19.11.2021 17:48:26",
         3,
         0,
         672,
         1,
         {{0, 50, 0x0128}, {51, 51, 0x03D8}, {52, 52, 0x03DF}, {53, 671, 0x0400}}},
        {6,
         "Korvex_V2_06_PF12_PR44_BL3_0.fw",
         2,
         6,
         12,
         44,
         "19.11.2021 17:45:36",
         3,
         0,
         672,
         1,
         {{0, 50, 0x0128}, {51, 51, 0x03D8}, {52, 52, 0x03DF}, {53, 671, 0x0400}}},
    };
    return cases;
}

// Fetches one line and drops the header and last line that come with it. The check is EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value. An out_of_range
// from the catalogue passes through, which the tests of line limits rely on.
std::u16string lineOf(int32_t nIndex, int32_t nLine) {
    TBl3FileHeader header;
    int32_t nLastLine = 0;
    std::u16string sLine;
    EXPECT_TRUE(getFWData(nIndex, cFWDataLine, nLine, header, nLastLine, sLine));
    return sLine;
}

// Bytes of a data record: count, address hi, lo, type, data, checksum. Empty when the line
// is not ":" and upper-case hex digit pairs.
std::vector<uint8_t> recordBytes(const std::u16string& sLine) {
    std::vector<uint8_t> bytes;
    // A colon plus whole digit pairs has an odd length, so an even one is malformed. This also
    // keeps sLine[i + 1] inside the string in the loop below.
    if (sLine.empty() || sLine[0] != u':' || sLine.size() % 2 == 0) {
        return {};
    }
    const auto digit = [](char16_t ch) -> int {
        if (ch >= u'0' && ch <= u'9') {
            return ch - u'0';
        }
        if (ch >= u'A' && ch <= u'F') {
            return ch - u'A' + 10;
        }
        // Lower-case digits end up here too, so a caller that checks the byte count also checks
        // the case of the digits.
        return -1;
    };
    // Example: ":00000001FF" has 11 characters and gives the five bytes 00 00 00 01 FF.
    for (size_t i = 1; i < sLine.size(); i += 2) {
        const int nHi = digit(sLine[i]);
        const int nLo = digit(sLine[i + 1]);
        if (nHi < 0 || nLo < 0) {
            return {};
        }
        bytes.push_back(static_cast<uint8_t>(nHi * 16 + nLo));
    }
    return bytes;
}

} // namespace

TEST_F(Catalogue, CountsSixBuiltInImages) {
    // Image 0, the loaded file, is not counted, so the valid indexes run from 0 up to and
    // including the count.
    EXPECT_EQ(getFWCount(), 6);
}

TEST_F(Catalogue, BadIndexOrModeReturnsFalseWithClearedOutputs) {
    struct TCase {
        int32_t nIndex;
        int32_t nMode;
    };
    // The first five pairs have an index outside 0 to 6. The others have a valid index, image 0
    // included, with a mode of -1, 3 or 2000, so either fault alone must be enough for a refusal.
    const TCase cases[] = {{7, 0}, {-1, 0}, {-1, 1}, {7, 2}, {100, 1}, {0, 3}, {1, 3}, {6, -1}, {0, 2000}};
    for (const TCase& c : cases) {
        // Every output starts with a value that is neither empty nor the cleared one, so a field
        // left alone can be told from a field that was written.
        TBl3FileHeader header{.zel_class = 1,
                              .zel_verH = 2,
                              .zel_verL = 3,
                              .zel_platform = 4,
                              .zel_print = 5,
                              .zel_date = "kept",
                              .zel_bl = 6,
                              .zel_bl_ver = 7};
        int32_t nLastLine = 55;
        std::u16string sLine = u"junk";
        EXPECT_FALSE(getFWData(c.nIndex, c.nMode, 0, header, nLastLine, sLine)) << c.nIndex << "/" << c.nMode;
        // Class, platform and print are cleared; the other fields are not written.
        EXPECT_EQ(header, (TBl3FileHeader{.zel_class = 0xFFFF,
                                          .zel_verH = 2,
                                          .zel_verL = 3,
                                          .zel_platform = 0xFFFF,
                                          .zel_print = 0xFFFF,
                                          .zel_date = "kept",
                                          .zel_bl = 6,
                                          .zel_bl_ver = 7}));
        EXPECT_EQ(nLastLine, 0);
        EXPECT_EQ(sLine, u"");
    }
}

TEST_F(Catalogue, WrappersForAnIndexOutside) {
    for (int32_t nIndex : {-1, 7}) {
        TBl3FileHeader expected;
        expected.zel_class = 0xFFFF;
        expected.zel_platform = 0xFFFF;
        expected.zel_print = 0xFFFF;
        EXPECT_EQ(getFWHeader(nIndex), expected);
        // Starting from the filled header of image 6 shows that this overload also resets version,
        // date and bootloader to their defaults, whereas getFWData leaves those fields as they
        // were.
        TBl3FileHeader header = getFWHeader(6);
        getFWHeader(nIndex, header);
        EXPECT_EQ(header, expected);
        EXPECT_EQ(getFWLastLine(nIndex), 0);
    }
}

TEST_F(Catalogue, ImageZeroBeforeAnyLoadAndNoSelection) {
    EXPECT_EQ(getFWHeader(0), TBl3FileHeader());
    // An empty slot has last line -1, one less than its number of lines. An index outside the
    // catalogue gives 0 instead, as the shortcut shows below with nothing selected.
    EXPECT_EQ(getFWLastLine(0), -1);
    EXPECT_EQ(gnFirmwareIndex, -1);
    EXPECT_EQ(getSelFWLastLine(), 0);
    std::u16string sLine = u"junk";
    getSelFWLine(0, sLine);
    EXPECT_EQ(sLine, u"");
    EXPECT_THROW(lineOf(0, 0), std::out_of_range);
}

TEST_F(Catalogue, SelectedImageShortcutsFollowTheIndex) {
    gnFirmwareIndex = 4;
    EXPECT_EQ(getSelFWLastLine(), 605);
    std::u16string sLine;
    getSelFWLine(52, sLine);
    EXPECT_EQ(sLine.substr(0, 9), u":4003DF00");
    getSelFWLine(605, sLine);
    EXPECT_EQ(sLine, u":00000001FF");

    // The checksum makes the record's bytes add up to zero modulo 256: 04 + 01 + 02 + 03 + 04 =
    // 0x0E, and 0x0E + 0xF2 = 0x100.
    TTempFile file(fwtest::korvex206Header() + ":0400000001020304F2\n:00000001FF\n");
    ASSERT_TRUE(loadFWFile(file.name()));
    // Loading also moved the selection from image 4 to image 0; the test does not set the index
    // itself.
    EXPECT_EQ(getSelFWLastLine(), 1);
    getSelFWLine(0, sLine);
    EXPECT_EQ(sLine, u":0400000001020304F2");
}

TEST_F(Catalogue, LineIndexOutsideTheImageRaises) {
    for (const TImageCase& c : imageCases()) {
        EXPECT_THROW(lineOf(c.nIndex, -1), std::out_of_range) << c.nIndex;
        // nLastLine itself is still readable, so the first index that raises is one above it.
        EXPECT_THROW(lineOf(c.nIndex, c.nLastLine + 1), std::out_of_range) << c.nIndex;
    }
    TTempFile file(fwtest::korvex206Header() + ":00000001FF\n");
    ASSERT_TRUE(loadFWFile(file.name()));
    EXPECT_EQ(lineOf(0, 0), u":00000001FF");
    EXPECT_THROW(lineOf(0, 1), std::out_of_range);
    EXPECT_THROW(lineOf(0, -1), std::out_of_range);
    std::u16string sLine;
    // With an image selected the shortcut passes the exception on; it does not clear the line as
    // it does without a selection.
    EXPECT_THROW(getSelFWLine(1, sLine), std::out_of_range);
}

TEST_F(Catalogue, BuiltInHeaders) {
    for (const TImageCase& c : imageCases()) {
        EXPECT_EQ(getFWHeader(c.nIndex), (TBl3FileHeader{.zel_class = 26119,
                                                         .zel_verH = c.nVerH,
                                                         .zel_verL = c.nVerL,
                                                         .zel_platform = c.nPlatform,
                                                         .zel_print = c.nPrint,
                                                         .zel_date = c.pDate,
                                                         .zel_bl = c.nBl,
                                                         .zel_bl_ver = c.nBlVer}))
            << "image " << c.nIndex;
        EXPECT_EQ(getFWLastLine(c.nIndex), c.nLastLine);
    }
}

TEST_F(Catalogue, BuiltInLinesAreDataRecordsOfTheAddressRunsThenEndOfFile) {
    for (const TImageCase& c : imageCases()) {
        SCOPED_TRACE("image " + std::to_string(c.nIndex));
        EXPECT_EQ(lineOf(c.nIndex, c.nLastLine), u":00000001FF");
        // Counts on across the runs, so that each run must begin where the one before ended.
        int32_t nLine = 0;
        for (const TRun& run : c.runs) {
            ASSERT_EQ(run.nFirstLine, nLine) << "runs cover every line";
            for (; nLine <= run.nLastLine; ++nLine) {
                const std::u16string sLine = lineOf(c.nIndex, nLine);
                // One colon and 69 bytes of two digits: count, two address bytes, type, 64 data
                // bytes and checksum.
                ASSERT_EQ(sLine.size(), 139u) << nLine;
                const std::vector<uint8_t> bytes = recordBytes(sLine);
                // Must stop the test on failure, because the next checks index into bytes.
                ASSERT_EQ(bytes.size(), 69u) << "upper-case hex digits, line " << nLine;
                EXPECT_EQ(bytes[0], 64) << nLine;
                EXPECT_EQ(bytes[3], 0) << nLine;
                EXPECT_EQ((bytes[1] << 8) | bytes[2], run.nFirstAddress + (nLine - run.nFirstLine) * c.nStep)
                    << nLine;
                // The eight-bit sum wraps at 256, and with the checksum byte included a valid
                // record comes to 0.
                uint8_t nSum = 0;
                for (uint8_t nByte : bytes) {
                    nSum = static_cast<uint8_t>(nSum + nByte);
                }
                EXPECT_EQ(nSum, 0) << "checksum, line " << nLine;
            }
        }
        // After the last run only the end-of-file record may be left.
        EXPECT_EQ(nLine, c.nLastLine);
    }
}

TEST_F(Catalogue, ImagesFiveAndSixHaveTheSameLines) {
    ASSERT_EQ(getFWLastLine(5), getFWLastLine(6));
    for (int32_t nLine = 0; nLine <= getFWLastLine(5); ++nLine) {
        ASSERT_EQ(lineOf(5, nLine), lineOf(6, nLine)) << nLine;
    }
    TBl3FileHeader h5 = getFWHeader(5);
    TBl3FileHeader h6 = getFWHeader(6);
    EXPECT_NE(h5.zel_print, h6.zel_print);
    EXPECT_NE(h5.zel_date, h6.zel_date);
    // With print and date made equal, comparing the whole headers proves that no other field
    // differs.
    h5.zel_print = h6.zel_print;
    h5.zel_date = h6.zel_date;
    EXPECT_EQ(h5, h6);
}

// The simulated logger learns the class and version of the firmware it restarts into from
// the first four bytes at byte address 0xF7C0.
TEST_F(Catalogue, RecordAtF7C0CarriesClassAndVersion) {
    for (const TImageCase& c : imageCases()) {
        // Images 4 to 6 count in 64-byte blocks, and 0xF7C0 / 64 = 0x03DF.
        const uint16_t nAddress = c.nStep == 64 ? 0xF7C0 : 0x03DF;
        int nFound = 0;
        for (int32_t nLine = 0; nLine < c.nLastLine; ++nLine) {
            const std::vector<uint8_t> bytes = recordBytes(lineOf(c.nIndex, nLine));
            if (((bytes[1] << 8) | bytes[2]) == nAddress) {
                ++nFound;
                // The data starts after count, address and type, at byte 4. The class is stored
                // high byte first: 0x66 * 256 + 0x07 = 26119. Image 6 must therefore begin with 66
                // 07 02 06.
                EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 8),
                          (std::vector<uint8_t>{0x66, 0x07, static_cast<uint8_t>(c.nVerH),
                                                static_cast<uint8_t>(c.nVerL)}))
                    << "image " << c.nIndex;
            }
        }
        EXPECT_EQ(nFound, 1) << "image " << c.nIndex;
    }
}

// The embedded units hold exactly what the program reads from the image files.
TEST_F(Catalogue, EmbeddedImagesEqualTheirFilesLoadedAtRunTime) {
    const std::filesystem::path folder = KORVEX_FW_IMAGES_DIR;
    // The folder is fixed when the test is built, so a binary run elsewhere may not find it; that
    // is a skip and not a failure.
    if (!std::filesystem::exists(folder)) {
        GTEST_SKIP() << "the source tree's firmware/images is not reachable from here";
    }
    for (const TImageCase& c : imageCases()) {
        // The loader takes its name as UTF-8 in a std::string, and a u8string does not convert to
        // that by itself, hence the copy by iterators.
        const std::u8string sPath = (folder / c.pFile).u8string();
        ASSERT_TRUE(loadFWFile(std::string(sPath.begin(), sPath.end()))) << c.pFile;
        EXPECT_EQ(getFWHeader(0), getFWHeader(c.nIndex)) << c.pFile;
        // Stops on a difference, since the line loop would otherwise ask the shorter image for
        // lines it does not have.
        ASSERT_EQ(getFWLastLine(0), getFWLastLine(c.nIndex)) << c.pFile;
        for (int32_t nLine = 0; nLine <= c.nLastLine; ++nLine) {
            ASSERT_EQ(lineOf(0, nLine), lineOf(c.nIndex, nLine)) << c.pFile << " line " << nLine;
        }
    }
}

// ---- the overview rows ---------------------------------------------------------------

TEST_F(Catalogue, OverviewListsTheBuiltInImagesNewestFirst) {
    // Selecting a built-in image neither adds a row nor changes the order.
    for (int32_t nSelected : {-1, 1, 3, 6}) {
        gnFirmwareIndex = nSelected;
        EXPECT_EQ(getOverviewRows(), cBuiltInRows) << "selected " << nSelected;
    }
    EXPECT_EQ(getOverviewRows(), getOverviewRows());
}

TEST_F(Catalogue, OverviewPutsTheSelectedFileFirst) {
    TTempFile file(headerText(3, 0, 26135, 2, 6, 12, 47, "today") + ":00000001FF\n");
    // Reading the header alone selects the file and is enough for its row; the lines need not be
    // loaded.
    readFWFileHeader(file.name());
    std::vector<TOverviewRow> rows = getOverviewRows();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0],
              (TOverviewRow{getClassName(26135, 47), "2.06", "F5328 A", "A10g WLAN UART", "today", "3.0"}));
    EXPECT_NE(rows[0].sFirmware, getClassName(26135, 0xFFFF)) << "the print picks the variant";
    EXPECT_EQ(std::vector<TOverviewRow>(rows.begin() + 1, rows.end()), cBuiltInRows);

    // A file that was loaded but is no longer selected is not listed.
    gnFirmwareIndex = 2;
    // The file's header is still in the slot here, so it is the index and not the slot's content
    // that decides about the extra row.
    EXPECT_EQ(getOverviewRows(), cBuiltInRows);
}

TEST_F(Catalogue, OverviewOfAFileWithUnknownCodes) {
    // Unknown codes do not stop a file from loading.
    TTempFile file(headerText(7, 0, 26125, 1, 123, 23, 41, "") + ":00000001FF\n");
    ASSERT_TRUE(loadFWFile(file.name()));
    const std::vector<TOverviewRow> rows = getOverviewRows();
    ASSERT_EQ(rows.size(), 7u);
    // Class, platform and print without a known name show as "?". The low version number is padded
    // to at least two digits but not cut, so 123 stays whole where 6 becomes "06". Bootloader 7
    // shows as 65535, while its version 0 is kept.
    EXPECT_EQ(rows[0], (TOverviewRow{"?", "1.123", "?", "?", "", "65535.0"}));
}
