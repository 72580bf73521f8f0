// The data build: from the sources under data/ (the shared palette, the
// manifest, the PNG images and the route texts) to the data archive car.dat
// and the header with the values the boot checks the archive against.
//
// The same sources always give the same bytes: images are encoded with a
// fixed choice of options, entries keep the manifest's order, and nothing
// of the build machine (time, paths) enters the outputs.
#ifndef VANTOR_TOOLS_DATABUILD_DATABUILD_H
#define VANTOR_TOOLS_DATABUILD_DATABUILD_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/databuild/datasources.h"
#include "tools/databuild/pngfile.h"

// Checks a picture against the shared palette (768 bytes): its PNG palette
// must be the shared one, or a prefix of it for PNGs of fewer than 8 bits a
// pixel (or saved with a shortened palette); every pixel must index that
// palette and none may use a theme-storage entry; a font may use only 0
// (background) and 255 (ink). Returns 0 or kErrFormat with a message that
// names the first offending entry or pixel.
short DataBuild_CheckImage(const IndexedImageRec& image, const std::vector<unsigned char>& palette,
                           ManifestKind kind, std::string* error);

// Reads and checks one PNG and encodes it as PXL carrying the palette.
short DataBuild_EncodeImage(const std::string& path, const std::vector<unsigned char>& palette,
                            ManifestKind kind, std::vector<unsigned char>* pxl, std::string* error);

// Reads and compiles one route text into binary route data.
short DataBuild_CompileRoute(const std::string& path, std::vector<unsigned char>* binary,
                             std::string* error);

// Everything an archive is made of, in archive order.
struct DataBuildEntryRec {
    std::string name;
    std::vector<unsigned char> bytes;
};

struct DataBuildArchiveRec {
    std::vector<DataBuildEntryRec> entries;
    std::vector<unsigned char> bytes;  // the whole archive
    int32_t length = 0;
    uint32_t checksum = 0;
};

// Reads data/palette.gpl (palette may be null) and data/manifest.txt.
short DataBuild_LoadSources(const std::string& dataDir, std::vector<unsigned char>* palette,
                            std::vector<ManifestEntryRec>* manifest, std::string* error);

// Builds every manifest entry and lays the archive out with the loader's
// default checksum parameters. A manifest without entries is refused: the
// loader takes no empty archive.
short DataBuild_MakeArchive(const std::string& dataDir, DataBuildArchiveRec* archive,
                            std::string* error);

// The generated header's text for an archive.
std::string DataBuild_CheckHeaderText(const DataBuildArchiveRec& archive);

// Writes the archive and the header (each through a temporary file and a
// rename, so a failed build never leaves half a file), then opens the
// written archive with the game's loader and the header's values and reads
// every entry back. Returns 0 or the first failure with a message.
short DataBuild_WriteOutputs(const DataBuildArchiveRec& archive, const std::string& archivePath,
                             const std::string& headerPath, std::string* error);

#endif
