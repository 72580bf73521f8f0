// The text sources of the data build: the shared palette (GIMP .gpl), the
// archive manifest and the cell map. Each parser reads the whole text and
// either accepts it or names the first bad line; nothing is half-loaded.
#ifndef VANTOR_TOOLS_DATABUILD_DATASOURCES_H
#define VANTOR_TOOLS_DATABUILD_DATASOURCES_H

#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Palette

const int kPaletteEntries = 256;
const int kPaletteBytes = 3 * kPaletteEntries;

// The colour themes: theme t keeps 16 entries at kThemeFirst + 16t and one
// more at kThemeExtraFirst + t; the game copies the chosen one into the
// active slots (kThemeActive..+15 and kThemeActiveExtra), where images draw
// with them.
const int kThemeCount = 5;
const int kThemeSize = 16;
const int kThemeActive = 64;
const int kThemeActiveExtra = 192;
const int kThemeFirst = 80;
const int kThemeExtraFirst = 193;

// True for the entries that only store themes: drawing with them would
// bypass the theme switch.
bool Palette_IsThemeStorage(int index);

// Makes theme t (0 to kThemeCount - 1) the active one in a 768-byte
// palette, the way the game switches themes: its 16 entries and its extra
// entry are copied into the active slots. Other themes are ignored.
void Palette_ApplyTheme(std::vector<unsigned char>* rgb, int theme);

// Parses a GIMP palette ("GIMP Palette" header, optional Name:/Columns:
// lines, '#' comments, then "red green blue [name]" lines). It must hold
// exactly 256 colours. Returns 0 and fills rgb (768 bytes) and, when names
// is not null, the 256 colour names; or kErrFormat with "line N: reason" in
// *error.
short Palette_ParseGpl(const std::string& text, std::vector<unsigned char>* rgb, std::string* error,
                       std::vector<std::string>* names = nullptr);

// ---------------------------------------------------------------------------
// Manifest: what goes into car.dat, in this order.
//
//   <entry name> <source file> <kind>
//
// The source is relative to the data folder; the kind is "image" (a PNG
// encoded as PXL), "font" (a PNG used as an ink mask: only indices 0 and
// 255), "route" (route text compiled to binary route data) or "music" (song
// text compiled to the music file, docs/song-format.md).

enum ManifestKind { kManifestImage, kManifestFont, kManifestRoute, kManifestMusic };

struct ManifestEntryRec {
    std::string name;
    std::string source;
    ManifestKind kind;
    int line;
};

short Manifest_Parse(const std::string& text, std::vector<ManifestEntryRec>* entries,
                     std::string* error);

// A relative path that stays inside the data folder: no leading '/', no
// ".." component, no empty component, only printable characters.
bool DataSource_IsSafeRelativePath(const std::string& path);

// ---------------------------------------------------------------------------
// Cell map: named rectangles of the images, for the contact sheet and the
// archive tests.
//
//   <cell name> <image file> <x> <y> <w> <h>

struct CellRec {
    std::string name;
    std::string image;  // the PNG under data/, as the manifest names it
    int32_t x, y, w, h;
    int line;
};

short Cells_Parse(const std::string& text, std::vector<CellRec>* cells, std::string* error);

// ---------------------------------------------------------------------------

// folder/name, with one separator; just name for an empty folder.
std::string DataSource_JoinPath(const std::string& folder, const std::string& name);

// Reads a whole file. Returns 0 or kErrNotFound with a message.
short DataSource_ReadText(const std::string& path, std::string* text, std::string* error);

#endif
