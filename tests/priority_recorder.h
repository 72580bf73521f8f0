// Records the thread priorities threads ask the platform for, with the
// asking thread, while the recorder lives.
//
//     PriorityRecorder recorder;
//     ... start a worker ...
//     EXPECT_TRUE(recorder.WaitFor(worker.get_id(), kIThreadPriorityHighest));
#ifndef VANTOR_TESTS_PRIORITY_RECORDER_H
#define VANTOR_TESTS_PRIORITY_RECORDER_H

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/i_system.h"

class PriorityRecorder {
public:
    struct Request {
        std::thread::id thread;
        I_ThreadPriority priority;
    };

    PriorityRecorder() {
        Clear();
        I_SetThreadPriorityObserverForTests(&Observe);
    }
    ~PriorityRecorder() { I_SetThreadPriorityObserverForTests(nullptr); }
    PriorityRecorder(const PriorityRecorder&) = delete;
    PriorityRecorder& operator=(const PriorityRecorder&) = delete;

    // The requests of one thread so far, in order.
    std::vector<I_ThreadPriority> Of(std::thread::id thread) const {
        std::lock_guard<std::mutex> lock(Mutex());
        std::vector<I_ThreadPriority> found;
        for (const Request& request : Requests()) {
            if (request.thread == thread) found.push_back(request.priority);
        }
        return found;
    }

    // Waits (up to 5 s) until the thread's latest request is priority.
    bool WaitFor(std::thread::id thread, I_ThreadPriority priority) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            const std::vector<I_ThreadPriority> asked = Of(thread);
            if (!asked.empty() && asked.back() == priority) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(Mutex());
        Requests().clear();
    }

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<Request>& Requests() {
        static std::vector<Request> requests;
        return requests;
    }
    static void Observe(I_ThreadPriority priority, short) {
        std::lock_guard<std::mutex> lock(Mutex());
        Requests().push_back(Request{std::this_thread::get_id(), priority});
    }
};

#endif
