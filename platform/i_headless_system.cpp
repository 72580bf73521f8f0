// The headless back end's system table. No SDL: the counter is the steady
// clock, sleeping never really waits (the clock is moved forward instead, so
// frame pacing still sees time pass), and no window system sends events:
// the queue holds only posted messages. Every session starts without a
// script, counting frames from 0, and ends without a frame observer.
#include "platform/i_backend.h"
#include "platform/i_headless.h"

namespace {

short Start() {
    I_HeadlessClearScript();
    return 0;
}

void Stop() {
    I_HeadlessClearScript();
    I_HeadlessSetFrameObserver(nullptr);
}

uint64_t CounterFrequency() { return kINanosPerSecond; }

// No pacing without a display: time jumps to the target instead.
void SleepUntil(uint64_t counterValue) {
    const uint64_t now = I_SteadyCounterRead();
    if (now < counterValue) I_SteadyCounterAdvance(counterValue - now);
}

void NoEvents() {}

}  // namespace

const I_SystemBackend kIHeadlessSystem = {
    Start, Stop, CounterFrequency, I_SteadyCounterRead, SleepUntil, NoEvents,
};
