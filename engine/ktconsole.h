// KtConsole: a character-cell text screen in the manner of a boot monitor.
// Printed text stays in a grid of character and colour cells until cleared;
// Render draws the grid (and a cursor) over a layer with a KtFont.
#ifndef VANTOR_ENGINE_KTCONSOLE_H
#define VANTOR_ENGINE_KTCONSOLE_H

#include <cstdint>

#include "engine/ktfont.h"
#include "engine/ktlayer.h"

constexpr int kKtConsoleFormatBufferSize = 16384;

enum : int32_t {
    kKtConsoleNoCursor = 0,
    kKtConsoleSteadyCursor = 1,
    kKtConsoleBlinkingCursor = 2,
};

class KtConsole {
public:
    KtLayer* layer = nullptr;          // sets the default grid size (not owned)
    KtFont* font = nullptr;            // draws the cells (not owned)
    int32_t cursor = 0;                // cell of the next character, row-major
    unsigned char colour = 255;        // colour of newly printed characters
    unsigned char* text = nullptr;     // columns x rows characters, 0 for empty
    unsigned char* textEnd = nullptr;  // text + columns x rows
    unsigned char* colours = nullptr;  // colour of each cell
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t scroll = 1;  // 1: scroll at the grid's end; 0: wrap to cell 0
    int32_t cursorMode = kKtConsoleBlinkingCursor;
    unsigned char cursorChar = 255;  // the solid block of the base font
    int32_t blink = 0;               // blink phase, 0 to 31
    char formatBuffer[kKtConsoleFormatBufferSize] = {};

    KtConsole() = default;
    virtual ~KtConsole();
    KtConsole(const KtConsole&) = delete;
    KtConsole& operator=(const KtConsole&) = delete;

    // Both return -100 for a null pointer, else the result of Reshape(0, 0).
    short SetLayer(KtLayer* newLayer);
    short SetFont(KtFont* newFont);
    // A size below 1 means as many cells as fit in the layer. Returns 0,
    // -100 when that size cannot be derived, -101 when memory runs out
    // (the console then has no grid).
    short Reshape(int32_t newColumns, int32_t newRows);
    void Clear();
    void Locate(int32_t x, int32_t y);
    void Color(unsigned char k);
    // flag 0: back to the start of the row; otherwise start a new line.
    void CR(int flag);
    int Print(const char* message);
    // Formats into formatBuffer (longer results are cut to fit) and prints.
    // Returns the bytes printed, or -1 when the format cannot be expanded.
    int Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Render(KtLayer& target);
    void Dispose();

private:
    bool HasGrid() const {
        return text != nullptr && colours != nullptr && columns > 0 && rows > 0;
    }
    int32_t CellCount() const { return columns * rows; }
    void ScrollUp();
    void NewLine();
    void RenderCursor(KtLayer& target);
};

#endif
