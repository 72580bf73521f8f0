// Test helpers for the file system and the environment: a private temporary
// folder removed with everything in it when the test ends, and an
// environment variable set for a test and restored afterwards.
#ifndef VANTOR_TESTS_TEMP_DIR_H
#define VANTOR_TESTS_TEMP_DIR_H

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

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
            [](const char* entry, const struct stat*, int, struct FTW*) { return std::remove(entry); },
            16, FTW_DEPTH | FTW_PHYS);
    }

    TestTempDir(const TestTempDir&) = delete;
    TestTempDir& operator=(const TestTempDir&) = delete;

    bool Ok() const { return !path.empty(); }
    std::string File(const char* name) const { return path + "/" + name; }

    std::string path;
};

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

#endif
