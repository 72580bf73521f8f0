// KtWindow: the program's only window, the 8-bit back buffer the core
// composes each frame into, and the 256-entry display palette with a saved
// copy for fades and restores.
//
// Full screen covers the desktop at its own size (the display mode is never
// switched); the core places the frame in it by a whole-number scale.
// Windowed, the client area holds the picture inside a black border,
// magnified by `zoom`, the largest whole number that fits, and centred, as
// the user resizes or maximises the window.
#ifndef VANTOR_ENGINE_KTWINDOW_H
#define VANTOR_ENGINE_KTWINDOW_H

#include <cstdint>

#include "common/fioif.h"
#include "engine/ktrect.h"
#include "platform/i_system.h"

struct KtPaletteEntry {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t flags;
};

enum : int32_t { kKtMaxDisplayModes = 32, kKtDropPathBytes = 520 };

// state bits
enum : uint32_t {
    kKtWindowInitialised = 1u << 0,
    kKtWindowModesListed = 1u << 1,  // the platform's display is up and its modes listed
    kKtWindowActivated = 1u << 2,    // window, back buffer and palette exist
    kKtWindowFrameConverted = 1u << 16,
    kKtWindowVSyncRequested = 1u << 17,  // present the current frame on the vertical blank
};

class KtWindow {
public:
    void* hwnd = nullptr;  // the platform's window (I_VideoWindow); null until Activate
    void* instance = nullptr;
    const char* title = nullptr;  // not copied
    int16_t width = 0;            // back-buffer size and bits per pixel, from Activate
    int16_t height = 0;
    int16_t depth = 0;
    int16_t fullScreen = 0;
    int16_t acceptFiles = 0;
    KtRECT clientRect;        // where the zoomed picture lies in the client area
    int16_t clientWidth = 0;  // last requested picture size
    int16_t clientHeight = 0;
    double zoom = 1.0;
    int32_t border = 2;
    // The two ways a windowed frame is converted to the display's colours:
    // agentSystem our own palette lookup, agentVideo the platform's blitter.
    // `agent` is the one in use (agentSystem after activation); SetAgent
    // changes it. The boot measures both and keeps the faster.
    static constexpr int32_t agentSystem = 0;
    static constexpr int32_t agentVideo = 1;
    int32_t agent = agentSystem;
    // The frame memory the core composes into; owned by the platform's
    // window, valid while activated. (Conversion target, palette and
    // presentation live in the platform window behind hwnd.)
    unsigned char* backBuffer = nullptr;
    int32_t backBufferPitch = 0;
    KtPaletteEntry entries[256] = {};
    KtPaletteEntry savedEntries[256] = {};
    KtRECT lastSrc;
    KtRECT lastDst;
    int32_t modeCount = 0;
    uint32_t modes[kKtMaxDisplayModes] = {};  // width in bits 16..30, height in bits 0..14
    int32_t quitKey = 27;                     // Escape
    // The client size the window had when it last went full screen, taken
    // again when it comes back; 0 while it has not been a window.
    int32_t windowedClientWidth = 0;
    int32_t windowedClientHeight = 0;
    char dropPath[kKtDropPathBytes] = {};  // last dropped file (or the command line's)
    uint32_t state = 0;

    KtWindow();
    ~KtWindow();
    KtWindow(const KtWindow&) = delete;
    KtWindow& operator=(const KtWindow&) = delete;

    short Init(void* instance, const char* title, short fullScreen, short acceptFiles);
    short Activate(short width, short height, short depth);
    void Dispose();

    short ClearSurfaces(int colour, const KtRECT* rect);
    short LockBackBuffer(unsigned char** pixels, int32_t* pitch, int32_t* width, int32_t* height);
    void UnlockBackBuffer();
    short BltPrepare(const KtRECT* src, const KtRECT* dst);
    short Blt(const KtRECT* src, const KtRECT* dst);
    short WaitVSyncBegin();
    // -100 for an agent other than agentSystem or agentVideo, -102 before
    // activation.
    short SetAgent(int32_t newAgent);
    // Switches the activated window between full screen and windowed
    // (fullScreen 0), with a new back buffer of newWidth x newHeight (the
    // size Activate is given for that mode; contents zero, palette kept).
    // Windowed, the window comes back at the client size it had when it
    // left, else at the picture's size at zoom 1. Returns 0; -102 before
    // activation; -100 for a size below 1; -1 when the platform refuses
    // the switch, or the error of the new back buffer, either way with the
    // window as it was.
    short SetFullScreen(int newFullScreen, short newWidth, short newHeight);
    // The window's icon: width x height 0xAARRGGBB words, straight alpha,
    // rows top down. Returns 0; -102 before activation; -100 for no
    // picture or a side outside 1..512; -1 when the platform refuses.
    short SetIcon(const uint32_t* argb, int iconWidth, int iconHeight);

    int WindowProc(const I_Message& message);
    void ShowCursor(int show);

    short GetPaletteEntry(int index, uint8_t* red, uint8_t* green, uint8_t* blue);
    short SetPaletteEntry(int index, int red, int green, int blue);
    short SetPaletteEntry(const uint8_t* triples, int first, int count);
    short BlackFade(int level, int first, int count);
    void SavePalette(int first, int count);
    short RestorePalette(int first, int count);
    void ResizeWindow(int w, int h);

private:
    short CREATEWINDOW();
    short CREATESURFACES();
    short CONVERT_FRAME(const KtRECT& src);
    short SET_HARDWARE_PALETTE();
    void UPDATE_CLIENT_AREA(int clientW, int clientH);
    short SWITCH_PLATFORM_WINDOW(int toFullScreen, int frameW, int frameH, int32_t askW,
                                 int32_t askH);
    void REPAINT();
    int ON_DROP_FILE(const I_Message& message);
};

// The client size the user may give the window: at least the picture at
// zoom 1 plus the border on each side, at most 32767.
void KtWindow_ClampClientSize(int frameWidth, int frameHeight, int border, int32_t* clientW,
                              int32_t* clientH);
// The area the picture may use: the client less border on every side.
KtRECT KtWindow_PictureRect(int clientW, int clientH, int border);
// The magnification of the picture in a client area: the largest whole
// number at which the frame fits the picture area, at least 1.
double KtWindow_ZoomForClient(int frameWidth, int frameHeight, int border, int clientW,
                              int clientH);
// Where the picture at that zoom lies in the client area: centred in the
// picture area, the odd pixel of a difference to the right and bottom;
// black around it.
KtRECT KtWindow_CentredPicture(int frameWidth, int frameHeight, int border, int clientW,
                               int clientH);
// Where a frame rectangle lands in the client area: each coordinate
// multiplied by zoom (truncated toward zero), then moved to the picture's
// top-left corner.
KtRECT KtWindow_ZoomRect(const KtRECT& rect, double zoom, const KtRECT& pictureArea);

// Loads the palette of the PXL file at the handle's position into the
// display palette. -2 if the file cannot be read or decoded; a file without
// a palette leaves the display palette as it is and returns 0.
short KtWindow_LoadPxlPalette(KtWindow& window, FIOHandle file);

#endif
