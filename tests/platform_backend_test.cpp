// The platform layer's choice of back end: what I_SystemInit selects, what
// holds while none runs, and that a window or sound device stays with the
// back end that opened it when the session ends before it is closed.
// Test label: threads (the thread sanitizer build runs this file).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/i_backend.h"
#include "platform/i_headless.h"
#include "platform/i_input.h"
#include "platform/i_sound.h"
#include "platform/i_system.h"
#include "platform/i_video.h"

namespace {

class PlatformBackendTest : public ::testing::Test {
protected:
    void SetUp() override { I_SystemShutdown(); }
    void TearDown() override { I_SystemShutdown(); }
};

void FillWithOnes(void*, int16_t* out, int frames) {
    for (int i = 0; i < frames * kISoundChannels; ++i) out[i] = 1;
}

TEST_F(PlatformBackendTest, StartUpChoosesTheHeadlessBackEndAndShutDownLeavesNone) {
    EXPECT_EQ(I_IsHeadless(), 0);
    ASSERT_EQ(I_SystemInit(1), 0);
    EXPECT_EQ(I_IsHeadless(), 1);
    // Asking again for the running back end changes nothing.
    ASSERT_EQ(I_SystemInit(1), 0);
    EXPECT_EQ(I_IsHeadless(), 1);
    I_SystemShutdown();
    EXPECT_EQ(I_IsHeadless(), 0);
}

TEST_F(PlatformBackendTest, WithoutABackEndTheCounterRunsInNanosecondsAndTheOverrideHolds) {
    EXPECT_EQ(I_CounterFrequency(), 1000000000u);
    const uint64_t before = I_CounterRead();
    EXPECT_GE(I_CounterRead(), before);

    I_SetCounterOverrideForTests(1, 5000);
    EXPECT_EQ(I_CounterRead(), 5000u);
    I_SleepUntil(9000);  // moves the counter without waiting
    EXPECT_EQ(I_CounterRead(), 9000u);
    I_SetCounterOverrideForTests(0, 0);
}

TEST_F(PlatformBackendTest, ShutDownEmptiesTheMessageQueue) {
    ASSERT_EQ(I_SystemInit(1), 0);
    I_PostQuitMessage(3);
    I_SystemShutdown();
    I_Message message;
    EXPECT_EQ(I_PeekMessage(&message, 1), 0);
}

TEST_F(PlatformBackendTest, AWindowOutlivingItsSessionIsStillServedByItsOwnBackEnd) {
    ASSERT_EQ(I_SystemInit(1), 0);
    I_VideoWindow* window = I_VideoOpen("Vantor", 0, 0, 320, 240, 0, 0, 0, 0);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(I_VideoCreateFrame(window, 16, 8), 0);
    I_SystemShutdown();

    // SDL's video would refuse a window it never made; the headless one
    // converts and presents it as before.
    const uint8_t white[3] = {255, 255, 255};
    I_VideoSetPalette(window, 0, 1, white);
    I_Rect whole;
    whole.right = 16;
    whole.bottom = 8;
    EXPECT_EQ(I_VideoConvert(window, whole), 0);
    EXPECT_EQ(I_VideoPresent(window, whole, whole, 0), 0);
    I_VideoHeadlessState state;
    ASSERT_EQ(I_VideoHeadlessGetState(window, &state), 0);
    EXPECT_EQ(state.framesPresented, 1u);
    EXPECT_EQ(state.converted[0], 0xFFFFFFFFu);
    I_VideoClose(window);
}

// A run of palette entries that starts below 0 or ends past 255 sets only
// the entries that exist, each from its own triple, at both ends.
TEST_F(PlatformBackendTest, APaletteRunSetsOnlyTheEntriesThatExist) {
    ASSERT_EQ(I_SystemInit(1), 0);
    I_VideoWindow* window = I_VideoOpen("Vantor", 0, 0, 320, 240, 0, 0, 0, 0);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(I_VideoCreateFrame(window, 8, 1), 0);
    // One pixel of each entry the runs below reach or pass by.
    const uint8_t shown[] = {0, 1, 2, 253, 254, 255};
    int32_t pitch = 0, width = 0, height = 0;
    unsigned char* pixels = I_VideoFramePixels(window, &pitch, &width, &height);
    ASSERT_NE(pixels, nullptr);
    for (size_t i = 0; i < sizeof shown; ++i) pixels[i] = shown[i];

    std::vector<uint8_t> triples;
    for (int n = 0; n < 4; ++n) triples.insert(triples.end(), {uint8_t(10 + n), 0, 0});
    I_VideoSetPalette(window, 254, 4, triples.data());
    I_VideoSetPalette(window, -2, 4, triples.data());
    I_Rect whole;
    whole.right = 8;
    whole.bottom = 1;
    std::vector<uint8_t> presented;
    I_HeadlessSetFrameObserver([&presented](const I_HeadlessFrame& frame) {
        presented.assign(frame.paletteRGB, frame.paletteRGB + 256 * 3);
    });
    ASSERT_EQ(I_VideoConvert(window, whole), 0);
    ASSERT_EQ(I_VideoPresent(window, whole, whole, 0), 0);
    I_HeadlessSetFrameObserver(nullptr);
    I_VideoHeadlessState state;
    ASSERT_EQ(I_VideoHeadlessGetState(window, &state), 0);
    ASSERT_NE(state.converted, nullptr);
    ASSERT_EQ(presented.size(), 256u * 3);
    const uint8_t red[] = {12, 13, 0, 0, 10, 11};
    for (size_t i = 0; i < sizeof shown; ++i) {
        SCOPED_TRACE(int(shown[i]));
        EXPECT_EQ(state.converted[i] >> 16 & 0xFF, red[i]);
        EXPECT_EQ(presented[3 * shown[i]], red[i]);
        EXPECT_EQ(presented[3 * shown[i] + 2], 0) << "no other entry's bytes";
    }
    I_VideoClose(window);
}

TEST_F(PlatformBackendTest, ASoundDeviceOutlivingItsSessionIsStillServedByItsOwnBackEnd) {
    ASSERT_EQ(I_SystemInit(1), 0);
    I_SoundDevice* device = nullptr;
    ASSERT_EQ(I_SoundOpen(FillWithOnes, nullptr, &device), 0);
    I_SystemShutdown();

    I_SoundPause(device, 0);
    std::vector<int16_t> out(2 * 4, 0);
    EXPECT_EQ(I_SoundHeadlessPull(out.data(), 4), 4);
    EXPECT_EQ(out, std::vector<int16_t>(2 * 4, 1));
    EXPECT_EQ(I_SoundBufferFrames(device), kISoundBufferFrames);
    I_SoundClose(device);
    EXPECT_EQ(I_SoundHeadlessPull(out.data(), 4), 0);
}

// SDL's own devices (no back end runs, so input is SDL's): a controller
// The absolute deadline a wait sleeps to, on a fake clock: the counter's
// distance to its target turned into monotonic nanoseconds (rounded up, so
// the wake is never early), added to the monotonic reading, and capped.
struct DeadlineCase {
    uint64_t target, counterNow, frequency, monotonicNow, maxWait, deadline;
};

TEST(PlatformDeadlineTest, ACounterTargetBecomesAnAbsoluteMonotonicDeadline) {
    constexpr uint64_t kSecond = 1000000000ull;
    constexpr uint64_t kNoCap = UINT64_MAX;
    const DeadlineCase cases[] = {
        // The counter is the monotonic clock itself: the target as it is.
        {5 * kSecond, 4 * kSecond, kSecond, 4 * kSecond, kNoCap, 5 * kSecond},
        // A counter moved ahead of the monotonic clock (the steady offset).
        {1016666667, 1000000000, kSecond, 400, kNoCap, 16667067},
        // A 10 MHz counter: one count is 100 ns.
        {1000, 999, 10000000, 7 * kSecond, kNoCap, 7 * kSecond + 100},
        // 3 counts of a 7 Hz counter: 3/7 s rounds up, never early.
        {10, 7, 7, 0, kNoCap, 428571429},
        // Reached or passed: now.
        {100, 100, kSecond, 55, kNoCap, 55},
        {100, 900, kSecond, 55, kNoCap, 55},
        // A far target is slept towards in capped pieces.
        {3600 * kSecond, 0, kSecond, 10, 100000000, 100000010},
        // Saturates instead of wrapping.
        {UINT64_MAX, 0, 1, UINT64_MAX - 5, kNoCap, UINT64_MAX},
    };
    for (const DeadlineCase& c : cases) {
        EXPECT_EQ(I_MonotonicDeadline(c.target, c.counterNow, c.frequency, c.monotonicNow,
                                      c.maxWait),
                  c.deadline)
            << "target " << c.target << " now " << c.counterNow << " at " << c.frequency;
    }
}

// unplugged and plugged in again comes back under the index it had, and
// the other one keeps its own. SDL's virtual controllers are devices like
// real ones, and two of the same kind look alike as two pads of one model
// do.
TEST_F(PlatformBackendTest, AnSdlControllerPluggedInAgainTakesItsIndexBack) {
    ASSERT_EQ(I_InputInit(), 0);
    const int first = I_InputSdlAttachVirtualJoystickForTests();
    const int second = I_InputSdlAttachVirtualJoystickForTests();
    if (first < 0 || second < 0) {
        I_InputShutdown();
        GTEST_SKIP() << "SDL cannot make virtual joysticks here";
    }
    I_InputPoll();
    ASSERT_EQ(I_InputJoystickCount(), 2);
    I_JoystickState state;
    ASSERT_EQ(I_InputReadJoystick(1, &state), 0);

    I_InputSdlDetachVirtualJoystickForTests(second);
    I_InputPoll();
    EXPECT_EQ(I_InputReadJoystick(1, &state), kIJoystickGone);
    const int again = I_InputSdlAttachVirtualJoystickForTests();
    ASSERT_GE(again, 0);
    I_InputPoll();
    EXPECT_EQ(I_InputJoystickCount(), 2);
    I_InputSdlSetVirtualButtonForTests(again, 0, 1);
    I_InputPoll();
    ASSERT_EQ(I_InputReadJoystick(1, &state), 0);
    EXPECT_EQ(state.buttons & 1u, 1u);
    ASSERT_EQ(I_InputReadJoystick(0, &state), 0);
    EXPECT_EQ(state.buttons, 0u);

    I_InputSdlDetachVirtualJoystickForTests(first);
    I_InputSdlDetachVirtualJoystickForTests(again);
    I_InputShutdown();
}

// The nice value of the calling thread after asking for priority.
struct PriorityAnswer {
    short result = 0;
    int nice = 0;
};

PriorityAnswer AskOnAThreadOfItsOwn(I_ThreadPriority priority) {
    PriorityAnswer answer;
    std::thread asker([&] {
        answer.result = I_SetThreadPriority(priority);
        answer.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    });
    asker.join();
    return answer;
}

// SDL's call (no back end runs): where the system grants the request, the
// raised priorities are above normal and the highest is the higher; where
// it refuses, the thread runs on unchanged. Either way the caller is told.
TEST_F(PlatformBackendTest, SdlRaisesAThreadsPriorityOrSaysItWasRefused) {
    const int normalNice = AskOnAThreadOfItsOwn(kIThreadPriorityNormal).nice;
    const PriorityAnswer above = AskOnAThreadOfItsOwn(kIThreadPriorityAboveNormal);
    const PriorityAnswer highest = AskOnAThreadOfItsOwn(kIThreadPriorityHighest);
    for (const PriorityAnswer& answer : {above, highest}) {
        ASSERT_TRUE(answer.result == 0 || answer.result == -1);
        if (answer.result == 0) {
            EXPECT_LT(answer.nice, normalNice);
        } else {
            EXPECT_EQ(answer.nice, normalNice);
        }
    }
    if (above.result == 0 && highest.result == 0) {
        EXPECT_LT(highest.nice, above.nice);
    }
}

std::vector<std::pair<I_ThreadPriority, short>> gPriorityRequests;

TEST_F(PlatformBackendTest, TheHeadlessBackEndLeavesEveryThreadAsItIsAndTellsTheObserver) {
    ASSERT_EQ(I_SystemInit(1), 0);
    gPriorityRequests.clear();
    I_SetThreadPriorityObserverForTests([](I_ThreadPriority priority, short result) {
        gPriorityRequests.emplace_back(priority, result);
    });
    const int normalNice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    const PriorityAnswer highest = AskOnAThreadOfItsOwn(kIThreadPriorityHighest);
    I_SetThreadPriorityObserverForTests(nullptr);
    EXPECT_EQ(highest.result, -1);
    EXPECT_EQ(highest.nice, normalNice);
    EXPECT_EQ(gPriorityRequests,
              (std::vector<std::pair<I_ThreadPriority, short>>{{kIThreadPriorityHighest, -1}}));
}

}  // namespace
