// The high-resolution counter and sleeping, through the running back end's
// system table, with the steady clock and real sleeping for the time no
// back end runs. The test override sits in front of every back end, so
// frame pacing can be checked exactly on any of them.
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/i_backend.h"
#include "platform/i_system.h"

namespace {

// The part of a wait that is slept; the rest is spun with yields because a
// sleep may overshoot by a scheduler slice.
constexpr uint64_t kSpinNanos = 500000ull;  // 0.5 ms
// Longest single sleep, so a far target never blocks without looking again.
constexpr uint64_t kMaxSleepNanos = 100000000ull;  // 100 ms

// How far the steady clock has been moved ahead of the monotonic clock by
// waits that did not wait. Audio workers may read the counter, so atomic.
std::atomic<uint64_t> gSteadyOffset{0};

// Tests: the counter standing still (see I_SetCounterOverrideForTests).
std::atomic<bool> gCounterOverridden{false};
std::atomic<uint64_t> gCounterOverride{0};

uint64_t MonotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kINanosPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

void SleepNanos(uint64_t nanos) {
    timespec request{};
    request.tv_sec = static_cast<time_t>(nanos / kINanosPerSecond);
    request.tv_nsec = static_cast<long>(nanos % kINanosPerSecond);
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

// Counter counts to nanoseconds without overflowing for any span.
uint64_t CountsToNanos(uint64_t counts, uint64_t frequency) {
    if (frequency == kINanosPerSecond) return counts;
    const unsigned __int128 nanos =
        static_cast<unsigned __int128>(counts) * kINanosPerSecond / frequency;
    return nanos > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(nanos);
}

const I_SystemBackend* RunningSystem() {
    const I_Backend* backend = I_ActiveBackend();
    return backend != nullptr ? backend->system : nullptr;
}

}  // namespace

uint64_t I_SteadyCounterRead() { return MonotonicNanos() + gSteadyOffset.load(); }

void I_SteadyCounterAdvance(uint64_t nanos) { gSteadyOffset.fetch_add(nanos); }

void I_SleepInRealTime(uint64_t counterValue) {
    // Sleep in one piece to just before the target, then spin the last
    // fraction: accurate to the microsecond and nearly free for the CPU.
    const uint64_t frequency = I_CounterFrequency();
    for (;;) {
        const uint64_t now = I_CounterRead();
        if (now >= counterValue) return;
        const uint64_t remaining = CountsToNanos(counterValue - now, frequency);
        if (remaining > kSpinNanos) {
            const uint64_t sleep = remaining - kSpinNanos;
            SleepNanos(sleep < kMaxSleepNanos ? sleep : kMaxSleepNanos);
        } else {
            I_YieldProcessor();
        }
    }
}

uint64_t I_CounterFrequency() {
    const I_SystemBackend* system = RunningSystem();
    return system != nullptr ? system->counterFrequency() : kINanosPerSecond;
}

uint64_t I_CounterRead() {
    if (gCounterOverridden.load()) return gCounterOverride.load();
    const I_SystemBackend* system = RunningSystem();
    return system != nullptr ? system->counterRead() : I_SteadyCounterRead();
}

void I_YieldProcessor() { sched_yield(); }

void I_SleepUntil(uint64_t counterValue) {
    if (gCounterOverridden.load()) {
        if (gCounterOverride.load() < counterValue) gCounterOverride.store(counterValue);
        return;
    }
    const I_SystemBackend* system = RunningSystem();
    if (system != nullptr) {
        system->sleepUntil(counterValue);
    } else {
        I_SleepInRealTime(counterValue);
    }
}

void I_SetCounterOverrideForTests(int enabled, uint64_t value) {
    gCounterOverride.store(value);
    gCounterOverridden.store(enabled != 0);
}
