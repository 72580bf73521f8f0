// PortAtan2, the arc tangent of the tilt: the cases the C rules fix (signed
// zeros, axes, infinities, NaNs), exact diagonals, tiny and huge ratios and
// the tilt's own arguments, each against MPFR's correctly rounded value;
// the error bound it reports around every table point; and the integers
// where the C library's atan2 differs from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

#include "common/portmath.h"
#include "tools/atan2check/atan2check.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kTiny = std::numeric_limits<double>::denorm_min();

struct HardCase {
    const char* name;
    double y;
    double x;
};

const HardCase kHardCases[] = {
    // Signed zeros and the axes.
    {"+0, +0", 0.0, 0.0},
    {"-0, +0", -0.0, 0.0},
    {"+0, -0", 0.0, -0.0},
    {"-0, -0", -0.0, -0.0},
    {"+0, -1", 0.0, -1.0},
    {"-0, -1", -0.0, -1.0},
    {"+0, 256", 0.0, 256.0},
    {"-0, 256", -0.0, 256.0},
    {"1, +0", 1.0, 0.0},
    {"1, -0", 1.0, -0.0},
    {"-1, +0", -1.0, 0.0},
    {"-1, -0", -1.0, -0.0},
    {"smallest subnormal, -0", kTiny, -0.0},
    // Infinities.
    {"inf, 1", kInf, 1.0},
    {"-inf, -5", -kInf, -5.0},
    {"inf, inf", kInf, kInf},
    {"inf, -inf", kInf, -kInf},
    {"-inf, -inf", -kInf, -kInf},
    {"1, inf", 1.0, kInf},
    {"-1, inf", -1.0, kInf},
    {"1, -inf", 1.0, -kInf},
    {"-1, -inf", -1.0, -kInf},
    {"-0, -inf", -0.0, -kInf},
    // Exact diagonals, right angles apart.
    {"1, 1", 1.0, 1.0},
    {"-3, 3", -3.0, 3.0},
    {"256, -256", 256.0, -256.0},
    {"-7, -7", -7.0, -7.0},
    {"max, max", DBL_MAX, DBL_MAX},
    {"subnormal, subnormal", kTiny, kTiny},
    // Tiny ratios: the angle is the ratio, or pi less it.
    {"1, 2^60", 1.0, 0x1p60},
    {"1, 2^600", 1.0, 0x1p600},
    {"2^-1000, 2^20", 0x1p-1000, 0x1p20},
    {"smallest subnormal, 1", kTiny, 1.0},
    {"3 smallest subnormals, 2", 3 * kTiny, 2.0},
    {"half-way below the smallest normal", 0x1.fffffffffffffp-1022, 2.0},
    {"the smallest normal, from above", 0x1.0000000000001p-1021, 2.0},
    {"1e-300, 1e300", 1e-300, 1e300},
    {"-smallest subnormal, -1", -kTiny, -1.0},
    {"smallest normal, max", DBL_MIN, DBL_MAX},
    {"1, -2^60", 1.0, -0x1p60},
    // Huge ratios: pi/2 from either side.
    {"2^60, 1", 0x1p60, 1.0},
    {"max, smallest subnormal", DBL_MAX, kTiny},
    {"1e300, -1e-300", 1e300, -1e-300},
    {"-2^60, -1", -0x1p60, -1.0},
    // Ratios on and beside the table's points.
    {"1, 128", 1.0, 128.0},
    {"127, 128", 127.0, 128.0},
    {"64 + 2^-40, 128", 64.0 + 0x1p-40, 128.0},
    {"1 - 2^-53, 1", 1.0 - 0x1p-53, 1.0},
    {"1 + 2^-52, 1", 1.0 + 0x1p-52, 1.0},
    {"subnormal pair near 1/3", 0x0.5555555555555p-1022, 0x1p-1022},
    // The tilt's arguments: slopes and vertical speeds over 256.
    {"tilt 1", 1.0, 256.0},
    {"tilt -1", -1.0, 256.0},
    {"tilt 397", 397.0, 256.0},
    {"tilt -1073", -1073.0, 256.0},
    {"tilt 3226", 3226.0, 256.0},
    {"tilt int32 max", 2147483647.0, 256.0},
    {"tilt int32 min", -2147483648.0, 256.0},
};

void PrintTo(const HardCase& c, std::ostream* out) { *out << c.name; }

class PortAtan2HardCase : public ::testing::TestWithParam<HardCase> {};

TEST_P(PortAtan2HardCase, IsCorrectlyRoundedWithinItsBound) {
    const HardCase& c = GetParam();
    double rest, bound;
    const double ours = PortAtan2Parts(c.y, c.x, &rest, &bound);
    EXPECT_EQ(ours, PortAtan2(c.y, c.x));
    const double reference = Atan2Check_Reference(c.y, c.x);
    EXPECT_EQ(PortDoubleBits(ours), PortDoubleBits(reference))
        << std::hexfloat << ours << " vs " << reference;
    EXPECT_LE(Atan2Check_ErrorOverBound(c.y, c.x), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Table, PortAtan2HardCase, ::testing::ValuesIn(kHardCases),
                         [](const ::testing::TestParamInfo<HardCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) {
                                 const char ch = *p;
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name + "_" + std::to_string(info.index);
                         });

TEST(PortAtan2, FollowsTheCRulesForZerosAndInfinities) {
    const double pi = Atan2Check_Reference(0.0, -1.0);
    EXPECT_EQ(pi, 0x1.921fb54442d18p+1);
    EXPECT_TRUE(std::signbit(PortAtan2(-0.0, 0.0)));
    EXPECT_FALSE(std::signbit(PortAtan2(0.0, 0.0)));
    EXPECT_TRUE(std::signbit(PortAtan2(-1.0, kInf)));
    EXPECT_EQ(PortAtan2(0.0, -0.0), pi);
    EXPECT_EQ(PortAtan2(-0.0, -0.0), -pi);
    EXPECT_EQ(PortAtan2(5.0, 0.0), PortAtan2(kInf, 3.0));
    EXPECT_EQ(PortAtan2(-kInf, -kInf), -PortAtan2(5.0, -5.0));
    EXPECT_TRUE(std::isnan(PortAtan2(kNaN, 1.0)));
    EXPECT_TRUE(std::isnan(PortAtan2(1.0, kNaN)));
    EXPECT_TRUE(std::isnan(PortAtan2(kNaN, kInf)));
}

TEST(PortAtan2, IsOddInYAndDecidesEveryTiltRounding) {
    for (int32_t n = 0; n <= 4096; n += 1) {
        const double y = n;
        EXPECT_EQ(PortDoubleBits(PortAtan2(-y, 256.0)), PortDoubleBits(-PortAtan2(y, 256.0))) << n;
        double rest, bound;
        const double angle = PortAtan2Parts(y, 256.0, &rest, &bound);
        if (n > 0) {
            EXPECT_TRUE(Atan2Check_Decided(angle, rest, bound)) << n;
        }
    }
}

// Ratios close to each of the 129 table points, from both sides, on both
// sides of the diagonal and in every quadrant: a wrong table entry or a
// bound that does not hold shows as an error above the bound.
TEST(PortAtan2, ErrorStaysWithinTheBoundAroundEveryTablePoint) {
    double worst = 0.0;
    for (int step = 0; step <= 128; ++step) {
        for (int k = 0; k < 8; ++k) {
            const double offset = std::ldexp(1.0 + k * 0.37, -9 - 6 * k) * (k % 2 ? 1 : -1);
            const double ratio = std::fabs(step / 128.0 + offset);
            const double x = 0x1.3p5 * (k % 3 == 0 ? -1 : 1);
            const double y = x * ratio * (k % 4 == 1 ? -1 : 1);
            worst = std::max(worst, Atan2Check_ErrorOverBound(y, x));
            worst = std::max(worst, Atan2Check_ErrorOverBound(x, y));
            EXPECT_EQ(PortDoubleBits(PortAtan2(y, x)), PortDoubleBits(Atan2Check_Reference(y, x)))
                << std::hexfloat << y << ", " << x;
        }
    }
    EXPECT_LE(worst, 1.0);
    EXPECT_GT(worst, 0.0);  // the errors were really measured
}

// Where the C library's atan2 differs from PortAtan2 over the first few
// thousand tilts, it is the library that rounds wrongly.
TEST(PortAtan2, DiffersFromTheCLibraryOnlyWhereTheLibraryIsWrong) {
    const Atan2Sweep sweep = Atan2Check_Sweep(4096, 256.0);
    EXPECT_EQ(sweep.checked, 2 * 4096 + 1);
    EXPECT_EQ(sweep.undecided, 0);
    EXPECT_TRUE(sweep.wrong.empty());
    EXPECT_EQ(sweep.libraryDiffers, sweep.libraryWrong);
}

// The table in the source is the one MPFR gives.
TEST(PortAtan2, TableInTheSourceIsMpfrs) {
    std::ifstream in(std::string(VANTOR_TEST_DATA_DIR) + "/../common/portmath.cpp");
    ASSERT_TRUE(in.good());
    std::stringstream source;
    source << in.rdbuf();
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    Atan2Check_PrintTable(out);
    std::fclose(out);
    const std::string table(text, size);
    std::free(text);
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 129);
    EXPECT_NE(source.str().find(table), std::string::npos);
}

}  // namespace
