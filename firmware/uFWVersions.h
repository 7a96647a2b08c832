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

// File names are UTF-8.
// Loads an image file into the slot and selects it; false when the header cannot be
// read (nothing is shown; the slot keeps what was stored before the failure).
bool loadFWFile(const std::string& sFileName);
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
