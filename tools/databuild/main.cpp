// vantor-databuild: turns the reviewable sources under data/ into the
// game's data archive, or draws the contact sheet of its images.
//
//   vantor-databuild --data DIR --archive car.dat --header car_dat_check.h
//   vantor-databuild --data DIR --contact-sheet sheet.png
#include <cstdio>
#include <cstring>
#include <string>

#include "common/kterrors.h"
#include "tools/databuild/contactsheet.h"
#include "tools/databuild/databuild.h"

namespace {

struct Options {
    std::string dataDir;
    std::string archivePath;
    std::string headerPath;
    std::string sheetPath;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: vantor-databuild --data DIR --archive FILE --header FILE\n"
                 "       vantor-databuild --data DIR --contact-sheet FILE.png\n");
    return 2;
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; i++) {
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (std::strcmp(argv[i - 1], "--data") == 0) {
            options->dataDir = value;
        } else if (std::strcmp(argv[i - 1], "--archive") == 0) {
            options->archivePath = value;
        } else if (std::strcmp(argv[i - 1], "--header") == 0) {
            options->headerPath = value;
        } else if (std::strcmp(argv[i - 1], "--contact-sheet") == 0) {
            options->sheetPath = value;
        } else {
            return false;
        }
    }
    if (options->dataDir.empty()) return false;
    const bool archive = !options->archivePath.empty() && !options->headerPath.empty();
    const bool sheet = !options->sheetPath.empty();
    return archive != sheet && (sheet || options->archivePath.size() > 0);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "vantor-databuild: error: %s\n", message.c_str());
    return 1;
}

int BuildArchive(const Options& options) {
    DataBuildArchiveRec archive;
    std::string error;
    if (DataBuild_MakeArchive(options.dataDir, &archive, &error) != kNoErr) return Fail(error);
    if (DataBuild_WriteOutputs(archive, options.archivePath, options.headerPath, &error) !=
        kNoErr) {
        return Fail(error);
    }
    std::printf("vantor-databuild: %s: %zu entries, %d bytes, checksum 0x%08X\n",
                options.archivePath.c_str(), archive.entries.size(), archive.length,
                archive.checksum);
    return 0;
}

int DrawSheet(const Options& options) {
    std::string error;
    std::string warnings;
    if (ContactSheet_Write(options.dataDir, options.sheetPath, &warnings, &error) != kNoErr) {
        return Fail(error);
    }
    if (!warnings.empty()) std::fprintf(stderr, "%s", warnings.c_str());
    std::printf("vantor-databuild: wrote %s\n", options.sheetPath.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) return Usage();
    return options.sheetPath.empty() ? BuildArchive(options) : DrawSheet(options);
}
