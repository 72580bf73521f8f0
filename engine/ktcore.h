// KtCore: the root of the engine. The one instance, `kt`, owns every engine
// service (frame clock, console, base font, input, the main drawing layer
// `screen`, sound, the display window) and is the only way a frame reaches
// the display: a mode draws into kt.screen and calls kt.Render() once per
// frame, which composes, paces and presents the frame, reads the input
// devices and dispatches pending window messages.
#ifndef VANTOR_ENGINE_KTCORE_H
#define VANTOR_ENGINE_KTCORE_H

#include <cstdint>

#include "engine/ktclock.h"
#include "engine/ktconsole.h"
#include "engine/ktfont.h"
#include "engine/ktinput.h"
#include "engine/ktlayer.h"
#include "engine/ktrect.h"
#include "engine/ktsound.h"
#include "engine/ktsynth.h"
#include "engine/ktwindow.h"

// Something drawn over every frame, after the screen and before the console.
class KtSprite {
public:
    virtual ~KtSprite() = default;
    virtual void Draw(KtLayer& target) = 0;
};

// How late clock-paced frames were: the time from the start of a frame's
// sixtieth to the moment it was released for presentation, counted over the frames whose
// previous frame was clock-paced too (the first has no tick to be late for).
struct KtPacingStats {
    uint64_t framesPaced = 0;
    uint64_t lateOver1ms = 0;
    uint64_t lateOver2ms = 0;
    uint64_t latestNanos = 0;
};

// Counts one frame lateCounts counter counts (of frequency per second) late.
void KtCore_CountLateness(KtPacingStats* stats, uint64_t lateCounts, uint64_t frequency);

class KtCore {
public:
    KtClock clock;      // 60 ticks per second: paces frames
    KtConsole console;  // text drawn over every frame while consoleVisible
    KtFont font;        // base font, 256 glyphs of 6x8
    KtInput input;
    KtLayer screen;  // the frame: modes draw here
    KtSound sound;
    KtSynth synth;  // sound-effect synthesizer, mixing on its own thread
    KtWindow window;
    int running = 1;          // 0 once the quit message has arrived
    int exitCode = 0;         // the quit message's code
    uint32_t frameCount = 0;  // frames presented; one more per Render
    int spriteCapacity = 0;
    int spriteCount = 0;
    KtSprite** sprites = nullptr;  // spriteCapacity entries, drawn 0 to spriteCount - 1
    int consoleVisible = 1;
    KtLayer rotated;      // the frame turned, for a display standing on its side
    int syncMode = 0;     // > 0 vertical blank, 0 the 60 Hz clock, < 0 no wait
    int screenWidth = 0;  // the display (full screen) or the window's frame area
    int screenHeight = 0;
    int scale = 1;     // whole-number magnification in full screen
    int vertical = 0;  // the display is turned by a quarter turn
    int fullScreen = 1;
    KtRECT srcRect;         // the frame's area in the back buffer
    KtRECT dstRect;         // where it lands on the display
    int inputDevices = -1;  // bit 0 keyboard, bit 1 mouse
    // Lateness of the clock-paced frames since Init or the last report: a
    // SIGUSR1 to the process prints it on standard error and starts it
    // again (see I_TakeStatusRequest).
    KtPacingStats pacing;

    KtCore();
    virtual ~KtCore();
    KtCore(const KtCore&) = delete;
    KtCore& operator=(const KtCore&) = delete;

    // Brings the whole engine up: layers, window, display mode, sound, base
    // font, console, input, sprite list. The size is rounded up to multiples
    // of 8. Returns 0 or the first failing step's code (-100 also when no
    // display mode can hold the frame in full screen).
    short Init(void* instance, const char* title, int width, int height, int fullScreen,
               int vertical, int acceptFiles, int spriteCapacity);
    // Presents one frame. Returns 0, or -1 when the quit message arrived
    // during this call (running is then 0). Alt+Enter among the window
    // messages switches between full screen and the window (SetFullScreen).
    short Render();
    // Switches the running display between full screen (on non-zero) and
    // the window, for this session: the display size, magnification and
    // placement become what Init gives that mode, and the pointer is hidden
    // over full screen. Returns 0; -102 before Init; -100 when no display
    // mode can hold the frame; otherwise the window's error, with the
    // display as it was.
    short SetFullScreen(int on);
    // What the last Init could not bring up ("the window", "the sound"...),
    // for the program's report; "nothing" after an Init that succeeded.
    const char* InitFailure() const { return initFailure; }
    const char* KtVersion();
    // Shows the desktop's modal error box and waits until it is closed: the
    // one report that can reach the player when Init failed, so it needs no
    // part of the engine to be up. Returns 0 when the box was shown, -1 when
    // it could not be (no display, or the headless back end).
    short ShowErrorBox(const char* caption, const char* text);
    // Tears everything down, in the reverse order of the members (the
    // synthesizer first), and leaves kt as it was constructed, ready for
    // another Init.
    void Dispose();

private:
    void COMPOSE_FRAME();
    void BLT_LAYER_TO_BACKBUF(unsigned char* pixels, int32_t pitch, int32_t width, int32_t height);
    void BLT_ROTATED_TO_BACKBUF(unsigned char* pixels, int32_t pitch, int32_t width,
                                int32_t height);
    void DRAW_OVERLAYS(KtLayer& target);
    uint32_t PACE_FRAME();
    void REPORT_PACING_IF_ASKED();
    short INIT_BASEFONT();
    short DISPATCH_MESSAGES();
    short FAILED_AT(const char* step, short error);

    uint32_t lastTick = 0;     // clock reading of the previous frame
    int clockPacedBefore = 0;  // the previous frame waited for the 60 Hz clock
    int cursorHidden = 0;   // Init hid the mouse cursor (full screen)
    const char* initFailure = "nothing";
};

extern KtCore kt;

// Chooses the display mode for a frame of displayW x displayH: of the listed
// modes (width in bits 16-30, height in bits 0-14) that can hold the frame,
// the one whose best whole-number magnification covers the largest share of
// it; ties keep the earlier mode. useClassicFilters also demands 4:3 modes
// between 640x480 and 1280x1024. Returns 0 with the mode and magnification,
// or -100 when no mode qualifies.
int KtCore_ChooseDisplayMode(const uint32_t* modes, int count, int displayW, int displayH,
                             int useClassicFilters, int* chosenW, int* chosenH, int* scale);

// Where a frame of frameW x frameH magnified by scale lands, centred on a
// display of displayW x displayH (the odd pixel of a difference goes to the
// right and bottom).
KtRECT KtCore_CentredRect(int frameW, int frameH, int scale, int displayW, int displayH);

#endif
