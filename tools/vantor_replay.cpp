// vantor-replay: checks replay files by re-running them with the game's own
// run code, and makes replay files from per-frame buttons.
//
//   vantor-replay check [--data CAR.DAT] [--max-frames N] FILE...
//   vantor-replay make [--data CAR.DAT] --route NUMBER --seed SEED --buttons FILE
//                      [--color C] [--max-frames N] -o OUT
//   vantor-replay golden [--data CAR.DAT] [--route NUMBER [--seed SEED]] -o FOLDER
//
// check prints one JSON object per file, one line each. make writes the
// replay the game would write for that run and prints the check line of the
// written file. golden drives the test suite's golden runs and writes their
// buttons and replays into FOLDER (only the one of
// route NUMBER when given, and from SEED instead of its own seed, to try
// another run of that route).
//
// Exit status: 0 all well; 1 a file could not be read or made (its line
// carries "error"); 2 bad usage or no data archive; 3 every file was read
// but at least one check value is bad.
//
// Without --data, car.dat is looked for where the game looks for it (next
// to this program, in the installation it belongs to, in the data folders),
// then in the current folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "game/car.datafile.h"
#include "game/car.main.h"
#include "tools/replaytool/replaycheck.h"
#include "tools/replaytool/replaydriver.h"
#include "tools/replaytool/replaymake.h"

namespace {

const char kProgram[] = "vantor-replay";
const char kArchiveName[] = "car.dat";

enum : int {
    kExitOk = 0,
    kExitFileError = 1,
    kExitUsage = 2,
    kExitCheckBad = 3,
};

struct Options {
    std::string command;
    std::string dataPath;
    std::string outPath;
    std::string buttonsPath;
    uint64_t maxFrames = kReplayToolDefaultMaxFrames;
    uint64_t route = 0;
    uint64_t seed = 0;
    uint64_t color = 0;
    bool haveRoute = false;
    bool haveSeed = false;
    std::vector<std::string> files;
};

void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "usage: %s check [--data CAR.DAT] [--max-frames N] FILE...\n"
                 "       %s make [--data CAR.DAT] --route NUMBER --seed SEED --buttons FILE\n"
                 "                     [--color C] [--max-frames N] -o OUT\n"
                 "       %s golden [--data CAR.DAT] [--route NUMBER [--seed SEED]] -o FOLDER\n",
                 kProgram, kProgram, kProgram);
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    PrintUsage(stderr);
    return kExitUsage;
}

// Decimal, or hexadecimal after "0x"; the whole text, no sign, at most max.
bool ParseUnsigned(const char* text, uint64_t max, uint64_t* value) {
    if (text == nullptr || text[0] == '\0') return false;
    int base = 10;
    const char* digits = text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text + 2;
    }
    uint64_t result = 0;
    if (*digits == '\0') return false;
    for (const char* p = digits; *p != '\0'; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') {
            digit = *p - '0';
        } else if (base == 16 && *p >= 'a' && *p <= 'f') {
            digit = *p - 'a' + 10;
        } else if (base == 16 && *p >= 'A' && *p <= 'F') {
            digit = *p - 'A' + 10;
        } else {
            return false;
        }
        if (result > (max - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
            return false;
        }
        result = result * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    *value = result;
    return true;
}

// Takes the value of an option; returns false (after reporting) when the
// value is missing.
bool TakeValue(int argc, char** argv, int* i, std::string* value) {
    if (*i + 1 >= argc) {
        std::fprintf(stderr, "%s: %s needs a value\n", kProgram, argv[*i]);
        return false;
    }
    *i += 1;
    *value = argv[*i];
    return true;
}

bool TakeNumber(int argc, char** argv, int* i, uint64_t max, uint64_t* value) {
    const char* option = argv[*i];
    std::string text;
    if (!TakeValue(argc, argv, i, &text)) return false;
    if (!ParseUnsigned(text.c_str(), max, value)) {
        std::fprintf(stderr, "%s: %s: not a number from 0 to %llu: %s\n", kProgram, option,
                     static_cast<unsigned long long>(max), text.c_str());
        return false;
    }
    return true;
}

// Returns kExitOk, or kExitUsage after reporting.
int ParseOptions(int argc, char** argv, Options* options) {
    if (argc < 2) return UsageError("no command");
    options->command = argv[1];
    bool endOfOptions = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        bool ok = true;
        if (endOfOptions || arg.empty() || arg[0] != '-') {
            options->files.push_back(arg);
        } else if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "--data") {
            ok = TakeValue(argc, argv, &i, &options->dataPath);
        } else if (arg == "-o") {
            ok = TakeValue(argc, argv, &i, &options->outPath);
        } else if (arg == "--buttons") {
            ok = TakeValue(argc, argv, &i, &options->buttonsPath);
        } else if (arg == "--max-frames") {
            ok = TakeNumber(argc, argv, &i, UINT64_MAX, &options->maxFrames);
        } else if (arg == "--route") {
            ok = TakeNumber(argc, argv, &i, UINT32_MAX, &options->route);
            options->haveRoute = true;
        } else if (arg == "--seed") {
            ok = TakeNumber(argc, argv, &i, UINT32_MAX, &options->seed);
            options->haveSeed = true;
        } else if (arg == "--color") {
            ok = TakeNumber(argc, argv, &i, UINT32_MAX, &options->color);
        } else if (arg == "-h" || arg == "--help") {
            PrintUsage(stdout);
            std::exit(kExitOk);
        } else {
            return UsageError("unknown option " + arg);
        }
        if (!ok) return kExitUsage;
    }
    return kExitOk;
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder of this program, from the kernel's link to it.
std::string ProgramFolder() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    path[length] = '\0';
    char folder[4096];
    if (Car_ProgramFolder(path, folder, sizeof folder) != 0) return "";
    return folder;
}

// Finds the archive (the option, else where the game looks from this
// program's folder, else the current folder) and loads the route table from
// it. Returns kExitOk or kExitUsage after reporting.
int LoadRoutes(const Options& options) {
    std::string path = options.dataPath;
    if (path.empty()) {
        Car_SetProgramFolder(ProgramFolder().c_str());
        char found[4096];
        if (Car_FindDataFile(kArchiveName, found, sizeof found) == kNoErr) {
            path = found;
        } else if (IsRegularFile(kArchiveName)) {
            path = kArchiveName;
        } else {
            std::fprintf(stderr,
                         "%s: %s not found next to the program, in its installation, in the "
                         "game's data folders or in the current folder; give it with --data\n",
                         kProgram, kArchiveName);
            return kExitUsage;
        }
    }
    const short loaded = ReplayTool_LoadRoutes(path.c_str());
    if (loaded != kNoErr) {
        std::fprintf(stderr, "%s: %s: cannot load the routes (error %d)\n", kProgram, path.c_str(),
                     loaded);
        return kExitUsage;
    }
    return kExitOk;
}

int RunCheck(const Options& options) {
    if (options.files.empty()) return UsageError("check: no replay files");
    int status = kExitOk;
    bool anyBad = false;
    for (const std::string& file : options.files) {
        ReplayToolCheck check;
        if (ReplayTool_CheckFile(file.c_str(), options.maxFrames, &check) != 0) {
            status = kExitFileError;
        } else if (!check.checkOk) {
            anyBad = true;
        }
        std::printf("%s\n", ReplayTool_CheckJson(check).c_str());
        std::fflush(stdout);
    }
    if (status == kExitOk && anyBad) status = kExitCheckBad;
    return status;
}

int RunMake(const Options& options) {
    if (!options.haveRoute) return UsageError("make: --route is needed");
    if (!options.haveSeed) return UsageError("make: --seed is needed");
    if (options.buttonsPath.empty()) return UsageError("make: --buttons is needed");
    if (options.outPath.empty()) return UsageError("make: -o is needed");
    if (!options.files.empty()) return UsageError("make: unexpected argument " + options.files[0]);

    ReplayToolButtons frames;
    std::string error;
    if (ReplayTool_ReadButtons(options.buttonsPath.c_str(), &frames, &error) != 0) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitFileError;
    }
    const ReplayToolMakeParams params = {static_cast<uint32_t>(options.route),
                                         static_cast<uint32_t>(options.seed),
                                         static_cast<uint32_t>(options.color), options.maxFrames};
    size_t unused = 0;
    if (ReplayTool_MakeFile(params, frames, options.outPath.c_str(), &unused, &error) != 0) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitFileError;
    }
    if (unused > 0) {
        std::fprintf(stderr, "%s: note: the run ended; the last %zu lines of %s were not used\n",
                     kProgram, unused, options.buttonsPath.c_str());
    }
    ReplayToolCheck check;
    const int checked = ReplayTool_CheckFile(options.outPath.c_str(), options.maxFrames, &check);
    std::printf("%s\n", ReplayTool_CheckJson(check).c_str());
    return checked == 0 && check.checkOk ? kExitOk : kExitFileError;
}

int RunGolden(const Options& options) {
    if (options.outPath.empty()) return UsageError("golden: -o FOLDER is needed");
    if (!options.files.empty()) {
        return UsageError("golden: unexpected argument " + options.files[0]);
    }
    std::string error;
    const uint32_t only = options.haveRoute ? static_cast<uint32_t>(options.route) : 0;
    if (options.haveSeed && !options.haveRoute) return UsageError("golden: --seed needs --route");
    const uint32_t seed = static_cast<uint32_t>(options.seed);
    const uint32_t* seedOverride = options.haveSeed ? &seed : nullptr;
    if (ReplayTool_WriteGoldens(options.outPath.c_str(), only, seedOverride, stdout, &error) != 0) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return kExitFileError;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = ParseOptions(argc, argv, &options);
    if (parsed != kExitOk) return parsed;
    if (options.command != "check" && options.command != "make" && options.command != "golden") {
        return UsageError("unknown command " + options.command);
    }
    const int loaded = LoadRoutes(options);
    if (loaded != kExitOk) return loaded;
    if (options.command == "check") return RunCheck(options);
    if (options.command == "make") return RunMake(options);
    return RunGolden(options);
}
