// The inputs kept under tests/fuzz/regressions/<target>/: every input that
// ever troubled a fuzzer, plus hand-made hostile ones. The regression tests
// replay them through the same step the fuzzer runs.
#ifndef VANTOR_TESTS_FUZZ_REGRESSION_FILES_H
#define VANTOR_TESTS_FUZZ_REGRESSION_FILES_H

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::string RegressionDir(const char* target) {
    return std::string(VANTOR_TEST_DATA_DIR) + "/fuzz/regressions/" + target;
}

// File names in the folder, sorted, without hidden files.
inline std::vector<std::string> RegressionFiles(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* folder = opendir(dir.c_str())) {
        while (dirent* entry = readdir(folder)) {
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        }
        closedir(folder);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<uint8_t> ReadRegressionInput(const std::string& dir, const std::string& name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

#endif
