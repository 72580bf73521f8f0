#include "game/car.eefetch.h"

#include "common/fioif.h"
#include "common/preffiles.h"
#include "common/savereport.h"
#include "game/car.ee.h"

namespace {

// Keeps a checked table: replaces "vntrb.ee" with the downloaded file, or
// writes the merge of the two when "vntrb.ee" holds the only good copy of
// the player's store.
long KeepTable(FIOReplaceRec* replace, const EEDataRec& table) {
    static EEDataRec store;
    static EEDataRec copy;
    const EEFileState storeState = EE_FileStateOf(DO_LOAD_EEPROM(&store, kEEStoreFileName));
    const EEFileState copyState =
        EE_FileStateOf(DO_LOAD_EEPROM_FROM(&copy, replace->path.c_str()));
    if (copyState == kEEFileUnreadable) {
        FIOReplaceAbandon(replace);
        return kEEDLCannotWrite;
    }
    if (storeState != kEEFileGood && copyState == kEEFileGood) {
        FIOReplaceAbandon(replace);
        EE_MergeRecords(&copy, &table);
        return DO_SAVE_EEPROM_TO(&copy, replace->path.c_str()) == 0 ? 0L
                                                                     : long{kEEDLCannotWrite};
    }
    if (FIOReplaceCommit(replace) != 0) {
        SaveReport_Failed(replace->path.c_str(), FIOSystemError());
        return kEEDLCannotWrite;
    }
    return 0;
}

}  // namespace

long EEDownload(const char* userAgent, const char* proxyHost, int proxyPort) {
    char path[kPrefsPathSize];
    if (GetEEScoreFilePath(path, sizeof path) != 0) return kEEDLCannotWrite;
    FIOReplaceRec replace;
    if (FIOReplaceBegin(path, &replace) == kFIOInvalidHandle) {
        SaveReport_Failed(path, FIOSystemError());
        return kEEDLCannotWrite;
    }
    // A score file is one record file; whatever follows it would be ignored
    // by every reader, so the body ends there even if the server holds the
    // connection open without saying how long its answer is.
    const long result = EEDownload(replace.file, userAgent, proxyHost, proxyPort, kEEFileSize);
    if (result != 0) {
        const int reason = FIOSystemError();
        FIOReplaceAbandon(&replace);
        if (result == kEEDLCannotWrite) SaveReport_Failed(path, reason);
        return result;
    }
    static EEDataRec table;
    if (DO_LOAD_EEPROM_FROM(&table, replace.tempPath.c_str()) != 0) {
        FIOReplaceAbandon(&replace);
        return kEEDLBadScoreFile;
    }
    return KeepTable(&replace, table);
}
