// The button counters every mode reads, and every re-run of a recorded run
// counts the same way: 0 up, 1 just pressed, n >= 2 held for n frames, -1
// just released.
#ifndef VANTOR_GAME_CAR_BUTTONS_H
#define VANTOR_GAME_CAR_BUTTONS_H

#include <cstdint>

// Advances one button counter by a frame in which the button is down
// (non-zero) or up.
void Bios_CountButton(int32_t* counter, int down);

#endif
