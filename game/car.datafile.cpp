// The data-file search over the program's folder and the base-directory
// data folders.
#include "game/car.datafile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "common/preffiles.h"

// Turns one file name into an ordered list of candidate paths, then either takes the first that is
// a regular file or describes what became of each. Search and description draw on the same list,
// so a report names the paths in the order the search tries them. The functions ending in "In"
// work only on the places handed to them; their shorter-named partners fill those places from the
// environment and the remembered program folder. That folder is the one piece of state kept here,
// so it has to be set before a search that should not fall back on the current directory.
const char kCarDataFolder[] = "vantor";

// The build passes where it installs the data, relative to the programs.
#ifndef VANTOR_DATA_FROM_PROGRAM
#error "VANTOR_DATA_FROM_PROGRAM (the data folder relative to the installed programs) is not set"
#endif
const char kCarInstalledDataFromProgram[] = VANTOR_DATA_FROM_PROGRAM;

namespace {

std::string gCarProgramFolder;

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

bool IsSet(const char* text) { return text != nullptr && text[0] != '\0'; }

// A name with a slash is refused, so joining it to a folder cannot lead out of that folder.
bool IsPlainFileName(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// stat follows symbolic links, so a link to a regular file counts, while a folder of the same name
// does not.
bool IsRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Copies candidate into out when it names a regular file and fits.
bool TryCandidate(const std::string& candidate, char* out, size_t outSize) {
    // size() leaves out the terminator, so a path of exactly outSize characters is refused too; an
    // outSize of 0 refuses every candidate before anything is copied.
    if (candidate.size() >= outSize || !IsRegularFile(candidate)) return false;
    std::memcpy(out, candidate.c_str(), candidate.size() + 1);
    return true;
}

}  // namespace

namespace {

// Every place Car_FindDataFileIn looks, in its order.
std::vector<std::string> Candidates(const Car_DataSearchPlaces& places, const char* name) {
    std::vector<std::string> candidates;
    if (IsSet(places.programFolder)) {
        candidates.push_back(Prefs_JoinPath(places.programFolder, name));
        // An installed program's own data comes before any other copy.
        if (IsSet(places.installedData) && !IsAbsolute(places.installedData)) {
            candidates.push_back(
                Prefs_JoinPath(Prefs_JoinPath(places.programFolder, places.installedData), name));
        }
    }
    const std::string dataName = Prefs_JoinPath(kCarDataFolder, name);
    std::string userData;
    if (Prefs_UserDataFolder(places.xdgDataHome, places.home, &userData)) {
        candidates.push_back(Prefs_JoinPath(userData, dataName));
    }
    std::string systemData = places.xdgDataDirs != nullptr && places.xdgDataDirs[0] != '\0'
                                 ? places.xdgDataDirs
                                 : "/usr/local/share:/usr/share";
    size_t begin = 0;
    // With "/a:/b" begin goes 0, 3, 6 and the loop ends. A trailing colon gives one last empty
    // piece at begin == size(), which substr allows and the absolute-path test drops.
    while (begin <= systemData.size()) {
        size_t colon = systemData.find(':', begin);
        if (colon == std::string::npos) colon = systemData.size();
        const std::string folder = systemData.substr(begin, colon - begin);
        if (IsAbsolute(folder.c_str())) candidates.push_back(Prefs_JoinPath(folder, dataName));
        begin = colon + 1;
    }
    return candidates;
}

// Why a candidate is not taken, or null when it would be.
const char* RefusalOf(const std::string& candidate, size_t outSize) {
    // Tests in the same order as TryCandidate, so both agree on which candidates pass. The
    // strerror text may be overwritten by a later call, so use it before asking about the next
    // candidate.
    if (candidate.size() >= outSize) return "the path is too long";
    struct stat st;
    if (stat(candidate.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    return nullptr;
}

}  // namespace

short Car_FindDataFileIn(const Car_DataSearchPlaces& places, const char* name, char* out,
                         size_t outSize) {
    if (!IsPlainFileName(name) || out == nullptr) return kErrParam;
    // From here on a failed search leaves an empty string in out; a refused name leaves out
    // untouched.
    if (outSize > 0) out[0] = '\0';
    for (const std::string& candidate : Candidates(places, name)) {
        if (TryCandidate(candidate, out, outSize)) return kNoErr;
    }
    return kErrNotFound;
}

std::string Car_DescribeDataSearchIn(const Car_DataSearchPlaces& places, const char* name,
                                     size_t outSize) {
    std::string lines;
    if (!IsPlainFileName(name)) return lines;
    for (const std::string& candidate : Candidates(places, name)) {
        // Several lines can say "found"; the search takes the first, provided outSize is the same
        // in both calls.
        const char* refusal = RefusalOf(candidate, outSize);
        lines += "  " + candidate + ": " + (refusal != nullptr ? refusal : "found") + "\n";
    }
    return lines;
}

void Car_SetProgramFolder(const char* folder) {
    if (folder != nullptr) {
        gCarProgramFolder = folder;
    } else {
        gCarProgramFolder.clear();
    }
}

namespace {

// If getcwd fails as well, the result is empty and Candidates leaves out both the program's folder
// and the installed data below it.
std::string ProgramFolder() {
    std::string programFolder = gCarProgramFolder;
    if (programFolder.empty()) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) programFolder = cwd;
    }
    return programFolder;
}

// The result only borrows its pointers, so programFolder must outlive it; the callers therefore
// hold the string in a local. The values follow the field order of Car_DataSearchPlaces.
Car_DataSearchPlaces ProcessPlaces(const std::string& programFolder) {
    return {programFolder.c_str(), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
            std::getenv("XDG_DATA_DIRS"), kCarInstalledDataFromProgram};
}

}  // namespace

short Car_FindDataFile(const char* name, char* out, size_t outSize) {
    const std::string programFolder = ProgramFolder();
    return Car_FindDataFileIn(ProcessPlaces(programFolder), name, out, outSize);
}

std::string Car_DescribeDataSearch(const char* name, size_t outSize) {
    const std::string programFolder = ProgramFolder();
    return Car_DescribeDataSearchIn(ProcessPlaces(programFolder), name, outSize);
}

int Car_ProgramFolder(const char* programPath, char* out, size_t outSize) {
    const char* lastSlash = programPath != nullptr ? std::strrchr(programPath, '/') : nullptr;
    if (lastSlash == nullptr) return -1;
    // A program at the root keeps the root, not an empty path.
    size_t length = lastSlash == programPath ? 1 : static_cast<size_t>(lastSlash - programPath);
    if (length >= outSize) return -1;
    std::memcpy(out, programPath, length);
    out[length] = '\0';
    return 0;
}
