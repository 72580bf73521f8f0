// The score download as the game does it: into the record store's score
// file "vntrb.ee", and as the boot's step that fetches the online score
// table at most once a day when the settings ask for it.
#ifndef VANTOR_GAME_CAR_EEDOWNLD_H
#define VANTOR_GAME_CAR_EEDOWNLD_H

#include <cstdint>

#include "game/car.eefetch.h"

// The game's User-Agent.
extern const char kEEDLGameUserAgent[];

// The boot step: with automatic download on in the settings and no score
// file written earlier on the same local day, prints "Downloading
// Records... " and then "OK." or "Error:" with the reason, waiting between
// the lines as the boot does (holding button 0 skips the waits). The boot
// screen stands still while the exchange runs. Never fails the boot.
void Mode_Init_DownloadEE();

// The console text for a download result other than 0 and -132 (which
// prints the received status line); null for any other value.
const char* Mode_Init_DownloadErrorText(long result);

// Whether two times (seconds since 1970) fall on the same day of the same
// year in local time.
bool Mode_Init_SameLocalDay(uint32_t a, uint32_t b);

#endif
