// Platform layer, inside only: where a game controller that arrives goes in
// a back end's list of joysticks. The list is what the engine numbers its
// controllers by, so a pad that drops out for a moment (a loose cable, a
// wireless pad waking up) must come back at the index it had: an unplugged
// device keeps its entry, and the same device plugged in again, known by
// the identity the back end reads from it, takes that entry back. Any other
// device is appended.
#ifndef VANTOR_PLATFORM_I_JOYSTICK_PLACE_H
#define VANTOR_PLATFORM_I_JOYSTICK_PLACE_H

#include <string>
#include <vector>

// The index of the first entry that isGone(entry) says is unplugged and
// whose identity equals the arriving device's, or -1 when the device is to
// be appended. An empty identity (the back end could not tell) matches
// nothing. Entry has a std::string member `identity`.
template <typename Entry, typename IsGone>
int I_JoystickReturningIndex(const std::vector<Entry>& entries, const std::string& identity,
                             IsGone isGone) {
    if (identity.empty()) {
        return -1;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].identity == identity && isGone(entries[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

#endif
