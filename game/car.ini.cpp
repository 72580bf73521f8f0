// The settings record. The record is read and written through a local copy
// of its 144 bytes, so a short read or a failed write never leaves the
// caller's record half converted.
#include "game/car.ini.h"

#include <cstring>

#include "common/bytes.h"
#include "common/fioif.h"
#include "common/kterrors.h"
#include "common/savereport.h"

CarIniRec gIni;

namespace {

void SwapToFileOrder(uint32_t* word) {
    *word = ReadBE32(reinterpret_cast<const unsigned char*>(word));
}

}  // namespace

void DefaultIni(CarIniRec* ini) {
    std::memset(ini, 0, sizeof *ini);
    ini->magic = kIniMagic;
    ini->size = kIniSize;
    ini->flags = 0;
}

void ConvertIni(CarIniRec* ini) {
    SwapToFileOrder(&ini->magic);
    SwapToFileOrder(&ini->size);
    SwapToFileOrder(&ini->flags);
    SwapToFileOrder(&ini->proxyPort);
}

short LoadIni(const char* path, CarIniRec* ini) {
    FIOHandle file = FIOOpen(path, kFIOModeRead);
    if (file == kFIOInvalidHandle) {
        short error = FIOErrorOr(kErrPlatform);
        DefaultIni(ini);
        return error;
    }
    CarIniRec stored;
    long got = FIORead(file, kIniFileSize, &stored);
    FIOClose(file);
    if (got < kIniFileSize) {
        DefaultIni(ini);
        return kErrEOF;
    }
    ConvertIni(&stored);
    if (stored.magic != kIniMagic) {
        DefaultIni(ini);
        return kErrPlatform;
    }
    // The tool always writes a terminated host name, but the file is the
    // user's to edit: the proxy code must never read past the field.
    stored.proxyHost[sizeof stored.proxyHost - 1] = '\0';
    *ini = stored;
    return kNoErr;
}

short SaveIni(const char* path, const CarIniRec* ini) {
    // Replaced whole: a failed or cut-short save leaves the old settings,
    // never an empty or half-written file that would reset them all.
    CarIniRec stored = *ini;
    ConvertIni(&stored);
    const short error = FIOReplaceWhole(path, &stored, kIniFileSize);
    if (error != kNoErr) SaveReport_Failed(path, FIOSystemError());
    return error;
}
