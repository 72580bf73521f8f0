// Start-up and shut-down of the platform layer: the one place that chooses
// a back end and so the one place that names both.
#include "platform/i_system.h"

#include "platform/i_backend.h"

namespace {


const I_Backend kSdlBackend = {
    0,  // not headless
    &kISdlSystem,
    &kISdlVideo,
    &kISdlInput,
    &kISdlSound,
    &kISdlDialog,
};

const I_Backend kHeadlessBackend = {
    1,  // headless
    &kIHeadlessSystem,
    &kIHeadlessVideo,
    &kIHeadlessInput,
    &kIHeadlessSound,
    &kIHeadlessDialog,
};

}  // namespace

const I_Backend& I_IdleBackend() { return kSdlBackend; }

short I_SystemInit(int headless) {
    I_WatchProcessExit();
    const I_Backend* wanted = headless ? &kHeadlessBackend : &kSdlBackend;
    if (I_ActiveBackend() == wanted) return 0;
    if (I_ActiveBackend() != nullptr) I_SystemShutdown();

    if (wanted->system->start() != 0) return -1;
    I_ClearMessages();
    I_SetActiveBackend(wanted);
    return 0;
}

void I_SystemShutdown() {
    const I_Backend* running = I_ActiveBackend();
    if (running != nullptr) running->system->stop();
    I_SetActiveBackend(nullptr);
    I_ClearMessages();
}

