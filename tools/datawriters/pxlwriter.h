// The PXL encoder of the data build: turns an 8-bit palettized picture into
// a complete PXL file that the engine's decoder (engine/PixLayer.h) reads
// back pixel for pixel.
//
// File written: "Pxlr", the body length, then the body: 4 zero bytes (the
// loader skips them; zeros keep files reproducible), IINF, CLUT when a
// palette is given, MGIN when the margin is not empty, and exactly one pixel
// chunk.
#ifndef VANTOR_TOOLS_DATAWRITERS_PXLWRITER_H
#define VANTOR_TOOLS_DATAWRITERS_PXLWRITER_H

#include <cstdint>
#include <vector>

enum PxlEncoding : short {
    kPxlEncodingSmallest = 0,  // try all three, keep the smallest (ties: PIX1, PIX5, PIXA)
    kPxlEncodingPIX1 = 1,      // run-length, every row left to right
    kPxlEncodingPIX5 = 5,      // run-length, serpentine rows
    kPxlEncodingPIXA = 10,     // dictionary (LZ77) stream, serpentine rows
};

enum PxlMarginMode : short {
    kPxlMarginNone = 0,    // encode every pixel
    kPxlMarginGiven = 1,   // use PxlWriteOptionsRec::margin as it is
    kPxlMarginDetect = 2,  // find the widest one-colour border (PxlWriter_DetectMargin)
};

// A one-colour border: full rows at the top and bottom, full columns at the
// left and right. Only the rectangle inside it is stored as pixels.
struct PxlMarginRec {
    unsigned char colour;
    uint16_t top;
    uint16_t left;
    uint16_t bottom;
    uint16_t right;
};

struct PxlWriteOptionsRec {
    PxlEncoding encoding = kPxlEncodingSmallest;
    const unsigned char* palette = nullptr;  // 768 bytes (256 x red, green, blue) or null
    PxlMarginMode marginMode = kPxlMarginNone;
    PxlMarginRec margin = {0, 0, 0, 0, 0};  // read with kPxlMarginGiven
    // The colour count stored in IINF (1 to 511); 0 stores the highest
    // index used + 1. Below 256 the run-length chunks use an escape byte,
    // from 256 on doubled bytes.
    uint16_t colourCount = 0;
};

// Encodes width x height pixels (row-major, no padding) into file, which is
// replaced. usedEncoding, when not null, receives the pixel chunk chosen.
//   -50  null pixels, a size of 0 or beyond what the decoder accepts
//        (32764 x 32767), an unknown encoding, a colour count above 511, a
//        given margin that does not fit or whose pixels are not all its
//        colour, or a result longer than the decoder's body limit
//   -108 out of memory
short PxlWriter_Encode(const unsigned char* pixels, uint16_t width, uint16_t height,
                       const PxlWriteOptionsRec& options, std::vector<unsigned char>& file,
                       PxlEncoding* usedEncoding = nullptr);

// Finds the border that saves the most pixels among the colours of the four
// corners (ties: top-left, top-right, bottom-left, bottom-right): rows at
// the top and bottom first, then columns at the left and right. A picture of
// one colour gives an empty inner area. -50 for null pixels or a size of 0.
short PxlWriter_DetectMargin(const unsigned char* pixels, uint16_t width, uint16_t height,
                             PxlMarginRec& margin);

// Writes an encoded file through the file layer, replacing any file of that
// name. -1 if it cannot be opened or fully written.
short PxlWriter_WriteFile(const char* path, const std::vector<unsigned char>& file);

#endif
