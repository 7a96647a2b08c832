// What each built-in firmware image must look like, and the check of an image file
// against it. Shared by the generator of the synthetic images (fwgen), the build step
// that embeds the images (fwembed), the tests, and the program, which applies the same
// record and address rules to an image file before anything is sent to a logger.
#pragma once

#include "uFWIdentity.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// Consecutive lines whose addresses rise by one address unit from line to line.
struct TAddressRun {
    int32_t nFirstLine;
    int32_t nLastLine;
    uint16_t nFirstAddress;
};

struct TImagePlan {
    const char* pUnit;     // generated unit and namespace, e.g. "uFW_Korvex_V1_06"
    const char* pFileName; // image file in firmware/images
    uint16_t zel_class;
    uint16_t zel_verH;
    uint16_t zel_verL;
    uint16_t zel_platform;
    uint16_t zel_print;
    const char* zel_date;
    uint16_t zel_bl;
    uint16_t zel_bl_ver;
    int32_t nLastLine; // the end-of-file record; every line before it is a data record
    std::vector<TAddressRun> runs;
};

inline constexpr int cImageCount = 6;
// Catalogue order: index 0 here is built-in image 1.
extern const TImagePlan cImagePlans[cImageCount];

inline constexpr int cDataBytesPerLine = 64;
inline constexpr size_t cDataLineLength = 1 + 2 * (4 + cDataBytesPerLine) + 2; // 139
inline constexpr const char* cEndOfFileLine = ":00000001FF";
inline constexpr int cHeaderLines = 8;

// The byte address at which a logger keeps the class and version of the firmware it runs:
// class high, class low, major, minor are the first four bytes of the record there.
inline constexpr uint16_t cIdentityByteAddress = 0xF7C0;

// nullptr for an unknown unit name.
const TImagePlan* findImagePlan(const std::string& sUnit);
TBl3FileHeader planHeader(const TImagePlan& plan);
// Generation 2 counts bytes (a line covers 64), generation 3 counts 64-byte blocks.
uint16_t addressStep(const TImagePlan& plan);
// The address that image line nLine (0-based) must carry; the plan must cover the line.
uint16_t expectedAddress(const TImagePlan& plan, int32_t nLine);
// The address field of the record that covers cIdentityByteAddress.
uint16_t identityRecordAddress(const TImagePlan& plan);

// A fault in an image file; nLine is the 1-based line of the file (0: the file as a whole).
class EImageFile : public std::runtime_error {
  public:
    EImageFile(int32_t nLine, const std::string& sText) : std::runtime_error(sText), FnLine(nLine) {}
    int32_t line() const { return FnLine; }

  private:
    int32_t FnLine;
};

struct TCheckedImage {
    TBl3FileHeader header;
    std::vector<std::string> lines; // image lines, the end-of-file record last
};

// Decodes an Intel HEX line; false when it is not ":" and upper-case hex digit pairs with
// a count that matches the length and a correct checksum. bytes: count, address hi, lo,
// type, data..., checksum.
bool decodeRecordBytes(const std::string& sLine, std::vector<uint8_t>& bytes);
// A data record (type 0) of 64 bytes at nAddress, upper-case digits, correct checksum.
std::string makeDataRecord(uint16_t nAddress, const uint8_t* pData);

// Reads an image file and checks it against plan: the header as the program reads it
// equals the catalogue's, the image lines are exactly the data records of the address runs
// and the end-of-file record. Raises EImageFile naming the line of the first fault.
TCheckedImage checkImageFile(const std::filesystem::path& file, const TImagePlan& plan);

// The checks of the built-in images that hold for any image, applied to an image loaded
// from a file (its header and its lines, the end-of-file record last):
// - the bootloader generation is 2 or 3 (it fixes the unit of the record addresses);
// - every line before the last is a data record of 64 bytes in upper-case digits with a
//   correct checksum (the engine skips any other record and would leave a hole in the
//   flash), and the last line is the end-of-file record;
// - every record lies in the application memory of the header's platform (region 5 or 6
//   of its flash layout), and the records stand in ascending address order;
// - the vector block (byte 0xF7C0) is there, and where the engine writes it last: as block
//   0x03DF of a generation 3 image (held back and sent last) or as the last data record
//   of a generation 2 image;
// - an image whose header names a built-in image (all fields but the date) has that
//   image's line count and addresses, with no gap the built-in image does not have.
// Returns the first fault as a text naming the record (1-based among the image lines),
// empty when the image passes.
std::string checkFileImage(const TBl3FileHeader& header, const std::vector<std::string>& lines);
