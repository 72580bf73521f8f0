// The display: an SDL window with a renderer and a streaming texture, or
// the headless stand-in that keeps everything in memory.
#include "platform/i_video.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "common/kterrors.h"
#include "platform/i_headless.h"
#include "platform/i_system.h"

struct I_VideoWindow {
    int headless = 0;
    int fullScreen = 0;
    int hidden = 0;

    // The 8-bit frame and its palette, common to both back ends.
    unsigned char* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    uint8_t paletteRGB[256 * 3] = {};
    uint32_t lookup[256] = {};  // paletteRGB as 0xAARRGGBB, rebuilt entry by entry
    int agent = kIVideoAgentLookup;
    int agentSelected = 0;  // I_VideoSetAgent was called: headless presentations take time
    uint32_t conversionsByAgent[2] = {};

    // Headless back end.
    uint32_t* converted = nullptr;  // width x height
    int clientWidth = 0;
    int clientHeight = 0;
    int minWidth = 0;
    int minHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;
    uint32_t framesPresented = 0;
    uint32_t repaints = 0;
    I_Rect lastSrc;
    I_Rect lastDst;
    int lastVSync = 0;

    // SDL back end.
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* frameTexture = nullptr;  // the converted frame, width x height
    SDL_Texture* sharpTexture = nullptr;  // the frame magnified by a whole number
    // The frame as an 8-bit paletted surface over the same memory, for SDL's
    // own conversion; its palette is brought up to date before each use.
    SDL_Surface* indexedFrame = nullptr;
    int indexedPaletteStale = 1;
    int sharpWidth = 0;
    int sharpHeight = 0;
    int vsync = -1;  // as last set on the renderer; -1 not set yet
};

namespace {

constexpr int kMaxFrameSide = 32767;  // the engine keeps frame sizes in 16 bits
constexpr int kHeadlessDefaultWidth = 1920;
constexpr int kHeadlessDefaultHeight = 1080;
constexpr int kMaxHeadlessModes = 64;

int gSdlVideoUsers = 0;  // I_VideoInit calls that brought SDL's video up

uint32_t gHeadlessModes[kMaxHeadlessModes] = {
    (kHeadlessDefaultWidth << 16) | kHeadlessDefaultHeight};
int gHeadlessModeCount = 1;

// ---------------------------------------------------------------------------
// Shared by both back ends.

int32_t RectWidth(const I_Rect& r) { return r.right - r.left; }
int32_t RectHeight(const I_Rect& r) { return r.bottom - r.top; }

bool IsEmpty(const I_Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

bool IsInsideFrame(const I_VideoWindow* window, const I_Rect& r) {
    return !IsEmpty(r) && r.left >= 0 && r.top >= 0 && r.right <= window->width &&
           r.bottom <= window->height;
}

uint32_t PackColour(uint8_t red, uint8_t green, uint8_t blue) {
    return 0xFF000000u | static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 |
           blue;
}

void ConvertRows(const I_VideoWindow* window, const I_Rect& src, uint32_t* out,
                 int32_t outPitchPixels) {
    const int32_t w = RectWidth(src);
    const unsigned char* in = window->pixels + static_cast<size_t>(src.top) * window->pitch +
                              src.left;
    for (int32_t y = src.top; y < src.bottom; y++) {
        for (int32_t x = 0; x < w; x++) out[x] = window->lookup[in[x]];
        in += window->pitch;
        out += outPitchPixels;
    }
}

void FreeFrame(I_VideoWindow* window) {
    // Only a header over the frame's memory, so freeing it needs no display.
    if (window->indexedFrame != nullptr) SDL_FreeSurface(window->indexedFrame);
    window->indexedFrame = nullptr;
    window->indexedPaletteStale = 1;
    delete[] window->pixels;
    delete[] window->converted;
    window->pixels = nullptr;
    window->converted = nullptr;
    window->width = 0;
    window->height = 0;
    window->pitch = 0;
}

// ---------------------------------------------------------------------------
// Headless back end.

short CreateHeadlessTarget(I_VideoWindow* window) {
    const size_t count = static_cast<size_t>(window->width) * window->height;
    window->converted = new (std::nothrow) uint32_t[count]();
    return window->converted != nullptr ? kNoErr : kErrNoMemEngine;
}

// The first vertical blank after now of the simulated display: blank k
// falls on the first counter value at or after k / refresh seconds.
uint64_t NextHeadlessBlank() {
    const uint64_t frequency = I_CounterFrequency();
    const uint64_t now = I_CounterRead();
    const unsigned __int128 k =
        static_cast<unsigned __int128>(now) * kIVideoHeadlessRefreshHz / frequency + 1;
    return static_cast<uint64_t>((k * frequency + kIVideoHeadlessRefreshHz - 1) /
                                 kIVideoHeadlessRefreshHz);
}

// Time passes for a headless presentation only in counter time: waiting
// for the blank, or the transfer of a window being measured (see
// I_VideoSetAgent).
void PassHeadlessPresentationTime(const I_VideoWindow* window, int vsync) {
    if (vsync) {
        I_SleepUntil(NextHeadlessBlank());
    } else if (window->agentSelected) {
        I_SleepUntil(I_CounterRead() + kIVideoHeadlessTransferNanos * I_CounterFrequency() /
                                           1000000000ull);
    }
}

short PresentHeadless(I_VideoWindow* window, const I_Rect& src, const I_Rect& dst, int vsync) {
    PassHeadlessPresentationTime(window, vsync);
    I_HeadlessFrame frame;
    frame.pixels = window->pixels + static_cast<size_t>(src.top) * window->pitch + src.left;
    frame.pitch = window->pitch;
    frame.width = RectWidth(src);
    frame.height = RectHeight(src);
    frame.paletteRGB = window->paletteRGB;
    frame.frameNumber = window->framesPresented;
    window->framesPresented++;
    window->lastSrc = src;
    window->lastDst = dst;
    window->lastVSync = vsync;
    I_HeadlessFramePresented(frame);
    return kNoErr;
}

// ---------------------------------------------------------------------------
// SDL back end.

void DestroySharpTexture(I_VideoWindow* window) {
    if (window->sharpTexture != nullptr) SDL_DestroyTexture(window->sharpTexture);
    window->sharpTexture = nullptr;
    window->sharpWidth = 0;
    window->sharpHeight = 0;
}

void DestroyTextures(I_VideoWindow* window) {
    DestroySharpTexture(window);
    if (window->frameTexture != nullptr) SDL_DestroyTexture(window->frameTexture);
    window->frameTexture = nullptr;
}

short CreateFrameTexture(I_VideoWindow* window) {
    window->frameTexture =
        SDL_CreateTexture(window->renderer, SDL_PIXELFORMAT_ARGB8888,
                          SDL_TEXTUREACCESS_STREAMING, window->width, window->height);
    return window->frameTexture != nullptr ? kNoErr : kErrPlatform;
}

short ConvertIntoTexture(I_VideoWindow* window, const I_Rect& src) {
    const SDL_Rect area = {src.left, src.top, RectWidth(src), RectHeight(src)};
    void* texels = nullptr;
    int texturePitch = 0;
    if (SDL_LockTexture(window->frameTexture, &area, &texels, &texturePitch) != 0) {
        return kErrPlatform;
    }
    ConvertRows(window, src, static_cast<uint32_t*>(texels),
                texturePitch / static_cast<int>(sizeof(uint32_t)));
    SDL_UnlockTexture(window->frameTexture);
    return kNoErr;
}

// SDL's own conversion: the 8-bit surface blitted through its palette into
// the locked texture. SDL caches its colour map until the palette changes.
short ConvertBySdlBlit(I_VideoWindow* window, const I_Rect& src) {
    if (window->indexedFrame == nullptr) {
        window->indexedFrame = SDL_CreateRGBSurfaceWithFormatFrom(
            window->pixels, window->width, window->height, 8, window->pitch,
            SDL_PIXELFORMAT_INDEX8);
        if (window->indexedFrame == nullptr) return kErrPlatform;
        SDL_SetSurfaceBlendMode(window->indexedFrame, SDL_BLENDMODE_NONE);
        window->indexedPaletteStale = 1;
    }
    if (window->indexedPaletteStale) {
        SDL_Color colours[256];
        for (int i = 0; i < 256; i++) {
            colours[i] = {window->paletteRGB[3 * i], window->paletteRGB[3 * i + 1],
                          window->paletteRGB[3 * i + 2], 255};
        }
        if (SDL_SetPaletteColors(window->indexedFrame->format->palette, colours, 0, 256) != 0) {
            return kErrPlatform;
        }
        window->indexedPaletteStale = 0;
    }

    SDL_Rect area = {src.left, src.top, RectWidth(src), RectHeight(src)};
    void* texels = nullptr;
    int texturePitch = 0;
    if (SDL_LockTexture(window->frameTexture, &area, &texels, &texturePitch) != 0) {
        return kErrPlatform;
    }
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormatFrom(
        texels, area.w, area.h, 32, texturePitch, SDL_PIXELFORMAT_ARGB8888);
    const int blitted =
        target != nullptr ? SDL_BlitSurface(window->indexedFrame, &area, target, nullptr) : -1;
    if (target != nullptr) SDL_FreeSurface(target);
    SDL_UnlockTexture(window->frameTexture);
    return blitted == 0 ? kNoErr : kErrPlatform;
}

// Only switched when it changes: with OpenGL every switch is a swap-interval
// call. A renderer that cannot wait (software) simply refuses.
void SetVSync(I_VideoWindow* window, int on) {
    on = on != 0;
    if (window->vsync == on) return;
    SDL_RenderSetVSync(window->renderer, on);
    window->vsync = on;
}

// The render target for the whole-number magnification, reused while its
// size holds.
bool PrepareSharpTexture(I_VideoWindow* window, int width, int height) {
    if (window->sharpTexture != nullptr && window->sharpWidth == width &&
        window->sharpHeight == height) {
        return true;
    }
    DestroySharpTexture(window);
    if (!SDL_RenderTargetSupported(window->renderer)) return false;
    window->sharpTexture = SDL_CreateTexture(window->renderer, SDL_PIXELFORMAT_ARGB8888,
                                             SDL_TEXTUREACCESS_TARGET, width, height);
    if (window->sharpTexture == nullptr) return false;
    SDL_SetTextureScaleMode(window->sharpTexture, SDL_ScaleModeLinear);
    window->sharpWidth = width;
    window->sharpHeight = height;
    return true;
}

// Magnifies src by whole numbers with nearest neighbour into the sharp
// texture. Returns false when that cannot be done.
bool RenderSharpTexture(I_VideoWindow* window, const SDL_Rect& source, int factorX,
                        int factorY) {
    if (!PrepareSharpTexture(window, source.w * factorX, source.h * factorY)) return false;
    if (SDL_SetRenderTarget(window->renderer, window->sharpTexture) != 0) return false;
    const SDL_Rect whole = {0, 0, window->sharpWidth, window->sharpHeight};
    const bool drawn = SDL_RenderCopy(window->renderer, window->frameTexture, &source, &whole) == 0;
    SDL_SetRenderTarget(window->renderer, nullptr);
    return drawn;
}

// Clears the client area to black and draws src of the converted frame at
// dst: at a whole-number magnification (per axis) with nearest neighbour
// alone, which gives exact squares; otherwise "sharp bilinear": nearest
// neighbour up to the next whole number, then a linear filter down by the
// remaining fraction, so only the seams between source pixels blend and
// the pixels themselves stay solid. (Magnifying by the whole part below
// the scale instead would leave every window zoom between 1 and 2 to the
// linear filter alone: a soft picture.)
short ComposeScreen(I_VideoWindow* window, const I_Rect& src, const I_Rect& dst) {
    const SDL_Rect source = {src.left, src.top, RectWidth(src), RectHeight(src)};
    const SDL_Rect target = {dst.left, dst.top, RectWidth(dst), RectHeight(dst)};
    SDL_SetTextureScaleMode(window->frameTexture, SDL_ScaleModeNearest);

    const bool wholeNumber = target.w % source.w == 0 && target.h % source.h == 0;
    bool sharp = false;
    if (!wholeNumber) {
        const int factorX = std::max(1, (target.w + source.w - 1) / source.w);
        const int factorY = std::max(1, (target.h + source.h - 1) / source.h);
        // If the render target is refused, nearest neighbour is the crisp
        // fallback: uneven pixel sizes rather than a soft picture.
        sharp = RenderSharpTexture(window, source, factorX, factorY);
    }

    SDL_SetRenderDrawColor(window->renderer, 0, 0, 0, 255);
    SDL_RenderClear(window->renderer);
    const int drawn =
        sharp ? SDL_RenderCopy(window->renderer, window->sharpTexture, nullptr, &target)
              : SDL_RenderCopy(window->renderer, window->frameTexture, &source, &target);
    return drawn == 0 ? kNoErr : kErrPlatform;
}

I_VideoWindow* OpenSdlWindow(I_VideoWindow* window, const char* title, int clientWidth,
                             int clientHeight, int minWidth, int minHeight, int maxWidth,
                             int maxHeight) {
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (window->fullScreen) {
        SDL_DisplayMode desktop;
        if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) return nullptr;
        clientWidth = desktop.w;
        clientHeight = desktop.h;
        flags = SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
    window->window = SDL_CreateWindow(title != nullptr ? title : "", SDL_WINDOWPOS_UNDEFINED,
                                      SDL_WINDOWPOS_UNDEFINED, clientWidth, clientHeight, flags);
    if (window->window == nullptr) return nullptr;
    if (!window->fullScreen) {
        if (minWidth > 0 && minHeight > 0) {
            SDL_SetWindowMinimumSize(window->window, minWidth, minHeight);
        }
        if (maxWidth > 0 && maxHeight > 0) {
            SDL_SetWindowMaximumSize(window->window, maxWidth, maxHeight);
        }
    }
    window->renderer = SDL_CreateRenderer(window->window, -1,
                                          SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    if (window->renderer == nullptr) {
        window->renderer = SDL_CreateRenderer(window->window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (window->renderer == nullptr) {
        SDL_DestroyWindow(window->window);
        window->window = nullptr;
        return nullptr;
    }
    return window;
}

}  // namespace

// ---------------------------------------------------------------------------
// The interface.

short I_VideoInit() {
    if (I_IsHeadless()) return kNoErr;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return kErrPlatform;
    gSdlVideoUsers++;
    return kNoErr;
}

void I_VideoShutdown() {
    if (gSdlVideoUsers == 0) return;
    gSdlVideoUsers--;
    if (I_SystemExiting()) return;  // see I_VideoClose
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

int I_VideoListModes(uint32_t* modes, int maxModes) {
    if (modes == nullptr || maxModes < 1) return 0;
    if (I_IsHeadless()) {
        const int count = std::min(maxModes, gHeadlessModeCount);
        std::memcpy(modes, gHeadlessModes, sizeof(uint32_t) * count);
        return count;
    }
    SDL_DisplayMode desktop;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_GetDesktopDisplayMode(0, &desktop) != 0) return 0;
    modes[0] = I_VideoPackMode(desktop.w, desktop.h);
    return 1;
}

I_VideoWindow* I_VideoOpen(const char* title, int fullScreen, int acceptFiles, int clientWidth,
                           int clientHeight, int minWidth, int minHeight, int maxWidth,
                           int maxHeight) {
    (void)acceptFiles;  // the engine's window procedure ignores refused drops
    I_VideoWindow* window = new (std::nothrow) I_VideoWindow;
    if (window == nullptr) return nullptr;
    window->fullScreen = fullScreen != 0;
    for (int i = 0; i < 256; i++) window->lookup[i] = PackColour(0, 0, 0);

    if (I_IsHeadless()) {
        window->headless = 1;
        if (window->fullScreen) {
            clientWidth = I_VideoModeWidth(gHeadlessModes[0]);
            clientHeight = I_VideoModeHeight(gHeadlessModes[0]);
        }
        window->clientWidth = std::max(clientWidth, 0);
        window->clientHeight = std::max(clientHeight, 0);
        window->minWidth = minWidth;
        window->minHeight = minHeight;
        window->maxWidth = maxWidth;
        window->maxHeight = maxHeight;
        return window;
    }
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 ||
        OpenSdlWindow(window, title, clientWidth, clientHeight, minWidth, minHeight, maxWidth,
                      maxHeight) == nullptr) {
        delete window;
        return nullptr;
    }
    return window;
}

void I_VideoClose(I_VideoWindow* window) {
    if (window == nullptr) return;
    // After SDL has been shut down its windows, renderers and textures are
    // gone already; touching them again would use freed memory.
    // An exit forced from below (a lost X connection) must not wait on the
    // display: the process is ending and the system reclaims the window.
    if (!window->headless && SDL_WasInit(SDL_INIT_VIDEO) != 0 && !I_SystemExiting()) {
        DestroyTextures(window);
        if (window->renderer != nullptr) SDL_DestroyRenderer(window->renderer);
        if (window->window != nullptr) SDL_DestroyWindow(window->window);
    }
    FreeFrame(window);
    delete window;
}

void I_VideoHide(I_VideoWindow* window) {
    if (window == nullptr) return;
    window->hidden = 1;
    if (!window->headless) SDL_HideWindow(window->window);
}

void* I_VideoNativeWindow(I_VideoWindow* window) {
    return window != nullptr ? window->window : nullptr;
}

short I_VideoCreateFrame(I_VideoWindow* window, int width, int height) {
    if (window == nullptr || width < 1 || height < 1 || width > kMaxFrameSide ||
        height > kMaxFrameSide) {
        return kErrInvalidArg;
    }
    FreeFrame(window);
    if (!window->headless) DestroyTextures(window);

    // Rows padded to 8 bytes so the engine can copy layer rows in 8-byte
    // blocks straight into the frame.
    const int32_t pitch = (width + 7) & ~7;
    window->pixels = new (std::nothrow) unsigned char[static_cast<size_t>(pitch) * height]();
    if (window->pixels == nullptr) return kErrNoMemEngine;
    window->width = width;
    window->height = height;
    window->pitch = pitch;

    const short err = window->headless ? CreateHeadlessTarget(window) : CreateFrameTexture(window);
    if (err != kNoErr) FreeFrame(window);
    return err;
}

unsigned char* I_VideoFramePixels(I_VideoWindow* window, int32_t* pitch, int32_t* width,
                                  int32_t* height) {
    if (window == nullptr) return nullptr;
    if (pitch != nullptr) *pitch = window->pitch;
    if (width != nullptr) *width = window->width;
    if (height != nullptr) *height = window->height;
    return window->pixels;
}

void I_VideoSetPalette(I_VideoWindow* window, int first, int count, const uint8_t* triples) {
    if (window == nullptr || triples == nullptr) return;
    for (int n = 0; n < count; n++) {
        const int index = first + n;
        if (index < 0 || index > 255) continue;
        const uint8_t* rgb = triples + 3 * n;
        std::memcpy(window->paletteRGB + 3 * index, rgb, 3);
        window->lookup[index] = PackColour(rgb[0], rgb[1], rgb[2]);
        window->indexedPaletteStale = 1;
    }
}

short I_VideoSetAgent(I_VideoWindow* window, int agent) {
    if (window == nullptr) return kErrPlatform;
    if (agent != kIVideoAgentLookup && agent != kIVideoAgentSdlBlit) return kErrInvalidArg;
    window->agent = agent;
    window->agentSelected = 1;
    return kNoErr;
}

int I_VideoGetAgent(I_VideoWindow* window) {
    return window != nullptr ? window->agent : kIVideoAgentLookup;
}

short I_VideoConvert(I_VideoWindow* window, const I_Rect& src) {
    if (window == nullptr || window->pixels == nullptr || !IsInsideFrame(window, src)) {
        return kErrPlatform;
    }
    short err = kNoErr;
    if (window->headless) {
        // Both agents do the same work here: there is no display to differ.
        const int32_t pitch = window->width;
        ConvertRows(window, src,
                    window->converted + static_cast<size_t>(src.top) * pitch + src.left, pitch);
    } else if (window->agent == kIVideoAgentSdlBlit) {
        err = ConvertBySdlBlit(window, src);
    } else {
        err = ConvertIntoTexture(window, src);
    }
    if (err == kNoErr) window->conversionsByAgent[window->agent]++;
    return err;
}

short I_VideoPresent(I_VideoWindow* window, const I_Rect& src, const I_Rect& dst, int vsync) {
    if (window == nullptr || window->pixels == nullptr || !IsInsideFrame(window, src) ||
        IsEmpty(dst)) {
        return kErrPlatform;
    }
    if (window->headless) return PresentHeadless(window, src, dst, vsync);

    SetVSync(window, vsync);
    const short err = ComposeScreen(window, src, dst);
    SDL_RenderPresent(window->renderer);
    return err;
}

short I_VideoRepaint(I_VideoWindow* window, const I_Rect& src, const I_Rect& dst) {
    if (window == nullptr) return kErrPlatform;
    const bool clearOnly = IsEmpty(src);
    if (!clearOnly && (window->pixels == nullptr || !IsInsideFrame(window, src) || IsEmpty(dst))) {
        return kErrPlatform;
    }
    if (window->headless) {
        window->repaints++;
        window->lastSrc = src;
        window->lastDst = dst;
        return kNoErr;
    }
    // A repaint answers the window manager; it must not wait for a blank.
    SetVSync(window, 0);
    short err = kNoErr;
    if (clearOnly) {
        SDL_SetRenderDrawColor(window->renderer, 0, 0, 0, 255);
        SDL_RenderClear(window->renderer);
    } else {
        err = ComposeScreen(window, src, dst);
    }
    SDL_RenderPresent(window->renderer);
    return err;
}

void I_VideoClearDisplay(I_VideoWindow* window, uint8_t red, uint8_t green, uint8_t blue) {
    if (window == nullptr || window->headless) return;
    SetVSync(window, 0);
    SDL_SetRenderDrawColor(window->renderer, red, green, blue, 255);
    SDL_RenderClear(window->renderer);
    SDL_RenderPresent(window->renderer);
}

void I_VideoResizeClient(I_VideoWindow* window, int width, int height) {
    if (window == nullptr || window->fullScreen) return;
    if (window->headless) {
        // The same limits a window manager applies to the SDL window.
        if (window->minWidth > 0) width = std::max(width, window->minWidth);
        if (window->minHeight > 0) height = std::max(height, window->minHeight);
        if (window->maxWidth > 0) width = std::min(width, window->maxWidth);
        if (window->maxHeight > 0) height = std::min(height, window->maxHeight);
        window->clientWidth = std::max(width, 0);
        window->clientHeight = std::max(height, 0);
        return;
    }
    SDL_SetWindowSize(window->window, width, height);
}

void I_VideoGetClientSize(I_VideoWindow* window, int* width, int* height) {
    int w = 0;
    int h = 0;
    if (window != nullptr) {
        if (window->headless) {
            w = window->clientWidth;
            h = window->clientHeight;
        } else {
            SDL_GetWindowSize(window->window, &w, &h);
        }
    }
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
}

void I_VideoShowCursor(int show) {
    if (I_IsHeadless() || SDL_WasInit(SDL_INIT_VIDEO) == 0 || I_SystemExiting()) return;
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void I_VideoHeadlessSetModes(const uint32_t* modes, int count) {
    if (modes == nullptr || count < 1) {
        gHeadlessModes[0] = I_VideoPackMode(kHeadlessDefaultWidth, kHeadlessDefaultHeight);
        gHeadlessModeCount = 1;
        return;
    }
    gHeadlessModeCount = std::min(count, kMaxHeadlessModes);
    std::memcpy(gHeadlessModes, modes, sizeof(uint32_t) * gHeadlessModeCount);
}

short I_VideoHeadlessGetState(I_VideoWindow* window, I_VideoHeadlessState* state) {
    if (window == nullptr || state == nullptr || !window->headless) return kErrPlatform;
    state->clientWidth = window->clientWidth;
    state->clientHeight = window->clientHeight;
    state->framesPresented = window->framesPresented;
    state->repaints = window->repaints;
    state->lastSrc = window->lastSrc;
    state->lastDst = window->lastDst;
    state->lastVSync = window->lastVSync;
    state->agent = window->agent;
    state->conversionsByAgent[0] = window->conversionsByAgent[0];
    state->conversionsByAgent[1] = window->conversionsByAgent[1];
    state->hidden = window->hidden;
    state->converted = window->converted;
    state->convertedPitch = window->width;
    return kNoErr;
}
