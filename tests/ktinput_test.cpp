// KtInput on the headless platform: the snapshot of keys, joystick buttons,
// axes and mouse, joystick slots and hot-plugging, what happens to devices
// that cannot be read; and the platform's scan-code table and axis dead zone.
#include "engine/ktinput.h"

#include <gtest/gtest.h>

#include <cctype>
#include <utility>

#include <map>
#include <string>

#include "common/kterrors.h"
#include "platform/i_headless.h"
#include "platform/i_input.h"
#include "platform/i_system.h"

namespace {

// SDL scan codes are USB HID keyboard usage numbers.
constexpr int kHidA = 4;
// HID orders the digit row 1 to 9 and then 0, so 0 sits at 39, right after 9 at 38, instead of
// just below 1.
constexpr int kHid1 = 30;
constexpr int kHid0 = 39;

// These are codes from the scan-code table's output side, not HID usages. The same number goes to
// I_InputHeadlessSetKey and indexes KtInput::keys.
constexpr int kKeyZ = 0x2C;
constexpr int kKeyX = 0x2D;
constexpr int kKeyC = 0x2E;

// Spot checks by key name. The pairs most easily confused differ only in bit 0x80: keypad 7 is
// 0x47 and Home 0xC7, left ctrl 0x1D and right ctrl 0x9D, Enter 0x1C and keypad Enter 0x9C. A
// table that dropped the bit would merge them.
TEST(InputScancodeTable, NamedKeys) {
    struct Case {
        const char* key;
        int hid;
        int dik;
    };
    const Case cases[] = {
        {"Z", 29, 0x2C},
        {"X", 27, 0x2D},
        {"C", 6, 0x2E},
        {"Escape", 41, 0x01},
        {"Enter", 40, 0x1C},
        {"Space", 44, 0x39},
        {"Up", 82, 0xC8},
        {"Left", 80, 0xCB},
        {"Right", 79, 0xCD},
        {"Down", 81, 0xD0},
        {"Tab", 43, 0x0F},
        {"Backspace", 42, 0x0E},
        {"F1", 58, 0x3B},
        {"F10", 67, 0x44},
        {"F11", 68, 0x57},
        {"F12", 69, 0x58},
        {"Left shift", 225, 0x2A},
        {"Right shift", 229, 0x36},
        {"Left ctrl", 224, 0x1D},
        {"Right ctrl", 228, 0x9D},
        {"Left alt", 226, 0x38},
        {"Right alt", 230, 0xB8},
        {"Home", 74, 0xC7},
        {"End", 77, 0xCF},
        {"Page up", 75, 0xC9},
        {"Page down", 78, 0xD1},
        {"Insert", 73, 0xD2},
        {"Delete", 76, 0xD3},
        {"Keypad 7", 95, 0x47},
        {"Keypad 0", 98, 0x52},
        {"Keypad .", 99, 0x53},
        {"Keypad /", 84, 0xB5},
        {"Keypad *", 85, 0x37},
        {"Keypad Enter", 88, 0x9C},
        {"Minus", 45, 0x0C},
        {"Grave", 53, 0x29},
        {"Comma", 54, 0x33},
        {"Slash", 56, 0x35},
        {"Backslash", 49, 0x2B},
        {"Caps lock", 57, 0x3A},
        {"Print screen", 70, 0xB7},
        {"Pause", 72, 0xC5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(I_InputScancodeToDik(c.hid), c.dik) << c.key;
    }
}

TEST(InputScancodeTable, AllLettersFollowTheKeyboardRows) {
    struct Row {
        const char* letters;
        int firstCode;
    };
    const Row rows[] = {{"QWERTYUIOP", 0x10}, {"ASDFGHJKL", 0x1E}, {"ZXCVBNM", 0x2C}};
    int letters = 0;
    for (const Row& row : rows) {
        for (int i = 0; row.letters[i] != '\0'; ++i, ++letters) {
            // HID numbers letters alphabetically while the expected codes run along the keyboard
            // row, so each letter needs its own lookup. Q is 4 + 16 = 20 and must give 0x10; W is
            // 4 + 22 = 26 and must give 0x11.
            const int hid = kHidA + (row.letters[i] - 'A');
            EXPECT_EQ(I_InputScancodeToDik(hid), row.firstCode + i) << row.letters[i];
        }
    }
    // Guards the row strings themselves: 10 + 9 + 7 letters, so a letter dropped from a row cannot
    // go untested unnoticed.
    EXPECT_EQ(letters, 26);
}

TEST(InputScancodeTable, DigitsRunFromOneToZero) {
    for (int digit = 1; digit <= 9; ++digit) {
        // Digit 1 is HID 30 and gives 0x02; digit 9 is HID 38 and gives 0x0A. Zero then continues
        // the run at 0x0B, which is why it is checked apart from the loop.
        EXPECT_EQ(I_InputScancodeToDik(kHid1 + digit - 1), 0x01 + digit) << digit;
    }
    EXPECT_EQ(I_InputScancodeToDik(kHid0), 0x0B);
}

TEST(InputScancodeTable, UnknownCodesHaveNoKey) {
    // Zero is the answer for "no key". The list covers a negative code, codes inside the table's
    // range without a key, and codes at and beyond 512, which must not index past the table.
    for (int hid : {-1, 0, 1, 283 /* App1 */, 511, 512, 100000}) {
        EXPECT_EQ(I_InputScancodeToDik(hid), 0) << hid;
    }
}

// Two physical keys sharing a slot would make one key read as another; only
// the ISO '#' key is meant to share with backslash.
TEST(InputScancodeTable, EachKeyHasItsOwnCode) {
    std::map<int, int> users;
    for (int hid = 0; hid < 512; ++hid) {
        const int dik = I_InputScancodeToDik(hid);
        // Codes without a key all give 0, so counting them would look like a massive clash.
        if (dik != 0) {
            ++users[dik];
        }
    }
    // Without a lower bound, a table that was empty or mostly zero would pass the uniqueness loop
    // below.
    EXPECT_GE(users.size(), 104u);  // at least a full PC keyboard
    for (const auto& [dik, count] : users) {
        EXPECT_EQ(count, dik == 0x2B ? 2 : 1) << "code 0x" << std::hex << dik;
    }
}

// The threshold is exclusive on both sides: exactly 16384 or -16384 still counts as centred, and
// one step further gives a direction. Both ends of the 16-bit range are included because the
// negative side reaches one further.
TEST(InputAxisDirection, HalfTheTravelIsDead) {
    const std::pair<int32_t, int32_t> cases[] = {
        {-32768, -1}, {-16385, -1}, {-16384, 0}, {-1, 0},    {0, 0},
        {1, 0},       {16384, 0},   {16385, 1},  {32767, 1},
    };
    for (const auto& [value, direction] : cases) {
        EXPECT_EQ(I_InputAxisDirection(value), direction) << value;
    }
}

// Brings the platform up afresh around each test. Devices and script belong to the platform layer
// and not to KtInput, so they are reset separately from the input member, which gtest builds anew
// with every fixture object.
class KtInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(I_SystemInit(1), 0);
        // TearDown resets the devices but does not clear the script, so clearing it here keeps a
        // script loaded by one test from playing in the next.
        I_HeadlessClearScript();
        I_InputHeadlessReset();
    }

    void TearDown() override {
        I_InputHeadlessReset();
        I_SystemShutdown();
    }

    // Axes are given as the directions -1, 0 and 1 that the snapshot is expected to show, not as
    // raw travel. Bit n of buttons is button n.
    static I_JoystickState Pad(int32_t x, int32_t y, int32_t z, uint16_t buttons) {
        I_JoystickState state;
        state.axisX = x;
        state.axisY = y;
        state.axisZ = z;
        state.buttons = buttons;
        return state;
    }

    // Destroyed together with the fixture, which gtest does after TearDown, so its destructor runs
    // when the platform is already shut down.
    KtInput input;
};

TEST_F(KtInputTest, StartsEmpty) {
    EXPECT_EQ(input.opened, 0);
    EXPECT_EQ(input.joystickCount, 0);
    for (int slot = 0; slot < kKtInputJoystickSlots; ++slot) {
        // An empty slot is -1 because 0 is a valid joystick index.
        EXPECT_EQ(input.joysticks[slot], -1);
        EXPECT_EQ(input.buttons[slot], 0);
    }
    for (uint8_t key : input.keys) {
        EXPECT_EQ(key, 0);
    }
}

TEST_F(KtInputTest, NoJoystickReadsNoButtons) {
    ASSERT_EQ(input.Init(nullptr, nullptr, kKtInputKeyboard), kNoErr);
    EXPECT_EQ(input.ReadDevice(), kNoErr);
    EXPECT_EQ(input.joystickCount, 0);
    for (int joystick : {0, 1}) {
        for (int button = 0; button < 16; ++button) {
            EXPECT_EQ(input.IsBtnDown(joystick, button), 0);
        }
    }
}

TEST_F(KtInputTest, SecondInitIsRefused) {
    int window = 0;
    ASSERT_EQ(input.Init(nullptr, &window, kKtInputKeyboard), kNoErr);
    EXPECT_EQ(input.window, &window);
    // The refused call passes a null window, so the check after it would catch an Init that stored
    // its arguments before testing whether it had already run.
    EXPECT_EQ(input.Init(nullptr, nullptr, kKtInputKeyboard), kErrAlreadyInitialised);
    EXPECT_EQ(input.window, &window);
}

TEST_F(KtInputTest, ReadBeforeInitTouchesNothing) {
    I_InputHeadlessSetKey(kKeyZ, 1);
    EXPECT_EQ(input.ReadDevice(), kErrNotInitialised);
    EXPECT_EQ(input.keys[kKeyZ], 0);
    // A refused read must not use up a script frame either, or a script would start one frame
    // late.
    EXPECT_EQ(I_HeadlessFrameCounter(), 0u);
}

TEST_F(KtInputTest, ButtonsAndAxesFromTheDevices) {
    I_InputHeadlessSetJoystick(0, Pad(-1, 0, 1, 0x8005));
    I_InputHeadlessSetJoystick(1, Pad(1, -1, 0, 0x0002));
    ASSERT_EQ(input.Init(nullptr, nullptr, kKtInputKeyboard), kNoErr);
    // Init itself picks up joysticks that are already plugged in; no AddDevice call is needed.
    ASSERT_EQ(input.joystickCount, 2);
    ASSERT_EQ(input.ReadDevice(), kNoErr);

    EXPECT_EQ(input.axisX[0], -1);
    EXPECT_EQ(input.axisY[0], 0);
    EXPECT_EQ(input.axisZ[0], 1);
    EXPECT_EQ(input.buttons[0], 0x8005);
    EXPECT_EQ(input.axisX[1], 1);
    EXPECT_EQ(input.axisY[1], -1);
    EXPECT_EQ(input.axisZ[1], 0);

    // 0x8005 has bits 0, 2 and 15 set, so the first and last buttons are both covered.
    const int down0[] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int button = 0; button < 16; ++button) {
        // Both sides are reduced to a truth value because callers may rely only on zero or
        // non-zero, not on 1.
        EXPECT_EQ(input.IsBtnDown(0, button) != 0, down0[button] != 0) << button;
        EXPECT_EQ(input.IsBtnDown(1, button) != 0, button == 1) << button;
    }

    // Released again on the next frame.
    I_InputHeadlessSetJoystick(0, Pad(0, 0, 0, 0));
    ASSERT_EQ(input.ReadDevice(), kNoErr);
    EXPECT_EQ(input.buttons[0], 0);
    EXPECT_EQ(input.axisX[0], 0);
    EXPECT_EQ(input.axisZ[0], 0);
}

TEST_F(KtInputTest, ButtonsAndJoysticksOutsideTheRangeReadUp) {
    // All sixteen buttons are held, so an out-of-range query that wrapped round to a real button
    // would read as down and fail. Button 32 is the telling case: a shift count reduced modulo 32
    // would land on button 0.
    I_InputHeadlessSetJoystick(0, Pad(0, 0, 0, 0xFFFF));
    ASSERT_EQ(input.Init(nullptr, nullptr, kKtInputKeyboard), kNoErr);
    ASSERT_EQ(input.ReadDevice(), kNoErr);
    EXPECT_NE(input.IsBtnDown(0, 0), 0);
    EXPECT_NE(input.IsBtnDown(0, 15), 0);
    for (int button : {-1, 16, 31, 32, 40}) {
        EXPECT_EQ(input.IsBtnDown(0, button), 0) << button;
    }
    // Joysticks 1 and 32 are valid but empty slots; -1, 33 and 1000 lie outside the slots, which
    // run from 0 to 32.
    for (int joystick : {-1, 1, 32, 33, 1000}) {
        EXPECT_EQ(input.IsBtnDown(joystick, 0), 0) << joystick;
    }
}

TEST_F(KtInputTest, ThirtyFourthJoystickIsRefused) {
    for (int i = 0; i < 34; ++i) {
        // Every joystick gets a different non-zero mask, index plus one, so the loop below can
        // tell whose state landed in a slot. Slot 4, for example, must read 5.
        I_InputHeadlessSetJoystick(i, Pad(0, 0, 0, static_cast<uint16_t>(i + 1)));
    }
    ASSERT_EQ(I_InputJoystickCount(), 34);
    ASSERT_EQ(input.Init(nullptr, nullptr, kKtInputKeyboard), kNoErr);
    // One joystick too many does not make Init fail; it fills the 33 slots and leaves the last one
    // out. Only the explicit AddDevice reports the lack of room, and later reads still succeed.
    EXPECT_EQ(input.joystickCount, 33);
    EXPECT_EQ(input.AddDevice(33, -1), kErrNoMemEngine);
    EXPECT_EQ(input.joystickCount, 33);

    ASSERT_EQ(input.ReadDevice(), kNoErr);
    for (int slot = 0; slot < kKtInputJoystickSlots; ++slot) {
        EXPECT_EQ(input.joysticks[slot], slot);
        EXPECT_EQ(input.buttons[slot], slot + 1);
        EXPECT_STREQ(input.joystickNames[slot], I_InputJoystickName(slot));
    }
}

TEST_F(KtInputTest, AddDeviceSlots) {
    ASSERT_EQ(input.Init(nullptr, nullptr, kKtInputKeyboard), kNoErr);
    for (int i = 0; i < 3; ++i) {
        // Plugged in after Init, so no slot is filled yet and the calls below decide the placing.
        // The masks 0x10, 0x20 and 0x40 identify joysticks 0, 1 and 2.
        I_InputHeadlessSetJoystick(i, Pad(0, 0, 0, static_cast<uint16_t>(0x10 << i)));
    }

    EXPECT_EQ(input.AddDevice(2, 5), kNoErr);
    EXPECT_EQ(input.joysticks[5], 2);
    EXPECT_EQ(input.AddDevice(0, 5), kNoErr);  // slot taken: the lowest free one
    EXPECT_EQ(input.joysticks[0], 0);
    EXPECT_EQ(input.AddDevice(1, 33), kErrInvalidArg);
    EXPECT_EQ(input.AddDevice(1, -2), kErrInvalidArg);
    EXPECT_EQ(input.AddDevice(3, -1), kErrPlatform);  // no such joystick
    EXPECT_EQ(input.AddDevice(-1, -1), kErrPlatform);
    // Only the two successful calls count. The four refused ones must leave the count alone.
    EXPECT_EQ(input.joystickCount, 2);

    // The next read adds the one joystick nobody placed, and reads every
    // filled slot, the one beyond the count included.
    ASSERT_EQ(input.ReadDevice(), kNoErr);
    EXPECT_EQ(input.joystickCount, 3);
    EXPECT_EQ(input.joysticks[1], 1);
    EXPECT_EQ(input.joysticks[2], -1);
    EXPECT_EQ(input.buttons[0], 0x10);
    EXPECT_EQ(input.buttons[1], 0x20);
    // Slot 5 holds joystick 2 although the count is 3, so a read loop bounded by joystickCount
    // would miss it. Its mask 0x40 is button 6.
    EXPECT_EQ(input.buttons[5], 0x40);
    EXPECT_NE(input.IsBtnDown(5, 6), 0);
    EXPECT_EQ(input.IsBtnDown(2, 6), 0);  // empty slot
}

TEST_F(KtInputTest, KeysFollowTheKeyboard) {
    ASSERT_EQ(input.Init(nullptr, nullptr, kKtInputKeyboard), kNoErr);
    I_InputHeadlessSetKey(kKeyZ, 1);
    I_InputHeadlessSetKey(0xC8, 1);
    ASSERT_EQ(input.ReadDevice(), kNoErr);
    EXPECT_EQ(input.keys[kKeyZ], 1);
    EXPECT_EQ(input.keys[0xC8], 1);
    EXPECT_EQ(input.keys[kKeyX], 0);

    I_InputHeadlessSetKey(kKeyZ, 0);
    ASSERT_EQ(input.ReadDevice(), kNoErr);
    EXPECT_EQ(input.keys[kKeyZ], 0);
    EXPECT_EQ(input.keys[0xC8], 1);
}

TEST_F(KtInputTest, KeysStayAsTheyWereWhileInTheBackground) {
    ASSERT_EQ(input.Init(nullptr, nullptr, kKtInputKeyboard), kNoErr);
    I_InputHeadlessSetKey(kKeyZ, 1);
    ASSERT_EQ(input.ReadDevice(), kNoErr);

    I_InputHeadlessSetFocus(0);
    // Both keys change while the focus is away. The first read after it returns must show the
    // current state of each, Z up and X down, with no further key change needed.
    I_InputHeadlessSetKey(kKeyZ, 0);
    I_InputHeadlessSetKey(kKeyX, 1);
    EXPECT_EQ(input.ReadDevice(), kNoErr);  // a keyboard that cannot be read is no error
    EXPECT_EQ(input.keys[kKeyZ], 1);
    EXPECT_EQ(input.keys[kKeyX], 0);

    I_InputHeadlessSetFocus(1);
    ASSERT_EQ(input.ReadDevice(), kNoErr);
    EXPECT_EQ(input.keys[kKeyZ], 0);
    EXPECT_EQ(input.keys[kKeyX], 1);
}

TEST_F(KtInputTest, KeyboardNotAskedForStaysUp) {
    ASSERT_EQ(input.Init(nullptr, nullptr, 0), kNoErr);
    I_InputHeadlessSetKey(kKeyC, 1);
    ASSERT_EQ(input.ReadDevice(), kNoErr);
    EXPECT_EQ(input.keyboard, 0);
    EXPECT_EQ(input.keys[kKeyC], 0);
}

TEST_F(KtInputTest, ControllersPluggedInLaterAreAppended) {
    I_InputHeadlessSetJoystick(0, Pad(0, 0, 0, 0x0001));
    ASSERT_EQ(input.Init(nullptr, nullptr, kKtInputKeyboard), kNoErr);
    ASSERT_EQ(input.ReadDevice(), kNoErr);
    EXPECT_EQ(input.joystickCount, 1);

    I_InputHeadlessSetJoystick(2, Pad(1, 0, 0, 0x0004));  // brings joystick 1 along
    // A single read has to add the new joysticks before polling them; in the opposite order slot 2
    // would still show no buttons here.
    ASSERT_EQ(input.ReadDevice(), kNoErr);
    ASSERT_EQ(input.joystickCount, 3);
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_EQ(input.joysticks[slot], slot);
        EXPECT_STREQ(input.joystickNames[slot], I_InputJoystickName(slot));
    }
    // Read in the frame they appear.
    EXPECT_EQ(input.buttons[0], 0x0001);
    EXPECT_EQ(input.buttons[1], 0);
    EXPECT_EQ(input.buttons[2], 0x0004);
    EXPECT_EQ(input.axisX[2], 1);
}

TEST_F(KtInputTest, UnpluggedJoystickReadsReleasedAndOthersGoOn) {
    I_InputHeadlessSetJoystick(0, Pad(-1, 0, 0, 0x0001));
    I_InputHeadlessSetJoystick(1, Pad(0, 0, 0, 0x0002));
    ASSERT_EQ(input.Init(nullptr, nullptr, kKtInputKeyboard), kNoErr);
    ASSERT_EQ(input.ReadDevice(), kNoErr);

    I_InputHeadlessUnplugJoystick(0);
    I_InputHeadlessSetJoystick(0, Pad(1, 0, 0, 0x0000));
    I_InputHeadlessSetJoystick(1, Pad(0, 1, 0, 0x0008));
    EXPECT_EQ(input.ReadDevice(), kErrPlatform);
    EXPECT_EQ(input.buttons[0], 0);
    EXPECT_EQ(input.axisX[0], 0);
    EXPECT_EQ(input.IsBtnDown(0, 0), 0);
    EXPECT_EQ(input.buttons[1], 0x0008);
    EXPECT_EQ(input.axisY[1], 1);
    // The pad that left has freed its slot for the next one.
    EXPECT_EQ(input.joystickCount, 1);
    EXPECT_EQ(input.joysticks[0], -1);
    EXPECT_STREQ(input.joystickNames[0], "");
}

// Pads over a session through the headless device script: which pad's
// button 0 each of the game's two slots reads, frame by frame. Each row of
// a case is a frame: the script's events for it, then the pad (by its
// number) slots 0 and 1 read, -1 for none.
struct PadSessionCase {
    const char* name;
    const char* script;
    std::vector<std::pair<int, int>> slotsAtFrame;  // per frame: the pads in slots 0 and 1
};

class KtInputPadSession : public ::testing::TestWithParam<PadSessionCase> {
protected:
    void SetUp() override {
        ASSERT_EQ(I_SystemInit(1), 0);
        I_InputHeadlessReset();
    }
    void TearDown() override {
        I_HeadlessClearScript();
        I_InputHeadlessReset();
        I_SystemShutdown();
    }
};

// Every pad holds button 4 + its number down on every frame (pressed again
// after each plug, which releases everything), so a slot tells which pad it
// holds. The presses of frame 0 come first: they plug in all four pads, and
// the case's own lines of frame 0 may then pull some out again.
std::string PressEveryFrame(const char* script, int pads, int frames) {
    std::string text;
    for (int frame = 0; frame < frames; ++frame) {
        for (int pad = 0; pad < pads; ++pad) {
            text += std::to_string(frame) + " button " + std::to_string(pad) + " " +
                    std::to_string(4 + pad) + " down\n";
        }
        if (frame == 0) text += script;
    }
    return text;
}

int PadInSlot(const KtInput& input, int slot, int pads) {
    int found = -1;
    for (int pad = 0; pad < pads; ++pad) {
        if (input.IsBtnDown(slot, 4 + pad)) found = found < 0 ? pad : -2;  // -2: two at once
    }
    return found;
}

TEST_P(KtInputPadSession, TheGamesTwoSlotsReadThePadsPluggedIn) {
    const PadSessionCase& c = GetParam();
    const int frames = static_cast<int>(c.slotsAtFrame.size());
    std::string error;
    ASSERT_EQ(I_HeadlessLoadScript(PressEveryFrame(c.script, 4, frames), &error), kNoErr) << error;
    KtInput input;
    ASSERT_EQ(input.Init(nullptr, nullptr, kKtInputKeyboard), kNoErr);
    for (int frame = 0; frame < frames; ++frame) {
        input.ReadDevice();
        EXPECT_EQ(PadInSlot(input, 0, 4), c.slotsAtFrame[frame].first)
            << c.name << ", frame " << frame << ", slot 0";
        EXPECT_EQ(PadInSlot(input, 1, 4), c.slotsAtFrame[frame].second)
            << c.name << ", frame " << frame << ", slot 1";
    }
}

const PadSessionCase kPadSessions[] = {
    // A third pad arriving after the second left takes the free slot at once.
    {"third pad after the second left",
     "0 unplug 2\n0 unplug 3\n2 unplug 1\n3 plug 2\n",
     {{0, 1}, {0, 1}, {0, -1}, {0, 2}, {0, 2}}},
    // The first leaves: a newcomer takes slot 0, the first then comes back
    // to the lowest free slot (its own is taken).
    {"the first pad replaced, then back",
     "0 unplug 2\n0 unplug 3\n1 unplug 0\n2 plug 2\n3 unplug 1\n4 plug 0\n",
     {{0, 1}, {-1, 1}, {2, 1}, {2, -1}, {2, 0}}},
    // A pad that returns while its slot is still free gets that slot, not
    // a lower free one.
    {"a pad gets its own slot back",
     "0 unplug 2\n0 unplug 3\n1 unplug 0\n1 unplug 1\n2 plug 1\n3 plug 0\n",
     {{0, 1}, {-1, -1}, {-1, 1}, {0, 1}}},
    // Four pads plugged in and out one after another, in several orders:
    // each arrival takes its own slot when it is free, else the lowest
    // free one; a pad plugged in stays where it is (pad 1 in slot 2 waits
    // there while slot 0 is free, frame 7).
    {"four pads over a session",
     "0 unplug 1\n0 unplug 2\n0 unplug 3\n1 plug 3\n2 unplug 0\n3 plug 2\n4 plug 1\n"
     "5 unplug 3\n6 plug 0\n7 unplug 2\n8 plug 3\n",
     {{0, -1}, {0, 3}, {-1, 3}, {2, 3}, {2, 3}, {2, -1}, {2, 0}, {-1, 0}, {3, 0}}},
    // Out and in within one frame: the same pad, its own slot.
    {"unplug and plug in one frame",
     "0 unplug 2\n0 unplug 3\n2 unplug 1\n2 plug 1\n",
     {{0, 1}, {0, 1}, {0, 1}, {0, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Sessions, KtInputPadSession, ::testing::ValuesIn(kPadSessions),
                         [](const ::testing::TestParamInfo<PadSessionCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST_F(KtInputTest, MouseSumsMotionAndKeepsButtons) {
    ASSERT_EQ(input.Init(nullptr, nullptr, kKtInputKeyboard | kKtInputMouse), kNoErr);
    I_InputHeadlessSetMouse(5, -3, 1, 0x1);
    ASSERT_EQ(input.ReadDevice(), kNoErr);
    // Motion adds up across reads while buttons are replaced: x is 5 + 2 = 7, y is -3 + 2 = -1,
    // and the buttons go from 0x1 to 0x6 without keeping the old bit.
    I_InputHeadlessSetMouse(2, 2, 0, 0x6);
    ASSERT_EQ(input.ReadDevice(), kNoErr);
    EXPECT_EQ(input.mouseX, 7);
    EXPECT_EQ(input.mouseY, -1);
    EXPECT_EQ(input.mouseZ, 1);
    EXPECT_EQ(input.mouseButtons, 0x6u);

    // Motion in the background is lost, buttons stay as they were.
    I_InputHeadlessSetFocus(0);
    I_InputHeadlessSetMouse(100, 100, 0, 0x0);
    ASSERT_EQ(input.ReadDevice(), kNoErr);
    I_InputHeadlessSetFocus(1);
    // Had the background motion been kept for later, x would now be 107. The button release made
    // in the background does arrive with this read.
    ASSERT_EQ(input.ReadDevice(), kNoErr);
    EXPECT_EQ(input.mouseX, 7);
    EXPECT_EQ(input.mouseButtons, 0x0u);
}

TEST_F(KtInputTest, MouseNotAskedForStaysStill) {
    ASSERT_EQ(input.Init(nullptr, nullptr, kKtInputKeyboard), kNoErr);
    I_InputHeadlessSetMouse(5, 5, 0, 0x1);
    ASSERT_EQ(input.ReadDevice(), kNoErr);
    EXPECT_EQ(input.mouse, 0);
    EXPECT_EQ(input.mouseX, 0);
    EXPECT_EQ(input.mouseButtons, 0u);
}

// The headless session's script drives the devices through the input layer,
// one script frame per read.
TEST_F(KtInputTest, ScriptDrivesTheSnapshotFrameByFrame) {
    std::string error;
    // Each line starts with the frame it applies to, counted from 0, so the first ReadDevice
    // carries out the frame 0 lines.
    ASSERT_EQ(I_HeadlessLoadScript("0 key 0x2C down\n"
                                   "0 button 1 3 down\n"
                                   "1 axis 1 x -1\n"
                                   "2 key 0x2C up\n"
                                   "2 button 1 3 up\n",
                                   &error),
              kNoErr)
        << error;
    ASSERT_EQ(input.Init(nullptr, nullptr, kKtInputKeyboard), kNoErr);
    // Init does not run the script. The joysticks appear with the first read, where naming
    // joystick 1 also brings joystick 0 into being.
    EXPECT_EQ(input.joystickCount, 0);

    ASSERT_EQ(input.ReadDevice(), kNoErr);
    EXPECT_EQ(I_HeadlessFrameCounter(), 1u);
    EXPECT_EQ(input.keys[kKeyZ], 1);
    ASSERT_EQ(input.joystickCount, 2);
    EXPECT_NE(input.IsBtnDown(1, 3), 0);
    EXPECT_EQ(input.IsBtnDown(0, 3), 0);

    ASSERT_EQ(input.ReadDevice(), kNoErr);
    EXPECT_EQ(input.axisX[1], -1);
    // Frame 1 does not mention the key, and it is still down: scripted state holds until another
    // line changes it. The axis does the same in frame 2.
    EXPECT_EQ(input.keys[kKeyZ], 1);

    ASSERT_EQ(input.ReadDevice(), kNoErr);
    EXPECT_EQ(I_HeadlessFrameCounter(), 3u);
    EXPECT_EQ(input.keys[kKeyZ], 0);
    EXPECT_EQ(input.IsBtnDown(1, 3), 0);
    EXPECT_EQ(input.axisX[1], -1);
}

}  // namespace
