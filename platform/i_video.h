// Platform layer: the display. One window holding an 8-bit palettized frame
// (the back buffer the engine composes into) and a 256-entry palette; the
// frame is converted to 32-bit colour through the palette and presented,
// magnified, on the window.
//
// Two back ends share this interface; a window is served by the back end
// that was running when it was opened: SDL (SDL_Window, SDL_Renderer and a
// streaming texture) and headless (the frame and its converted copy in
// memory, every presented frame handed to I_HeadlessFramePresented, no SDL
// call at all).
//
// Converted pixels are 0xAARRGGBB words (alpha always 0xFF) in both back ends.
//
// Only engine/ktwindow.cpp calls this layer; the window's events (close,
// size, move, expose, key down, dropped files) reach the engine as I_Message
// through the system layer.
#ifndef VANTOR_PLATFORM_I_VIDEO_H
#define VANTOR_PLATFORM_I_VIDEO_H

#include <cstdint>

struct I_VideoWindow;

// A rectangle of the frame or of the window's client area, right and bottom
// exclusive.
struct I_Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Display modes are packed as width in bits 16..30 and height in bits 0..14.
inline uint32_t I_VideoPackMode(int width, int height) {
    return (static_cast<uint32_t>(width) & 0x7FFF) << 16 | (static_cast<uint32_t>(height) & 0x7FFF);
}
inline int I_VideoModeWidth(uint32_t mode) { return static_cast<int>(mode >> 16 & 0x7FFF); }
inline int I_VideoModeHeight(uint32_t mode) { return static_cast<int>(mode & 0x7FFF); }

// Brings the display up (SDL's video subsystem; nothing headless) and takes
// it down again. Calls nest: each successful I_VideoInit needs one
// I_VideoShutdown. Returns 0 or -1.
short I_VideoInit();
void I_VideoShutdown();

// The display modes a full-screen window can use, packed as above, at most
// maxModes of them; returns how many were stored. The display mode is never
// switched, so this is the desktop at its own size (headless: 1920x1080
// unless I_VideoHeadlessSetModes said otherwise).
int I_VideoListModes(uint32_t* modes, int maxModes);

// Opens the window. Full screen covers the desktop at its own size (the
// client size arguments are then ignored); windowed, the client area starts
// at clientWidth x clientHeight, centred on the display, and the user can
// resize it between the minimum and maximum client sizes (a maximum of 0:
// no limit, so the window can be maximised). acceptFiles says whether the window
// takes dropped files; SDL reports drops on any window, so the engine's
// window procedure is what refuses them. Returns null on failure.
I_VideoWindow* I_VideoOpen(const char* title, int fullScreen, int acceptFiles, int clientWidth,
                           int clientHeight, int minWidth, int minHeight, int maxWidth,
                           int maxHeight);
// Closes the window and frees its frame; null is ignored.
void I_VideoClose(I_VideoWindow* window);
// Hides the window at once (the program is about to end); it stays
// hidden until it is closed.
void I_VideoHide(I_VideoWindow* window);

// Creates the 8-bit frame of width x height (contents zero) and its
// converted copy, replacing any earlier frame. The row pitch is a multiple
// of 8 bytes. Returns 0, -100 for a size that is not positive, -101 when
// memory runs out, -1 when the platform refuses the texture.
short I_VideoCreateFrame(I_VideoWindow* window, int width, int height);
// The frame's memory; null before I_VideoCreateFrame.
unsigned char* I_VideoFramePixels(I_VideoWindow* window, int32_t* pitch, int32_t* width,
                                  int32_t* height);

// Sets count palette entries from first on, from red-green-blue triples.
// Entries outside 0..255 are ignored.
void I_VideoSetPalette(I_VideoWindow* window, int first, int count, const uint8_t* triples);

// The two ways a frame can be converted to the display's colours (the
// window's conversion "agents"): our own palette lookup written straight
// into the streaming texture, or SDL's blitter converting an 8-bit
// paletted surface into it. Which is faster depends on the machine, so the
// game measures both and keeps the faster. A new window uses the lookup.
enum I_VideoAgent : int {
    kIVideoAgentLookup = 0,
    kIVideoAgentSdlBlit = 1,
};
// Selects the conversion for the frames that follow. Returns 0, or -100
// for an unknown agent.
//
// Headless, both agents do the same work and a presentation takes no time,
// except on a window whose agent has been selected here: such a window
// stands in for a display being measured, so each presentation without
// vsync moves the counter on by kIVideoHeadlessTransferNanos (as the
// transfer to a real display takes time; no real wait, see I_SleepUntil).
// A count of presentations bounded by time then comes out the same on
// every run, and equal for both agents.
short I_VideoSetAgent(I_VideoWindow* window, int agent);
constexpr uint64_t kIVideoHeadlessTransferNanos = 50000000;  // 50 ms
// Headless presentations with vsync wait (in counter time only) for the
// next vertical blank of a display refreshing this often.
constexpr int kIVideoHeadlessRefreshHz = 60;

// Converts src of the frame through the palette into the converted copy,
// by the selected agent. Returns 0, or -1 when src is empty or not inside
// the frame, or the platform refuses.
short I_VideoConvert(I_VideoWindow* window, const I_Rect& src);

// Presents the converted src at dst of the client area, black around it,
// as a new frame. With vsync non-zero the presentation waits for the
// display's vertical blank. Magnification keeps pixels crisp: a whole-number
// magnification is a plain nearest-neighbour copy; any other is a
// nearest-neighbour magnification to the next whole number followed by a
// linear filter for the remaining fraction ("sharp bilinear"). Without a
// wait, a back end may leave out a presentation of the very picture the
// window shows already (same pixels, palette and places). Returns 0 or -1.
short I_VideoPresent(I_VideoWindow* window, const I_Rect& src, const I_Rect& dst, int vsync);
// Shows the last converted picture again, at src / dst, without waiting
// and without counting as a new frame (a repaint after the window changed).
// With src empty it only clears the client area to black.
short I_VideoRepaint(I_VideoWindow* window, const I_Rect& src, const I_Rect& dst);
// Fills the whole client area with one colour and shows it at once.
void I_VideoClearDisplay(I_VideoWindow* window, uint8_t red, uint8_t green, uint8_t blue);

// Switches the open window between full screen (the desktop at its own
// size, as I_VideoOpen makes it; the other arguments are then ignored) and
// a window whose client area is clientWidth x clientHeight, resizable
// between the minimum and maximum client sizes. The frame is left as it
// is: the caller creates the one the new size needs. Returns 0, or -1 when
// the platform refuses (the window then stays as it was).
short I_VideoSetFullScreen(I_VideoWindow* window, int fullScreen, int clientWidth, int clientHeight,
                           int minWidth, int minHeight, int maxWidth, int maxHeight);

// The window's icon, as the desktop shows it in the title bar and task
// list: width x height 0xAARRGGBB words (straight alpha), rows top down;
// the platform takes a copy. Returns 0, -100 for no picture or a side
// outside 1..kIVideoMaxIconSide, -1 when the platform refuses.
constexpr int kIVideoMaxIconSide = 512;
short I_VideoSetIcon(I_VideoWindow* window, const uint32_t* argb, int width, int height);

// Asks for a client area of width x height, kept within the window's
// minimum and maximum (windowed only; full screen ignores it). The window
// keeps its centre where it was.
void I_VideoResizeClient(I_VideoWindow* window, int width, int height);
void I_VideoGetClientSize(I_VideoWindow* window, int* width, int* height);

// Shows (non-zero) or hides the mouse cursor over the program's windows.
void I_VideoShowCursor(int show);

// SDL back end only, for tests: the presentations left out because the
// window showed that picture already (0 for another back end's window).
uint32_t I_VideoSdlPresentsLeftOut(I_VideoWindow* window);

// Headless back end only, for tests and the headless runner.
// The modes I_VideoListModes reports; a count of 0 restores 1920x1080.
void I_VideoHeadlessSetModes(const uint32_t* modes, int count);
// What the last presentation did, and the converted copy of the frame.
struct I_VideoHeadlessState {
    int clientWidth = 0;
    int clientHeight = 0;
    uint32_t framesPresented = 0;  // I_VideoPresent calls that succeeded
    uint32_t repaints = 0;         // I_VideoRepaint calls that succeeded
    I_Rect lastSrc;                // of the last presentation or repaint
    I_Rect lastDst;
    int lastVSync = 0;  // the vsync argument of the last I_VideoPresent
    int agent = kIVideoAgentLookup;
    uint32_t conversionsByAgent[2] = {};  // I_VideoConvert calls that succeeded, per agent
    int hidden = 0;
    int fullScreen = 0;
    const uint32_t* converted = nullptr;  // 0xAARRGGBB, frame width x height
    int32_t convertedPitch = 0;           // in pixels
    // The icon last set (I_VideoSetIcon), null with sides 0 before.
    const uint32_t* icon = nullptr;
    int iconWidth = 0;
    int iconHeight = 0;
};
// Returns 0, or -1 for a window that is not headless.
short I_VideoHeadlessGetState(I_VideoWindow* window, I_VideoHeadlessState* state);

#endif
