// The button counters (see car.buttons.h).
#include "game/car.buttons.h"

void Bios_CountButton(int32_t* counter, int down) {
    if (down) {
        // Saturates instead of overflowing after years of holding: a held
        // button must never turn into a released one.
        if (*counter < 1)
            *counter = 1;
        else if (*counter < INT32_MAX)
            ++*counter;
    } else {
        *counter = *counter > 0 ? -1 : 0;
    }
}
