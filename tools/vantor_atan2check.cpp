// vantor-atan2check: how PortAtan2, the arc tangent that steers every run,
// compares with the correctly rounded value (MPFR) and with the C library's
// atan2, with figures.
//
//   vantor-atan2check [--range N] [--x X] [--random COUNT] [--seed SEED] [--table]
//                     [--digest N]
//
// --range checks every integer y from -N to N at x (default 256, the tilt's
// x): whether the error bound decided each rounding, whether PortAtan2 is
// correctly rounded, and where the C library's atan2 differs from it or is
// not correctly rounded itself. --random checks COUNT argument pairs of
// every size against a 300-bit value and reports the worst error as a share
// of the bound. --table prints atan(i/128) as common/portmath.cpp's table.
// --digest prints the digest of PortAtan2(y, 256) for every integer y from -N
// to N, alone on its line, to compare with the web build's
// (vantor-web-check atan2 N).
//
// Exit status: 0 every check held; 1 a result was wrong, undecided or beyond
// its bound; 2 bad usage.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/portmath.h"
#include "tools/atan2check/atan2check.h"

namespace {

struct Options {
    int64_t range = -1;
    double x = 256.0;
    int64_t random = 0;
    uint64_t seed = 1;
    bool table = false;
    int64_t digest = -1;
};

bool ParseInteger(const char* text, int64_t low, int64_t high, int64_t* out) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high) return false;
    *out = value;
    return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        int64_t number = 0;
        if (arg == "--digest" && hasValue && ParseInteger(argv[++i], 0, INT32_MAX, &number)) {
            options->digest = number;
        } else if (arg == "--table") {
            options->table = true;
        } else if (arg == "--range" && hasValue && ParseInteger(argv[++i], 0, INT32_MAX, &number)) {
            options->range = number;
        } else if (arg == "--random" && hasValue &&
                   ParseInteger(argv[++i], 0, int64_t{1} << 40, &number)) {
            options->random = number;
        } else if (arg == "--seed" && hasValue && ParseInteger(argv[++i], 0, INT64_MAX, &number)) {
            options->seed = static_cast<uint64_t>(number);
        } else if (arg == "--x" && hasValue) {
            char* end = nullptr;
            options->x = std::strtod(argv[++i], &end);
            if (*end != '\0') return false;
        } else {
            return false;
        }
    }
    return options->table || options->range >= 0 || options->random > 0 || options->digest >= 0;
}

void PrintValues(const char* what, const std::vector<int64_t>& values) {
    std::printf("  %s: %zu", what, values.size());
    const size_t shown = values.size() < 24 ? values.size() : 24;
    for (size_t i = 0; i < shown; ++i)
        std::printf("%s%lld", i == 0 ? " (y = " : ", ", static_cast<long long>(values[i]));
    if (shown > 0) std::printf("%s)", shown < values.size() ? ", ..." : "");
    std::printf("\n");
}

// Nanoseconds per call of an arc tangent over the sweep's arguments.
template <typename Atan2>
double NanosecondsPerCall(Atan2 atan2, int64_t limit, double x) {
    const auto start = std::chrono::steady_clock::now();
    volatile double sink = 0.0;
    double sum = 0.0;
    for (int64_t n = -limit; n <= limit; ++n) sum += atan2(static_cast<double>(n), x);
    sink = sum;
    (void)sink;
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(2 * limit + 1);
}

bool RunSweep(int64_t limit, double x) {
    const auto start = std::chrono::steady_clock::now();
    const Atan2Sweep sweep = Atan2Check_Sweep(limit, x);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    std::printf("sweep: y = -%lld..%lld, x = %g: %lld values in %.1f s\n",
                static_cast<long long>(limit), static_cast<long long>(limit), x,
                static_cast<long long>(sweep.checked), spent.count());
    std::printf("  rounding left open by the error bound: %lld\n",
                static_cast<long long>(sweep.undecided));
    PrintValues("PortAtan2 not correctly rounded", sweep.wrong);
    PrintValues("C library's atan2 differs from PortAtan2", sweep.libraryDiffers);
    PrintValues("C library's atan2 not correctly rounded", sweep.libraryWrong);
    // Timed over at most the first 2^22 on either side.
    const int64_t timed = limit < (int64_t{1} << 22) ? limit : (int64_t{1} << 22);
    std::printf("  time per call: PortAtan2 %.1f ns, C library %.1f ns\n",
                NanosecondsPerCall(PortAtan2, timed, x),
                NanosecondsPerCall([](double a, double b) { return std::atan2(a, b); }, timed, x));
    return sweep.undecided == 0 && sweep.wrong.empty();
}

// Argument pairs of every kind: any bit patterns (every size, zeros,
// subnormals, infinities, NaNs), ratios near each table point, and pairs of
// 32-bit integers.
void RandomPair(std::mt19937_64* random, int64_t index, double* y, double* x) {
    const uint64_t a = (*random)();
    const uint64_t b = (*random)();
    switch (index % 3) {
    case 0:
        *y = PortDoubleFromBits(a);
        *x = PortDoubleFromBits(b);
        break;
    case 1: {
        const double step = static_cast<double>(a % 129) / 128.0;
        const double offset = std::ldexp(static_cast<double>(b >> 11), -53 - 8 - (b & 31));
        *x =
            std::ldexp(1.0 + static_cast<double>(a >> 40) * 0x1p-24, static_cast<int>(b % 41) - 20);
        *y = *x * (step + ((a >> 8) & 1 ? offset : -offset));
        if ((b >> 5) & 1) std::swap(*x, *y);
        if ((b >> 6) & 1) *x = -*x;
        break;
    }
    default:
        *y = static_cast<double>(static_cast<int32_t>(a));
        *x = static_cast<double>(static_cast<int32_t>(b));
        break;
    }
}

bool RunRandom(int64_t count, uint64_t seed) {
    std::mt19937_64 random(seed);
    double worst = 0.0;      // of the angles worked out to double-double
    double worstTiny = 0.0;  // of the tiny ratios, rounded directly
    int64_t wrong = 0;
    int64_t undecided = 0;
    for (int64_t i = 0; i < count; ++i) {
        double y, x;
        RandomPair(&random, i, &y, &x);
        double rest, bound;
        const double ours = PortAtan2Parts(y, x, &rest, &bound);
        const double reference = Atan2Check_Reference(y, x);
        const bool same = std::memcmp(&ours, &reference, sizeof ours) == 0 ||
                          (std::isnan(ours) && std::isnan(reference));
        if (!Atan2Check_Decided(ours, rest, bound) && !std::isnan(ours)) ++undecided;
        if (!same) {
            ++wrong;
            if (wrong <= 10)
                std::printf("  wrong: atan2(%a, %a) = %a, correctly %a\n", y, x, ours, reference);
        }
        const double share = Atan2Check_ErrorOverBound(y, x);
        const bool workedOut = bound == std::fabs(ours) * 0x1p-97;
        double& worstOfKind = workedOut ? worst : worstTiny;
        if (share > worstOfKind) worstOfKind = share;
    }
    std::printf("random: %lld pairs from seed %llu: %lld not correctly rounded\n",
                static_cast<long long>(count), static_cast<unsigned long long>(seed),
                static_cast<long long>(wrong));
    std::printf(
        "  worst error of the double-double angles: %.3g of the bound (2^%.1f of the angle)\n",
        worst, worst > 0 ? std::log2(worst) - 97 : -HUGE_VAL);
    std::printf(
        "  worst error of the tiny ratios: %.3g of one unit in the last place; "
        "%lld of them left open by the bound\n",
        worstTiny, static_cast<long long>(undecided));
    return worst <= 1.0 && worstTiny <= 1.0 && wrong == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: vantor-atan2check [--range N] [--x X] [--random COUNT] "
                     "[--seed SEED] [--table] [--digest N]\n");
        return 2;
    }
    if (options.table) Atan2Check_PrintTable(stdout);
    if (options.digest >= 0) {
        std::printf("%016llx\n",
                    static_cast<unsigned long long>(Atan2Check_Digest(options.digest, 256.0)));
    }
    bool ok = true;
    if (options.range >= 0) ok = RunSweep(options.range, options.x) && ok;
    if (options.random > 0) ok = RunRandom(options.random, options.seed) && ok;
    return ok ? 0 : 1;
}
