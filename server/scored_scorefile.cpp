// The online score table (see scored_scorefile.h).
#include "server/scored_scorefile.h"

#include "game/car.course.h"

void ScoredScoreFile_Record(const std::vector<ScoredRunRow>& runs, EEDataRec* record) {
    EE_ClearRecord(record);
    // The runs come best first; inserting them in that order lets the
    // record store's own rule place each (ties below the runs entered
    // before them), so the file's tables are what the game would build.
    for (const ScoredRunRow& run : runs) {
        if (run.route < static_cast<uint32_t>(kCourseNumberBase)) continue;
        EE_InsertRecordInto(record, run.route - kCourseNumberBase, run.time, run.distance,
                            run.initials);
    }
}

std::string ScoredScoreFile_Bytes(const std::vector<ScoredRunRow>& runs) {
    EEDataRec record;
    ScoredScoreFile_Record(runs, &record);
    std::string bytes(static_cast<size_t>(kEEFileSize), '\0');
    EE_EncodeFile(&record, reinterpret_cast<unsigned char*>(&bytes[0]));
    return bytes;
}
