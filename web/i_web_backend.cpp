// The web build's back end: the page's canvas instead of a window, the
// page's keyboard and gamepads, and a sound device the page pulls once a
// frame. It names no SDL: in the browser the page owns the display, and the
// engine's frame reaches the canvas as the 8-bit picture turned into RGBA
// through the palette in force when it was presented. The counter is the
// steady clock.
//
// Nothing here may block: a wait would freeze the page. The viewer calls
// for each frame from the browser's animation frames and never waits. The
// game runs its own loops, so its program gives the back end a way to
// yield to the browser (I_WebSetWaits): frame pacing's sleep and every
// presented frame hand control back until the page resumes the game.
// Without threads, the audio workers' steps run in the frame too, before
// each buffer of sound the frame pulls.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "platform/i_backend.h"
#include "platform/i_dialog.h"
#include "platform/i_input.h"
#include "platform/i_joystick_place.h"
#include "platform/i_sound.h"
#include "platform/i_system.h"
#include "platform/i_video.h"
#include "platform/i_video_frame.h"
#include "web/i_web.h"

namespace {

// ---------------------------------------------------------------------------
// System

short SystemStart() { return 0; }
void SystemStop() {}
uint64_t CounterFrequency() { return kINanosPerSecond; }
uint64_t CounterRead() { return I_SteadyCounterRead(); }
I_WebWaits gWaits;
bool gYieldedSincePresent = false;

void SleepUntil(uint64_t counterValue) {
    if (gWaits.sleepUntil == nullptr) return;
    gWaits.sleepUntil(counterValue);
    gYieldedSincePresent = true;
}

void PumpEvents() {}

// The page runs no worker threads, so there is no priority to ask for.
short SetThreadPriority(I_ThreadPriority) { return -1; }

const I_SystemBackend kWebSystem = {SystemStart, SystemStop, CounterFrequency, CounterRead,
                                    SleepUntil,  PumpEvents, SetThreadPriority};

// ---------------------------------------------------------------------------
// Display

const int kCanvasWidth = 320;
const int kCanvasHeight = 240;

struct WebWindow : I_VideoWindow {
    WebWindow(const I_VideoBackend* owner, int fullScreenWindow)
        : I_VideoWindow(owner, fullScreenWindow) {}

    unsigned char* shown = nullptr;  // the canvas's picture, RGBA
    int32_t shownWidth = 0;
    int32_t shownHeight = 0;
    uint32_t framesPresented = 0;
    int clientWidth = 0;
    int clientHeight = 0;
};

// The one window the page shows (the engine opens one).
WebWindow* gShownWindow = nullptr;

extern const I_VideoBackend kWebVideo;

WebWindow* AsWeb(I_VideoWindow* window) { return static_cast<WebWindow*>(window); }

short VideoInit() { return kNoErr; }
void VideoShutdown() {}

int ListModes(uint32_t* modes, int) {
    modes[0] = I_VideoPackMode(kCanvasWidth, kCanvasHeight);
    return 1;
}

I_VideoWindow* Open(const I_VideoWindowSpec& spec) {
    auto* window = new (std::nothrow) WebWindow(&kWebVideo, spec.fullScreen);
    if (window == nullptr) return nullptr;
    window->clientWidth = spec.fullScreen ? kCanvasWidth : std::max(spec.clientWidth, 0);
    window->clientHeight = spec.fullScreen ? kCanvasHeight : std::max(spec.clientHeight, 0);
    gShownWindow = window;
    return window;
}

void ReleaseTarget(I_VideoWindow* window) {
    WebWindow* web = AsWeb(window);
    delete[] web->shown;
    web->shown = nullptr;
    web->shownWidth = 0;
    web->shownHeight = 0;
}

void Close(I_VideoWindow* window) {
    ReleaseTarget(window);
    I_VideoFreeFrame(window);
    if (gShownWindow == window) gShownWindow = nullptr;
    delete AsWeb(window);
}

void Hide(I_VideoWindow*) {}
short CreateTarget(I_VideoWindow* window) {
    WebWindow* web = AsWeb(window);
    const size_t bytes = static_cast<size_t>(window->width) * window->height * 4;
    web->shown = new (std::nothrow) unsigned char[bytes]();
    if (web->shown == nullptr) return kErrNoMemEngine;
    web->shownWidth = window->width;
    web->shownHeight = window->height;
    return kNoErr;
}

// The conversion happens when the frame is presented, with the palette of
// that moment, as a display shows it.
short Convert(I_VideoWindow*, const I_Rect&) { return kNoErr; }

void ShowRows(WebWindow* web, const I_Rect& src) {
    const int32_t width = I_VideoRectWidth(src);
    const int32_t height = I_VideoRectHeight(src);
    if (width != web->shownWidth || height != web->shownHeight) {
        // The canvas shows the source rectangle; it takes its size.
        web->shownWidth = width;
        web->shownHeight = height;
    }
    for (int32_t y = 0; y < height; ++y) {
        const unsigned char* row =
            web->pixels + static_cast<size_t>(src.top + y) * web->pitch + src.left;
        unsigned char* out = web->shown + static_cast<size_t>(y) * width * 4;
        for (int32_t x = 0; x < width; ++x) {
            const unsigned char* rgb = web->paletteRGB + row[x] * 3;
            out[0] = rgb[0];
            out[1] = rgb[1];
            out[2] = rgb[2];
            out[3] = 255;
            out += 4;
        }
    }
}

// The page learns of the frame, the audio workers take their step, and a
// game that has not yielded since the last frame (paced to the display, or
// late for the clock) yields now: the browser gets its turn every frame.
void AfterPresent(int vsync) {
    I_WebSoundFrame();
    if (gWaits.presented == nullptr) return;
    gWaits.presented(vsync != 0 || !gYieldedSincePresent);
    gYieldedSincePresent = false;
}

short Present(I_VideoWindow* window, const I_Rect& src, const I_Rect&, int vsync) {
    WebWindow* web = AsWeb(window);
    if (web->shown == nullptr) return kErrPlatform;
    ShowRows(web, src);
    web->framesPresented += 1;
    AfterPresent(vsync);
    return kNoErr;
}

short Repaint(I_VideoWindow* window, const I_Rect& src, const I_Rect& dst) {
    if (I_VideoRectEmpty(src)) return kNoErr;
    return Present(window, src, dst, 0);
}

void ClearDisplay(I_VideoWindow*, uint8_t, uint8_t, uint8_t) {}

void ResizeClient(I_VideoWindow* window, int width, int height) {
    AsWeb(window)->clientWidth = std::max(width, 0);
    AsWeb(window)->clientHeight = std::max(height, 0);
}

void GetClientSize(I_VideoWindow* window, int* width, int* height) {
    *width = AsWeb(window)->clientWidth;
    *height = AsWeb(window)->clientHeight;
}

void ShowCursor(int) {}

// The canvas has one size and the page its own icon: neither can change.
short SetFullScreen(I_VideoWindow*, int, const I_VideoWindowSpec&) { return -1; }
short SetIcon(I_VideoWindow*, const uint32_t*, int, int) { return -1; }

const I_VideoBackend kWebVideo = {
    VideoInit,    VideoShutdown, ListModes,  Open,          Close,   Hide,
    CreateTarget, ReleaseTarget, Convert,    Present,       Repaint, ClearDisplay,
    ResizeClient, GetClientSize, ShowCursor, SetFullScreen, SetIcon,
};

// ---------------------------------------------------------------------------
// Input: the keys and gamepads the page reports (I_WebKey, I_WebPad); the
// viewer reports none.

uint8_t gKeys[256] = {};

short InputInit() { return 0; }
void InputShutdown() {}
void InputPoll() {}
short ReadKeyboard(uint8_t keys[256]) {
    std::memcpy(keys, gKeys, sizeof gKeys);
    return 0;
}
short ReadMouse(int32_t* dx, int32_t* dy, int32_t* dz, uint32_t* buttons) {
    *dx = *dy = *dz = 0;
    *buttons = 0;
    return 0;
}
// The page's gamepads, as the page reports them once a frame (I_WebPad), in
// the list the engine numbers its controllers by: each pad the page shows
// for the first time is appended, a pad that leaves keeps its entry and
// reads gone, and a pad that comes back with the identity of one that left
// (the Gamepad API's id: its name, vendor and product) takes that entry
// back, as on the desktop. The page's own gamepad index is only where the
// page found it: browsers hand a freed index to the next pad plugged in.
struct WebPad {
    std::string identity;
    bool attached = false;
    I_JoystickState state;
};

std::vector<WebPad> gPads;
int gPadOfPageIndex[kIWebPageGamepads];
bool gPadIndicesCleared = false;
char gPadName[kIWebPadNameBytes] = {};

void ClearPageIndices() {
    if (gPadIndicesCleared) return;
    for (int& pad : gPadOfPageIndex) pad = -1;
    gPadIndicesCleared = true;
}

int32_t AxisDirection(int value) { return value > 0 ? 1 : value < 0 ? -1 : 0; }

int JoystickCount() { return static_cast<int>(gPads.size()); }
const char* JoystickName(int index) {
    if (index < 0 || index >= JoystickCount()) return nullptr;
    return gPads[static_cast<size_t>(index)].identity.c_str();
}
short ReadJoystick(int index, I_JoystickState* state) {
    if (index < 0 || index >= JoystickCount()) return -1;
    const WebPad& pad = gPads[static_cast<size_t>(index)];
    if (!pad.attached) return kIJoystickGone;
    *state = pad.state;
    return 0;
}

const I_InputBackend kWebInput = {InputInit, InputShutdown, InputPoll,    ReadKeyboard,
                                  ReadMouse, JoystickCount, JoystickName, ReadJoystick};

// ---------------------------------------------------------------------------
// Sound: no device thread. The page's output is pulled in the frame, on the
// thread the game runs on: every presented frame takes the frames of the
// game time it stands for (I_WebSoundFrame) and hands them to the page's
// sink. Without a sink (the viewer) nothing is pulled and the workers only
// take their step.

extern const I_SoundBackend kWebSound;

struct WebSoundDevice : I_SoundDevice {
    WebSoundDevice(I_SoundMixFunc mixFunc, void* mixUser)
        : I_SoundDevice(&kWebSound, mixFunc, mixUser) {}

    int paused = 1;
};

// The one device the page has: the engine opens one.
WebSoundDevice* gSoundDevice = nullptr;
I_WebAudioSink gAudioSink = nullptr;
uint64_t gGameFramesSounded = 0;

// One game frame's frames, interleaved stereo: 735 at 60 frames a second.
constexpr int32_t kFrameAudioLimit = 1024;
static_assert(kISoundRate / kIWebGameFramesPerSecond < kFrameAudioLimit,
              "a game frame's sound fits the frame's buffer");
int16_t gFrameAudio[kFrameAudioLimit * kISoundChannels];

short SoundOpen(I_SoundMixFunc mix, void* user, I_SoundDevice** device) {
    if (gSoundDevice != nullptr) return -1;
    auto* opened = new (std::nothrow) WebSoundDevice(mix, user);
    if (opened == nullptr) return -1;
    opened->bufferFrames = kISoundBufferFrames;
    gSoundDevice = opened;
    *device = opened;
    return 0;
}
void SoundPause(I_SoundDevice* device, int pause) {
    static_cast<WebSoundDevice*>(device)->paused = pause != 0;
}
void SoundClose(I_SoundDevice* device) {
    if (gSoundDevice == device) gSoundDevice = nullptr;
    delete static_cast<WebSoundDevice*>(device);
}

const I_SoundBackend kWebSound = {SoundOpen, SoundPause, SoundClose};

// The workers step before every device buffer is taken, as a device thread
// would find its streams refilled between two callbacks: no buffer reads a
// segment its writer has not had the chance to write.
void PullFrameAudio(int32_t frames) {
    for (int32_t done = 0; done < frames;) {
        const int32_t chunk = std::min(frames - done, kISoundBufferFrames);
        int16_t* out = gFrameAudio + static_cast<size_t>(done) * kISoundChannels;
        I_RunCooperativeWorkers();
        if (gSoundDevice != nullptr && !gSoundDevice->paused) {
            gSoundDevice->mix(gSoundDevice->user, out, chunk);
        } else {
            std::memset(out, 0, static_cast<size_t>(chunk) * kISoundBytesPerFrame);
        }
        done += chunk;
    }
}

// ---------------------------------------------------------------------------
// Error boxes go to the browser's console.

short ShowErrorBox(const char* caption, const char* text) {
    std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "",
                 text != nullptr ? text : "");
    return 0;
}

const I_DialogBackend kWebDialog = {ShowErrorBox};

const I_Backend kWebBackend = {
    0,  // a real display, paced from outside
    &kWebSystem, &kWebVideo, &kWebInput, &kWebSound, &kWebDialog,
};

}  // namespace

// ---------------------------------------------------------------------------
// Start-up: the web build has this one back end.

const I_Backend& I_IdleBackend() { return kWebBackend; }

short I_SystemInit(int) {
    I_WatchProcessExit();
    if (I_ActiveBackend() == &kWebBackend) return 0;
    if (kWebBackend.system->start() != 0) return -1;
    I_ClearMessages();
    I_SetActiveBackend(&kWebBackend);
    return 0;
}

void I_SystemShutdown() {
    const I_Backend* running = I_ActiveBackend();
    if (running != nullptr) running->system->stop();
    I_SetActiveBackend(nullptr);
    I_ClearMessages();
}

const unsigned char* I_WebFrame() {
    return gShownWindow != nullptr && gShownWindow->framesPresented > 0 ? gShownWindow->shown
                                                                        : nullptr;
}
int32_t I_WebFrameWidth() { return gShownWindow != nullptr ? gShownWindow->shownWidth : 0; }
int32_t I_WebFrameHeight() { return gShownWindow != nullptr ? gShownWindow->shownHeight : 0; }
uint32_t I_WebFramesPresented() {
    return gShownWindow != nullptr ? gShownWindow->framesPresented : 0;
}

void I_WebSetWaits(const I_WebWaits& waits) {
    gWaits = waits;
    gYieldedSincePresent = false;
}

void I_WebKey(int scanCode, int down) {
    if (scanCode <= 0 || scanCode > 255) return;
    gKeys[scanCode] = down != 0;
}

void I_WebKeyMessage(int virtualKey, int alt) {
    if (virtualKey <= 0 || virtualKey > 255) return;
    I_Message message;
    message.type = alt ? kIMsgSysKeyDown : kIMsgKeyDown;
    message.param = virtualKey;
    I_PostMessage(message);
}

void I_WebReleaseKeys() { std::memset(gKeys, 0, sizeof gKeys); }

char* I_WebPadNameBuffer() { return gPadName; }

void I_WebPad(int pageIndex, int connected, int buttons, int axisX, int axisY, int axisZ) {
    if (pageIndex < 0 || pageIndex >= kIWebPageGamepads) return;
    ClearPageIndices();
    gPadName[sizeof gPadName - 1] = '\0';
    const std::string identity(gPadName);
    int& entry = gPadOfPageIndex[pageIndex];
    // Another pad in the same place: the one before it left between reports.
    if (entry >= 0 && (!connected || gPads[static_cast<size_t>(entry)].identity != identity)) {
        gPads[static_cast<size_t>(entry)].attached = false;
        entry = -1;
    }
    if (!connected) return;
    if (entry < 0) {
        int returning =
            I_JoystickReturningIndex(gPads, identity, [](const WebPad& pad) { return !pad.attached; });
        if (returning < 0) {
            // A page that keeps inventing pads gets no more entries than the
            // most the engine could ever be offered.
            if (gPads.size() >= static_cast<size_t>(kIHeadlessMaxJoysticks)) return;
            gPads.emplace_back();
            returning = static_cast<int>(gPads.size()) - 1;
        }
        WebPad& pad = gPads[static_cast<size_t>(returning)];
        pad.identity = identity;
        pad.attached = true;
        entry = returning;
    }
    I_JoystickState& state = gPads[static_cast<size_t>(entry)].state;
    state.buttons = static_cast<uint16_t>(buttons & 0xFFFF);
    state.axisX = AxisDirection(axisX);
    state.axisY = AxisDirection(axisY);
    state.axisZ = AxisDirection(axisZ);
}

int32_t I_WebFramesForGameFrame(uint64_t frame) {
    // Whole frames from the start of game time to each frame's start: the
    // remainder of one frame is carried into the next, so that over any
    // number of frames exactly rate x seconds are taken.
    const auto start = [](uint64_t n) { return n * kISoundRate / kIWebGameFramesPerSecond; };
    return static_cast<int32_t>(start(frame + 1) - start(frame));
}

void I_WebSetAudioSink(I_WebAudioSink sink) { gAudioSink = sink; }

int32_t I_WebSoundFrame() {
    if (gAudioSink == nullptr) {
        I_RunCooperativeWorkers();
        return 0;
    }
    const int32_t frames = I_WebFramesForGameFrame(gGameFramesSounded);
    ++gGameFramesSounded;
    PullFrameAudio(frames);
    gAudioSink(gFrameAudio, frames);
    return frames;
}
