// libpng reports errors by longjmp. Every C++ object the jump could cross is
// created before setjmp, so no destructor is ever skipped; the vectors that
// receive pixels are only resized after it.
#include "tools/databuild/pngfile.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "common/kterrors.h"

namespace {

// A plain array, so that the error callback can keep the message without creating a C++ object
// that the jump would skip over.
struct PngErrorSink {
    char message[256];
};

// libpng requires that an error handler does not return. This one copies the message, cut to 255
// characters if longer, and jumps to the setjmp in Read or Write, which turns it into an error
// code.
void OnPngError(png_structp png, png_const_charp message) {
    PngErrorSink* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

// Ancillary-chunk complaints (colour profiles and the like) say nothing
// about the indices we read; keep the build output quiet.
void OnPngWarning(png_structp, png_const_charp) {}

void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

const char* ColourTypeName(int colourType) {
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
        return "greyscale";
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return "greyscale with alpha";
    case PNG_COLOR_TYPE_RGB:
        return "RGB";
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return "RGBA";
    case PNG_COLOR_TYPE_PALETTE:
        return "palette";
    default:
        return "unknown";
    }
}

// Owns the open file and libpng's structures and frees them in its destructor, whichever way Read
// ends. They are members and not locals of Read because locals changed after setjmp have no
// reliable value once the jump returns. Copying is disabled, as two owners would free them twice.
// An object serves for one Read.
class PngReader {
public:
    explicit PngReader(std::FILE* f) : file(f) {}
    ~PngReader() {
        if (png != nullptr) png_destroy_read_struct(&png, &info, nullptr);
        if (file != nullptr) std::fclose(file);
    }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Fills image; returns 0 or a code with sink.message / detail set.
    short Read(IndexedImageRec* image, std::string* detail);

private:
    std::FILE* file;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrorSink sink{};
    std::vector<png_bytep> rows;
};

short PngReader::Read(IndexedImageRec* image, std::string* detail) {
    unsigned char signature[8];
    // A file shorter than eight bytes is refused here too, before any libpng structure exists.
    if (std::fread(signature, 1, 8, file) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        *detail = "not a PNG file";
        return kErrFormat;
    }
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
    // The codes for lack of memory are the only ones returned with an empty detail;
    // PngFile_ReadIndexed depends on that to word its message.
    if (png == nullptr) return kErrNoMem;
    info = png_create_info_struct(png);
    if (info == nullptr) return kErrNoMem;

    // An error in any libpng call below comes back here. It must be set before the first of them,
    // and the function must still be running when they fail.
    if (setjmp(png_jmpbuf(png))) {
        *detail = std::string("damaged PNG: ") + sink.message;
        return kErrFormat;
    }
    png_init_io(png, file);
    // The signature has already been taken from the file; without this libpng would look for it
    // again in the bytes that follow.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colourType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colourType != PNG_COLOR_TYPE_PALETTE) {
        *detail = std::string("not palette-indexed (colour type ") + ColourTypeName(colourType) +
                  "); save it as an indexed image with data/palette.gpl";
        return kErrFormat;
    }
    // Checked before the pixel buffer is sized, so the dimensions in a header cannot ask for more
    // than the limit allows.
    if (width > kPngMaxSide || height > kPngMaxSide) {
        *detail = "picture of " + std::to_string(width) + "x" + std::to_string(height) +
                  " is larger than " + std::to_string(kPngMaxSide) + " pixels a side";
        return kErrParam;
    }
    png_colorp plte = nullptr;
    int plteCount = 0;
    if (png_get_PLTE(png, info, &plte, &plteCount) != PNG_INFO_PLTE || plteCount < 1) {
        *detail = "palette-indexed but without a palette";
        return kErrFormat;
    }

    image->width = width;
    image->height = height;
    image->bitDepth = bitDepth;
    // Holds as many colours as the file stores, which may be fewer than 256.
    image->palette.resize(static_cast<size_t>(plteCount) * 3);
    for (int i = 0; i < plteCount; i++) {
        image->palette[3 * i + 0] = plte[i].red;
        image->palette[3 * i + 1] = plte[i].green;
        image->palette[3 * i + 2] = plte[i].blue;
    }

    // One byte per index whatever the stored depth; interlaced files are
    // put together by libpng's own passes.
    if (bitDepth < 8) png_set_packing(png);
    png_set_interlace_handling(png);
    // Makes libpng work out the row size again with the unpacking applied, so the transformations
    // must be set before it. A row of ten 4-bit pixels is 5 bytes in the file and 10 afterwards.
    png_read_update_info(png, info);
    // Each row pointer below has room for exactly width bytes; a longer row would run into the
    // next one, and the last would pass the end of the buffer.
    if (png_get_rowbytes(png, info) != width) {
        *detail = "unexpected row layout after unpacking";
        return kErrFormat;
    }
    image->pixels.assign(static_cast<size_t>(width) * height, 0);
    rows.resize(height);
    // libpng writes straight into image->pixels through these pointers, so the vector must not be
    // resized until reading is over.
    for (png_uint_32 y = 0; y < height; y++) rows[y] = image->pixels.data() + size_t(y) * width;
    png_read_image(png, rows.data());
    // Reads on to the end of the file's chunks, so damage after the pixels also fails the read.
    png_read_end(png, nullptr);
    return kNoErr;
}

// The writing counterpart of PngReader, with the same ownership. The destructor closes the file
// only if Finish has not done so.
class PngWriter {
public:
    explicit PngWriter(std::FILE* f) : file(f) {}
    ~PngWriter() {
        if (png != nullptr) png_destroy_write_struct(&png, &info);
        if (file != nullptr) std::fclose(file);
    }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // channels 3: RGB, 4: RGBA (straight alpha).
    short Write(uint32_t width, uint32_t height, int channels,
                const std::vector<unsigned char>& pixels, std::string* detail);
    // Closes the file and reports whether everything reached the disk.
    bool Finish() {
        const bool ok = std::fclose(file) == 0;
        // Cleared even when the close failed, because a stream may not be closed a second time.
        file = nullptr;
        return ok;
    }

private:
    std::FILE* file;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrorSink sink{};
    std::vector<png_bytep> rows;
};

short PngWriter::Write(uint32_t width, uint32_t height, int channels,
                       const std::vector<unsigned char>& pixels, std::string* detail) {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
    if (png == nullptr) return kErrNoMem;
    info = png_create_info_struct(png);
    if (info == nullptr) return kErrNoMem;
    rows.resize(height);
    for (uint32_t y = 0; y < height; y++) {
        // libpng's interface takes pointers to non-const rows but only reads them when writing. An
        // RGBA row of 16 pixels starts 64 bytes after the one before; WritePng has checked that
        // pixels holds all of them.
        rows[y] = const_cast<png_bytep>(pixels.data() + size_t(y) * width * channels);
    }
    if (setjmp(png_jmpbuf(png))) {
        *detail = std::string("cannot write PNG: ") + sink.message;
        return kErrPlatform;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return kNoErr;
}

}  // namespace

short PngFile_ReadIndexed(const std::string& path, IndexedImageRec* image, std::string* error) {
    if (image == nullptr) return kErrParam;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        SetError(error, path + ": cannot open (" + std::strerror(errno) + ")");
        return kErrNotFound;
    }
    PngReader reader(file);
    // Filled locally and moved out on success, so the caller's image keeps its old contents when
    // the read fails.
    IndexedImageRec result;
    std::string detail;
    const short err = reader.Read(&result, &detail);
    if (err != kNoErr) {
        SetError(error, path + ": " + (detail.empty() ? "out of memory" : detail));
        return err;
    }
    *image = std::move(result);
    return kNoErr;
}

namespace {

short WritePng(const std::string& path, uint32_t width, uint32_t height, int channels,
               const std::vector<unsigned char>& pixels, std::string* error) {
    // Comes before the file is opened, since opening for writing would empty an existing picture.
    // The exact size also guarantees that every row pointer in Write stays inside pixels.
    if (width == 0 || height == 0 || pixels.size() != size_t(width) * height * channels) {
        SetError(error, path + ": no picture to write");
        return kErrParam;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        SetError(error, path + ": cannot create (" + std::strerror(errno) + ")");
        return kErrPlatform;
    }
    PngWriter writer(file);
    std::string detail;
    short err = writer.Write(width, height, channels, pixels, &detail);
    // A successful Write is not yet a finished file: closing flushes what is still buffered and
    // can fail. After a failed Write the destructor closes the file and the first error is kept.
    if (err == kNoErr && !writer.Finish()) {
        detail = "cannot finish writing";
        err = kErrPlatform;
    }
    if (err != kNoErr) SetError(error, path + ": " + (detail.empty() ? "out of memory" : detail));
    return err;
}

}  // namespace

short PngFile_WriteRgb(const std::string& path, uint32_t width, uint32_t height,
                       const std::vector<unsigned char>& rgb, std::string* error) {
    return WritePng(path, width, height, 3, rgb, error);
}

short PngFile_WriteRgba(const std::string& path, uint32_t width, uint32_t height,
                        const std::vector<unsigned char>& rgba, std::string* error) {
    return WritePng(path, width, height, 4, rgba, error);
}
