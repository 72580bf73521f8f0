// records-probe: what the record files and the kept replays of a data folder
// hold, one fact a line, for the kill test script (tests/kill_saves_test.sh).
//
//   XDG_DATA_HOME=DIR records-probe
//
// Lines: "file <name> <state>" for each record file (good, missing,
// damaged, unreadable), "load <result>" (the store as the game's boot loads
// it), "starts <n>" and "entries <n>" for route 800, "top <time> <dist>
// <initials>" for its best record (initials as text, '_' for a blank; "top
// none" without one), and "replay <slot>
// <result> <time> <dist>" for the kept replay of route 800 (result 0 when it
// loads whole).
#include <cstdio>

#include "game/car.ee.h"
#include "game/car.replay.h"

namespace {

const char* StateName(EEFileState state) {
    switch (state) {
    case kEEFileGood:
        return "good";
    case kEEFileMissing:
        return "missing";
    case kEEFileDamaged:
        return "damaged";
    case kEEFileUnreadable:
        return "unreadable";
    }
    return "?";
}

}  // namespace

int main() {
    static EEDataRec probe;
    for (const char* name : {kEEStoreFileName, kEEScoreFileName}) {
        std::printf("file %s %s\n", name, StateName(EE_FileStateOf(DO_LOAD_EEPROM(&probe, name))));
    }
    const short loaded = LoadEEPROM();
    std::printf("load %d\n", loaded);
    int entries = 0;
    for (const EEEntryRec& entry : gEE.routes[0].entries) entries += entry.dist != 0 ? 1 : 0;
    std::printf("starts %u\n", loaded == 0 ? gEE.routes[0].starts : 0u);
    std::printf("entries %d\n", loaded == 0 ? entries : 0);
    const EEEntryRec& top = gEE.routes[0].entries[0];
    if (loaded == 0 && top.time != 0) {
        char initials[4] = {};
        for (int i = 0; i < 3; ++i) {
            const unsigned code = (top.name >> (24 - 8 * i)) & 0xFFu;
            initials[i] = code > 32 && code < 127 ? static_cast<char>(code) : '_';
        }
        std::printf("top %u %u %s\n", top.time, top.dist, initials);
    } else {
        std::printf("top none\n");
    }
    const int replay = Replay_Load(800);
    std::printf("replay 800 %d %u %u\n", replay, replay == 0 ? Replay_GetTime() : 0u,
                replay == 0 ? Replay_GetDist() : 0u);
    return 0;
}
