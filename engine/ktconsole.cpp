// KtConsole: the boot monitor's text screen.
#include "engine/ktconsole.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "common/kterrors.h"

namespace {

// The cursor blinks in a 32-frame cycle, shown for the first 18 frames.
constexpr int32_t kBlinkPeriod = 32;
constexpr int32_t kBlinkShownFrames = 18;

// Where the cursor was drawn at the last Render of any console. Only one
// console is ever on screen, so one remembered position is enough to restart
// the blink whenever the cursor moves.
int64_t gKtConsolePreviousCursorX = -1;
int64_t gKtConsolePreviousCursorY = -1;

}  // namespace

KtConsole::~KtConsole() { Dispose(); }

void KtConsole::Dispose() {
    delete[] text;
    delete[] colours;
    text = nullptr;
    textEnd = nullptr;
    colours = nullptr;
    columns = 0;
    rows = 0;
    cursor = 0;
}

short KtConsole::SetLayer(KtLayer* newLayer) {
    if (newLayer == nullptr) return kErrInvalidArg;
    layer = newLayer;
    return Reshape(0, 0);
}

short KtConsole::SetFont(KtFont* newFont) {
    if (newFont == nullptr) return kErrInvalidArg;
    font = newFont;
    return Reshape(0, 0);
}

short KtConsole::Reshape(int32_t newColumns, int32_t newRows) {
    if (newColumns < 1) {
        if (layer == nullptr || font == nullptr || font->cellWidth == 0) return kErrInvalidArg;
        newColumns = layer->width / font->cellWidth;
        if (newColumns < 1) return kErrInvalidArg;
    }
    if (newRows < 1) {
        if (layer == nullptr || font == nullptr || font->cellHeight == 0) return kErrInvalidArg;
        newRows = layer->height / font->cellHeight;
        if (newRows < 1) return kErrInvalidArg;
    }
    // The cursor is a 32-bit cell index, so larger grids cannot be addressed.
    const int64_t cells = static_cast<int64_t>(newColumns) * newRows;
    if (cells > std::numeric_limits<int32_t>::max()) return kErrInvalidArg;

    Dispose();
    text = new (std::nothrow) unsigned char[cells];
    colours = new (std::nothrow) unsigned char[cells];
    if (text == nullptr || colours == nullptr) {
        Dispose();
        return kErrNoMemEngine;
    }
    columns = newColumns;
    rows = newRows;
    textEnd = text + cells;
    colour = 255;
    Clear();
    return kNoErr;
}

void KtConsole::Clear() {
    if (HasGrid()) {
        std::memset(text, 0, static_cast<size_t>(CellCount()));
        std::memset(colours, 0, static_cast<size_t>(CellCount()));
    }
    cursor = 0;
}

void KtConsole::Locate(int32_t x, int32_t y) {
    if (!HasGrid()) return;
    // Out-of-range positions wrap around the grid instead of leaving it.
    const int64_t cells = CellCount();
    int64_t cell = (static_cast<int64_t>(y) * columns + x) % cells;
    if (cell < 0) cell += cells;
    cursor = static_cast<int32_t>(cell);
}

void KtConsole::Color(unsigned char k) { colour = k; }

void KtConsole::ScrollUp() {
    const size_t rowBytes = static_cast<size_t>(columns);
    if (rows > 1) {
        const size_t movedBytes = rowBytes * static_cast<size_t>(rows - 1);
        std::memmove(text, text + rowBytes, movedBytes);
        std::memmove(colours, colours + rowBytes, movedBytes);
    }
    const size_t lastRow = rowBytes * static_cast<size_t>(rows - 1);
    std::memset(text + lastRow, 0, rowBytes);
    std::memset(colours + lastRow, 0, rowBytes);
}

void KtConsole::NewLine() {
    int32_t row = cursor / columns + 1;
    if (row >= rows) {
        ScrollUp();
        row = rows - 1;
    }
    cursor = row * columns;
}

void KtConsole::CR(int flag) {
    if (!HasGrid()) return;
    if (cursor < 0 || cursor >= CellCount()) cursor = 0;
    if (flag != 0) {
        NewLine();
    } else {
        cursor -= cursor % columns;
    }
}

int KtConsole::Print(const char* message) {
    if (!HasGrid() || font == nullptr || message == nullptr) return 0;
    // The cursor is a public member; never let a stray value steer a write.
    if (cursor < 0 || cursor >= CellCount()) cursor = 0;
    font->SetColor(255);

    int consumed = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(message); *p != 0;
         ++p, ++consumed) {
        const unsigned char b = *p;
        // Control bytes are kept in the cell like any other character.
        text[cursor] = b;
        colours[cursor] = colour;
        if (b == '\n') {
            NewLine();
        } else if (b == '\r') {
            cursor -= cursor % columns;
        } else if (++cursor >= CellCount()) {
            if (scroll != 0) {
                cursor = CellCount() - columns;
                ScrollUp();
            } else {
                cursor = 0;
            }
        }
    }
    return consumed;
}

int KtConsole::Printf(const char* format, ...) {
    if (format == nullptr) return -1;
    va_list args;
    va_start(args, format);
    // vsnprintf cuts the text to the buffer and always terminates it.
    const int length = std::vsnprintf(formatBuffer, sizeof formatBuffer, format, args);
    va_end(args);
    if (length < 0) {
        formatBuffer[0] = '\0';
        return -1;
    }
    return Print(formatBuffer);
}

void KtConsole::Render(KtLayer& target) {
    if (layer == nullptr || font == nullptr || !HasGrid()) return;
    const int64_t cellWidth = font->cellWidth;
    const int64_t cellHeight = font->cellHeight;

    int32_t cell = 0;
    for (int32_t row = 0; row < rows; ++row) {
        const int64_t y = row * cellHeight;
        for (int32_t column = 0; column < columns; ++column, ++cell) {
            // Neighbouring cells mostly share a colour; switch only on change.
            if (cell == 0 || colours[cell] != colours[cell - 1]) font->SetColor(colours[cell]);
            const unsigned char c = text[cell];
            if (c == 0 || c == ' ') continue;
            const int64_t x = column * cellWidth;
            // Cells past the target's edge would be clipped away entirely.
            if (x >= target.width || y >= target.height) continue;
            font->Plot(target, c, static_cast<int32_t>(x), static_cast<int32_t>(y));
        }
    }
    if (cursorMode != kKtConsoleNoCursor) RenderCursor(target);
}

void KtConsole::RenderCursor(KtLayer& target) {
    const int64_t x = static_cast<int64_t>(cursor % columns) * font->cellWidth;
    const int64_t y = static_cast<int64_t>(cursor / columns) * font->cellHeight;
    // A cursor that has just moved starts its cycle visible, so the eye can
    // follow it.
    if (x != gKtConsolePreviousCursorX || y != gKtConsolePreviousCursorY) {
        blink = 0;
        gKtConsolePreviousCursorX = x;
        gKtConsolePreviousCursorY = y;
    }
    blink = (blink + 1) % kBlinkPeriod;

    const bool shown = cursorMode == kKtConsoleSteadyCursor ||
                       (cursorMode == kKtConsoleBlinkingCursor && blink < kBlinkShownFrames);
    if (!shown || x >= target.width || y >= target.height) return;
    font->SetColor(colour);
    font->Plot(target, cursorChar, static_cast<int32_t>(x), static_cast<int32_t>(y));
}
