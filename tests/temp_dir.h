// A private temporary folder for one test, removed with everything in it
// when the test ends.
#ifndef VANTOR_TESTS_TEMP_DIR_H
#define VANTOR_TESTS_TEMP_DIR_H

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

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
        // Only plain files are ever created inside.
        if (DIR* dir = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(dir);
            for (const std::string& name : names) unlink((path + "/" + name).c_str());
        }
        rmdir(path.c_str());
    }

    TestTempDir(const TestTempDir&) = delete;
    TestTempDir& operator=(const TestTempDir&) = delete;

    bool Ok() const { return !path.empty(); }
    std::string File(const char* name) const { return path + "/" + name; }

    std::string path;
};

#endif
