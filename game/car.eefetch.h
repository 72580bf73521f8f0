// The score download into the record store's score file "vntrb.ee": the
// form both programs call, the game at boot and the tool on request.
#ifndef VANTOR_GAME_CAR_EEFETCH_H
#define VANTOR_GAME_CAR_EEFETCH_H

#include "net/eedownload.h"

// Downloads the score table into "vntrb.ee" (GetEEScoreFilePath). Returns 0
// or a kEEDL... code; -133 when the file's path cannot be built.
long EEDownload(const char* userAgent, const char* proxyHost, int proxyPort);

#endif
