// The web build's back end, as the page sees it: the last presented frame in
// the canvas's own byte order. The engine talks to it through the platform
// interface like any other back end (i_web_backend.cpp); the page paces the
// frames with the browser's animation frames, so nothing here waits.
#ifndef VANTOR_WEB_I_WEB_H
#define VANTOR_WEB_I_WEB_H

#include <cstdint>

// The last presented frame: width x height pixels of 4 bytes each, red,
// green, blue and 255, rows without padding (what a canvas's ImageData
// holds). Null before the first presentation.
const unsigned char* I_WebFrame();
int32_t I_WebFrameWidth();
int32_t I_WebFrameHeight();
// Frames presented since the window opened.
uint32_t I_WebFramesPresented();

#endif
