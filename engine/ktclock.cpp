// KtClock over the platform's performance counter.
#include "engine/ktclock.h"

#include <cmath>

#include "platform/i_system.h"

namespace {

constexpr double kTwoTo32 = 4294967296.0;

}  // namespace

KtClock::KtClock(double resolution) {
    frequency = static_cast<int64_t>(I_CounterFrequency());
    if (frequency > 0) SetRes(resolution);
}

int KtClock::SetRes(double unitsPerSecond) {
    if (!(unitsPerSecond > 0.0)) return -1;
    const double quotient = static_cast<double>(frequency) / unitsPerSecond;
    if (quotient > 0.0) ticksPerUnit = quotient;
    return 0;
}

// Whole units elapsed at a counter value; the one formula Time() and
// CounterForTime() share, so they always agree.
double KtClock::UnitsAt(uint64_t counter) const {
    return std::floor(static_cast<double>(counter) / ticksPerUnit);
}

uint32_t KtClock::Time() const {
    if (!(ticksPerUnit > 0.0)) return 0;
    // fmod of a whole number is exact, and keeps a clock of very fine
    // resolution from overflowing the conversion.
    return static_cast<uint32_t>(std::fmod(UnitsAt(I_CounterRead()), kTwoTo32));
}

uint64_t KtClock::CounterForTime(uint32_t t) const {
    if (!(ticksPerUnit > 0.0)) return 0;
    const double nowUnits = UnitsAt(I_CounterRead());
    const uint32_t nowLow = static_cast<uint32_t>(std::fmod(nowUnits, kTwoTo32));
    // Signed distance from now to t, across the 32-bit wrap.
    const int32_t ahead = static_cast<int32_t>(t - nowLow);
    const double units = nowUnits + ahead;
    if (units <= 0.0) return 0;
    const double counter = std::ceil(units * ticksPerUnit);
    if (counter >= 18446744073709551615.0) return UINT64_MAX;
    uint64_t value = static_cast<uint64_t>(counter);
    // Rounding may leave the product a count short of the tick.
    while (UnitsAt(value) < units && value < UINT64_MAX) ++value;
    return value;
}
