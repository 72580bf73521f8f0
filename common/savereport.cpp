/*
 * Printing and remembering share one list: SaveReport_Failed searches it before it prints, and
 * SaveReport_Shown empties it so repeats print again.
 */
#include "common/savereport.h"

#include <cstdio>
#include <cstring>

namespace {

std::string gProgram = "vantor";
std::vector<SaveFailureRec> gPending;

bool IsPending(const std::string& path, int error) {
    for (const SaveFailureRec& failure : gPending) {
        if (failure.path == path && failure.error == error) return true;
    }
    return false;
}

}  // namespace

std::string SaveReport_Reason(int error) {
    return error > 0 ? std::strerror(error) : "the write stopped short";
}

void SaveReport_SetProgram(const char* name) {
    if (name != nullptr && *name != '\0') gProgram = name;
}

void SaveReport_Failed(const char* path, int error) {
    const std::string file = path != nullptr ? path : "";
    if (IsPending(file, error)) return;
    std::fprintf(stderr, "%s: cannot save %s: %s\n", gProgram.c_str(), file.c_str(),
                 SaveReport_Reason(error).c_str());
    std::fflush(stderr);
    // With four waiting, a fifth distinct failure is printed but not stored, so each repeat of it
    // prints again.
    if (gPending.size() < kSaveReportKept) gPending.push_back({file, error});
}

// Refers to the live list, so callers must read or copy it before SaveReport_Shown.
const std::vector<SaveFailureRec>& SaveReport_Pending() { return gPending; }

void SaveReport_Shown() { gPending.clear(); }
