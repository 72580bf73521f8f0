// Platform layer, inside only: the part of a window both video back ends
// share (the 8-bit frame, its palette and the conversion through it) and
// the helpers that work on it. Each back end allocates (and frees) its own
// window built on I_VideoWindow.
#ifndef VANTOR_PLATFORM_I_VIDEO_FRAME_H
#define VANTOR_PLATFORM_I_VIDEO_FRAME_H

#include <cstdint>

#include "platform/i_video.h"

struct I_VideoBackend;

struct I_VideoWindow {
    I_VideoWindow(const I_VideoBackend* owner, int fullScreenWindow);

    const I_VideoBackend* backend;  // serves this window until it is closed
    int fullScreen;
    int hidden = 0;

    // The 8-bit frame the engine composes into.
    unsigned char* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;

    uint8_t paletteRGB[256 * 3] = {};
    uint32_t lookup[256];            // paletteRGB as 0xAARRGGBB, kept entry by entry
    uint32_t paletteGeneration = 0;  // moves on with every palette change

    int agent = kIVideoAgentLookup;
    int agentSelected = 0;  // I_VideoSetAgent was called (see there)
    uint32_t conversionsByAgent[2] = {};
};

int32_t I_VideoRectWidth(const I_Rect& r);
int32_t I_VideoRectHeight(const I_Rect& r);
bool I_VideoRectEmpty(const I_Rect& r);
// Not empty and inside the window's frame.
bool I_VideoRectInFrame(const I_VideoWindow* window, const I_Rect& r);

// An opaque 0xAARRGGBB colour.
uint32_t I_VideoPackColour(uint8_t red, uint8_t green, uint8_t blue);

// Our own palette lookup: src of the frame into out, 0xAARRGGBB, rows
// outPitchPixels apart.
void I_VideoConvertRows(const I_VideoWindow* window, const I_Rect& src, uint32_t* out,
                        int32_t outPitchPixels);

// Allocates the frame's memory, zeroed, with rows padded to 8 bytes so the
// engine can copy layer rows in 8-byte blocks straight into it. The size
// must be positive. Returns 0 or -101 when memory runs out.
short I_VideoAllocateFrame(I_VideoWindow* window, int width, int height);
void I_VideoFreeFrame(I_VideoWindow* window);

#endif
