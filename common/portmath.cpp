// The arc tangent of PortAtan2 (see portmath.h) in double-double
// arithmetic: every value is carried as an unevaluated sum hi + lo of two
// doubles, which holds about 106 bits, and only the last step rounds to one
// double. The steps:
//
//   1. atan2 of any quadrant comes down to atan(t) for a ratio 0 <= t <= 1
//      (swapping x and y gives pi/2 - atan, a negative x gives pi - atan),
//      with t worked out to double-double by one division and its exact
//      remainder.
//   2. t is moved next to the nearest of the points c = i/128, whose arc
//      tangents are in a table: atan(t) = atan(c) + atan(u) with
//      u = (t - c) / (1 + t c), so |u| <= 1/256.
//   3. atan(u) = u (1 - u^2/3 + u^4/5 - ... + u^12/13); the next term is
//      below 2^-112 of the sum.
//
// The error of the double-double result stays below about 2^-101 of its
// size (the division, the series and the table each add a few units of
// 2^-106); PortAtan2Parts reports 2^-97, a wide margin that the checker's
// comparison with MPFR confirms.
#include "common/portmath.h"

#include <cfloat>
#include <cstdint>
#include <cstring>

// Determinism needs every double operation rounded to double as written.
static_assert(FLT_EVAL_METHOD == 0, "doubles must be evaluated in double precision");
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace {

// ---- bits of a double -------------------------------------------------------

const uint64_t kSignBit = 0x8000000000000000ull;
const uint64_t kExponentBits = 0x7ff0000000000000ull;
const uint64_t kFractionBits = 0x000fffffffffffffull;

bool IsNaN(double value) {
    const uint64_t bits = PortDoubleBits(value);
    return (bits & kExponentBits) == kExponentBits && (bits & kFractionBits) != 0;
}

bool IsInfinite(double value) { return (PortDoubleBits(value) & ~kSignBit) == kExponentBits; }

bool SignBit(double value) { return (PortDoubleBits(value) & kSignBit) != 0; }

double Magnitude(double value) { return PortDoubleFromBits(PortDoubleBits(value) & ~kSignBit); }

double WithSign(double value, bool negative) { return negative ? -value : value; }

// The unbiased exponent of a positive finite double; every subnormal gets
// one below the smallest normal exponent.
int Exponent(double value) {
    const int biased = static_cast<int>((PortDoubleBits(value) & kExponentBits) >> 52);
    return biased == 0 ? -1075 : biased - 1023;
}

// 2^k for a normal exponent k (-1022..1023).
double PowerOfTwo(int k) { return PortDoubleFromBits(static_cast<uint64_t>(k + 1023) << 52); }

// The distance from a positive finite double to the next one up.
double UnitInLastPlace(double value) {
    const int biased = static_cast<int>((PortDoubleBits(value) & kExponentBits) >> 52);
    if (biased > 52) return PortDoubleFromBits(static_cast<uint64_t>(biased - 52) << 52);
    return PortDoubleFromBits(1ull << (biased > 0 ? biased - 1 : 0));
}

// ---- double-double arithmetic -------------------------------------------------

struct Wide {
    double hi;
    double lo;
};

// a + b exactly as hi + lo, for |a| >= |b| (or a == 0).
Wide FastTwoSum(double a, double b) {
    const double sum = a + b;
    return {sum, b - (sum - a)};
}

// a + b exactly as hi + lo, any order.
Wide TwoSum(double a, double b) {
    const double sum = a + b;
    const double bPart = sum - a;
    return {sum, (a - (sum - bPart)) + (b - bPart)};
}

// Veltkamp's split: a = hi + lo with each half of 26 bits or fewer, so that
// products of halves are exact. |a| must stay below about 2^995.
void Split(double a, double* hi, double* lo) {
    const double scaled = 134217729.0 * a;  // 2^27 + 1
    *hi = scaled - (scaled - a);
    *lo = a - *hi;
}

// a * b exactly as hi + lo (Dekker), unless the low part underflows.
Wide TwoProduct(double a, double b) {
    const double product = a * b;
    double aHi, aLo, bHi, bLo;
    Split(a, &aHi, &aLo);
    Split(b, &bHi, &bLo);
    const double error = (((aHi * bHi - product) + aHi * bLo) + aLo * bHi) + aLo * bLo;
    return {product, error};
}

Wide Add(Wide a, Wide b) {
    Wide sum = TwoSum(a.hi, b.hi);
    const Wide low = TwoSum(a.lo, b.lo);
    sum.lo += low.hi;
    sum = FastTwoSum(sum.hi, sum.lo);
    sum.lo += low.lo;
    return FastTwoSum(sum.hi, sum.lo);
}

Wide Negate(Wide a) { return {-a.hi, -a.lo}; }

Wide Subtract(Wide a, Wide b) { return Add(a, Negate(b)); }

Wide Multiply(Wide a, Wide b) {
    Wide product = TwoProduct(a.hi, b.hi);
    product.lo += a.hi * b.lo + a.lo * b.hi;
    return FastTwoSum(product.hi, product.lo);
}

Wide MultiplyBy(Wide a, double b) {
    Wide product = TwoProduct(a.hi, b);
    product.lo += a.lo * b;
    return FastTwoSum(product.hi, product.lo);
}

// Long division: three quotient digits, each from the remainder so far.
Wide Divide(Wide a, Wide b) {
    const double q1 = a.hi / b.hi;
    Wide rest = Subtract(a, MultiplyBy(b, q1));
    const double q2 = rest.hi / b.hi;
    rest = Subtract(rest, MultiplyBy(b, q2));
    const double q3 = rest.hi / b.hi;
    return Add(FastTwoSum(q1, q2), Wide{q3, 0.0});
}

// ---- constants ----------------------------------------------------------------

const Wide kPi = {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53};
const Wide kHalfPi = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
const Wide kQuarterPi = {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55};
const Wide kThreeQuarterPi = {0x1.2d97c7f3321d2p+1, 0x1.a79394c9e8a0ap-54};

// Series coefficients 1/3, 1/5, 1/7 to double-double; the later ones reach
// the sum scaled by 2^-64 or less, where a double is plenty.
const Wide kThird = {0x1.5555555555555p-2, 0x1.5555555555555p-56};
const Wide kFifth = {0x1.999999999999ap-3, -0x1.999999999999ap-57};
const Wide kSeventh = {0x1.2492492492492p-3, 0x1.2492492492492p-57};
const double kNinth = 0x1.c71c71c71c71cp-4;
const double kEleventh = 0x1.745d1745d1746p-4;
const double kThirteenth = 0x1.3b13b13b13b14p-4;

// atan(i/128) for i = 0..128, to double-double (hi correctly rounded, lo
// the rounded rest). The checker's --table prints it again from MPFR, and
// the tests compare the two.
const int kTableSteps = 128;
const Wide kAtanTable[kTableSteps + 1] = {
    {0x0p+0, 0x0p+0},
    {0x1.fffd555bbba97p-8, 0x1.68062351fbbe6p-63},
    {0x1.fff555bbb729bp-7, -0x1.220c39d4dff5p-61},
    {0x1.7fee0184a5c36p-6, -0x1.43189fc0a354bp-60},
    {0x1.ffd55bba97625p-6, -0x1.5ec431444912cp-60},
    {0x1.3fd65f169c9d9p-5, 0x1.7230a716461b5p-61},
    {0x1.7fb818430da2ap-5, -0x1.86ef8f794f105p-63},
    {0x1.bf8ddf139c444p-5, -0x1.89fe34b2a7fa8p-59},
    {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60},
    {0x1.1f86dbf082d59p-4, -0x1.095dc7732ef81p-59},
    {0x1.3f59f0e7c559dp-4, 0x1.ac4ce285df847p-58},
    {0x1.5f2324fd2d7b2p-4, 0x1.8a8da4401318ep-58},
    {0x1.7ee182602f10fp-4, -0x1.cfb654c0c3d98p-58},
    {0x1.9e94153cfdcf1p-4, 0x1.a332e1d69c47ep-58},
    {0x1.be39ebe6f07c3p-4, 0x1.f7b8f29a05987p-58},
    {0x1.ddd21701eba6ep-4, 0x1.94effcd76fe58p-58},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59},
    {0x1.0e6adccf40882p-3, -0x1.d71a31bb98d0dp-57},
    {0x1.1e1fafb043727p-3, -0x1.b485914dacf8cp-59},
    {0x1.2dcbdb2fba1ffp-3, 0x1.8f28705561534p-58},
    {0x1.3d6eee8c6626cp-3, 0x1.61a3b0ce9281bp-57},
    {0x1.4d087a9da4f17p-3, 0x1.1f323f1adf158p-57},
    {0x1.5c9811e3ec26ap-3, -0x1.054ab2c010f3dp-58},
    {0x1.6c1d4898933d9p-3, -0x1.2954a7603c427p-58},
    {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},
    {0x1.8b06ee2879c29p-3, -0x1.118cd30308c4fp-57},
    {0x1.9a6a8e96c8626p-3, 0x1.cf601e7b4348ep-59},
    {0x1.a9c231b403279p-3, 0x1.0e8bbe89cca85p-57},
    {0x1.b90d7529260a2p-3, 0x1.17b10d2e0e5abp-61},
    {0x1.c84bf8a742e6ep-3, -0x1.95bdd0682ea26p-58},
    {0x1.d77d5df205736p-3, 0x1.c648d1534597ep-57},
    {0x1.e6a148e96ec4dp-3, 0x1.866b22029f765p-57},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},
    {0x1.025fa510665b6p-2, -0x1.672df6832fa48p-56},
    {0x1.09dc597d86362p-2, 0x1.62e47390cb865p-56},
    {0x1.1151a362431cap-2, -0x1.4dc8dc9077b9fp-56},
    {0x1.18bf5a30bf178p-2, 0x1.30ca4748b1bf9p-57},
    {0x1.2025567e47c96p-2, -0x1.1832328f4290ep-57},
    {0x1.278372057ef46p-2, -0x1.077cdd36dfc81p-56},
    {0x1.2ed987a823cfep-2, 0x1.b91258ea012cap-57},
    {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57},
    {0x1.3d6d129271134p-2, 0x1.137ca41cc958ap-56},
    {0x1.44aa436c2af0ap-2, -0x1.5d5e43c55b3bap-56},
    {0x1.4bdee586890e7p-2, -0x1.e4dc77c22a757p-57},
    {0x1.530ad9951cd4ap-2, -0x1.2566480884082p-57},
    {0x1.5a2e0175e0f4ep-2, 0x1.13b7a8f82e457p-56},
    {0x1.614840309cfe2p-2, -0x1.a725715711fp-56},
    {0x1.685979f5fa6fep-2, -0x1.257814d1ada9cp-59},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56},
    {0x1.7660752817502p-2, -0x1.dd11791cc76p-59},
    {0x1.7d5604b63b3f7p-2, 0x1.69c885c2b249ap-56},
    {0x1.84422b8df95d7p-2, 0x1.d76a0299b41b6p-56},
    {0x1.8b24d394a1b25p-2, 0x1.b6d0ba3748fa8p-56},
    {0x1.91fde7cd0c662p-2, 0x1.1074188054b53p-56},
    {0x1.98cd5454d6b18p-2, 0x1.9e6c988fd0a77p-56},
    {0x1.9f93066168002p-2, -0x1.c827047c9439ap-56},
    {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56},
    {0x1.ad00f5422058bp-2, 0x1.fc4c33891d2e8p-56},
    {0x1.b3a911da65c6cp-2, 0x1.ae187b1ca504p-56},
    {0x1.ba473378624a5p-2, 0x1.519a1b46e4affp-56},
    {0x1.c0db4c94ec9fp-2, -0x1.cc1ce70934c34p-56},
    {0x1.c76550aad71f9p-2, -0x1.74b8bff7043e4p-56},
    {0x1.cde53432c1351p-2, -0x1.a2cfa4418f1adp-56},
    {0x1.d45aec9ec862bp-2, 0x1.89421163ef92dp-57},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
    {0x1.e127b6b0744bp-2, -0x1.2b0986398d4abp-58},
    {0x1.e77eb7f175a34p-2, 0x1.0e53dc1bf3435p-56},
    {0x1.edcb6d43f8435p-2, -0x1.fc976330884e4p-58},
    {0x1.f40dd0b541418p-2, -0x1.a3992dc382a23p-57},
    {0x1.fa45dd3029259p-2, -0x1.ca563dc28d8b5p-56},
    {0x1.0039c73c1a40cp-1, -0x1.b32c949c9d593p-55},
    {0x1.034b709250488p-1, 0x1.8f9b38d85541p-56},
    {0x1.0657e94db30dp-1, -0x1.d5b495f6349e6p-56},
    {0x1.095f30861a59p-1, -0x1.121b20a15a9f3p-56},
    {0x1.0c6145b5b43dap-1, 0x1.974fa13b5404fp-58},
    {0x1.0f5e28b67e295p-1, 0x1.311b17ec990dp-65},
    {0x1.1255d9bfbd2a9p-1, -0x1.2bdaee1c0ee35p-58},
    {0x1.154859637646ap-1, -0x1.4ba7c548bf3c3p-55},
    {0x1.1835a88be7c13p-1, 0x1.c621cec00c301p-55},
    {0x1.1b1dc87904285p-1, -0x1.21e8c8aef8f29p-57},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
    {0x1.20de813e823b2p-1, -0x1.791d753ebb744p-55},
    {0x1.23b71e2cc9e6ap-1, 0x1.c421c9f38224ep-57},
    {0x1.268a940696da6p-1, 0x1.d1348a04c73ccp-58},
    {0x1.2958e59308e31p-1, -0x1.09e73b0c6c087p-56},
    {0x1.2c2215e024466p-1, -0x1.4b810da3a4be1p-59},
    {0x1.2ee628406cbcap-1, 0x1.c5d5e9ff0cf8dp-55},
    {0x1.31a52048874bep-1, 0x1.40cab87a7ac24p-55},
    {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},
    {0x1.3713d0df6c504p-1, -0x1.4f789e031606dp-58},
    {0x1.39c391cd4171ap-1, -0x1.2304331d8bf46p-55},
    {0x1.3c6e491c78dc5p-1, -0x1.e145094fd0ba7p-55},
    {0x1.3f13fb89e96f4p-1, 0x1.ecf8b492644fp-56},
    {0x1.41b4ae06fea41p-1, 0x1.3d60a53277652p-57},
    {0x1.445065b795b56p-1, -0x1.f76d0163f79c8p-56},
    {0x1.46e727efe4716p-1, -0x1.39b9b1b844cc9p-57},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},
    {0x1.4c05e22de94e5p-1, -0x1.c0ac1f09f2edfp-55},
    {0x1.4e8de5bb6ec04p-1, 0x1.4a33dbeb3796cp-55},
    {0x1.51110adc5ed81p-1, 0x1.23dcd6832a63ep-56},
    {0x1.538f57b89061fp-1, -0x1.1bb74abda520cp-55},
    {0x1.5608d29c70c34p-1, 0x1.9939cf0de8088p-55},
    {0x1.587d81f732fbbp-1, -0x1.5e5c9d8c5a95p-56},
    {0x1.5aed6c5909517p-1, 0x1.7312f714a9436p-55},
    {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},
    {0x1.5fbf0d0d5cc4ap-1, -0x1.b4cfd000b7158p-58},
    {0x1.6220d115d7b8ep-1, -0x1.2b785350ee8c1p-57},
    {0x1.647deb8e20b9p-1, -0x1.eca04023a51cfp-58},
    {0x1.66d663923e087p-1, -0x1.6ea6febe8bbbap-56},
    {0x1.692a40556fb6ap-1, 0x1.d94b95a8ea2ccp-55},
    {0x1.6b798920b3d99p-1, -0x1.a80386188c50ep-55},
    {0x1.6dc44551553afp-1, -0x1.bf8863573828ep-58},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
    {0x1.724c35b4fae7bp-1, 0x1.948b32db3499bp-58},
    {0x1.748978fba8e0fp-1, 0x1.7b2a6165884a1p-59},
    {0x1.76c24dcc6c6cp-1, 0x1.1952551adc83dp-55},
    {0x1.78f6bbd5d315ep-1, 0x1.406a08980374p-55},
    {0x1.7b26cad2e50fep-1, -0x1.ce80df30411fbp-55},
    {0x1.7d528289fa093p-1, 0x1.560821e2f3aa9p-55},
    {0x1.7f79eacb97898p-1, 0x1.fd5ca80ead221p-55},
    {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56},
    {0x1.83bbec5cdee22p-1, 0x1.3107104ffc6c3p-57},
    {0x1.85d69576cc2c5p-1, 0x1.6b66e7fc8b8c3p-57},
    {0x1.87ed0eadc5a2ap-1, 0x1.0af5ad957f4bcp-56},
    {0x1.89ff5ff57f1f8p-1, -0x1.55b9a5e177a1bp-55},
    {0x1.8c0d9145cf49dp-1, 0x1.bea4076dc4333p-55},
    {0x1.8e17aa99cc05ep-1, -0x1.ec182ab042f61p-56},
    {0x1.901db3eeef187p-1, 0x1.68665e5603c8fp-55},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};

// ---- the arc tangent -------------------------------------------------------------

// Ratios below 2^-898: their arc tangent is the ratio itself less a part
// below 2^-1796 of it, which decides a rounding only where the ratio lies
// exactly half-way between two doubles. Among the normal doubles no ratio of
// two doubles does; among the subnormals some do.
bool IsTinyRatio(double num, double den) { return Exponent(num) < Exponent(den) - 899; }

// A positive finite double as m 2^e with 1 <= m < 2: returns e, sets m.
int Normalize(double value, double* mantissa) {
    int shift = 0;
    if (value < 0x1p-1022) {
        value *= 0x1p64;
        shift = 64;
    }
    *mantissa =
        PortDoubleFromBits((PortDoubleBits(value) & kFractionBits) | (uint64_t{1023} << 52));
    return Exponent(value) - shift;
}

// num / den for a quotient at most the smallest normal double, rounded to the
// subnormals as its arc tangent rounds: to nearest, and down from exactly
// half-way, where the arc tangent lies just below.
double SubnormalQuotient(double num, double den) {
    double n, d;
    // The quotient is (n / d) 2^(shift - 1074), with 1/2 < n / d < 2.
    const int shift = 1074 + Normalize(num, &n) - Normalize(den, &d);
    if (shift < -1) return 0.0;  // below half the smallest subnormal
    const double q = n / d;
    const Wide product = TwoProduct(q, d);
    const double remainder = (n - product.hi) - product.lo;  // exact: its sign places n / d
    const double units = q * PowerOfTwo(shift);              // in smallest subnormals, <= 2^52
    double whole = (units + 0x1p52) - 0x1p52;
    if (whole > units) whole -= 1.0;
    const double fraction = units - whole;
    const bool up = fraction > 0.5 || (fraction == 0.5 && remainder > 0.0);
    return PortDoubleFromBits(static_cast<uint64_t>(whole) + (up ? 1 : 0));
}

// The arc tangent of a tiny ratio: the ratio rounded as above. A quotient
// that division rounded up to the smallest normal may have come from
// exactly half-way below it, so it is rounded again too (the smallest
// normals are as far apart as the subnormals).
double TinyAtan(double num, double den) {
    const double quotient = num / den;
    return quotient <= 0x1p-1022 ? SubnormalQuotient(num, den) : quotient;
}

// num / den for 0 < num <= den, both finite and not a tiny ratio, as
// double-double: the rounded quotient and the rounded quotient of its exact
// remainder. Scaling both by the same power of two (exact while the numbers
// stay normal) keeps the splits of TwoProduct clear of overflow and
// underflow.
Wide Ratio(double num, double den) {
    if (den < 0x1p-900) {
        num *= 0x1p600;
        den *= 0x1p600;
    }
    const int exponent = Exponent(den);
    const int firstStep = -exponent / 2;
    const double first = PowerOfTwo(firstStep);
    const double second = PowerOfTwo(-exponent - firstStep);
    num = num * first * second;
    den = den * first * second;
    const double quotient = num / den;
    const Wide product = TwoProduct(quotient, den);
    const double remainder = (num - product.hi) - product.lo;  // exact
    return {quotient, remainder / den};
}

// atan(t) for 0 <= t <= 1.
Wide AtanOfRatio(Wide t) {
    const int step = static_cast<int>(t.hi * kTableSteps + 0.5);
    Wide u = t;
    if (step > 0) {
        const double c = static_cast<double>(step) / kTableSteps;
        // t.hi - c is exact: the two lie within a factor of two of each other.
        const Wide numerator = TwoSum(t.hi - c, t.lo);
        Wide product = TwoProduct(t.hi, c);
        product.lo += t.lo * c;
        const Wide denominator = Add(Wide{1.0, 0.0}, FastTwoSum(product.hi, product.lo));
        u = Divide(numerator, denominator);
    }
    const Wide v = Multiply(u, u);
    const double tail = kNinth + v.hi * (-kEleventh + v.hi * kThirteenth);
    Wide series = Add(Negate(kSeventh), MultiplyBy(v, tail));
    series = Add(kFifth, Multiply(v, series));
    series = Add(Negate(kThird), Multiply(v, series));
    series = Add(Wide{1.0, 0.0}, Multiply(v, series));
    return Add(kAtanTable[step], Multiply(u, series));
}

// An angle worked out to double-double, with y's sign: the rounded result,
// its rest and the error bound.
double Report(Wide angle, bool negative, double bound, double* rest, double* errorBound) {
    *rest = WithSign(angle.lo, negative);
    *errorBound = bound;
    return WithSign(angle.hi, negative);
}

// One of the constant angles of the axes and diagonals.
double ReportConstant(Wide angle, bool negative, double* rest, double* errorBound) {
    return Report(angle, negative, angle.hi * 0x1p-97, rest, errorBound);
}

}  // namespace

double PortAtan2Parts(double y, double x, double* rest, double* bound) {
    *rest = 0.0;
    *bound = 0.0;
    if (IsNaN(x) || IsNaN(y)) return x + y;
    const bool negativeY = SignBit(y);
    const bool negativeX = SignBit(x);
    const double ay = Magnitude(y);
    const double ax = Magnitude(x);

    if (ay == 0.0) {
        if (!negativeX) return WithSign(0.0, negativeY);
        return ReportConstant(kPi, negativeY, rest, bound);
    }
    if (ax == 0.0) return ReportConstant(kHalfPi, negativeY, rest, bound);
    if (IsInfinite(ay)) {
        if (!IsInfinite(ax)) return ReportConstant(kHalfPi, negativeY, rest, bound);
        return ReportConstant(negativeX ? kThreeQuarterPi : kQuarterPi, negativeY, rest, bound);
    }
    if (IsInfinite(ax)) {
        if (!negativeX) return WithSign(0.0, negativeY);
        return ReportConstant(kPi, negativeY, rest, bound);
    }

    const bool steep = ay > ax;
    const double num = steep ? ax : ay;
    const double den = steep ? ay : ax;
    const bool tiny = IsTinyRatio(num, den);
    Wide angle = tiny ? Wide{TinyAtan(num, den), 0.0} : AtanOfRatio(Ratio(num, den));
    if (steep) angle = Subtract(kHalfPi, angle);
    if (negativeX) angle = Subtract(kPi, angle);
    // A tiny ratio kept as it is was rounded once, without a rest.
    const bool rounded = tiny && !steep && !negativeX;
    const double errorBound = rounded ? UnitInLastPlace(angle.hi) : angle.hi * 0x1p-97;
    return Report(angle, negativeY, errorBound, rest, bound);
}

double PortAtan2(double y, double x) {
    double rest, bound;
    return PortAtan2Parts(y, x, &rest, &bound);
}
