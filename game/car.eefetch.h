// The score download into the record store's score file "vntrb.ee": the
// form both programs call, the game at boot and the tool on request.
#ifndef VANTOR_GAME_CAR_EEFETCH_H
#define VANTOR_GAME_CAR_EEFETCH_H

#include "net/eedownload.h"

// Downloads the score table and keeps it in "vntrb.ee" (GetEEScoreFilePath).
// The answer lands in a temporary file and is kept only when it is a whole
// record file whose check value holds (-138 otherwise); until then
// "vntrb.ee" is as it was. Where it lands: when "vntrc.ee" is not a good
// copy of the player's store and "vntrb.ee" is, "vntrb.ee" is the only good
// copy of the player's records, so the table is merged into it (as the next
// load would merge it) instead of replacing it. A "vntrb.ee" that exists
// but cannot be read is never replaced (-133). Returns 0 or a kEEDL...
// code; -133 when the file's path cannot be built or the file cannot be
// written (that failure is reported, see common/savereport.h).
long EEDownload(const char* userAgent, const char* proxyHost, int proxyPort);

#endif
