// How the route selection's record line writes a distance and a run time.
// Both take unsigned values as they come from the record store and replay
// files, so every 32-bit value gives a readable text.
//
// The record texts' convention, shared with the hall of fame's rows
// (car.hofrow.h): the length written, or kErrParam (the shared code for a
// wrong size) with the text emptied; never a cut text, which would read as
// a different record.
#ifndef VANTOR_GAME_CAR_FORMAT_H
#define VANTOR_GAME_CAR_FORMAT_H

#include <cstddef>
#include <cstdint>

enum : int {
    // Room for the longest text of either format plus its terminator
    // (11 characters for "4,294,967km", 14 for "828 days 12:06").
    kFormatTextSize = 24,
};

// Metres with thousands separators: "999m", "1,000m", "12,345km" (whole km
// from one million metres on), "1,234,567km". Returns the length written,
// or kErrParam when out is null or too small (out then holds "" if it has
// room for anything).
int Format_Distance(uint32_t metres, char* out, size_t size);

// Frames of 1/60 s: "1'02.50" under an hour, "1:02'03.50" under a day,
// "3 days 4:05" from one day on. Returns the length written, or kErrParam
// like Format_Distance.
int Format_Time(uint32_t frames, char* out, size_t size);

#endif
