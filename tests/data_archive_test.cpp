// The built data archive and the data builder: car.dat opens with the
// generated check values and holds exactly what the sources say; a changed
// byte is refused; the builder refuses pictures not drawn with the shared
// palette and bad manifests, and builds the same bytes every time.
#include <png.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "car_dat_check.h"
#include "common/bytes.h"
#include "common/kterrors.h"
#include "engine/PixLayer.h"
#include "engine/ldaloader.h"
#include "tests/temp_dir.h"
#include "tools/databuild/contactsheet.h"
#include "tools/databuild/databuild.h"
#include "tools/databuild/datasources.h"
#include "tools/databuild/pngfile.h"

namespace {

typedef std::vector<unsigned char> ByteVec;

// kCarDat names the finished archive and kDataDir the folder of its sources. The tests below
// compare one with the other, so both must come from the same build.
const char kCarDat[] = VANTOR_CAR_DAT_PATH;
const char kDataDir[] = VANTOR_DATA_SOURCE_DIR;

// Uses EXPECT because an ASSERT cannot return from a function with a result. A failed read marks
// the test as failed, but the caller still goes on with whatever text there is.
std::string ReadText(const std::string& path) {
    std::string text, error;
    EXPECT_EQ(DataSource_ReadText(path, &text, &error), kNoErr) << error;
    return text;
}

// The result holds three bytes per colour, so entry k starts at byte 3 * k. Names are gathered
// only when the caller passes a vector for them.
ByteVec SharedPalette(std::vector<std::string>* names = nullptr) {
    ByteVec palette;
    std::string error;
    EXPECT_EQ(
        Palette_ParseGpl(ReadText(std::string(kDataDir) + "/palette.gpl"), &palette, &error, names),
        kNoErr)
        << error;
    return palette;
}

std::vector<ManifestEntryRec> SharedManifest() {
    std::vector<ManifestEntryRec> manifest;
    std::string error;
    EXPECT_EQ(DataBuild_LoadSources(kDataDir, nullptr, &manifest, &error), kNoErr) << error;
    return manifest;
}

// Takes entry numbers, not byte offsets, and compares the three colour bytes of each.
bool SameColour(const ByteVec& palette, int a, int b) {
    return std::memcmp(&palette[3 * a], &palette[3 * b], 3) == 0;
}

// Reads one entry of an open archive.
short ReadEntry(LDALoader& loader, const char* name, ByteVec* bytes) {
    // SeekData leaves the handle at the start of the entry's data, while the length comes from the
    // loader's own table. Both are needed to read exactly one entry.
    FIOHandle handle = kFIOInvalidHandle;
    const short err = loader.SeekData(name, &handle);
    if (err != kNoErr) return err;
    // The search has no end test. It relies on the successful seek above to mean that the name is
    // in the table.
    int entry = 0;
    while (std::strcmp(loader.names[entry], name) != 0) entry++;
    bytes->assign(static_cast<size_t>(loader.lengths[entry]), 0);
    const long length = static_cast<long>(bytes->size());
    // A short read counts as an error, so a caller never compares a buffer that is only partly
    // filled.
    return FIORead(handle, length, bytes->data()) == length ? kNoErr : kErrEOF;
}

// Decodes a PXL entry; fills its palette.
struct DecodedImage {
    int width = 0;
    int height = 0;
    ByteVec pixels;  // width x height
    // Sized in advance because DecodePxl hands its data pointer to the decoder as the output
    // buffer. It starts as zeros, so a later match with the shared palette shows that the entry
    // really supplied its colours.
    ByteVec palette = ByteVec(kPixLayerPaletteBytes, 0);
};

short DecodePxl(const ByteVec& file, DecodedImage* image) {
    // The layer data starts at byte 8. Without this test a shorter file would make the unsigned
    // size below wrap round: 5 - 8 would become a huge length.
    if (file.size() < 8) return kErrEOF;
    PixLayer* layer = nullptr;
    const short err = GetPixLayerFromMemory(
        &layer, file.data() + 8, static_cast<uint32_t>(file.size() - 8), image->palette.data());
    if (err != kNoErr) return err;
    image->width = layer->width;
    image->height = layer->height;
    for (int y = 0; y < layer->height; y++) {
        // Rows lie rowBytes apart, which need not equal the width, so each row is copied alone and
        // only its first width bytes are taken. The rows are appended, so the caller must pass an
        // image whose pixels are still empty.
        const unsigned char* row = layer->pixels + size_t(y) * layer->rowBytes;
        image->pixels.insert(image->pixels.end(), row, row + layer->width);
    }
    // The pixels have been copied out by now, so the result does not depend on the layer's
    // lifetime.
    DisposePixLayer(layer);
    return kNoErr;
}

// ---------------------------------------------------------------------------
// Fixture PNGs written with libpng directly, so the reader is checked
// against an independent writer.

struct FixturePng {
    // The defaults describe a 4 by 2 picture with 8 bits per sample, so a palette or grey fixture
    // needs exactly 8 pixel values and an RGB one needs 24.
    int width = 4;
    int height = 2;
    int bitDepth = 8;
    int colourType = PNG_COLOR_TYPE_PALETTE;
    ByteVec palette;  // PLTE: 3 bytes per entry
    ByteVec pixels;   // one byte per sample, row-major (3 per pixel for RGB)
};

bool WritePng(const std::string& path, const FixturePng& fixture) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const int channels = fixture.colourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    const int rowSamples = fixture.width * channels;
    // Pack samples below 8 bits, most significant first.
    std::vector<ByteVec> rows(fixture.height);
    for (int y = 0; y < fixture.height; y++) {
        ByteVec& row = rows[y];
        // Rounds the bits of a row up to whole bytes: four 1-bit samples give (4 + 7) / 8 = 1
        // byte. The zero fill matters because the samples are ORed in.
        row.assign((rowSamples * fixture.bitDepth + 7) / 8, 0);
        for (int i = 0; i < rowSamples; i++) {
            const unsigned char v = fixture.pixels[size_t(y) * rowSamples + i];
            const int bit = i * fixture.bitDepth;
            // At depth 2 the samples 0, 1, 2, 3 are shifted by 6, 4, 2 and 0 and give the byte
            // 0x1B. At depth 8 the shift is 0. This holds for depths 1, 2, 4 and 8, where no
            // sample crosses a byte boundary, and each value must fit its depth.
            row[bit / 8] |= static_cast<unsigned char>(v << (8 - fixture.bitDepth - bit % 8));
        }
    }
    // libpng reports an error by jumping back here, so this point must be set before the writing
    // calls below. The branch then frees both structs and closes the file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    // Fixtures may hold indices beyond their palette on purpose.
    png_set_check_for_invalid_index(png, 0);
    png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bitDepth, fixture.colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // RGB and grey fixtures leave their palette empty, so no PLTE chunk is set for them.
    std::vector<png_color> plte(fixture.palette.size() / 3);
    for (size_t i = 0; i < plte.size(); i++) {
        plte[i] = png_color{fixture.palette[3 * i], fixture.palette[3 * i + 1],
                            fixture.palette[3 * i + 2]};
    }
    if (!plte.empty()) png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
    png_write_info(png, info);
    for (ByteVec& row : rows) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only on closing, so a failed close counts as a failed
    // write.
    return std::fclose(file) == 0;
}

// Keeps only the first entries colours of the palette. The count need not fill the bit depth: 16
// entries at 8 bits leave room for an index such as 20 that has no colour. The size stays 4 by 2,
// so pixels must hold 8 values.
FixturePng IndexedFixture(const ByteVec& palette, int entries, int bitDepth, ByteVec pixels) {
    FixturePng fixture;
    fixture.bitDepth = bitDepth;
    fixture.palette.assign(palette.begin(), palette.begin() + 3 * entries);
    fixture.pixels = std::move(pixels);
    return fixture;
}

// ===========================================================================
// The built archive

TEST(DataArchive, OpensWithTheGeneratedCheckValues) {
    LDALoader loader;
    ASSERT_EQ(loader.Open(kCarDat, kCarDatShift, kCarDatEvenConstant, kCarDatOddConstant,
                          kCarDatLength, kCarDatChecksum),
              kNoErr);
    EXPECT_EQ(loader.count, kCarDatEntryCount);
    // The generated values must also equal the loader's defaults, since DataBuildFolder opens
    // freshly built archives with those defaults.
    EXPECT_EQ(kCarDatShift, kLDADefaultShift);
    EXPECT_EQ(kCarDatEvenConstant, kLDADefaultEvenConstant);
    EXPECT_EQ(kCarDatOddConstant, kLDADefaultOddConstant);
}

// Opening with zeros for all check values skips the whole-file check; ChangedBytesAreRefused opens
// damaged copies in the same way. This test is then about names and order alone.
TEST(DataArchive, HoldsTheManifestEntriesInOrder) {
    const std::vector<ManifestEntryRec> manifest = SharedManifest();
    LDALoader loader;
    ASSERT_EQ(loader.Open(kCarDat, 0, 0, 0, 0, 0), kNoErr);
    // Must stop the test on a mismatch, because the loop below indexes the loader's names by
    // manifest position.
    ASSERT_EQ(loader.count, static_cast<int32_t>(manifest.size()));
    for (size_t i = 0; i < manifest.size(); i++) EXPECT_EQ(manifest[i].name, loader.names[i]);
}

// A stale or machine-dependent archive shows up as a difference from a
// fresh build of the same sources.
TEST(DataArchive, EqualsAFreshBuildOfTheSources) {
    DataBuildArchiveRec fresh;
    std::string error;
    ASSERT_EQ(DataBuild_MakeArchive(kDataDir, &fresh, &error), kNoErr) << error;
    EXPECT_TRUE(fresh.bytes == ReadWholeFile(kCarDat));
    EXPECT_EQ(fresh.length, kCarDatLength);
    // The archive record's checksum is cast to a signed 32-bit number, the form in which the
    // generated header holds it.
    EXPECT_EQ(static_cast<int32_t>(fresh.checksum), kCarDatChecksum);
}

TEST(DataArchive, EveryEntryDecodes) {
    const std::vector<ManifestEntryRec> manifest = SharedManifest();
    const ByteVec palette = SharedPalette();
    LDALoader loader;
    ASSERT_EQ(loader.Open(kCarDat, kCarDatShift, kCarDatEvenConstant, kCarDatOddConstant,
                          kCarDatLength, kCarDatChecksum),
              kNoErr);
    // Routes are checked for their structure, music is skipped, and pictures and fonts are decoded
    // and compared with their source PNG.
    for (const ManifestEntryRec& entry : manifest) {
        SCOPED_TRACE(entry.name);
        ByteVec bytes;
        ASSERT_EQ(ReadEntry(loader, entry.name.c_str(), &bytes), kNoErr);
        if (entry.kind == kManifestRoute) {
            // An entry count, then that many 32-bit entries.
            ASSERT_GE(bytes.size(), 4u);
            EXPECT_EQ(bytes.size() % 4, 0u);
            // The count leaves out its own four bytes: a 12-byte route must start with (12 - 4) /
            // 4 = 2.
            EXPECT_EQ(ReadBE32(bytes.data()), (bytes.size() - 4) / 4);
            EXPECT_GT(bytes.size(), 4u);
            continue;
        }
        if (entry.kind == kManifestMusic) continue;  // the music tests load it
        // Through the file route too, as the boot reads it.
        FIOHandle handle = kFIOInvalidHandle;
        // Seeks again to get a handle at the start of the entry. This pass checks only that
        // loading from the file succeeds; pixels and palette are compared through the memory route
        // below.
        ASSERT_EQ(loader.SeekData(entry.name.c_str(), &handle), kNoErr);
        PixLayer* fromFile = nullptr;
        ASSERT_EQ(GetPixLayerFromFile(&fromFile, handle, nullptr), kNoErr);
        DisposePixLayer(fromFile);

        DecodedImage image;
        ASSERT_EQ(DecodePxl(bytes, &image), kNoErr);
        EXPECT_TRUE(image.palette == palette) << "every image carries the shared palette";
        IndexedImageRec source;
        std::string error;
        ASSERT_EQ(PngFile_ReadIndexed(std::string(kDataDir) + "/" + entry.source, &source, &error),
                  kNoErr)
            << error;
        EXPECT_EQ(image.width, static_cast<int>(source.width));
        EXPECT_EQ(image.height, static_cast<int>(source.height));
        // The decoded indices must equal the source exactly, so encoding may lose nothing.
        EXPECT_TRUE(image.pixels == source.pixels);
        for (unsigned char index : image.pixels) {
            // Stored theme colours are only copied from when the theme changes, so no picture may
            // point at them. ASSERT stops at the first bad pixel instead of reporting each one.
            ASSERT_FALSE(Palette_IsThemeStorage(index)) << "index " << int(index);
            if (entry.kind == kManifestFont) {
                ASSERT_TRUE(index == 0 || index == 255) << "index " << int(index);
            }
        }
    }
}

TEST(DataArchive, EveryCellLiesInsideItsImage) {
    const std::vector<ManifestEntryRec> manifest = SharedManifest();
    std::vector<CellRec> cells;
    std::string error;
    ASSERT_EQ(Cells_Parse(ReadText(std::string(kDataDir) + "/cells.txt"), &cells, &error), kNoErr)
        << error;
    for (const CellRec& cell : cells) {
        SCOPED_TRACE("cells.txt line " + std::to_string(cell.line) + ": " + cell.name);
        IndexedImageRec image;
        ASSERT_EQ(PngFile_ReadIndexed(std::string(kDataDir) + "/" + cell.image, &image, &error),
                  kNoErr)
            << error;
        // The far edge is exclusive, so a cell may end exactly at the image's width. Only the
        // right and bottom edges need a test here, because Cells_Parse refuses a negative x, as
        // CellsNeedSixFieldsAndAPositiveSize shows.
        EXPECT_LE(cell.x + cell.w, static_cast<int32_t>(image.width));
        EXPECT_LE(cell.y + cell.h, static_cast<int32_t>(image.height));
    }
}

TEST(DataArchive, PaletteKeepsTheGamesLayout) {
    std::vector<std::string> names;
    const ByteVec palette = SharedPalette(&names);
    ASSERT_EQ(palette.size(), 768u);
    const unsigned char black[3] = {0, 0, 0}, white[3] = {255, 255, 255},
                        magenta[3] = {255, 0, 255};
    EXPECT_EQ(std::memcmp(&palette[0], black, 3), 0);
    EXPECT_EQ(std::memcmp(&palette[3 * 255], white, 3), 0);
    EXPECT_EQ(std::memcmp(&palette[3 * 245], magenta, 3), 0) << "the boot error colour";
    // The active slots hold theme 0, so pictures look as the game first shows them.
    for (int k = 0; k < kThemeSize; k++) EXPECT_TRUE(SameColour(palette, 64 + k, 80 + k)) << k;
    // Entry 192 is one more active slot outside the main block, and 193 is where theme 0 keeps its
    // colour for it.
    EXPECT_TRUE(SameColour(palette, 192, 193));
    // Since the active slots already hold theme 0, applying it must change nothing.
    ByteVec switched = palette;
    Palette_ApplyTheme(&switched, 0);
    EXPECT_TRUE(switched == palette);
    // Five distinct moods: no two themes share their sky or ground.
    for (int a = 0; a < kThemeCount; a++) {
        for (int b = a + 1; b < kThemeCount; b++) {
            // Theme a starts at entry 80 + 16 * a, so theme 2 starts at 112 and is compared by its
            // entries 114 and 112. Starting b at a + 1 takes each pair once.
            EXPECT_FALSE(SameColour(palette, 80 + 16 * a + 2, 80 + 16 * b + 2)) << a << " " << b;
            EXPECT_FALSE(SameColour(palette, 80 + 16 * a, 80 + 16 * b)) << a << " " << b;
        }
    }
    for (size_t i = 0; i < names.size(); i++) EXPECT_FALSE(names[i].empty()) << "entry " << i;
}

TEST(DataArchive, ThemeSwitchCopiesTheChosenTheme) {
    const ByteVec palette = SharedPalette();
    ByteVec switched = palette;
    Palette_ApplyTheme(&switched, 2);
    // Theme 2 is stored from entry 80 + 16 * 2 = 112, and its 16 colours of 3 bytes make the 48
    // bytes compared. Its extra colour is entry 193 + 2 = 195.
    EXPECT_EQ(std::memcmp(&switched[3 * 64], &palette[3 * 112], 48), 0);
    EXPECT_EQ(std::memcmp(&switched[3 * 192], &palette[3 * 195], 3), 0);
    // Going back to theme 0 restores the whole palette only if the earlier switch left the stored
    // themes untouched.
    Palette_ApplyTheme(&switched, 0);
    EXPECT_TRUE(switched == palette);
}

TEST(DataArchive, ChangedBytesAreRefused) {
    const ByteVec original = ReadWholeFile(kCarDat);
    ASSERT_EQ(original.size(), static_cast<size_t>(kCarDatLength));
    // Opened on the intact file to find where to do damage. It must outlive the cases, which keep
    // pointers to its names.
    LDALoader reference;
    ASSERT_EQ(reference.Open(kCarDat, 0, 0, 0, 0, 0), kNoErr);
    const int last = reference.count - 1;
    const size_t firstData = static_cast<size_t>(reference.offsets[0]);
    const size_t lastByte = original.size() - 1;
    const char* lastName = reference.names[last];
    const char* firstName = reference.names[0];

    struct Case {
        const char* what;
        // Byte offset in the whole file, not within an entry.
        size_t at;
        const char* damagedEntry;  // null: the index itself
    };
    const Case cases[] = {
        {"count byte in the header", 11, nullptr},
        {"first byte of the first entry", firstData, firstName},
        {"last byte of the file", lastByte, lastName},
    };
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the intact bytes, so damage from one does not carry over to the
        // next.
        ByteVec copy = original;
        // Flipping one bit changes the byte whatever its value was, which writing a fixed value
        // would not ensure.
        copy[c.at] ^= 0x01;
        const std::string path = dir.File("car.dat");
        WriteWholeFile(path, copy);
        LDALoader whole;
        EXPECT_EQ(whole.Open(path.c_str(), kCarDatShift, kCarDatEvenConstant, kCarDatOddConstant,
                             kCarDatLength, kCarDatChecksum),
                  kErrParam);
        // Damage to the header belongs to no single entry, so only the whole-file check applies to
        // it.
        if (c.damagedEntry == nullptr) continue;
        LDALoader unchecked;
        // With zeros the damaged copy still opens, which leaves the loader's check of the single
        // entry as the one under test.
        ASSERT_EQ(unchecked.Open(path.c_str(), 0, 0, 0, 0, 0), kNoErr);
        FIOHandle handle = kFIOInvalidHandle;
        // The damage is found when the entry is sought, before any of it is read. The loop below
        // shows that the other entries stay usable.
        EXPECT_EQ(unchecked.SeekData(c.damagedEntry, &handle), kErrFormat);
        for (int i = 0; i < unchecked.count; i++) {
            if (std::strcmp(unchecked.names[i], c.damagedEntry) == 0) continue;
            EXPECT_EQ(unchecked.SeekData(i, &handle), kNoErr) << unchecked.names[i];
        }
    }
    // A copy cut short by one byte fails the whole-file check too.
    ByteVec cut(original.begin(), original.end() - 1);
    WriteWholeFile(dir.File("car.dat"), cut);
    LDALoader shortened;
    EXPECT_EQ(shortened.Open(dir.File("car.dat").c_str(), kCarDatShift, kCarDatEvenConstant,
                             kCarDatOddConstant, kCarDatLength, kCarDatChecksum),
              kErrParam);
}

// ===========================================================================
// The builder's picture checks

class DataBuildPng : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT here keeps the test body from running, so the tests can index the
        // palette without checking its size.
        ASSERT_TRUE(dir.Ok());
        palette = SharedPalette();
        ASSERT_EQ(palette.size(), 768u);
    }

    // Writes the fixture, reads it back and checks it; the read or the
    // check's code, with the message in error.
    short ReadAndCheck(const FixturePng& fixture, ManifestKind kind,
                       IndexedImageRec* image = nullptr) {
        // Each call overwrites the same file, so a test may loop over many fixtures.
        const std::string path = dir.File("fixture.png");
        EXPECT_TRUE(WritePng(path, fixture));
        IndexedImageRec local;
        // Callers that want only the code and message pass no image; the local one then takes the
        // decoded picture.
        if (image == nullptr) image = &local;
        // Cleared so that text left by an earlier case cannot satisfy a later search in error.
        error.clear();
        const short err = PngFile_ReadIndexed(path, image, &error);
        // A picture that cannot be read never reaches the palette and index check. The returned
        // code does not tell which of the two steps refused it.
        if (err != kNoErr) return err;
        return DataBuild_CheckImage(*image, palette, kind, &error);
    }

    TestTempDir dir;
    ByteVec palette;
    std::string error;
};

TEST_F(DataBuildPng, AcceptsEightBitPicturesWithTheSharedPalette) {
    IndexedImageRec image;
    // Indices 64, 79 and 192 are active theme slots. Pictures may use these, unlike the stored
    // themes they are filled from.
    const ByteVec pixels = {0, 1, 64, 255, 192, 35, 33, 79};
    ASSERT_EQ(ReadAndCheck(IndexedFixture(palette, 256, 8, pixels), kManifestImage, &image), kNoErr)
        << error;
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_TRUE(image.pixels == pixels);
}

TEST_F(DataBuildPng, AcceptsLowerBitDepthsWithAPrefixOfThePalette) {
    // Each depth gets the first 1 << depth palette entries, that is 2, 4 or 16, and its pixels
    // include both the lowest and the highest index. A short palette is accepted as long as it
    // matches the start of the shared one.
    const struct {
        int depth;
        ByteVec pixels;
    } cases[] = {
        {1, {0, 1, 1, 0, 1, 0, 0, 1}},
        {2, {0, 1, 2, 3, 3, 2, 1, 0}},
        {4, {0, 15, 7, 8, 1, 14, 2, 13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        IndexedImageRec image;
        ASSERT_EQ(ReadAndCheck(IndexedFixture(palette, 1 << c.depth, c.depth, c.pixels),
                               kManifestImage, &image),
                  kNoErr)
            << error;
        EXPECT_EQ(image.bitDepth, c.depth);
        EXPECT_TRUE(image.pixels == c.pixels) << "unpacked to one index per byte";
    }
}

TEST_F(DataBuildPng, RefusesAPaletteThatDiffers) {
    ByteVec other = palette;
    // Changes the middle byte of entry 37, at offset 3 * 37 + 1 = 112. The pixels all use index 1,
    // so a palette is refused even when the differing colour is not used.
    other[3 * 37 + 1] ^= 0x10;
    EXPECT_EQ(ReadAndCheck(IndexedFixture(other, 256, 8, ByteVec(8, 1)), kManifestImage),
              kErrFormat);
    EXPECT_NE(error.find("entry 37"), std::string::npos) << error;
    EXPECT_NE(error.find("palette.gpl"), std::string::npos) << error;
}

TEST_F(DataBuildPng, RefusesPicturesThatAreNotIndexed) {
    FixturePng rgb;
    rgb.colourType = PNG_COLOR_TYPE_RGB;
    // Three samples for each of the 4 * 2 pixels. RGB and grey are tried separately because their
    // messages differ.
    rgb.pixels.assign(4 * 2 * 3, 128);
    EXPECT_EQ(ReadAndCheck(rgb, kManifestImage), kErrFormat);
    EXPECT_NE(error.find("not palette-indexed"), std::string::npos) << error;

    FixturePng grey;
    grey.colourType = PNG_COLOR_TYPE_GRAY;
    grey.pixels.assign(8, 3);
    EXPECT_EQ(ReadAndCheck(grey, kManifestImage), kErrFormat);
    EXPECT_NE(error.find("greyscale"), std::string::npos) << error;
}

TEST_F(DataBuildPng, RefusesIndicesTheGameMustNotSee) {
    // Index 20 fits in 8 bits but lies past a palette of 16. Index 85 falls in theme 0's stored
    // block, which starts at 80, and 197 = 193 + 4 is theme 4's extra colour. Index 12 is refused
    // only because the kind is a font.
    const struct {
        const char* what;
        ManifestKind kind;
        int entries;
        unsigned char index;
        const char* says;
    } cases[] = {
        {"beyond a short palette", kManifestImage, 16, 20, "index 20, beyond"},
        {"a stored theme entry", kManifestImage, 256, 85,
         "index 85, which only stores a colour theme"},
        {"a stored theme extra", kManifestImage, 256, 197, "index 197, which only stores"},
        {"colour in a font", kManifestFont, 256, 12, "index 12; a font image may use only 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ByteVec pixels(8, 0);
        // The other seven pixels are 0, which is valid for both kinds, so one bad pixel in the
        // middle is enough for a refusal.
        pixels[5] = c.index;
        EXPECT_EQ(ReadAndCheck(IndexedFixture(palette, c.entries, 8, pixels), c.kind), kErrFormat);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // The counterpart to the font case above: a picture of only 0 and 255 passes.
    ByteVec ink = {0, 255, 255, 0, 0, 0, 255, 0};
    EXPECT_EQ(ReadAndCheck(IndexedFixture(palette, 256, 8, ink), kManifestFont), kNoErr) << error;
}

TEST_F(DataBuildPng, RefusesFilesThatAreNoPng) {
    IndexedImageRec image;
    // A file that is not there gives a different code from one that is there but unreadable as a
    // PNG.
    EXPECT_EQ(PngFile_ReadIndexed(dir.File("missing.png"), &image, &error), kErrNotFound);
    EXPECT_NE(error.find("missing.png"), std::string::npos);
    WriteTextFile(dir.File("text.png"), "GIMP Palette\n");
    EXPECT_EQ(PngFile_ReadIndexed(dir.File("text.png"), &image, &error), kErrFormat);
    // A real PNG cut in the middle of its pixel data.
    ASSERT_TRUE(WritePng(dir.File("whole.png"), IndexedFixture(palette, 256, 8, ByteVec(8, 3))));
    ByteVec whole = ReadWholeFile(dir.File("whole.png"));
    // A PNG ends with a 12-byte IEND chunk. Dropping 20 bytes therefore also removes the 4-byte
    // CRC of the last IDAT chunk and 4 bytes of its data.
    WriteWholeFile(dir.File("cut.png"), ByteVec(whole.begin(), whole.end() - 20));
    EXPECT_EQ(PngFile_ReadIndexed(dir.File("cut.png"), &image, &error), kErrFormat);
}

TEST_F(DataBuildPng, EncodedImageDecodesToItsSource) {
    // Four equal bytes followed by four different ones, so the encoder meets both a run and data
    // without repeats.
    const ByteVec pixels = {0, 0, 0, 0, 14, 15, 16, 17};
    ASSERT_TRUE(WritePng(dir.File("car.png"), IndexedFixture(palette, 256, 8, pixels)));
    ByteVec pxl;
    ASSERT_EQ(DataBuild_EncodeImage(dir.File("car.png"), palette, kManifestImage, &pxl, &error),
              kNoErr)
        << error;
    DecodedImage image;
    ASSERT_EQ(DecodePxl(pxl, &image), kNoErr);
    EXPECT_TRUE(image.pixels == pixels);
    EXPECT_TRUE(image.palette == palette);
}

// ===========================================================================
// Whole builds from a small data folder

class DataBuildFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        palette = SharedPalette();
        // Sets up the parts that the builds share: the real palette and one valid 4 by 2 picture.
        // Each test supplies its own manifest, and the contact sheet test adds cells.
        WriteTextFile(dir.File("palette.gpl"), ReadText(std::string(kDataDir) + "/palette.gpl"));
        ASSERT_TRUE(WritePng(dir.File("car.png"),
                             IndexedFixture(palette, 256, 8, {0, 1, 2, 3, 4, 5, 6, 7})));
    }

    // Replaces the manifest on each call, so a test can build several times from one folder. The
    // old message is cleared first for the same reason as in ReadAndCheck.
    short Build(const std::string& manifest, DataBuildArchiveRec* archive) {
        WriteTextFile(dir.File("manifest.txt"), manifest);
        error.clear();
        return DataBuild_MakeArchive(dir.path, archive, &error);
    }

    TestTempDir dir;
    ByteVec palette;
    std::string error;
};

TEST_F(DataBuildFolder, SameSourcesGiveTheSameBytes) {
    DataBuildArchiveRec first, second;
    ASSERT_EQ(Build("car.pxl car.png image\n", &first), kNoErr) << error;
    // The second manifest differs only in comments and spacing, so the bytes must depend on the
    // parsed entries and not on the text.
    ASSERT_EQ(Build("# again\ncar.pxl   car.png   image   # same\n", &second), kNoErr) << error;
    EXPECT_TRUE(first.bytes == second.bytes);
    EXPECT_EQ(first.checksum, second.checksum);

    // What it writes is what the game's loader accepts with the header's values.
    ASSERT_EQ(DataBuild_WriteOutputs(first, dir.File("car.dat"), dir.File("check.h"), &error),
              kNoErr)
        << error;
    EXPECT_TRUE(ReadWholeFile(dir.File("car.dat")) == first.bytes);
    const std::string header = ReadText(dir.File("check.h"));
    // The search includes the semicolon, so a longer number that merely starts with the same
    // digits does not match.
    EXPECT_NE(header.find("kCarDatLength = " + std::to_string(first.length) + ";"),
              std::string::npos);
    // The header writes the checksum as a signed number: 0xFFFFFFFF would appear as -1. Without
    // the cast the test would look for 4294967295.
    EXPECT_NE(header.find("kCarDatChecksum = " +
                          std::to_string(static_cast<int32_t>(first.checksum)) + ";"),
              std::string::npos);
    LDALoader loader;
    // Uses the length and checksum of this small archive. The kCarDat constants describe the real
    // one and would not fit it.
    EXPECT_EQ(loader.Open(dir.File("car.dat").c_str(), kLDADefaultShift, kLDADefaultEvenConstant,
                          kLDADefaultOddConstant, first.length, static_cast<int>(first.checksum)),
              kNoErr);
}

TEST_F(DataBuildFolder, NamesWhatIsWrong) {
    WriteTextFile(dir.File("bad.txt"), "road climb=10 len=5\nwobble\n");
    // Paths that leave the folder expect kErrFormat, not kErrNotFound: they are refused for their
    // form and not because opening them failed. The last case has a valid manifest, but car.png
    // uses indices 1 to 7, which a font may not.
    const struct {
        const char* manifest;
        short code;
        const char* says;
    } cases[] = {
        {"", kErrParam, "no entries"},
        {"car.pxl nothere.png image\n", kErrNotFound, "nothere.png"},
        {"car.pxl car.png picture\n", kErrFormat, "line 1: unknown kind"},
        {"car.pxl car.png image\ncar.pxl car.png image\n", kErrFormat,
         "line 2: entry \"car.pxl\" is listed twice"},
        {"car.pxl ../car.png image\n", kErrFormat, "inside the data folder"},
        {"car.pxl /etc/passwd image\n", kErrFormat, "inside the data folder"},
        {"car.pxl car.png\n", kErrFormat, "line 1: expected"},
        {"car.pxl car.png font\n", kErrFormat, "only 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        DataBuildArchiveRec archive;
        EXPECT_EQ(Build(c.manifest, &archive), c.code);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // A failed build must hand back no bytes, so a caller cannot take a partial archive for a
        // finished one.
        EXPECT_TRUE(archive.bytes.empty());
    }
    {
        DataBuildArchiveRec archive;
        EXPECT_EQ(Build("r800.dat bad.txt route\n", &archive), kErrFormat);
        // An error inside a source names that file and its own line, not the line of the manifest
        // that listed it.
        EXPECT_NE(error.find("bad.txt: line 2"), std::string::npos) << error;
    }
}

TEST_F(DataBuildFolder, ContactSheetWarnsAboutCellsOutsideTheirImage) {
    WriteTextFile(dir.File("manifest.txt"), "car.pxl car.png image\n");
    WriteTextFile(dir.File("cells.txt"),
                  "# cells\nwhole car.png 0 0 4 2\ntoowide car.png 2 0 3 1\n");
    std::string warnings;
    // The cell toowide reaches 2 + 3 = 5 in an image 4 wide, while whole ends exactly at 4. A bad
    // cell gives only a warning, and the sheet is still written with kNoErr.
    ASSERT_EQ(ContactSheet_Write(dir.path, dir.File("sheet.png"), &warnings, &error), kNoErr)
        << error;
    EXPECT_EQ(warnings.find("whole"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("toowide"), std::string::npos) << warnings;
    const ByteVec sheet = ReadWholeFile(dir.File("sheet.png"));
    ASSERT_GT(sheet.size(), 8u);
    // png_sig_cmp gives 0 when the first 8 bytes are the PNG signature; the size test above
    // ensures that they exist.
    EXPECT_EQ(png_sig_cmp(sheet.data(), 0, 8), 0);
}

// ===========================================================================
// Text sources

TEST(DataSources, PaletteMustHoldExactly256Colours) {
    const ByteVec palette = SharedPalette();
    std::string text = "GIMP Palette\nName: t\nColumns: 16\n#\n";
    for (int i = 0; i < 255; i++) text += "1 2 3\tentry\n";
    ByteVec parsed;
    std::string error;
    EXPECT_EQ(Palette_ParseGpl(text, &parsed, &error), kErrFormat);
    EXPECT_NE(error.find("255 colours"), std::string::npos) << error;
    EXPECT_EQ(Palette_ParseGpl(text + "4 5 6 last\n", &parsed, &error), kNoErr) << error;
    // The last byte of entry 255, which shows that the final line landed in the last slot.
    EXPECT_EQ(parsed[3 * 255 + 2], 6);
    // This has the right number of colours, but 256 does not fit in a byte.
    EXPECT_EQ(Palette_ParseGpl(text + "4 256 6 last\n", &parsed, &error), kErrFormat);
    EXPECT_NE(error.find("line 260"), std::string::npos) << error;
    EXPECT_EQ(Palette_ParseGpl("JASC-PAL\n", &parsed, &error), kErrFormat);
}

TEST(DataSources, CellsNeedSixFieldsAndAPositiveSize) {
    std::vector<CellRec> cells;
    std::string error;
    ASSERT_EQ(Cells_Parse("car car.png 0 0 32 32 # the car\n\nboard car.png 32 64 32 32\n", &cells,
                          &error),
              kNoErr)
        << error;
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[1].line, 3);
    EXPECT_EQ(cells[1].y, 64);
    // In order: a width of zero, a negative x, a missing field, a path out of the folder, and a
    // number with a letter after it.
    const char* bad[] = {"car car.png 0 0 0 32\n", "car car.png -1 0 8 8\n", "car car.png 0 0 8\n",
                         "car ../car.png 0 0 8 8\n", "car car.png 0 0 8 8x\n"};
    for (const char* text : bad) EXPECT_EQ(Cells_Parse(text, &cells, &error), kErrFormat) << text;
}

}  // namespace
