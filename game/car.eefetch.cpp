/*
 * Resolves the score file's path, then forwards to the four-argument EEDownload, which takes the
 * target path first.
 */
#include "game/car.eefetch.h"

#include "common/preffiles.h"
#include "game/car.ee.h"

long EEDownload(const char* userAgent, const char* proxyHost, int proxyPort) {
    char path[kPrefsPathSize];
    if (GetEEScoreFilePath(path, sizeof path) != 0) return kEEDLCannotWrite;
    return EEDownload(static_cast<const char*>(path), userAgent, proxyHost, proxyPort);
}
