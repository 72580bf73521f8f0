// Saves that failed. A save that fails must never pass in silence: the file
// layer's callers report each failure here, which tells it at once on
// standard error (the file and the system's reason) and keeps it until the
// program has shown it to its player: the game on the screen that follows
// the run, the tool in its message box.
//
// A failure already waiting to be shown is not told again (a full disk
// fails every save of a run the same way); once shown, the next one is.
#ifndef VANTOR_COMMON_SAVEREPORT_H
#define VANTOR_COMMON_SAVEREPORT_H

#include <string>
#include <vector>

struct SaveFailureRec {
    std::string path;  // the file that could not be written
    int error;         // the platform's error number; 0 when it gave none
};

// The most failures kept for showing; later ones are still told on
// standard error.
constexpr size_t kSaveReportKept = 4;

// Reports that saving path failed with the platform's error number (0 when
// there is none, a write that stopped short). Prints
// "<program>: cannot save <path>: <reason>" unless the same failure is
// already waiting to be shown.
void SaveReport_Failed(const char* path, int error);

// The reason as the report words it: the platform's text, or "the write
// stopped short" without an error number.
std::string SaveReport_Reason(int error);

// The program name that starts each line on standard error ("vantor" by
// default; the tool sets its own).
void SaveReport_SetProgram(const char* name);

// The failures waiting to be shown, oldest first; empty when none.
const std::vector<SaveFailureRec>& SaveReport_Pending();

// The program has shown the pending failures: they are forgotten.
void SaveReport_Shown();

#endif
