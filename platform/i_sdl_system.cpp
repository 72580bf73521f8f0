// The SDL back end's system table: SDL's start-up, its performance counter
// with real sleeping, and its event queue translated into the engine's few
// window messages.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/i_backend.h"
#include "platform/i_sdl_error.h"
#include "platform/i_system.h"

namespace {

// Position of the next file within the drop in progress.
int gDropIndex = 0;

// Event types the engine never looks at. Left enabled, a moving mouse or text
// input would fill SDL's queue between two frames.
void IgnoreUnusedEvents() {
    static const Uint32 kIgnored[] = {
        SDL_KEYUP,        SDL_TEXTEDITING,     SDL_TEXTINPUT,       SDL_KEYMAPCHANGED,
        SDL_MOUSEMOTION,  SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP,   SDL_MOUSEWHEEL,
        SDL_FINGERDOWN,   SDL_FINGERUP,        SDL_FINGERMOTION,    SDL_DOLLARGESTURE,
        SDL_DOLLARRECORD, SDL_MULTIGESTURE,    SDL_CLIPBOARDUPDATE, SDL_SENSORUPDATE,
        SDL_SYSWMEVENT,   SDL_DROPTEXT,
    };
    for (Uint32 type : kIgnored) SDL_EventState(type, SDL_IGNORE);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
}

// Virtual-key codes of the keys the window procedure or the game may care
// about; 0 for every other key (dropped).
int VirtualKeyOf(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z) return 'A' + static_cast<int>(key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9) return '0' + static_cast<int>(key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12) return 112 + static_cast<int>(key - SDLK_F1);
    switch (key) {
    case SDLK_ESCAPE:
        return 27;
    case SDLK_RETURN:
        return 13;
    case SDLK_KP_ENTER:
        return 13;
    case SDLK_SPACE:
        return 32;
    case SDLK_LEFT:
        return 37;
    case SDLK_UP:
        return 38;
    case SDLK_RIGHT:
        return 39;
    case SDLK_DOWN:
        return 40;
    default:
        return 0;
    }
}

// Turns one window event into a message; returns 0 for those not wanted.
int TranslateWindowEvent(const SDL_WindowEvent& event, I_Message* out) {
    switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE:
        out->type = kIMsgClose;
        return 1;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        out->type = kIMsgSize;
        out->x = event.data1;
        out->y = event.data2;
        return 1;
    case SDL_WINDOWEVENT_MOVED:
        out->type = kIMsgMove;
        out->x = event.data1;
        out->y = event.data2;
        return 1;
    case SDL_WINDOWEVENT_EXPOSED:
        out->type = kIMsgPaint;
        return 1;
    default:
        return 0;
    }
}

void CopyDroppedPath(const char* file, I_Message* out) {
    // A path that does not fit is useless cut short: it would name another
    // file. It arrives as an empty path instead, which the game ignores.
    const size_t length = std::strlen(file);
    if (length < sizeof out->path)
        std::memcpy(out->path, file, length + 1);
    else
        out->path[0] = '\0';
}

// The files of one drop are numbered from 0 in param, so the window can tell
// the first of several. Frees the path SDL allocated for the event.
int TranslateDropEvent(SDL_Event& event, I_Message* out) {
    if (event.type != SDL_DROPFILE) gDropIndex = 0;
    char* file = event.drop.file;
    int taken = 0;
    if (event.type == SDL_DROPFILE && file != nullptr) {
        out->type = kIMsgDropFile;
        out->param = gDropIndex++;
        CopyDroppedPath(file, out);
        taken = 1;
    }
    if (file != nullptr) SDL_free(file);
    return taken;
}

// Returns 1 and fills *out when the event becomes a message. Frees what SDL
// allocated for the event in every case.
int TranslateEvent(SDL_Event& event, I_Message* out) {
    *out = I_Message{};
    switch (event.type) {
    case SDL_QUIT:
        out->type = kIMsgClose;
        return 1;
    case SDL_WINDOWEVENT:
        return TranslateWindowEvent(event.window, out);
    case SDL_KEYDOWN: {
        // Auto-repeat would flood the two messages a frame takes in.
        if (event.key.repeat) return 0;
        const int virtualKey = VirtualKeyOf(event.key.keysym.sym);
        if (virtualKey == 0) return 0;
        // With Alt held a key is the window manager's, as Alt+Enter is.
        out->type = (event.key.keysym.mod & KMOD_ALT) ? kIMsgSysKeyDown : kIMsgKeyDown;
        out->param = virtualKey;
        return 1;
    }
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE:
        return TranslateDropEvent(event, out);
    default:
        return 0;
    }
}

// Moves every waiting SDL event into the queue, translated and in their
// order, and discards the rest. Controller events go too: the input back end
// reads the devices' state and finds new controllers by polling, not from
// events.
void PumpEvents() {
    SDL_PumpEvents();
    SDL_Event events[32];
    for (;;) {
        const int count = SDL_PeepEvents(events, 32, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        if (count <= 0) break;
        for (int i = 0; i < count; ++i) {
            I_Message message;
            if (TranslateEvent(events[i], &message)) I_PostMessage(message);
        }
    }
}

// SDL's drivers that draw nowhere a player can see: without an X or Wayland
// display SDL falls back to "offscreen" on its own, and the game would then
// run on, unseen and impossible to close. Only a driver asked for by name
// (SDL_VIDEODRIVER) may be one of these.
bool IsScreenlessDriver(const char* driver) {
    return driver != nullptr &&
           (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

bool VideoDriverAskedFor() {
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    return asked != nullptr && asked[0] != '\0';
}

// Mesa's software rasterizer (llvmpipe: what draws where no GPU driver
// does) starts a thread per core and wakes every one of them for each
// frame. For the one textured rectangle a frame is, waking fifteen threads
// costs the main thread more than the drawing: two draw even a full-screen
// picture well inside a frame. A value the player set wins; GPU drivers
// never read it.
void LimitSoftwareRasterThreads() { setenv("LP_NUM_THREADS", "2", 0); }

short Start() {
    LimitSoftwareRasterThreads();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        I_SdlError("cannot start the display");
        return -1;
    }
    if (IsScreenlessDriver(SDL_GetCurrentVideoDriver()) && !VideoDriverAskedFor()) {
        SDL_Quit();
        std::fprintf(stderr,
                     "Vantor: no display to open the window on (neither DISPLAY nor "
                     "WAYLAND_DISPLAY reaches one).\n");
        return -1;
    }
    IgnoreUnusedEvents();
    I_WatchStatusSignal();
    return 0;
}

void Stop() { SDL_Quit(); }

// The steady clock rather than SDL's counter: SDL counts on the raw
// monotonic clock, which the kernel cannot sleep on, while pacing sleeps to
// absolute deadlines of the monotonic clock itself.
uint64_t CounterFrequency() { return kINanosPerSecond; }

// SDL asks the desktop's real-time service (RealtimeKit over D-Bus) where
// the process may not raise its own priority; where neither works the
// call fails and the thread keeps its priority.
short SetThreadPriority(I_ThreadPriority priority) {
    SDL_ThreadPriority wanted = SDL_THREAD_PRIORITY_NORMAL;
    if (priority == kIThreadPriorityAboveNormal)
        wanted = SDL_THREAD_PRIORITY_HIGH;
    else if (priority == kIThreadPriorityHighest)
        wanted = SDL_THREAD_PRIORITY_TIME_CRITICAL;
    return SDL_SetThreadPriority(wanted) == 0 ? 0 : -1;
}

}  // namespace

const I_SystemBackend kISdlSystem = {
    Start,
    Stop,
    CounterFrequency,
    I_SteadyCounterRead,
    I_SleepInRealTime,
    PumpEvents,
    SetThreadPriority,
};

void I_SdlError(const char* what) {
    std::fprintf(stderr, "Vantor: %s: %s\n", what, SDL_GetError());
}
