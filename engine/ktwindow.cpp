// KtWindow: the display window, its back buffer and its palette, over the
// platform's video layer.
#include "engine/ktwindow.h"

#include <algorithm>
#include <cstring>

#include "common/kterrors.h"
#include "engine/PixLayer.Loader.h"
#include "platform/i_video.h"

namespace {

// The palette a new display starts with, until the program loads its own:
// the twenty fixed colours of the classic 256-colour desktop palette, ten
// at each end; every entry between them is black. Entry 0 is black and 255
// white, so the boot console's text shows before any image is loaded.
struct DefaultColourRec {
    int index;
    uint8_t red, green, blue;
};
constexpr DefaultColourRec kDefaultColours[] = {
    {0, 0, 0, 0},         {1, 128, 0, 0},     {2, 0, 128, 0},       {3, 128, 128, 0},
    {4, 0, 0, 128},       {5, 128, 0, 128},   {6, 0, 128, 128},     {7, 192, 192, 192},
    {8, 192, 220, 192},   {9, 166, 202, 240}, {246, 255, 251, 240}, {247, 160, 160, 164},
    {248, 128, 128, 128}, {249, 255, 0, 0},   {250, 0, 255, 0},     {251, 255, 255, 0},
    {252, 0, 0, 255},     {253, 255, 0, 255}, {254, 0, 255, 255},   {255, 255, 255, 255},
};

void FillDefaultPalette(KtPaletteEntry entries[256]) {
    std::memset(entries, 0, sizeof(KtPaletteEntry) * 256);
    for (const DefaultColourRec& colour : kDefaultColours) {
        entries[colour.index] = {colour.red, colour.green, colour.blue, 0};
    }
}

I_Rect ToPlatformRect(const KtRECT& r) {
    I_Rect out;
    out.left = r.left;
    out.top = r.top;
    out.right = r.right;
    out.bottom = r.bottom;
    return out;
}

bool IsEmpty(const KtRECT& r) { return r.right <= r.left || r.bottom <= r.top; }

I_VideoWindow* VideoWindow(void* hwnd) { return static_cast<I_VideoWindow*>(hwnd); }

// Cuts a dropped path to what fits the buffer with its terminating zero,
// without splitting a UTF-8 character, and reads no further than the
// message's own buffer even when it holds no terminator.
void CopyDroppedPath(char* out, const char* path, size_t pathBytes) {
    const size_t length = strnlen(path, pathBytes);
    size_t keep = std::min(length, static_cast<size_t>(kKtDropPathBytes - 1));
    if (keep < length) {
        while (keep > 0 && (static_cast<unsigned char>(path[keep]) & 0xC0) == 0x80) keep--;
    }
    std::memcpy(out, path, keep);
    out[keep] = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// Sizing: pure functions, so the rules hold whoever enforces them (the
// window manager through the limits given at creation, or the headless
// back end).

void KtWindow_ClampClientSize(int frameWidth, int frameHeight, int border, int32_t* clientW,
                              int32_t* clientH) {
    // At least the picture at zoom 1 plus the border; at most what a
    // display can take.
    if (clientW != nullptr) {
        *clientW = std::clamp(*clientW, frameWidth + 2 * border, static_cast<int32_t>(INT16_MAX));
    }
    if (clientH != nullptr) {
        *clientH =
            std::clamp(*clientH, frameHeight + 2 * border, static_cast<int32_t>(INT16_MAX));
    }
}

KtRECT KtWindow_PictureRect(int clientW, int clientH, int border) {
    KtRECT area;
    area.left = border;
    area.top = border;
    area.right = clientW - border;
    area.bottom = clientH - border;
    return area;
}

double KtWindow_ZoomForClient(int frameWidth, int frameHeight, int border, int clientW,
                              int clientH) {
    if (frameWidth < 1 || frameHeight < 1) return 1.0;
    const KtRECT area = KtWindow_PictureRect(clientW, clientH, border);
    // Whole numbers only: every frame pixel becomes the same square, so the
    // picture stays as sharp as the frame. A window smaller than the frame
    // (a window manager may ignore the minimum) still shows it at 1.
    const int zoomX = (area.right - area.left) / frameWidth;
    const int zoomY = (area.bottom - area.top) / frameHeight;
    return std::max(1, std::min(zoomX, zoomY));
}

KtRECT KtWindow_CentredPicture(int frameWidth, int frameHeight, int border, int clientW,
                               int clientH) {
    const KtRECT area = KtWindow_PictureRect(clientW, clientH, border);
    const int zoom =
        static_cast<int>(KtWindow_ZoomForClient(frameWidth, frameHeight, border, clientW, clientH));
    const int pictureW = frameWidth * zoom;
    const int pictureH = frameHeight * zoom;
    KtRECT picture;
    // As the full-screen frame is placed: the odd pixel of a difference
    // goes to the right and bottom.
    picture.left = area.left + ((area.right - area.left - pictureW) >> 1);
    picture.top = area.top + ((area.bottom - area.top - pictureH) >> 1);
    picture.right = picture.left + pictureW;
    picture.bottom = picture.top + pictureH;
    return picture;
}

KtRECT KtWindow_ZoomRect(const KtRECT& rect, double zoom, const KtRECT& pictureArea) {
    KtRECT out;
    out.left = static_cast<int32_t>(rect.left * zoom) + pictureArea.left;
    out.top = static_cast<int32_t>(rect.top * zoom) + pictureArea.top;
    out.right = static_cast<int32_t>(rect.right * zoom) + pictureArea.left;
    out.bottom = static_cast<int32_t>(rect.bottom * zoom) + pictureArea.top;
    return out;
}

// ---------------------------------------------------------------------------
// Life cycle.

KtWindow::KtWindow() {
    FillDefaultPalette(entries);
    std::memcpy(savedEntries, entries, sizeof(entries));
}

KtWindow::~KtWindow() { Dispose(); }

short KtWindow::Init(void* newInstance, const char* newTitle, short newFullScreen,
                     short newAcceptFiles) {
    if (state & kKtWindowInitialised) return kNoErr;
    instance = newInstance;
    title = newTitle;
    fullScreen = newFullScreen;
    acceptFiles = newAcceptFiles;
    dropPath[0] = '\0';

    if (I_VideoInit() != kNoErr) {
        Dispose();
        return kErrPlatform;
    }
    state |= kKtWindowModesListed;
    std::memset(modes, 0, sizeof(modes));
    modeCount = I_VideoListModes(modes, kKtMaxDisplayModes);
    state |= kKtWindowInitialised;
    return kNoErr;
}

short KtWindow::Activate(short newWidth, short newHeight, short newDepth) {
    if (!(state & kKtWindowInitialised)) return kErrNotInitialised;
    if (newWidth < 1 || newHeight < 1 || newDepth < 1) return kErrInvalidArg;
    // Once is enough: a second call must not resize what the core already
    // composes into.
    if (state & kKtWindowActivated) return kNoErr;
    width = newWidth;
    height = newHeight;
    depth = newDepth;
    clientRect = KtRECT{0, 0, width, height};
    clientWidth = width;
    clientHeight = height;

    short err = CREATEWINDOW();
    if (err == kNoErr) err = CREATESURFACES();
    if (err != kNoErr) {
        Dispose();
        return err;
    }
    return kNoErr;
}

short KtWindow::CREATEWINDOW() {
    if (hwnd != nullptr) return kNoErr;
    // The window's client area holds the picture at zoom 1 plus the border;
    // the user can make it as large as the desktop allows (maximise it).
    int32_t minW = 0, minH = 0;
    KtWindow_ClampClientSize(width, height, border, &minW, &minH);
    hwnd = I_VideoOpen(title, fullScreen, acceptFiles, minW, minH, minW, minH, 0, 0);
    if (hwnd == nullptr) return kErrPlatform;
    if (!fullScreen) {
        int clientW = 0, clientH = 0;
        I_VideoGetClientSize(VideoWindow(hwnd), &clientW, &clientH);
        UPDATE_CLIENT_AREA(clientW, clientH);
    }
    return kNoErr;
}

short KtWindow::CREATESURFACES() {
    if (state & kKtWindowActivated) return kNoErr;
    const short err = I_VideoCreateFrame(VideoWindow(hwnd), width, height);
    if (err != kNoErr) return err;
    backBuffer = I_VideoFramePixels(VideoWindow(hwnd), &backBufferPitch, nullptr, nullptr);

    FillDefaultPalette(entries);
    std::memcpy(savedEntries, entries, sizeof(entries));
    agent = agentSystem;  // the platform's new window converts by lookup too
    state |= kKtWindowActivated;
    return SET_HARDWARE_PALETTE();
}

void KtWindow::Dispose() {
    if (hwnd != nullptr) I_VideoClose(VideoWindow(hwnd));
    hwnd = nullptr;
    backBuffer = nullptr;
    backBufferPitch = 0;
    agent = agentSystem;
    if (state & kKtWindowModesListed) I_VideoShutdown();
    dropPath[0] = '\0';
    state = 0;
}

// ---------------------------------------------------------------------------
// The frame's way to the screen.

short KtWindow::ClearSurfaces(int colour, const KtRECT* rect) {
    if (!(state & kKtWindowActivated)) return kErrNotInitialised;
    KtRECT area{0, 0, width, height};
    if (rect != nullptr) {
        area = *rect;
        // The fill is refused, as a surface refuses it, when the rectangle
        // is not inside the back buffer.
        if (area.left < 0 || area.top < 0 || area.right > width || area.bottom > height ||
            area.right < area.left || area.bottom < area.top) {
            return kErrPlatform;
        }
    }
    const uint8_t index = static_cast<uint8_t>(colour);
    if (fullScreen) {
        // Full screen shows the screen directly, so it is cleared too.
        const KtPaletteEntry& c = entries[index];
        I_VideoClearDisplay(VideoWindow(hwnd), c.red, c.green, c.blue);
    }
    for (int32_t y = area.top; y < area.bottom; y++) {
        std::memset(backBuffer + static_cast<size_t>(y) * backBufferPitch + area.left, index,
                    static_cast<size_t>(area.right - area.left));
    }
    state &= ~kKtWindowFrameConverted;
    return kNoErr;
}

short KtWindow::LockBackBuffer(unsigned char** pixels, int32_t* pitch, int32_t* frameWidth,
                               int32_t* frameHeight) {
    if (!(state & kKtWindowActivated)) return kErrNotInitialised;
    if (pixels == nullptr || pitch == nullptr || frameWidth == nullptr || frameHeight == nullptr) {
        return kErrInvalidArg;
    }
    // The back buffer is plain memory: never busy, never lost.
    *pixels = backBuffer;
    *pitch = backBufferPitch;
    *frameWidth = width;
    *frameHeight = height;
    return kNoErr;
}

void KtWindow::UnlockBackBuffer() {
    // Whatever was converted before this composition is out of date.
    state &= ~kKtWindowFrameConverted;
}

short KtWindow::CONVERT_FRAME(const KtRECT& src) {
    if (I_VideoConvert(VideoWindow(hwnd), ToPlatformRect(src)) != kNoErr) return kErrPlatform;
    state |= kKtWindowFrameConverted;
    return kNoErr;
}

short KtWindow::BltPrepare(const KtRECT* src, const KtRECT* /*dst*/) {
    // Full screen converts while presenting; converting twice is wasted work.
    if (fullScreen || (state & kKtWindowFrameConverted)) return kNoErr;
    if (!(state & kKtWindowActivated)) return kErrNotInitialised;
    return CONVERT_FRAME(src != nullptr ? *src : KtRECT{0, 0, width, height});
}

short KtWindow::Blt(const KtRECT* src, const KtRECT* dst) {
    if (!(state & kKtWindowActivated)) return kErrNotInitialised;
    const KtRECT source = src != nullptr ? *src : KtRECT{0, 0, width, height};
    const KtRECT target = dst != nullptr ? *dst : source;
    if (!(state & kKtWindowFrameConverted) && CONVERT_FRAME(source) != kNoErr) {
        return kErrPlatform;
    }
    // Windowed, the frame is magnified by zoom inside the border; full
    // screen, the core has placed it already.
    const KtRECT onScreen = fullScreen ? target : KtWindow_ZoomRect(target, zoom, clientRect);
    const int vsync = (state & kKtWindowVSyncRequested) != 0;
    const short err =
        I_VideoPresent(VideoWindow(hwnd), ToPlatformRect(source), ToPlatformRect(onScreen), vsync);
    state &= ~(kKtWindowFrameConverted | kKtWindowVSyncRequested);
    lastSrc = source;
    lastDst = target;
    return err == kNoErr ? kNoErr : kErrPlatform;
}

// The wait itself happens when the frame is presented: the presentation is
// synchronised to the vertical blank for this frame only, which is what
// waiting for the blank and then showing the frame amounts to.
short KtWindow::WaitVSyncBegin() {
    if (!(state & kKtWindowActivated)) return kErrNotInitialised;
    state |= kKtWindowVSyncRequested;
    return kNoErr;
}

short KtWindow::SetAgent(int32_t newAgent) {
    if (newAgent != agentSystem && newAgent != agentVideo) return kErrInvalidArg;
    if (!(state & kKtWindowActivated)) return kErrNotInitialised;
    const int platformAgent = newAgent == agentVideo ? kIVideoAgentSdlBlit : kIVideoAgentLookup;
    if (I_VideoSetAgent(VideoWindow(hwnd), platformAgent) != kNoErr) return kErrPlatform;
    agent = newAgent;
    return kNoErr;
}

void KtWindow::UPDATE_CLIENT_AREA(int clientW, int clientH) {
    clientRect = KtWindow_CentredPicture(width, height, border, clientW, clientH);
    zoom = KtWindow_ZoomForClient(width, height, border, clientW, clientH);
}

// Shows the last frame again, at the current zoom, or black when no frame
// has been shown yet.
void KtWindow::REPAINT() {
    if (hwnd == nullptr || !(state & kKtWindowActivated)) return;
    if (IsEmpty(lastSrc)) {
        I_VideoRepaint(VideoWindow(hwnd), I_Rect(), I_Rect());
        return;
    }
    const KtRECT onScreen = fullScreen ? lastDst : KtWindow_ZoomRect(lastDst, zoom, clientRect);
    I_VideoRepaint(VideoWindow(hwnd), ToPlatformRect(lastSrc), ToPlatformRect(onScreen));
}

void KtWindow::ShowCursor(int show) { I_VideoShowCursor(show); }

// Asks the platform for full screen, or for a window of the client size
// ask (kept within the limits CREATEWINDOW gives a frame of frameW x frameH).
short KtWindow::SWITCH_PLATFORM_WINDOW(int toFullScreen, int frameW, int frameH, int32_t askW,
                                       int32_t askH) {
    int32_t minW = 0, minH = 0;
    KtWindow_ClampClientSize(frameW, frameH, border, &minW, &minH);
    KtWindow_ClampClientSize(frameW, frameH, border, &askW, &askH);
    return I_VideoSetFullScreen(VideoWindow(hwnd), toFullScreen, askW, askH, minW, minH, 0, 0);
}

short KtWindow::SetFullScreen(int newFullScreen, short newWidth, short newHeight) {
    if (!(state & kKtWindowActivated)) return kErrNotInitialised;
    if (newWidth < 1 || newHeight < 1) return kErrInvalidArg;
    newFullScreen = newFullScreen != 0;
    if (newFullScreen == fullScreen && newWidth == width && newHeight == height) return kNoErr;
    I_VideoWindow* video = VideoWindow(hwnd);

    int leftW = 0, leftH = 0;
    if (!fullScreen) I_VideoGetClientSize(video, &leftW, &leftH);
    // Back as a window: the size it had, else the picture at zoom 1 (the
    // smallest, as a new window opens).
    const int32_t askW = windowedClientWidth > 0 ? windowedClientWidth : 0;
    const int32_t askH = windowedClientHeight > 0 ? windowedClientHeight : 0;
    if (SWITCH_PLATFORM_WINDOW(newFullScreen, newWidth, newHeight, askW, askH) != kNoErr) {
        return kErrPlatform;
    }
    const short err = I_VideoCreateFrame(video, newWidth, newHeight);
    if (err != kNoErr) {
        // Back to the mode and frame that worked; the frame's picture is
        // redrawn by the next composition.
        SWITCH_PLATFORM_WINDOW(fullScreen, width, height, leftW, leftH);
        I_VideoCreateFrame(video, width, height);
        backBuffer = I_VideoFramePixels(video, &backBufferPitch, nullptr, nullptr);
        state &= ~kKtWindowFrameConverted;
        return err;
    }
    if (!fullScreen) {
        windowedClientWidth = leftW;
        windowedClientHeight = leftH;
    }
    fullScreen = static_cast<int16_t>(newFullScreen);
    width = newWidth;
    height = newHeight;
    backBuffer = I_VideoFramePixels(video, &backBufferPitch, nullptr, nullptr);
    state &= ~kKtWindowFrameConverted;
    // Nothing of the new frame has been shown yet.
    lastSrc = KtRECT{};
    lastDst = KtRECT{};
    clientRect = KtRECT{0, 0, width, height};
    clientWidth = width;
    clientHeight = height;
    zoom = 1.0;
    if (!fullScreen) {
        int clientW = 0, clientH = 0;
        I_VideoGetClientSize(video, &clientW, &clientH);
        UPDATE_CLIENT_AREA(clientW, clientH);
    }
    return kNoErr;
}

short KtWindow::SetIcon(const uint32_t* argb, int iconWidth, int iconHeight) {
    if (!(state & kKtWindowActivated)) return kErrNotInitialised;
    const short err = I_VideoSetIcon(VideoWindow(hwnd), argb, iconWidth, iconHeight);
    if (err == kErrInvalidArg) return kErrInvalidArg;
    return err == kNoErr ? kNoErr : kErrPlatform;
}

void KtWindow::ResizeWindow(int w, int h) {
    if (fullScreen || hwnd == nullptr) return;
    w = std::clamp(w, 0, static_cast<int>(INT16_MAX) - 2 * border);
    h = std::clamp(h, 0, static_cast<int>(INT16_MAX) - 2 * border);
    clientWidth = static_cast<int16_t>(w);
    clientHeight = static_cast<int16_t>(h);
    I_VideoResizeClient(VideoWindow(hwnd), w + 2 * border, h + 2 * border);
    // Take the size the window really got (its limits apply) at once, so
    // the next frame is already shown at the new zoom.
    int clientW = 0, clientH = 0;
    I_VideoGetClientSize(VideoWindow(hwnd), &clientW, &clientH);
    UPDATE_CLIENT_AREA(clientW, clientH);
    REPAINT();
}

// ---------------------------------------------------------------------------
// Window messages.

int KtWindow::ON_DROP_FILE(const I_Message& message) {
    if (fullScreen || !acceptFiles) return 0;
    // One drop of several files arrives as one message per file, numbered
    // from 0 in param; the first file of the drop is the one taken.
    if (message.param > 0) return 0;
    if (message.path[0] == '\0') return 0;
    CopyDroppedPath(dropPath, message.path, sizeof(message.path));
    return 0;
}

int KtWindow::WindowProc(const I_Message& message) {
    switch (message.type) {
    case kIMsgClose:
        // The window goes at once; the program ends when the frame loop
        // sees the quit message.
        I_VideoHide(VideoWindow(hwnd));
        I_PostQuitMessage(0);
        return 0;
    case kIMsgSize:
    case kIMsgMove:
        if (!fullScreen && (state & kKtWindowActivated)) {
            int clientW = message.x;
            int clientH = message.y;
            if (message.type == kIMsgMove || clientW < 1 || clientH < 1) {
                I_VideoGetClientSize(VideoWindow(hwnd), &clientW, &clientH);
            }
            UPDATE_CLIENT_AREA(clientW, clientH);
        }
        REPAINT();
        return 0;
    case kIMsgPaint:
        REPAINT();
        return 1;
    case kIMsgKeyDown:
        if (message.param == quitKey) {
            I_Message close;
            close.type = kIMsgClose;
            I_PostMessage(close);
        }
        return 0;
    case kIMsgDropFile:
        return ON_DROP_FILE(message);
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Palette.

short KtWindow::SET_HARDWARE_PALETTE() {
    if (!(state & kKtWindowActivated)) return kNoErr;
    uint8_t triples[256 * 3];
    for (int i = 0; i < 256; i++) {
        triples[3 * i] = entries[i].red;
        triples[3 * i + 1] = entries[i].green;
        triples[3 * i + 2] = entries[i].blue;
    }
    I_VideoSetPalette(VideoWindow(hwnd), 0, 256, triples);
    return kNoErr;
}

short KtWindow::GetPaletteEntry(int index, uint8_t* red, uint8_t* green, uint8_t* blue) {
    if (index < 0 || index > 255) return kErrInvalidArg;
    if (red != nullptr) *red = entries[index].red;
    if (green != nullptr) *green = entries[index].green;
    if (blue != nullptr) *blue = entries[index].blue;
    return kNoErr;
}

short KtWindow::SetPaletteEntry(int index, int red, int green, int blue) {
    if (index < 0 || index > 255) return kErrInvalidArg;
    KtPaletteEntry& entry = entries[index];
    entry.red = static_cast<uint8_t>(red);
    entry.green = static_cast<uint8_t>(green);
    entry.blue = static_cast<uint8_t>(blue);
    if (state & kKtWindowActivated) {
        const uint8_t rgb[3] = {entry.red, entry.green, entry.blue};
        I_VideoSetPalette(VideoWindow(hwnd), index, 1, rgb);
    }
    return kNoErr;
}

short KtWindow::SetPaletteEntry(const uint8_t* triples, int first, int count) {
    if (first < 0 || first > 255) return kErrInvalidArg;
    count = std::min(count, 256 - first);
    if (count < 1) return kNoErr;
    if (triples == nullptr) return kErrInvalidArg;
    for (int n = 0; n < count; n++) {
        KtPaletteEntry& entry = entries[first + n];
        entry.red = triples[3 * n];
        entry.green = triples[3 * n + 1];
        entry.blue = triples[3 * n + 2];
    }
    return SET_HARDWARE_PALETTE();
}

// The saved copy is filled from its entry 0 on, whatever first is; the
// game saves and restores the whole palette.
void KtWindow::SavePalette(int first, int count) {
    if (first < 0 || first > 255) return;
    count = std::min(count, 256 - first);
    if (count < 1) return;
    std::memcpy(savedEntries, entries + first, sizeof(KtPaletteEntry) * count);
}

short KtWindow::RestorePalette(int first, int count) {
    if (first < 0 || first > 255) return kErrInvalidArg;
    count = std::min(count, 256 - first);
    if (count < 1) return kNoErr;
    std::memcpy(entries + first, savedEntries, sizeof(KtPaletteEntry) * count);
    return SET_HARDWARE_PALETTE();
}

// Fades entries towards black from the saved colours: level 256 is the
// saved colour, 0 black. Entries 0 and 255 never fade.
short KtWindow::BlackFade(int level, int first, int count) {
    level = std::clamp(level, 0, 256);
    first = std::clamp(first, 1, 254);
    count = std::min(count, 255 - first);
    if (count < 1) return kNoErr;
    for (int i = first; i < first + count; i++) {
        const KtPaletteEntry& saved = savedEntries[i];
        entries[i].red = static_cast<uint8_t>(saved.red * level >> 8);
        entries[i].green = static_cast<uint8_t>(saved.green * level >> 8);
        entries[i].blue = static_cast<uint8_t>(saved.blue * level >> 8);
    }
    return SET_HARDWARE_PALETTE();
}

// ---------------------------------------------------------------------------
// PXL palettes.

short KtWindow_LoadPxlPalette(KtWindow& window, FIOHandle file) {
    // Start from the current colours: a file without a palette then sets
    // every entry to what it already was.
    unsigned char palette[kPixLayerPaletteBytes];
    for (int i = 0; i < 256; i++) {
        palette[3 * i] = window.entries[i].red;
        palette[3 * i + 1] = window.entries[i].green;
        palette[3 * i + 2] = window.entries[i].blue;
    }
    if (PixLayer_ReadPalette(file, palette) != kNoErr) return kErrPlatformStep;
    return window.SetPaletteEntry(palette, 0, 256);
}
