// Platform layer: the desktop's message box, for the few reports the game
// makes outside its own window (the engine could not start).
#ifndef VANTOR_PLATFORM_I_DIALOG_H
#define VANTOR_PLATFORM_I_DIALOG_H

// Shows a modal error box with an OK button and waits until it is closed.
// Does nothing on the headless back end or when no display can be reached.
// Returns 0 when the box was shown, -1 otherwise.
short I_ShowErrorBox(const char* caption, const char* text);

#endif
