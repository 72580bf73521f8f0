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

// Longest single sleep, so a far target never blocks without looking again
// (a test may move the counter, a back end may change).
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

// Sleeps until the monotonic clock reads the deadline: one absolute wait,
// so neither a signal nor the time spent getting here makes it late.
void SleepUntilMonotonic(uint64_t deadlineNanos) {
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(deadlineNanos / kINanosPerSecond);
    deadline.tv_nsec = static_cast<long>(deadlineNanos % kINanosPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {}
}

const I_SystemBackend* RunningSystem() {
    const I_Backend* backend = I_ActiveBackend();
    return backend != nullptr ? backend->system : nullptr;
}

}  // namespace

uint64_t I_SteadyCounterRead() { return MonotonicNanos() + gSteadyOffset.load(); }

void I_SteadyCounterAdvance(uint64_t nanos) { gSteadyOffset.fetch_add(nanos); }

uint64_t I_CountsToNanosRoundedUp(uint64_t counts, uint64_t frequency) {
    if (frequency == 0) return UINT64_MAX;
    if (frequency == kINanosPerSecond) return counts;
    const unsigned __int128 nanos =
        (static_cast<unsigned __int128>(counts) * kINanosPerSecond + frequency - 1) / frequency;
    return nanos > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(nanos);
}

uint64_t I_MonotonicDeadline(uint64_t counterTarget, uint64_t counterNow, uint64_t frequency,
                             uint64_t monotonicNow, uint64_t maxWaitNanos) {
    if (counterTarget <= counterNow) return monotonicNow;
    uint64_t wait = I_CountsToNanosRoundedUp(counterTarget - counterNow, frequency);
    if (wait > maxWaitNanos) wait = maxWaitNanos;
    return wait > UINT64_MAX - monotonicNow ? UINT64_MAX : monotonicNow + wait;
}

void I_SleepInRealTime(uint64_t counterValue) {
    // No spinning: the kernel wakes the thread at the deadline (within its
    // timer slack, some 50 microseconds), which is as close to the tick as a
    // frame needs. The counter is read again after each sleep, since a far
    // target is slept towards in pieces.
    const uint64_t frequency = I_CounterFrequency();
    for (;;) {
        const uint64_t now = I_CounterRead();
        if (now >= counterValue) return;
        SleepUntilMonotonic(
            I_MonotonicDeadline(counterValue, now, frequency, MonotonicNanos(), kMaxSleepNanos));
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
