// Thread priority through the running back end, the idle one while none runs (as
// the devices are), with the tests' observer in front of both.
#include <pthread.h>

#include <atomic>
#include <cstring>

#include "platform/i_backend.h"
#include "platform/i_system.h"

namespace {

std::atomic<I_ThreadPriorityObserver> gObserver{nullptr};

// The cooperative workers (see i_system.h): touched only by the thread that
// runs the frames, as there is no other where they are used.
struct CooperativeWorker {
    I_WorkerStep step = nullptr;
    void* user = nullptr;
};
CooperativeWorker gWorkers[kICooperativeWorkerLimit];

}  // namespace

short I_SetThreadPriority(I_ThreadPriority priority) {
    const I_Backend* backend = I_ActiveBackend();
    const I_SystemBackend& system = backend != nullptr ? *backend->system : *I_IdleBackend().system;
    const short result = system.setThreadPriority(priority);
    if (I_ThreadPriorityObserver observer = gObserver.load()) observer(priority, result);
    return result;
}

void I_SetThreadPriorityObserverForTests(I_ThreadPriorityObserver observer) {
    gObserver.store(observer);
}

void I_SetThreadName(const char* name) {
    if (name == nullptr) return;
#if defined(__EMSCRIPTEN__)
    (void)name;
#else
    // The kernel keeps 15 bytes of a thread's name; a longer one is refused
    // whole, so it is cut instead.
    char cut[16];
    std::strncpy(cut, name, sizeof cut - 1);
    cut[sizeof cut - 1] = '\0';
    pthread_setname_np(pthread_self(), cut);
#endif
}

short I_AddCooperativeWorker(I_WorkerStep step, void* user) {
    if (step == nullptr) return -1;
    for (CooperativeWorker& worker : gWorkers) {
        if (worker.step != nullptr && worker.user == user) {
            worker.step = step;
            return 0;
        }
    }
    for (CooperativeWorker& worker : gWorkers) {
        if (worker.step == nullptr) {
            worker.step = step;
            worker.user = user;
            return 0;
        }
    }
    return -1;
}

void I_RemoveCooperativeWorker(void* user) {
    for (CooperativeWorker& worker : gWorkers) {
        if (worker.step != nullptr && worker.user == user) worker = CooperativeWorker{};
    }
}

void I_RunCooperativeWorkers() {
    // Slot by slot, re-read each time: a step that removes a worker leaves
    // an empty slot behind, never a stale call.
    for (CooperativeWorker& worker : gWorkers) {
        if (worker.step != nullptr) worker.step(worker.user);
    }
}
