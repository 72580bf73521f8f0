// The display window on the headless back end: palette operations with
// their clamps, saving, restoring and fading; the sizing rules and zoom;
// the window procedure (quit key, close, dropped files, size messages);
// the back buffer's way to the screen; and palettes loaded from PXL files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/fioif.h"
#include "common/kterrors.h"
#include "engine/ktwindow.h"
#include "platform/i_headless.h"
#include "platform/i_system.h"
#include "platform/i_video.h"
#include "tests/pxl_test_support.h"
#include "tests/temp_dir.h"
#include "tools/datawriters/pxlwriter.h"

namespace {

// Passing 1 to I_PeekMessage takes the message off the queue, so the loop ends once the queue is
// empty. With 0 messages left behind, a quit or close posted by one test cannot turn up in the
// next.
void DrainMessages() {
    I_Message message;
    while (I_PeekMessage(&message, 1)) {}
}

// Every test runs on the headless back end with an empty message queue and
// no frame observer, and leaves it that way.
class KtWindowTest : public ::testing::Test {
protected:
    // A session is started only when no headless one is running yet, and startedSession_ remembers
    // that, so TearDown ends only a session this fixture began. The flag is set after the
    // assertion: if I_SystemInit fails, SetUp returns early, the test body is skipped and TearDown
    // does not shut down what never started.
    void SetUp() override {
        if (!I_IsHeadless()) {
            ASSERT_EQ(I_SystemInit(1), 0);
            startedSession_ = true;
        }
        DrainMessages();
        // A null list with count 0 takes away modes listed by an earlier test; Init then finds the
        // desktop as the one mode.
        I_VideoHeadlessSetModes(nullptr, 0);
    }

    void TearDown() override {
        // The observer goes first. The tests' observers hold pointers or references to local
        // variables of the test body, and those are already gone when TearDown runs.
        I_HeadlessSetFrameObserver(nullptr);
        I_VideoHeadlessSetModes(nullptr, 0);
        DrainMessages();
        // Comes last, because the calls above still talk to the back end.
        if (startedSession_) I_SystemShutdown();
    }

    // Init and Activate; windowed 320x240 unless asked otherwise.
    static void Open(KtWindow& window, short fullScreen = 0, short width = 320, short height = 240,
                     short acceptFiles = 1) {
        // The ASSERT macros return from the function they stand in and need it to be void. A
        // failure here therefore leaves Open, not the test that called it.
        ASSERT_EQ(window.Init(nullptr, "Vantor", fullScreen, acceptFiles), kNoErr);
        ASSERT_EQ(window.Activate(width, height, 8), kNoErr);
    }

    // Takes a fresh snapshot on each call, so a test must call it again after an action to see new
    // counters. It returns a value, which rules out ASSERT, so a failure is recorded with EXPECT
    // and the test goes on.
    static I_VideoHeadlessState Video(KtWindow& window) {
        I_VideoHeadlessState state;
        EXPECT_EQ(I_VideoHeadlessGetState(static_cast<I_VideoWindow*>(window.hwnd), &state), 0);
        return state;
    }

private:
    bool startedSession_ = false;
};

// Components are ints rather than bytes so that expected values can be worked out without
// wrapping. A fade, for instance, multiplies by up to 256 before it shifts.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
// GoogleTest finds this operator when a comparison fails and prints colours as (r,g,b) instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// Needs no open window: the palette belongs to the KtWindow object, and several tests read it
// before Init.
Rgb Entry(KtWindow& window, int index) {
    uint8_t r = 0, g = 0, b = 0;
    EXPECT_EQ(window.GetPaletteEntry(index, &r, &g, &b), kNoErr);
    return {r, g, b};
}

// A palette in which every entry and component differs.
Rgb Distinct(int i) { return {(i * 7 + 3) & 0xFF, 255 - i, (i * 13 + 100) & 0xFF}; }

// Sends all 256 entries as 768 packed bytes in one call. Distinct multiplies by the odd numbers 7
// and 13, so no red, green or blue value occurs twice in its column, and an entry copied to the
// wrong place shows. Entry 10, for example, is (73, 245, 230).
void SetDistinctPalette(KtWindow& window) {
    std::vector<uint8_t> triples;
    for (int i = 0; i < 256; i++) {
        const Rgb c = Distinct(i);
        triples.insert(triples.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)});
    }
    ASSERT_EQ(window.SetPaletteEntry(triples.data(), 0, 256), kNoErr);
}

// The argument order is left, top, right, bottom. Right and bottom are exclusive: the frame
// 0,0,320,240 covers columns 0 to 319 and rows 0 to 239.
KtRECT Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    KtRECT r;
    r.left = left;
    r.top = top;
    r.right = right;
    r.bottom = bottom;
    return r;
}

// Sets the four plain fields only. The path is left to the drop tests, which fill it themselves.
I_Message Message(int type, int param = 0, int x = 0, int y = 0) {
    I_Message message;
    message.type = type;
    message.param = param;
    message.x = x;
    message.y = y;
    return message;
}

// The position of the file within its drop travels in param; index 0 marks the start of a new
// drop. strncpy stops one byte before the end of the path field and fills what is left of its
// range with zeros.
I_Message Drop(const std::string& path, int indexInDrop = 0) {
    I_Message message = Message(kIMsgDropFile, indexInDrop);
    std::strncpy(message.path, path.c_str(), sizeof(message.path) - 1);
    return message;
}

// ---------------------------------------------------------------------------
// Palette entries

TEST_F(KtWindowTest, SingleEntryChecksItsIndexAndKeepsTheLowBytes) {
    KtWindow window;
    // Entry 255 is the neighbour of the refused index 256, so a write that was let through and
    // clipped to the top would show here.
    const Rgb before = Entry(window, 255);
    EXPECT_EQ(window.SetPaletteEntry(256, 0, 0, 0), kErrInvalidArg);
    EXPECT_EQ(window.SetPaletteEntry(-1, 0, 0, 0), kErrInvalidArg);
    EXPECT_EQ(Entry(window, 255), before);
    // The bad index must be reported even though there is nowhere to store a colour.
    EXPECT_EQ(window.GetPaletteEntry(256, nullptr, nullptr, nullptr), kErrInvalidArg);
    EXPECT_EQ(window.GetPaletteEntry(-1, nullptr, nullptr, nullptr), kErrInvalidArg);

    // Components are masked to 8 bits, not clamped: 0x1FF becomes 0xFF, -1 becomes 0xFF, and 0x100
    // + 42 becomes 42. Clamping would have given 0 for -1 and 255 for the last one.
    EXPECT_EQ(window.SetPaletteEntry(17, 0x1FF, -1, 0x100 + 42), kNoErr);
    EXPECT_EQ(Entry(window, 17), (Rgb{0xFF, 0xFF, 42}));

    uint8_t green = 0;
    // Each of the three outputs may be left out by itself; here only green is wanted.
    EXPECT_EQ(window.GetPaletteEntry(17, nullptr, &green, nullptr), kNoErr);
    EXPECT_EQ(green, 0xFF);
}

TEST_F(KtWindowTest, DefaultPaletteIsBlackWithWhiteAtTheTop) {
    KtWindow window;
    Open(window);
    EXPECT_EQ(Entry(window, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(Entry(window, 255), (Rgb{255, 255, 255}));
    EXPECT_EQ(Entry(window, 128), (Rgb{0, 0, 0}));
}

// One call of SetPaletteEntry with triples, the result it must return and the range it may change.
// A case that changes nothing uses the range 1 to 0, which no index satisfies, so the test then
// expects all 256 entries untouched.
struct TripleCase {
    int first;
    int count;
    bool nullTriples;
    short expected;
    int changedFirst;  // entries changedFirst..changedLast take the triples
    int changedLast;   // (changedLast < changedFirst: nothing changes)
};

class KtWindowTriples : public KtWindowTest, public ::testing::WithParamInterface<TripleCase> {};

TEST_P(KtWindowTriples, ClampsAndCopiesOnlyWhatFits) {
    const TripleCase& c = GetParam();
    KtWindow window;
    SetDistinctPalette(window);
    // Exactly as many triples as may be read, so a read past them shows
    // under the address sanitizer.
    const int available = c.changedLast >= c.changedFirst ? c.changedLast - c.changedFirst + 1 : 0;
    // When nothing may be copied the vector still gets 3 bytes, because data() of an empty vector
    // may be null and would turn the case into a null-pointer case.
    std::vector<uint8_t> triples(3 * available + (available == 0 ? 3 : 0), 0x5A);
    // Red carries the number of the triple, green and blue stay 0x5A. With first 250, entry 253
    // must show red 3, which proves that copying starts at triple 0 and moves in step.
    for (int n = 0; n < available; n++) triples[3 * n] = static_cast<uint8_t>(n);

    EXPECT_EQ(window.SetPaletteEntry(c.nullTriples ? nullptr : triples.data(), c.first, c.count),
              c.expected);
    // Looks at the whole palette, so a copy that runs past either end of the range is caught too.
    for (int i = 0; i < 256; i++) {
        if (i >= c.changedFirst && i <= c.changedLast) {
            EXPECT_EQ(Entry(window, i), (Rgb{i - c.changedFirst, 0x5A, 0x5A})) << "entry " << i;
        } else {
            EXPECT_EQ(Entry(window, i), Distinct(i)) << "entry " << i;
        }
    }
}

// The cases fix both the limits and the order of the checks. A first index outside 0 to 255 is an
// error and is not moved into range, while a count that runs over the end is cut: 250 with 10
// leaves 6 entries. A count of 0 or less succeeds even with a null pointer; null is an error only
// when there is something to copy.
INSTANTIATE_TEST_SUITE_P(
    KtWindow, KtWindowTriples,
    ::testing::Values(TripleCase{0, 256, false, kNoErr, 0, 255},
                      TripleCase{10, 3, false, kNoErr, 10, 12},
                      TripleCase{250, 10, false, kNoErr, 250, 255},    // count cut to 6
                      TripleCase{255, 1000, false, kNoErr, 255, 255},  // count cut to 1
                      TripleCase{-1, 4, false, kErrInvalidArg, 1, 0},
                      TripleCase{256, 1, false, kErrInvalidArg, 1, 0},
                      TripleCase{5, 0, false, kNoErr, 1, 0}, TripleCase{5, -3, false, kNoErr, 1, 0},
                      TripleCase{5, 0, true, kNoErr, 1, 0},  // nothing to copy comes first
                      TripleCase{5, 2, true, kErrInvalidArg, 1, 0}));

// ---------------------------------------------------------------------------
// Save, restore, fade

TEST_F(KtWindowTest, SaveAndRestoreTheWholePalette) {
    KtWindow window;
    Open(window);
    SetDistinctPalette(window);
    window.SavePalette(0, 256);
    // Overwriting the live colours proves two things: the saved copy is separate from them, and
    // the restore really writes.
    for (int i = 0; i < 256; i++) window.SetPaletteEntry(i, 1, 2, 3);
    EXPECT_EQ(window.RestorePalette(0, 256), kNoErr);
    for (int i = 0; i < 256; i++) EXPECT_EQ(Entry(window, i), Distinct(i)) << "entry " << i;
}

TEST_F(KtWindowTest, PartialSaveFillsTheSavedCopyFromItsStart) {
    KtWindow window;
    SetDistinctPalette(window);
    window.SavePalette(10, 5);                         // entries 10..14 -> saved 0..4
    EXPECT_EQ(window.RestorePalette(100, 5), kNoErr);  // saved 0..4 -> entries 100..104
    for (int n = 0; n < 5; n++) EXPECT_EQ(Entry(window, 100 + n), Distinct(10 + n));
    // The neighbours on both sides, 105 and 99, must keep their own colours, so exactly five
    // entries were written.
    EXPECT_EQ(Entry(window, 105), Distinct(105));
    EXPECT_EQ(Entry(window, 99), Distinct(99));

    // From 252 only four entries remain, and they land in saved 0 to 3. Restoring 4 entries at 0
    // therefore brings back the colours of 252 to 255.
    window.SavePalette(252, 100);  // cut to 252..255
    EXPECT_EQ(window.RestorePalette(0, 4), kNoErr);
    for (int n = 0; n < 4; n++) EXPECT_EQ(Entry(window, n), Distinct(252 + n));
}

TEST_F(KtWindowTest, SaveAndRestoreRefuseWhatLiesOutside) {
    KtWindow window;
    SetDistinctPalette(window);
    window.SavePalette(0, 256);
    // With a flat live palette, a save that wrongly went through would put (9, 9, 9) into the
    // saved copy, and the last check of this test would find it.
    for (int i = 0; i < 256; i++) window.SetPaletteEntry(i, 9, 9, 9);
    window.SavePalette(256, 1);  // ignored: saved copy keeps the distinct palette
    window.SavePalette(-1, 5);
    window.SavePalette(0, 0);

    // A first index outside the palette is an error, but a count of 0 or less is a successful call
    // that does nothing.
    EXPECT_EQ(window.RestorePalette(256, 1), kErrInvalidArg);
    EXPECT_EQ(window.RestorePalette(-1, 1), kErrInvalidArg);
    EXPECT_EQ(window.RestorePalette(3, 0), kNoErr);
    EXPECT_EQ(window.RestorePalette(3, -7), kNoErr);
    for (int i = 0; i < 256; i++) EXPECT_EQ(Entry(window, i), (Rgb{9, 9, 9})) << "entry " << i;

    // The restore reads the saved copy from its start whatever the first index is, so entries 250
    // to 255 receive saved 0 to 5, not saved 250 to 255.
    EXPECT_EQ(window.RestorePalette(250, 100), kNoErr);  // cut to 6 entries
    for (int n = 0; n < 6; n++) EXPECT_EQ(Entry(window, 250 + n), Distinct(n));
}

// The first line holds the arguments as passed to BlackFade, the rest what they come to after
// clamping. Keeping both lets a case state, for example, that level 999 acts as 256. A range of 1
// to 0 means that no entry fades.
struct FadeCase {
    int level, first, count;
    int fadedFirst, fadedLast;  // entries that take saved x effectiveLevel >> 8
    int effectiveLevel;
};

class KtWindowFade : public KtWindowTest, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(KtWindowFade, FadesOnlyTheClampedRangeFromTheSavedColours) {
    const FadeCase& c = GetParam();
    KtWindow window;
    SetDistinctPalette(window);
    window.SavePalette(0, 256);
    // The current colours differ from the saved ones, so it shows which
    // entries were computed and that they came from the saved copy.
    for (int i = 0; i < 256; i++) window.SetPaletteEntry(i, 11, 22, 33);

    // The call succeeds for odd levels and ranges as well; it clamps them instead of refusing
    // them.
    EXPECT_EQ(window.BlackFade(c.level, c.first, c.count), kNoErr);
    for (int i = 0; i < 256; i++) {
        if (i >= c.fadedFirst && i <= c.fadedLast) {
            // Entry i is computed from saved entry i, unlike RestorePalette, which reads the saved
            // copy from its start. Level 256 gives the colour back unchanged, and 128 turns red 73
            // into 73 * 128 >> 8 = 36, rounded down.
            const Rgb s = Distinct(i);
            const Rgb expected = {s.r * c.effectiveLevel >> 8, s.g * c.effectiveLevel >> 8,
                                  s.b * c.effectiveLevel >> 8};
            EXPECT_EQ(Entry(window, i), expected) << "entry " << i;
        } else {
            EXPECT_EQ(Entry(window, i), (Rgb{11, 22, 33})) << "entry " << i;
        }
    }
}

// Entries 0 and 255 stay as they are in all of these cases, since the range is held inside 1 to
// 254. A first index of 0 moves to 1 while the count is kept, so 0 with 224 fades 1 to 224. From 1
// with 300 the end is cut at 254, and a first index of 300 becomes 254, which leaves a single
// entry.
INSTANTIATE_TEST_SUITE_P(
    KtWindow, KtWindowFade,
    ::testing::Values(FadeCase{0, 0, 224, 1, 224, 0},      // the title's black-out
                      FadeCase{128, 1, 300, 1, 254, 128},  // halves 1..254
                      FadeCase{64, 1, 128, 1, 128, 64},    // the menu's dimming
                      FadeCase{256, 0, 256, 1, 254, 256},  // restores the saved colours
                      FadeCase{-6, 0, 256, 1, 254, 0},     // below 0 is black
                      FadeCase{999, 0, 256, 1, 254, 256},  // above 256 is the saved colour
                      FadeCase{0, 300, 10, 254, 254, 0},   // first clamped to 254
                      FadeCase{0, 5, 0, 1, 0, 0},          // nothing to fade
                      FadeCase{0, 5, -4, 1, 0, 0}));

// ---------------------------------------------------------------------------
// Sizing and zoom

TEST(KtWindowSizing, ClientSizeIsAtLeastOneFramePlusBorderAndHasNoUpperLimit) {
    // The smallest client size is the frame plus a border of 2 on each side: 320 + 4 = 324 by 240
    // + 4 = 244. Width and height are raised independently, so 2000x30 becomes 2000x244. Large
    // sizes pass through until 32767, where 40000 is stopped.
    struct Case {
        int32_t w, h, expectedW, expectedH;
    };
    const Case cases[] = {
        {324, 244, 324, 244},     {644, 484, 644, 484},   {100, 100, 324, 244},
        {323, 243, 324, 244},     {645, 485, 645, 485},   {2000, 30, 2000, 244},
        {1920, 1080, 1920, 1080}, {-5, 9999, 324, 9999},  {40000, 40000, 32767, 32767},
    };
    for (const Case& c : cases) {
        // The function changes the sizes in place, so it works on copies and the failure message
        // can still name the size that went in.
        int32_t w = c.w, h = c.h;
        KtWindow_ClampClientSize(320, 240, 2, &w, &h);
        EXPECT_EQ(w, c.expectedW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.expectedH) << c.w << "x" << c.h;
    }
}

// The picture of a 320x240 frame in windows of many sizes (border 2): the
// largest whole-number zoom that fits inside the border, centred, the odd
// pixel of a difference to the right and bottom.
TEST(KtWindowSizing, ThePictureTakesTheLargestWholeZoomAndIsCentred) {
    // The zoom comes from the client size less both borders, divided by the frame and rounded
    // down, with the smaller direction deciding and 1 as the floor. For 965x725 that is 961 / 320
    // = 3 and 721 / 240 = 3; the picture is 960 wide and starts at (965 - 960) / 2 = 2, leaving 3
    // pixels on the right. At 200x100 the zoom is held at 1, so the left edge becomes (200 - 320)
    // / 2 = -60 and the picture is cut off evenly.
    struct Case {
        int w, h;
        int zoom;
        KtRECT picture;
    };
    const Case cases[] = {
        {324, 244, 1, {2, 2, 322, 242}},          // the smallest window
        {644, 484, 2, {2, 2, 642, 482}},          // the double-size setting
        {643, 483, 1, {161, 121, 481, 361}},      // a pixel short of 2
        {500, 244, 1, {90, 2, 410, 242}},         // the height limits it
        {484, 364, 1, {82, 62, 402, 302}},        // 1.5 is no whole number
        {965, 725, 3, {2, 2, 962, 722}},          // three times, an odd pixel over
        {967, 727, 3, {3, 3, 963, 723}},          // the odd pixel goes right and down
        {1920, 1057, 4, {320, 48, 1600, 1008}},   // a maximised window on 1920x1080
        {1366, 705, 2, {363, 112, 1003, 592}},    // a laptop's maximised window
        {3844, 2164, 9, {482, 2, 3362, 2162}},    // a very large display
        {200, 100, 1, {-60, -70, 260, 170}},      // a window manager ignored the minimum
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(KtWindow_ZoomForClient(320, 240, 2, c.w, c.h), c.zoom)
            << c.w << "x" << c.h;
        EXPECT_EQ(KtWindow_CentredPicture(320, 240, 2, c.w, c.h), c.picture)
            << c.w << "x" << c.h;
    }
}

TEST(KtWindowSizing, ZoomedRectanglesTruncateAndSitAtThePicture) {
    // PictureRect takes the border off each side: 484x364 leaves 480x360, which is 320x240 at 1.5.
    const KtRECT area = KtWindow_PictureRect(484, 364, 2);
    EXPECT_EQ(area, Rect(2, 2, 482, 362));
    EXPECT_EQ(KtWindow_ZoomRect(Rect(0, 0, 320, 240), 1.5, area), Rect(2, 2, 482, 362));
    // The fractional zoom makes the truncation visible. The edges 1, 3, 11, 5 become 1.5, 4.5,
    // 16.5, 7.5, drop to 1, 4, 16, 7, and are then moved by the area's corner (2, 2) to 3, 6, 18,
    // 9.
    EXPECT_EQ(KtWindow_ZoomRect(Rect(1, 3, 11, 5), 1.5, area), Rect(3, 6, 18, 9));
    EXPECT_EQ(KtWindow_ZoomRect(Rect(0, 0, 320, 240), 3.0, Rect(3, 3, 963, 723)),
              Rect(3, 3, 963, 723));
}

// ---------------------------------------------------------------------------
// Window procedure

TEST_F(KtWindowTest, QuitKeyPostsCloseAndCloseEndsTheProgramWithCodeZero) {
    KtWindow window;
    Open(window);
    I_Message message;

    EXPECT_EQ(window.WindowProc(Message(kIMsgKeyDown, 13)), 0);
    EXPECT_EQ(I_PeekMessage(&message, 1), 0) << "only the quit key closes";

    // The key does not end the program itself. It posts a close message, so the key and the
    // window's own close take the same path through WindowProc.
    EXPECT_EQ(window.WindowProc(Message(kIMsgKeyDown, 27)), 0);
    ASSERT_EQ(I_PeekMessage(&message, 1), 1);
    EXPECT_EQ(message.type, kIMsgClose);
    EXPECT_EQ(I_PeekMessage(&message, 1), 0);

    // Hands the close message back in, as a message loop would. WindowProc answers with a quit
    // message whose param is the exit code, and hides the window; the window still exists, since
    // its state can be read below.
    window.WindowProc(message);
    ASSERT_EQ(I_PeekMessage(&message, 1), 1);
    EXPECT_EQ(message.type, kIMsgQuit);
    EXPECT_EQ(message.param, 0);
    EXPECT_EQ(Video(window).hidden, 1);
}

TEST_F(KtWindowTest, QuitKeyCanBeChanged) {
    KtWindow window;
    Open(window);
    // The new key replaces the default 27 rather than joining it, so 27 must now post nothing.
    window.quitKey = 13;
    I_Message message;
    window.WindowProc(Message(kIMsgKeyDown, 27));
    EXPECT_EQ(I_PeekMessage(&message, 1), 0);
    window.WindowProc(Message(kIMsgKeyDown, 13));
    ASSERT_EQ(I_PeekMessage(&message, 1), 1);
    EXPECT_EQ(message.type, kIMsgClose);
}

TEST_F(KtWindowTest, ThreeDroppedFilesKeepTheFirst) {
    KtWindow window;
    Open(window);
    EXPECT_STREQ(window.dropPath, "");
    // WindowProc gets one message per file. Index 0 stores its path, and higher indexes of the
    // same drop are ignored; without that rule the last file would win.
    window.WindowProc(Drop("/home/p/r801.replay", 0));
    window.WindowProc(Drop("/home/p/r802.replay", 1));
    window.WindowProc(Drop("/home/p/r803.replay", 2));
    EXPECT_STREQ(window.dropPath, "/home/p/r801.replay");

    window.WindowProc(Drop("/home/p/r804.replay", 0));  // a new drop
    EXPECT_STREQ(window.dropPath, "/home/p/r804.replay");
}

TEST_F(KtWindowTest, DropsAreRefusedInFullScreenAndWhenNotAccepted) {
    KtWindow fullScreen;
    // Open accepts files by default, so it is full screen alone that refuses the drop here.
    Open(fullScreen, 1, 1920, 1080);
    fullScreen.WindowProc(Drop("/tmp/a.replay"));
    EXPECT_STREQ(fullScreen.dropPath, "");
    fullScreen.Dispose();

    KtWindow refusing;
    // The last argument turns acceptance off, this time in a window, where drops are otherwise
    // taken.
    Open(refusing, 0, 320, 240, 0);
    refusing.WindowProc(Drop("/tmp/a.replay"));
    EXPECT_STREQ(refusing.dropPath, "");
}

TEST_F(KtWindowTest, LongDroppedPathIsCutInsideTheBuffer) {
    KtWindow window;
    Open(window);
    // A path that fills the message with no terminator at all.
    I_Message message = Message(kIMsgDropFile);
    // With no zero byte in the field, a copy that relied on a terminator would run on past it. The
    // copy has to stop at kKtDropPathBytes - 1 characters and add its own terminator.
    std::memset(message.path, 'a', sizeof(message.path));
    window.WindowProc(message);
    EXPECT_EQ(std::strlen(window.dropPath), static_cast<size_t>(kKtDropPathBytes - 1));
    EXPECT_EQ(std::string(window.dropPath), std::string(kKtDropPathBytes - 1, 'a'));

    // A two-byte character across the cut is dropped whole, not split.
    std::string path(kKtDropPathBytes - 2, 'b');
    // The text is now exactly kKtDropPathBytes long. The first byte of the character would still
    // fit in the last free place but its second would not, so both go and the result is one byte
    // shorter than the buffer allows.
    path += "\xC3\xA9";
    message = Message(kIMsgDropFile);
    // Copies the raw bytes, again without a shortened end. The string and its terminator together
    // hold kKtDropPathBytes + 1 bytes, so the message field must not grow beyond that or this
    // would read past the string.
    std::memcpy(message.path, path.data(), sizeof(message.path));
    window.WindowProc(message);
    EXPECT_EQ(std::string(window.dropPath), std::string(kKtDropPathBytes - 2, 'b'));

    // A path that fits is kept whole, multibyte characters and all.
    window.WindowProc(Drop("/home/\xC3\xA9t\xC3\xA9/r800.replay"));
    EXPECT_STREQ(window.dropPath, "/home/\xC3\xA9t\xC3\xA9/r800.replay");
}

TEST_F(KtWindowTest, SizeMessageSetsZoomAndShowsTheLastFrameAgain) {
    KtWindow window;
    Open(window);
    EXPECT_DOUBLE_EQ(window.zoom, 1.0);
    EXPECT_EQ(window.clientRect, Rect(2, 2, 322, 242));

    // Before any frame a repaint is only black.
    EXPECT_EQ(window.WindowProc(Message(kIMsgSize, 0, 500, 244)), 0);
    EXPECT_DOUBLE_EQ(window.zoom, 1.0);  // the height limits it
    EXPECT_EQ(Video(window).repaints, 1u);
    // No frame has been presented yet, so the remembered source rectangle is still empty and the
    // repaint has nothing to draw.
    EXPECT_EQ(Video(window).lastSrc.right, 0);

    const KtRECT frame = Rect(0, 0, 320, 240);
    // Gives the window a last frame, which the repaints below can show again.
    ASSERT_EQ(window.Blt(&frame, &frame), kNoErr);
    // The room inside the border is 962x724, which allows zoom 3 and a picture of 960x720. The
    // corner is (966 - 960) / 2 = 3 and (728 - 720) / 2 = 4. Different odd amounts in each
    // direction show a mix-up of x and y.
    EXPECT_EQ(window.WindowProc(Message(kIMsgSize, 0, 966, 728)), 0);
    EXPECT_DOUBLE_EQ(window.zoom, 3.0);
    EXPECT_EQ(window.clientRect, Rect(3, 4, 963, 724));
    const I_VideoHeadlessState video = Video(window);
    EXPECT_EQ(video.repaints, 2u);
    EXPECT_EQ(video.framesPresented, 1u) << "a repaint is not a new frame";
    EXPECT_EQ(video.lastDst.left, 3);
    EXPECT_EQ(video.lastDst.top, 4);
    EXPECT_EQ(video.lastDst.right, 963);
    EXPECT_EQ(video.lastDst.bottom, 724);

    // A move and a paint request each repaint once as well. Only the paint message returns 1; size
    // and move return 0.
    EXPECT_EQ(window.WindowProc(Message(kIMsgMove)), 0);
    EXPECT_EQ(Video(window).repaints, 3u);
    EXPECT_EQ(window.WindowProc(Message(kIMsgPaint)), 1);
    EXPECT_EQ(Video(window).repaints, 4u);
}

// ---------------------------------------------------------------------------
// Activation and the frame's way to the screen

TEST_F(KtWindowTest, ActivateNeedsInitAndPositiveSizes) {
    KtWindow window;
    // Init has to come first. The size checks after it show that a refused Activate creates no
    // window.
    EXPECT_EQ(window.Activate(320, 240, 8), kErrNotInitialised);
    ASSERT_EQ(window.Init(nullptr, "Vantor", 0, 1), kNoErr);
    EXPECT_EQ(window.Activate(0, 240, 8), kErrInvalidArg);
    EXPECT_EQ(window.Activate(320, -1, 8), kErrInvalidArg);
    EXPECT_EQ(window.Activate(320, 240, 0), kErrInvalidArg);
    EXPECT_EQ(window.hwnd, nullptr);

    unsigned char* pixels = nullptr;
    int32_t pitch = 0, w = 0, h = 0;
    KtRECT frame = Rect(0, 0, 320, 240);
    // Between Init and Activate there is no back buffer and no window, so each of these calls
    // reports that instead of touching the null hwnd.
    EXPECT_EQ(window.LockBackBuffer(&pixels, &pitch, &w, &h), kErrNotInitialised);
    EXPECT_EQ(window.ClearSurfaces(0, nullptr), kErrNotInitialised);
    EXPECT_EQ(window.Blt(&frame, &frame), kErrNotInitialised);
    EXPECT_EQ(window.WaitVSyncBegin(), kErrNotInitialised);

    // The earlier refusals leave nothing behind that would stop a correct call.
    ASSERT_EQ(window.Activate(320, 240, 8), kNoErr);
    EXPECT_NE(window.hwnd, nullptr);
    EXPECT_EQ(window.LockBackBuffer(&pixels, &pitch, &w, &h), kNoErr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    const I_VideoHeadlessState video = Video(window);
    // The client area is the frame plus the border on both sides, 320 + 4 by 240 + 4, while the
    // back buffer keeps the plain frame size.
    EXPECT_EQ(video.clientWidth, 324);
    EXPECT_EQ(video.clientHeight, 244);

    window.Dispose();
    EXPECT_EQ(window.hwnd, nullptr);
    // After Dispose the window behaves as it did before activation.
    EXPECT_EQ(window.LockBackBuffer(&pixels, &pitch, &w, &h), kErrNotInitialised);
}

TEST_F(KtWindowTest, BackBufferRowsArePaddedToEightBytes) {
    KtWindow window;
    Open(window, 0, 321, 7);
    unsigned char* pixels = nullptr;
    int32_t pitch = 0, w = 0, h = 0;
    ASSERT_EQ(window.LockBackBuffer(&pixels, &pitch, &w, &h), kNoErr);
    // 321 is rounded up to the next multiple of 8, which is 328. Code that walks the buffer must
    // step by pitch, not by width.
    EXPECT_EQ(pitch, 328);
    EXPECT_EQ(w, 321);
    EXPECT_EQ(h, 7);
    std::memset(pixels, 0xAB, static_cast<size_t>(pitch) * h);  // every byte is writable
    window.UnlockBackBuffer();
}

TEST_F(KtWindowTest, ClearSurfacesFillsTheWholeBufferOrARectangle) {
    KtWindow window;
    Open(window);
    unsigned char* pixels = nullptr;
    int32_t pitch = 0, w = 0, h = 0;
    ASSERT_EQ(window.LockBackBuffer(&pixels, &pitch, &w, &h), kNoErr);

    // The pointer from the lock stays usable across ClearSurfaces, so the result can be read
    // straight from the buffer. 0x105 keeps its low byte, 5.
    EXPECT_EQ(window.ClearSurfaces(0x105, nullptr), kNoErr);  // the low byte is the colour
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) ASSERT_EQ(pixels[y * pitch + x], 5) << x << "," << y;
    }
    // Right and bottom are exclusive: the fill covers columns 10 to 13 and rows 20 to 22, 4 by 3
    // pixels.
    const KtRECT area = Rect(10, 20, 14, 23);
    EXPECT_EQ(window.ClearSurfaces(9, &area), kNoErr);
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            const bool inside = x >= 10 && x < 14 && y >= 20 && y < 23;
            ASSERT_EQ(pixels[y * pitch + x], inside ? 9 : 5) << x << "," << y;
        }
    }
    // The right edge 321 is one column past the buffer. Such a rectangle is refused as a whole and
    // not clipped, and one whose left lies beyond its right is refused as well.
    const KtRECT outside = Rect(300, 0, 321, 10);
    const KtRECT inverted = Rect(20, 0, 10, 10);
    EXPECT_EQ(window.ClearSurfaces(1, &outside), kErrPlatform);
    EXPECT_EQ(window.ClearSurfaces(1, &inverted), kErrPlatform);
    EXPECT_EQ(pixels[0], 5);
}

// Holds copies of what the observer was shown, so a test can examine the frame after Blt has
// returned.
struct Observed {
    int frames = 0;
    uint32_t frameNumber = 0;
    int32_t width = 0, height = 0;
    std::vector<unsigned char> pixels;  // visible pixels, row by row
    std::vector<unsigned char> palette;
};

// The observer keeps the pointer, so the Observed must live as long as frames may be presented.
// TearDown removes the observer after the test body ends.
void Observe(Observed* observed) {
    I_HeadlessSetFrameObserver([observed](const I_HeadlessFrame& frame) {
        observed->frames++;
        observed->frameNumber = frame.frameNumber;
        observed->width = frame.width;
        observed->height = frame.height;
        observed->pixels.clear();
        // Rows are copied one at a time because pitch may be wider than the picture. The copy has
        // no padding, so pixel x, y sits at y * width + x.
        for (int32_t y = 0; y < frame.height; y++) {
            const unsigned char* row = frame.pixels + y * frame.pitch;
            observed->pixels.insert(observed->pixels.end(), row, row + frame.width);
        }
        observed->palette.assign(frame.paletteRGB, frame.paletteRGB + 768);
    });
}

// Packs a colour as alpha, red, green, blue with full alpha: (1, 2, 3) becomes 0xFF010203.
// Components must lie in 0 to 255, or they would spill into their neighbours.
uint32_t Argb(const Rgb& c) { return 0xFF000000u | c.r << 16 | c.g << 8 | c.b; }

TEST_F(KtWindowTest, PresentedFrameCarriesThePixelsAndTheirColours) {
    KtWindow window;
    Open(window);
    SetDistinctPalette(window);
    Observed observed;
    Observe(&observed);

    unsigned char* pixels = nullptr;
    int32_t pitch = 0, w = 0, h = 0;
    ASSERT_EQ(window.LockBackBuffer(&pixels, &pitch, &w, &h), kNoErr);
    for (int32_t y = 0; y < h; y++) {
        // The x ^ y pattern makes both directions matter and uses many palette entries. Column
        // numbers above 255 are cut to the low byte, which the comparison below repeats with &
        // 0xFF.
        for (int32_t x = 0; x < w; x++) pixels[y * pitch + x] = static_cast<unsigned char>(x ^ y);
    }
    window.UnlockBackBuffer();

    const KtRECT frame = Rect(0, 0, 320, 240);
    // Preparing is optional for a windowed frame; the second Blt in this test works without it.
    ASSERT_EQ(window.BltPrepare(&frame, &frame), kNoErr);
    ASSERT_EQ(window.Blt(&frame, &frame), kNoErr);
    ASSERT_EQ(observed.frames, 1);
    EXPECT_EQ(observed.width, 320);
    EXPECT_EQ(observed.height, 240);
    EXPECT_EQ(observed.pixels[17 * 320 + 200], static_cast<unsigned char>(200 ^ 17));
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ((Rgb{observed.palette[3 * i], observed.palette[3 * i + 1],
                       observed.palette[3 * i + 2]}),
                  Distinct(i));
    }
    const I_VideoHeadlessState video = Video(window);
    ASSERT_NE(video.converted, nullptr);
    // Steps of 7 and 3 sample the picture instead of comparing all 76800 pixels.
    for (int32_t y = 0; y < h; y += 7) {
        for (int32_t x = 0; x < w; x += 3) {
            ASSERT_EQ(video.converted[y * video.convertedPitch + x], Argb(Distinct((x ^ y) & 0xFF)))
                << x << "," << y;
        }
    }
    EXPECT_EQ(video.lastDst.left, 2);  // inside the border at zoom 1
    EXPECT_EQ(video.lastDst.right, 322);

    // A palette change shows in the next frame's conversion, even without
    // a separate preparation.
    window.SetPaletteEntry(0, 1, 2, 3);
    ASSERT_EQ(window.Blt(&frame, &frame), kNoErr);
    // Frame numbers count from 0, so the second frame is number 1. Pixel 0,0 holds 0 ^ 0 = 0,
    // which makes it show the entry that was just changed.
    EXPECT_EQ(observed.frames, 2);
    EXPECT_EQ(observed.frameNumber, 1u);
    EXPECT_EQ(Video(window).converted[0], Argb({1, 2, 3}));
}

TEST_F(KtWindowTest, OnlyTheSourceRectangleIsConvertedAndShown) {
    KtWindow window;
    Open(window, 1, 1920, 1080);
    SetDistinctPalette(window);
    Observed observed;
    Observe(&observed);
    // Fills the whole 1920x1080 buffer with index 7, so anything converted outside the source
    // rectangle would no longer be 0.
    ASSERT_EQ(window.ClearSurfaces(7, nullptr), kNoErr);

    // Full screen: the core's frame sits in the corner of a desktop-sized
    // back buffer and lands scaled and centred.
    const KtRECT src = Rect(0, 0, 320, 240);
    // Four times the frame is 1280x960, centred on 1920x1080 at (1920 - 1280) / 2 = 320 and (1080
    // - 960) / 2 = 60. In full screen the caller's rectangle is used as given, without a border.
    const KtRECT dst = Rect(320, 60, 1600, 1020);
    ASSERT_EQ(window.BltPrepare(&src, &dst), kNoErr);
    EXPECT_EQ(Video(window).converted[0], 0u) << "full screen converts when it presents";
    ASSERT_EQ(window.Blt(&src, &dst), kNoErr);

    const I_VideoHeadlessState video = Video(window);
    // The last pixel of the source is converted and its diagonal neighbour is not. A converted
    // pixel has full alpha, so 0 can only mean untouched.
    EXPECT_EQ(video.converted[239 * video.convertedPitch + 319], Argb(Distinct(7)));
    EXPECT_EQ(video.converted[240 * video.convertedPitch + 320], 0u) << "outside src";
    EXPECT_EQ(video.lastDst.left, 320);
    EXPECT_EQ(video.lastDst.top, 60);
    EXPECT_EQ(video.lastDst.right, 1600);
    EXPECT_EQ(video.lastDst.bottom, 1020);
    EXPECT_EQ(observed.width, 320);
    EXPECT_EQ(observed.height, 240);
    EXPECT_EQ(window.lastSrc, src);
    EXPECT_EQ(window.lastDst, dst);

    // One column wider than the back buffer. Blt refuses it before anything is presented, so the
    // observer's count stays at 1.
    const KtRECT tooWide = Rect(0, 0, 1921, 240);
    EXPECT_EQ(window.Blt(&tooWide, &dst), kErrPlatform);
    EXPECT_EQ(observed.frames, 1);
}

TEST_F(KtWindowTest, VerticalBlankIsWaitedForOnlyInTheFrameThatAskedForIt) {
    KtWindow window;
    Open(window);
    const KtRECT frame = Rect(0, 0, 320, 240);
    // The request holds for one frame: the next Blt uses it up, and the one after that presents
    // without waiting.
    ASSERT_EQ(window.WaitVSyncBegin(), kNoErr);
    ASSERT_EQ(window.Blt(&frame, &frame), kNoErr);
    EXPECT_EQ(Video(window).lastVSync, 1);
    ASSERT_EQ(window.Blt(&frame, &frame), kNoErr);
    EXPECT_EQ(Video(window).lastVSync, 0);
}

TEST_F(KtWindowTest, ResizeWindowMagnifiesByWholeNumbersAboveTheMinimum) {
    KtWindow window;
    Open(window);
    const KtRECT frame = Rect(0, 0, 320, 240);
    // The size given here is that of the picture area; the border is added on top, so 640x480
    // makes a client area of 644x484.
    window.ResizeWindow(640, 480);  // the double-size setting
    EXPECT_EQ(window.clientWidth, 640);
    EXPECT_EQ(window.clientHeight, 480);
    EXPECT_DOUBLE_EQ(window.zoom, 2.0);
    ASSERT_EQ(window.Blt(&frame, &frame), kNoErr);
    I_VideoHeadlessState video = Video(window);
    EXPECT_EQ(video.clientWidth, 644);
    EXPECT_EQ(video.clientHeight, 484);
    EXPECT_EQ(video.lastDst.right, 642);
    EXPECT_EQ(video.lastDst.bottom, 482);

    // 100 + 4 is raised to the minimum of 244, while 3004 stays. The height then allows only zoom
    // 1, and the picture is centred at (3004 - 320) / 2 = 1342.
    window.ResizeWindow(3000, 100);  // the window's minimum applies, no maximum
    video = Video(window);
    EXPECT_EQ(video.clientWidth, 3004);
    EXPECT_EQ(video.clientHeight, 244);
    EXPECT_DOUBLE_EQ(window.zoom, 1.0);
    EXPECT_EQ(window.clientRect, Rect(1342, 2, 1662, 242));
}

TEST_F(KtWindowTest, ResizeWindowDoesNothingInFullScreen) {
    KtWindow window;
    Open(window, 1, 1920, 1080);
    window.ResizeWindow(640, 480);
    EXPECT_EQ(Video(window).clientWidth, 1920);
    EXPECT_EQ(window.clientWidth, 1920);
}

TEST_F(KtWindowTest, ListsTheDesktopAsTheOneModeOrWhatTheSessionSays) {
    KtWindow desktop;
    // Init alone builds the list; no window has to be open. The width is in the upper 16 bits, the
    // height in the lower, and a 0 follows the last mode.
    ASSERT_EQ(desktop.Init(nullptr, "Vantor", 1, 1), kNoErr);
    EXPECT_EQ(desktop.modeCount, 1);
    EXPECT_EQ(desktop.modes[0], (1920u << 16) | 1080u);
    EXPECT_EQ(desktop.modes[1], 0u);
    desktop.Dispose();

    const uint32_t listed[] = {I_VideoPackMode(800, 600), I_VideoPackMode(640, 480)};
    // Has to be set before Init, which reads the list. The order given is kept.
    I_VideoHeadlessSetModes(listed, 2);
    KtWindow window;
    ASSERT_EQ(window.Init(nullptr, "Vantor", 1, 1), kNoErr);
    EXPECT_EQ(window.modeCount, 2);
    EXPECT_EQ(window.modes[0], (800u << 16) | 600u);
    EXPECT_EQ(window.modes[1], (640u << 16) | 480u);
    EXPECT_EQ(window.modes[2], 0u);
}

TEST_F(KtWindowTest, SwitchingModesKeepsThePaletteAndDropsDroppedFilesInFullScreen) {
    KtWindow window;
    Open(window);
    SetDistinctPalette(window);
    // The switch replaces the back buffer, so pixel pointers taken earlier must not be used after
    // it. The palette is carried across.
    ASSERT_EQ(window.SetFullScreen(1, 1920, 1080), kNoErr);
    EXPECT_EQ(window.fullScreen, 1);
    EXPECT_EQ(window.width, 1920);
    EXPECT_EQ(window.height, 1080);
    EXPECT_EQ(Entry(window, 200), Distinct(200));
    // The new back buffer is the new size, cleared, and shows through the
    // same colours.
    unsigned char* pixels = nullptr;
    int32_t pitch = 0, width = 0, height = 0;
    ASSERT_EQ(window.LockBackBuffer(&pixels, &pitch, &width, &height), kNoErr);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(pitch, 1920);
    // The last pixel of the last row: it exists in the new size and has been cleared. 1920 is a
    // multiple of 8 already, so the rows have no padding.
    EXPECT_EQ(pixels[1919 + 1079 * 1920], 0);
    // Index 200 is looked up by the observer below in the palette the frame brings along, which
    // shows that the display has the carried colours and not only the KtWindow object.
    pixels[0] = 200;
    window.UnlockBackBuffer();
    uint32_t firstPixel = 0;
    I_HeadlessSetFrameObserver([&](const I_HeadlessFrame& frame) {
        const unsigned char* rgb = frame.paletteRGB + 3 * frame.pixels[0];
        firstPixel = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    });
    const KtRECT src = Rect(0, 0, 320, 240);
    const KtRECT dst = Rect(320, 60, 1600, 1020);
    ASSERT_EQ(window.Blt(&src, &dst), kNoErr);
    const Rgb expected = Distinct(200);
    EXPECT_EQ(firstPixel,
              uint32_t(expected.r) << 16 | uint32_t(expected.g) << 8 | uint32_t(expected.b));
    window.WindowProc(Drop("/tmp/a.replay"));
    EXPECT_STREQ(window.dropPath, "");

    ASSERT_EQ(window.SetFullScreen(0, 320, 240), kNoErr);
    // Back in a window, the setting given to Init applies again, so the same drop is now kept.
    window.WindowProc(Drop("/tmp/a.replay"));
    EXPECT_STREQ(window.dropPath, "/tmp/a.replay");
}

TEST_F(KtWindowTest, SwitchingModesNeedsAnActiveWindowAndAFrameSize) {
    KtWindow window;
    // Sizes are valid here, so the error comes from the missing window alone.
    EXPECT_EQ(window.SetFullScreen(1, 1920, 1080), kErrNotInitialised);
    Open(window);
    EXPECT_EQ(window.SetFullScreen(1, 0, 1080), kErrInvalidArg);
    EXPECT_EQ(window.SetFullScreen(1, 1920, -1), kErrInvalidArg);
    // A refused switch leaves the mode, the frame size and the real window as they were.
    EXPECT_EQ(window.fullScreen, 0);
    EXPECT_EQ(window.width, 320);
    EXPECT_EQ(Video(window).fullScreen, 0);
}

TEST_F(KtWindowTest, TheIconIsCopiedToTheWindow) {
    KtWindow window;
    std::vector<uint32_t> icon(16 * 8);
    // The largest product, 127 * 0x010203, stays below 0x01000000, so alpha remains 0xFF and all
    // 128 pixels differ.
    for (size_t i = 0; i < icon.size(); i++) icon[i] = 0xFF000000u | uint32_t(i * 0x010203u);
    EXPECT_EQ(window.SetIcon(icon.data(), 16, 8), kErrNotInitialised);
    Open(window);
    EXPECT_EQ(Video(window).icon, nullptr);
    ASSERT_EQ(window.SetIcon(icon.data(), 16, 8), kNoErr);
    const std::vector<uint32_t> given = icon;
    // Wiping the caller's pixels after the call would show in the window's icon if it only kept
    // the pointer. The comparison therefore uses the copy made just before.
    icon.assign(icon.size(), 0);  // the window keeps its own copy
    const I_VideoHeadlessState state = Video(window);
    ASSERT_NE(state.icon, nullptr);
    EXPECT_EQ(state.iconWidth, 16);
    EXPECT_EQ(state.iconHeight, 8);
    EXPECT_TRUE(std::vector<uint32_t>(state.icon, state.icon + 16 * 8) == given);
}

TEST_F(KtWindowTest, AnIconWithoutPixelsOrOfAnUnusableSizeIsRefused) {
    KtWindow window;
    Open(window);
    // Large enough for the biggest size that is tried, 513x2, so the refusals depend on the
    // numbers and not on a short buffer.
    const std::vector<uint32_t> big(513 * 2, 0xFFFFFFFFu);
    EXPECT_EQ(window.SetIcon(nullptr, 16, 16), kErrInvalidArg);
    EXPECT_EQ(window.SetIcon(big.data(), 0, 2), kErrInvalidArg);
    EXPECT_EQ(window.SetIcon(big.data(), 2, -4), kErrInvalidArg);
    EXPECT_EQ(window.SetIcon(big.data(), 513, 2), kErrInvalidArg);
    // None of the refused calls has set an icon. 512 is still accepted on a side and 513 is not.
    EXPECT_EQ(Video(window).icon, nullptr);
    EXPECT_EQ(window.SetIcon(big.data(), 512, 2), kNoErr);
    EXPECT_EQ(Video(window).iconWidth, 512);
}

// ---------------------------------------------------------------------------
// PXL palettes

class KtWindowPxl : public KtWindowTest {
protected:
    // Writes a 4x2 picture, with a palette when one is given, and opens it.
    FIOHandle OpenPicture(const std::vector<uint8_t>* palette, bool damage = false) {
        // One byte per pixel, 4 * 2 = 8. The values do not matter to the palette tests, but the
        // picture must decode.
        const unsigned char pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        PxlWriteOptionsRec options;
        options.encoding = kPxlEncodingPIX1;
        options.palette = palette != nullptr ? palette->data() : nullptr;
        std::vector<unsigned char> file;
        EXPECT_EQ(PxlWriter_Encode(pixels, 4, 2, options, file), kNoErr);
        // Cutting the last 3 bytes leaves a file that opens normally but ends too early.
        if (damage) file.resize(file.size() - 3);
        const std::string path = dir_.File("picture.pxl");
        EXPECT_EQ(PxlWriter_WriteFile(path.c_str(), file), kNoErr);
        // The caller owns the handle and closes it. Tests check it against kFIOInvalidHandle
        // first, because this function returns a value and can only record failures with EXPECT.
        return FIOOpen(path.c_str(), kFIOModeRead);
    }

    TestTempDir dir_;
};

// The three components run differently, i, i / 2 and 255 - i, so swapped channels show. Entry 200
// is (200, 100, 55).
std::vector<uint8_t> GreyRamp() {
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 256; i++) {
        palette[3 * i] = static_cast<uint8_t>(i);
        palette[3 * i + 1] = static_cast<uint8_t>(i / 2);
        palette[3 * i + 2] = static_cast<uint8_t>(255 - i);
    }
    return palette;
}

TEST_F(KtWindowPxl, LoadsThePaletteIntoTheDisplay) {
    ASSERT_TRUE(dir_.Ok());
    KtWindow window;
    Open(window);
    Observed observed;
    Observe(&observed);
    const std::vector<uint8_t> ramp = GreyRamp();
    const FIOHandle file = OpenPicture(&ramp);
    ASSERT_NE(file, kFIOInvalidHandle);
    EXPECT_EQ(KtWindow_LoadPxlPalette(window, file), kNoErr);
    FIOClose(file);
    for (int i = 0; i < 256; i++) EXPECT_EQ(Entry(window, i), (Rgb{i, i / 2, 255 - i}));

    const KtRECT frame = Rect(0, 0, 320, 240);
    // The loaded colours are checked twice: above in the window's own palette, and here in the 768
    // bytes that go out with a frame.
    ASSERT_EQ(window.Blt(&frame, &frame), kNoErr);
    EXPECT_EQ(observed.palette, ramp) << "the display palette follows";
}

TEST_F(KtWindowPxl, PictureWithoutPaletteLeavesTheColoursAlone) {
    ASSERT_TRUE(dir_.Ok());
    KtWindow window;
    SetDistinctPalette(window);
    const FIOHandle file = OpenPicture(nullptr);
    ASSERT_NE(file, kFIOInvalidHandle);
    // A picture without a palette counts as success, so a caller cannot tell from the result
    // whether the colours changed.
    EXPECT_EQ(KtWindow_LoadPxlPalette(window, file), kNoErr);
    FIOClose(file);
    for (int i = 0; i < 256; i++) EXPECT_EQ(Entry(window, i), Distinct(i));
}

TEST_F(KtWindowPxl, UnreadableFilesGiveMinusTwoAndChangeNothing) {
    ASSERT_TRUE(dir_.Ok());
    KtWindow window;
    SetDistinctPalette(window);
    const std::vector<uint8_t> ramp = GreyRamp();

    const FIOHandle damaged = OpenPicture(&ramp, true);
    ASSERT_NE(damaged, kFIOInvalidHandle);
    EXPECT_EQ(KtWindow_LoadPxlPalette(window, damaged), kErrPlatformStep);
    FIOClose(damaged);

    const std::string path = dir_.File("not.pxl");
    // These bytes can be opened as a file but are not a picture, so the failure has to come from
    // reading the contents.
    const std::vector<unsigned char> junk = {'P', 'x', 'l', 'x', 0, 0, 0, 4, 1, 2, 3, 4};
    ASSERT_EQ(PxlWriter_WriteFile(path.c_str(), junk), kNoErr);
    const FIOHandle wrongMagic = FIOOpen(path.c_str(), kFIOModeRead);
    ASSERT_NE(wrongMagic, kFIOInvalidHandle);
    EXPECT_EQ(KtWindow_LoadPxlPalette(window, wrongMagic), kErrPlatformStep);
    FIOClose(wrongMagic);

    // The palette is read before the pixels fail to decode; it must still
    // not reach the display.
    PxlBytes clut(ramp.begin(), ramp.end());
    // Declares a 4x2 picture with 256 colours and a complete palette but no pixel data. A loader
    // that passed the palette on as soon as it was read would change the display before it noticed
    // the failure.
    const PxlBytes noPixels = PxlBodyBuilder().Info(4, 2, 256).Chunk("CLUT", clut).File();
    const std::string noPixelsPath = dir_.File("nopixels.pxl");
    ASSERT_EQ(PxlWriter_WriteFile(noPixelsPath.c_str(), noPixels), kNoErr);
    const FIOHandle withoutPixels = FIOOpen(noPixelsPath.c_str(), kFIOModeRead);
    ASSERT_NE(withoutPixels, kFIOInvalidHandle);
    EXPECT_EQ(KtWindow_LoadPxlPalette(window, withoutPixels), kErrPlatformStep);
    FIOClose(withoutPixels);

    // One check serves all three failed loads: the grey ramp differs from this palette, so colours
    // leaked by one of them would still be here.
    for (int i = 0; i < 256; i++) EXPECT_EQ(Entry(window, i), Distinct(i));
}

}  // namespace
