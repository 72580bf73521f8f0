// The screens after a run: the hall of fame (a route's ten best records,
// with arcade-style initials entry when the run just placed) and the game
// over screen. The text of a record row is in car.hofrow.
#ifndef VANTOR_GAME_CAR_HOF_H
#define VANTOR_GAME_CAR_HOF_H

#include <cstddef>
#include <cstdint>

#include "game/car.ee.h"
#include "game/car.hofrow.h"

enum : int {
    kHofShownPlaces = 10,    // places 0..9 of the 16 a table keeps
    kHofEntryTimeout = 600,  // ten seconds without a button ends the entry
};

// ---- initials entry --------------------------------------------------------

struct HofEntryRec {
    unsigned char slots[kHofInitialsCount];  // 0 until a slot is reached
    int cursor;   // the slot being entered; kHofInitialsCount once complete
    int letter;   // alphabet index shown in the current slot
    int timeout;  // frames left without button activity
};

// Three blank slots, the cursor on the first, "A" shown, a full timeout.
void Hof_EntryStart(HofEntryRec* entry);

// One frame's buttons (the two counters): button 0 steps the letter (at the
// press, then every 4 frames once held for 16), button 1 accepts the letter
// shown, or steps back, or ends. Plays the letter and accept sounds and
// renews the timeout on activity. Returns 1 once the entry is complete.
int Hof_EntryInput(HofEntryRec* entry, int button0, int button1);

// The entry's result, packed like a record's name: a control code still
// shown under the cursor counts as a space, untouched slots stay zero.
uint32_t Hof_EntryInitials(const HofEntryRec* entry);

// ---- screens ---------------------------------------------------------------

// Shows the route's table; with a place of 0..9, the player first enters
// initials for that place, which are stored in the table, saved, and given
// to the route's kept replay. Returns at once when kt.running is 0 or the
// route index is outside 0..39.
void Mode_HallOfFame(int routeIndex, int place);

// Shows "Game Over" for a few seconds, or until a file is dropped on the
// window. A negative place means the run did not place: sad tune and colour.
void Mode_Gameover(int place);

#endif
