// vantor-databuild: turns the reviewable sources under data/ into the
// game's data archive, draws the contact sheet of its images, or draws the
// desktop icons (and the game's window icon) from its art.
//
//   vantor-databuild --data DIR --archive car.dat --header car_dat_check.h
//   vantor-databuild --data DIR --contact-sheet sheet.png
//   vantor-databuild --data DIR --icons THEME-DIR [--icon-header car_icon.h]
#include <cstdio>
#include <cstring>
#include <string>

#include "common/kterrors.h"
#include "tools/databuild/contactsheet.h"
#include "tools/databuild/databuild.h"
#include "tools/databuild/iconart.h"

namespace {

// Holds the option values as given. An empty string means the option was not given, and that is
// how ParseOptions and main tell the tasks apart.
struct Options {
    std::string dataDir;
    std::string archivePath;
    std::string headerPath;
    std::string sheetPath;
    std::string iconDir;
    std::string iconHeaderPath;
};

// Exit status 2 marks a wrong command line, while Fail returns 1 for work that was started and
// failed.
int Usage() {
    std::fprintf(stderr,
                 "usage: vantor-databuild --data DIR --archive FILE --header FILE\n"
                 "       vantor-databuild --data DIR --contact-sheet FILE.png\n"
                 "       vantor-databuild --data DIR --icons THEME-DIR [--icon-header FILE]\n");
    return 2;
}

// Arguments are read in pairs of option and value. A repeated option keeps its last value, and an
// option given an empty value counts as missing. On success exactly one task is complete, which
// main relies on when it chooses.
bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; i++) {
        // An option in last place has no value to take, so it is refused before argv is read past
        // its end.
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
        } else if (std::strcmp(argv[i - 1], "--icons") == 0) {
            options->iconDir = value;
        } else if (std::strcmp(argv[i - 1], "--icon-header") == 0) {
            options->iconHeaderPath = value;
        } else {
            return false;
        }
    }
    if (options->dataDir.empty()) return false;
    // Either option of a pair selects its task, so half a pair is caught below: --archive without
    // --header counts as the archive task and is then refused, and --icon-header without --icons
    // fails in the same way.
    const bool archive = !options->archivePath.empty() || !options->headerPath.empty();
    const bool sheet = !options->sheetPath.empty();
    const bool icons = !options->iconDir.empty() || !options->iconHeaderPath.empty();
    // Exactly one task, with everything it needs.
    if (int(archive) + int(sheet) + int(icons) != 1) return false;
    if (archive) return !options->archivePath.empty() && !options->headerPath.empty();
    if (icons) return !options->iconDir.empty();
    return true;
}

// Returns the exit status so that a caller can report and leave in one statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "vantor-databuild: error: %s\n", message.c_str());
    return 1;
}

int BuildArchive(const Options& options) {
    DataBuildArchiveRec archive;
    std::string error;
    if (DataBuild_MakeArchive(options.dataDir, &archive, &error) != kNoErr) return Fail(error);
    // Reached only when the whole archive could be made, so bad sources stop the run before this
    // step writes its files.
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
    // Warnings go to stderr and leave the exit status at 0, since the sheet was written.
    if (!warnings.empty()) std::fprintf(stderr, "%s", warnings.c_str());
    std::printf("vantor-databuild: wrote %s\n", options.sheetPath.c_str());
    return 0;
}

int DrawIcons(const Options& options) {
    std::string error;
    if (IconArt_WriteAll(options.dataDir, options.iconDir, options.iconHeaderPath, &error) !=
        kNoErr) {
        return Fail(error);
    }
    std::printf("vantor-databuild: wrote the icons under %s\n", options.iconDir.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) return Usage();
    // The order of these tests does not matter, because ParseOptions lets one task through; with
    // neither an icon folder nor a sheet, it must be the archive.
    if (!options.iconDir.empty()) return DrawIcons(options);
    return options.sheetPath.empty() ? BuildArchive(options) : DrawSheet(options);
}
