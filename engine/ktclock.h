// KtClock: the engine's high-resolution clock. It counts units of a chosen
// resolution (sixtieths of a second for the frame clock) on the platform's
// performance counter.
#ifndef VANTOR_ENGINE_KTCLOCK_H
#define VANTOR_ENGINE_KTCLOCK_H

#include <cstdint>

class KtClock {
public:
    int64_t frequency = 0;      // counter counts per second
    double ticksPerUnit = 0.0;  // counter counts per clock unit

    explicit KtClock(double resolution);
    virtual ~KtClock() = default;

    // Units per second. Returns -1 for a resolution not above 0.0, else 0.
    int SetRes(double unitsPerSecond);
    // The counter in clock units, truncated, low 32 bits; 0 without a unit.
    uint32_t Time() const;
    // The first counter value at which Time() reads t, taking t as the
    // occurrence nearest to now (Time() wraps at 32 bits). Lets a caller
    // sleep until a tick instead of polling for it.
    uint64_t CounterForTime(uint32_t t) const;

private:
    double UnitsAt(uint64_t counter) const;
};

#endif
