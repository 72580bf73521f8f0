// The two buttons that act on the player's records at once, whatever the
// dialog then ends with: erasing every replay and the record store, and
// downloading the online score table into the record store's score file.
#ifndef VANTOR_TOOL_TOOL_RECORDS_H
#define VANTOR_TOOL_TOOL_RECORDS_H

#include <string>

#include "tool/tool_ui.h"

enum : int {
    kToolDeleteFailed = -10,  // at least one replay file could not be deleted
};

// Deletes every file whose name ends in ".replay" in folder; directories
// and other names stay. Returns 0 when every such file was deleted (also
// when there was none), kToolDeleteFailed when a deletion failed (the others
// are still deleted), or -1 when the folder cannot be read.
int Tool_DeleteReplays(const char* folder);

// "Destroy all the records": two confirmations, then the replay files and
// the record store (both record files written empty), and the outcome in a
// message. The dialog rebuilds its replay list afterwards.
void Tool_DestroyRecords(ToolUi& ui);

// "Download from the Internet...": the proxy settings are checked, the
// player confirms, the download runs with the dialog blocked and its outcome
// is shown. Returns 0 on success or when the player cancels, -1 after an
// error message.
int Tool_Download(ToolUi& ui);

// The error text for a download result, worded for a direct connection or
// for one through the proxy; empty for success and for unknown results.
// statusLine is the answer's status line (shown for an HTTP error).
std::string Tool_DownloadErrorText(long result, bool viaProxy, const char* statusLine);

#endif
