// The firmware catalogue: image 0 is the loaded-file slot, images 1 to 6 are built in.
#pragma once

#include "uFWIdentity.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Selected image: -1 none (a run searches the built-in images), 0 the loaded file,
// 1 to 6 a built-in image. Written by the window before a run and by the worker.
extern std::atomic<int32_t> gnFirmwareIndex;

// The loaded-file slot.
extern TBl3FileHeader gFileHeader;
extern std::vector<std::u16string> gFileLines;

// A firmware file is at most this big: several times the largest image (673 lines of
// at most 141 bytes, about 95 KB), so that no real file comes near it.
inline constexpr uintmax_t cFWFileMaxBytes = 1024 * 1024;

// File names are UTF-8.
// The whole content of a firmware file, read once. Only a regular file of at most
// cFWFileMaxBytes is read; anything else (a FIFO, a device, a folder, a file of /proc or
// /sys, a bigger file) raises the same std::ios_base::failure as a file that cannot be
// opened, before it is read.
std::string readFWFileBytes(const std::string& sFileName);
// Loads an image file into the slot and selects it; false when the header cannot be
// read (nothing is shown; the slot keeps what was stored before the failure).
bool loadFWFile(const std::string& sFileName);
// loadFWFile, then the checks that the built-in images pass (checkFileImage), so that an
// image is refused before a logger is touched. False with sFault empty when the file
// cannot be read, with sFault naming the first fault when its image fails a check; the
// slot is then left with no lines and nothing selected.
bool loadCheckedFWFile(const std::string& sFileName, std::string& sFault);
// loadCheckedFWFile on the bytes of an image file that were read already, so that a file
// is read once and every part of a run uses those bytes.
bool loadCheckedFWBytes(const std::string& sBytes, std::string& sFault);
// Reads only the header into gFileHeader and selects the slot; failures are raised.
void readFWFileHeader(const std::string& sFileName);

int getFWCount();
// What getFWData hands back: the image's header, the index of its last line, or one line.
constexpr int32_t cFWDataHeader = 0;
constexpr int32_t cFWDataLastLine = 1;
constexpr int32_t cFWDataLine = 2;
bool getFWData(int32_t nIndex, int32_t nMode, int32_t nLine, TBl3FileHeader& header, int32_t& nLastLine,
               std::u16string& sLine);
TBl3FileHeader getFWHeader(int32_t nIndex);
void getFWHeader(int32_t nIndex, TBl3FileHeader& header);
int32_t getFWLastLine(int32_t nIndex);
int32_t getSelFWLastLine();
void getSelFWLine(int32_t nLine, std::u16string& sLine);

// UTF-16 image line to 8-bit text: code units up to 0xFF become that byte (so a line loaded
// from a file goes back as the file's bytes), any other character "?". Image lines are ASCII.
std::string toAnsi(const std::u16string& s);
