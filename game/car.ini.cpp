// The settings record. The record is read and written through a local copy
// of its 144 bytes, so a short read or a failed write never leaves the
// caller's record half converted.
#include "game/car.ini.h"

#include <cstring>

#include "common/bytes.h"
#include "common/fioif.h"
#include "common/kterrors.h"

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
    FIOHandle file = FIOOpen(path, kFIOModeWrite | kFIOTruncate);
    if (file == kFIOInvalidHandle) return FIOErrorOr(kErrPlatform);
    CarIniRec stored = *ini;
    ConvertIni(&stored);
    long written = FIOWrite(file, kIniFileSize, &stored);
    // Taken before the close, which clears the file layer's last error.
    const short error =
        written < kIniFileSize ? FIOErrorOr(kErrPlatform) : static_cast<short>(kNoErr);
    FIOClose(file);
    return error;
}
