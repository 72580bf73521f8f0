// Checking PortAtan2 (common/portmath.h) against MPFR, the reference that
// rounds correctly, and against the C library's atan2, which the game used
// before and whose results every kept replay was made with. vantor-atan2check
// prints these figures; the tests run the same checks on smaller ranges.
#ifndef VANTOR_TOOLS_ATAN2CHECK_ATAN2CHECK_H
#define VANTOR_TOOLS_ATAN2CHECK_ATAN2CHECK_H

#include <cstdint>
#include <cstdio>
#include <vector>

// atan2(y, x) correctly rounded to a double (round to nearest, subnormal
// results rounded once, at their own precision), from MPFR.
double Atan2Check_Reference(double y, double x);

// |exact atan2(y, x) - (result + rest)| of PortAtan2Parts divided by its
// bound, from a 300-bit MPFR value: at most 1 when the bound holds. 0 when
// the result is exact by rule (bound 0 and an exact answer); infinity when
// the bound is 0 and the answer is not exact.
double Atan2Check_ErrorOverBound(double y, double x);

// True when PortAtan2Parts' own bound settles the rounding: result + rest
// plus or minus the bound stays inside the half-way points around result.
bool Atan2Check_Decided(double result, double rest, double bound);

// Every integer y from -limit to limit with one x.
struct Atan2Sweep {
    int64_t checked = 0;
    int64_t undecided = 0;                // the bound left the rounding open
    std::vector<int64_t> wrong;           // PortAtan2 differs from the reference
    std::vector<int64_t> libraryDiffers;  // the C library's atan2 differs from PortAtan2
    std::vector<int64_t> libraryWrong;    // ... and from the reference
};
Atan2Sweep Atan2Check_Sweep(int64_t limit, double x);

// The FNV-1a digest (64 bits) of the bytes of PortAtan2(y, x), least
// significant first, for every integer y from -limit to limit: one number
// that tells whether two builds (the desktop's, the web build's) give the
// same bits. web/webcheck.cpp computes the same digest in WebAssembly.
uint64_t Atan2Check_Digest(int64_t limit, double x);

// atan(i/128), i = 0..128, as the double-double table of common/portmath.cpp
// writes it (C++ initialisers with hexadecimal literals).
void Atan2Check_PrintTable(FILE* out);

#endif
