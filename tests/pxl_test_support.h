// Helpers shared by the PXL decoder and encoder tests: a body builder for
// hand-written fixtures, file round trips through a private temp folder, and
// access to a decoded picture's visible pixels.
#ifndef VANTOR_TESTS_PXL_TEST_SUPPORT_H
#define VANTOR_TESTS_PXL_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/fioif.h"
#include "engine/PixLayer.h"
#include "tests/temp_dir.h"

typedef std::vector<unsigned char> PxlBytes;

// Builds a PXL body chunk by chunk; the 4 unread leading bytes are 0xEE so
// that nothing can depend on them being zero.
class PxlBodyBuilder {
public:
    PxlBodyBuilder() : body_(4, 0xEE) {}

    PxlBodyBuilder& Chunk(const char* id, const PxlBytes& data) {
        body_.insert(body_.end(), id, id + 4);
        unsigned char length[4];
        WriteBE32(length, static_cast<uint32_t>(data.size()));
        body_.insert(body_.end(), length, length + 4);
        body_.insert(body_.end(), data.begin(), data.end());
        return *this;
    }

    PxlBodyBuilder& Info(uint16_t width, uint16_t height, uint16_t colours) {
        PxlBytes data(6);
        WriteBE16(&data[0], width);
        WriteBE16(&data[2], height);
        WriteBE16(&data[4], colours);
        return Chunk("IINF", data);
    }

    PxlBodyBuilder& Raw(const PxlBytes& bytes) {
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        return *this;
    }

    const PxlBytes& Body() const { return body_; }

    // The whole file: magic, body length, body.
    PxlBytes File() const {
        PxlBytes file = {'P', 'x', 'l', 'r', 0, 0, 0, 0};
        WriteBE32(&file[4], static_cast<uint32_t>(body_.size()));
        file.insert(file.end(), body_.begin(), body_.end());
        return file;
    }

private:
    PxlBytes body_;
};

// A private temporary folder (removed with its files when the test ends)
// that can also write a file of bytes through the file layer.
class PxlTempDir : public TestTempDir {
public:
    // Writes bytes to a new file; false if that fails.
    bool Write(const std::string& filePath, const PxlBytes& bytes) const {
        FIOHandle file = FIOOpen(filePath.c_str(), kFIOModeWrite | kFIOTruncate);
        if (file == kFIOInvalidHandle) return false;
        const long written = FIOWrite(file, static_cast<long>(bytes.size()), bytes.data());
        FIOClose(file);
        return written == static_cast<long>(bytes.size());
    }
};

// The visible pixels, row by row, without the row padding.
inline PxlBytes PxlVisiblePixels(const PixLayer& layer) {
    PxlBytes pixels;
    for (int y = 0; y < layer.height; y++) {
        const unsigned char* row = layer.pixels + static_cast<size_t>(y) * layer.rowBytes;
        pixels.insert(pixels.end(), row, row + layer.width);
    }
    return pixels;
}

#endif
