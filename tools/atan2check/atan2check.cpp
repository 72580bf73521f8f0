// Checks of PortAtan2 against MPFR and the C library (see atan2check.h).
#include "tools/atan2check/atan2check.h"

#include <mpfr.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/portmath.h"

namespace {

// MPFR's exponent range set to the doubles' for as long as it lives, so that
// a 53-bit result that lands among the subnormals is rounded once, as a
// double there, and not twice.
class DoubleRange {
public:
    DoubleRange() : emin_(mpfr_get_emin()), emax_(mpfr_get_emax()) {
        mpfr_set_emin(-1073);
        mpfr_set_emax(1024);
    }
    ~DoubleRange() {
        mpfr_set_emin(emin_);
        mpfr_set_emax(emax_);
    }
    DoubleRange(const DoubleRange&) = delete;
    DoubleRange& operator=(const DoubleRange&) = delete;

private:
    mpfr_exp_t emin_;
    mpfr_exp_t emax_;
};

// The neighbours of a finite double, in magnitude: one step away from zero
// and one step toward it (zero itself for the smallest subnormal).
double StepAway(double value) { return PortDoubleFromBits(PortDoubleBits(value) + 1); }
double StepToward(double value) {
    return (PortDoubleBits(value) & ~0x8000000000000000ull) == 0
               ? value
               : PortDoubleFromBits(PortDoubleBits(value) - 1);
}

}  // namespace

double Atan2Check_Reference(double y, double x) {
    DoubleRange range;
    mpfr_t my, mx, result;
    mpfr_init2(my, 53);
    mpfr_init2(mx, 53);
    mpfr_init2(result, 53);
    mpfr_set_d(my, y, MPFR_RNDN);
    mpfr_set_d(mx, x, MPFR_RNDN);
    const int inexact = mpfr_atan2(result, my, mx, MPFR_RNDN);
    mpfr_subnormalize(result, inexact, MPFR_RNDN);
    const double value = mpfr_get_d(result, MPFR_RNDN);
    mpfr_clears(my, mx, result, static_cast<mpfr_ptr>(nullptr));
    return value;
}

double Atan2Check_ErrorOverBound(double y, double x) {
    double rest, bound;
    const double result = PortAtan2Parts(y, x, &rest, &bound);
    if (std::isnan(result)) return std::isnan(y) || std::isnan(x) ? 0.0 : HUGE_VAL;
    mpfr_t my, mx, exact;
    mpfr_init2(my, 53);
    mpfr_init2(mx, 53);
    mpfr_init2(exact, 300);
    mpfr_set_d(my, y, MPFR_RNDN);
    mpfr_set_d(mx, x, MPFR_RNDN);
    mpfr_atan2(exact, my, mx, MPFR_RNDN);
    // exact - result - rest: both subtractions are exact at 300 bits for the
    // normal range, where the two doubles lie within 2^-250 of each other.
    mpfr_sub_d(exact, exact, result, MPFR_RNDN);
    mpfr_sub_d(exact, exact, rest, MPFR_RNDN);
    const double error = std::fabs(mpfr_get_d(exact, MPFR_RNDN));
    mpfr_clears(my, mx, exact, static_cast<mpfr_ptr>(nullptr));
    if (bound == 0.0) return error == 0.0 ? 0.0 : HUGE_VAL;
    return error / bound;
}

bool Atan2Check_Decided(double result, double rest, double bound) {
    if (bound == 0.0 && rest == 0.0) return true;
    if (!std::isfinite(result) || result == 0.0) return false;
    // Work on the magnitude; the rest keeps its sign relative to it.
    const double magnitude = std::fabs(result);
    const double outward = result < 0 ? -rest : rest;  // positive: away from zero
    const double halfAway = (StepAway(magnitude) - magnitude) / 2;
    const double halfToward = (magnitude - StepToward(magnitude)) / 2;
    return outward + bound < halfAway && outward - bound > -halfToward;
}

Atan2Sweep Atan2Check_Sweep(int64_t limit, double x) {
    Atan2Sweep sweep;
    for (int64_t n = -limit; n <= limit; ++n) {
        const double y = static_cast<double>(n);
        double rest, bound;
        const double ours = PortAtan2Parts(y, x, &rest, &bound);
        const double library = std::atan2(y, x);
        const bool decided = Atan2Check_Decided(ours, rest, bound);
        ++sweep.checked;
        if (!decided) ++sweep.undecided;
        if (decided && PortDoubleBits(ours) == PortDoubleBits(library)) continue;
        const double reference = Atan2Check_Reference(y, x);
        if (PortDoubleBits(ours) != PortDoubleBits(reference)) sweep.wrong.push_back(n);
        if (PortDoubleBits(library) != PortDoubleBits(ours)) sweep.libraryDiffers.push_back(n);
        if (PortDoubleBits(library) != PortDoubleBits(reference)) sweep.libraryWrong.push_back(n);
    }
    return sweep;
}

uint64_t Atan2Check_Digest(int64_t limit, double x) {
    uint64_t digest = 14695981039346656037ull;
    for (int64_t n = -limit; n <= limit; ++n) {
        const uint64_t bits = PortDoubleBits(PortAtan2(static_cast<double>(n), x));
        for (int byte = 0; byte < 8; ++byte) {
            digest ^= (bits >> (8 * byte)) & 0xFF;
            digest *= 1099511628211ull;
        }
    }
    return digest;
}

void Atan2Check_PrintTable(FILE* out) {
    mpfr_t ratio, angle;
    mpfr_init2(ratio, 300);
    mpfr_init2(angle, 300);
    for (int i = 0; i <= 128; ++i) {
        mpfr_set_ui(ratio, static_cast<unsigned long>(i), MPFR_RNDN);
        mpfr_div_ui(ratio, ratio, 128, MPFR_RNDN);
        mpfr_atan(angle, ratio, MPFR_RNDN);
        const double hi = mpfr_get_d(angle, MPFR_RNDN);
        mpfr_sub_d(angle, angle, hi, MPFR_RNDN);
        const double lo = mpfr_get_d(angle, MPFR_RNDN);
        std::fprintf(out, "    {%a, %a},\n", hi, lo);
    }
    mpfr_clears(ratio, angle, static_cast<mpfr_ptr>(nullptr));
}
