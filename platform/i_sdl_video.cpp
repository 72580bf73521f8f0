// The SDL back end's display: an SDL window with a renderer and a
// streaming texture that holds the converted frame.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/kterrors.h"
#include "platform/i_backend.h"
#include "platform/i_sdl_error.h"
#include "platform/i_system.h"
#include "platform/i_video.h"
#include "platform/i_video_frame.h"

namespace {

struct SdlWindow : I_VideoWindow {
    explicit SdlWindow(int fullScreenWindow) : I_VideoWindow(&kISdlVideo, fullScreenWindow) {}

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* frameTexture = nullptr;  // the converted frame, width x height
    SDL_Texture* sharpTexture = nullptr;  // the frame magnified by a whole number
    int sharpWidth = 0;
    int sharpHeight = 0;
    // The frame as an 8-bit paletted surface over the same memory, for SDL's
    // own conversion, and the palette generation it was last given.
    SDL_Surface* indexedFrame = nullptr;
    bool indexedPaletteSet = false;
    uint32_t indexedPaletteGeneration = 0;
    int vsync = -1;  // as last set on the renderer; -1 not set yet

    // What the window shows since the last presentation: the frame's
    // pixels, its palette generation and where it went. A frame presented
    // again unchanged, with no wait for the blank asked, is left as it is.
    std::vector<unsigned char> shownPixels;
    uint32_t shownPaletteGeneration = 0;
    SDL_Rect shownSource = {};
    SDL_Rect shownTarget = {};
    bool showing = false;
    uint32_t presentsLeftOut = 0;
};

int gVideoUsers = 0;  // I_VideoInit calls that brought SDL's video up

SdlWindow* AsSdl(I_VideoWindow* window) { return static_cast<SdlWindow*>(window); }

SDL_Rect ToSdlRect(const I_Rect& r) {
    return {r.left, r.top, I_VideoRectWidth(r), I_VideoRectHeight(r)};
}

void DestroySharpTexture(SdlWindow* window) {
    if (window->sharpTexture != nullptr) SDL_DestroyTexture(window->sharpTexture);
    window->sharpTexture = nullptr;
    window->sharpWidth = 0;
    window->sharpHeight = 0;
}

void DestroyTextures(SdlWindow* window) {
    DestroySharpTexture(window);
    if (window->frameTexture != nullptr) SDL_DestroyTexture(window->frameTexture);
    window->frameTexture = nullptr;
}

// Only a header over the frame's memory, so freeing it needs no display.
void FreeIndexedFrame(SdlWindow* window) {
    if (window->indexedFrame != nullptr) SDL_FreeSurface(window->indexedFrame);
    window->indexedFrame = nullptr;
    window->indexedPaletteSet = false;
}

// ---------------------------------------------------------------------------
// Conversion

short ConvertByLookup(SdlWindow* window, const I_Rect& src) {
    const SDL_Rect area = ToSdlRect(src);
    void* texels = nullptr;
    int texturePitch = 0;
    if (SDL_LockTexture(window->frameTexture, &area, &texels, &texturePitch) != 0) {
        return kErrPlatform;
    }
    I_VideoConvertRows(window, src, static_cast<uint32_t*>(texels),
                       texturePitch / static_cast<int>(sizeof(uint32_t)));
    SDL_UnlockTexture(window->frameTexture);
    return kNoErr;
}

// The paletted surface for SDL's blitter, its palette brought up to date.
// SDL caches its colour map until the palette changes.
short PrepareIndexedFrame(SdlWindow* window) {
    if (window->indexedFrame == nullptr) {
        window->indexedFrame =
            SDL_CreateRGBSurfaceWithFormatFrom(window->pixels, window->width, window->height, 8,
                                               window->pitch, SDL_PIXELFORMAT_INDEX8);
        if (window->indexedFrame == nullptr) return kErrPlatform;
        SDL_SetSurfaceBlendMode(window->indexedFrame, SDL_BLENDMODE_NONE);
        window->indexedPaletteSet = false;
    }
    if (window->indexedPaletteSet &&
        window->indexedPaletteGeneration == window->paletteGeneration) {
        return kNoErr;
    }
    SDL_Color colours[256];
    for (int i = 0; i < 256; i++) {
        colours[i] = {window->paletteRGB[3 * i], window->paletteRGB[3 * i + 1],
                      window->paletteRGB[3 * i + 2], 255};
    }
    if (SDL_SetPaletteColors(window->indexedFrame->format->palette, colours, 0, 256) != 0) {
        return kErrPlatform;
    }
    window->indexedPaletteSet = true;
    window->indexedPaletteGeneration = window->paletteGeneration;
    return kNoErr;
}

// SDL's own conversion: the 8-bit surface blitted through its palette into
// the locked texture.
short ConvertBySdlBlit(SdlWindow* window, const I_Rect& src) {
    const short prepared = PrepareIndexedFrame(window);
    if (prepared != kNoErr) return prepared;

    SDL_Rect area = ToSdlRect(src);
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

// ---------------------------------------------------------------------------
// Presentation

// Only switched when it changes: with OpenGL every switch is a swap-interval
// call. A renderer that cannot wait (software) simply refuses.
void SetVSync(SdlWindow* window, int on) {
    on = on != 0;
    if (window->vsync == on) return;
    SDL_RenderSetVSync(window->renderer, on);
    window->vsync = on;
}

// The render target for the whole-number magnification, reused while its
// size holds.
bool PrepareSharpTexture(SdlWindow* window, int width, int height) {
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
bool RenderSharpTexture(SdlWindow* window, const SDL_Rect& source, int factorX, int factorY) {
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
short ComposeScreen(SdlWindow* window, const I_Rect& src, const I_Rect& dst) {
    const SDL_Rect source = ToSdlRect(src);
    const SDL_Rect target = ToSdlRect(dst);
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

// ---------------------------------------------------------------------------
// What the window shows

void ForgetShown(SdlWindow* window) { window->showing = false; }

bool SameRect(const SDL_Rect& a, const SDL_Rect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

bool ShowsAlready(const SdlWindow* window, const I_Rect& src, const I_Rect& dst) {
    if (!window->showing || window->shownPaletteGeneration != window->paletteGeneration ||
        !SameRect(window->shownSource, ToSdlRect(src)) ||
        !SameRect(window->shownTarget, ToSdlRect(dst))) {
        return false;
    }
    const size_t bytes = static_cast<size_t>(window->pitch) * static_cast<size_t>(window->height);
    return window->shownPixels.size() == bytes &&
           std::memcmp(window->shownPixels.data(), window->pixels, bytes) == 0;
}

void RememberShown(SdlWindow* window, const I_Rect& src, const I_Rect& dst) {
    const size_t bytes = static_cast<size_t>(window->pitch) * static_cast<size_t>(window->height);
    window->shownPixels.assign(window->pixels, window->pixels + bytes);
    window->shownPaletteGeneration = window->paletteGeneration;
    window->shownSource = ToSdlRect(src);
    window->shownTarget = ToSdlRect(dst);
    window->showing = true;
}

// ---------------------------------------------------------------------------
// Opening

bool CreateSdlWindow(SdlWindow* window, const I_VideoWindowSpec& spec) {
    int clientWidth = spec.clientWidth;
    int clientHeight = spec.clientHeight;
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (window->fullScreen) {
        SDL_DisplayMode desktop;
        if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) return false;
        clientWidth = desktop.w;
        clientHeight = desktop.h;
        flags = SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
    // Centred on the display, as a new player expects a game's window.
    window->window =
        SDL_CreateWindow(spec.title != nullptr ? spec.title : "", SDL_WINDOWPOS_CENTERED,
                         SDL_WINDOWPOS_CENTERED, clientWidth, clientHeight, flags);
    if (window->window == nullptr) {
        I_SdlError("cannot create the window");
        return false;
    }
    if (!window->fullScreen) {
        if (spec.minWidth > 0 && spec.minHeight > 0) {
            SDL_SetWindowMinimumSize(window->window, spec.minWidth, spec.minHeight);
        }
        if (spec.maxWidth > 0 && spec.maxHeight > 0) {
            SDL_SetWindowMaximumSize(window->window, spec.maxWidth, spec.maxHeight);
        }
    }
    return true;
}

bool CreateRenderer(SdlWindow* window) {
    window->renderer = SDL_CreateRenderer(window->window, -1,
                                          SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    if (window->renderer == nullptr) {
        window->renderer = SDL_CreateRenderer(window->window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (window->renderer == nullptr) I_SdlError("cannot create the window's renderer");
    return window->renderer != nullptr;
}

// ---------------------------------------------------------------------------
// The table

short Init() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        I_SdlError("cannot start the display");
        return kErrPlatform;
    }
    gVideoUsers++;
    return kNoErr;
}

void Shutdown() {
    if (gVideoUsers == 0) return;
    gVideoUsers--;
    if (I_SystemExiting()) return;  // see Close
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The display mode is never switched: the desktop at its own size.
int ListModes(uint32_t* modes, int) {
    SDL_DisplayMode desktop;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_GetDesktopDisplayMode(0, &desktop) != 0) return 0;
    modes[0] = I_VideoPackMode(desktop.w, desktop.h);
    return 1;
}

I_VideoWindow* Open(const I_VideoWindowSpec& spec) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return nullptr;
    auto* window = new (std::nothrow) SdlWindow(spec.fullScreen);
    if (window == nullptr) return nullptr;
    if (!CreateSdlWindow(window, spec)) {
        delete window;
        return nullptr;
    }
    if (!CreateRenderer(window)) {
        SDL_DestroyWindow(window->window);
        delete window;
        return nullptr;
    }
    return window;
}

void Close(I_VideoWindow* base) {
    SdlWindow* window = AsSdl(base);
    // After SDL has been shut down its windows, renderers and textures are
    // gone already; touching them again would use freed memory.
    // An exit forced from below (a lost X connection) must not wait on the
    // display: the process is ending and the system reclaims the window.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && !I_SystemExiting()) {
        DestroyTextures(window);
        if (window->renderer != nullptr) SDL_DestroyRenderer(window->renderer);
        if (window->window != nullptr) SDL_DestroyWindow(window->window);
    }
    FreeIndexedFrame(window);
    I_VideoFreeFrame(window);
    delete window;
}

void Hide(I_VideoWindow* window) { SDL_HideWindow(AsSdl(window)->window); }

short CreateTarget(I_VideoWindow* base) {
    SdlWindow* window = AsSdl(base);
    window->frameTexture =
        SDL_CreateTexture(window->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                          window->width, window->height);
    if (window->frameTexture == nullptr) I_SdlError("cannot create the picture's texture");
    return window->frameTexture != nullptr ? kNoErr : kErrPlatform;
}

void ReleaseTarget(I_VideoWindow* base) {
    ForgetShown(AsSdl(base));
    SdlWindow* window = AsSdl(base);
    FreeIndexedFrame(window);
    DestroyTextures(window);
}

short Convert(I_VideoWindow* base, const I_Rect& src) {
    SdlWindow* window = AsSdl(base);
    return window->agent == kIVideoAgentSdlBlit ? ConvertBySdlBlit(window, src)
                                                : ConvertByLookup(window, src);
}

short Present(I_VideoWindow* base, const I_Rect& src, const I_Rect& dst, int vsync) {
    SdlWindow* window = AsSdl(base);
    // Drawing and swapping a picture that is already on the screen is most
    // of what a still frame costs (a title, a table, a paused run). When
    // presentations pace the game (a wait for the blank) they all happen.
    if (vsync == 0 && ShowsAlready(window, src, dst)) {
        window->presentsLeftOut++;
        return kNoErr;
    }
    SetVSync(window, vsync);
    const short err = ComposeScreen(window, src, dst);
    SDL_RenderPresent(window->renderer);
    if (err == kNoErr) RememberShown(window, src, dst);
    else ForgetShown(window);
    return err;
}

short Repaint(I_VideoWindow* base, const I_Rect& src, const I_Rect& dst) {
    ForgetShown(AsSdl(base));
    SdlWindow* window = AsSdl(base);
    // A repaint answers the window manager; it must not wait for a blank.
    SetVSync(window, 0);
    short err = kNoErr;
    if (I_VideoRectEmpty(src)) {
        SDL_SetRenderDrawColor(window->renderer, 0, 0, 0, 255);
        SDL_RenderClear(window->renderer);
    } else {
        err = ComposeScreen(window, src, dst);
    }
    SDL_RenderPresent(window->renderer);
    return err;
}

void ClearDisplay(I_VideoWindow* base, uint8_t red, uint8_t green, uint8_t blue) {
    ForgetShown(AsSdl(base));
    SdlWindow* window = AsSdl(base);
    SetVSync(window, 0);
    SDL_SetRenderDrawColor(window->renderer, red, green, blue, 255);
    SDL_RenderClear(window->renderer);
    SDL_RenderPresent(window->renderer);
}

// About the window's centre: the window opens centred on the display and a
// new size (the double-size setting's, at start) keeps it there.
void ResizeClient(I_VideoWindow* base, int width, int height) {
    ForgetShown(AsSdl(base));
    SDL_Window* window = AsSdl(base)->window;
    int oldWidth = 0, oldHeight = 0, x = 0, y = 0;
    SDL_GetWindowSize(window, &oldWidth, &oldHeight);
    SDL_GetWindowPosition(window, &x, &y);
    SDL_SetWindowSize(window, width, height);
    int newWidth = 0, newHeight = 0;
    SDL_GetWindowSize(window, &newWidth, &newHeight);
    SDL_SetWindowPosition(window, std::max(0, x - (newWidth - oldWidth) / 2),
                          std::max(0, y - (newHeight - oldHeight) / 2));
}

void GetClientSize(I_VideoWindow* window, int* width, int* height) {
    SDL_GetWindowSize(AsSdl(window)->window, width, height);
}

void ShowCursor(int show) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || I_SystemExiting()) return;
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

short SetFullScreen(I_VideoWindow* base, int fullScreen, const I_VideoWindowSpec& spec) {
    ForgetShown(AsSdl(base));
    SDL_Window* window = AsSdl(base)->window;
    if (fullScreen) {
        // A window manager may hold a full-screen window to the largest
        // size the window asked for, so that limit goes first.
        SDL_DisplayMode desktop;
        if (SDL_GetDesktopDisplayMode(SDL_GetWindowDisplayIndex(window), &desktop) == 0) {
            SDL_SetWindowMaximumSize(window, desktop.w, desktop.h);
        }
        return SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0 ? kNoErr
                                                                                   : kErrPlatform;
    }
    if (SDL_SetWindowFullscreen(window, 0) != 0) return kErrPlatform;
    if (spec.minWidth > 0 && spec.minHeight > 0) {
        SDL_SetWindowMinimumSize(window, spec.minWidth, spec.minHeight);
    }
    if (spec.maxWidth > 0 && spec.maxHeight > 0) {
        SDL_SetWindowMaximumSize(window, spec.maxWidth, spec.maxHeight);
    }
    if (spec.clientWidth > 0 && spec.clientHeight > 0) {
        SDL_SetWindowSize(window, spec.clientWidth, spec.clientHeight);
    }
    return kNoErr;
}

short SetIcon(I_VideoWindow* window, const uint32_t* argb, int width, int height) {
    // SDL copies the picture for the window system, so the surface only
    // borrows the pixels for the call.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint32_t*>(argb), width, height, 32, width * static_cast<int>(sizeof(uint32_t)),
        SDL_PIXELFORMAT_ARGB8888);
    if (icon == nullptr) return kErrPlatform;
    SDL_SetWindowIcon(AsSdl(window)->window, icon);
    SDL_FreeSurface(icon);
    return kNoErr;
}

}  // namespace

const I_VideoBackend kISdlVideo = {
    Init,         Shutdown,      ListModes,  Open,          Close,   Hide,
    CreateTarget, ReleaseTarget, Convert,    Present,       Repaint, ClearDisplay,
    ResizeClient, GetClientSize, ShowCursor, SetFullScreen, SetIcon,
};

uint32_t I_VideoSdlPresentsLeftOut(I_VideoWindow* window) {
    if (window == nullptr || window->backend != &kISdlVideo) return 0;
    return AsSdl(window)->presentsLeftOut;
}
