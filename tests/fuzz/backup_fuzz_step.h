// One fuzzing step for the records' archive the game page loads, shared by
// the libFuzzer target and the regression test that replays every input
// that ever failed.
//
// The input is whatever a player could hand the page as a zip. The game's
// reader either refuses it, with a reason, or gives files that write back
// into an archive it reads the same; the load either refuses it, with a
// reason and nothing written, or writes exactly the files the reader gave,
// every one of them a file the game would load. XDG_DATA_HOME must name a
// private folder: each step empties the game's vendor folder in it first.
#ifndef VANTOR_TESTS_FUZZ_BACKUP_FUZZ_STEP_H
#define VANTOR_TESTS_FUZZ_BACKUP_FUZZ_STEP_H

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/preffiles.h"
#include "game/car.backup.h"
#include "tests/fuzz/fuzz_files.h"

using BackupFuzzFolder = std::map<std::string, std::vector<unsigned char>>;

// Every file under folder: its path from the folder on, and its bytes.
inline void BackupFuzzList(const std::string& folder, const std::string& prefix,
                           BackupFuzzFolder* out) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            BackupFuzzList(path, prefix + name + "/", out);
        } else {
            const std::vector<uint8_t> bytes = FuzzReadFile(path);
            (*out)[prefix + name] = std::vector<unsigned char>(bytes.begin(), bytes.end());
        }
    }
    closedir(dir);
}

inline BackupFuzzFolder BackupFuzzFiles(const std::vector<BackupFileRec>& files) {
    BackupFuzzFolder out;
    for (const BackupFileRec& file : files) out[file.name] = file.bytes;
    return out;
}

inline std::string BackupFuzzStep(const uint8_t* data, size_t size) {
    char vendor[kPrefsPathSize];
    if (PreparePrefsFile(kVantorVendorFolder, "", vendor, sizeof vendor) != 0)
        return "no vendor folder";
    std::string folder = vendor;
    folder.pop_back();
    FuzzRemoveTree(folder);
    if (PreparePrefsFile(kVantorVendorFolder, "", vendor, sizeof vendor) != 0)
        return "the vendor folder cannot be made again";

    std::vector<BackupFileRec> files;
    std::string why;
    const int read = Backup_ReadArchive(data, size, &files, &why);
    if (read != 0 && why.empty()) return "an archive refused without a reason";
    if (read != 0 && !files.empty()) return "a refused archive left files";
    if (read == 0) {
        if (files.empty()) return "an archive read with no files";
        const std::vector<unsigned char> again = Backup_WriteArchive(files);
        std::vector<BackupFileRec> reread;
        if (Backup_ReadArchive(again.data(), again.size(), &reread, &why) != 0)
            return "the archive written from what was read is refused: " + why;
        if (BackupFuzzFiles(reread) != BackupFuzzFiles(files) || reread.size() != files.size())
            return "the archive written from what was read reads otherwise";
    }

    int written = -1;
    why.clear();
    const int loaded = Backup_RestoreUpload(data, size, "records.zip", &written, &why);
    BackupFuzzFolder after;
    BackupFuzzList(folder, "", &after);
    // Making the replay folder is no write of a file; only files count.
    if (loaded != 0) {
        if (why.empty()) return "a load refused without a reason";
        if (written != 0) return "a refused load counts files written";
        if (!after.empty()) return "a refused load wrote " + after.begin()->first;
        return "";
    }
    if (read != 0) return "a load took an archive the reader refuses";
    if (written != static_cast<int>(files.size())) return "the load counts other files";
    for (const BackupFileRec& file : files) {
        if (Backup_CheckFile(file, &why) != 0) return "a file the game would not load was written";
    }
    if (after != BackupFuzzFiles(files)) return "the folder holds other files than the archive";
    return "";
}

#endif
