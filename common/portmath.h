// Floating point that gives the same bits on every platform. The C library's
// transcendental functions are free to round differently from one system to
// the next (glibc, musl and the browser's libraries all do, in the last
// place), so a value that steers a run cannot come from them: a replay made
// on one machine would break apart on another. What is here uses only IEEE
// double addition, subtraction, multiplication and division, which every
// IEEE platform rounds alike, and no library call at all.
//
// The build must keep the arithmetic as written: no contraction into fused
// multiply-adds (-ffp-contract=off), no -ffast-math, and double evaluation in
// double precision (FLT_EVAL_METHOD 0, checked at compile time).
#ifndef VANTOR_COMMON_PORTMATH_H
#define VANTOR_COMMON_PORTMATH_H

#include <cstdint>
#include <cstring>

// The angle of the point (x, y) from the positive x axis, in radians in
// [-pi, pi], with the C library's rules for zeros, infinities and NaNs
// (atan2(+-0, -0) is +-pi, atan2(+-0, +0) is +-0, atan2(+-inf, -inf) is
// +-3pi/4, any NaN gives a NaN).
//
// The arc tangent is worked out to about 100 bits in double-double
// arithmetic before the one final rounding, so the result is the correctly
// rounded angle unless the exact angle lies within 2^-100 of its own size of
// a point half-way between two doubles. vantor-atan2check shows there is no
// such case for y any 32-bit integer and x = 256, the tilt's arguments (its
// error bound settles every one of those roundings; the tests check up to
// 2^22). Ratios |y/x| below 2^-898 are rounded directly, correctly
// down to the subnormals.
double PortAtan2(double y, double x);

// PortAtan2 with what it knows beyond the returned double: *rest is the rest
// of the double-double angle it worked out (that angle is the result plus
// *rest), and *bound an upper bound on the error of that sum, for checking
// that the rounding was decided. Both are 0 where the result is exact (a
// zero) or a NaN; a tiny ratio's result has rest 0 and a bound of one unit
// in the last place.
double PortAtan2Parts(double y, double x, double* rest, double* bound);

// A double's bit pattern and back: for work on the representation, and for
// comparing results bit for bit.
inline uint64_t PortDoubleBits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline double PortDoubleFromBits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

#endif
