// The file layer over POSIX descriptors. The handle is the descriptor itself;
// the last error is kept in one process-wide value that callers query after a
// call, so every entry point writes it, success included.
#include "common/fioif.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace {

short gFIOError = 0;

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
    int fd;
    do {
        fd = open(path, OpenFlagsForMode(mode) | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        gFIOError = PlatformError(errno);
        return kFIOInvalidHandle;
    }
    gFIOError = 0;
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
    const unsigned char* src = static_cast<const unsigned char*>(buffer);
    long done = 0;
    while (done < count) {
        ssize_t put = write(static_cast<int>(file), src + done, static_cast<size_t>(count - done));
        if (put < 0) {
            if (errno == EINTR) continue;
            gFIOError = -1;
            break;
        }
        if (put == 0) {
            // No progress and no error: report it rather than spin forever.
            gFIOError = -1;
            break;
        }
        done += static_cast<long>(put);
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

short FIOErrorOr(short fallback) {
    const short error = FIOError();
    return error != 0 ? error : fallback;
}
