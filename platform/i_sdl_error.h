// The SDL back end's one way of telling why SDL refused: the step that
// failed and SDL's own reason, on standard error, beside whatever the
// engine then shows ("Vantor: cannot create the window: ...").
#ifndef VANTOR_PLATFORM_I_SDL_ERROR_H
#define VANTOR_PLATFORM_I_SDL_ERROR_H

void I_SdlError(const char* what);

#endif
