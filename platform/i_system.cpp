// Platform layer: start-up, the high-resolution counter, sleeping and the
// message queue, for both back ends.
//
// SDL back end: SDL's performance counter, SDL's event queue translated into
// the engine's few window messages. Headless back end: no SDL at all; the
// counter is the monotonic clock, sleeping never really waits (the counter is
// moved forward instead, so frame pacing still sees time pass), and the queue
// holds only posted messages.
#include "platform/i_system.h"

#include "platform/i_headless.h"

#include <SDL.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <cstdlib>
#include <mutex>

namespace {

enum class Backend { kNone, kSdl, kHeadless };

// Read by audio workers through the counter, so atomic.
std::atomic<Backend> gBackend{Backend::kNone};

constexpr uint64_t kNanosPerSecond = 1000000000ull;

// The part of a wait that is slept; the rest is spun with yields because a
// sleep may overshoot by a scheduler slice.
constexpr uint64_t kSpinNanos = 500000ull;  // 0.5 ms
// Longest single sleep, so a far target never blocks without looking again.
constexpr uint64_t kMaxSleepNanos = 100000000ull;  // 100 ms

// Headless: how far the counter has been moved ahead of the monotonic clock
// by "sleeps" that did not wait. Audio workers may read the counter, so the
// offset is atomic.
std::atomic<uint64_t> gHeadlessOffset{0};

// Tests: the counter standing still (see I_SetCounterOverrideForTests).
std::atomic<bool> gCounterOverridden{false};
std::atomic<uint64_t> gCounterOverride{0};

// One queue for translated and posted messages, in arrival order. Posting is
// allowed from any thread, as with the window manager it stands for.
std::mutex gQueueMutex;
std::deque<I_Message> gQueue;

// Position of the next file within the drop in progress.
int gDropIndex = 0;

uint64_t MonotonicNanos()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

void SleepNanos(uint64_t nanos)
{
    timespec request{};
    request.tv_sec = static_cast<time_t>(nanos / kNanosPerSecond);
    request.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

// Counter counts to nanoseconds without overflowing for any span.
uint64_t CountsToNanos(uint64_t counts, uint64_t frequency)
{
    if (frequency == kNanosPerSecond) return counts;
    const unsigned __int128 nanos =
        static_cast<unsigned __int128>(counts) * kNanosPerSecond / frequency;
    return nanos > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(nanos);
}

// ---------------------------------------------------------------------------
// SDL event translation

// Event types the engine never looks at. Left enabled, a moving mouse or text
// input would fill SDL's queue between two frames.
void IgnoreUnusedEvents()
{
    static const Uint32 kIgnored[] = {
        SDL_KEYUP,           SDL_TEXTEDITING,     SDL_TEXTINPUT,        SDL_KEYMAPCHANGED,
        SDL_MOUSEMOTION,     SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP,    SDL_MOUSEWHEEL,
        SDL_FINGERDOWN,      SDL_FINGERUP,        SDL_FINGERMOTION,     SDL_DOLLARGESTURE,
        SDL_DOLLARRECORD,    SDL_MULTIGESTURE,    SDL_CLIPBOARDUPDATE,  SDL_SENSORUPDATE,
        SDL_SYSWMEVENT,      SDL_DROPTEXT,
    };
    for (Uint32 type : kIgnored) SDL_EventState(type, SDL_IGNORE);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
}

// Virtual-key codes of the keys the window procedure or the game may care
// about; 0 for every other key (dropped).
int VirtualKeyOf(SDL_Keycode key)
{
    if (key >= SDLK_a && key <= SDLK_z) return 'A' + static_cast<int>(key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9) return '0' + static_cast<int>(key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12) return 112 + static_cast<int>(key - SDLK_F1);
    switch (key) {
    case SDLK_ESCAPE: return 27;
    case SDLK_RETURN: return 13;
    case SDLK_KP_ENTER: return 13;
    case SDLK_SPACE: return 32;
    case SDLK_LEFT: return 37;
    case SDLK_UP: return 38;
    case SDLK_RIGHT: return 39;
    case SDLK_DOWN: return 40;
    default: return 0;
    }
}

// Turns one window event into a message; returns 0 for those not wanted.
int TranslateWindowEvent(const SDL_WindowEvent& event, I_Message* out)
{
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

void CopyDroppedPath(const char* file, I_Message* out)
{
    // A path that does not fit is useless cut short: it would name another
    // file. It arrives as an empty path instead, which the game ignores.
    const size_t length = std::strlen(file);
    if (length < sizeof out->path) std::memcpy(out->path, file, length + 1);
    else out->path[0] = '\0';
}

// Returns 1 and fills *out when the event becomes a message. Frees what SDL
// allocated for the event in every case.
int TranslateEvent(SDL_Event& event, I_Message* out)
{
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
        out->type = kIMsgKeyDown;
        out->param = virtualKey;
        return 1;
    }
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE: {
        // The files of one drop are numbered from 0 in param, so the window
        // can tell the first of several.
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
    default:
        return 0;
    }
}

// Moves every waiting SDL event into the queue, translated and in their
// order, and discards the rest. Controller events go too: the input layer
// reads the devices' state and finds new controllers by polling, not from
// events.
void PumpSdlEvents()
{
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

}  // namespace

// ---------------------------------------------------------------------------
// Start-up

namespace {
// Set by the C library's exit sequence. When something below us (Xlib on a
// lost display connection, for one) calls exit() while the game runs, the
// static engine objects are destroyed with the platform still up; their
// teardown must then not wait on a connection that is gone.
bool gProcessExiting = false;
void MarkProcessExiting() { gProcessExiting = true; }
}  // namespace

int I_SystemExiting()
{
    return gProcessExiting ? 1 : 0;
}

short I_SystemInit(int headless)
{
    // Registered after the engine's static objects were built, so it runs
    // before they are destroyed.
    static const bool exitHookInstalled = (std::atexit(MarkProcessExiting) == 0);
    (void)exitHookInstalled;
    const Backend wanted = headless ? Backend::kHeadless : Backend::kSdl;
    if (gBackend == wanted) return 0;
    if (gBackend != Backend::kNone) I_SystemShutdown();

    if (wanted == Backend::kSdl) {
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return -1;
        IgnoreUnusedEvents();
    }
    {
        std::lock_guard<std::mutex> lock(gQueueMutex);
        gQueue.clear();
    }
    // Every session starts without a script and counts frames from 0.
    if (wanted == Backend::kHeadless) I_HeadlessClearScript();
    gBackend = wanted;
    return 0;
}

void I_SystemShutdown()
{
    if (gBackend == Backend::kSdl) SDL_Quit();
    if (gBackend == Backend::kHeadless) {
        I_HeadlessClearScript();
        I_HeadlessSetFrameObserver(nullptr);
    }
    gBackend = Backend::kNone;
    std::lock_guard<std::mutex> lock(gQueueMutex);
    gQueue.clear();
}

int I_IsHeadless()
{
    return gBackend == Backend::kHeadless ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Counter and sleeping

uint64_t I_CounterFrequency()
{
    if (gBackend == Backend::kSdl) {
        const uint64_t frequency = SDL_GetPerformanceFrequency();
        if (frequency != 0) return frequency;
    }
    return kNanosPerSecond;
}

uint64_t I_CounterRead()
{
    if (gCounterOverridden.load()) return gCounterOverride.load();
    if (gBackend == Backend::kSdl) return SDL_GetPerformanceCounter();
    return MonotonicNanos() + gHeadlessOffset.load();
}

void I_YieldProcessor()
{
    sched_yield();
}

void I_SleepUntil(uint64_t counterValue)
{
    if (gCounterOverridden.load()) {
        if (gCounterOverride.load() < counterValue) gCounterOverride.store(counterValue);
        return;
    }
    if (gBackend == Backend::kHeadless) {
        // No pacing without a display: time jumps to the target instead.
        const uint64_t now = I_CounterRead();
        if (now < counterValue) gHeadlessOffset.fetch_add(counterValue - now);
        return;
    }

    // Sleep in one piece to just before the target, then spin the last
    // fraction: accurate to the microsecond and nearly free for the CPU.
    const uint64_t frequency = I_CounterFrequency();
    for (;;) {
        const uint64_t now = I_CounterRead();
        if (now >= counterValue) return;
        const uint64_t remaining = CountsToNanos(counterValue - now, frequency);
        if (remaining > kSpinNanos) {
            const uint64_t sleep = remaining - kSpinNanos;
            SleepNanos(sleep < kMaxSleepNanos ? sleep : kMaxSleepNanos);
        } else {
            I_YieldProcessor();
        }
    }
}

void I_SetCounterOverrideForTests(int enabled, uint64_t value)
{
    gCounterOverride.store(value);
    gCounterOverridden.store(enabled != 0);
}

// ---------------------------------------------------------------------------
// Messages

int I_PeekMessage(I_Message* out, int remove)
{
    if (gBackend == Backend::kSdl) PumpSdlEvents();
    std::lock_guard<std::mutex> lock(gQueueMutex);
    if (gQueue.empty()) return 0;
    if (out != nullptr) *out = gQueue.front();
    if (remove) gQueue.pop_front();
    return 1;
}

void I_PostMessage(const I_Message& message)
{
    std::lock_guard<std::mutex> lock(gQueueMutex);
    gQueue.push_back(message);
}

void I_PostQuitMessage(int exitCode)
{
    I_Message message;
    message.type = kIMsgQuit;
    message.param = exitCode;
    I_PostMessage(message);
}
