// The desktop icons: the pixel-art master drawn from the car sprite, its
// scaling to the icon theme's sizes, and the files the build installs.
#include "tools/databuild/iconart.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "common/kterrors.h"
#include "tools/databuild/datasources.h"
#include "tools/databuild/pngfile.h"

namespace {

// FindCarCell matches both the sheet and the cell name, so a cell called car on another image is
// not taken for the sprite.
const char kCarSheet[] = "car.png";
const char kCarCell[] = "car";

// The scenery's colours, opaque 0xRRGGBB. The sky darkens upward; the car's
// own colours come from its sheet and the palette.
const uint32_t kOutline = 0x1A1A2E;
const uint32_t kSkyTop = 0x2A4FA8;
const uint32_t kSkyHorizon = 0x9FD6F5;
const uint32_t kSun = 0xFFE070;
const uint32_t kHill = 0x3F8F3A;
const uint32_t kHillEdge = 0x6FBF4A;
const uint32_t kRoad = 0x4B4B55;
const uint32_t kRoadEdge = 0xA0A0A8;
const uint32_t kRoadMark = 0xE8D040;
const uint32_t kGear = 0xD8D8DC;
const uint32_t kGearShade = 0x9898A0;

// The rounded square's corner radius, in master pixels.
const int32_t kCornerRadius = 4;
// The sun, over the car's tail.
const int32_t kSunX = 7;
const int32_t kSunY = 5;
// The squared distance is compared, so no root is needed. With 7, offset (2, 1) gives 5 and is sun
// while (2, 2) gives 8 and is sky: a 5 x 5 block without its four corners.
const int32_t kSunRadiusSquared = 7;
// The far hills roll between these rows.
const int32_t kHillHighest = 17;
const int32_t kRoadMarkRow = 28;

// Adds the alpha byte to a 0xRRGGBB colour. The constants above carry none, and a pixel stored
// without it would count as see-through when IconArt_Scale weighs by alpha.
uint32_t Opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

// The cast drops everything above the low eight bits, so no mask is needed: shifts 24, 16, 8 and 0
// give alpha, red, green and blue.
uint8_t Channel(uint32_t argb, int shift) { return static_cast<uint8_t>(argb >> shift); }

// Inside the rounded square: the pixel's centre lies within the corner
// circle wherever it is in a corner's square.
bool InsideRoundedSquare(int32_t x, int32_t y, int32_t side) {
    // Twice the coordinates keep the pixel centres whole.
    const int32_t cx = 2 * x + 1;
    const int32_t cy = 2 * y + 1;
    const int32_t r = 2 * kCornerRadius;
    // dx and dy measure how far the centre lies inside a corner's band, and are 0 between the
    // bands, so straight edges always pass. With side 32, r is 8: pixel (0, 0) has dx = dy = 7,
    // and 98 > 64 puts it outside; pixel (1, 1) has 5 and 5, and 50 keeps it inside. A coordinate
    // of -1 gives 9, and 81 > 64 makes it outside too, so CutRoundedSquare may ask about
    // neighbours beyond the picture.
    const int32_t dx = cx < r ? r - cx : (cx > 2 * side - r ? cx - (2 * side - r) : 0);
    const int32_t dy = cy < r ? r - cy : (cy > 2 * side - r ? cy - (2 * side - r) : 0);
    return dx * dx + dy * dy <= r * r;
}

// Mixes each channel on its own in whole numbers; steps must not be 0, and step should stay within
// 0 to steps so that no channel leaves its byte and spills into the next. The result has no alpha.
// For the sky's red at row 18, 42 + (159 - 42) * 18 / 19 gives 152.
uint32_t Blend(uint32_t from, uint32_t to, int32_t step, int32_t steps) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int32_t a = Channel(from, shift);
        const int32_t b = Channel(to, shift);
        out |= static_cast<uint32_t>(a + (b - a) * step / steps) << shift;
    }
    return out;
}

// The far hills' top row at column x: gentle rolls two rows deep.
int32_t HillTop(int32_t x) { return kHillHighest + std::abs(x % 16 - 8) / 3; }

// The tests run from front to back, and the first layer that covers the pixel wins: road, hills,
// sun, sky. Rows count downward, so a y above the hill's row number is inside the hill.
uint32_t SceneryAt(int32_t x, int32_t y) {
    if (y >= kIconRoadTop) {
        if (y == kIconRoadTop) return kRoadEdge;
        // Four pixels of paint and four of road alternate: columns 0 to 3 are marked, 4 to 7 are
        // not.
        if (y == kRoadMarkRow && x % 8 < 4) return kRoadMark;
        return kRoad;
    }
    // The top row swings between 17 and 19: column 0 gives 17 + 8 / 3 = 19, column 3 gives 17 + 5
    // / 3 = 18 and column 8 gives 17.
    const int32_t hill = HillTop(x);
    if (y > hill) return kHill;
    if (y == hill) return kHillEdge;
    const int32_t sx = x - kSunX;
    const int32_t sy = y - kSunY;
    if (sx * sx + sy * sy <= kSunRadiusSquared) return kSun;
    // The lowest sky row is 18, just above a hill top at 19, so with 19 steps the step stays below
    // the full horizon colour.
    return Blend(kSkyTop, kSkyHorizon, y, kHillHighest + 2);
}

// The gear of the tool's icon, centred in its square: a ring with eight
// teeth around a hole. dx and dy are offsets from the centre.
bool GearPart(int32_t dx, int32_t dy) {
    // The gear is symmetric, so absolute offsets let one test serve all four quarters.
    const int32_t ax = std::abs(dx);
    const int32_t ay = std::abs(dy);
    const int32_t r2 = dx * dx + dy * dy;
    // This must come before the body test, which would otherwise fill the hole. A limit of 2 takes
    // in (1, 1), so the hole is the full 3 x 3 block.
    if (r2 <= 2) return false;  // the hole
    const bool body = r2 <= 16;
    // The body reaches 4 pixels from the centre; straight teeth go one further, to offset 5, and
    // are three pixels wide. Diagonal teeth end at (4, 4), which the body, with its limit of 16,
    // leaves out.
    const bool straightTooth = std::max(ax, ay) <= 5 && std::min(ax, ay) <= 1;
    const bool diagonalTooth = ax <= 4 && ay <= 4 && std::abs(ax - ay) <= 1 && r2 <= 32;
    return body || straightTooth || diagonalTooth;
}

// Expects the finished scenery and car beneath it, because pixels that are neither gear nor
// outline keep what is already there.
void DrawGear(IconImageRec* icon) {
    const int32_t half = static_cast<int32_t>(kIconGearSide / 2);
    // For the 32-pixel master the centre is 32 - 2 - 6 = 24, so the gear's square covers 18 to 30
    // and leaves row and column 31 to the outline that CutRoundedSquare draws. The teeth reach
    // offset 5, and offset 6 holds their own outline.
    const int32_t centre = static_cast<int32_t>(icon->side) - 2 - half;
    for (int32_t dy = -half; dy <= half; dy++) {
        for (int32_t dx = -half; dx <= half; dx++) {
            uint32_t& pixel = icon->argb[size_t(centre + dy) * icon->side + (centre + dx)];
            if (GearPart(dx, dy)) {
                // Lit from the top left, as the signs are.
                pixel = Opaque(dx + dy > 2 ? kGearShade : kGear);
            } else if (GearPart(dx - 1, dy) || GearPart(dx + 1, dy) || GearPart(dx, dy - 1) ||
                       GearPart(dx, dy + 1) || dx * dx + dy * dy <= 2) {
                // A pixel is outlined when one of its four direct neighbours is gear. The centre
                // (0, 0) has only hole pixels around it, so the separate test for the hole is what
                // darkens it; without it the car would show through there.
                pixel = Opaque(kOutline);
            }
        }
    }
}

// Returns the first cell that matches; *car is left alone on failure. error must not be null,
// which IconArt_DrawMaster checks before anything here runs.
short FindCarCell(const std::string& dataDir, CellRec* car, std::string* error) {
    const std::string path = DataSource_JoinPath(dataDir, "cells.txt");
    std::string text;
    short err = DataSource_ReadText(path, &text, error);
    if (err != kNoErr) return err;
    std::vector<CellRec> cells;
    // The parser's text goes into its own string because the path is put in front of it before it
    // reaches *error.
    std::string reason;
    err = Cells_Parse(text, &cells, &reason);
    if (err != kNoErr) {
        *error = path + ": " + reason;
        return err;
    }
    for (const CellRec& cell : cells) {
        if (cell.name == kCarCell && cell.image == kCarSheet) {
            *car = cell;
            return kNoErr;
        }
    }
    *error = path + ": no cell \"car\" of car.png";
    return kErrNotFound;
}

// Puts the car cell's drawn pixels (index 0 is see-through) over the
// scenery, through the palette.
short DrawCar(const std::string& dataDir, IconImageRec* icon, std::string* error) {
    std::string text;
    std::vector<unsigned char> palette;
    // Colours are looked up in palette.gpl and not in the palette stored inside car.png, so an
    // edit to the shared palette reaches the icons.
    short err = DataSource_ReadText(DataSource_JoinPath(dataDir, "palette.gpl"), &text, error);
    if (err == kNoErr) err = Palette_ParseGpl(text, &palette, error);
    if (err != kNoErr) return err;
    CellRec cell;
    err = FindCarCell(dataDir, &cell, error);
    if (err != kNoErr) return err;
    IndexedImageRec sheet;
    err = PngFile_ReadIndexed(DataSource_JoinPath(dataDir, kCarSheet), &sheet, error);
    if (err != kNoErr) return err;
    // The loops below read the sheet without checking each index, so the whole cell must lie
    // inside it.
    if (cell.x < 0 || cell.y < 0 || cell.x + cell.w > static_cast<int32_t>(sheet.width) ||
        cell.y + cell.h > static_cast<int32_t>(sheet.height)) {
        *error = std::string(kCarSheet) + ": the car cell reaches outside the sheet";
        return kErrFormat;
    }
    for (int32_t y = 0; y < cell.h; y++) {
        for (int32_t x = 0; x < cell.w; x++) {
            const int32_t ix = kIconCarLeft + x;
            const int32_t iy = kIconCarTop + y;
            // The car may overhang the master and is clipped here. With kIconCarTop at -5, cell
            // rows 0 to 4 fall above the picture and row 5 lands on row 0.
            if (ix < 0 || iy < 0 || ix >= static_cast<int32_t>(icon->side) ||
                iy >= static_cast<int32_t>(icon->side)) {
                continue;
            }
            const unsigned char index = sheet.pixels[size_t(cell.y + y) * sheet.width + cell.x + x];
            if (index == 0) continue;
            // An index is one byte and the parsed palette has 256 entries of three bytes, so the
            // highest read, 3 * 255 + 2 = 767, is still inside.
            const unsigned char* rgb = &palette[3 * size_t(index)];
            icon->argb[size_t(iy) * icon->side + ix] =
                Opaque(uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]);
        }
    }
    return kNoErr;
}

// Keeps the rounded square, outlined; everything outside is see-through.
void CutRoundedSquare(IconImageRec* icon) {
    // Signed, so that the neighbour tests can step to -1 without wrapping round.
    const int32_t side = static_cast<int32_t>(icon->side);
    for (int32_t y = 0; y < side; y++) {
        for (int32_t x = 0; x < side; x++) {
            uint32_t& pixel = icon->argb[size_t(y) * side + x];
            if (!InsideRoundedSquare(x, y, side)) {
                // Clears the colour as well as the alpha, so scenery, car and gear all end at the
                // rounded edge.
                pixel = 0;
            } else if (!InsideRoundedSquare(x - 1, y, side) ||
                       !InsideRoundedSquare(x + 1, y, side) ||
                       !InsideRoundedSquare(x, y - 1, side) ||
                       !InsideRoundedSquare(x, y + 1, side) || x == 0 || y == 0 || x == side - 1 ||
                       y == side - 1) {
                pixel = Opaque(kOutline);
            }
        }
    }
}

// IconArt_Scale relies on this before it divides by the master's side and indexes its pixels.
bool IsFilledSquare(const IconImageRec& icon) {
    return icon.side > 0 && icon.argb.size() == size_t(icon.side) * icon.side;
}

// Creates each parent in turn, as mkdir makes one level only: a/b makes a, then a/b. The search
// starts at 1 so that the leading slash of an absolute path does not yield an empty first name. A
// name that already exists is accepted, and errno is left for the caller's message.
bool MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        // With no slash left, substr has just taken the whole path, so the last folder is made
        // before the loop ends.
        if (slash == std::string::npos) return true;
    }
}

short WriteHeader(const IconImageRec& icon, const std::string& path, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        *error = path + ": cannot create (" + std::strerror(errno) + ")";
        return kErrPlatform;
    }
    std::fprintf(file,
                 "// Made by vantor-databuild from the art under data/: the game's window\n"
                 "// icon, 0xAARRGGBB words with straight alpha, rows top down.\n"
                 "#ifndef VANTOR_GENERATED_CAR_ICON_H\n"
                 "#define VANTOR_GENERATED_CAR_ICON_H\n\n"
                 "#include <cstdint>\n\n"
                 "constexpr int kCarIconSide = %u;\n"
                 "inline constexpr uint32_t kCarIconPixels[%u] = {\n",
                 icon.side, icon.side * icon.side);
    // Eight words go on a line. The 64 x 64 window icon has 4096, a multiple of eight, so its last
    // line is closed before the brace.
    for (size_t i = 0; i < icon.argb.size(); i++) {
        std::fprintf(file, "%s0x%08X,%s", i % 8 == 0 ? "    " : " ",
                     static_cast<unsigned>(icon.argb[i]), i % 8 == 7 ? "\n" : "");
    }
    std::fprintf(file, "};\n\n#endif\n");
    // Buffered output may reach the disk only at the close, so a full disk can first show here.
    if (std::fclose(file) != 0) {
        *error = path + ": cannot finish writing";
        return kErrPlatform;
    }
    return kNoErr;
}

}  // namespace

short IconArt_DrawMaster(const std::string& dataDir, IconKind kind, IconImageRec* icon,
                         std::string* error) {
    if (icon == nullptr || error == nullptr) return kErrParam;
    // Everything is drawn into a local picture that is moved out at the end, so *icon is unchanged
    // when a source fails.
    IconImageRec drawn;
    drawn.side = kIconMasterSide;
    drawn.argb.resize(size_t(drawn.side) * drawn.side);
    for (uint32_t y = 0; y < drawn.side; y++) {
        for (uint32_t x = 0; x < drawn.side; x++) {
            drawn.argb[size_t(y) * drawn.side + x] =
                Opaque(SceneryAt(static_cast<int32_t>(x), static_cast<int32_t>(y)));
        }
    }
    const short err = DrawCar(dataDir, &drawn, error);
    if (err != kNoErr) return err;
    if (kind == kIconTool) DrawGear(&drawn);
    // The cut comes last because it has to trim the car and the gear too, and its outline must lie
    // on top of them.
    CutRoundedSquare(&drawn);
    *icon = std::move(drawn);
    return kNoErr;
}

short IconArt_Scale(const IconImageRec& master, uint32_t side, IconImageRec* out) {
    if (out == nullptr || side == 0 || side > kIconMaxSide || !IsFilledSquare(master)) {
        return kErrParam;
    }
    // Dividing by the common factor keeps the blocks small. From 32 to 48 the factor is 16, so up
    // is 3 and down is 2; from 32 to 16, up is 1 and down is 2; from 32 to 64, up is 2 and down is
    // 1.
    const uint32_t common = std::gcd(side, master.side);
    const uint32_t up = side / common;           // source pixel -> up x up block
    const uint32_t down = master.side / common;  // down x down blocks -> one pixel
    IconImageRec scaled;
    scaled.side = side;
    scaled.argb.resize(size_t(side) * side);
    for (uint32_t y = 0; y < side; y++) {
        for (uint32_t x = 0; x < side; x++) {
            // Sums of alpha and of alpha-weighted channels over the block.
            uint64_t alpha = 0;
            uint64_t weighted[3] = {0, 0, 0};
            for (uint32_t by = 0; by < down; by++) {
                for (uint32_t bx = 0; bx < down; bx++) {
                    // The enlarged picture is never stored: dividing by up finds the source pixel
                    // beneath each of its positions. For 48 from 32, x = 1 covers positions 2 and
                    // 3, which are source columns 0 and 1. The last position is side * down - 1,
                    // which maps to the master's last column.
                    const uint32_t sx = (x * down + bx) / up;
                    const uint32_t sy = (y * down + by) / up;
                    const uint32_t pixel = master.At(sx, sy);
                    const uint32_t a = Channel(pixel, 24);
                    alpha += a;
                    for (int c = 0; c < 3; c++)
                        weighted[c] += uint64_t(a) * Channel(pixel, 16 - 8 * c);
                }
            }
            const uint64_t count = uint64_t(down) * down;
            uint32_t result = 0;
            // A block that is wholly see-through stays 0, which also avoids dividing by a zero
            // alpha. Adding half the divisor rounds to nearest. One opaque pixel among four gives
            // alpha (255 + 2) / 4 = 64 and keeps its own colour, since the colour is divided by
            // the alpha sum and not by the count.
            if (alpha > 0) {
                result = static_cast<uint32_t>((alpha + count / 2) / count) << 24;
                for (int c = 0; c < 3; c++) {
                    result |= static_cast<uint32_t>((weighted[c] + alpha / 2) / alpha)
                              << (16 - 8 * c);
                }
            }
            scaled.argb[size_t(y) * side + x] = result;
        }
    }
    *out = std::move(scaled);
    return kNoErr;
}

std::vector<unsigned char> IconArt_Rgba(const IconImageRec& icon) {
    std::vector<unsigned char> rgba;
    rgba.reserve(icon.argb.size() * 4);
    // The bytes are taken out by shifts, so their order does not depend on how the machine stores
    // a word.
    for (uint32_t pixel : icon.argb) {
        rgba.push_back(Channel(pixel, 16));
        rgba.push_back(Channel(pixel, 8));
        rgba.push_back(Channel(pixel, 0));
        rgba.push_back(Channel(pixel, 24));
    }
    return rgba;
}

short IconArt_WriteAll(const std::string& dataDir, const std::string& themeDir,
                       const std::string& headerPath, std::string* error) {
    if (error == nullptr) return kErrParam;
    const struct {
        IconKind kind;
        const char* name;
    } kIcons[] = {{kIconGame, "vantor.png"}, {kIconTool, "vantor-tool.png"}};
    IconImageRec gameMaster;
    for (const auto& icon : kIcons) {
        IconImageRec master;
        short err = IconArt_DrawMaster(dataDir, icon.kind, &master, error);
        if (err != kNoErr) return err;
        // Kept for the window icon, which is scaled after the loop, when the current master may be
        // the tool's.
        if (icon.kind == kIconGame) gameMaster = master;
        for (uint32_t side : kIconThemeSizes) {
            const std::string size = std::to_string(side) + "x" + std::to_string(side);
            const std::string folder =
                DataSource_JoinPath(DataSource_JoinPath(themeDir, size), "apps");
            // The second icon meets the folders made for the first, which MakeFolders accepts.
            if (!MakeFolders(folder)) {
                *error = folder + ": cannot create (" + std::strerror(errno) + ")";
                return kErrPlatform;
            }
            IconImageRec scaled;
            err = IconArt_Scale(master, side, &scaled);
            if (err == kNoErr) {
                err = PngFile_WriteRgba(DataSource_JoinPath(folder, icon.name), side, side,
                                        IconArt_Rgba(scaled), error);
            }
            if (err != kNoErr) return err;
        }
    }
    // The header is optional; without it the work ends once the theme files are written.
    if (headerPath.empty()) return kNoErr;
    IconImageRec window;
    const short err = IconArt_Scale(gameMaster, kIconWindowSide, &window);
    if (err != kNoErr) return err;
    return WriteHeader(window, headerPath, error);
}
