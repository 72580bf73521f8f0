// The online score table the game downloads: a record file, scrambled and
// checked exactly like the game's own, made with the game's record-store
// code. Its tables hold the best entered runs of every route; its counters
// are those of an empty store, since a game that cannot read its own store
// takes the downloaded file as its whole store.
#ifndef VANTOR_SERVER_SCORED_SCOREFILE_H
#define VANTOR_SERVER_SCORED_SCOREFILE_H

#include <string>
#include <vector>

#include "game/car.ee.h"
#include "server/scored_db.h"

// Fills record from the runs (ordered by route, then place, as
// ScoredDb::TableRuns gives them). Runs of routes outside the record store
// are left out.
void ScoredScoreFile_Record(const std::vector<ScoredRunRow>& runs, EEDataRec* record);

// The file's bytes (kEEFileSize of them) for the runs.
std::string ScoredScoreFile_Bytes(const std::vector<ScoredRunRow>& runs);

#endif
