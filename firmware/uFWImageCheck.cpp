// The six built-in images as the catalogue describes them, and the check of an image
// file against that description.
#include "uFWImageCheck.h"
#include "uHexDigits.h"

#include <fstream>
#include <ios>
#include <optional>

// Holds the fixed table of built-in images and two ways to accept or refuse an image.
// checkImageFile measures a file against one chosen entry, going from header to image lines, and
// throws at the first fault. checkFileImage takes a header and lines already in memory, derives
// its limits from bootloader generation and platform, and consults the table only when the header
// matches an entry; it returns the fault as text. Both rest on decodeRecordBytes and on
// expectedAddress, which turns an entry's address runs into the address of a line. The table is
// constant and the only shared state.
const TImagePlan cImagePlans[cImageCount] = {
    {"uFW_Korvex_V1_06",
     "Korvex_V1_06.fw",
     26119,
     1,
     6,
     1,
     2,
     "08.12.2009 07:40:08",
     2,
     0,
     591,
     {{0, 588, 0x2800}, {589, 590, 0xF780}}},
    {"uFW_Korvex_V1_12_PF4_A5",
     "Korvex_V1_12_PF4_A5.fw",
     26119,
     1,
     12,
     4,
     6,
     "06.05.2010 17:36:40",
     2,
     0,
     592,
     {{0, 589, 0x4400}, {590, 591, 0xF780}}},
    {"uFW_Korvex_V1_44_PF4_PR10_BL2_1",
     "Korvex_V1_44_PF4_PR10_BL2_1.fw",
     26119,
     1,
     44,
     4,
     10,
     "18.08.2015 10:42:20",
     2,
     1,
     602,
     {{0, 599, 0x4400}, {600, 600, 0xF600}, {601, 601, 0xF7C0}}},
    {"uFW_Korvex_V2_02_PF12_PR18_BL3_0",
     "Korvex_V2_02_PF12_PR18_BL3_0.fw",
     26119,
     2,
     2,
     12,
     18,
     "09.05.2018 10:18:42",
     3,
     0,
     605,
     {{0, 50, 0x0128}, {51, 51, 0x03D8}, {52, 52, 0x03DF}, {53, 604, 0x0400}}},
    {"uFW_Korvex_V2_06_PF12_PR30_BL3_0",
     "Korvex_V2_06_PF12_PR30_BL3_0.fw",
     26119,
     2,
     6,
     12,
     30,
     "19.11.2021 17:48:26",
     3,
     0,
     672,
     {{0, 50, 0x0128}, {51, 51, 0x03D8}, {52, 52, 0x03DF}, {53, 671, 0x0400}}},
    {"uFW_Korvex_V2_06_PF12_PR44_BL3_0",
     "Korvex_V2_06_PF12_PR44_BL3_0.fw",
     26119,
     2,
     6,
     12,
     44,
     "19.11.2021 17:45:36",
     3,
     0,
     672,
     {{0, 50, 0x0128}, {51, 51, 0x03D8}, {52, 52, 0x03DF}, {53, 671, 0x0400}}},
};

namespace {

// The keys stand in file order, which differs from the field order of TBl3FileHeader. Index + 1 is
// the file line, and checkHeader pairs its literal line numbers with these indexes, so a
// reordering must change both.
const char* const cHeaderKeys[cHeaderLines] = {"bootloader", "bootloader version", "class", "versionH",
                                               "versionL",   "platform",           "print", "date"};

// Only the low eight bits survive the cast, so a caller with a wider value must split it first, as
// hexWord does.
std::string hexByte(unsigned nValue) {
    std::string s;
    appendHexByte(s, static_cast<uint8_t>(nValue));
    return s;
}

std::string hexWord(unsigned nValue) {
    return hexByte(nValue >> 8) + hexByte(nValue & 0xFF);
}

// The 1-based file line of a header line that the program's reader cannot convert.
int32_t failingHeaderLine(const std::vector<std::string>& fileLines) {
    // The conversion is repeated line by line because EConvertError carries the offending text but
    // no position.
    for (int nLine = 1; nLine < cHeaderLines - 1; ++nLine) {
        // A line beyond the end of a short file stands as an empty string. It has no key, so it
        // fails like a malformed line: with three good lines in the file, index 3 fails and 4 is
        // returned.
        const std::string sLine =
            nLine < static_cast<int>(fileLines.size()) ? fileLines[nLine] : std::string();
        try {
            strToInt(getKeyValue(sLine, cHeaderKeys[nLine]));
        } catch (const EConvertError&) {
            return nLine + 1;
        }
    }
    return 0;
}

// Values are compared as text so that one function serves both the numbers and the date, and the
// message can show both sides as they were compared.
void checkHeaderField(int32_t nLine, const char* pKey, const std::string& sGot, const std::string& sWanted) {
    if (sGot != sWanted) {
        throw EImageFile(nLine, std::string("header \"") + pKey + "\" is " + sGot + ", the catalogue has " +
                                    sWanted);
    }
}

// Fields are checked in file order, so the reported line is the first one that differs. The date
// counts here, unlike in namedPlan.
void checkHeader(const TBl3FileHeader& header, const TImagePlan& plan) {
    const TBl3FileHeader wanted = planHeader(plan);
    checkHeaderField(1, cHeaderKeys[0], std::to_string(header.zel_bl), std::to_string(wanted.zel_bl));
    checkHeaderField(2, cHeaderKeys[1], std::to_string(header.zel_bl_ver), std::to_string(wanted.zel_bl_ver));
    checkHeaderField(3, cHeaderKeys[2], std::to_string(header.zel_class), std::to_string(wanted.zel_class));
    checkHeaderField(4, cHeaderKeys[3], std::to_string(header.zel_verH), std::to_string(wanted.zel_verH));
    checkHeaderField(5, cHeaderKeys[4], std::to_string(header.zel_verL), std::to_string(wanted.zel_verL));
    checkHeaderField(6, cHeaderKeys[5], std::to_string(header.zel_platform),
                     std::to_string(wanted.zel_platform));
    checkHeaderField(7, cHeaderKeys[6], std::to_string(header.zel_print), std::to_string(wanted.zel_print));
    checkHeaderField(8, cHeaderKeys[7], "\"" + header.zel_date + "\"", "\"" + wanted.zel_date + "\"");
}

// The decoder must run first: its success guarantees at least five bytes, which makes the reads of
// bytes[0] to bytes[3] valid. The address is judged last, once the line is known to be a full data
// record.
void checkDataLine(const std::string& sLine, int32_t nFileLine, uint16_t nAddress) {
    std::vector<uint8_t> bytes;
    if (!decodeRecordBytes(sLine, bytes)) {
        throw EImageFile(nFileLine, "not an Intel HEX record in upper-case digits with a correct checksum");
    }
    if (sLine.size() != cDataLineLength || bytes[0] != cDataBytesPerLine) {
        throw EImageFile(nFileLine, "a data line must carry " + std::to_string(cDataBytesPerLine) +
                                        " data bytes (" + std::to_string(cDataLineLength) + " characters)");
    }
    if (bytes[3] != 0) {
        throw EImageFile(nFileLine, "record type " + hexByte(bytes[3]) + ", a data line must be type 00");
    }
    // The address field is stored high byte first: 0xF7 and 0xC0 give 0xF7C0.
    const uint16_t nGot = static_cast<uint16_t>((bytes[1] << 8) | bytes[2]);
    if (nGot != nAddress) {
        throw EImageFile(nFileLine, "address " + hexWord(nGot) + ", the catalogue has " + hexWord(nAddress));
    }
}

std::vector<std::string> readFileLines(const std::filesystem::path& file) {
    // Binary mode leaves the line ends untouched, so readFWTextLine alone decides how LF and CR LF
    // are handled on every platform.
    std::ifstream f(file, std::ios::binary);
    if (!f) {
        throw EImageFile(0, "cannot open the file");
    }
    std::vector<std::string> lines;
    std::string sLine;
    while (readFWTextLine(f, sLine)) {
        lines.push_back(sLine);
    }
    return lines;
}

// Opens the file a second time so that the header goes through readFWHeader, the program's own
// reader. The lines already read serve only to find the position when a conversion fails. Both
// kinds of reader error become EImageFile, so callers have a single type to handle.
TBl3FileHeader readHeader(const std::filesystem::path& file, const std::vector<std::string>& fileLines) {
    std::ifstream f(file, std::ios::binary);
    TBl3FileHeader header;
    try {
        readFWHeader(f, header);
    } catch (const EConvertError& e) {
        throw EImageFile(failingHeaderLine(fileLines), std::string("header: ") + e.what());
    } catch (const std::ios_base::failure& e) {
        throw EImageFile(0, std::string("cannot read the file: ") + e.what());
    }
    return header;
}

} // namespace

// The result points into the static table, so the caller must not free it. The table holds vectors
// and is filled at program start; initialisers of statics in other source files must not rely on
// it being ready.
const TImagePlan* findImagePlan(const std::string& sUnit) {
    for (const TImagePlan& plan : cImagePlans) {
        if (sUnit == plan.pUnit) {
            return &plan;
        }
    }
    return nullptr;
}

TBl3FileHeader planHeader(const TImagePlan& plan) {
    TBl3FileHeader header;
    header.zel_class = plan.zel_class;
    header.zel_verH = plan.zel_verH;
    header.zel_verL = plan.zel_verL;
    header.zel_platform = plan.zel_platform;
    header.zel_print = plan.zel_print;
    header.zel_date = plan.zel_date;
    header.zel_bl = plan.zel_bl;
    header.zel_bl_ver = plan.zel_bl_ver;
    return header;
}

// The step is the distance between two neighbouring 64-byte lines in the unit of the record's
// address field.
uint16_t addressStep(const TImagePlan& plan) {
    return plan.zel_bl == 2 ? cDataBytesPerLine : 1;
}

uint16_t expectedAddress(const TImagePlan& plan, int32_t nLine) {
    for (const TAddressRun& run : plan.runs) {
        if (nLine >= run.nFirstLine && nLine <= run.nLastLine) {
            return static_cast<uint16_t>(run.nFirstAddress + (nLine - run.nFirstLine) * addressStep(plan));
        }
    }
    throw std::out_of_range("line " + std::to_string(nLine) + " is outside the address runs of " +
                            plan.pUnit);
}

// Generation 3 divides by the block size: 0xF7C0 / 64 = 0x03DF, the same place in flash counted in
// blocks.
uint16_t identityRecordAddress(const TImagePlan& plan) {
    return plan.zel_bl == 2 ? cIdentityByteAddress : cIdentityByteAddress / cDataBytesPerLine;
}

bool decodeRecordBytes(const std::string& sLine, std::vector<uint8_t>& bytes) {
    bytes.clear();
    // The shortest record has a colon and five bytes, 11 characters. The colon plus digit pairs
    // always gives an odd length, so an even one has a digit missing or too many; refusing it here
    // keeps the loop from reading half a pair.
    if (sLine.size() < 11 || sLine[0] != ':' || sLine.size() % 2 == 0) {
        return false;
    }
    uint8_t nSum = 0;
    for (size_t i = 1; i < sLine.size(); i += 2) {
        uint8_t nByte = 0;
        if (!readHexByte(sLine.data() + i, nByte)) {
            return false;
        }
        bytes.push_back(nByte);
        // The sum wraps at 256. A correct checksum byte brings the total to 0, as in the
        // end-of-file record: 0x01 + 0xFF = 0x100, which leaves 0.
        nSum = static_cast<uint8_t>(nSum + nByte);
    }
    // count, address (2), type, data, checksum
    return bytes.size() == static_cast<size_t>(bytes[0]) + 5 && nSum == 0;
}

// pData must point to at least 64 readable bytes. The result passes decodeRecordBytes, since both
// use the same checksum rule.
std::string makeDataRecord(uint16_t nAddress, const uint8_t* pData) {
    // Starts with count and address; the type byte is 0 and adds nothing. For address 0xF7C0 this
    // is 64 + 247 + 192 = 503, which wraps to 0xF7; with 64 zero data bytes the checksum becomes
    // 0x09.
    uint8_t nSum = static_cast<uint8_t>(cDataBytesPerLine + (nAddress >> 8) + (nAddress & 0xFF));
    std::string sLine(1, ':');
    sLine += hexByte(cDataBytesPerLine);
    sLine += hexWord(nAddress);
    sLine += "00";
    for (int i = 0; i < cDataBytesPerLine; ++i) {
        sLine += hexByte(pData[i]);
        nSum = static_cast<uint8_t>(nSum + pData[i]);
    }
    // The cast matters when nSum is 0: 0x100 then wraps to 0x00, the right checksum.
    sLine += hexByte(static_cast<uint8_t>(0x100 - nSum));
    return sLine;
}

TCheckedImage checkImageFile(const std::filesystem::path& file, const TImagePlan& plan) {
    const std::vector<std::string> fileLines = readFileLines(file);
    TCheckedImage image;
    image.header = readHeader(file, fileLines);
    checkHeader(image.header, plan);

    // nLastLine is a 0-based index, so the count is one more: 591 means 592 image lines.
    const int32_t nWanted = plan.nLastLine + 1;
    // Can be negative for a file shorter than the header, which is why the count is signed and the
    // message below clamps it to 0.
    const int32_t nHave = static_cast<int32_t>(fileLines.size()) - cHeaderLines;
    // Lines present are checked before the count, so a bad record is reported in preference to a
    // file that is too long or too short. The bound nWanted also keeps expectedAddress within its
    // runs.
    for (int32_t nLine = 0; nLine < nHave && nLine < nWanted; ++nLine) {
        const std::string& sLine = fileLines[cHeaderLines + nLine];
        const int32_t nFileLine = cHeaderLines + nLine + 1;
        if (nLine == plan.nLastLine) {
            if (sLine != cEndOfFileLine) {
                throw EImageFile(nFileLine, std::string("the last image line must be ") + cEndOfFileLine);
            }
        } else {
            checkDataLine(sLine, nFileLine, expectedAddress(plan, nLine));
        }
        image.lines.push_back(sLine);
    }
    if (nHave > nWanted) {
        throw EImageFile(cHeaderLines + nWanted + 1, "a line after the end-of-file record (the image has " +
                                                         std::to_string(nWanted) + " lines)");
    }
    if (nHave < nWanted) {
        throw EImageFile(static_cast<int32_t>(fileLines.size()),
                         "the image ends after " + std::to_string(nHave < 0 ? 0 : nHave) +
                             " lines, the catalogue has " + std::to_string(nWanted));
    }
    return image;
}

namespace {

// Block number of cIdentityByteAddress: 0x03DF * 64 = 0xF7C0. The two constants must change
// together.
constexpr uint16_t cVectorBlock = 0x03DF;
// Indexes into TFlashLayout::regions, counted from 0.
constexpr int cApplicationRegions[] = {5, 6};

std::string recordText(size_t nLine) {
    return "record " + std::to_string(nLine + 1) + ": ";
}

// The first byte address that a record's address field stands for.
uint32_t byteAddressOf(uint16_t nAddress, uint16_t nGeneration) {
    // Widened to 32 bits before multiplying, because block addresses reach past 64 KB: block
    // 0x0627, the last of the fourth table entry, starts at byte 0x189C0. Any generation other
    // than 3 is taken as byte-addressed, so the caller must have ruled out unknown ones.
    return nGeneration == 3 ? uint32_t{nAddress} * cDataBytesPerLine : nAddress;
}

// All 64 bytes must fit inside one enabled region, whose nEnd is itself included. A record that
// straddles two regions is refused even when they adjoin. A platform without a layout has every
// region off, so its first record already fails.
bool liesInApplicationMemory(const TFlashLayout& layout, uint32_t nFirst) {
    const uint32_t nLast = nFirst + cDataBytesPerLine - 1;
    for (int nRegion : cApplicationRegions) {
        const TFlashRegion& r = layout.regions[nRegion];
        if (r.bEnabled && nFirst >= static_cast<uint32_t>(r.nStart) && nLast <= static_cast<uint32_t>(r.nEnd))
            return true;
    }
    return false;
}

// A data record's fault, or its address field.
std::optional<std::string> dataRecordFault(const std::string& sLine, uint16_t& nAddress) {
    std::vector<uint8_t> bytes;
    if (!decodeRecordBytes(sLine, bytes))
        return std::string("not an Intel HEX record in upper-case digits with a correct checksum");
    if (sLine.size() != cDataLineLength || bytes[0] != cDataBytesPerLine)
        return "a data record must carry " + std::to_string(cDataBytesPerLine) + " data bytes";
    if (bytes[3] != 0)
        return "record type " + hexByte(bytes[3]) + ", a data record must be type 00";
    nAddress = static_cast<uint16_t>((bytes[1] << 8) | bytes[2]);
    return std::nullopt;
}

// The built-in image whose header the file repeats, the date aside.
const TImagePlan* namedPlan(const TBl3FileHeader& header) {
    // No two table entries agree in all these fields (the last two differ in zel_print), so at
    // most one can match.
    for (const TImagePlan& plan : cImagePlans) {
        const TBl3FileHeader h = planHeader(plan);
        if (h.zel_class == header.zel_class && h.zel_verH == header.zel_verH &&
            h.zel_verL == header.zel_verL && h.zel_platform == header.zel_platform &&
            h.zel_print == header.zel_print && h.zel_bl == header.zel_bl && h.zel_bl_ver == header.zel_bl_ver)
            return &plan;
    }
    return nullptr;
}

std::string planFault(const TImagePlan& plan, const std::vector<uint16_t>& addresses) {
    const std::string sImage = std::string("the header names the built-in image ") + plan.pUnit;
    if (static_cast<int32_t>(addresses.size()) != plan.nLastLine)
        return sImage + ", which has " + std::to_string(plan.nLastLine) + " data records, not " +
               std::to_string(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        const uint16_t nWanted = expectedAddress(plan, static_cast<int32_t>(i));
        if (addresses[i] != nWanted)
            return recordText(i) + "address " + hexWord(addresses[i]) + ", " + sImage + ", which has " +
                   hexWord(nWanted) + " there";
    }
    return std::string();
}

} // namespace

std::string checkFileImage(const TBl3FileHeader& header, const std::vector<std::string>& lines) {
    const uint16_t nGeneration = header.zel_bl;
    // Everything below depends on the address unit, so an unknown generation ends the check before
    // any address is read.
    if (nGeneration != 2 && nGeneration != 3)
        return "bootloader generation " + std::to_string(nGeneration) + ", only 2 and 3 are known";
    // One data record and the end-of-file record are the minimum. This also makes lines.back()
    // valid for an empty list.
    if (lines.size() < 2)
        return "the image has no data record";
    if (lines.back() != cEndOfFileLine)
        return recordText(lines.size() - 1) + std::string("the last line must be the end-of-file record ") +
               cEndOfFileLine;
    TFlashLayout layout;
    getFlashLayout(header.zel_platform, layout);
    // Kept in the unit of the address field, so it can be compared with nAddress directly, without
    // conversion.
    const uint16_t nVector = nGeneration == 3 ? cVectorBlock : cIdentityByteAddress;
    std::vector<uint16_t> addresses;
    // Holds the 0-based index of the vector block. In a generation 2 image of 592 lines the last
    // data record has index 590, and 590 + 2 equals the line count; any smaller index means that
    // records follow it.
    std::optional<size_t> vectorLine;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        uint16_t nAddress = 0;
        if (const std::optional<std::string> sFault = dataRecordFault(lines[i], nAddress))
            return recordText(i) + *sFault;
        // The byte address serves only the region test; order, vector block and plan are compared
        // in the record's own unit.
        const uint32_t nByte = byteAddressOf(nAddress, nGeneration);
        if (!liesInApplicationMemory(layout, nByte))
            return recordText(i) + "address " + hexWord(nAddress) +
                   " lies outside the application memory of "
                   "platform " +
                   std::to_string(header.zel_platform);
        // Equality is refused too, so no address occurs twice and vectorLine is set at most once.
        if (!addresses.empty() && nAddress <= addresses.back())
            return recordText(i) + "address " + hexWord(nAddress) + " does not follow " +
                   hexWord(addresses.back()) + ": the records must stand in ascending address order";
        if (nAddress == nVector)
            vectorLine = i;
        addresses.push_back(nAddress);
    }
    if (!vectorLine)
        return "the image has no vector block (address " + hexWord(nVector) + ")";
    // The engine holds back only block 0x03DF; in a byte-addressed image the vector block
    // is written where it stands, so it must come after every other record.
    if (nGeneration == 2 && *vectorLine + 2 != lines.size())
        return recordText(*vectorLine) + "the vector block (address " + hexWord(nVector) +
               ") must be the last data record, so that it is written last";
    // Comes last, when the records are known to be well formed, so a header that matches a table
    // entry adds demands and relaxes none. With an unlisted header the general rules alone decide.
    if (const TImagePlan* pPlan = namedPlan(header))
        return planFault(*pPlan, addresses);
    return std::string();
}
