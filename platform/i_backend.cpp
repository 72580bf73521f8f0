// Which back end runs, whether the process is exiting and whether it was
// asked for its status: the state every file of the platform layer may ask
// about, so this file asks none of them.
#include "platform/i_backend.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace {

// Audio workers read the counter, which asks for the back end, so atomic.
std::atomic<const I_Backend*> gActive{nullptr};

// Set by the C library's exit sequence. When something below us (Xlib on a
// lost display connection, for one) calls exit() while the game runs, the
// static engine objects are destroyed with the platform still up; their
// teardown must then not wait on a connection that is gone.
bool gProcessExiting = false;
void MarkProcessExiting() { gProcessExiting = true; }

volatile std::sig_atomic_t gStatusRequested = 0;

void OnStatusSignal(int) { gStatusRequested = 1; }

}  // namespace

const I_Backend* I_ActiveBackend() { return gActive.load(); }

void I_SetActiveBackend(const I_Backend* backend) { gActive.store(backend); }

int I_IsHeadless() {
    const I_Backend* backend = gActive.load();
    return backend != nullptr && backend->headless ? 1 : 0;
}

void I_WatchProcessExit() {
    static const bool installed = (std::atexit(MarkProcessExiting) == 0);
    (void)installed;
}

int I_SystemExiting() { return gProcessExiting ? 1 : 0; }

void I_WatchStatusSignal() {
    struct sigaction action {};
    action.sa_handler = OnStatusSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a sleeping frame or a blocked read carries on.
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
}

int I_TakeStatusRequest() {
    if (!gStatusRequested) return 0;
    gStatusRequested = 0;
    return 1;
}
