// The text of one row of a route's record table: place, distance, time and
// initials in fixed-width columns. The hall of fame draws these rows; the
// companion tool lists kept replays with the same distance and time columns,
// so this file depends on nothing but the record layout.
#ifndef VANTOR_GAME_CAR_HOFROW_H
#define VANTOR_GAME_CAR_HOFROW_H

#include <cstddef>
#include <cstdint>

#include "game/car.ee.h"

// The initials alphabet: "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789&-./", a
// space, and two control codes (the game font has a glyph for each). The
// score server's entry form takes the same letters.
enum : int { kHofAlphabetSize = 43 };
enum : unsigned char {
    kHofCodeBack = 0x7F,  // erase the slot and step back
    kHofCodeEnd = 0x8F,   // finish the entry
};
extern const unsigned char kHofAlphabet[kHofAlphabetSize];

enum : int {
    kHofRowChars = 23,  // "%2d " distance(7) " " time(8) " " initials(3)
    kHofRowBytes = kHofRowChars + 1,
    kHofInitialsColumn = 20,  // where the initials start in a row
    kHofDistanceChars = 7,
    kHofTimeChars = 8,
    kHofInitialsCount = 3,
};

// Every format here returns as Format_Distance and Format_Time do
// (car.format.h): the length written, or kErrParam when text is null or too
// small, text then holding "" if it has room for anything. The error is the
// shared code for a wrong size, and a cut text is never left behind: a row
// with its last digits missing would show a wrong record.

// A distance in metres in exactly 7 characters ("123.4km", "  1,234m").
int Hof_FormatDistance(uint32_t metres, char* text, size_t size);

// A run time in frames in exactly 8 characters (" 1:02'03", " 0'12.50").
int Hof_FormatTime(uint32_t frames, char* text, size_t size);

// The row of `place` (0-based): "%2d " with place + 1, then for a non-empty
// entry (time not 0) the distance, the time and the three initials, a zero
// byte shown as a space. Returns the length written (3 or 23), or kErrParam.
int Hof_FormatRow(int place, const EEEntryRec& entry, char* text, size_t size);

// Writes the initials packed in `name` (first in bits 31..24) into the row
// at characters 20..22, padding a shorter row with spaces first so the row
// stays one text. `size` must be at least kHofRowBytes; smaller buffers are
// left unchanged.
void Hof_PutInitials(char* row, size_t size, uint32_t name);

#endif
