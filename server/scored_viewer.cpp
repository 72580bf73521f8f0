// The run viewer's files (see scored_viewer.h).
#include "server/scored_viewer.h"

#include <nettle/sha2.h>
#include <zlib.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "server/scored_text.h"

// Reads a set of web files and the route archive into memory and finds them again by an address
// that contains a digest of their contents. Load and LoadPlay differ in the names and the prefix
// they hand to LoadFiles, which reads, types, compresses and hashes the set and publishes it only
// when every step has worked. An empty base_ means that nothing is available, and Find relies on
// that. ScoredViewer_AcceptsGzip tells a caller whether a client can take the gzipped copy of a
// file in place of its plain bytes.
const char kScoredViewerPrefix[] = "/viewer/";
// The array lengths here are repeated in the header's extern declarations, so adding a name means
// changing both.
const char* const kScoredViewerFileNames[3] = {"vantor-viewer.js", "vantor-viewer.wasm",
                                               "viewer.js"};
const char kScoredViewerArchiveName[] = "car.dat";
const char kScoredPlayPrefix[] = "/play/";
const char* const kScoredPlayFileNames[5] = {"play.html", "play.css", "play.js", "vantor-play.js",
                                             "vantor-play.wasm"};

namespace {

// Far beyond the viewer's files (about 0.5 MB together): a bound on what a
// wrong folder can make the server hold.
const long kMaxFileBytes = 64L * 1024 * 1024;

// Page scripts beside the fixed files: far more than the page has parts.
const size_t kMaxPageScripts = 32;
// Counts the whole file name: with "play_" and ".js" taken off, 56 characters are left for the
// part between.
const size_t kMaxPageScriptName = 64;

// "play_<name>.js", the name of lower-case letters, digits and underscores:
// a script of one part of the game page, and nothing that could be a path.
bool IsPageScriptName(const std::string& name) {
    const std::string head = "play_", tail = ".js";
    // The <= asks for at least one character in the middle: "play_.js" has 8 and is refused,
    // "play_a.js" has 9 and passes. It also keeps the subtractions below from wrapping.
    if (name.size() <= head.size() + tail.size() || name.size() > kMaxPageScriptName) return false;
    if (name.compare(0, head.size(), head) != 0) return false;
    if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
    for (size_t i = head.size(); i < name.size() - tail.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// The page scripts in the folder, sorted; false when the folder cannot be
// listed or holds more than kMaxPageScripts of them.
bool PageScripts(const std::string& folder, std::vector<std::string>* names, std::string* error) {
    names->clear();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        *error = "cannot list " + folder;
        return false;
    }
    bool ok = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsPageScriptName(name)) continue;
        // Tested before adding, so 32 scripts are accepted and the 33rd fails the listing. Names
        // that are not page scripts are skipped above and do not count.
        if (names->size() >= kMaxPageScripts) {
            *error = "more than " + std::to_string(kMaxPageScripts) + " page scripts in " + folder;
            ok = false;
            // Leaves the loop instead of returning, so that the directory is still closed.
            break;
        }
        names->push_back(name);
    }
    closedir(dir);
    // readdir gives no fixed order, and the digest depends on the order of the files; without
    // sorting, the same folder could get different addresses.
    std::sort(names->begin(), names->end());
    return ok;
}

// The digest in the address: 64 bits of SHA-256 are plenty to tell sets of
// files apart.
const size_t kDigestHexDigits = 16;

// On failure *error is set and *bytes may hold the part read so far, so callers must not use it
// then.
bool ReadFile(const std::string& path, std::string* bytes, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path;
        return false;
    }
    bytes->clear();
    char buffer[65536];
    size_t got;
    bool ok = true;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // Tested before appending, so the string never grows past the bound; a file of exactly 64
        // MiB still loads.
        if (bytes->size() + got > static_cast<size_t>(kMaxFileBytes)) {
            ok = false;
            break;
        }
        bytes->append(buffer, got);
    }
    // fread returns 0 both at the end and on an error, so only ferror tells them apart, and it has
    // to be asked before the file is closed.
    ok = ok && std::ferror(file) == 0;
    std::fclose(file);
    if (!ok) *error = "cannot read " + path + " (or it is over 64 MiB)";
    return ok;
}

std::string ContentType(const std::string& name) {
    const auto endsWith = [&](const char* suffix) {
        const std::string tail = suffix;
        return name.size() >= tail.size() &&
               name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (endsWith(".js")) return "text/javascript; charset=utf-8";
    if (endsWith(".css")) return "text/css; charset=utf-8";
    if (endsWith(".html")) return "text/html; charset=utf-8";
    // Browsers compile WebAssembly while it streams in only when it carries this type.
    if (endsWith(".wasm")) return "application/wasm";
    return "application/octet-stream";
}

// Covers names, lengths and plain bytes in the order given, so the same files in another order
// give another digest.
std::string Digest(const std::vector<ScoredViewerFile>& files) {
    sha256_ctx hash;
    sha256_init(&hash);
    for (const ScoredViewerFile& file : files) {
        // Name and length first, so no two sets of files hash the same text.
        const std::string head = file.name + '\n' + std::to_string(file.bytes.size()) + '\n';
        sha256_update(&hash, head.size(), reinterpret_cast<const uint8_t*>(head.data()));
        sha256_update(&hash, file.bytes.size(),
                      reinterpret_cast<const uint8_t*>(file.bytes.data()));
    }
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&hash, sizeof digest, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    // Two digits come from each byte, high half first, so the first 8 bytes of the hash make the
    // 16 digits; a byte 0xa7 becomes "a7".
    for (size_t i = 0; i < kDigestHexDigits / 2; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 15]);
    }
    return text;
}

// The q value of one Accept-Encoding element ("gzip;q=0.5"): 1 without one,
// 0 for a malformed one.
double Quality(const std::string& parameters) {
    size_t at = 0;
    while (at < parameters.size()) {
        size_t end = parameters.find(';', at);
        if (end == std::string::npos) end = parameters.size();
        const std::string parameter =
            Scored_AsciiLower(Scored_TrimBlanks(parameters.substr(at, end - at)));
        if (parameter.compare(0, 2, "q=") == 0) {
            const std::string value = parameter.substr(2);
            char* stop = nullptr;
            const double q = std::strtod(value.c_str(), &stop);
            // An empty value needs its own test, since strtod then stops at the closing zero as if
            // all had been read. The range test is written negated so that NaN fails too; "0.5x"
            // and "1.5" both count as 0.
            if (value.empty() || *stop != '\0' || !(q >= 0.0 && q <= 1.0)) return 0.0;
            return q;
        }
        at = end + 1;
    }
    return 1.0;
}

}  // namespace

// Even empty input gives a gzip header and trailer, so an empty result can only mean failure. The
// input's size has to fit zlib's uInt, which the bound in ReadFile ensures for loaded files.
std::string ScoredViewer_Gzip(const std::string& bytes) {
    z_stream stream = z_stream();
    // Window bits 15 + 16: a gzip wrapper around the deflate stream.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return std::string();
    }
    // deflateBound gives the worst-case size for these settings, so one deflate call with Z_FINISH
    // is enough and no output loop is needed.
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string();
}

bool ScoredViewer_AcceptsGzip(const std::string& acceptEncoding) {
    // -1 means the header did not name the coding, which is different from naming it with q=0.
    double gzip = -1.0, any = -1.0;
    size_t at = 0;
    // With <= the text after the last comma is looked at even when empty; an empty header thus
    // gives one empty coding, which matches nothing, and the answer is no.
    while (at <= acceptEncoding.size()) {
        size_t end = acceptEncoding.find(',', at);
        if (end == std::string::npos) end = acceptEncoding.size();
        const std::string element = acceptEncoding.substr(at, end - at);
        const size_t semicolon = element.find(';');
        const std::string coding =
            Scored_AsciiLower(Scored_TrimBlanks(element.substr(0, semicolon)));
        const double q =
            semicolon == std::string::npos ? 1.0 : Quality(element.substr(semicolon + 1));
        if (coding == "gzip" || coding == "x-gzip") gzip = q;
        if (coding == "*") any = q;
        at = end + 1;
    }
    // An explicit gzip entry overrules the wildcard: "gzip;q=0, *" is refused, while "*;q=0.5"
    // alone is accepted.
    return gzip >= 0.0 ? gzip > 0.0 : any > 0.0;
}

bool ScoredViewer::Load(const std::string& folder, const std::string& carDatPath,
                        std::string* error) {
    const std::vector<std::string> names(std::begin(kScoredViewerFileNames),
                                         std::end(kScoredViewerFileNames));
    return LoadFiles(folder, names, kScoredViewerPrefix, carDatPath, error);
}

bool ScoredViewer::LoadPlay(const std::string& folder, const std::string& carDatPath,
                            std::string* error) {
    // LoadFiles clears these as well, but a failed folder listing returns before it is reached,
    // and an earlier set must not stay available then.
    files_.clear();
    base_.clear();
    std::vector<std::string> names(std::begin(kScoredPlayFileNames),
                                   std::end(kScoredPlayFileNames));
    std::vector<std::string> scripts;
    if (!PageScripts(folder, &scripts, error)) return false;
    // A script the fixed list names already is served once.
    for (const std::string& script : scripts) {
        if (std::find(names.begin(), names.end(), script) == names.end()) names.push_back(script);
    }
    return LoadFiles(folder, names, kScoredPlayPrefix, carDatPath, error);
}

bool ScoredViewer::LoadFiles(const std::string& folder, const std::vector<std::string>& names,
                             const char* prefix, const std::string& carDatPath,
                             std::string* error) {
    files_.clear();
    base_.clear();
    // Collected in a local list, so that any failure below returns with files_ and base_ still
    // empty.
    std::vector<ScoredViewerFile> files;
    for (const std::string& name : names) {
        ScoredViewerFile file;
        file.name = name;
        if (!ReadFile(folder + "/" + name, &file.bytes, error)) return false;
        files.push_back(file);
    }
    ScoredViewerFile archive;
    // The archive gets this fixed name whatever carDatPath calls it. It takes part in the digest,
    // so another archive also changes the address.
    archive.name = kScoredViewerArchiveName;
    if (!ReadFile(carDatPath, &archive.bytes, error)) return false;
    files.push_back(archive);
    for (ScoredViewerFile& file : files) {
        file.contentType = ContentType(file.name);
        // Compressed once here, so that requests do not pay for the slowest compression level.
        file.gzipped = ScoredViewer_Gzip(file.bytes);
        if (file.gzipped.empty()) {
            *error = "cannot compress " + file.name;
            return false;
        }
    }
    files_ = files;
    // Set last, since a non-empty base_ makes the set available. For the game page it is "/play/",
    // 16 digits and a slash, 23 characters in all.
    base_ = std::string(prefix) + Digest(files_) + "/";
    return true;
}

const ScoredViewerFile* ScoredViewer::Find(const std::string& path) const {
    // Without the empty test, an unloaded viewer's empty base_ would match the start of every
    // path.
    if (base_.empty() || path.compare(0, base_.size(), base_) != 0) return nullptr;
    const std::string name = path.substr(base_.size());
    for (const ScoredViewerFile& file : files_) {
        // Points into files_, so it holds only until the next load. The name must match exactly;
        // the bare address leaves an empty name and gives null.
        if (file.name == name) return &file;
    }
    return nullptr;
}
