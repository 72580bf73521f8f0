// The desktop icons of the game and of Vantor Tool, drawn from the game's
// own car sprite: the car on the road under the sky, inside a rounded
// square, as a small pixel-art master; the tool's icon adds a gear. Every
// size the desktop's icon theme asks for is scaled from the master, and the
// game's window icon is compiled into the game from the same picture.
#ifndef VANTOR_TOOLS_DATABUILD_ICONART_H
#define VANTOR_TOOLS_DATABUILD_ICONART_H

#include <cstdint>
#include <string>
#include <vector>

// A square picture of 0xAARRGGBB words (straight alpha), rows top down.
struct IconImageRec {
    uint32_t side = 0;
    std::vector<uint32_t> argb;  // side x side

    uint32_t At(uint32_t x, uint32_t y) const { return argb[size_t(y) * side + x]; }
};

enum IconKind { kIconGame, kIconTool };

// The master's side; the car cell is as wide.
const uint32_t kIconMasterSide = 32;
// Where the car cell's top-left corner lands on the master: its tyres
// (cell row 30) stand on the road's top row, kIconRoadTop.
const int32_t kIconCarLeft = 0;
const int32_t kIconCarTop = -5;
const int32_t kIconRoadTop = 25;
// The tool's gear: a square of this side in the master's bottom-right corner.
const uint32_t kIconGearSide = 13;

// The sizes installed into the icon theme, smallest first, and the size of
// the game's window icon.
const uint32_t kIconThemeSizes[] = {16, 24, 32, 48, 64, 128, 256};
const uint32_t kIconWindowSide = 64;
const uint32_t kIconMaxSide = 1024;

// Draws the master of kind from the sources under dataDir: car.png with
// palette.gpl, and the cell named "car" of car.png in cells.txt. Returns 0,
// or the failing step's code with a message in *error.
short IconArt_DrawMaster(const std::string& dataDir, IconKind kind, IconImageRec* icon,
                         std::string* error);

// Scales a square picture to side x side. With side / master side = u / d
// in lowest terms, every source pixel first becomes a u x u block and then
// every d x d block is averaged, weighted by alpha (a see-through pixel adds
// no colour). Whole multiples thus stay exact blocks and halvings average
// exactly. Returns 0, or kErrParam for a side of 0 or above kIconMaxSide or
// a source that is not a filled square.
short IconArt_Scale(const IconImageRec& master, uint32_t side, IconImageRec* out);

// The picture as RGBA bytes (straight alpha), as PNG files store it.
std::vector<unsigned char> IconArt_Rgba(const IconImageRec& icon);

// Writes every theme size of the game's and the tool's icons under
// themeDir as <side>x<side>/apps/vantor.png and vantor-tool.png (folders
// created), and, when headerPath is not empty, the game's window icon
// (kIconWindowSide) as a C++ header defining kCarIconSide and
// kCarIconPixels. Returns 0, or the failing step's code with a message.
short IconArt_WriteAll(const std::string& dataDir, const std::string& themeDir,
                       const std::string& headerPath, std::string* error);

#endif
