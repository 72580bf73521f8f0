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

// How a program that runs its own loops (the game) yields to the browser.
// sleepUntil: frame pacing's wait until the counter reaches the value.
// presented: a frame was presented; mustYield non-zero when the game has to
// hand control to the browser now (the frame waits for the display, or the
// game has not yielded since the last frame). Null members: never yield.
struct I_WebWaits {
    void (*sleepUntil)(uint64_t counterValue) = nullptr;
    void (*presented)(int mustYield) = nullptr;
};
void I_WebSetWaits(const I_WebWaits& waits);

// The page's keyboard: a key's PC scan code (1..255) went down or up, and
// the window message of a key press (its virtual-key code; alt non-zero
// with Alt held), as a desktop window sends both. I_WebReleaseKeys lets go
// of every key (the page lost the focus).
void I_WebKey(int scanCode, int down);
void I_WebKeyMessage(int virtualKey, int alt);
void I_WebReleaseKeys();

// The page's gamepads (play_pads.js), reported once a frame for each index
// of the page's list 0..kIWebPageGamepads - 1 that holds a pad, or held one
// at the last report (connected 0). Before a report of a connected pad the
// page writes the pad's id, zero-terminated, into I_WebPadNameBuffer's
// kIWebPadNameBytes bytes. buttons: the desktop's bit layout (bit 0 A,
// bit 1 B, ... as platform/i_sdl_input.cpp numbers them); the axes -1, 0
// or +1 (the left stick, and right trigger minus left trigger).
enum { kIWebPageGamepads = 16, kIWebPadNameBytes = 128 };
char* I_WebPadNameBuffer();
void I_WebPad(int pageIndex, int connected, int buttons, int axisX, int axisY, int axisZ);
// The page's sound. The game's time runs in frames of a sixtieth; each
// presented frame pulls the mix for exactly the game time it stands for
// (44,100 / 60 = 735 frames of sound) and hands it to the sink, which
// plays or drops it: the pulls, and with them the workers' steps, do not
// depend on whether anything is heard. The frames stay valid until the
// next pull. Without a sink nothing is pulled.
typedef void (*I_WebAudioSink)(const int16_t* frames, int32_t count);
void I_WebSetAudioSink(I_WebAudioSink sink);
constexpr int32_t kIWebGameFramesPerSecond = 60;
// The frames of sound of game frame number frame (from 0).
int32_t I_WebFramesForGameFrame(uint64_t frame);
// One game frame's pull into the sink, as every presented frame makes it;
// returns the frames pulled (0 without a sink, when only the workers step).
int32_t I_WebSoundFrame();

#endif
