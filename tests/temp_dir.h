// Test helpers for the file system and the environment: a private temporary
// folder removed with everything in it when the test ends, whole files read
// and written in one call, and an environment variable set for a test and
// restored afterwards.
#ifndef VANTOR_TESTS_TEMP_DIR_H
#define VANTOR_TESTS_TEMP_DIR_H

#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

class TestTempDir {
public:
    TestTempDir() {
        char pattern[] = "/tmp/vantor-test-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path = pattern;
    }

    ~TestTempDir() {
        if (path.empty()) return;
        // Depth first, without following links out of the folder.
        nftw(
            path.c_str(),
            [](const char* entry, const struct stat*, int, struct FTW*) {
                return std::remove(entry);
            },
            16, FTW_DEPTH | FTW_PHYS);
    }

    TestTempDir(const TestTempDir&) = delete;
    TestTempDir& operator=(const TestTempDir&) = delete;

    bool Ok() const { return !path.empty(); }
    std::string File(const char* name) const { return path + "/" + name; }

    std::string path;
};

// The whole content of the file at path; empty when it cannot be read.
inline std::vector<unsigned char> ReadWholeFile(const std::string& path) {
    std::vector<unsigned char> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    unsigned char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
    }
    std::fclose(file);
    return bytes;
}

// The same as text.
inline std::string ReadTextFile(const std::string& path) {
    const std::vector<unsigned char> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Creates or replaces the file at path with exactly bytes; a file that
// cannot be written fails the test.
inline void WriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
    const bool closed = std::fclose(file) == 0;
    ASSERT_EQ(written, bytes.size()) << path;
    ASSERT_TRUE(closed) << path;
}

// The same with text.
inline void WriteTextFile(const std::string& path, const std::string& text) {
    WriteWholeFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

// Sets (or, with a null value, unsets) an environment variable for the
// lifetime of the object and then puts back what was there before.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* current = getenv(name);
        had_ = current != nullptr;
        if (had_) saved_ = current;
        Set(value);
    }

    ~ScopedEnv() { Set(had_ ? saved_.c_str() : nullptr); }

    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void Set(const char* value) {
        if (value != nullptr) {
            setenv(name_.c_str(), value, 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::string saved_;
    bool had_ = false;
};

// A full disk for the code under test: while it lives, no file of this
// process may grow past `bytes`, and a write beyond that fails with EFBIG
// instead of raising SIGXFSZ. The files stay regular files, which the file
// layer insists on.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        previousHandler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~ScopedFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        signal(SIGXFSZ, previousHandler_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

    bool Ok() const { return ok_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool ok_ = false;
};

#endif
