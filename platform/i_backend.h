// Platform layer, inside only: the two back ends behind the interface.
//
// Each back end (SDL: a real window and devices; headless: no window, no
// pacing, scripted input) fills one table of functions per device. The
// start-up (I_SystemInit) chooses one set of tables, and the public I_*
// functions of i_system.h, i_video.h, i_input.h, i_sound.h and i_dialog.h
// check their arguments and call through the chosen table, so no generic
// file has to ask which back end runs. A window and a sound device keep the
// table they were opened with: one opened before a switch of back ends is
// still served, and closed, by its own.
//
// Before the first start-up and after a shut-down no back end runs. The
// counter is then the steady clock with real sleeping and no events are
// read; the devices are the idle back end's (I_IdleBackend: SDL's on the
// desktop), so the real program can still report a failed start in an error
// box.
//
// Layering: the back ends use the services declared here (the steady
// clock, the message queue) and their own files; only the start-up refers
// to their tables.
#ifndef VANTOR_PLATFORM_I_BACKEND_H
#define VANTOR_PLATFORM_I_BACKEND_H

#include <cstdint>

#include "platform/i_input.h"
#include "platform/i_sound.h"
#include "platform/i_system.h"
#include "platform/i_video.h"

struct I_SystemBackend {
    short (*start)();  // 0, or -1 when the back end cannot come up
    void (*stop)();
    uint64_t (*counterFrequency)();
    uint64_t (*counterRead)();
    // Called only while no test override holds the counter.
    void (*sleepUntil)(uint64_t counterValue);
    // Moves waiting window events into the message queue (I_PostMessage).
    void (*pumpEvents)();
    // The calling thread's priority; 0, or -1 when refused.
    short (*setThreadPriority)(I_ThreadPriority priority);
};

// What a window is opened with; see I_VideoOpen.
struct I_VideoWindowSpec {
    const char* title = nullptr;
    int fullScreen = 0;
    int clientWidth = 0;
    int clientHeight = 0;
    int minWidth = 0;
    int minHeight = 0;
    int maxWidth = 0;
    int maxHeight = 0;
};

// Window functions are called with a window of this back end only and after
// the generic layer has checked what i_video.h promises to check (frame
// present, rectangles inside it and not empty).
struct I_VideoBackend {
    short (*init)();
    void (*shutdown)();
    int (*listModes)(uint32_t* modes, int maxModes);  // maxModes >= 1
    I_VideoWindow* (*open)(const I_VideoWindowSpec& spec);
    void (*close)(I_VideoWindow* window);  // frees the window
    void (*hide)(I_VideoWindow* window);
    // The converted copy of a new frame, and its release (also before the
    // frame is replaced or freed).
    short (*createTarget)(I_VideoWindow* window);
    void (*releaseTarget)(I_VideoWindow* window);
    short (*convert)(I_VideoWindow* window, const I_Rect& src);
    short (*present)(I_VideoWindow* window, const I_Rect& src, const I_Rect& dst, int vsync);
    short (*repaint)(I_VideoWindow* window, const I_Rect& src,
                     const I_Rect& dst);  // src empty: clear
    void (*clearDisplay)(I_VideoWindow* window, uint8_t red, uint8_t green, uint8_t blue);
    void (*resizeClient)(I_VideoWindow* window, int width, int height);  // windowed only
    void (*getClientSize)(I_VideoWindow* window, int* width, int* height);
    void (*showCursor)(int show);
    // Full screen covers the desktop; windowed, the client area and its
    // limits are spec's (the title is not used). Returns 0 or -1 (the
    // window then stays as it was).
    short (*setFullScreen)(I_VideoWindow* window, int fullScreen, const I_VideoWindowSpec& spec);
    // argb: width x height 0xAARRGGBB words, already checked.
    short (*setIcon)(I_VideoWindow* window, const uint32_t* argb, int width, int height);
};

// Argument pointers are checked by the generic layer.
struct I_InputBackend {
    short (*init)();
    void (*shutdown)();
    void (*poll)();
    short (*readKeyboard)(uint8_t keys[256]);
    short (*readMouse)(int32_t* dx, int32_t* dy, int32_t* dz, uint32_t* buttons);
    int (*joystickCount)();
    const char* (*joystickName)(int index);
    short (*readJoystick)(int index, I_JoystickState* state);
};

struct I_SoundBackend;

// The part of a sound device both back ends share; each back end allocates
// (and frees) its own device built on it.
struct I_SoundDevice {
    I_SoundDevice(const I_SoundBackend* owner, I_SoundMixFunc mixFunc, void* mixUser)
        : backend(owner), mix(mixFunc), user(mixUser) {}

    const I_SoundBackend* backend;
    I_SoundMixFunc mix;
    void* user;
    int32_t bufferFrames = 0;
};

struct I_SoundBackend {
    // Returns 0 with *device set (paused), or -1; mix is not null.
    short (*open)(I_SoundMixFunc mix, void* user, I_SoundDevice** device);
    void (*pause)(I_SoundDevice* device, int pause);
    void (*close)(I_SoundDevice* device);  // frees the device
};

struct I_DialogBackend {
    short (*showErrorBox)(const char* caption, const char* text);
};

struct I_Backend {
    int headless;  // what I_IsHeadless reports
    const I_SystemBackend* system;
    const I_VideoBackend* video;
    const I_InputBackend* input;
    const I_SoundBackend* sound;
    const I_DialogBackend* dialog;
};

// Each back end's tables.
extern const I_SystemBackend kISdlSystem;
extern const I_VideoBackend kISdlVideo;
extern const I_InputBackend kISdlInput;
extern const I_SoundBackend kISdlSound;
extern const I_DialogBackend kISdlDialog;
extern const I_SystemBackend kIHeadlessSystem;
extern const I_VideoBackend kIHeadlessVideo;
extern const I_InputBackend kIHeadlessInput;
extern const I_SoundBackend kIHeadlessSound;
extern const I_DialogBackend kIHeadlessDialog;

// The tables that serve while no back end runs: SDL's on the desktop (so
// that a failed start can still be reported in an error box), the page's
// in the web build. Defined with the start-up, the one place that names a
// build's back ends.
const I_Backend& I_IdleBackend();

// The running back end, or null while none runs. Set only by the start-up;
// read from any thread (audio workers read the counter).
const I_Backend* I_ActiveBackend();
void I_SetActiveBackend(const I_Backend* backend);

// Registers, once, what makes I_SystemExiting report the process's exit.
// Called at start-up, after the engine's static objects were built, so it
// runs before they are destroyed.
void I_WatchProcessExit();

// Makes SIGUSR1 set what I_TakeStatusRequest reports (the SDL back end's
// start-up calls it; tests and the headless runner keep the default).
void I_WatchStatusSignal();

// The steady clock: the monotonic clock in nanoseconds, plus however far a
// back end without real pacing has moved it forward. Never goes back.
constexpr uint64_t kINanosPerSecond = 1000000000ull;
uint64_t I_SteadyCounterRead();
void I_SteadyCounterAdvance(uint64_t nanos);
// Waits in real time until the counter (I_CounterRead) reaches the target,
// sleeping on absolute deadlines of the monotonic clock (no spinning).
void I_SleepInRealTime(uint64_t counterValue);
// Counter counts in nanoseconds, rounded up (a wait so long never ends
// early); saturates at UINT64_MAX, as does a frequency of 0.
uint64_t I_CountsToNanosRoundedUp(uint64_t counts, uint64_t frequency);
// The monotonic clock's reading at which a counter of the given frequency,
// now at counterNow while the monotonic clock reads monotonicNow, reaches
// counterTarget; never more than maxWaitNanos ahead, and monotonicNow for a
// target already reached. What I_SleepInRealTime sleeps to.
uint64_t I_MonotonicDeadline(uint64_t counterTarget, uint64_t counterNow, uint64_t frequency,
                             uint64_t monotonicNow, uint64_t maxWaitNanos);

// Empties the message queue (a new back end starts without old messages).
void I_ClearMessages();

#endif
