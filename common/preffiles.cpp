// The preferences folder over the XDG base-directory rules. Paths are formed
// completely and checked against the caller's buffer before any folder is
// made, so a failure never leaves half a tree behind.
#include "common/preffiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

const char kVantorVendorFolder[] = "vantor";

namespace {

// Names handed to these helpers come from callers that may pass through
// user-controlled text (file names of replays, for one). Accepting only a
// single path component keeps every result inside its parent folder.
bool IsSingleComponent(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    if (std::strchr(name, '/') != nullptr) return false;
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes sure a folder exists at path; something else in the way is a failure.
bool EnsureFolder(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (errno != ENOENT) return false;
    if (mkdir(path.c_str(), 0755) == 0) return true;
    // The other program (or a second copy) may have made it meanwhile.
    return errno == EEXIST && IsFolder(path);
}

// The data folder itself may not exist yet on a fresh account (no program has
// written to ~/.local/share), so it is created with all its missing parents.
bool EnsureFolderTree(const std::string& path) {
    for (size_t end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/') continue;
        if (path[end - 1] == '/') continue;  // a doubled or trailing separator
        if (!EnsureFolder(path.substr(0, end))) return false;
    }
    return true;
}

bool Fits(const std::string& path, char* out, size_t outSize) {
    return out == nullptr || path.size() < outSize;
}

void CopyOut(const std::string& path, char* out) {
    if (out != nullptr) std::memcpy(out, path.c_str(), path.size() + 1);
}

int Fail(char* out, size_t outSize) {
    if (out != nullptr && outSize > 0) out[0] = '\0';
    return -1;
}

}  // namespace

int PreparePrefsFile(const char* vendor, const char* name, char* out, size_t outSize) {
    if (!IsSingleComponent(vendor) || name == nullptr) return Fail(out, outSize);
    if (name[0] != '\0' && !IsSingleComponent(name)) return Fail(out, outSize);

    std::string base;
    if (!Prefs_UserDataFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), &base)) {
        return Fail(out, outSize);
    }
    const std::string vendorFolder = Prefs_JoinPath(base, vendor);
    const std::string path = vendorFolder + "/" + name;
    if (!Fits(path, out, outSize)) return Fail(out, outSize);

    if (!EnsureFolderTree(base) || !EnsureFolder(vendorFolder)) return Fail(out, outSize);
    CopyOut(path, out);
    return 0;
}

int PrepareDeeperDir(const char* parent, const char* name, char* out, size_t outSize) {
    // An empty parent would put the folder at the root of the file system.
    if (parent == nullptr || parent[0] == '\0' || !IsSingleComponent(name)) {
        return Fail(out, outSize);
    }
    const std::string path = Prefs_JoinPath(parent, name);
    if (!Fits(path, out, outSize)) return Fail(out, outSize);
    if (!EnsureFolder(path)) return Fail(out, outSize);
    CopyOut(path, out);
    return 0;
}

bool Prefs_UserDataFolder(const char* xdgDataHome, const char* home, std::string* folder) {
    if (xdgDataHome != nullptr && xdgDataHome[0] == '/') {
        *folder = xdgDataHome;
        return true;
    }
    if (home != nullptr && home[0] == '/') {
        *folder = Prefs_JoinPath(home, ".local/share");
        return true;
    }
    return false;
}

std::string Prefs_JoinPath(const std::string& parent, const std::string& name) {
    if (!parent.empty() && parent.back() == '/') return parent + name;
    return parent + "/" + name;
}
