// The check that the build runs on every image file: a good file passes with the lines the
// catalogue holds, a bad one is refused with the line of its first fault.
#include "fwTestFiles.h"
#include "uFWImageCheck.h"
#include "uFWVersions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using fwtest::TTempFile;

namespace {

// Image 1 of the catalogue written back as a file (file line 9 is image line 0).
std::vector<std::string> imageOneFileLines() {
    const TImagePlan& plan = cImagePlans[0];
    std::vector<std::string> lines = {
        "bootloader=2", "bootloader version=0", "class=26119", "versionH=1",
        "versionL=6",   "platform=1",           "print=2",     std::string("date=") + plan.zel_date};
    std::u16string sLine;
    for (int32_t nLine = 0; nLine <= getFWLastLine(1); ++nLine) {
        TBl3FileHeader header;
        int32_t nLastLine = 0;
        getFWData(1, cFWDataLine, nLine, header, nLastLine, sLine);
        lines.push_back(toAnsi(sLine));
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines, const std::string& sEnd) {
    std::string sText;
    for (const std::string& sLine : lines) {
        sText += sLine + sEnd;
    }
    return sText;
}

// A record body (":" and digit pairs) with its correct checksum appended.
std::string withChecksum(const std::string& sBody) {
    // The checksum brings the sum of all bytes to 0 modulo 256: a sum of 0E gives F2. The outer
    // mask turns 100 into 00 when the sum already ends in 00. The body must hold whole digit
    // pairs, and the result is in upper case because the check refuses lower-case digits.
    unsigned nSum = 0;
    for (size_t i = 1; i < sBody.size(); i += 2) {
        nSum += static_cast<unsigned>(std::stoul(sBody.substr(i, 2), nullptr, 16));
    }
    char buf[3];
    std::snprintf(buf, sizeof(buf), "%02X", (0x100 - (nSum & 0xFF)) & 0xFF);
    return sBody + buf;
}

struct TFault {
    int32_t nLine; // file line of the first fault; 0 for the file as a whole
    std::string sText;
};

TFault checkFault(const std::vector<std::string>& lines) {
    TTempFile file(joined(lines, "\n"));
    try {
        checkImageFile(file.path(), cImagePlans[0]);
    } catch (const EImageFile& e) {
        return {e.line(), e.what()};
    }
    // A file that passes gives -1, since 0 already means a fault of the whole file.
    return {-1, ""};
}

} // namespace

TEST(ImageCheck, GoodFilePassesWithTheCatalogueLines) {
    const std::vector<std::string> lines = imageOneFileLines();
    for (const char* pEnd : {"\n", "\r\n"}) {
        TTempFile file(joined(lines, pEnd));
        const TCheckedImage image = checkImageFile(file.path(), cImagePlans[0]);
        EXPECT_EQ(image.header, getFWHeader(1));
        EXPECT_EQ(image.lines, std::vector<std::string>(lines.begin() + cHeaderLines, lines.end()));
    }
}

TEST(ImageCheck, BadFileIsRefusedAtItsFirstFaultyLine) {
    struct TCase {
        const char* pWhat;
        std::function<void(std::vector<std::string>&)> change;
        int32_t nLine;
    };
    const TCase cases[] = {
        {"lower-case digit", [](auto& l) { l[20][30] = 'a'; }, 21},
        {"wrong checksum", [](auto& l) { l[20].back() = l[20].back() == '0' ? '1' : '0'; }, 21},
        {"not a record", [](auto& l) { l[30] = "hello"; }, 31},
        {"blank line", [](auto& l) { l.insert(l.begin() + 40, ""); }, 41},
        {"two lines swapped", [](auto& l) { std::swap(l[50], l[51]); }, 51},
        {"32-byte record",
         [](auto& l) { l[12] = withChecksum(":20" + l[12].substr(3, 6) + l[12].substr(9, 64)); }, 13},
        {"record type 01",
         [](auto& l) { l[15] = withChecksum(l[15].substr(0, 7) + "01" + l[15].substr(9, 128)); }, 16},
        {"no end-of-file record", [](auto& l) { l.pop_back(); }, 599},
        {"wrong last line", [](auto& l) { l.back() = ":00000001FE"; }, 600},
        {"line after the end", [](auto& l) { l.push_back(":00000001FF"); }, 601},
        {"header class", [](auto& l) { l[2] = "class=26118"; }, 3},
        {"header bootloader", [](auto& l) { l[0] = "bootloader=3"; }, 1},
        {"header version not a number", [](auto& l) { l[4] = "versionL=x"; }, 5},
        {"header key in another case", [](auto& l) { l[5] = "Platform=1"; }, 6},
        {"header date", [](auto& l) { l[7] = "date=08.12.2009"; }, 8},
        {"short file", [](auto& l) { l.resize(4); }, 5},
    };
    for (const TCase& c : cases) {
        // Each case needs its own copy, because the change edits the lines in place.
        std::vector<std::string> lines = imageOneFileLines();
        c.change(lines);
        const TFault fault = checkFault(lines);
        EXPECT_EQ(fault.nLine, c.nLine) << c.pWhat << ": " << fault.sText;
        EXPECT_FALSE(fault.sText.empty()) << c.pWhat;
    }
}

TEST(ImageCheck, HeaderFaultNamesTheValue) {
    std::vector<std::string> lines = imageOneFileLines();
    lines[4] = "versionL=x";
    const TFault fault = checkFault(lines);
    EXPECT_EQ(fault.nLine, 5);
    // The text is that of the conversion error with "header: " in front, so it shows the value as
    // it stood in the file.
    EXPECT_EQ(fault.sText, "header: 'x' is not a valid integer value");
}

TEST(ImageCheck, MissingFileIsAFaultOfTheWholeFile) {
    try {
        checkImageFile(fwtest::missingFileName(), cImagePlans[0]);
        FAIL() << "no fault";
    } catch (const EImageFile& e) {
        EXPECT_EQ(e.line(), 0);
    }
}

TEST(ImageCheck, DescriptionsMatchTheCatalogue) {
    // Different counts must stop the test here, before the loop uses one index for both tables.
    ASSERT_EQ(cImageCount, getFWCount());
    for (int i = 0; i < cImageCount; ++i) {
        // Plan i describes image i + 1, because image number 0 is the slot for a loaded file.
        EXPECT_EQ(planHeader(cImagePlans[i]), getFWHeader(i + 1)) << cImagePlans[i].pUnit;
        EXPECT_EQ(cImagePlans[i].nLastLine, getFWLastLine(i + 1)) << cImagePlans[i].pUnit;
        // The addresses are compared: the search must return the table's own entry, not an equal
        // copy.
        EXPECT_EQ(findImagePlan(cImagePlans[i].pUnit), &cImagePlans[i]);
    }
    EXPECT_EQ(findImagePlan("uFW_Korvex_V9_99"), nullptr);
}
