// The files of the run viewer that /watch/<id> pages load: the engine's
// script and WebAssembly (the web build's vantor-viewer.js and .wasm), the
// page's script (viewer.js) and the server's own car.dat, which the viewer
// reads the run's pictures and routes from. They are read once at start and
// served from memory under one address per set of contents,
// /viewer/<digest>/<name>, so browsers may keep them for good: a server with
// other files serves them under another address. Each file is also kept
// gzip-compressed, for clients that accept that.
//
// The game page that /play serves (the web build's play/ folder: the page,
// its style sheet and script, the game's script and WebAssembly, and the
// scripts of the page's parts, play_<name>.js) is a set of the same kind,
// under /play/<digest>/, with the same car.dat: the routes the page plays
// are then the ones the server verifies runs with.
#ifndef VANTOR_SERVER_SCORED_VIEWER_H
#define VANTOR_SERVER_SCORED_VIEWER_H

#include <cstddef>
#include <string>
#include <vector>

extern const char kScoredViewerPrefix[];  // "/viewer/"

struct ScoredViewerFile {
    std::string name;  // "vantor-viewer.wasm"
    std::string contentType;
    std::string bytes;
    std::string gzipped;  // the same, gzip-compressed
};

class ScoredViewer {
public:
    // Reads the viewer's files from folder and the archive from carDatPath.
    // Returns false with *error set when one is missing or unreadable; the
    // viewer then stays unavailable.
    bool Load(const std::string& folder, const std::string& carDatPath, std::string* error);

    // The same for the game page's files: kScoredPlayFileNames, and every
    // play_<name>.js in the folder (the name of lower-case letters, digits
    // and underscores; at most 32 such scripts).
    bool LoadPlay(const std::string& folder, const std::string& carDatPath, std::string* error);

    bool Available() const { return !base_.empty(); }

    // "/viewer/<digest>/": where the files are; empty while unavailable.
    const std::string& Base() const { return base_; }

    // The file at this request path, or null.
    const ScoredViewerFile* Find(const std::string& path) const;

    const std::vector<ScoredViewerFile>& Files() const { return files_; }

private:
    bool LoadFiles(const std::string& folder, const std::vector<std::string>& names,
                   const char* prefix, const std::string& carDatPath, std::string* error);

    std::vector<ScoredViewerFile> files_;
    std::string base_;
};

// The names of the files Load reads from the viewer folder, and the
// archive's name under the viewer's address.
extern const char* const kScoredViewerFileNames[3];
extern const char kScoredViewerArchiveName[];  // "car.dat"
extern const char kScoredPlayPrefix[];         // "/play/"
extern const char* const kScoredPlayFileNames[5];

// gzip (RFC 1952) of bytes at the best compression; empty on failure.
std::string ScoredViewer_Gzip(const std::string& bytes);

// Whether an Accept-Encoding header's value accepts gzip (q above 0).
bool ScoredViewer_AcceptsGzip(const std::string& acceptEncoding);

#endif
