// The statistics screen, drawn with the boot console like the rest of the
// operator's screens: one 53-column line per route that exists, then the
// totals.
#include "game/car.stats.h"

#include "common/frames.h"

#include <cstdint>

#include "engine/ktcore.h"
#include "game/car.course.h"
#include "game/car.ee.h"
#include "game/car.frame.h"

namespace {

constexpr int32_t kHeaderRow = 2;
constexpr int32_t kFirstRouteRow = 3;
constexpr int kLeaveFrames = 4;

// A play time split for "%3ud%2uh%02um%02us". A route never finished keeps
// the cleared shortest time 0xFFFFFFFF and shows it as it is (828 days),
// which tells the operator at a glance that nobody got through.
struct PlayTime {
    uint32_t days, hours, minutes, seconds;
};

PlayTime SplitPlayTime(uint32_t frames) {
    return PlayTime{frames / kFramesPerDay, (frames / kFramesPerHour) % 24u,
                    (frames / kFramesPerMinute) % 60u, (frames / kFramesPerSecond) % 60u};
}

// Totals over all routes can pass 2^32 with a store full of large counters
// (a downloaded score table brings its counters along), so they and the
// percentage are worked out in 64 bits.
double FinishPercent(uint64_t starts, uint64_t finishes) {
    return starts == 0 ? 0.0 : static_cast<double>(finishes) * 100.0 / static_cast<double>(starts);
}

void PrintRoute(int routeIndex, const EERouteRec& route) {
    const PlayTime shortest = SplitPlayTime(route.shortestPlay);
    const PlayTime longest = SplitPlayTime(route.longestPlay);
    kt.console.Printf("%3d %7u %6u %6.2f %3ud%2uh%02um%02us %3ud%2uh%02um%02us",
                      routeIndex + kCourseNumberBase, route.starts, route.finishes,
                      FinishPercent(route.starts, route.finishes), shortest.days, shortest.hours,
                      shortest.minutes, shortest.seconds, longest.days, longest.hours,
                      longest.minutes, longest.seconds);
}

void PresentUntilPress() {
    do {
        Bios_Render();
    } while (kt.running && Bios_Button(0) != 1 && Bios_Button(1) != 1);
}

}  // namespace

void Bios_Statistics() {
    kt.console.Clear();
    kt.consoleVisible = 1;
    kt.screen.FillPixels(0);

    kt.console.Printf("= STATISTICS =");
    kt.console.Locate(0, kHeaderRow);
    kt.console.Printf("R__ START__ FIN___ %%FIN__ SHORT_PL_____ LONG_PL______");

    uint64_t totalStarts = 0;
    uint64_t totalFinishes = 0;
    int32_t row = kFirstRouteRow;
    for (int i = 0; i < kCourseCount; ++i) {
        if (gCourseLen[i] == 0) continue;
        const EERouteRec& route = gEE.routes[i];
        totalStarts += route.starts;
        totalFinishes += route.finishes;
        kt.console.Locate(0, row++);
        PrintRoute(i, route);
    }
    kt.console.Locate(0, row + 1);
    kt.console.Printf("TTL %7llu %6llu %6.2f", static_cast<unsigned long long>(totalStarts),
                      static_cast<unsigned long long>(totalFinishes),
                      FinishPercent(totalStarts, totalFinishes));

    PresentUntilPress();

    kt.consoleVisible = 0;
    for (int frame = 0; frame < kLeaveFrames && kt.running; ++frame) Bios_Render();
}
