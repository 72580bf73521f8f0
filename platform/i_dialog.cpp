// The error box through the running back end; with none running (the start
// itself failed) through the idle one's (SDL's on the desktop), which needs no
// start-up.
#include "platform/i_dialog.h"

#include "platform/i_backend.h"

short I_ShowErrorBox(const char* caption, const char* text) {
    const I_Backend* backend = I_ActiveBackend();
    const I_DialogBackend& dialog = backend != nullptr ? *backend->dialog : *I_IdleBackend().dialog;
    return dialog.showErrorBox(caption, text);
}
