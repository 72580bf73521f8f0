// KtInput: the keyboard, the mouse and the joysticks, read once per frame into
// a snapshot the game reads during the next frame. The engine gives keys and
// buttons no meaning; the game decides what they do.
//
// Keys are indexed by PC keyboard scan code (Z 0x2C, X 0x2D, C 0x2E, Escape
// 0x01, ...). Joysticks sit in 33 slots in the order they were added: those
// attached at Init first, then each controller plugged in later, each in
// the lowest free slot. A controller that is unplugged frees its slot, so
// the game (which reads slots 0 and 1) reads any two pads plugged in, in
// any order, over a whole session. A controller plugged in again takes back
// the slot it left when no other has taken it since (the platform gives the
// returning device its old joystick index back, which is how it is known).
// A controller stays in its slot while it is plugged in: the player's pad
// never changes its number under them.
#ifndef VANTOR_ENGINE_KTINPUT_H
#define VANTOR_ENGINE_KTINPUT_H

#include <cstdint>

constexpr int kKtInputJoystickSlots = 33;
constexpr int kKtInputNameSize = 260;
constexpr int kKtInputKeyCount = 256;

enum : int {
    kKtInputKeyboard = 1,  // Init's devices bit: read the keyboard
    kKtInputMouse = 2,     // Init's devices bit: read the mouse
};

class KtInput {
public:
    int32_t opened = 0;         // 1 once Init has opened the platform's input devices
    void* instance = nullptr;   // given to Init, kept for the caller
    void* window = nullptr;     // given to Init: the window whose focus the devices follow
    int32_t keyboard = 0;       // 1 when the keyboard is read
    int32_t mouse = 0;          // 1 when the mouse is read
    int32_t joystickCount = 0;  // joysticks added
    int32_t
        joysticks[kKtInputJoystickSlots];  // platform joystick index per slot, -1 for an empty slot
    char joystickNames[kKtInputJoystickSlots][kKtInputNameSize] = {};
    uint8_t keys[kKtInputKeyCount] = {};        // per scan code: 1 while pressed
    int32_t axisX[kKtInputJoystickSlots] = {};  // per slot: -1, 0 or +1
    int32_t axisY[kKtInputJoystickSlots] = {};
    int32_t axisZ[kKtInputJoystickSlots] = {};
    uint16_t buttons[kKtInputJoystickSlots] = {};  // per slot: bit n while button n (0..15) is down
    int32_t mouseX = 0;                            // motion summed since Init (Z is the wheel)
    int32_t mouseY = 0;
    int32_t mouseZ = 0;
    uint32_t mouseButtons = 0;  // bits 0..3: mouse buttons 0..3 down

    KtInput();
    virtual ~KtInput();
    KtInput(const KtInput&) = delete;
    KtInput& operator=(const KtInput&) = delete;

    // Opens the devices: the keyboard when bit 0 of devices is set, the mouse
    // for bit 1, and every attached joystick always. Returns 0, -103 when
    // called a second time, or -2 when the joysticks cannot be listed.
    short Init(void* instance, void* window, int devices);
    // Puts platform joystick platformJoystick into a slot: slot -1, or a slot
    // already in use, takes the slot that joystick left last if it is free,
    // else the lowest free one. Returns 0; -101 when 33
    // joysticks are in already; -100 for a slot outside -1..32; -1 when the
    // platform has no such joystick.
    short AddDevice(int platformJoystick, int slot);
    // Refreshes the snapshot; once per frame. A device that cannot be read
    // keeps its previous values. Returns 0, -1 when a joystick could not be
    // read, or -102 before Init.
    short ReadDevice();
    // Non-zero while the joystick in slot joystick has the button down.
    // Buttons outside 0..15, slots outside 0..32 and empty slots give 0.
    int IsBtnDown(int joystick, int button) const;

private:
    // Per slot: the platform joystick that left it last (-1 none), so that
    // a pad that comes back finds its slot again.
    int32_t leftBy[kKtInputJoystickSlots];

    int FirstFreeSlot() const;
    int SlotLeftBy(int platformJoystick) const;
    bool HoldsPlatformJoystick(int platformJoystick) const;
    // Returns the slots it filled, one bit each.
    uint64_t PlaceArrivals();
    void FreeSlot(int slot);
    short READ_SLOT(int slot);
    void ReadMouse();
    void ReadKeyboard();
    short ReadJoysticks();
};

#endif
