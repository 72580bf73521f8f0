// The error box through SDL's simple message box, which needs neither a
// window of ours nor SDL's video subsystem: it is used exactly when those
// could not be brought up.
#include "platform/i_dialog.h"

#include <SDL.h>

#include "platform/i_system.h"

short I_ShowErrorBox(const char* caption, const char* text) {
    if (I_IsHeadless()) return -1;
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr) != 0) return -1;
    return 0;
}
