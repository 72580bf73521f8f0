// The window's frame and palette, shared by both video back ends so that
// both convert the frame exactly alike.
#include "platform/i_video_frame.h"

#include <cstddef>
#include <new>

#include "common/kterrors.h"

// A new window has no frame, and its lookup starts as opaque black because the member has no
// initial value of its own. I_VideoAllocateFrame then supplies the 8-bit pixels, and
// I_VideoConvertRows turns a rectangle of them into 32-bit words through lookup. The conversion
// checks no bounds, so its rectangle must already satisfy I_VideoRectInFrame.
I_VideoWindow::I_VideoWindow(const I_VideoBackend* owner, int fullScreenWindow)
    : backend(owner), fullScreen(fullScreenWindow != 0) {
    for (uint32_t& colour : lookup) colour = I_VideoPackColour(0, 0, 0);
}

int32_t I_VideoRectWidth(const I_Rect& r) { return r.right - r.left; }
int32_t I_VideoRectHeight(const I_Rect& r) { return r.bottom - r.top; }

bool I_VideoRectEmpty(const I_Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

bool I_VideoRectInFrame(const I_VideoWindow* window, const I_Rect& r) {
    // Without a frame width and height are 0, so no rectangle passes and null pixels are never
    // indexed.
    return !I_VideoRectEmpty(r) && r.left >= 0 && r.top >= 0 && r.right <= window->width &&
           r.bottom <= window->height;
}

uint32_t I_VideoPackColour(uint8_t red, uint8_t green, uint8_t blue) {
    return 0xFF000000u | static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 |
           blue;
}

void I_VideoConvertRows(const I_VideoWindow* window, const I_Rect& src, uint32_t* out,
                        int32_t outPitchPixels) {
    const int32_t w = I_VideoRectWidth(src);
    const unsigned char* in =
        window->pixels + static_cast<size_t>(src.top) * window->pitch + src.left;
    for (int32_t y = src.top; y < src.bottom; y++) {
        for (int32_t x = 0; x < w; x++) out[x] = window->lookup[in[x]];
        in += window->pitch;
        out += outPitchPixels;
    }
}

short I_VideoAllocateFrame(I_VideoWindow* window, int width, int height) {
    // Rounds up to a multiple of 8: 321 gives 328, while 320 stays 320.
    const int32_t pitch = (width + 7) & ~7;
    // The old pointer is overwritten, so an earlier frame must first go through I_VideoFreeFrame.
    window->pixels = new (std::nothrow) unsigned char[static_cast<size_t>(pitch) * height]();
    if (window->pixels == nullptr) return kErrNoMemEngine;
    window->width = width;
    window->height = height;
    window->pitch = pitch;
    return kNoErr;
}

void I_VideoFreeFrame(I_VideoWindow* window) {
    delete[] window->pixels;
    window->pixels = nullptr;
    window->width = 0;
    window->height = 0;
    window->pitch = 0;
}
