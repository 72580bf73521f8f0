// KtCore: engine start-up, frame composition, pacing and presentation,
// message dispatch, and tear-down.
#include "engine/ktcore.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/frames.h"
#include "common/kterrors.h"
#include "engine/ktbasefont.h"
#include "platform/i_dialog.h"
#include "platform/i_system.h"

KtCore kt;

namespace {

constexpr double kFrameClockConstruction = 1000.0;
// The clock ticks once a frame.
constexpr double kFrameClockRate = kFramesPerSecond;
constexpr int kMaxScale = 255;
// The display takes 16-bit sizes; a frame must stay below that once rounded.
constexpr int kMaxFrameSide = 32760;
constexpr int kMessagesPerFrame = 2;
// Sleeps one clock-paced frame may take before it gives up waiting.
constexpr int kMaxPacingSleeps = 4;
// Alt with this key switches between full screen and the window.
constexpr int kFullScreenToggleKey = 13;  // Enter
constexpr int kSoundPcmCapacity = 64;
constexpr int kSoundVoices = 4;
constexpr unsigned long kSynthRate = 44100;

const char kVersionText[] = "Kt system v.050219 BETA Linux port by Vantor";

int RoundUpTo8(int value) { return (value + 7) & ~7; }

int ModeWidth(uint32_t mode) { return static_cast<int>((mode >> 16) & 0x7FFF); }

int ModeHeight(uint32_t mode) { return static_cast<int>(mode & 0x7FFF); }

// The filters for a list of real display modes: only 4:3 modes of a size a
// monitor shows well.
bool IsClassicMode(int w, int h) {
    return w >= 640 && w <= 1280 && h >= 480 && h <= 1024 &&
           static_cast<int64_t>(w) * 3 == static_cast<int64_t>(h) * 4;
}

// The best share of a w x h mode a whole-number magnification of the frame
// covers, and that magnification; 0.0 when the frame does not fit at all.
double ModeScore(int w, int h, int frameW, int frameH, int* bestScale) {
    double score = 0.0;
    *bestScale = 0;
    for (int k = 1; k <= kMaxScale; ++k) {
        const int64_t scaledW = static_cast<int64_t>(frameW) * k;
        const int64_t scaledH = static_cast<int64_t>(frameH) * k;
        if (scaledW > w || scaledH > h) break;
        const double covered = static_cast<double>(scaledW * scaledH) /
                               (static_cast<double>(w) * static_cast<double>(h));
        if (covered > score) {
            score = covered;
            *bestScale = k;
        }
    }
    return score;
}

// Puts a freshly constructed T in place of member: members such as the
// input devices offer no way back to their constructed state but this.
template <typename T>
void Rebuild(T& member) {
    member.~T();
    ::new (static_cast<void*>(&member)) T();
}

}  // namespace

// ---------------------------------------------------------------------------
// Display mode and placement

int KtCore_ChooseDisplayMode(const uint32_t* modes, int count, int displayW, int displayH,
                             int useClassicFilters, int* chosenW, int* chosenH, int* scale) {
    if (modes == nullptr || chosenW == nullptr || chosenH == nullptr || scale == nullptr) {
        return kErrInvalidArg;
    }
    if (displayW < 1 || displayH < 1) return kErrInvalidArg;

    double bestScore = 0.0;
    for (int i = 0; i < count; ++i) {
        const int w = ModeWidth(modes[i]);
        const int h = ModeHeight(modes[i]);
        if (useClassicFilters && !IsClassicMode(w, h)) continue;
        int modeScale = 0;
        const double score = ModeScore(w, h, displayW, displayH, &modeScale);
        // Strictly greater: of equally good modes the first listed stays.
        if (score > bestScore) {
            bestScore = score;
            *chosenW = w;
            *chosenH = h;
            *scale = modeScale;
        }
    }
    return bestScore > 0.0 ? kNoErr : kErrInvalidArg;
}

KtRECT KtCore_CentredRect(int frameW, int frameH, int scale, int displayW, int displayH) {
    const int scaledW = frameW * scale;
    const int scaledH = frameH * scale;
    KtRECT rect;
    // Arithmetic shifts: the odd pixel of a difference goes right and down.
    rect.left = (displayW - scaledW) >> 1;
    rect.top = (displayH - scaledH) >> 1;
    rect.right = rect.left + scaledW;
    rect.bottom = rect.top + scaledH;
    return rect;
}

// ---------------------------------------------------------------------------
// Construction, start-up and tear-down

// Nothing here may reach the platform: kt is built before the program's
// entry, long before the platform layer starts.
KtCore::KtCore() : clock(kFrameClockConstruction) { clock.SetRes(kFrameClockRate); }

KtCore::~KtCore() { Dispose(); }

short KtCore::Init(void* instance, const char* title, int width, int height, int fullScreenArg,
                   int verticalArg, int acceptFiles, int spriteCapacityArg) {
    initFailure = "nothing";
    // The clock was built before the platform chose its counter.
    clock = KtClock(kFrameClockConstruction);
    clock.SetRes(kFrameClockRate);

    // 1. Rows copy in 8-byte blocks and the turned copy gathers 4 rows at a
    //    time, so the frame's sides are multiples of 8.
    fullScreen = fullScreenArg;
    if (width < 1 || height < 1 || width > kMaxFrameSide || height > kMaxFrameSide) {
        return FAILED_AT("the frame size", kErrInvalidArg);
    }
    const int frameW = RoundUpTo8(width);
    const int frameH = RoundUpTo8(height);

    // 2. The frame and its turned working copy.
    short err = screen.Alloc(frameW, frameH);
    if (err != kNoErr) return FAILED_AT("the frame's memory", err);
    err = rotated.Alloc(frameW, frameH);
    if (err != kNoErr) return FAILED_AT("the frame's memory", err);

    // 3. The window, with its list of display modes.
    err = window.Init(instance, title, static_cast<short>(fullScreen),
                      static_cast<short>(acceptFiles));
    if (err != kNoErr) return FAILED_AT("the display", err);

    // 4. A display on its side shows the frame turned.
    vertical = verticalArg;
    const int displayW = vertical ? frameH : frameW;
    const int displayH = vertical ? frameW : frameH;

    // 5. The display size and the magnification.
    if (fullScreen) {
        if (KtCore_ChooseDisplayMode(window.modes, window.modeCount, displayW, displayH, 0,
                                     &screenWidth, &screenHeight, &scale) != kNoErr) {
            return FAILED_AT("a full-screen display mode that holds the frame", kErrInvalidArg);
        }
    } else {
        scale = 1;
        screenWidth = displayW;
        screenHeight = displayH;
    }

    // 6. Where the frame comes from and where it lands.
    srcRect = KtRECT{0, 0, displayW, displayH};
    dstRect = KtCore_CentredRect(displayW, displayH, scale, screenWidth, screenHeight);

    // 7., 8. The display and its back buffer, cleared.
    err = window.Activate(static_cast<short>(screenWidth), static_cast<short>(screenHeight), 8);
    if (err != kNoErr) return FAILED_AT("the window", err);
    err = window.ClearSurfaces(0, nullptr);
    if (err != kNoErr) return FAILED_AT("the window", err);

    // 9. No pointer over a full-screen game.
    if (fullScreen) {
        window.ShowCursor(0);
        cursorHidden = 1;
    }

    // 10. Sound.
    err = sound.Alloc(window.hwnd, kSoundPcmCapacity, kSoundVoices);
    if (err != kNoErr) return FAILED_AT("the sound", err);
    err = synth.Init(&sound, kSynthRate);
    if (err != kNoErr) return FAILED_AT("the sound-effect synthesizer", err);

    // 11. The base font.
    err = INIT_BASEFONT();
    if (err != kNoErr) return FAILED_AT("the console font", err);

    // 12. The console over the whole screen layer. Without a font yet,
    //     SetLayer cannot size the grid and says so; SetFont then does.
    console.SetLayer(&screen);
    err = console.SetFont(&font);
    if (err != kNoErr) return FAILED_AT("the console", err);
    err = console.Reshape(0, 0);
    if (err != kNoErr) return FAILED_AT("the console", err);

    // 13. Input.
    err = input.Init(instance, window.hwnd, inputDevices);
    if (err != kNoErr) return FAILED_AT("the keyboard and controllers", err);

    // 14. The sprite list, empty.
    if (spriteCapacityArg < 0) return FAILED_AT("the sprite list", kErrInvalidArg);
    sprites = new (std::nothrow) KtSprite*[static_cast<size_t>(spriteCapacityArg)]();
    if (sprites == nullptr) return FAILED_AT("the sprite list", kErrNoMemEngine);
    spriteCapacity = spriteCapacityArg;
    spriteCount = 0;
    return kNoErr;
}

short KtCore::FAILED_AT(const char* step, short error) {
    initFailure = step;
    return error;
}

short KtCore::INIT_BASEFONT() {
    static unsigned char image[kKtBaseFontImageWidth * kKtBaseFontImageHeight];
    KtBaseFont_BuildImage(image);

    KtLayer glyphSheet;
    short err = glyphSheet.Alloc(kKtBaseFontImageWidth, kKtBaseFontImageHeight);
    if (err != kNoErr) return err;
    glyphSheet.FillMask(0xFF);
    for (int y = 0; y < kKtBaseFontImageHeight; ++y) {
        std::memcpy(glyphSheet.pixels + static_cast<ptrdiff_t>(y) * glyphSheet.pitch,
                    image + y * kKtBaseFontImageWidth, kKtBaseFontImageWidth);
    }
    return font.Init(glyphSheet, kKtBaseFontCodeCount, kKtBaseFontCellWidth, kKtBaseFontCellHeight,
                     0);
}

void KtCore::Dispose() {
    // The synthesizer's worker thread is stopped and released first, before
    // anything it may touch goes away.
    synth.Dispose();

    delete[] sprites;
    sprites = nullptr;
    spriteCount = 0;
    spriteCapacity = 0;

    if (cursorHidden) {
        window.ShowCursor(1);
        cursorHidden = 0;
    }

    // The members, last declared first.
    rotated.Dispose();
    Rebuild(window);
    Rebuild(sound);
    screen.Dispose();
    Rebuild(input);
    Rebuild(font);
    Rebuild(console);
    clock = KtClock(kFrameClockConstruction);
    clock.SetRes(kFrameClockRate);

    running = 1;
    exitCode = 0;
    frameCount = 0;
    consoleVisible = 1;
    syncMode = 0;
    screenWidth = 0;
    screenHeight = 0;
    scale = 1;
    vertical = 0;
    fullScreen = 1;
    srcRect = KtRECT{};
    dstRect = KtRECT{};
    inputDevices = -1;
    lastTick = 0;
    clockPacedBefore = 0;
    pacing = KtPacingStats{};
}

const char* KtCore::KtVersion() { return kVersionText; }

short KtCore::ShowErrorBox(const char* caption, const char* text) {
    return I_ShowErrorBox(caption, text);
}

// ---------------------------------------------------------------------------
// Frames

short KtCore::Render() {
    COMPOSE_FRAME();
    // Failures of conversion, waiting and presentation cost only this
    // frame's picture; Render goes on regardless.
    window.BltPrepare(&srcRect, &dstRect);
    const uint32_t tick = PACE_FRAME();
    window.Blt(&srcRect, &dstRect);
    lastTick = tick;
    ++frameCount;
    REPORT_PACING_IF_ASKED();
    input.ReadDevice();
    return DISPATCH_MESSAGES();
}

// Waits as syncMode asks and returns the clock's reading. The clock is read
// on unpaced frames too, so that the first clock-paced frame after them
// compares against a defined tick.
uint32_t KtCore::PACE_FRAME() {
    if (syncMode > 0) {
        I_YieldProcessor();
        window.WaitVSyncBegin();
        clockPacedBefore = 0;
        return clock.Time();
    }
    uint32_t tick = clock.Time();
    if (syncMode < 0) {
        clockPacedBefore = 0;
        return tick;
    }
    // The moment this frame's tick began: the one after the previous frame's.
    const uint64_t due = clock.CounterForTime(lastTick + 1);
    // Still in the sixtieth of the previous frame: sleep to the start of the
    // next, on an absolute deadline. A frame that starts after its tick has
    // passed never waits, so a slow machine simply runs slower. The sleep
    // ends at the deadline or later, so the loop turns once; the bound only
    // keeps a clock that misbehaves from holding the frame.
    for (int sleeps = 0; tick == lastTick && sleeps < kMaxPacingSleeps; ++sleeps) {
        I_SleepUntil(due);
        tick = clock.Time();
    }
    if (clockPacedBefore) {
        const uint64_t now = I_CounterRead();
        KtCore_CountLateness(&pacing, now > due ? now - due : 0,
                             static_cast<uint64_t>(clock.frequency));
    }
    clockPacedBefore = 1;
    return tick;
}

void KtCore_CountLateness(KtPacingStats* stats, uint64_t lateCounts, uint64_t frequency) {
    if (stats == nullptr || frequency == 0) return;
    const unsigned __int128 nanos =
        static_cast<unsigned __int128>(lateCounts) * 1000000000u / frequency;
    const uint64_t lateNanos = nanos > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(nanos);
    ++stats->framesPaced;
    if (lateNanos > 1000000u) ++stats->lateOver1ms;
    if (lateNanos > 2000000u) ++stats->lateOver2ms;
    if (lateNanos > stats->latestNanos) stats->latestNanos = lateNanos;
}

void KtCore::REPORT_PACING_IF_ASKED() {
    if (!I_TakeStatusRequest()) return;
    std::fprintf(stderr,
                 "Vantor: frame pacing since the last report: %llu frames on the 60 Hz clock, "
                 "%llu later than 1 ms after their tick, %llu later than 2 ms, the latest "
                 "%.3f ms\n",
                 static_cast<unsigned long long>(pacing.framesPaced),
                 static_cast<unsigned long long>(pacing.lateOver1ms),
                 static_cast<unsigned long long>(pacing.lateOver2ms),
                 static_cast<double>(pacing.latestNanos) / 1e6);
    std::fflush(stderr);
    pacing = KtPacingStats{};
}

short KtCore::DISPATCH_MESSAGES() {
    for (int i = 0; i < kMessagesPerFrame; ++i) {
        I_Message message;
        if (!I_PeekMessage(&message, 1)) break;
        if (message.type == kIMsgQuit) {
            exitCode = message.param;
            running = 0;
            return -1;
        }
        if (message.type == kIMsgSysKeyDown && message.param == kFullScreenToggleKey) {
            // A switch the display refuses leaves everything as it was.
            SetFullScreen(!fullScreen);
            continue;
        }
        window.WindowProc(message);
    }
    return kNoErr;
}

short KtCore::SetFullScreen(int on) {
    if (!(window.state & kKtWindowActivated)) return kErrNotInitialised;
    on = on != 0;
    if (on == fullScreen) return kNoErr;
    // The frame as the display shows it (turned when vertical), as Init
    // placed it.
    const int displayW = srcRect.right - srcRect.left;
    const int displayH = srcRect.bottom - srcRect.top;
    int newWidth = displayW;
    int newHeight = displayH;
    int newScale = 1;
    if (on && KtCore_ChooseDisplayMode(window.modes, window.modeCount, displayW, displayH, 0,
                                       &newWidth, &newHeight, &newScale) != kNoErr) {
        return kErrInvalidArg;
    }
    const short err =
        window.SetFullScreen(on, static_cast<short>(newWidth), static_cast<short>(newHeight));
    if (err != kNoErr) return err;
    fullScreen = on;
    screenWidth = newWidth;
    screenHeight = newHeight;
    scale = newScale;
    dstRect = KtCore_CentredRect(displayW, displayH, scale, screenWidth, screenHeight);
    // No pointer over a full-screen game, as Init has it.
    if (on != cursorHidden) {
        window.ShowCursor(!on);
        cursorHidden = on;
    }
    return kNoErr;
}

void KtCore::COMPOSE_FRAME() {
    unsigned char* pixels = nullptr;
    int32_t pitch = 0;
    int32_t width = 0;
    int32_t height = 0;
    // Without the back buffer the previous picture is shown again.
    if (window.LockBackBuffer(&pixels, &pitch, &width, &height) != kNoErr) return;
    if (pixels != nullptr && pitch > 0 && width > 0 && height > 0) {
        if (vertical)
            BLT_ROTATED_TO_BACKBUF(pixels, pitch, width, height);
        else
            BLT_LAYER_TO_BACKBUF(pixels, pitch, width, height);
    }
    window.UnlockBackBuffer();
}

void KtCore::DRAW_OVERLAYS(KtLayer& target) {
    if (sprites != nullptr) {
        const int count = spriteCount < spriteCapacity ? spriteCount : spriteCapacity;
        for (int i = 0; i < count; ++i) {
            if (sprites[i] != nullptr) sprites[i]->Draw(target);
        }
    }
    if (consoleVisible) console.Render(target);
}

// The screen goes straight into the back buffer; sprites and the console
// are drawn onto the back buffer only, never onto the screen.
void KtCore::BLT_LAYER_TO_BACKBUF(unsigned char* pixels, int32_t pitch, int32_t width,
                                  int32_t height) {
    KtLayer backBuffer;
    if (backBuffer.Derive(pixels, nullptr, pitch, height, width, height) != kNoErr) return;

    if (screen.pixels != nullptr) {
        const int32_t rowBytes = screen.pitch < pitch ? screen.pitch : pitch;
        const int32_t rowCount = screen.rows < height ? screen.rows : height;
        for (int32_t y = 0; y < rowCount; ++y) {
            std::memcpy(pixels + static_cast<ptrdiff_t>(y) * pitch,
                        screen.pixels + static_cast<ptrdiff_t>(y) * screen.pitch,
                        static_cast<size_t>(rowBytes));
        }
    }
    DRAW_OVERLAYS(backBuffer);
}

// The frame turned a quarter counter-clockwise: source pixel (x, y) lands at
// (y, pitch - 1 - x). Output row j is source column pitch - 1 - j read
// downward, gathered four source rows at a time into one 32-bit group whose
// lowest byte is the upper row.
void KtCore::BLT_ROTATED_TO_BACKBUF(unsigned char* pixels, int32_t pitch, int32_t width,
                                    int32_t height) {
    if (rotated.pixels == nullptr || screen.pixels == nullptr) return;
    screen.Copy(rotated, 0, 0, 0, 0, screen.width, screen.height);
    DRAW_OVERLAYS(rotated);

    const int32_t sourcePitch = rotated.pitch;
    const int32_t outRows = sourcePitch < height ? sourcePitch : height;
    const int32_t sourceRows = rotated.rows < width ? rotated.rows : width;
    const int32_t groups = sourceRows / 4;
    for (int32_t j = 0; j < outRows; ++j) {
        const unsigned char* p = rotated.pixels + (sourcePitch - 1 - j);
        unsigned char* out = pixels + static_cast<ptrdiff_t>(j) * pitch;
        for (int32_t g = 0; g < groups; ++g) {
            const unsigned char group[4] = {p[0], p[sourcePitch], p[2 * sourcePitch],
                                            p[3 * sourcePitch]};
            std::memcpy(out, group, sizeof group);
            out += 4;
            p += 4 * static_cast<ptrdiff_t>(sourcePitch);
        }
    }
}
