// The headless back end's display: no SDL call at all. The frame and its
// converted copy stay in memory, every presented frame goes to the frame
// observer, and a presentation takes time only in counter time.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "common/kterrors.h"
#include "platform/i_backend.h"
#include "platform/i_headless.h"
#include "platform/i_system.h"
#include "platform/i_video.h"
#include "platform/i_video_frame.h"

namespace {

// Models a window as plain memory and records what is done to it, to be read back through
// I_VideoHeadlessGetState. CreateTarget must succeed before Convert, which writes into that
// buffer; Present then hands the observer the window's own pixels and palette, not the converted
// copy. The mode list and the observer are shared by all windows, and the first mode sets the
// full-screen size.
constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;
constexpr int kMaxModes = 64;

// The base gets the address of this back end's table, which is how I_VideoHeadlessGetState
// recognises a window that AsHeadless may cast.
struct HeadlessWindow : I_VideoWindow {
    explicit HeadlessWindow(int fullScreenWindow)
        : I_VideoWindow(&kIHeadlessVideo, fullScreenWindow) {}

    // Owned here: set by CreateTarget, freed and nulled by ReleaseTarget.
    uint32_t* converted = nullptr;  // width x height
    int clientWidth = 0;
    int clientHeight = 0;
    // For these four limits, zero or less means no limit on that side.
    int minWidth = 0;
    int minHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;
    uint32_t framesPresented = 0;
    uint32_t repaints = 0;
    // Present and Repaint both overwrite the two rectangles; lastVSync changes only in Present.
    I_Rect lastSrc;
    I_Rect lastDst;
    int lastVSync = 0;
    std::vector<uint32_t> icon;
    int iconWidth = 0;
    int iconHeight = 0;
};

// A mode packs the width into the high 16 bits and the height into the low ones. The count never
// drops below 1, so gModes[0] can be read without a check.
uint32_t gModes[kMaxModes] = {(kDefaultWidth << 16) | kDefaultHeight};
int gModeCount = 1;

std::function<void(const I_HeadlessFrame&)> gObserver;

HeadlessWindow* AsHeadless(I_VideoWindow* window) { return static_cast<HeadlessWindow*>(window); }

// The first vertical blank after now of the simulated display: blank k
// falls on the first counter value at or after k / refresh seconds.
uint64_t NextBlank() {
    const uint64_t frequency = I_CounterFrequency();
    const uint64_t now = I_CounterRead();
    // The product is taken in 128 bits because a large counter times the rate could overflow 64.
    // Adding 1 makes the blank strictly later than now: at 60 Hz with 1000 counts per second, now
    // = 50 gives k = 3 + 1 = 4.
    const unsigned __int128 k =
        static_cast<unsigned __int128>(now) * kIVideoHeadlessRefreshHz / frequency + 1;
    // Rounds up, so blank 4 in that example falls on 67. Rounded down to 66, it would be found
    // again from 66 and time would stand still.
    return static_cast<uint64_t>((k * frequency + kIVideoHeadlessRefreshHz - 1) /
                                 kIVideoHeadlessRefreshHz);
}

// Time passes for a presentation only in counter time: waiting for the
// blank, or the transfer of a window being measured (see I_VideoSetAgent).
void PassPresentationTime(const HeadlessWindow* window, int vsync) {
    // A wait for the blank replaces the transfer time; with neither condition met, no time passes.
    if (vsync) {
        I_SleepUntil(NextBlank());
    } else if (window->agentSelected) {
        I_SleepUntil(I_CounterRead() +
                     kIVideoHeadlessTransferNanos * I_CounterFrequency() / 1000000000ull);
    }
}

// ---------------------------------------------------------------------------
// The table

short Init() { return kNoErr; }

void Shutdown() {}

int ListModes(uint32_t* modes, int maxModes) {
    const int count = std::min(maxModes, gModeCount);
    std::memcpy(modes, gModes, sizeof(uint32_t) * count);
    return count;
}

// Full screen ignores the asked size. The limits are kept for later resizes, and no converted
// buffer exists yet.
I_VideoWindow* Open(const I_VideoWindowSpec& spec) {
    auto* window = new (std::nothrow) HeadlessWindow(spec.fullScreen);
    if (window == nullptr) return nullptr;
    int clientWidth = spec.clientWidth;
    int clientHeight = spec.clientHeight;
    if (window->fullScreen) {
        clientWidth = I_VideoModeWidth(gModes[0]);
        clientHeight = I_VideoModeHeight(gModes[0]);
    }
    window->clientWidth = std::max(clientWidth, 0);
    window->clientHeight = std::max(clientHeight, 0);
    window->minWidth = spec.minWidth;
    window->minHeight = spec.minHeight;
    window->maxWidth = spec.maxWidth;
    window->maxHeight = spec.maxHeight;
    return window;
}

// Clearing the pointer lets Close call this again after an earlier release.
void ReleaseTarget(I_VideoWindow* window) {
    HeadlessWindow* headless = AsHeadless(window);
    delete[] headless->converted;
    headless->converted = nullptr;
}

void Close(I_VideoWindow* window) {
    ReleaseTarget(window);
    I_VideoFreeFrame(window);
    // Deleted as the derived type so that the icon vector is destroyed too.
    delete AsHeadless(window);
}

void Hide(I_VideoWindow*) {}

// The buffer starts zeroed. An earlier target must be released first, as its pointer is
// overwritten here.
short CreateTarget(I_VideoWindow* window) {
    HeadlessWindow* headless = AsHeadless(window);
    const size_t count = static_cast<size_t>(window->width) * window->height;
    headless->converted = new (std::nothrow) uint32_t[count]();
    return headless->converted != nullptr ? kNoErr : kErrNoMemEngine;
}

// Both agents do the same work here: there is no display to differ.
short Convert(I_VideoWindow* window, const I_Rect& src) {
    const int32_t pitch = window->width;
    // The rectangle lands at its own place in the copy, whose rows have no padding: with width
    // 640, top 2 and left 10 start at pixel 1290.
    I_VideoConvertRows(
        window, src,
        AsHeadless(window)->converted + static_cast<size_t>(src.top) * pitch + src.left, pitch);
    return kNoErr;
}

short Present(I_VideoWindow* window, const I_Rect& src, const I_Rect& dst, int vsync) {
    HeadlessWindow* headless = AsHeadless(window);
    PassPresentationTime(headless, vsync);
    I_HeadlessFrame frame;
    // Points into the window's pixels without copying, so rows are stepped by the window's pitch,
    // not by the rectangle's width.
    frame.pixels = window->pixels + static_cast<size_t>(src.top) * window->pitch + src.left;
    frame.pitch = window->pitch;
    frame.width = I_VideoRectWidth(src);
    frame.height = I_VideoRectHeight(src);
    frame.paletteRGB = window->paletteRGB;
    frame.frameNumber = headless->framesPresented;
    headless->framesPresented++;
    headless->lastSrc = src;
    headless->lastDst = dst;
    headless->lastVSync = vsync;
    // Called last, so an observer that asks for the window's state finds this frame already
    // counted.
    I_HeadlessFramePresented(frame);
    return kNoErr;
}

// Neither takes counter time nor calls the observer, and the frame count stays as it is.
short Repaint(I_VideoWindow* window, const I_Rect& src, const I_Rect& dst) {
    HeadlessWindow* headless = AsHeadless(window);
    headless->repaints++;
    headless->lastSrc = src;
    headless->lastDst = dst;
    return kNoErr;
}

void ClearDisplay(I_VideoWindow*, uint8_t, uint8_t, uint8_t) {}

// The same limits a window manager applies to the SDL window.
void ClampAndSetClient(HeadlessWindow* headless, int width, int height) {
    if (headless->minWidth > 0) width = std::max(width, headless->minWidth);
    if (headless->minHeight > 0) height = std::max(height, headless->minHeight);
    // The maximum is applied after the minimum and wins if they conflict: minimum 800 and maximum
    // 640 give 640.
    if (headless->maxWidth > 0) width = std::min(width, headless->maxWidth);
    if (headless->maxHeight > 0) height = std::min(height, headless->maxHeight);
    headless->clientWidth = std::max(width, 0);
    headless->clientHeight = std::max(height, 0);
}

void ResizeClient(I_VideoWindow* window, int width, int height) {
    ClampAndSetClient(AsHeadless(window), width, height);
}

void GetClientSize(I_VideoWindow* window, int* width, int* height) {
    *width = AsHeadless(window)->clientWidth;
    *height = AsHeadless(window)->clientHeight;
}

void ShowCursor(int) {}

// As a window manager does: full screen covers the first display mode;
// windowed, the new limits hold and the asked size is kept within them.
short SetFullScreen(I_VideoWindow* window, int fullScreen, const I_VideoWindowSpec& spec) {
    HeadlessWindow* headless = AsHeadless(window);
    if (fullScreen) {
        headless->clientWidth = I_VideoModeWidth(gModes[0]);
        headless->clientHeight = I_VideoModeHeight(gModes[0]);
        return kNoErr;
    }
    // The new limits must be stored before the clamp, which reads them from the window.
    headless->minWidth = spec.minWidth;
    headless->minHeight = spec.minHeight;
    headless->maxWidth = spec.maxWidth;
    headless->maxHeight = spec.maxHeight;
    ClampAndSetClient(headless, spec.clientWidth, spec.clientHeight);
    return kNoErr;
}

short SetIcon(I_VideoWindow* window, const uint32_t* argb, int width, int height) {
    HeadlessWindow* headless = AsHeadless(window);
    // Copies width x height tightly packed pixels, so the caller keeps its own array.
    headless->icon.assign(argb, argb + static_cast<size_t>(width) * height);
    headless->iconWidth = width;
    headless->iconHeight = height;
    return kNoErr;
}

}  // namespace

// Entries are matched by position and must follow the field order of I_VideoBackend.
const I_VideoBackend kIHeadlessVideo = {
    Init,         Shutdown,      ListModes,  Open,          Close,   Hide,
    CreateTarget, ReleaseTarget, Convert,    Present,       Repaint, ClearDisplay,
    ResizeClient, GetClientSize, ShowCursor, SetFullScreen, SetIcon,
};

// ---------------------------------------------------------------------------
// Headless controls

void I_VideoHeadlessSetModes(const uint32_t* modes, int count) {
    if (modes == nullptr || count < 1) {
        gModes[0] = I_VideoPackMode(kDefaultWidth, kDefaultHeight);
        gModeCount = 1;
        return;
    }
    // Modes past the 64th are dropped. Windows already open keep their size until they next go
    // full screen.
    gModeCount = std::min(count, kMaxModes);
    std::memcpy(gModes, modes, sizeof(uint32_t) * gModeCount);
}

short I_VideoHeadlessGetState(I_VideoWindow* window, I_VideoHeadlessState* state) {
    // The back end is checked before the cast; on failure the state is left unwritten.
    if (window == nullptr || state == nullptr || window->backend != &kIHeadlessVideo) {
        return kErrPlatform;
    }
    const HeadlessWindow* headless = AsHeadless(window);
    state->clientWidth = headless->clientWidth;
    state->clientHeight = headless->clientHeight;
    state->framesPresented = headless->framesPresented;
    state->repaints = headless->repaints;
    state->lastSrc = headless->lastSrc;
    state->lastDst = headless->lastDst;
    state->lastVSync = headless->lastVSync;
    state->agent = window->agent;
    state->conversionsByAgent[0] = window->conversionsByAgent[0];
    state->conversionsByAgent[1] = window->conversionsByAgent[1];
    state->hidden = window->hidden;
    state->fullScreen = window->fullScreen;
    // Lent, not copied: this pointer lasts until the target is released, the icon's until the next
    // SetIcon or Close.
    state->converted = headless->converted;
    state->convertedPitch = window->width;
    state->icon = headless->icon.empty() ? nullptr : headless->icon.data();
    state->iconWidth = headless->iconWidth;
    state->iconHeight = headless->iconHeight;
    return kNoErr;
}

void I_HeadlessFramePresented(const I_HeadlessFrame& frame) {
    // Runs on the caller's thread, before Present returns; an empty observer is skipped.
    if (gObserver) gObserver(frame);
}

void I_HeadlessSetFrameObserver(std::function<void(const I_HeadlessFrame&)> observer) {
    gObserver = std::move(observer);
}
