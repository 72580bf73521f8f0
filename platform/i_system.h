// Platform layer: start-up, the high-resolution counter and the window
// manager's message queue. Everything above this layer is platform-neutral;
// only platform/ includes SDL.
//
// Two back ends share one interface: the SDL back end (a real window, real
// devices) and the headless one (no window, no pacing, input and messages
// injected by a script). Tests and the headless runner use the latter.
#ifndef VANTOR_PLATFORM_I_SYSTEM_H
#define VANTOR_PLATFORM_I_SYSTEM_H

#include <cstdint>

// Start-up and shut-down of the whole platform layer. I_SystemInit chooses
// the back end for everything that follows: I_SystemInit(1) the headless one,
// which never touches SDL, I_SystemInit(0) SDL's. Returns 0 or -1.
short I_SystemInit(int headless);
void I_SystemShutdown();
int I_IsHeadless();
// Non-zero once the process has begun to exit (exit() was called or main
// returned). Teardown that would talk to the display skips that then.
int I_SystemExiting();

// High-resolution counter.
uint64_t I_CounterFrequency();  // counts per second, never 0
uint64_t I_CounterRead();
void I_YieldProcessor();                   // a zero-length sleep
void I_SleepUntil(uint64_t counterValue);  // sleeps to the counter value, never spins

// Tests only: a counter that stands still. While enabled, I_CounterRead
// returns `value` until I_SleepUntil moves it forward to its target (at once,
// without sleeping) or this call sets it again, so frame pacing can be
// checked exactly and without real waiting. enabled 0 returns to the real
// counter.
void I_SetCounterOverrideForTests(int enabled, uint64_t value);

// Non-zero once after each SIGUSR1 the process was sent (the real
// program's back end listens for it): the engine then prints its frame
// pacing figures on standard error, for a benchmark or a curious player.
int I_TakeStatusRequest();

// Thread priority, for the audio workers that must keep the sound output
// fed: the calling thread asks for its own.
enum I_ThreadPriority : int {
    kIThreadPriorityNormal = 0,
    kIThreadPriorityAboveNormal = 1,
    kIThreadPriorityHighest = 2,
};
// Returns 0, or -1 when the system refuses (no right to raise a priority,
// no real-time service) and the thread runs on as it was. SDL's thread
// priority call, which asks the desktop's real-time service where there
// is one; the headless back end changes no thread and returns -1. Callers
// carry on either way.
short I_SetThreadPriority(I_ThreadPriority priority);
// Names the calling thread for the system's tools (top -H, perf, /proc's
// comm), cut to 15 bytes.
void I_SetThreadName(const char* name);
// Tests only: called on the asking thread with every request and its
// result; null for none.
typedef void (*I_ThreadPriorityObserver)(I_ThreadPriority priority, short result);
void I_SetThreadPriorityObserverForTests(I_ThreadPriorityObserver observer);

// Cooperative workers, for a build that cannot start threads: the web build
// runs without them, since threads in a page need SharedArrayBuffer and so
// headers of cross-origin isolation that not every server sends. There the
// audio workers register the step of their loop instead (what the thread
// would do each time it wakes, returning at once when nothing is due), and
// the back end runs every registered step in the frame, before each buffer
// of sound it pulls from the output (once a frame when it pulls none). A table of
// kICooperativeWorkerLimit entries; a worker is known by its user pointer.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define VANTOR_COOPERATIVE_WORKERS 1
#else
#define VANTOR_COOPERATIVE_WORKERS 0
#endif
constexpr int kICooperativeWorkerLimit = 8;
typedef void (*I_WorkerStep)(void* user);
// 0, or -1 when the table is full or step is null. Registering a user
// already there replaces its step.
short I_AddCooperativeWorker(I_WorkerStep step, void* user);
// Removes the worker of user (nothing when it has none).
void I_RemoveCooperativeWorker(void* user);
// Runs every registered step once; a step may remove its own worker or
// another.
void I_RunCooperativeWorkers();

// Window-manager messages. The SDL back end turns the events the engine
// cares about into these; the headless back end holds only posted ones.
enum I_MessageType : int {
    kIMsgNone = 0,
    kIMsgQuit,      // param: exit code. Ends the program's frame loop.
    kIMsgClose,     // the window's close box (or a posted close request)
    kIMsgSize,      // the client area changed size: x, y = new client width, height
    kIMsgMove,      // the window moved
    kIMsgPaint,     // the window must be repainted
    kIMsgKeyDown,   // param: virtual-key code (27 Escape, 13 Enter, 'A'..'Z', '0'..'9')
    kIMsgDropFile,  // path: a file dropped on the window
    // param: virtual-key code of a key pressed with Alt held (13: Alt+Enter)
    kIMsgSysKeyDown,
};

struct I_Message {
    int type = kIMsgNone;
    int param = 0;
    int x = 0;
    int y = 0;
    char path[520] = {0};
};

// Looks for a waiting message; with remove non-zero takes it out of the
// queue. Returns 1 when *out holds a message, 0 when none is waiting.
int I_PeekMessage(I_Message* out, int remove);
// Appends a message to the queue (it is seen after those already waiting).
// Window geometry is coalesced instead: a size or move while one of its
// kind waits updates that one's x and y in place; a repaint while a size,
// move or repaint waits is dropped, and a size or move drops a waiting
// repaint (it repaints itself).
void I_PostMessage(const I_Message& message);
void I_PostQuitMessage(int exitCode);

#endif
