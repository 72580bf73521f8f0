// File helpers of the fuzzing steps: an input as an in-memory file the file
// layer opens by name, and whole files written and read back in one call.
// They use nothing but POSIX calls, so the libFuzzer targets and the
// regression tests share them.
#ifndef VANTOR_TESTS_FUZZ_FUZZ_FILES_H
#define VANTOR_TESTS_FUZZ_FUZZ_FILES_H

#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// An anonymous in-memory file, refilled for every input; Path() opens it
// again through /proc.
class FuzzMemoryFile {
public:
    FuzzMemoryFile() : fd_(memfd_create("vantor-fuzz", 0)) {
        if (fd_ >= 0) path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~FuzzMemoryFile() {
        if (fd_ >= 0) close(fd_);
    }
    FuzzMemoryFile(const FuzzMemoryFile&) = delete;
    FuzzMemoryFile& operator=(const FuzzMemoryFile&) = delete;

    bool Fill(const uint8_t* data, size_t size) {
        if (fd_ < 0 || ftruncate(fd_, 0) != 0) return false;
        return size == 0 || pwrite(fd_, data, size, 0) == static_cast<ssize_t>(size);
    }
    const char* Path() const { return path_.c_str(); }

private:
    int fd_;
    std::string path_;
};

// Creates or replaces the file at path with exactly the bytes given.
inline bool FuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t put = write(fd, data + done, size - done);
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    return close(fd) == 0 && done == size;
}

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> FuzzReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    uint8_t block[4096];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got <= 0) break;
        bytes.insert(bytes.end(), block, block + got);
    }
    close(fd);
    return bytes;
}

// Removes a folder and everything in it, without following links out of it.
inline void FuzzRemoveTree(const std::string& folder) {
    nftw(
        folder.c_str(),
        [](const char* entry, const struct stat*, int, struct FTW*) { return std::remove(entry); },
        16, FTW_DEPTH | FTW_PHYS);
}

// A fresh private folder under /tmp, removed with everything in it when the
// process exits normally; empty when it cannot be made.
inline std::string FuzzMakePrivateFolder() {
    char pattern[] = "/tmp/vantor-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return std::string();
    static std::vector<std::string> made;
    if (made.empty()) {
        std::atexit([] {
            for (const std::string& folder : made) FuzzRemoveTree(folder);
        });
    }
    made.push_back(pattern);
    return pattern;
}

// The data folder of a fuzzing process: a private folder that XDG_DATA_HOME
// names, so the steps that go through the game's vendor folder never touch
// the user's own. Made once; empty when it cannot be.
inline std::string FuzzPrivateDataHome() {
    static const std::string folder = [] {
        const std::string made = FuzzMakePrivateFolder();
        if (!made.empty()) setenv("XDG_DATA_HOME", made.c_str(), 1);
        return made;
    }();
    return folder;
}

#endif
