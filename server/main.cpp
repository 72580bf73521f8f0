// vantor-scored: the score server. It re-runs every uploaded replay with the
// game's own simulation and ranks only the runs it saw happen; it serves the
// online score table the game downloads, the entry page where players give
// their initials, and a public leaderboard with the record runs' replays
// and, where the web build's run viewer is installed, pages that play them;
// where its game page is installed, the whole game at /play.
//
//   vantor-scored [--data CAR.DAT] [--db FILE] [--listen HOST:PORT] [--viewer DIR] [--play DIR]
//                 [limits]
//   vantor-scored remove ID      take a run off the tables (moderation)
//   vantor-scored export FILE    write the current score file
//
// Runs until SIGINT or SIGTERM, then closes the connections, lets the replays
// being verified finish and closes the database. Exit status: 0 done, 1 the command failed, 2 bad
// usage or nothing to serve from.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/scored_db.h"
#include "server/scored_http.h"
#include "server/scored_log.h"
#include "server/scored_scorefile.h"
#include "server/scored_service.h"
#include "server/scored_settings.h"
#include "server/scored_store.h"
#include "server/scored_verify.h"
#include "server/scored_viewer.h"
#include "tools/replaytool/replayrun.h"

// The game's data folder relative to this program's folder, as the build
// installs them ("../share/games/vantor").
#ifndef VANTOR_DATA_FROM_PROGRAM
#error "VANTOR_DATA_FROM_PROGRAM (the data folder relative to the installed programs) is not set"
#endif

namespace {

enum : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string text = path;
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

// The option, else car.dat next to this program (a build folder), else the
// one of the installation this program belongs to, wherever its prefix is.
std::string FindArchive(const std::string& option) {
    if (!option.empty()) return option;
    const std::string folder = ProgramFolder();
    const std::string beside = folder + "/car.dat";
    if (IsFile(beside)) return beside;
    return folder + "/" VANTOR_DATA_FROM_PROGRAM "/car.dat";
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The option, else viewer/ next to this program, else the one installed
// beside the data archive; empty when there is none.
std::string FindViewer(const std::string& option) {
    if (!option.empty()) return option;
    const std::string folder = ProgramFolder();
    const std::string beside = folder + "/viewer";
    if (IsFolder(beside)) return beside;
    const std::string installed = folder + "/" VANTOR_DATA_FROM_PROGRAM "/viewer";
    return IsFolder(installed) ? installed : std::string();
}

// The option, else play/ beside the viewer's folder (the web build makes
// both side by side); empty when there is none.
std::string FindPlay(const std::string& option, const std::string& viewerFolder) {
    if (!option.empty()) return option;
    if (viewerFolder.empty()) return std::string();
    const std::string beside = viewerFolder + "/../play";
    return IsFolder(beside) ? beside : std::string();
}

// Loads one of the web build's folders, `what` (an empty folder: none
// found). Its note for the start-up line says what was loaded, or why not.
// False, with the reason on standard error, when one asked for by name
// cannot be read.
bool LoadWebFolder(const char* what, const std::string& folder, bool asked,
                   const std::function<bool(std::string*)>& load, std::string* note) {
    *note = std::string("no ") + what;
    if (folder.empty()) return true;
    std::string error;
    if (load(&error)) {
        *note = std::string(what) + " from " + folder;
        return true;
    }
    if (asked) {
        std::fprintf(stderr, "vantor-scored: the %s: %s\n", what, error.c_str());
        return false;
    }
    *note += " (" + error + ")";
    return true;
}

// The routes are needed to open a database of the first schema, whose runs
// are re-verified to move them to the current one. --db names a SQLite file
// or a PostgreSQL database (scored_store.h).
std::unique_ptr<ScoredStore> OpenDb(const ScoredSettings& settings, const CourseTableRec* routes,
                                    ScoredLog* log) {
    std::string error;
    const ScoredRekeyFunction rekey =
        routes != nullptr ? ScoredVerify_Rekey(*routes, settings.maxFrames) : ScoredRekeyFunction();
    std::unique_ptr<ScoredStore> db = ScoredStore_Open(settings.dbPath, rekey, log, &error);
    if (!db) std::fprintf(stderr, "vantor-scored: %s\n", error.c_str());
    return db;
}

// The routes for a moderation command, when the archive can be read.
const CourseTableRec* RoutesIfAny(const ScoredSettings& settings) {
    static CourseTableRec routes;
    const std::string archive = FindArchive(settings.dataPath);
    return ReplayTool_LoadRoutes(archive.c_str(), &routes) == 0 ? &routes : nullptr;
}

int Remove(const ScoredSettings& settings) {
    ScoredLog log(stderr);
    const std::unique_ptr<ScoredStore> db = OpenDb(settings, RoutesIfAny(settings), &log);
    if (!db) return kExitFailed;
    std::string error;
    if (!db->RemoveRun(settings.argument, static_cast<int64_t>(std::time(nullptr)), &error)) {
        std::fprintf(stderr, "vantor-scored: %s\n", error.c_str());
        return kExitFailed;
    }
    std::printf("run %s taken off the tables\n", settings.argument.c_str());
    return kExitOk;
}

// Written aside and renamed into place, so a reader never sees half a file.
int Export(const ScoredSettings& settings) {
    ScoredLog log(stderr);
    const std::unique_ptr<ScoredStore> db = OpenDb(settings, RoutesIfAny(settings), &log);
    if (!db) return kExitFailed;
    std::vector<ScoredRunRow> runs;
    if (!db->TableRuns(&runs)) {
        std::fprintf(stderr, "vantor-scored: cannot read the tables\n");
        return kExitFailed;
    }
    const std::string bytes = ScoredScoreFile_Bytes(runs);
    const std::string aside = settings.argument + ".part";
    std::FILE* out = std::fopen(aside.c_str(), "wb");
    bool ok = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out != nullptr) ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(aside.c_str(), settings.argument.c_str()) != 0) {
        std::remove(aside.c_str());
        std::fprintf(stderr, "vantor-scored: cannot write %s\n", settings.argument.c_str());
        return kExitFailed;
    }
    std::printf("%zu runs written to %s\n", runs.size(), settings.argument.c_str());
    return kExitOk;
}

int Serve(const ScoredSettings& settings) {
    ScoredLog log(stderr);
    const std::string archive = FindArchive(settings.dataPath);
    static CourseTableRec routes;
    const short loaded = ReplayTool_LoadRoutes(archive.c_str(), &routes);
    if (loaded != 0) {
        std::fprintf(stderr, "vantor-scored: cannot read the routes from %s (error %d)\n",
                     archive.c_str(), loaded);
        return kExitUsage;
    }
    // The run viewer and the game page are optional, unless asked for:
    // without the viewer the leaderboard links only the replays, without
    // the page /play says there is none.
    ScoredViewer viewer;
    const std::string viewerFolder = FindViewer(settings.viewerPath);
    std::string viewerNote;
    if (!LoadWebFolder(
            "run viewer", viewerFolder, !settings.viewerPath.empty(),
            [&](std::string* error) { return viewer.Load(viewerFolder, archive, error); },
            &viewerNote)) {
        return kExitUsage;
    }
    ScoredViewer play;
    const std::string playFolder = FindPlay(settings.playPath, viewerFolder);
    std::string playNote;
    if (!LoadWebFolder(
            "game page", playFolder, !settings.playPath.empty(),
            [&](std::string* error) { return play.LoadPlay(playFolder, archive, error); },
            &playNote)) {
        return kExitUsage;
    }
    const std::unique_ptr<ScoredStore> opened = OpenDb(settings, &routes, &log);
    if (!opened) return kExitFailed;
    ScoredStore* db = opened.get();
    ScoredSettings serving = settings;
    serving.workersPerProcessor = db->WorkersPerProcessor();

    // The signals are taken by this thread alone: the HTTP side's threads
    // start with them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    ScoredService service(serving, routes, *db, log, &viewer, &play);
    ScoredHttp http(service, serving, log);
    std::string error;
    if (!http.Start(&error)) {
        std::fprintf(stderr, "vantor-scored: %s\n", error.c_str());
        return kExitFailed;
    }
    // The operators' counts, on an address of their own.
    ScoredSettings metricsSettings = settings;
    metricsSettings.listen = settings.metricsListen;
    metricsSettings.metricsOnly = true;
    metricsSettings.threads = 1;
    ScoredHttp metrics(service, metricsSettings, log);
    if (!settings.metricsListen.empty() && !metrics.Start(&error)) {
        std::fprintf(stderr, "vantor-scored: the metrics address: %s\n", error.c_str());
        return kExitFailed;
    }
    std::string host;
    uint16_t port = 0;
    ScoredSettings_SplitListen(settings.listen, &host, &port);
    const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    log.Line("listening on http://" + shownHost + ":" + std::to_string(http.Port()) +
             "/ (routes from " + archive + ", database " +
             ScoredStore_ShownTarget(settings.dbPath) + ", " + std::to_string(db->CountRuns()) +
             " runs; uploads limited to " + std::to_string(settings.uploadsPerMinute) +
             " a minute per address" + (settings.behindProxy ? ", behind a proxy" : "") + "; " +
             viewerNote + "; " + playNote +
             (settings.metricsListen.empty() ? std::string()
                                             : "; metrics on " + settings.metricsListen + " port " +
                                                   std::to_string(metrics.Port())) +
             ")");

    int received = 0;
    sigwait(&stopSignals, &received);
    log.Line(std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    metrics.Stop();
    http.Stop();
    db->Close();
    log.Line("stopped");
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    ScoredSettings settings;
    std::string error;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!ScoredSettings_Parse(args, &settings, &error)) {
        std::fprintf(stderr, "vantor-scored: %s\n%s", error.c_str(),
                     ScoredSettings_Usage().c_str());
        return kExitUsage;
    }
    if (settings.command == "help") {
        std::fputs(ScoredSettings_Usage().c_str(), stdout);
        return kExitOk;
    }
    if (settings.command == "remove") return Remove(settings);
    if (settings.command == "export") return Export(settings);
    return Serve(settings);
}
