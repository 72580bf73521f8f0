// PNG input and output for the data build, over libpng.
//
// Art sources are palette-indexed PNGs: the builder needs the indices as
// drawn, never colours, so images are read without any transformation
// except unpacking 1, 2 and 4-bit pixels to one byte each. The contact
// sheet is written as plain 8-bit RGB, the desktop icons as 8-bit RGBA.
#ifndef VANTOR_TOOLS_DATABUILD_PNGFILE_H
#define VANTOR_TOOLS_DATABUILD_PNGFILE_H

#include <cstdint>
#include <string>
#include <vector>

// A palette-indexed picture as stored in its PNG.
struct IndexedImageRec {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;                    // 1, 2, 4 or 8 as stored
    std::vector<unsigned char> pixels;   // width x height indices, row-major
    std::vector<unsigned char> palette;  // the PLTE chunk: 3 bytes per entry
};

// The largest picture the builder takes. Every image of the game is a few
// hundred pixels wide; anything bigger is a mistake, and the limit keeps a
// damaged header from asking for gigabytes.
const uint32_t kPngMaxSide = 4096;

// Reads a palette-indexed PNG. Returns 0; kErrNotFound when the file cannot
// be opened; kErrFormat when it is not a PNG, is damaged, or is not
// palette-indexed (the message says which colour type it has); kErrParam for
// a picture larger than kPngMaxSide. *error (not null) receives a message.
short PngFile_ReadIndexed(const std::string& path, IndexedImageRec* image, std::string* error);

// Writes width x height RGB pixels (3 bytes each, row-major) as an 8-bit
// RGB PNG with no time stamp, so equal pixels give equal files. Returns 0,
// kErrParam for a size of 0 or a buffer of the wrong size, kErrPlatform
// when the file cannot be written.
short PngFile_WriteRgb(const std::string& path, uint32_t width, uint32_t height,
                       const std::vector<unsigned char>& rgb, std::string* error);

// The same for RGBA pixels (4 bytes each, straight alpha): an 8-bit RGBA PNG.
short PngFile_WriteRgba(const std::string& path, uint32_t width, uint32_t height,
                        const std::vector<unsigned char>& rgba, std::string* error);

#endif
