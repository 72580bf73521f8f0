// The sheet is composed in RGB: each part is drawn in palette indices and
// coloured with its own palette, so the five themes can sit side by side.
// The scenery previews go through the engine's own layer operations, so
// they show what a run will show.
#include "tools/databuild/contactsheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "common/kterrors.h"
#include "engine/ktbasefont.h"
#include "engine/ktfont.h"
#include "engine/ktlayer.h"
#include "tools/databuild/databuild.h"
#include "tools/databuild/datasources.h"
#include "tools/databuild/pngfile.h"

namespace {

// Loads the data sources, measures the layout and draws it into one RGB canvas that is written out
// as a PNG. ContactSheet_Write drives the rest: LoadSheetSources fills a SheetSources that the
// drawing functions read, the block height and width functions give the canvas size, and the Draw
// functions then go down the sheet in the same order. The canvas cannot grow and drops pixels
// outside it, so a change to a Draw function's vertical steps needs the same change in its height
// function. A run's screen is drawn in palette indices on a KtLayer and gets its colours when
// Canvas::Indexed copies it.
typedef std::vector<unsigned char> ByteVec;

struct Rgb {
    unsigned char r, g, b;
};

const Rgb kSheetBackground = {28, 28, 36};
const Rgb kSheetPanel = {44, 44, 56};
const Rgb kSheetText = {224, 224, 232};
const Rgb kSheetDimText = {150, 150, 170};
const Rgb kCellColours[2] = {{255, 220, 0}, {0, 230, 255}};
const Rgb kLabelBack = {0, 0, 0};

const int kMargin = 16;
const int kGap = 16;
const int kLine = 12;          // one line of the base font with spacing
const int kScreenWidth = 320;  // the game's screen
const int kScreenHeight = 240;
const int kSwatch = 18;
const int kGridSwatch = 28;

// The game's own numbers for a run's picture: the screen rows of the
// scenery at rest, the dashboard panel, the car cell, the message line.
const int kFarBandTop = -32, kFarBandBottom = 96, kSkyBottom = 64;
// Like the far band, this one spans 128 rows (-28 to 100), exactly one pattern height, and starts
// above the screen's top edge.
const int kNearBandTop = -28, kNearBandBottom = 100;
const int kPatternWidth = 256, kPatternHeight = 128;
const int kDashboardTop = 165;
const int kCarColumn = 120;
const int kCarSize = 32;
const int kGroundRow = 115;
const int kPreviewDistance = 96;  // columns driven, shifts bands and stripes
// These are palette indices, not colours. They lie in the active theme slots (40-4F and C0), so
// the same drawn screen changes its look with the palette that DrawTheme hands to Indexed.
const unsigned char kColourSky = 0x42, kColourFarFill = 0x44, kColourNearFill = 0x43;
const unsigned char kColourGroundA = 0x40, kColourGroundB = 0x41, kColourRoad = 0x45;
const unsigned char kColourMessage = 0xC0;

// ---------------------------------------------------------------------------

class Canvas {
public:
    Canvas(int w, int h) : width(w), height(h), rgb(size_t(w) * h * 3) {
        Fill(0, 0, w, h, kSheetBackground);
    }

    // The other drawing methods end here, so this one bounds check lets them run past the canvas
    // edges: long titles and oversized cells are cut off instead of writing outside rgb.
    void Put(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }

    void Fill(int x, int y, int w, int h, Rgb c) {
        for (int j = 0; j < h; j++) {
            for (int i = 0; i < w; i++) Put(x + i, y + j, c);
        }
    }

    void Frame(int x, int y, int w, int h, Rgb c) {
        Fill(x, y, w, 1, c);
        Fill(x, y + h - 1, w, 1, c);
        Fill(x, y, 1, h, c);
        Fill(x + w - 1, y, 1, h, c);
    }

    // Base-font text; returns the width drawn.
    int Text(int x, int y, const std::string& text, Rgb c, int scale = 1) {
        const unsigned char* font = BaseFont();
        int at = x;
        // The loop variable is unsigned so that bytes above 127 give a positive cell position. The
        // font image has 16 characters to a row: code 65 is column 1, row 4.
        for (unsigned char code : text) {
            const int cellX = (code % 16) * kKtBaseFontCellWidth;
            const int cellY = (code / 16) * kKtBaseFontCellHeight;
            for (int j = 0; j < kKtBaseFontCellHeight; j++) {
                for (int i = 0; i < kKtBaseFontCellWidth; i++) {
                    // Paper pixels are skipped, so text keeps whatever lies behind it; a caller
                    // that wants a solid background fills it first, as DrawCellOutlines does.
                    if (font[(cellY + j) * kKtBaseFontImageWidth + cellX + i] != kKtBaseFontInk)
                        continue;
                    Fill(at + i * scale, y + j * scale, scale, scale, c);
                }
            }
            at += kKtBaseFontCellWidth * scale;
        }
        return at - x;
    }

    // Colours w by h palette indices through palette, which holds three bytes per entry and must
    // reach the highest index used. pitch is the distance between source rows and may exceed w,
    // which is how DrawTheme crops a wide title. Index 0 or a key colour gets no special
    // treatment.
    void Indexed(int x, int y, const unsigned char* pixels, int w, int h, int pitch,
                 const ByteVec& palette, int scale) {
        for (int j = 0; j < h; j++) {
            for (int i = 0; i < w; i++) {
                const unsigned char* c = &palette[3 * pixels[size_t(j) * pitch + i]];
                Fill(x + i * scale, y + j * scale, scale, scale, Rgb{c[0], c[1], c[2]});
            }
        }
    }

    const int width;
    const int height;
    ByteVec rgb;

private:
    static const unsigned char* BaseFont() {
        static unsigned char image[kKtBaseFontImageWidth * kKtBaseFontImageHeight];
        static bool built = false;
        // The font image is built on the first call and shared by all later text.
        if (!built) {
            KtBaseFont_BuildImage(image);
            built = true;
        }
        return image;
    }
};

int TextWidth(const std::string& text, int scale = 1) {
    return static_cast<int>(text.size()) * kKtBaseFontCellWidth * scale;
}

// ---------------------------------------------------------------------------
// Sources

struct SheetImage {
    ManifestEntryRec entry;
    IndexedImageRec image;
};

struct SheetSources {
    ByteVec palette;
    std::vector<std::string> colourNames;
    std::vector<SheetImage> images;
    std::vector<CellRec> cells;

    // Looks up by manifest entry name, not by source file name; the first match wins. The pointer
    // refers into images, so it holds only while that vector is unchanged. Null means the manifest
    // has no such image, and the previews then leave out the part that needs it.
    const IndexedImageRec* Image(const char* entryName) const {
        for (const SheetImage& s : images) {
            if (s.entry.name == entryName) return &s.image;
        }
        return nullptr;
    }
};

// Fills sources, or returns the first error with its text in error. Images must all read and pass
// the check, while problems with the cell outlines mostly become lines appended to warnings, since
// the sheet can be drawn without them.
short LoadSheetSources(const std::string& dataDir, SheetSources* sources, std::string* warnings,
                       std::string* error) {
    std::vector<ManifestEntryRec> manifest;
    short err = DataBuild_LoadSources(dataDir, nullptr, &manifest, error);
    if (err != kNoErr) return err;
    std::string text;
    err = DataSource_ReadText(DataSource_JoinPath(dataDir, "palette.gpl"), &text, error);
    if (err != kNoErr) return err;
    err = Palette_ParseGpl(text, &sources->palette, error, &sources->colourNames);
    if (err != kNoErr) return err;

    for (const ManifestEntryRec& entry : manifest) {
        if (entry.kind != kManifestImage && entry.kind != kManifestFont) continue;
        SheetImage s;
        s.entry = entry;
        const std::string path = DataSource_JoinPath(dataDir, entry.source);
        err = PngFile_ReadIndexed(path, &s.image, error);
        if (err != kNoErr) return err;
        std::string reason;
        err = DataBuild_CheckImage(s.image, sources->palette, entry.kind, &reason);
        if (err != kNoErr) {
            *error = path + ": " + reason;
            return err;
        }
        sources->images.push_back(std::move(s));
    }

    const std::string cellsPath = DataSource_JoinPath(dataDir, "cells.txt");
    std::string reason;
    // A cells.txt that cannot be read costs only the outlines, so this still returns success with
    // cells empty. One that can be read but not parsed is an error, below.
    if (DataSource_ReadText(cellsPath, &text, &reason) != kNoErr) {
        *warnings += "warning: " + reason + "; no cells outlined\n";
        return kNoErr;
    }
    err = Cells_Parse(text, &sources->cells, &reason);
    if (err != kNoErr) {
        *error = cellsPath + ": " + reason;
        return err;
    }
    for (const CellRec& cell : sources->cells) {
        const SheetImage* owner = nullptr;
        for (const SheetImage& s : sources->images) {
            // Cells name their image by source file. There is no early exit, so if several entries
            // share a source, the last one is measured.
            if (s.entry.source == cell.image) owner = &s;
        }
        const std::string where =
            cellsPath + ": line " + std::to_string(cell.line) + ": cell " + cell.name;
        if (owner == nullptr) {
            *warnings +=
                "warning: " + where + ": image " + cell.image + " is not in the manifest\n";
        } else if (cell.x + cell.w > static_cast<int32_t>(owner->image.width) ||
                   cell.y + cell.h > static_cast<int32_t>(owner->image.height)) {
            *warnings += "warning: " + where + " reaches outside " + cell.image + "\n";
        }
    }
    return kNoErr;
}

// ---------------------------------------------------------------------------
// Image views

int ImageBlockHeight(const IndexedImageRec& image) {
    // Title line with 4 rows of space, the double-size copy (the taller of the two), and the gap:
    // an image 100 rows high takes 12 + 4 + 200 + 16 = 232. DrawImageBlock returns this value as
    // its step down the sheet.
    return kLine + 4 + 2 * static_cast<int>(image.height) + kGap;
}

int ImageBlockWidth(const IndexedImageRec& image) {
    // The plain copy, a gap and the double-size copy side by side: 320 columns give 3 * 320 + 16 =
    // 976.
    return 3 * static_cast<int>(image.width) + kGap;
}

void DrawCellOutlines(Canvas& canvas, const SheetSources& sources, const SheetImage& s, int x0,
                      int y0) {
    int n = 0;
    for (const CellRec& cell : sources.cells) {
        if (cell.image != s.entry.source) continue;
        // n counts just this image's cells, so consecutive outlines alternate between the two
        // colours even when other images' cells stand between them in the list.
        const Rgb colour = kCellColours[n++ % 2];
        const int x = x0 + 2 * cell.x, y = y0 + 2 * cell.y, w = 2 * cell.w, h = 2 * cell.h;
        canvas.Frame(x, y, w, h, colour);
        // As much of the name as fits inside the cell, on a dark strip.
        const size_t fits = static_cast<size_t>(std::max(0, (w - 2) / kKtBaseFontCellWidth));
        // The clamp to zero above keeps a negative width from becoming a huge size_t, with which
        // substr would return the whole name. The 2 taken off is the frame's left and right edge.
        const std::string label = cell.name.substr(0, fits);
        if (label.empty() || h < kKtBaseFontCellHeight + 2) continue;
        canvas.Fill(x + 1, y + 1, TextWidth(label), kKtBaseFontCellHeight, kLabelBack);
        canvas.Text(x + 1, y + 1, label, colour);
    }
}

int DrawImageBlock(Canvas& canvas, const SheetSources& sources, const SheetImage& s, int y) {
    const IndexedImageRec& image = s.image;
    int cellCount = 0;
    for (const CellRec& cell : sources.cells) cellCount += cell.image == s.entry.source;
    const std::string title = s.entry.name + " <- " + s.entry.source + "  " +
                              std::to_string(image.width) + "x" + std::to_string(image.height) +
                              "  " + std::to_string(cellCount) + " cells";
    canvas.Text(kMargin, y, title, kSheetText);
    y += kLine + 4;
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    canvas.Indexed(kMargin, y, image.pixels.data(), w, h, w, sources.palette, 1);
    const int x2 = kMargin + w + kGap;
    canvas.Indexed(x2, y, image.pixels.data(), w, h, w, sources.palette, 2);
    DrawCellOutlines(canvas, sources, s, x2, y);
    return ImageBlockHeight(image);
}

// ---------------------------------------------------------------------------
// Theme previews

bool LayerFromImage(const IndexedImageRec& image, KtLayer* layer) {
    if (layer->Alloc(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height)) != 0)
        return false;
    // Copied row by row because the layer's pitch need not equal the image's width.
    for (uint32_t y = 0; y < image.height; y++) {
        std::copy_n(&image.pixels[size_t(y) * image.width], image.width,
                    layer->pixels + size_t(y) * layer->pitch);
    }
    // Sets the whole mask, since the layer is filled directly through pixels. Callers that want a
    // transparent colour call ChromaKey afterwards.
    layer->FillMask(0xFF);
    return true;
}

// The ground line of the preview in screen rows: gentle hills, the car's
// column at the game's starting height.
double GroundRow(int x) {
    // Rows grow downward, so larger values are lower ground. The two waves add at most 14 either
    // way, which keeps the line between rows 101 and 129, above the dashboard at 165.
    return kGroundRow + 10.0 * std::sin((x - kCarColumn) / 45.0) + 4.0 * std::sin(x / 17.0);
}

void DrawScenery(KtLayer& screen, const SheetSources& sources) {
    const int d = kPreviewDistance;
    screen.PaintRect(0, 0, kScreenWidth, kSkyBottom, kColourSky);
    KtLayer bkg, far, near;
    const IndexedImageRec* bkgImage = sources.Image("bkg.pxl");
    // The chain stops at the first failure, so bands is true only when the image is large enough
    // and all three layers are ready; otherwise the plain fills stand alone.
    const bool bands = bkgImage != nullptr && bkgImage->width >= kPatternWidth &&
                       bkgImage->height >= 2 * kPatternHeight && LayerFromImage(*bkgImage, &bkg) &&
                       far.Alloc(kPatternWidth, kPatternHeight) == 0 &&
                       near.Alloc(kPatternWidth, kPatternHeight) == 0;
    if (bands) {
        bkg.ChromaKey(bkg.PGet(0, 0));
        // The patterns are the lowest two 128-row blocks of the image's rightmost 256 columns, far
        // above near. In a 512 by 512 image they start at column 256, rows 256 and 384.
        const int32_t px = bkg.width - kPatternWidth;
        bkg.Replace(far, px, bkg.height - 2 * kPatternHeight, 0, 0, kPatternWidth, kPatternHeight);
        bkg.Replace(near, px, bkg.height - kPatternHeight, 0, 0, kPatternWidth, kPatternHeight);
        // The far band is shifted by 96 / 8 = 12 columns and the near one below by 96 / 4 = 24, so
        // the nearer scenery moves twice as far for the same distance.
        far.TiledPlot(screen, 0, kFarBandTop, kScreenWidth, kFarBandBottom, -(d / 8), kFarBandTop);
    }
    // Must come before the near band: that band reaches row 100, and this fill starts at row 96
    // and would cover its last four rows.
    screen.PaintRect(0, kFarBandBottom, kScreenWidth, kScreenHeight, kColourFarFill);
    if (bands) {
        near.TiledPlot(screen, 0, kNearBandTop, kScreenWidth, kNearBandBottom, -(d / 4),
                       kNearBandTop);
    }
    screen.PaintRect(0, kNearBandBottom, kScreenWidth, kScreenHeight, kColourNearFill);
    for (int x = 0; x < kScreenWidth; x++) {
        // Stripes are 32 columns wide and move with the distance: at column 0, 96 & 32 is set and
        // gives colour A; at column 32, 128 & 32 is clear and gives B.
        const unsigned char colour = ((d + x) & 32) ? kColourGroundA : kColourGroundB;
        screen.Line(x, kScreenHeight, x, static_cast<int32_t>(GroundRow(x)), colour);
    }
    // Starts at 1 because each segment joins a column to the one before it. Drawn after the
    // stripes so that the road line stays on top of them.
    for (int x = 1; x < kScreenWidth; x++) {
        screen.Line(x - 1, static_cast<int32_t>(GroundRow(x - 1)), x,
                    static_cast<int32_t>(GroundRow(x)), kColourRoad);
    }
}

void DrawCar(KtLayer& screen, const SheetSources& sources) {
    const IndexedImageRec* carImage = sources.Image("car.pxl");
    KtLayer car;
    if (carImage == nullptr || carImage->width < kCarSize || carImage->height < kCarSize ||
        !LayerFromImage(*carImage, &car)) {
        return;
    }
    car.ChromaKey(car.PGet(0, 0));
    // The slope is taken across 16 columns centred on the car's column. Here the ground drops from
    // about 114.4 to 120.6, so the angle is about 0.37 radians, positive for ground falling to the
    // right.
    const double angle = std::atan2(GroundRow(kCarColumn + 8) - GroundRow(kCarColumn - 8), 16.0);
    // The ground at column 120 is about 117.8, cut to 117, so the row passed on is 102.
    const int32_t y = static_cast<int32_t>(GroundRow(kCarColumn)) - 15;
    car.RotatePlotC(screen, 0, 0, kCarColumn, y, kCarSize, kCarSize, angle);
}

void DrawDashboardAndMessage(KtLayer& screen, const SheetSources& sources) {
    const IndexedImageRec* bkgImage = sources.Image("bkg.pxl");
    KtLayer bkg;
    // This needs a full screen-sized image, a different condition from the one for the scenery
    // bands, so either part can appear without the other.
    if (bkgImage != nullptr && bkgImage->width >= kScreenWidth &&
        bkgImage->height >= kScreenHeight && LayerFromImage(*bkgImage, &bkg)) {
        bkg.ChromaKey(bkg.PGet(0, 0));
        // Source and target positions are the same: the panel sits in the image where it belongs
        // on the screen, its lowest 75 rows. It goes over the ground and car drawn earlier.
        bkg.Plot(screen, 0, kDashboardTop, 0, kDashboardTop, kScreenWidth,
                 kScreenHeight - kDashboardTop);
    }
    const char* message = "Route 800";
    const IndexedImageRec* fontImage = sources.Image("font1320.pxl");
    KtLayer fontLayer;
    KtFont font;
    if (fontImage != nullptr && LayerFromImage(*fontImage, &fontLayer) &&
        font.Init(fontLayer, 256, 13, 20, 0) == 0) {
        // Centres the text on column 160: 9 characters of 13 columns are 117 wide, so it starts at
        // 160 - 58 = 102. The 9 is the length of message and has to change with it.
        font.Plot(screen, message, 160 - 9 * 13 / 2, 30, kColourMessage);
    }
}

std::string ThemeMood(const SheetSources& sources, int theme) {
    // Colour names read "[index] theme <t> <mood>: <role>".
    std::string name = sources.colourNames[kThemeFirst + kThemeSize * theme];
    // Cuts off what precedes "theme" and what follows the colon, so "[80] theme 1 dusk: sky" would
    // become "theme 1 dusk". A name without either mark is used as far as it goes.
    const size_t start = name.find("theme");
    if (start != std::string::npos) name = name.substr(start);
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(0, colon);
}

int ThemeBlockHeight(const SheetSources& sources) {
    // The sum of DrawTheme's steps: mood line, swatches, their hex labels with 4 rows of space,
    // the screen and a gap, 302 rows in all before the title picture.
    int h = kLine + kSwatch + kLine + 4 + kScreenHeight + kGap;
    const IndexedImageRec* title = sources.Image("title.pxl");
    if (title != nullptr) h += static_cast<int>(title->height) + kGap;
    return h;
}

void DrawTheme(Canvas& canvas, const SheetSources& sources, int theme, int x, int y) {
    // A copy, because applying a theme rewrites the active slots; the shared palette must stay as
    // loaded for the image views, the other themes and the palette grid.
    ByteVec palette = sources.palette;
    Palette_ApplyTheme(&palette, theme);
    canvas.Text(x, y, ThemeMood(sources, theme), kSheetText);
    y += kLine;
    // Runs one past kThemeSize on purpose: the last swatch is the extra active slot, which lies
    // apart from the others.
    for (int k = 0; k <= kThemeSize; k++) {
        const int index = k < kThemeSize ? kThemeActive + k : kThemeActiveExtra;
        const unsigned char* c = &palette[3 * index];
        canvas.Fill(x + k * kSwatch, y, kSwatch - 1, kSwatch - 1, Rgb{c[0], c[1], c[2]});
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", index);
        canvas.Text(x + k * kSwatch + 3, y + kSwatch + 1, hex, kSheetDimText);
    }
    y += kSwatch + kLine + 4;

    KtLayer screen;
    // If the layer cannot be allocated, the screen's place stays blank, and y still advances so
    // that the title picture keeps its position.
    if (screen.Alloc(kScreenWidth, kScreenHeight) == 0) {
        screen.FillMask(0xFF);
        DrawScenery(screen, sources);
        DrawCar(screen, sources);
        DrawDashboardAndMessage(screen, sources);
        canvas.Indexed(x, y, screen.pixels, kScreenWidth, kScreenHeight, screen.pitch, palette, 1);
    }
    y += kScreenHeight + kGap;
    const IndexedImageRec* title = sources.Image("title.pxl");
    if (title != nullptr) {
        // Cropped to the theme's column so that a wide title does not run into the next theme. The
        // full width is still passed as the pitch.
        const int w = std::min<int>(static_cast<int>(title->width), kScreenWidth);
        canvas.Indexed(x, y, title->pixels.data(), w, static_cast<int>(title->height),
                       static_cast<int>(title->width), palette, 1);
    }
}

// ---------------------------------------------------------------------------
// The whole palette

int PaletteBlockHeight() { return kLine + 16 * kGridSwatch + kGap; }

void DrawPalette(Canvas& canvas, const SheetSources& sources, int y) {
    canvas.Text(kMargin, y, "palette.gpl (active theme slots 40-4F and C0 hold theme 0)",
                kSheetText);
    y += kLine;
    // Sixteen swatches to a row, so an entry's row and column are the two digits of its hex label.
    // PaletteBlockHeight reserves sixteen such rows.
    for (int i = 0; i < kPaletteEntries; i++) {
        const unsigned char* c = &sources.palette[3 * i];
        const int x = kMargin + (i % 16) * kGridSwatch, top = y + (i / 16) * kGridSwatch;
        canvas.Fill(x, top, kGridSwatch - 2, kGridSwatch - 2, Rgb{c[0], c[1], c[2]});
        // Black or white label, whichever reads on the swatch.
        const int luma = (c[0] * 3 + c[1] * 6 + c[2]) / 10;
        // The weights 3, 6 and 1 add up to 10, so luma stays within 0 to 255. The colour 255, 220,
        // 0 gives 208 and gets a black label.
        const Rgb ink = luma > 128 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", i);
        canvas.Text(x + 2, top + 2, hex, ink);
    }
}

}  // namespace

// Returns kNoErr or the first failure, from loading or from writing the PNG, and nothing is
// written when loading fails. warnings may be null, error may not; warnings are appended to what
// the string already holds.
short ContactSheet_Write(const std::string& dataDir, const std::string& outPath,
                         std::string* warnings, std::string* error) {
    std::string ignoredWarnings;
    if (warnings == nullptr) warnings = &ignoredWarnings;
    SheetSources sources;
    short err = LoadSheetSources(dataDir, &sources, warnings, error);
    if (err != kNoErr) return err;

    const int themeRowWidth = kThemeCount * kScreenWidth + (kThemeCount - 1) * kGap;
    int width = themeRowWidth;
    int height = kMargin + 2 * kLine + kGap;
    // Measures before drawing because the canvas size is fixed at construction. The sums here have
    // to match the steps of y further down.
    for (const SheetImage& s : sources.images) {
        width = std::max(width, ImageBlockWidth(s.image));
        height += ImageBlockHeight(s.image);
    }
    height += kLine + ThemeBlockHeight(sources) + PaletteBlockHeight() + kMargin;
    width += 2 * kMargin;

    Canvas canvas(width, height);
    int y = kMargin;
    canvas.Text(kMargin, y, "VANTOR  car.dat contact sheet", kSheetText, 2);
    y += 2 * kLine + kGap;
    for (const SheetImage& s : sources.images) y += DrawImageBlock(canvas, sources, s, y);

    // The rule falls in the middle of the gap that the block above it left, so it takes no height
    // of its own.
    canvas.Fill(0, y - kGap / 2, width, 1, kSheetPanel);
    canvas.Text(kMargin, y, "colour themes: slots 40-4F and C0, and a run's screen in each",
                kSheetText);
    y += kLine;
    for (int t = 0; t < kThemeCount; t++) {
        // The themes share one y and stand side by side, which is why the height counts
        // ThemeBlockHeight once while the width counts kThemeCount screens.
        DrawTheme(canvas, sources, t, kMargin + t * (kScreenWidth + kGap), y);
    }
    y += ThemeBlockHeight(sources);
    DrawPalette(canvas, sources, y);

    return PngFile_WriteRgb(outPath, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                            canvas.rgb, error);
}
