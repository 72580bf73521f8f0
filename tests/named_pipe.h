// A named pipe for tests of code that must refuse one instead of opening it.
//
// An open of a named pipe waits for the other side, so code that does not
// refuse it would hang the test for ever. A watchdog guards against that:
// if the pipe still exists after `patience`, it opens the pipe from both
// sides, which lets any waiting open return, closes it again a moment later
// (a reader then sees the end of the file), and notes that it had to.
// SIGPIPE is ignored while the pipe exists, so a writer let through gets an
// error instead of ending the process. The patience counts from the
// pipe's making, so it is long enough for a whole slow (sanitizer) test.
//
//     NamedPipe pipe(dir.File("vntr.ini"));
//     ASSERT_TRUE(pipe.Ok());
//     EXPECT_NE(LoadIni(pipe.path.c_str(), &ini), 0);
//     EXPECT_FALSE(pipe.HadToRelease());
#ifndef VANTOR_TESTS_NAMED_PIPE_H
#define VANTOR_TESTS_NAMED_PIPE_H

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

class NamedPipe {
public:
    explicit NamedPipe(std::string where,
                       std::chrono::milliseconds patience = std::chrono::milliseconds(20000))
        : path(std::move(where)) {
        previousSigpipe_ = signal(SIGPIPE, SIG_IGN);
        made_ = mkfifo(path.c_str(), 0600) == 0;
        if (made_) watchdog_ = std::thread([this, patience] { Watch(patience); });
    }

    ~NamedPipe() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
        if (made_) std::remove(path.c_str());
        signal(SIGPIPE, previousSigpipe_);
    }

    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    bool Ok() const { return made_; }
    // True when something had opened the pipe and waited for the other side.
    bool HadToRelease() const { return released_.load(); }

    const std::string path;

private:
    void Watch(std::chrono::milliseconds patience) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, patience, [this] { return stop_; })) return;
        lock.unlock();
        // Read and write at once: an open that waits for either side returns.
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) return;
        released_.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        close(fd);
    }

    bool made_ = false;
    std::atomic<bool> released_{false};
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread watchdog_;
    void (*previousSigpipe_)(int) = SIG_DFL;
};

#endif
