// The file layer over POSIX descriptors. The handle is the descriptor itself;
// the last error is kept in one process-wide value that callers query after a
// call, so every entry point writes it, success included.
#include "common/fioif.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

short gFIOError = 0;
int gFIOSystemError = 0;

// ---- The fault seam's state ----
bool gFaultArmed = false;  // the one flag the normal path tests
FIOFaultRec gFault;
long gFaultChanges = 0;
long gFaultBytes = 0;
bool gFaultFired = false;
bool gFaultStopped = false;

// Asks the seam whether the change about to be made may go ahead; false
// with errno set when it must fail instead.
bool FaultAllowsChange() {
    if (!gFaultArmed) return true;
    ++gFaultChanges;
    if (gFaultStopped) {
        errno = EIO;
        return false;
    }
    const bool failing = gFault.failEveryLater ? gFaultChanges >= gFault.failChangeNumber
                                               : gFaultChanges == gFault.failChangeNumber;
    if (gFault.failChangeNumber > 0 && failing) {
        gFaultFired = true;
        errno = gFault.error;
        return false;
    }
    return true;
}

// How many of count bytes a write may put down before the seam's stop.
long FaultWritable(long count) {
    if (!gFaultArmed || gFault.stopAfterBytes < 0) return count;
    const long left = gFault.stopAfterBytes - gFaultBytes;
    return left < count ? (left > 0 ? left : 0) : count;
}

// Platform error numbers are reported cut to 16 bits; every errno value in
// use fits, the cast only documents the width of the shared error value.
short PlatformError(int err) { return static_cast<short>(static_cast<uint16_t>(err)); }

// Translates the mode argument into open(2) flags. The low two bits choose
// the access; only a write-only open honours the truncate flag, so a
// read-and-write open never loses an existing file's contents.
int OpenFlagsForMode(short mode) {
    switch (mode & 3) {
    case kFIOModeWrite:
        return O_WRONLY | O_CREAT | ((mode & kFIOTruncate) ? O_TRUNC : 0);
    case kFIOModeReadWrite:
        return O_RDWR | O_CREAT;
    default:
        return O_RDONLY;
    }
}

bool IsValidHandle(FIOHandle file) { return file >= 0 && file <= INT32_MAX; }

}  // namespace

FIOHandle FIOOpen(const char* path, short mode) {
    if (path == nullptr) {
        gFIOError = PlatformError(EFAULT);
        return kFIOInvalidHandle;
    }
    if ((mode & 3) >= kFIOModeWrite && !FaultAllowsChange()) {
        gFIOSystemError = errno;
        gFIOError = PlatformError(errno);
        return kFIOInvalidHandle;
    }
    // Without waiting: an open of a named pipe would otherwise block until
    // the other side opens it, which may be never. What was opened is then
    // looked at before anything is read or written.
    int fd;
    do {
        fd = open(path, OpenFlagsForMode(mode) | O_CLOEXEC | O_NONBLOCK, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        gFIOSystemError = error;
        // A pipe opened for writing with no reader fails rather than waits;
        // it is refused for what it is.
        struct stat st;
        gFIOError = error == ENXIO && stat(path, &st) == 0 && !S_ISREG(st.st_mode)
                        ? kFIOErrNotRegularFile
                        : PlatformError(error);
        return kFIOInvalidHandle;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        gFIOSystemError = EISDIR;
        gFIOError = kFIOErrNotRegularFile;
        return kFIOInvalidHandle;
    }
    // Regular files never wait anyway; the flag goes so that the handle is
    // an ordinary one.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    gFIOError = 0;
    gFIOSystemError = 0;
    return static_cast<FIOHandle>(fd);
}

FIOHandle FIOOpenByName(const char* path, short mode) { return FIOOpen(path, mode); }

void FIOClose(FIOHandle file) {
    if (IsValidHandle(file)) {
        // A close interrupted by a signal has still released the descriptor
        // on Linux; retrying could close a descriptor reused meanwhile.
        close(static_cast<int>(file));
    }
    gFIOError = 0;
}

long FIORead(FIOHandle file, long count, void* buffer) {
    gFIOError = 0;
    if (count <= 0) return 0;
    if (!IsValidHandle(file) || buffer == nullptr) {
        gFIOError = -1;
        return 0;
    }
    // Loop over partial transfers so that a short result means end of file
    // (or an error), never just a signal or a pipe's chunking.
    unsigned char* dest = static_cast<unsigned char*>(buffer);
    long done = 0;
    while (done < count) {
        ssize_t got = read(static_cast<int>(file), dest + done, static_cast<size_t>(count - done));
        if (got < 0) {
            if (errno == EINTR) continue;
            gFIOSystemError = errno;
            gFIOError = -1;
            break;
        }
        if (got == 0) break;
        done += static_cast<long>(got);
    }
    return done;
}

long FIOWrite(FIOHandle file, long count, const void* buffer) {
    gFIOError = 0;
    if (count <= 0) return 0;
    if (!IsValidHandle(file) || buffer == nullptr) {
        gFIOError = -1;
        return 0;
    }
    if (gFaultArmed && gFault.writeDelayMicros > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(gFault.writeDelayMicros));
    }
    if (!FaultAllowsChange()) {
        gFIOSystemError = errno;
        gFIOError = -1;
        return 0;
    }
    const long allowed = FaultWritable(count);
    const unsigned char* src = static_cast<const unsigned char*>(buffer);
    long done = 0;
    while (done < allowed) {
        ssize_t put =
            write(static_cast<int>(file), src + done, static_cast<size_t>(allowed - done));
        if (put < 0) {
            if (errno == EINTR) continue;
            gFIOSystemError = errno;
            gFIOError = -1;
            break;
        }
        if (put == 0) {
            // No progress and no error: report it rather than spin forever.
            gFIOSystemError = EIO;
            gFIOError = -1;
            break;
        }
        done += static_cast<long>(put);
    }
    if (gFaultArmed) {
        gFaultBytes += done;
        if (allowed < count) {
            // The stop: what a kill leaves is what reached the file so far.
            gFaultFired = true;
            gFaultStopped = true;
            gFIOSystemError = EIO;
            gFIOError = -1;
        }
    }
    return done;
}

short FIOSeek(FIOHandle file, short origin, long offset) {
    int whence;
    switch (origin) {
    case kFIOSeekSet:
        whence = SEEK_SET;
        break;
    case kFIOSeekCur:
        whence = SEEK_CUR;
        break;
    case kFIOSeekEnd:
        whence = SEEK_END;
        break;
    default:
        gFIOError = PlatformError(EINVAL);
        return gFIOError;
    }
    if (!IsValidHandle(file)) {
        gFIOError = PlatformError(EBADF);
        return gFIOError;
    }
    if (lseek(static_cast<int>(file), static_cast<off_t>(offset), whence) < 0) {
        gFIOError = PlatformError(errno);
        return gFIOError;
    }
    gFIOError = 0;
    return 0;
}

long FIOBytesRemaining(FIOHandle file) {
    const long here = FIOTell(file);
    if (here < 0 || FIOSeek(file, kFIOSeekEnd, 0) != 0) return kFIOSizeUnknown;
    const long end = FIOTell(file);
    if (FIOSeek(file, kFIOSeekSet, here) != 0) return kFIOSizeUnknown;
    return end >= here ? end - here : kFIOSizeUnknown;
}

long FIOTell(FIOHandle file) {
    if (!IsValidHandle(file)) {
        gFIOError = -1;
        return -1;
    }
    off_t pos = lseek(static_cast<int>(file), 0, SEEK_CUR);
    if (pos < 0) {
        gFIOError = -1;
        return -1;
    }
    gFIOError = 0;
    return static_cast<long>(pos);
}

short FIOError() { return gFIOError; }

const char* FIOErrorText(short error) {
    if (error == kFIOErrNotRegularFile) return "not a regular file";
    if (error > 0) return std::strerror(error);
    return error == 0 ? "no error" : "the transfer failed";
}

int FIOSystemError() { return gFIOSystemError; }

short FIOErrorOr(short fallback) {
    const short error = FIOError();
    return error != 0 ? error : fallback;
}

// ---- Replacing a whole file ----

namespace {

// Records a failure of errno for the caller and returns the FIO error.
short Fail(int error) {
    gFIOSystemError = error;
    gFIOError = PlatformError(error);
    return gFIOError;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Removes a temporary file that is given up. After the seam's stop the
// program counts as gone, and a dead program removes nothing.
void RemoveTemp(const std::string& path) {
    if (gFaultArmed && gFaultStopped) return;
    if (!path.empty()) unlink(path.c_str());
}

int SyncDescriptor(int fd) {
    if (!FaultAllowsChange()) return -1;
    while (fsync(fd) != 0) {
        if (errno != EINTR) return -1;
    }
    return 0;
}

// Flushes a folder's entries (a rename or a removal in it) to the disk.
int SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int result = SyncDescriptor(fd);
    const int error = errno;
    close(fd);
    errno = error;
    return result;
}

}  // namespace

FIOHandle FIOReplaceBegin(const char* path, FIOReplaceRec* replace) {
    if (path == nullptr || replace == nullptr || *path == '\0') {
        Fail(EINVAL);
        return kFIOInvalidHandle;
    }
    replace->path = path;
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link the player made to keep the file elsewhere stays a link:
        // the file it points to is the one replaced.
        char target[PATH_MAX];
        if (realpath(path, target) != nullptr) replace->path = target;
    }
    // Only a regular file is ever replaced; a folder, a pipe or a device in
    // its place is refused as an open would refuse it.
    if (stat(replace->path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        gFIOSystemError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        gFIOError = kFIOErrNotRegularFile;
        return kFIOInvalidHandle;
    }
    replace->tempPath = replace->path + kFIOTempSuffix;
    replace->file = FIOOpen(replace->tempPath.c_str(), kFIOModeWrite | kFIOTruncate);
    return replace->file;
}

short FIOReplaceCommit(FIOReplaceRec* replace) {
    if (replace == nullptr || replace->file == kFIOInvalidHandle) return Fail(EBADF);
    const int fd = static_cast<int>(replace->file);
    const bool synced = SyncDescriptor(fd) == 0;
    int error = errno;
    replace->file = kFIOInvalidHandle;
    // The data is on the disk once fsync returned; a failing close of a
    // local file after that loses nothing, so its result is not looked at.
    close(fd);
    if (!synced) {
        RemoveTemp(replace->tempPath);
        return Fail(error);
    }
    if (!FaultAllowsChange() || rename(replace->tempPath.c_str(), replace->path.c_str()) != 0) {
        error = errno;
        RemoveTemp(replace->tempPath);
        return Fail(error);
    }
    // The new file is in place; only the folder's flush is left. Should it
    // fail, the rename may not survive a power cut, so the caller hears of it.
    if (SyncFolder(FolderOf(replace->path)) != 0) return Fail(errno);
    gFIOSystemError = 0;
    gFIOError = 0;
    return 0;
}

void FIOReplaceAbandon(FIOReplaceRec* replace) {
    if (replace == nullptr) return;
    const int error = gFIOSystemError;
    const short fioError = gFIOError;
    if (replace->file != kFIOInvalidHandle) {
        close(static_cast<int>(replace->file));
        replace->file = kFIOInvalidHandle;
        RemoveTemp(replace->tempPath);
    }
    // Giving up keeps the failure that led to it for the caller to tell.
    gFIOSystemError = error;
    gFIOError = fioError;
}

short FIOReplaceWhole(const char* path, const void* bytes, long count) {
    FIOReplaceRec replace;
    if (FIOReplaceBegin(path, &replace) == kFIOInvalidHandle) return FIOErrorOr(-1);
    if (FIOWrite(replace.file, count, bytes) != count) {
        const short error =
            gFIOSystemError != 0 ? PlatformError(gFIOSystemError) : static_cast<short>(-1);
        FIOReplaceAbandon(&replace);
        return error;
    }
    return FIOReplaceCommit(&replace);
}

short FIORemove(const char* path) {
    if (path == nullptr) return Fail(EINVAL);
    if (!FaultAllowsChange()) return Fail(errno);
    if (unlink(path) != 0) {
        if (errno != ENOENT) return Fail(errno);
        gFIOSystemError = 0;
        gFIOError = 0;
        return 0;
    }
    if (SyncFolder(FolderOf(path)) != 0) return Fail(errno);
    gFIOSystemError = 0;
    gFIOError = 0;
    return 0;
}

int FIORemoveLeftoverTemps(const char* folder) {
    if (folder == nullptr) return -1;
    DIR* dir = opendir(folder);
    if (dir == nullptr) return -1;
    const size_t suffix = sizeof kFIOTempSuffix - 1;
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        if (length <= suffix || std::strcmp(entry->d_name + length - suffix, kFIOTempSuffix) != 0)
            continue;
        const std::string path = std::string(folder) + "/" + entry->d_name;
        struct stat st;
        // Only files: a folder or a link of that name is not one of ours.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (unlink(path.c_str()) == 0) ++removed;
    }
    closedir(dir);
    return removed;
}

// ---- Test seam ----

void FIOFault_Arm(const FIOFaultRec& fault) {
    gFault = fault;
    gFaultChanges = 0;
    gFaultBytes = 0;
    gFaultFired = false;
    gFaultStopped = false;
    gFaultArmed = true;
}

void FIOFault_Clear() {
    gFaultArmed = false;
    gFault = FIOFaultRec{};
    gFaultChanges = 0;
    gFaultBytes = 0;
    gFaultFired = false;
    gFaultStopped = false;
}

bool FIOFault_Fired() { return gFaultFired; }

long FIOFault_ChangeCount() { return gFaultChanges; }

long FIOFault_BytesWritten() { return gFaultBytes; }
