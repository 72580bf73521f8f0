// PixLayer: the intermediate image a PXL file decodes into, and the PXL
// decoder itself. A PXL file is "Pxlr", a 4-byte big-endian body length and
// the body: 4 bytes nobody reads, then chunks (4-letter identifier, 4-byte
// length, data). IINF gives the size, CLUT the palette, MGIN a one-colour
// margin, and one of PIX1 / PIX5 / PIXA the compressed inner pixels.
//
// A PixLayer lives only between decoding and the copy into a KtLayer
// (PixLayer.Loader.h); nothing keeps one.
#ifndef VANTOR_ENGINE_PIXLAYER_H
#define VANTOR_ENGINE_PIXLAYER_H

#include <cstdint>

#include "common/fioif.h"

struct PixLayer {
    int16_t rowBytes;       // bytes per row: width rounded up to a multiple of 4
    int16_t rows;           // rows present (equal to height)
    int16_t width;          // image width in pixels
    int16_t height;         // image height in pixels
    unsigned char* pixels;  // rowBytes x rows palette indices, row-major (owned)
    unsigned char* mask;    // rowBytes x rows opacity bytes (owned)
};

// The largest sizes a PixLayer can describe: rowBytes, a multiple of 4, must
// still fit the record's signed 16-bit member.
const uint16_t kPixLayerMaxWidth = 32764;
const uint16_t kPixLayerMaxHeight = 32767;

// The largest PXL body the file loader agrees to allocate. The game's own
// pictures are a few tens of kilobytes; a length beyond this is taken as a
// damaged header rather than an invitation to allocate gigabytes.
const uint32_t kPixLayerMaxBodyLength = 64u * 1024u * 1024u;

// Size of a PXL palette: 256 entries of red, green, blue.
const int kPixLayerPaletteBytes = 768;

// Creates a layer with both planes allocated (contents undefined).
// -50 if a size is 0 or larger than kPixLayerMaxWidth / kPixLayerMaxHeight,
// -108 if memory runs out; *out is null on any failure.
short NewPixLayer(PixLayer** out, uint16_t width, uint16_t height);

// Frees both planes and the record; a null pointer is ignored.
void DisposePixLayer(PixLayer* layer);

// Fills the whole mask plane (padding included) with value.
void PixLayerFillMask(PixLayer* layer, unsigned char value);

// Reads a PXL file from the handle's current position and decodes it. The
// handle is left just past the file on success.
//   -39  the file ends early (magic, length or body cut short, or a body
//        length larger than what is left of the file, refused before
//        anything is allocated)
//   -108 out of memory, or a body length beyond kPixLayerMaxBodyLength
//   -208 wrong magic
//   anything GetPixLayerFromMemory reports
// palette: 768 bytes or null; see GetPixLayerFromMemory.
short GetPixLayerFromFile(PixLayer** out, FIOHandle file, unsigned char* palette);

// Decodes a PXL body already in memory.
//   -39  the body is shorter than 12 bytes
//   -43  IINF or every pixel chunk is missing
//   -50  width or height 0 (or too large for a PixLayer)
//   -108 out of memory
//   -208 damaged data: a chunk running past the body end, IINF shorter than
//        6 bytes, CLUT shorter than 768 bytes, a bad or oversized margin, a
//        malformed or truncated pixel stream
// On success *out owns the new layer (mask all 0xFF) and, when palette is not
// null, the CLUT's 768 bytes have been copied into it; a body without CLUT
// leaves the buffer as it was. On failure *out is null and palette is
// untouched.
short GetPixLayerFromMemory(PixLayer** out, const unsigned char* body, uint32_t length,
                            unsigned char* palette);

#endif
