// The SDL display leaves out a presentation only when the window already
// shows that very picture: a change of a pixel, of the palette, of where the
// picture goes, a wait for the blank or anything else drawn in the window
// since brings the next presentation back. Runs on SDL's dummy display.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/i_backend.h"
#include "platform/i_system.h"
#include "platform/i_video.h"

namespace {

constexpr int kWidth = 32;
constexpr int kHeight = 24;

class SdlPresentTest : public ::testing::Test {
public:
    void SetUp() override {
        I_SystemShutdown();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // SDL's own renderer: no GL driver to load for a window nobody sees.
        setenv("SDL_RENDER_DRIVER", "software", 1);
        if (kISdlVideo.init() != 0) GTEST_SKIP() << "SDL's dummy display cannot start here";
        started = true;
        I_VideoWindowSpec spec;
        spec.title = "present test";
        spec.clientWidth = 2 * kWidth;
        spec.clientHeight = 2 * kHeight;
        window = kISdlVideo.open(spec);
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(I_VideoCreateFrame(window, kWidth, kHeight), 0);
        const uint8_t grey[3] = {90, 90, 90};
        I_VideoSetPalette(window, 7, 1, grey);
        pixels = I_VideoFramePixels(window, &pitch, nullptr, nullptr);
        ASSERT_NE(pixels, nullptr);
    }
    void TearDown() override {
        if (window != nullptr) I_VideoClose(window);
        if (started) kISdlVideo.shutdown();
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("SDL_RENDER_DRIVER");
    }

    // Converts and presents the frame; true when the window was drawn.
    bool Show(const I_Rect& dst, int vsync = 0) {
        const uint32_t leftOutBefore = I_VideoSdlPresentsLeftOut(window);
        EXPECT_EQ(I_VideoConvert(window, source), 0);
        EXPECT_EQ(I_VideoPresent(window, source, dst, vsync), 0);
        return I_VideoSdlPresentsLeftOut(window) == leftOutBefore;
    }

    bool started = false;
    I_VideoWindow* window = nullptr;
    unsigned char* pixels = nullptr;
    int32_t pitch = 0;
    const I_Rect source{0, 0, kWidth, kHeight};
    const I_Rect whole{0, 0, 2 * kWidth, 2 * kHeight};
};

TEST_F(SdlPresentTest, AnUnchangedPictureIsPresentedOnceAndEveryChangeShowsAgain) {
    struct Case {
        std::string change;
        std::function<I_Rect(SdlPresentTest&)> apply;  // returns where the frame goes
        int vsync;
    };
    const Case cases[] = {
        {"one pixel", [](SdlPresentTest& t) { t.pixels[5 * t.pitch + 9] ^= 1; return t.whole; }, 0},
        {"the last pixel",
         [](SdlPresentTest& t) {
             t.pixels[(kHeight - 1) * t.pitch + kWidth - 1] ^= 1;
             return t.whole;
         },
         0},
        {"a palette entry",
         [](SdlPresentTest& t) {
             const uint8_t red[3] = {200, 0, 0};
             I_VideoSetPalette(t.window, 3, 1, red);
             return t.whole;
         },
         0},
        {"the place on screen", [](SdlPresentTest&) { return I_Rect{1, 0, 1 + kWidth, kHeight}; }, 0},
        {"a wait for the blank", [](SdlPresentTest& t) { return t.whole; }, 1},
        {"a clear of the window",
         [](SdlPresentTest& t) {
             I_VideoClearDisplay(t.window, 0, 0, 0);
             return t.whole;
         },
         0},
        {"a repaint",
         [](SdlPresentTest& t) {
             I_VideoRepaint(t.window, t.source, t.whole);
             return t.whole;
         },
         0},
        {"a new window size",
         [](SdlPresentTest& t) {
             I_VideoResizeClient(t.window, 3 * kWidth, 3 * kHeight);
             return t.whole;
         },
         0},
    };
    ASSERT_TRUE(Show(whole));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const I_Rect dst = c.apply(*this);
        EXPECT_TRUE(Show(dst, c.vsync)) << "the change was not shown";
        if (c.vsync == 0) {
            EXPECT_FALSE(Show(dst)) << "the same picture was drawn again";
        }
        // Back to the whole window for the next case.
        Show(whole);
        Show(whole);
    }
}

}  // namespace
