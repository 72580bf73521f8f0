// The engine core run headless: start-up geometry, the display mode choice,
// what a presented frame holds (screen, console, the turned form), frame
// pacing on the 60 Hz clock, message dispatch and quitting, the frame clock,
// and the headless input script.
// Test label: threads (the thread sanitizer build runs this file).
#include "engine/ktcore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "engine/ktbasefont.h"
#include "platform/i_headless.h"
#include "platform/i_input.h"
#include "platform/i_system.h"
#include "platform/i_video.h"

namespace {

// Packs a mode as the display code lists it, with the width in the high 16 bits and the height in
// the low 16. 640x480 becomes 0x028001E0. Both sides must fit in 16 bits.
uint32_t Mode(int w, int h) { return static_cast<uint32_t>(w) << 16 | static_cast<uint32_t>(h); }

KtRECT Rect(int left, int top, int right, int bottom) {
    KtRECT r;
    r.left = left;
    r.top = top;
    r.right = right;
    r.bottom = bottom;
    return r;
}

// A copy of the last presented frame.
struct CapturedFrame {
    // Holds pitch times height bytes, including any padding at the row ends, so pixels have to be
    // reached by pitch and not by width.
    std::vector<unsigned char> pixels;
    int32_t pitch = 0;
    int32_t width = 0;
    int32_t height = 0;
    // Counts the frames presented since the test began, so a test can tell a new picture from an
    // old one and notice when none came.
    int count = 0;

    // Does no range check: a frame must have been captured, and x and y must lie inside it.
    unsigned char At(int x, int y) const { return pixels[static_cast<size_t>(y) * pitch + x]; }
};

// Takes messages out until the queue is empty. A second argument of 1 removes the message, while 0
// would leave it waiting and this loop would not end.
void DrainMessages() {
    I_Message message;
    while (I_PeekMessage(&message, 1)) {}
}

// Runs the engine headless and keeps a copy of the last presented frame. kt is a global that
// outlives each test, so whatever a test changes in it, in the message queue, in the script or in
// the counter has to be undone in TearDown.
class KtCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(I_SystemInit(1), 0);
        I_InputHeadlessReset();
        // An empty list removes the display modes that an earlier test may have set.
        I_VideoHeadlessSetModes(nullptr, 0);
        DrainMessages();
        // The pixels are copied, so tests can read the frame after Render has returned.
        I_HeadlessSetFrameObserver([this](const I_HeadlessFrame& frame) {
            captured.pitch = frame.pitch;
            captured.width = frame.width;
            captured.height = frame.height;
            captured.pixels.assign(frame.pixels,
                                   frame.pixels + static_cast<size_t>(frame.pitch) * frame.height);
            ++captured.count;
        });
    }

    void TearDown() override {
        // The engine is disposed of while the platform layer is still up; I_SystemShutdown comes
        // last.
        kt.Dispose();
        // Turns the counter override off, or the next test would start on a counter value set by
        // this one.
        I_SetCounterOverrideForTests(0, 0);
        DrainMessages();
        I_HeadlessClearScript();
        I_InputHeadlessReset();
        I_SystemShutdown();
    }

    // Opens the engine in a window, with room for 1024 sprites. Passing 1 for vertical turns the
    // picture a quarter, which swaps the window's sides.
    short InitWindowed(int width = 320, int height = 240, int vertical = 0) {
        return kt.Init(nullptr, "Vantor", width, height, 0, vertical, 1, 1024);
    }

    // param carries the key code for key messages and the exit code for a quit message.
    void Post(int type, int param = 0) {
        I_Message message;
        message.type = type;
        message.param = param;
        I_PostMessage(message);
    }

    // Renders until the quit message arrives; returns the frames it took,
    // or -1 when it did not arrive within limit frames.
    int FramesUntilQuit(int limit) {
        // Frames are counted from 1, so a quit taken by the very first Render returns 1.
        for (int frame = 1; frame <= limit; ++frame) {
            if (kt.Render() == -1) return frame;
        }
        return -1;
    }

    CapturedFrame captured;
};

// ---------------------------------------------------------------------------
// Display mode choice and placement

struct ModeCase {
    // Shown by SCOPED_TRACE, so a failure names the case it belongs to.
    const char* name;
    std::vector<uint32_t> modes;
    int frameW;
    int frameH;
    // Nonzero turns on the filters, which leave 4:3 modes from 640x480 to 1280x1024; 0 considers
    // the modes as they are.
    int classic;
    int result;
    int w;
    int h;
    int scale;
    // Where the magnified frame lies on the chosen mode, worked out by KtCore_CentredRect from the
    // scale that was chosen.
    KtRECT dst;
};

TEST(KtCoreModeChoice, ChoosesTheModeTheFrameCoversBest) {
    // The scale is the largest whole factor that fits both sides, and the mode with the greatest
    // covered share wins. On 800x600 the scale is 2 and 640x480 covers 64 percent, so an exact
    // 640x480 wins even when listed later. On 1920x1080 the height limits the scale to 1080 / 240
    // = 4; the 1280x960 picture leaves 640 and 120 pixels, and half of each gives the corner (320,
    // 60). On 641x481 the single spare pixel halves to 0, so it stays at the right and bottom.
    const ModeCase cases[] = {
        {"exact double beats a larger mode listed first",
         {Mode(800, 600), Mode(640, 480)},
         320,
         240,
         1,
         0,
         640,
         480,
         2,
         Rect(0, 0, 640, 480)},
        {"only 800x600: doubled and centred",
         {Mode(800, 600)},
         320,
         240,
         1,
         0,
         800,
         600,
         2,
         Rect(80, 60, 720, 540)},
        {"ties keep the earlier mode",
         {Mode(1280, 960), Mode(640, 480)},
         320,
         240,
         1,
         0,
         1280,
         960,
         4,
         Rect(0, 0, 1280, 960)},
        {"filters drop wide, small and huge modes",
         {Mode(1920, 1080), Mode(512, 384), Mode(1600, 1200), Mode(1024, 768)},
         320,
         240,
         1,
         0,
         1024,
         768,
         3,
         Rect(32, 24, 992, 744)},
        {"desktop 1920x1080 without filters",
         {Mode(1920, 1080)},
         320,
         240,
         0,
         0,
         1920,
         1080,
         4,
         Rect(320, 60, 1600, 1020)},
        {"desktop 1280x800 without filters",
         {Mode(1280, 800)},
         320,
         240,
         0,
         0,
         1280,
         800,
         3,
         Rect(160, 40, 1120, 760)},
        {"turned frame on a desktop",
         {Mode(1920, 1080)},
         240,
         320,
         0,
         0,
         1920,
         1080,
         3,
         Rect(600, 60, 1320, 1020)},
        {"odd difference goes right and down",
         {Mode(641, 481)},
         320,
         240,
         0,
         0,
         641,
         481,
         2,
         Rect(0, 0, 640, 480)},
        {"unused entries are skipped",
         {0, Mode(640, 480), 0},
         320,
         240,
         1,
         0,
         640,
         480,
         2,
         Rect(0, 0, 640, 480)},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start at -1, a value no case expects, so one that was not written is
        // noticed.
        int w = -1;
        int h = -1;
        int scale = -1;
        ASSERT_EQ(KtCore_ChooseDisplayMode(c.modes.data(), static_cast<int>(c.modes.size()),
                                           c.frameW, c.frameH, c.classic, &w, &h, &scale),
                  c.result);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(scale, c.scale);
        EXPECT_EQ(KtCore_CentredRect(c.frameW, c.frameH, scale, w, h), c.dst);
    }
}

TEST(KtCoreModeChoice, RefusesWhenNoModeQualifies) {
    // 1280x800 is within the size limits but not 4:3. Without the filters, 300x200 and 320x200
    // still fail because a 320x240 frame does not fit even once.
    const struct {
        const char* name;
        std::vector<uint32_t> modes;
        int classic;
    } cases[] = {
        {"no 4:3 mode within 640x480 to 1280x1024",
         {Mode(1920, 1080), Mode(1280, 800), Mode(512, 384), Mode(1600, 1200)},
         1},
        {"frame larger than every mode", {Mode(300, 200), Mode(320, 200)}, 0},
        {"empty list", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int w = 0, h = 0, scale = 0;
        // For the empty list data() may be null, so the count of 0 must keep the function from
        // reading it.
        EXPECT_EQ(KtCore_ChooseDisplayMode(c.modes.data(), static_cast<int>(c.modes.size()), 320,
                                           240, c.classic, &w, &h, &scale),
                  kErrInvalidArg);
    }
}

// ---------------------------------------------------------------------------
// Start-up

TEST_F(KtCoreTest, WindowedInitShowsTheFrameOneToOne) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    // srcRect is the part of the frame that is shown and dstRect is where it goes. Right and
    // bottom are exclusive, so both describe 320x240 pixels.
    EXPECT_EQ(kt.srcRect, Rect(0, 0, 320, 240));
    EXPECT_EQ(kt.dstRect, Rect(0, 0, 320, 240));
    EXPECT_EQ(kt.scale, 1);
    EXPECT_EQ(kt.screenWidth, 320);
    EXPECT_EQ(kt.screenHeight, 240);
    EXPECT_EQ(kt.fullScreen, 0);
    EXPECT_EQ(kt.screen.width, 320);
    EXPECT_EQ(kt.screen.height, 240);
    EXPECT_EQ(kt.console.columns, 53);
    EXPECT_EQ(kt.console.rows, 30);
    // The console lays out its grid for the engine's own screen layer, 320 / 6 = 53 columns and
    // 240 / 8 = 30 rows.
    EXPECT_EQ(kt.console.layer, &kt.screen);
    ASSERT_NE(kt.sprites, nullptr);
    EXPECT_EQ(kt.spriteCapacity, 1024);
    EXPECT_EQ(kt.spriteCount, 0);
    EXPECT_EQ(kt.running, 1);
}

TEST_F(KtCoreTest, InitRoundsTheFrameUpToMultiplesOf8) {
    // 321 goes up to 328 and 235 to 240. The layers, the source rectangle and the console grid all
    // follow the rounded size, so the console gets 328 / 6 = 54 columns.
    ASSERT_EQ(InitWindowed(321, 235), kNoErr);
    EXPECT_EQ(kt.screen.width, 328);
    EXPECT_EQ(kt.screen.height, 240);
    EXPECT_EQ(kt.rotated.width, 328);
    EXPECT_EQ(kt.rotated.height, 240);
    EXPECT_EQ(kt.srcRect, Rect(0, 0, 328, 240));
    EXPECT_EQ(kt.console.columns, 328 / 6);
    EXPECT_EQ(kt.console.rows, 30);
}

TEST_F(KtCoreTest, InitRefusesSizesTheDisplayCannotTake) {
    EXPECT_EQ(InitWindowed(0, 240), kErrInvalidArg);
    // Each attempt starts from the constructed state, so a refusal is caused by the size and not
    // by what the attempt before left behind.
    kt.Dispose();
    EXPECT_EQ(InitWindowed(320, -8), kErrInvalidArg);
    kt.Dispose();
    EXPECT_EQ(InitWindowed(40000, 240), kErrInvalidArg);
}

TEST_F(KtCoreTest, FullScreenInitCentresTheFrameOnTheDesktop) {
    // The desktop has to be set before Init, because Init chooses the mode and the scale from it.
    const uint32_t desktop[] = {Mode(1920, 1080)};
    I_VideoHeadlessSetModes(desktop, 1);
    ASSERT_EQ(kt.Init(nullptr, "Vantor", 320, 240, 1, 0, 1, 1024), kNoErr);
    EXPECT_EQ(kt.screenWidth, 1920);
    EXPECT_EQ(kt.screenHeight, 1080);
    EXPECT_EQ(kt.scale, 4);
    EXPECT_EQ(kt.srcRect, Rect(0, 0, 320, 240));
    EXPECT_EQ(kt.dstRect, Rect(320, 60, 1600, 1020));

    // Presents one frame so that the back end can report the rectangle it received, not just the
    // one stored in kt.
    ASSERT_EQ(kt.Render(), 0);
    I_VideoHeadlessState state;
    ASSERT_EQ(I_VideoHeadlessGetState(static_cast<I_VideoWindow*>(kt.window.hwnd), &state), 0);
    EXPECT_EQ(state.lastDst.left, 320);
    EXPECT_EQ(state.lastDst.bottom, 1020);
}

TEST_F(KtCoreTest, FullScreenInitFailsWhenTheFrameFitsNoMode) {
    // 300 / 320 gives a scale of 0, so not even an unmagnified frame fits.
    const uint32_t tiny[] = {Mode(300, 200)};
    I_VideoHeadlessSetModes(tiny, 1);
    EXPECT_EQ(kt.Init(nullptr, "Vantor", 320, 240, 1, 0, 1, 1024), kErrInvalidArg);
}

TEST_F(KtCoreTest, DisposeReturnsToTheConstructedStateAndInitWorksAgain) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    // These fields, and the quit message after them, move the engine away from its constructed
    // values, so that each reset below can be seen.
    kt.syncMode = -1;
    kt.consoleVisible = 0;
    kt.inputDevices = 1;
    Post(kIMsgQuit, 9);
    ASSERT_EQ(kt.Render(), -1);

    kt.Dispose();
    EXPECT_EQ(kt.running, 1);
    EXPECT_EQ(kt.exitCode, 0);
    EXPECT_EQ(kt.frameCount, 0u);
    EXPECT_EQ(kt.consoleVisible, 1);
    EXPECT_EQ(kt.syncMode, 0);
    // The constructed value is full screen, although the window opened above had set this to 0.
    EXPECT_EQ(kt.fullScreen, 1);
    EXPECT_EQ(kt.inputDevices, -1);
    EXPECT_EQ(kt.sprites, nullptr);
    EXPECT_EQ(kt.screen.pixels, nullptr);
    EXPECT_EQ(kt.window.hwnd, nullptr);
    EXPECT_EQ(kt.console.layer, nullptr);

    // Input refuses a second Init of the same object, so this also shows the
    // devices were really rebuilt.
    ASSERT_EQ(InitWindowed(), kNoErr);
    EXPECT_EQ(kt.Render(), 0);
}

TEST_F(KtCoreTest, VersionTextNamesTheEngine) {
    const std::string version = kt.KtVersion();
    // rfind with position 0 can match only at the start, so this tests the prefix. The size check
    // below requires some text after it.
    EXPECT_EQ(version.rfind("Kt system v.050219 BETA ", 0), 0u) << version;
    EXPECT_GT(version.size(), std::strlen("Kt system v.050219 BETA "));
}

TEST_F(KtCoreTest, ErrorBoxWorksBeforeInitAndIsNeverShownHeadless) {
    // The box reports a failed Init, so it must not need one; the headless
    // back end has no desktop, so a test run never waits on a box.
    EXPECT_EQ(kt.ShowErrorBox("Vantor", "kt.Init() failed."), -1);
    ASSERT_EQ(InitWindowed(), kNoErr);
    EXPECT_EQ(kt.ShowErrorBox("Vantor", "kt.Init() failed."), -1);
}

// ---------------------------------------------------------------------------
// What a frame shows

TEST_F(KtCoreTest, RenderPresentsTheScreenWithTheConsoleOverIt) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    // With -1 frames are not paced, so Render does not wait for a tick.
    kt.syncMode = -1;
    kt.console.cursorMode = kKtConsoleNoCursor;
    kt.screen.FillPixels(7);
    kt.screen.PaintRect(100, 100, 110, 110, 33);
    kt.console.Color(200);
    kt.console.Print("A");

    ASSERT_EQ(kt.Render(), 0);
    ASSERT_EQ(captured.count, 1);
    ASSERT_EQ(captured.width, 320);
    ASSERT_EQ(captured.height, 240);

    // The glyph is built again directly from the base font, so the picture is compared with
    // something the console did not produce.
    unsigned char font[kKtBaseFontImageWidth * kKtBaseFontImageHeight];
    KtBaseFont_BuildImage(font);
    const int code = 'A';
    int inked = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 6; ++x) {
            const bool ink =
                font[((code / 16) * 8 + y) * kKtBaseFontImageWidth + (code % 16) * 6 + x] ==
                kKtBaseFontInk;
            inked += ink;
            // Pixels with ink take the console colour, and the screen's 7 shows through everywhere
            // else in the cell.
            EXPECT_EQ(captured.At(x, y), ink ? 200 : 7) << x << "," << y;
        }
    }
    // Without this, a glyph with no ink would pass the loop above on background pixels alone.
    EXPECT_GT(inked, 0);
    EXPECT_EQ(captured.At(105, 105), 33);
    EXPECT_EQ(captured.At(319, 239), 7);
    // The console lands on the presented picture only.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 6; ++x) EXPECT_EQ(kt.screen.PGet(x, y), 7);
    }
}

TEST_F(KtCoreTest, HiddenConsoleKeepsItsTextForLater) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    kt.syncMode = -1;
    kt.console.cursorMode = kKtConsoleNoCursor;
    kt.screen.FillPixels(0);
    kt.console.Color(250);
    kt.console.Print("WWWW");

    // Covers the four 6-pixel cells of "WWWW". Colour 250 appears nowhere else, as the screen is
    // filled with 0.
    auto countConsoleInk = [this]() {
        int ink = 0;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 24; ++x) ink += captured.At(x, y) == 250;
        }
        return ink;
    };

    kt.consoleVisible = 0;
    ASSERT_EQ(kt.Render(), 0);
    EXPECT_EQ(countConsoleInk(), 0);
    // Hiding the console leaves its text in place, so the frame below can show it again without
    // another Print.
    EXPECT_EQ(kt.console.text[0], 'W');

    kt.consoleVisible = 1;
    ASSERT_EQ(kt.Render(), 0);
    EXPECT_GT(countConsoleInk(), 0);
}

TEST_F(KtCoreTest, TurnedDisplayShowsTheFrameAQuarterTurnCounterClockwise) {
    ASSERT_EQ(InitWindowed(320, 240, 1), kNoErr);
    // Turning swaps the sides: a 320x240 frame is presented as 240x320.
    EXPECT_EQ(kt.srcRect, Rect(0, 0, 240, 320));
    EXPECT_EQ(kt.dstRect, Rect(0, 0, 240, 320));
    kt.syncMode = -1;
    kt.consoleVisible = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            // The value changes by 7 along a row and by 13 down a column, modulo 256, so a
            // mirrored, shifted or unturned picture does not match.
            kt.screen.pixels[y * kt.screen.pitch + x] = static_cast<unsigned char>(x * 7 + y * 13);
        }
    }

    ASSERT_EQ(kt.Render(), 0);
    ASSERT_EQ(captured.width, 240);
    ASSERT_EQ(captured.height, 320);
    // Source (x, y) lands at (y, 319 - x): the top-right corner goes to the
    // top-left.
    EXPECT_EQ(captured.At(0, 0), kt.screen.PGet(319, 0));
    // The top-left corner goes to the bottom-left, which tells this turn from a clockwise one.
    EXPECT_EQ(captured.At(0, 319), kt.screen.PGet(0, 0));
    // Counts the mismatches and checks them once, so a wrong turn gives one failure and not up to
    // 76800.
    int wrong = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            wrong += captured.At(y, 319 - x) != kt.screen.PGet(x, y);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(KtCoreTest, TurnedDisplayDrawsTheConsoleBeforeTurning) {
    ASSERT_EQ(InitWindowed(320, 240, 1), kNoErr);
    kt.syncMode = -1;
    kt.console.cursorMode = kKtConsoleNoCursor;
    kt.screen.FillPixels(0);
    kt.console.Color(77);
    kt.console.Print("H");
    ASSERT_EQ(kt.Render(), 0);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 6; ++x) {
            // rotated holds the frame with the console on it before the turn, so pixel (x, y)
            // there must appear at (y, 319 - x) in the presented frame.
            EXPECT_EQ(captured.At(y, 319 - x), kt.rotated.PGet(x, y));
        }
    }
    // Makes sure the letter is there at all, since two blank areas would match as well.
    int ink = 0;
    for (int x = 0; x < 6; ++x) {
        for (int y = 0; y < 8; ++y) ink += kt.rotated.PGet(x, y) == 77;
    }
    EXPECT_GT(ink, 0);
    // The console text was drawn into rotated, and the screen layer itself stays untouched.
    EXPECT_EQ(kt.screen.PGet(0, 0), 0);
}

// Paints a box in one colour wherever it is drawn.
class BoxSprite : public KtSprite {
public:
    void Draw(KtLayer& target) override { target.PaintRect(0, 0, 12, 4, 150); }
};

TEST_F(KtCoreTest, SpritesLandBetweenTheScreenAndTheConsole) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    kt.syncMode = -1;
    // With the cursor on, its block after the "|" would lie inside the box and be counted as
    // console ink.
    kt.console.cursorMode = kKtConsoleNoCursor;
    kt.screen.FillPixels(9);
    kt.console.Color(201);
    kt.console.Print("|");
    BoxSprite box;
    // The array holds plain pointers, and spriteCount tells Render how many of its entries to
    // draw.
    kt.sprites[0] = &box;
    kt.spriteCount = 1;

    ASSERT_EQ(kt.Render(), 0);
    // box is a local object, so its slot is emptied before it goes out of scope; TearDown disposes
    // of the engine only after that.
    kt.sprites[0] = nullptr;
    kt.spriteCount = 0;
    int consoleInk = 0;
    int boxPixels = 0;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 12; ++x) {
            consoleInk += captured.At(x, y) == 201;
            boxPixels += captured.At(x, y) == 150;
        }
    }
    EXPECT_GT(consoleInk, 0);  // the console is drawn over the sprite
    // The box is 12 x 4 = 48 pixels. Each of them is either box or console, so the screen's 9
    // shows through nowhere inside it.
    EXPECT_EQ(consoleInk + boxPixels, 48);
    // x 12 is the first pixel outside the box, as the right edge is exclusive. The sprite must not
    // have been drawn into the screen layer either, which the next line checks.
    EXPECT_EQ(captured.At(12, 0), 9);
    EXPECT_EQ(kt.screen.PGet(0, 0), 9);
}

TEST_F(KtCoreTest, RenderBeforeInitOnlyDispatchesMessages) {
    // The exit code travels in the quit message, so it arrives even though there is no window and
    // no frame is presented.
    I_PostQuitMessage(6);
    EXPECT_EQ(kt.Render(), -1);
    EXPECT_EQ(kt.exitCode, 6);
    EXPECT_EQ(captured.count, 0);
}

// ---------------------------------------------------------------------------
// Messages and quitting

TEST_F(KtCoreTest, QuitMessageEndsTheLoopAndStillCountsTheFrame) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    kt.syncMode = -1;
    ASSERT_EQ(kt.Render(), 0);
    EXPECT_EQ(kt.frameCount, 1u);

    I_PostQuitMessage(5);
    // The frame that takes the quit message is still presented and counted, so both counters below
    // stand at 2 although Render returns -1.
    EXPECT_EQ(kt.Render(), -1);
    EXPECT_EQ(kt.running, 0);
    EXPECT_EQ(kt.exitCode, 5);
    EXPECT_EQ(kt.frameCount, 2u);
    EXPECT_EQ(captured.count, 2);
}

TEST_F(KtCoreTest, AtMostTwoMessagesAreDispatchedPerFrame) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    kt.syncMode = -1;
    // Keys other than Escape: dispatched and ignored, never merged.
    Post(kIMsgKeyDown, 'A');
    Post(kIMsgKeyDown, 'A');
    I_PostQuitMessage(3);

    // This frame uses up its two messages on the keys, so the quit stays in the queue.
    EXPECT_EQ(kt.Render(), 0);
    EXPECT_EQ(kt.running, 1);
    I_Message waiting;
    // Looks at the message without taking it, so the next Render can still find it.
    ASSERT_EQ(I_PeekMessage(&waiting, 0), 1);
    EXPECT_EQ(waiting.type, kIMsgQuit);

    EXPECT_EQ(kt.Render(), -1);
    EXPECT_EQ(kt.exitCode, 3);
}

// A long window drag floods the queue with sizes, moves and repaints; only
// the latest size and position matter and one repaint shows them, so the
// Escape behind them still ends the program within a few frames and the
// window takes the last size, not a stale one.
TEST_F(KtCoreTest, AWindowDragDoesNotHoldUpEscape) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    kt.syncMode = -1;
    ASSERT_EQ(kt.Render(), 0);
    I_VideoHeadlessState before;
    ASSERT_EQ(I_VideoHeadlessGetState(static_cast<I_VideoWindow*>(kt.window.hwnd), &before), 0);

    // The drag: the window manager has left the window at its last size by
    // the time the game looks at the messages it sent on the way.
    I_VideoResizeClient(static_cast<I_VideoWindow*>(kt.window.hwnd), 964, 724);
    for (int step = 0; step < 100; ++step) {
        I_Message size;
        size.type = kIMsgSize;
        size.x = step % 2 == 0 ? 500 : 644;
        size.y = step % 2 == 0 ? 244 : 484;
        I_PostMessage(size);
        Post(kIMsgMove);
        Post(kIMsgPaint);
    }
    I_Message last;
    last.type = kIMsgSize;
    last.x = 964;
    last.y = 724;
    I_PostMessage(last);
    Post(kIMsgKeyDown, 27);

    // The size and the move, then Escape and the close it posts, then the
    // quit message.
    EXPECT_EQ(FramesUntilQuit(200), 3);
    EXPECT_DOUBLE_EQ(kt.window.zoom, 3.0);
    EXPECT_EQ(kt.window.clientRect, Rect(2, 2, 962, 722));
    I_VideoHeadlessState after;
    ASSERT_EQ(I_VideoHeadlessGetState(static_cast<I_VideoWindow*>(kt.window.hwnd), &after), 0);
    EXPECT_LE(after.repaints - before.repaints, 2u);
}

TEST_F(KtCoreTest, EscapeEndsTheProgramThroughTheQuitMessage) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    kt.syncMode = -1;
    Post(kIMsgKeyDown, 'A');  // not the quit key: ignored
    ASSERT_EQ(kt.Render(), 0);
    EXPECT_EQ(kt.running, 1);

    Post(kIMsgKeyDown, 27);
    // Escape does not stop the loop itself: it posts a close, and the window answers that with the
    // quit message. The key and the close fill the first frame, which leaves the quit for the
    // second.
    const int frames = FramesUntilQuit(4);
    EXPECT_GT(frames, 0);
    EXPECT_LE(frames, 2);
    EXPECT_EQ(kt.running, 0);
    EXPECT_EQ(kt.exitCode, 0);
}

TEST_F(KtCoreTest, CloseBoxFromTheScriptEndsTheProgram) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    kt.syncMode = -1;
    std::string error;
    // The number at the start of a script line is the frame index, counted from 0.
    ASSERT_EQ(I_HeadlessLoadScript("3 close\n", &error), 0) << error;
    // The close arrives in the fourth frame (index 3); the window answers it
    // with the quit message, taken as that frame's second message.
    EXPECT_EQ(FramesUntilQuit(10), 4);
    EXPECT_EQ(kt.exitCode, 0);
}

TEST_F(KtCoreTest, MessagesKeepTheirArrivalOrder) {
    // The param values serve as labels here, to tell which of the posted messages came out.
    Post(kIMsgPaint, 1);
    I_PostQuitMessage(2);
    Post(kIMsgClose, 3);
    I_Message message;
    // With 0 the message stays queued, so the next call returns the same one and takes it out.
    ASSERT_EQ(I_PeekMessage(&message, 0), 1);
    EXPECT_EQ(message.param, 1);
    ASSERT_EQ(I_PeekMessage(&message, 1), 1);  // the peek above left it waiting
    EXPECT_EQ(message.type, kIMsgPaint);
    ASSERT_EQ(I_PeekMessage(&message, 1), 1);
    EXPECT_EQ(message.type, kIMsgQuit);
    EXPECT_EQ(message.param, 2);
    ASSERT_EQ(I_PeekMessage(&message, 1), 1);
    EXPECT_EQ(message.type, kIMsgClose);
    // An empty queue gives 0, so no fourth message was added or left behind.
    EXPECT_EQ(I_PeekMessage(&message, 1), 0);
}

// What stays in the queue of a burst of window messages among others:
// one size and one move with the latest values, in the place of the first
// of their kind, no repaint beside them, everything else in its order.
TEST_F(KtCoreTest, SizesMovesAndRepaintsAreCoalescedAsTheyArrive) {
    // Unlike Post, this also sets x and y, which carry the size or the position.
    auto post = [](int type, int x, int y, int param = 0) {
        I_Message message;
        message.type = type;
        message.x = x;
        message.y = y;
        message.param = param;
        I_PostMessage(message);
    };
    post(kIMsgPaint, 0, 0);
    post(kIMsgPaint, 0, 0);  // one repaint waits already
    post(kIMsgKeyDown, 0, 0, 'A');
    post(kIMsgSize, 400, 300);  // repaints itself: the waiting repaint goes
    post(kIMsgMove, 10, 20);
    post(kIMsgKeyDown, 0, 0, 'B');
    post(kIMsgSize, 500, 400);  // into the waiting size
    post(kIMsgPaint, 0, 0);     // a size waits
    post(kIMsgMove, 30, 40);    // into the waiting move
    post(kIMsgClose, 0, 0);

    // The size stays between A and the move, where the first size was queued, but carries 500x400
    // from the second. The move likewise keeps its place before B and carries (30, 40). None of
    // the three paints is left.
    struct Expected {
        int type, x, y, param;
    } const expected[] = {
        {kIMsgKeyDown, 0, 0, 'A'}, {kIMsgSize, 500, 400, 0}, {kIMsgMove, 30, 40, 0},
        {kIMsgKeyDown, 0, 0, 'B'}, {kIMsgClose, 0, 0, 0},
    };
    for (const Expected& e : expected) {
        I_Message message;
        ASSERT_EQ(I_PeekMessage(&message, 1), 1);
        EXPECT_EQ(message.type, e.type);
        EXPECT_EQ(message.x, e.x);
        EXPECT_EQ(message.y, e.y);
        EXPECT_EQ(message.param, e.param);
    }
    EXPECT_EQ(I_PeekMessage(nullptr, 0), 0);

    // Once taken, the next of a kind is queued again.
    post(kIMsgPaint, 0, 0);
    I_Message message;
    ASSERT_EQ(I_PeekMessage(&message, 1), 1);
    EXPECT_EQ(message.type, kIMsgPaint);
}

// ---------------------------------------------------------------------------
// Full screen and the window

class KtCoreDisplaySwitchTest : public KtCoreTest {
protected:
    // The base SetUp empties the mode list, so the desktop has to be set after it.
    void SetUp() override {
        KtCoreTest::SetUp();
        const uint32_t desktop[] = {Mode(1920, 1080)};
        I_VideoHeadlessSetModes(desktop, 1);
    }

    I_VideoHeadlessState State() {
        I_VideoHeadlessState state;
        // Uses EXPECT because the ASSERT macros return without a value and cannot be used in a
        // function that returns one. A window must exist when this is called.
        EXPECT_EQ(I_VideoHeadlessGetState(static_cast<I_VideoWindow*>(kt.window.hwnd), &state), 0);
        return state;
    }

    // The picture the tests draw, and whether the last presented frame
    // shows it.
    void DrawPicture() {
        // A visible console could draw its cursor or text over pixel (0, 0), which ShowsPicture
        // looks at.
        kt.consoleVisible = 0;
        kt.screen.FillPixels(7);
        kt.screen.PaintRect(100, 100, 110, 110, 33);
    }
    bool ShowsPicture() const {
        // The captured frame is the picture before magnification, so it measures 320x240 in full
        // screen as well. Two opposite corners and the middle of the square stand for the whole
        // picture.
        return captured.width == 320 && captured.height == 240 && captured.At(0, 0) == 7 &&
               captured.At(105, 105) == 33 && captured.At(319, 239) == 7;
    }
};

TEST_F(KtCoreDisplaySwitchTest, AltEnterSwitchesBetweenTheWindowAndFullScreen) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    kt.syncMode = -1;
    DrawPicture();
    std::string error;
    // Enter alone and Alt with another key change nothing.
    ASSERT_EQ(I_HeadlessLoadScript("0 keydown 13\n0 syskeydown 65\n"
                                   "1 syskeydown 13\n3 syskeydown 13\n",
                                   &error),
              0)
        << error;

    ASSERT_EQ(kt.Render(), 0);  // frame 0
    EXPECT_EQ(kt.fullScreen, 0);
    EXPECT_EQ(State().fullScreen, 0);
    // The client area is the 320-pixel picture plus a 2-pixel border on both sides.
    EXPECT_EQ(State().clientWidth, 324);

    // Expects the same geometry as a full-screen Init on this desktop: scale 4, with 320 pixels
    // free on the left and 60 at the top.
    ASSERT_EQ(kt.Render(), 0);  // frame 1: to full screen, as a full-screen Init has it
    EXPECT_EQ(kt.fullScreen, 1);
    EXPECT_EQ(kt.window.fullScreen, 1);
    EXPECT_EQ(kt.screenWidth, 1920);
    EXPECT_EQ(kt.screenHeight, 1080);
    EXPECT_EQ(kt.scale, 4);
    EXPECT_EQ(kt.srcRect, Rect(0, 0, 320, 240));
    EXPECT_EQ(kt.dstRect, Rect(320, 60, 1600, 1020));
    EXPECT_EQ(kt.window.width, 1920);
    EXPECT_EQ(State().fullScreen, 1);
    EXPECT_EQ(State().clientWidth, 1920);
    EXPECT_EQ(State().clientHeight, 1080);

    ASSERT_EQ(kt.Render(), 0);  // frame 2: the same picture, magnified and centred
    EXPECT_TRUE(ShowsPicture());
    // Full screen has no border, so the back end receives dstRect unchanged.
    EXPECT_EQ(State().lastDst.left, 320);
    EXPECT_EQ(State().lastDst.top, 60);
    EXPECT_EQ(State().lastDst.right, 1600);
    EXPECT_EQ(State().lastDst.bottom, 1020);

    // The same key combination leads back, and the values of the windowed Init must all return.
    ASSERT_EQ(kt.Render(), 0);  // frame 3: back to the window
    EXPECT_EQ(kt.fullScreen, 0);
    EXPECT_EQ(kt.window.fullScreen, 0);
    EXPECT_EQ(kt.screenWidth, 320);
    EXPECT_EQ(kt.scale, 1);
    EXPECT_EQ(kt.dstRect, Rect(0, 0, 320, 240));
    EXPECT_EQ(kt.window.width, 320);
    EXPECT_EQ(State().fullScreen, 0);
    EXPECT_EQ(State().clientWidth, 324);
    EXPECT_EQ(State().clientHeight, 244);

    ASSERT_EQ(kt.Render(), 0);  // frame 4: inside the border at zoom 1
    EXPECT_TRUE(ShowsPicture());
    // In the window the picture is shifted by the border, so 0 to 320 in dstRect becomes 2 to 322
    // in the client area.
    EXPECT_EQ(State().lastDst.left, 2);
    EXPECT_EQ(State().lastDst.right, 322);
    EXPECT_EQ(State().lastDst.bottom, 242);
    EXPECT_EQ(kt.running, 1);
}

TEST_F(KtCoreDisplaySwitchTest, TheWindowComesBackAtTheSizeItHad) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    kt.syncMode = -1;
    // Twice the frame size, so the client area is 640 + 4 by 480 + 4 and the zoom is 2. This is
    // not the size the window opened with, so a return to the opening size would be noticed.
    kt.window.ResizeWindow(640, 480);
    ASSERT_EQ(State().clientWidth, 644);
    ASSERT_EQ(kt.SetFullScreen(1), kNoErr);
    ASSERT_EQ(kt.SetFullScreen(0), kNoErr);
    EXPECT_EQ(State().clientWidth, 644);
    EXPECT_EQ(State().clientHeight, 484);
    EXPECT_EQ(kt.window.zoom, 2.0);
    DrawPicture();
    ASSERT_EQ(kt.Render(), 0);
    EXPECT_TRUE(ShowsPicture());
    // The picture ends at 2 + 640 = 642, so it is drawn at the restored zoom and the window was
    // not merely given its old size.
    EXPECT_EQ(State().lastDst.right, 642);
    EXPECT_EQ(State().lastDst.bottom, 482);
}

// Alt+Enter both ways from windows the player sized: the window comes back
// as it was, with the picture at its whole-number zoom, centred.
TEST_F(KtCoreDisplaySwitchTest, ASizedOrMaximisedWindowComesBackAsItWas) {
    struct Case {
        int clientW, clientH;
        double zoom;
        KtRECT picture;
    };
    const Case cases[] = {
        {964, 724, 3.0, Rect(2, 2, 962, 722)},
        {1920, 1057, 4.0, Rect(320, 48, 1600, 1008)},
        {700, 500, 2.0, Rect(30, 10, 670, 490)},
    };
    ASSERT_EQ(InitWindowed(), kNoErr);
    std::string error;
    ASSERT_EQ(I_HeadlessLoadScript("0 syskeydown 13\n1 syskeydown 13\n2 syskeydown 13\n"
                                   "3 syskeydown 13\n4 syskeydown 13\n5 syskeydown 13\n",
                                   &error),
              0)
        << error;
    kt.syncMode = -1;
    DrawPicture();
    for (const Case& c : cases) {
        I_VideoResizeClient(static_cast<I_VideoWindow*>(kt.window.hwnd), c.clientW, c.clientH);
        I_Message size;
        size.type = kIMsgSize;
        size.x = c.clientW;
        size.y = c.clientH;
        I_PostMessage(size);
        ASSERT_EQ(kt.Render(), 0);  // the size message, then Alt+Enter
        ASSERT_EQ(kt.fullScreen, 1) << c.clientW;
        ASSERT_EQ(kt.Render(), 0);  // Alt+Enter again
        ASSERT_EQ(kt.fullScreen, 0);
        EXPECT_EQ(State().clientWidth, c.clientW);
        EXPECT_EQ(State().clientHeight, c.clientH);
        EXPECT_DOUBLE_EQ(kt.window.zoom, c.zoom);
        EXPECT_EQ(kt.window.clientRect, c.picture);
    }
    ASSERT_EQ(kt.Render(), 0);
    EXPECT_TRUE(ShowsPicture());
    EXPECT_EQ(State().lastDst.left, 30);
    EXPECT_EQ(State().lastDst.bottom, 490);
}

TEST_F(KtCoreDisplaySwitchTest, AFullScreenStartBecomesTheSmallestWindow) {
    ASSERT_EQ(kt.Init(nullptr, "Vantor", 320, 240, 1, 0, 1, 1024), kNoErr);
    kt.syncMode = -1;
    ASSERT_EQ(kt.SetFullScreen(0), kNoErr);
    EXPECT_EQ(kt.fullScreen, 0);
    EXPECT_EQ(kt.screenWidth, 320);
    EXPECT_EQ(kt.screenHeight, 240);
    EXPECT_EQ(State().clientWidth, 324);
    EXPECT_EQ(State().clientHeight, 244);
    // The window keeps the limits a window opened as such has: a minimum,
    // no maximum.
    kt.window.ResizeWindow(100, 100);
    EXPECT_EQ(State().clientWidth, 324);
    EXPECT_EQ(State().clientHeight, 244);
    kt.window.ResizeWindow(2000, 2000);
    EXPECT_EQ(State().clientWidth, 2004);
    // Asking for the mode already running changes nothing.
    EXPECT_EQ(kt.SetFullScreen(0), kNoErr);
    EXPECT_EQ(State().clientWidth, 2004);
}

TEST_F(KtCoreDisplaySwitchTest, ATurnedDisplayIsPlacedAsInit) {
    ASSERT_EQ(InitWindowed(320, 240, 1), kNoErr);
    ASSERT_EQ(kt.SetFullScreen(1), kNoErr);
    // 240x320 on 1920x1080: three times, centred.
    EXPECT_EQ(kt.scale, 3);
    // The turned picture is 720x960 at scale 3, which leaves 1200 and 120 pixels; half of each
    // gives the corner (600, 60).
    EXPECT_EQ(kt.dstRect, Rect(600, 60, 1320, 1020));
    ASSERT_EQ(kt.SetFullScreen(0), kNoErr);
    EXPECT_EQ(kt.screenWidth, 240);
    EXPECT_EQ(kt.screenHeight, 320);
    // The window also takes the turned sides, 240 and 320, each with 4 pixels of border.
    EXPECT_EQ(State().clientWidth, 244);
    EXPECT_EQ(State().clientHeight, 324);
}

TEST_F(KtCoreDisplaySwitchTest, ADesktopTooSmallForTheFrameKeepsTheWindow) {
    const uint32_t tiny[] = {Mode(300, 200)};
    // Replaces the desktop that SetUp has set. A windowed Init does not need the frame to fit a
    // mode, so it still succeeds.
    I_VideoHeadlessSetModes(tiny, 1);
    ASSERT_EQ(InitWindowed(), kNoErr);
    kt.syncMode = -1;
    // The refusal must come before anything is changed: the flags, the window and its client size
    // are the same as before, and frames are still presented.
    EXPECT_EQ(kt.SetFullScreen(1), kErrInvalidArg);
    EXPECT_EQ(kt.fullScreen, 0);
    EXPECT_EQ(kt.window.fullScreen, 0);
    EXPECT_EQ(State().fullScreen, 0);
    EXPECT_EQ(State().clientWidth, 324);
    DrawPicture();
    ASSERT_EQ(kt.Render(), 0);
    EXPECT_TRUE(ShowsPicture());
}

TEST_F(KtCoreDisplaySwitchTest, NothingToSwitchBeforeInit) {
    EXPECT_EQ(kt.SetFullScreen(1), kErrNotInitialised);
    // This 1 is the constructed value and not the result of the call, as the missing window below
    // shows.
    EXPECT_EQ(kt.fullScreen, 1);
    EXPECT_EQ(kt.window.hwnd, nullptr);
}

// ---------------------------------------------------------------------------
// Frame clock and pacing

TEST_F(KtCoreTest, ClockCountsUnitsOfItsResolution) {
    ASSERT_EQ(I_CounterFrequency(), 1000000000u);  // headless: nanoseconds
    KtClock clock(1000.0);
    EXPECT_EQ(clock.frequency, 1000000000);
    // At a resolution of 1000 units per second, a nanosecond counter has 1000000 ticks per unit.
    EXPECT_DOUBLE_EQ(clock.ticksPerUnit, 1000000.0);

    // A resolution that is not positive is refused, and the previous one stays in force.
    EXPECT_EQ(clock.SetRes(0.0), -1);
    EXPECT_EQ(clock.SetRes(-60.0), -1);
    EXPECT_DOUBLE_EQ(clock.ticksPerUnit, 1000000.0);

    ASSERT_EQ(clock.SetRes(60.0), 0);
    I_SetCounterOverrideForTests(1, 1000000000ull);  // one second
    EXPECT_EQ(clock.Time(), 60u);
    // One sixtieth is 16666666.67 ticks, so unit 61 begins between 1016666666 and 1016666667. Time
    // rounds down and still gives 60 at the first of them.
    I_SetCounterOverrideForTests(1, 1016666666ull);
    EXPECT_EQ(clock.Time(), 60u);
    I_SetCounterOverrideForTests(1, 1016666667ull);
    EXPECT_EQ(clock.Time(), 61u);
    // CounterForTime rounds up to the first counter value at which Time reaches the unit. 62
    // sixtieths are 1033333333.33 ticks, hence 1033333334.
    EXPECT_EQ(clock.CounterForTime(61), 1016666667ull);
    EXPECT_EQ(clock.CounterForTime(62), 1033333334ull);

    // Time keeps the low 32 bits of the count.
    ASSERT_EQ(clock.SetRes(1e9), 0);
    I_SetCounterOverrideForTests(1, (1ull << 32) + 5);
    EXPECT_EQ(clock.Time(), 5u);
    // A 32-bit time is ambiguous, so it is resolved near the current count of 2^32 + 5. 7 lies two
    // ticks ahead, and 0xFFFFFFFF below lies six ticks back, not almost a whole turn ahead.
    EXPECT_EQ(clock.CounterForTime(7), (1ull << 32) + 7);
    EXPECT_EQ(clock.CounterForTime(0xFFFFFFFFu), (1ull << 32) - 1);
}

TEST_F(KtCoreTest, HeadlessSleepMovesTimeOnWithoutWaiting) {
    const uint64_t target = I_CounterRead() + 3600ull * 1000000000ull;  // an hour ahead
    // Headless, the sleep moves the counter on to the target, so the test does not take an hour.
    I_SleepUntil(target);
    EXPECT_GE(I_CounterRead(), target);
}

TEST_F(KtCoreTest, ClockPacedFrameWaitsForTheNextTickOnly) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    const double perTick = kt.clock.ticksPerUnit;
    const uint64_t start = 100000000000ull;  // 100 s: tick 6000
    // Fixes the counter, so from here on it changes only through a sleep or another override.
    I_SetCounterOverrideForTests(1, start);
    kt.syncMode = 0;

    // The last tick the engine has seen differs from 6000, so this frame goes ahead without moving
    // the counter.
    ASSERT_EQ(kt.Render(), 0);  // a new tick: no wait
    EXPECT_EQ(I_CounterRead(), start);

    ASSERT_EQ(kt.Render(), 0);  // same sixtieth: waits to the start of the next
    // Woken exactly at the first counter value of tick 6001, not a full sixtieth after the
    // previous frame.
    EXPECT_EQ(I_CounterRead(), kt.clock.CounterForTime(6001));
    EXPECT_EQ(kt.clock.Time(), 6001u);

    // A long frame: the tick has passed already, so no wait and no catching up.
    const uint64_t late = I_CounterRead() + static_cast<uint64_t>(5.5 * perTick);
    I_SetCounterOverrideForTests(1, late);
    ASSERT_EQ(kt.Render(), 0);
    // The counter stands at tick 6006, half way through. The frame runs at once and remembers
    // 6006; the ticks missed in between are dropped.
    EXPECT_EQ(I_CounterRead(), late);
    ASSERT_EQ(kt.Render(), 0);
    // The next frame waits for 6007, so a late frame does not lead to a burst of unpaced ones.
    EXPECT_EQ(kt.clock.Time(), 6007u);
}

// Lateness on the fake clock: a frame that slept is released at its tick
// exactly; a long frame is as late as it ran over, and the figures say so.
TEST_F(KtCoreTest, ClockPacedFramesCountHowLateTheyWere) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    const double perTick = kt.clock.ticksPerUnit;
    const uint64_t start = 100000000000ull;  // tick 6000
    I_SetCounterOverrideForTests(1, start);
    kt.syncMode = 0;

    ASSERT_EQ(kt.Render(), 0);  // the first has no tick before it to be late for
    EXPECT_EQ(kt.pacing.framesPaced, 0u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(kt.Render(), 0);  // each sleeps to its tick
    EXPECT_EQ(kt.pacing.framesPaced, 3u);
    EXPECT_EQ(kt.pacing.latestNanos, 0u);
    EXPECT_EQ(kt.pacing.lateOver1ms, 0u);

    // 1.5 ms into the next tick: later than 1 ms, not than 2 ms.
    const uint64_t due = kt.clock.CounterForTime(kt.clock.Time() + 1);
    I_SetCounterOverrideForTests(1, due + 1500000);
    ASSERT_EQ(kt.Render(), 0);
    EXPECT_EQ(kt.pacing.lateOver1ms, 1u);
    EXPECT_EQ(kt.pacing.lateOver2ms, 0u);
    EXPECT_EQ(kt.pacing.latestNanos, 1500000u);

    // A frame that ran two and a half ticks long is late by one and a half.
    const uint64_t next = kt.clock.CounterForTime(kt.clock.Time() + 1);
    I_SetCounterOverrideForTests(1, next + static_cast<uint64_t>(1.5 * perTick));
    ASSERT_EQ(kt.Render(), 0);
    EXPECT_EQ(kt.pacing.framesPaced, 5u);
    EXPECT_EQ(kt.pacing.lateOver2ms, 1u);
    EXPECT_NEAR(static_cast<double>(kt.pacing.latestNanos), 1.5e9 / 60.0, 2.0);

    // Unpaced frames are not counted, nor the first paced one after them.
    kt.syncMode = -1;
    ASSERT_EQ(kt.Render(), 0);
    kt.syncMode = 0;
    ASSERT_EQ(kt.Render(), 0);
    EXPECT_EQ(kt.pacing.framesPaced, 5u);
}

TEST(KtPacingStatsTest, LatenessIsCountedInNanosecondsOfAnyCounter) {
    KtPacingStats stats;
    KtCore_CountLateness(&stats, 2, 1000);  // 2 ms of a millisecond counter: not over 2 ms
    KtCore_CountLateness(&stats, 1000001, 1000000000);
    KtCore_CountLateness(&stats, 0, 0);  // no counter: not counted
    EXPECT_EQ(stats.framesPaced, 2u);
    EXPECT_EQ(stats.lateOver1ms, 2u);
    EXPECT_EQ(stats.lateOver2ms, 0u);
    EXPECT_EQ(stats.latestNanos, 2000000u);
}

TEST_F(KtCoreTest, UnpacedFramesStillKeepTheLastTick) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    // 200 seconds are tick 12000 of the 60 Hz clock.
    const uint64_t start = 200000000000ull;
    I_SetCounterOverrideForTests(1, start);
    kt.syncMode = -1;
    ASSERT_EQ(kt.Render(), 0);
    ASSERT_EQ(kt.Render(), 0);
    EXPECT_EQ(I_CounterRead(), start);  // never waits

    // The first clock-paced frame in the same sixtieth waits for the next.
    kt.syncMode = 0;
    ASSERT_EQ(kt.Render(), 0);
    // The unpaced frames recorded tick 12000. Had they not, this frame would have taken 12000 for
    // a new tick and run without waiting.
    EXPECT_EQ(kt.clock.Time(), 12001u);
}

TEST_F(KtCoreTest, VerticalBlankPacingAsksForASynchronisedPresentation) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    I_VideoHeadlessState state;
    auto* window = static_cast<I_VideoWindow*>(kt.window.hwnd);

    // A syncMode of 1 asks the back end for a presentation on the vertical blank, and the state it
    // reports shows whether the request arrived.
    kt.syncMode = 1;
    ASSERT_EQ(kt.Render(), 0);
    ASSERT_EQ(I_VideoHeadlessGetState(window, &state), 0);
    EXPECT_EQ(state.lastVSync, 1);

    kt.syncMode = -1;
    ASSERT_EQ(kt.Render(), 0);
    ASSERT_EQ(I_VideoHeadlessGetState(window, &state), 0);
    EXPECT_EQ(state.lastVSync, 0);
}

// ---------------------------------------------------------------------------
// The headless script

TEST_F(KtCoreTest, ScriptDrivesKeysButtonsAndMessagesFrameByFrame) {
    ASSERT_EQ(InitWindowed(), kNoErr);
    kt.syncMode = -1;
    // Covers both line endings, a blank line, comments, and a key given as 0x2C and as 44, which
    // are the same code. The last line belongs to frame 1 although it follows those of frame 3, so
    // lines need not be in frame order.
    const std::string script =
        "# warm-up\r\n"
        "\n"
        "1 key 0x2C down   # Z\n"
        "2 button 0 3 down\n"
        "2 axis 0 x -1\n"
        "3 key 44 up\n"
        "3 drop /tmp/my replays/take#2.replay\n"
        "1 keydown 65\n";
    std::string error;
    ASSERT_EQ(I_HeadlessLoadScript(script, &error), 0) << error;

    ASSERT_EQ(kt.Render(), 0);  // frame 0
    EXPECT_EQ(kt.input.keys[0x2C], 0);
    // The counter already names the next frame, as it moves on when a frame begins.
    EXPECT_EQ(I_HeadlessFrameCounter(), 1u);
    ASSERT_EQ(kt.Render(), 0);  // frame 1
    EXPECT_EQ(kt.input.keys[0x2C], 1);
    // The button line belongs to frame 2, so it must not take effect a frame early.
    EXPECT_EQ(kt.input.IsBtnDown(0, 3), 0);
    ASSERT_EQ(kt.Render(), 0);  // frame 2
    // A key stays down from its down line until an up line, with no need to repeat it in each
    // frame.
    EXPECT_EQ(kt.input.keys[0x2C], 1);
    EXPECT_NE(kt.input.IsBtnDown(0, 3), 0);
    EXPECT_EQ(kt.input.axisX[0], -1);
    ASSERT_EQ(kt.Render(), 0);  // frame 3
    EXPECT_EQ(kt.input.keys[0x2C], 0);
    // In a drop line the rest of the line is the path, so the spaces stay and the # does not begin
    // a comment as it does after the key line.
    EXPECT_STREQ(kt.window.dropPath, "/tmp/my replays/take#2.replay");
    EXPECT_EQ(kt.running, 1);
}

TEST(KtHeadlessScript, RejectsEveryMalformedLineWithItsNumber) {
    const std::string longPath(520, 'p');
    const struct {
        std::string line;
        // Only a part of the message is compared, enough to show that the line was refused for the
        // expected reason.
        std::string reasonPart;
    } cases[] = {
        {"x key 1 down", "frame"},
        {"-1 close", "frame"},
        {"99999999999 close", "frame"},
        {"5", "command"},
        {"1 jump", "unknown command"},
        {"1 key 256 down", "scan code"},
        {"1 key 0x down", "scan code"},
        {"1 key +5 down", "scan code"},
        {"1 key 0x2C sideways", "down or up"},
        {"1 key 0x2C", "key needs"},
        {"1 button 33 0 down", "joystick"},
        {"1 button 0 16 down", "button number"},
        {"1 button 0 0x1 down", "button number"},
        {"1 axis 0 w 1", "axis"},
        {"1 axis 0 x 2", "-1, 0 or 1"},
        {"1 close now", "no arguments"},
        {"1 keydown", "virtual-key"},
        {"1 keydown 300", "virtual-key"},
        {"1 syskeydown", "virtual-key"},
        {"1 syskeydown 13 13", "virtual-key"},
        {"1 syskeydown -1", "virtual-key"},
        {"1 quit abc", "exit code"},
        {"1 drop", "path"},
        {"1 drop " + longPath, "path"},
        {"1 unplug", "needs a joystick"},
        {"1 plug 0 1", "needs a joystick"},
        {"1 plug 33", "joystick"},
        {"1 unplug -1", "joystick"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string error;
        // The bad line comes third, after a valid line and a comment, so the reported number has
        // to count comment lines too.
        EXPECT_EQ(I_HeadlessLoadScript("0 close\n# fine\n" + c.line + "\n", &error), kErrParam);
        EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reasonPart), std::string::npos) << error;
        // The message must stay on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(KtHeadlessScript, BadScriptLeavesTheLoadedOneInPlace) {
    // This test does not use the engine, so it starts and stops the platform layer itself.
    ASSERT_EQ(I_SystemInit(1), 0);
    std::string error;
    // The line for frame 1 comes first in the text, yet the exit code 7 of frame 0 must be
    // delivered before it.
    ASSERT_EQ(I_HeadlessLoadScript("1 quit 4\n0 quit 7\n", &error), 0) << error;
    // The first line is valid and only the second fails, so a loader that applied lines while
    // reading would already have replaced the script. The first message would then carry 1 and not
    // 7.
    EXPECT_EQ(I_HeadlessLoadScript("0 quit 1\n0 fly\n", &error), kErrParam);

    I_Message message;
    // Stands in for Render: it posts the messages of the current frame and moves the frame counter
    // on.
    I_HeadlessBeginFrame();
    ASSERT_EQ(I_PeekMessage(&message, 1), 1);
    EXPECT_EQ(message.type, kIMsgQuit);
    EXPECT_EQ(message.param, 7);
    // The quit of frame 1 must not be posted together with that of frame 0.
    EXPECT_EQ(I_PeekMessage(&message, 1), 0);
    I_HeadlessBeginFrame();
    ASSERT_EQ(I_PeekMessage(&message, 1), 1);
    EXPECT_EQ(message.param, 4);
    EXPECT_EQ(I_HeadlessFrameCounter(), 2u);
    I_SystemShutdown();
}

}  // namespace
