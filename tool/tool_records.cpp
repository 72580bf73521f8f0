// Erasing and downloading records. Both run their slow part through
// ToolUi::RunBlocked, which keeps the dialog drawn but out of reach.
#include "tool/tool_records.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/preffiles.h"
#include "game/car.ee.h"
#include "game/car.eefetch.h"
#include "tool/tool_logic.h"
#include "tool/tool_upload.h"

namespace {

// Erases the local records or replaces the scores with downloaded ones, each as a sequence of
// question, blocked work and result message. The work passed to RunBlocked may run on another
// thread, so it only stores a result in a local variable, and the messages follow once RunBlocked
// has returned. Downloading checks the proxy settings in gTool before it asks anything.
constexpr char kDestroyCaption[] = "Destroy Records";
constexpr char kAskDestroy[] =
    "This operation will erase all replays and highscores.\nAre you sure you want to do this?";
constexpr char kAskDestroyAgain[] =
    "This operation CANNOT BE UNDONE.\nAre you really sure you want to continue?";
constexpr char kDestroyed[] = "Successfully destroyed the records.";
constexpr char kDestroyFailed[] =
    "Errors occurred while erasing records.\nSome records may be left untouched.";

constexpr char kDownloadCaption[] = "Download";
constexpr char kAskDownload[] =
    "This will connect to the Internet and downloads the latest highscores.\n"
    "Current scores will be overwritten.\nDo you want to continue?";
constexpr char kDownloaded[] = "Successful!";

constexpr char kReplaySuffix[] = ".replay";

// The comparison is case-sensitive, and a file named just ".replay" matches as well.
bool EndsWithReplay(const char* name) {
    const size_t length = std::strlen(name);
    const size_t suffix = sizeof kReplaySuffix - 1;
    return length >= suffix && std::strcmp(name + length - suffix, kReplaySuffix) == 0;
}

}  // namespace

int Tool_DeleteReplays(const char* folder) {
    if (folder == nullptr) return -1;
    DIR* dir = opendir(folder);
    if (dir == nullptr) return -1;
    int result = 0;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (!EndsWithReplay(name)) continue;
        const std::string path = Prefs_JoinPath(folder, name);
        struct stat st;
        // A link is removed itself; what it points to is left alone.
        if (lstat(path.c_str(), &st) != 0) {
            // One failure does not stop the loop: the remaining replays are still tried, and the
            // failure stays in result.
            result = kToolDeleteFailed;
            continue;
        }
        // A directory named like a replay is passed over without counting as a failure. Because
        // lstat does not follow links, a link to a directory is not caught here and is unlinked
        // like a file.
        if (S_ISDIR(st.st_mode)) continue;
        if (unlink(path.c_str()) != 0) result = kToolDeleteFailed;
    }
    closedir(dir);
    return result;
}

void Tool_DestroyRecords(ToolUi& ui) {
    if (!ui.Ask(kDestroyCaption, kAskDestroy, ToolIcon::kExclamation)) return;
    if (!ui.Ask(kDestroyCaption, kAskDestroyAgain, ToolIcon::kExclamation)) return;
    int result = 0;
    ui.RunBlocked([&] {
        // The records first, the replays after them: an erase cut short then
        // leaves replays still to delete, never records that come back.
        result = EE_EraseStore();
        if (result != 0) return;
        char folder[kPrefsPathSize];
        // Without a replay folder there are no replays to delete.
        result = Tool_ReplayFolder(folder, sizeof folder) == 0 ? Tool_DeleteReplays(folder) : 0;
    });
    ui.Message(kDestroyCaption, result == 0 ? kDestroyed : kDestroyFailed, ToolIcon::kInformation);
}

std::string Tool_DownloadErrorText(long result, bool viaProxy, const char* statusLine) {
    switch (result) {
    case kEEDLHostNotFound:
        return viaProxy ? "Proxy host not found." : "Host not found.";
    case kEEDLConnectFailed:
        return viaProxy ? "Cannot connect to the proxy." : "Cannot connect to the host.";
    case kEEDLBadResponse:
        return "Invalid responce returned.";
    case kEEDLNoData:
        return "Nothing downloaded.";
    case kEEDLHTTPError:
        return std::string("HTTP Error:\n") + (statusLine != nullptr ? statusLine : "");
    case kEEDLCannotWrite:
        return "Failed to save the highscore file.";
    case kEEDLBadProxy:
        return "Invalid proxy parameters.";
    case kEEDLCannotSend:
        return "Cannot send HTTP request.";
    case kEEDLRecvFailed:
        return "Connection closed by peer.";
    case kEEDLTimedOut:
        return "Connection timed out.";
    case kEEDLBadScoreFile:
        return "Invalid highscore file returned.";
    case kEEDLCutShort:
        return "Download cut short.";
    default:
        return std::string();
    }
}

int Tool_Download(ToolUi& ui) {
    if (!Tool_CheckProxy(ui, kDownloadCaption)) return -1;
    // The work reads this copy rather than gTool, so the host pointer it passes on stays valid and
    // unchanged for the whole download.
    const CarIniRec settings = gTool.settings;
    const bool viaProxy = (settings.flags & kIniUseProxy) != 0;
    if (!ui.Ask(kDownloadCaption, kAskDownload, ToolIcon::kExclamation)) return 0;
    long result = 0;
    ui.RunBlocked([&] {
        // A direct connection is requested with a null host and port 0. With the proxy on,
        // Tool_CheckProxy has already limited the port to 65535, so the cast to int keeps its
        // value.
        result = EEDownload(kToolUserAgent, viaProxy ? settings.proxyHost : nullptr,
                            viaProxy ? static_cast<int>(settings.proxyPort) : 0);
    });
    const std::string text = Tool_DownloadErrorText(result, viaProxy, EEDL_HTTPResponceLine());
    if (!text.empty()) {
        ui.Message(kDownloadCaption, text.c_str(), ToolIcon::kError);
        return -1;
    }
    ui.Message(kDownloadCaption, kDownloaded, ToolIcon::kInformation);
    return 0;
}
