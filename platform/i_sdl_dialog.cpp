// The error box through SDL's simple message box, which needs neither a
// window of ours nor SDL's video subsystem: it is used exactly when those
// could not be brought up.
#include <SDL.h>

#include "platform/i_backend.h"

namespace {

short ShowErrorBox(const char* caption, const char* text) {
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr) != 0 ? -1 : 0;
}

}  // namespace

const I_DialogBackend kISdlDialog = {ShowErrorBox};
