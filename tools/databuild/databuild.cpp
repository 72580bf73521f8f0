#include "tools/databuild/databuild.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/kterrors.h"
#include "engine/PixLayer.h"
#include "engine/ldaloader.h"
#include "tools/datawriters/ldawriter.h"
#include "tools/datawriters/pxlwriter.h"

#include "tools/databuild/routetext.h"
#include "tools/databuild/songtext.h"

namespace {

typedef std::vector<unsigned char> ByteVec;

const unsigned char kFontBackground = 0;
const unsigned char kFontInk = 255;
// A route is a 32-bit entry count and that many 32-bit entries.
const size_t kRouteWordBytes = 4;

void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

std::string RgbText(const unsigned char* rgb) {
    return "(" + std::to_string(rgb[0]) + ", " + std::to_string(rgb[1]) + ", " +
           std::to_string(rgb[2]) + ")";
}

std::string PixelText(const IndexedImageRec& image, size_t at) {
    return "pixel (" + std::to_string(at % image.width) + ", " + std::to_string(at / image.width) +
           ")";
}

short CheckPaletteEntries(const IndexedImageRec& image, const ByteVec& palette,
                          std::string* error) {
    const size_t count = image.palette.size() / 3;
    if (count == 0 || count > static_cast<size_t>(kPaletteEntries) || image.palette.size() % 3) {
        SetError(error, "the PNG's palette has " + std::to_string(count) + " entries");
        return kErrFormat;
    }
    int differing = 0;
    size_t first = 0;
    for (size_t i = 0; i < count; i++) {
        if (std::memcmp(&image.palette[3 * i], &palette[3 * i], 3) != 0) {
            if (differing++ == 0) first = i;
        }
    }
    if (differing > 0) {
        SetError(error,
                 "not drawn with the shared palette: " + std::to_string(differing) + " of its " +
                     std::to_string(count) + " palette entries differ, first entry " +
                     std::to_string(first) + " is " + RgbText(&image.palette[3 * first]) +
                     " where data/palette.gpl has " + RgbText(&palette[3 * first]) +
                     " (load data/palette.gpl as the image's colour map; never convert by colour)");
        return kErrFormat;
    }
    return kNoErr;
}

short CheckPixels(const IndexedImageRec& image, ManifestKind kind, std::string* error) {
    const size_t paletteCount = image.palette.size() / 3;
    for (size_t at = 0; at < image.pixels.size(); at++) {
        const unsigned char index = image.pixels[at];
        if (index >= paletteCount) {
            SetError(error, PixelText(image, at) + " uses index " + std::to_string(index) +
                                ", beyond the PNG's " + std::to_string(paletteCount) +
                                "-entry palette");
            return kErrFormat;
        }
        if (Palette_IsThemeStorage(index)) {
            SetError(error, PixelText(image, at) + " uses index " + std::to_string(index) +
                                ", which only stores a colour theme (80-159, 193-197); draw "
                                "themed colours with 64-79 and 192");
            return kErrFormat;
        }
        if (kind == kManifestFont && index != kFontBackground && index != kFontInk) {
            SetError(error, PixelText(image, at) + " uses index " + std::to_string(index) +
                                "; a font image may use only 0 (background) and 255 (ink)");
            return kErrFormat;
        }
    }
    return kNoErr;
}

bool PixelsMatch(const PixLayer& layer, const IndexedImageRec& image) {
    if (layer.width != static_cast<int32_t>(image.width) ||
        layer.height != static_cast<int32_t>(image.height)) {
        return false;
    }
    for (uint32_t y = 0; y < image.height; y++) {
        const unsigned char* row = layer.pixels + size_t(y) * layer.rowBytes;
        if (std::memcmp(row, &image.pixels[size_t(y) * image.width], image.width) != 0)
            return false;
    }
    return true;
}

// Decodes what the encoder produced and compares it with the source, so a
// disagreement between writer and decoder stops the build, not the game.
short CheckRoundTrip(const ByteVec& pxl, const IndexedImageRec& image, const ByteVec& palette,
                     std::string* error) {
    const size_t header = 8;
    unsigned char decodedPalette[kPixLayerPaletteBytes] = {};
    PixLayer* layer = nullptr;
    const short err = GetPixLayerFromMemory(
        &layer, pxl.data() + header, static_cast<uint32_t>(pxl.size() - header), decodedPalette);
    const bool same = err == kNoErr && PixelsMatch(*layer, image) &&
                      std::memcmp(decodedPalette, palette.data(), kPixLayerPaletteBytes) == 0;
    DisposePixLayer(layer);
    if (!same) {
        SetError(error, "the encoded image does not decode to its source (code " +
                            std::to_string(err) + ")");
        return kErrFormat;
    }
    return kNoErr;
}

short WriteWholeFile(const std::string& path, const void* bytes, size_t length,
                     std::string* error) {
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        SetError(error, temporary + ": cannot create (" + std::strerror(errno) + ")");
        return kErrPlatform;
    }
    const bool written = std::fwrite(bytes, 1, length, file) == length;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        SetError(error, path + ": cannot write (" + std::strerror(errno) + ")");
        std::remove(temporary.c_str());
        return kErrPlatform;
    }
    return kNoErr;
}

std::string HexText(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string SignedConstant(const char* name, uint32_t value) {
    return std::string("constexpr int32_t ") + name + " = " +
           std::to_string(static_cast<int32_t>(value)) + ";  // " + HexText(value) + "\n";
}

// Reads the entry the loader positioned the handle at.
short ReadEntry(LDALoader& loader, int entry, ByteVec* bytes) {
    FIOHandle handle = kFIOInvalidHandle;
    short err = loader.SeekData(entry, &handle);
    if (err != kNoErr) return err;
    bytes->assign(static_cast<size_t>(loader.lengths[entry]), 0);
    const long length = static_cast<long>(bytes->size());
    if (length > 0 && FIORead(handle, length, bytes->data()) != length) return kErrEOF;
    return kNoErr;
}

short VerifyWrittenArchive(const DataBuildArchiveRec& archive, const std::string& path,
                           std::string* error) {
    LDALoader loader;
    short err =
        loader.Open(path.c_str(), kLDADefaultShift, kLDADefaultEvenConstant, kLDADefaultOddConstant,
                    archive.length, static_cast<int>(archive.checksum));
    if (err != kNoErr) {
        SetError(error, path + ": the game's loader refuses the written archive (code " +
                            std::to_string(err) + ")");
        return kErrFormat;
    }
    if (loader.count != static_cast<int32_t>(archive.entries.size())) {
        SetError(error, path + ": the written archive lists the wrong number of entries");
        return kErrFormat;
    }
    for (size_t i = 0; i < archive.entries.size(); i++) {
        ByteVec bytes;
        err = ReadEntry(loader, static_cast<int>(i), &bytes);
        if (err != kNoErr || bytes != archive.entries[i].bytes ||
            archive.entries[i].name != loader.names[i]) {
            SetError(error, path + ": entry " + archive.entries[i].name +
                                " does not read back (code " + std::to_string(err) + ")");
            return kErrFormat;
        }
    }
    return kNoErr;
}

}  // namespace

short DataBuild_CheckImage(const IndexedImageRec& image, const ByteVec& palette, ManifestKind kind,
                           std::string* error) {
    if (palette.size() != static_cast<size_t>(kPaletteBytes)) return kErrParam;
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != size_t(image.width) * image.height) {
        SetError(error, "empty picture");
        return kErrFormat;
    }
    const short err = CheckPaletteEntries(image, palette, error);
    if (err != kNoErr) return err;
    return CheckPixels(image, kind, error);
}

short DataBuild_EncodeImage(const std::string& path, const ByteVec& palette, ManifestKind kind,
                            ByteVec* pxl, std::string* error) {
    IndexedImageRec image;
    short err = PngFile_ReadIndexed(path, &image, error);
    if (err != kNoErr) return err;
    std::string reason;
    err = DataBuild_CheckImage(image, palette, kind, &reason);
    if (err != kNoErr) {
        SetError(error, path + ": " + reason);
        return err;
    }

    // Every image carries the whole palette (the boot takes it from
    // car.pxl, and any image can then stand alone in a viewer).
    PxlWriteOptionsRec options;
    options.encoding = kPxlEncodingSmallest;
    options.palette = palette.data();
    options.marginMode = kPxlMarginDetect;
    err = PxlWriter_Encode(image.pixels.data(), static_cast<uint16_t>(image.width),
                           static_cast<uint16_t>(image.height), options, *pxl);
    if (err != kNoErr) {
        SetError(error,
                 path + ": the PXL encoder refused the image (code " + std::to_string(err) + ")");
        return err;
    }
    err = CheckRoundTrip(*pxl, image, palette, &reason);
    if (err != kNoErr) SetError(error, path + ": " + reason);
    return err;
}

short DataBuild_CompileRoute(const std::string& path, ByteVec* binary, std::string* error) {
    std::string text;
    short err = DataSource_ReadText(path, &text, error);
    if (err != kNoErr) return err;
    std::string reason;
    err = RouteText_Compile(text, binary, &reason);
    if (err != kNoErr) {
        SetError(error, path + ": " + (reason.empty() ? "bad route text" : reason));
        return err;
    }
    if (binary->empty() || binary->size() % kRouteWordBytes != 0) {
        SetError(error, path + ": the route compiler produced " + std::to_string(binary->size()) +
                            " bytes, not whole 32-bit words");
        return kErrFormat;
    }
    return kNoErr;
}

short DataBuild_LoadSources(const std::string& dataDir, ByteVec* palette,
                            std::vector<ManifestEntryRec>* manifest, std::string* error) {
    std::string text;
    std::string reason;
    const std::string palettePath = DataSource_JoinPath(dataDir, "palette.gpl");
    short err = DataSource_ReadText(palettePath, &text, error);
    if (err != kNoErr) return err;
    if (palette != nullptr) {
        err = Palette_ParseGpl(text, palette, &reason);
        if (err != kNoErr) {
            SetError(error, palettePath + ": " + reason);
            return err;
        }
    }
    const std::string manifestPath = DataSource_JoinPath(dataDir, "manifest.txt");
    err = DataSource_ReadText(manifestPath, &text, error);
    if (err != kNoErr) return err;
    err = Manifest_Parse(text, manifest, &reason);
    if (err != kNoErr) SetError(error, manifestPath + ": " + reason);
    return err;
}

short DataBuild_MakeArchive(const std::string& dataDir, DataBuildArchiveRec* archive,
                            std::string* error) {
    if (archive == nullptr) return kErrParam;
    ByteVec palette;
    std::vector<ManifestEntryRec> manifest;
    short err = DataBuild_LoadSources(dataDir, &palette, &manifest, error);
    if (err != kNoErr) return err;
    if (manifest.empty()) {
        SetError(error, DataSource_JoinPath(dataDir, "manifest.txt") +
                            ": lists no entries; the archive needs at least one");
        return kErrParam;
    }

    DataBuildArchiveRec result;
    LDAWriter writer;
    for (const ManifestEntryRec& entry : manifest) {
        DataBuildEntryRec built;
        built.name = entry.name;
        const std::string source = DataSource_JoinPath(dataDir, entry.source);
        if (entry.kind == kManifestRoute) {
            err = DataBuild_CompileRoute(source, &built.bytes, error);
        } else if (entry.kind == kManifestMusic) {
            err = SongText_BuildMusicFile(source, &built.bytes, error);
        } else {
            err = DataBuild_EncodeImage(source, palette, entry.kind, &built.bytes, error);
        }
        if (err != kNoErr) return err;
        err = writer.AddEntry(built.name.c_str(), built.bytes.data(),
                              static_cast<long>(built.bytes.size()));
        if (err != kNoErr) {
            SetError(error,
                     entry.name + ": cannot add to the archive (code " + std::to_string(err) + ")");
            return err;
        }
        result.entries.push_back(std::move(built));
    }
    long length = 0;
    err = writer.WriteToBuffer(&result.bytes, &length, &result.checksum);
    if (err != kNoErr) {
        SetError(error, "cannot lay out the archive (code " + std::to_string(err) + ")");
        return err;
    }
    result.length = static_cast<int32_t>(length);
    *archive = std::move(result);
    return kNoErr;
}

std::string DataBuild_CheckHeaderText(const DataBuildArchiveRec& archive) {
    std::string text =
        "// Generated by vantor-databuild together with car.dat: do not edit.\n"
        "// The values the boot opens the archive with; they change whenever a\n"
        "// data source does, and a car.dat from another build is refused.\n"
        "//\n"
        "// Entries:\n";
    for (const DataBuildEntryRec& entry : archive.entries) {
        text += "//   " + entry.name + " (" + std::to_string(entry.bytes.size()) + " bytes)\n";
    }
    text +=
        "#ifndef VANTOR_GENERATED_CAR_DAT_CHECK_H\n"
        "#define VANTOR_GENERATED_CAR_DAT_CHECK_H\n"
        "\n"
        "#include <cstdint>\n"
        "\n";
    // The loader takes every value as a signed int: each is given in that
    // form, with the unsigned hex spelling alongside for people.
    text += SignedConstant("kCarDatShift", static_cast<uint32_t>(kLDADefaultShift));
    text += SignedConstant("kCarDatEvenConstant", static_cast<uint32_t>(kLDADefaultEvenConstant));
    text += SignedConstant("kCarDatOddConstant", static_cast<uint32_t>(kLDADefaultOddConstant));
    text += SignedConstant("kCarDatLength", static_cast<uint32_t>(archive.length));
    text += SignedConstant("kCarDatChecksum", archive.checksum);
    text += "constexpr int kCarDatEntryCount = " + std::to_string(archive.entries.size()) + ";\n";
    text += "\n#endif\n";
    return text;
}

short DataBuild_WriteOutputs(const DataBuildArchiveRec& archive, const std::string& archivePath,
                             const std::string& headerPath, std::string* error) {
    short err = WriteWholeFile(archivePath, archive.bytes.data(), archive.bytes.size(), error);
    if (err != kNoErr) return err;
    err = VerifyWrittenArchive(archive, archivePath, error);
    if (err != kNoErr) {
        std::remove(archivePath.c_str());
        return err;
    }
    const std::string header = DataBuild_CheckHeaderText(archive);
    return WriteWholeFile(headerPath, header.data(), header.size(), error);
}
