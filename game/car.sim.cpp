// The route run's simulation (see car.sim.h). The order of the steps inside a
// frame matters as much as the arithmetic: the route generators, the car's
// bounce, the random-route signs and the crash debris all draw from the one
// route seed, and a replay only reproduces a run when every draw happens at
// the same point of the same frame.
#include "game/car.sim.h"

#include <cmath>
#include <cstring>

#include "common/kterrors.h"
#include "common/portmath.h"

namespace {

// Speed bands of the accelerator: the faster the car, the less it gains.
struct AccelBand {
    int32_t below;
    int32_t gain;
};
const AccelBand kAccelBands[] = {
    {819180, 2048},  // 135 km/h
    {861656, 1792},  // 142
    {904132, 1536},  // 149
    {946608, 1280},  // 156
    {989084, 1024},  // 163
    {1031560, 768},  // 170
    {1080104, 512},  // 178
    {1116512, 256},  // 184
    {1183260, 128},  // 195: no gain from here on
};

const int32_t kBrakeStep = 4096;
const int32_t kCoastStep = 512;
const int32_t kSlopeToSpeed = 16;       // gravity along the slope
const int32_t kGravity = 10;            // vertical speed gained per frame in flight
const double kAngleUnit = 256.0;        // slopes are 1/256 pixel per column
const int32_t kAudibleLanding = -1024;  // 4 pixels
const int32_t kLandingVolumeMax = 1024;
const int32_t kDebrisGravity = 80;
const int32_t kDebrisFloor = 64000;  // 250 pixels: the piece is gone
const int32_t kSignGone = -16;
const int32_t kDemoUpperKmh = 75;   // the autopilot brakes above this
const int32_t kDemoResumeKmh = 65;  // ... until below this
const int32_t kDemoBandKmh = 5;     // it accelerates up to D + 5

int32_t Clamp(int32_t value, int32_t low, int32_t high) {
    return value < low ? low : (value > high ? high : value);
}

// Arithmetic right shifts, spelled out so they hold for negative values on
// every compiler (C++17 leaves them implementation-defined).
int32_t ShiftRight(int32_t value, int bits) {
    return value >= 0 ? (value >> bits) : -(((-(value + 1)) >> bits) + 1);
}

// The altitude only moves the background; a route with extreme slopes may
// run it past 32 bits, where it wraps instead of overflowing.
int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

bool Held(int counter) { return counter > 0; }

// The tilt of a slope (or of the vertical speed, a slope of the flight). The
// arc tangent is the one that gives the same bits on every platform, so a
// replay made on one machine breaks apart, or not, on every other exactly
// where it did.
double Tilt(const CarSimRec* sim, int32_t slope) {
    if (sim->arcTangent != nullptr) return sim->arcTangent(static_cast<double>(slope), kAngleUnit);
    return CarSim_Tilt(slope);
}

// PortAtan2 is exact but slow (about 0.2 us a call), and runs ask it for the
// same small slopes frame after frame. Those come from a table that
// PortAtan2 itself filled, so every tilt keeps its bits.
const int32_t kTiltTableLimit = 4096;  // slopes of up to 16 pixels a column

struct TiltTable {
    double tilt[2 * kTiltTableLimit + 1];
    TiltTable() {
        for (int32_t n = -kTiltTableLimit; n <= kTiltTableLimit; ++n) {
            tilt[n + kTiltTableLimit] = PortAtan2(static_cast<double>(n), kAngleUnit);
        }
    }
};

int32_t Rand(CarSimRec* sim, int32_t n) {
    return static_cast<int32_t>(Course_RandRange(sim->context, n));
}

// ---- the route reader's hand-over -----------------------------------------

void SinkPutSign(void* user, int kind) {
    CarSimRec* sim = static_cast<CarSimRec*>(user);
    CarSim_PutSign(sim, kind, -1);
    sim->events |= kCarSimEvSign;
    sim->lastSignKind = kind;
}

void SinkShowCovered(void* user, uint32_t block) {
    CarSimRec* sim = static_cast<CarSimRec*>(user);
    sim->events |= kCarSimEvCovered;
    sim->coveredBlock = block;
}

CourseSink MakeSink(CarSimRec* sim) {
    CourseSink sink;
    sink.user = sim;
    sink.PutSign = SinkPutSign;
    sink.ShowCovered = SinkShowCovered;
    return sink;
}

// ---- driving ----------------------------------------------------------------

void ReadControls(CarSimRec* sim, int button0, int button1) {
    sim->startLatch = (sim->startLatch != 0 && Held(button1)) ? 1 : 0;
    sim->brake = Held(button0) ? 1 : 0;
    sim->accelerate = 0;
    if (sim->startLatch == 0 && !sim->demo) sim->accelerate = Held(button1) ? 1 : 0;
}

void RunAutopilot(CarSimRec* sim) {
    const int32_t speed = sim->speed;
    switch (sim->autopilotMode) {
    case 0:
        if (speed < sim->cruiseKmh * kCarSimKmh) sim->autopilotMode = 1;
        if (speed > kDemoUpperKmh * kCarSimKmh) sim->autopilotMode = 2;
        break;
    case 1:
        sim->accelerate = 1;
        if (speed > (sim->cruiseKmh + kDemoBandKmh) * kCarSimKmh) sim->autopilotMode = 0;
        break;
    default:
        sim->brake = 1;
        if (speed < kDemoResumeKmh * kCarSimKmh) sim->autopilotMode = 0;
        break;
    }
}

int32_t AccelerationAt(int32_t speed) {
    for (const AccelBand& band : kAccelBands) {
        if (speed < band.below) return band.gain;
    }
    return 0;
}

// The slope under the car. A driving car never stands left of the screen (it
// ends the run on the frame it rolls off), but a caller that puts a finished
// run back on the road must not make us read outside the columns.
int32_t SlopeUnderCar(const CarSimRec* sim) {
    const int32_t column = CarSim_CarColumn(sim);
    if (column < 0 || column >= kCarSimColumns) return 0;
    return sim->slope[column];
}

void MoveOnGround(CarSimRec* sim) {
    const int32_t slope = SlopeUnderCar(sim);
    int32_t speed = sim->speed + slope * kSlopeToSpeed;
    if (sim->brake) {
        speed -= Clamp(speed, -kBrakeStep, kBrakeStep);
    } else if (sim->accelerate) {
        speed += AccelerationAt(speed);
    } else {
        speed -= Clamp(speed, -kCoastStep, kCoastStep);
    }
    sim->speed = Clamp(speed, kCarSimMinSpeed, kCarSimMaxSpeed);
    sim->angle = Tilt(sim, slope);
}

void MoveInAir(CarSimRec* sim) {
    sim->verticalSpeed += kGravity;
    sim->angle = Tilt(sim, sim->verticalSpeed);
}

// A fast car scrolls the road by up to 64 columns a frame. Moving the whole
// screen of slopes once per column made that the run's main cost, so a
// frame's new columns are laid behind a copy of the screen instead, and the
// screen moves once when the frame's steps are done. Every step still sees
// exactly the slopes it would see had the screen moved each time.
struct SlopeScroll {
    int32_t columns[2 * kCarSimColumns];
    int first;  // where the screen's column 0 is
};

void StartScroll(SlopeScroll* scroll, const CarSimRec* sim) {
    std::memcpy(scroll->columns, sim->slope, sizeof(sim->slope));
    scroll->first = 0;
}

// Scrolls one column in at the right edge; returns the screen's slopes.
const int32_t* ScrollIn(SlopeScroll* scroll, int32_t slope) {
    if (scroll->first == kCarSimColumns) {
        std::memmove(scroll->columns, scroll->columns + kCarSimColumns,
                     sizeof(scroll->columns[0]) * kCarSimColumns);
        scroll->first = 0;
    }
    scroll->columns[scroll->first + kCarSimColumns] = slope;
    scroll->first += 1;
    return scroll->columns + scroll->first;
}

void EndScroll(const SlopeScroll* scroll, CarSimRec* sim) {
    std::memcpy(sim->slope, scroll->columns + scroll->first, sizeof(sim->slope));
}

// One column of road scrolls in at the right edge as the car advances.
void StepColumn(CarSimRec* sim, SlopeScroll* scroll) {
    const CourseSink sink = MakeSink(sim);
    int finishReached = 0;
    const int32_t s = Course_ReadColumn(sim->context, &sim->reader, sim->routeIndex, sim->distance,
                                        &sink, &finishReached);
    if (finishReached && sim->finishCountdown < 1) {
        sim->finishCountdown = kCarSimFinishFrames;
        sim->events |= kCarSimEvFinishReached;
    }

    const int32_t* screen = ScrollIn(scroll, s);

    if (sim->distance & 1u) sim->bounce = Rand(sim, 2);

    const int32_t under = screen[kCarSimCarColumn];
    const int32_t ahead = screen[kCarSimCarColumn + 1];
    if (sim->air == 0 && ahead > under && sim->speed > kCarSimTakeOffSpeed) {
        sim->verticalSpeed = under;
        sim->air = -1;
    } else if (sim->air < 0) {
        sim->air -= under - sim->verticalSpeed;
        sim->bounce = 0;
    }

    sim->altitude = WrapAdd(sim->altitude, under);
    sim->distance += 1;
    CarSim_MoveSigns(sim, 1);
    sim->events |= kCarSimEvColumns;
}

void ComputeGroundLine(CarSimRec* sim) {
    int32_t* height = sim->height;
    height[kCarSimCarColumn] = kCarSimGroundY;
    for (int i = kCarSimCarColumn + 1; i < kCarSimColumns; ++i) {
        height[i] = height[i - 1] + sim->slope[i];
    }
    for (int i = kCarSimCarColumn - 1; i >= 0; --i) {
        height[i] = height[i + 1] - sim->slope[i];
    }
}

void TrackFlight(CarSimRec* sim) {
    if (sim->air < sim->lowestAir) sim->lowestAir = sim->air;
    const int32_t airborne = sim->air < 0 ? 1 : 0;
    if (airborne == sim->wasAirborne) return;
    sim->wasAirborne = airborne;
    if (airborne) {
        sim->lowestAir = 0;
        sim->events |= kCarSimEvTookOff;
        return;
    }
    const int32_t volume = CarSim_LandingVolume(sim->lowestAir);
    if (volume > 0) {
        sim->landVolume = volume;
        sim->events |= kCarSimEvLanded;
    }
    sim->lowestAir = 0;
}

void RunFinishCountdown(CarSimRec* sim) {
    if (sim->finishCountdown == 0) return;
    sim->clockRunning = 0;
    sim->finishCountdown -= 1;
    if (sim->finishCountdown < 1) {
        sim->state = kCarSimLeave;
        sim->finished = 1;
        sim->events |= kCarSimEvFinished;
    }
}

void DriveFrame(CarSimRec* sim, int button0, int button1) {
    ReadControls(sim, button0, button1);
    if (sim->demo) RunAutopilot(sim);
    if (sim->finishCountdown >= 1 && sim->finishCountdown < kCarSimCoastFrames) {
        sim->accelerate = 0;
        sim->brake = 0;
    }
    if (sim->timer == 0 && sim->accelerate) sim->clockRunning = 1;

    if (sim->air < 0) {
        MoveInAir(sim);
    } else {
        MoveOnGround(sim);
    }

    sim->position += ShiftRight(sim->speed, 8);
    if (sim->position >= 256) {
        SlopeScroll scroll;
        StartScroll(&scroll, sim);
        while (sim->position >= 256) {
            StepColumn(sim, &scroll);
            sim->position -= 256;
        }
        EndScroll(&scroll, sim);
    }
    if (sim->air > 0) sim->air = 0;

    // The whole line is for drawing; the run reads only the car's column,
    // which never moves. A checking re-run saves most of its time here.
    if (sim->undrawn) {
        sim->height[kCarSimCarColumn] = kCarSimGroundY;
    } else {
        ComputeGroundLine(sim);
    }
    const CourseSink sink = MakeSink(sim);
    Course_FrameSigns(sim->context, &sim->reader, sim->routeIndex, sim->distance, &sink);
    TrackFlight(sim);

    if (CarSim_CarColumn(sim) < 0) {
        sim->state = kCarSimEnded;
        sim->events |= kCarSimEvRolledOff;
    }
    if (std::fabs(sim->previousAngle - sim->angle) >= kCarSimCrashTilt) {
        sim->angle = sim->previousAngle;
        sim->state = kCarSimCrashed;
        sim->events |= kCarSimEvCrashed;
    }
    RunFinishCountdown(sim);
    sim->timer += static_cast<uint32_t>(sim->clockRunning);
    if (sim->demo && sim->timer > static_cast<uint32_t>(kCarSimDemoFrames)) {
        sim->state = kCarSimEnded;
        sim->events |= kCarSimEvDemoTimeUp;
    }
    sim->previousAngle = sim->angle;
}

// ---- crashed ----------------------------------------------------------------

void StartDebris(CarSimRec* sim) {
    for (CarSimDebrisRec& piece : sim->debris) {
        piece.x = kCarSimCarColumn * 256;
        piece.y = sim->height[kCarSimCarColumn];
        piece.vx = (Rand(sim, 5) + 1) * 256;
        piece.vy = (Rand(sim, 4) - 6) * 256;
    }
    sim->debrisCount = kCarSimDebrisCount;
    sim->events |= kCarSimEvDebrisStart;
}

void CrashFrame(CarSimRec* sim) {
    if (sim->frames == 0) StartDebris(sim);
    for (CarSimDebrisRec& piece : sim->debris) {
        if (piece.vx == 0) continue;
        piece.x += piece.vx;
        piece.y += piece.vy;
        piece.vy += kDebrisGravity;
        if (piece.y > kDebrisFloor) {
            piece.vx = 0;
            sim->debrisCount -= 1;
            if (sim->debrisCount < 1) sim->state = kCarSimEnded;
        }
    }
}

}  // namespace

short CarSim_StartWith(CarSimRec* sim, CourseContextRec* context, int routeIndex, uint32_t seed,
                       int demo) {
    if (sim == nullptr || context == nullptr || routeIndex < 0 || routeIndex >= kCourseCount) {
        return kErrParam;
    }
    context->seed = seed;
    const int32_t cruise = demo ? static_cast<int32_t>(Course_RandRange(context, 30)) + 40 : 0;

    std::memset(sim, 0, sizeof(*sim));
    sim->context = context;
    sim->routeIndex = routeIndex;
    sim->demo = demo ? 1 : 0;
    sim->cruiseKmh = cruise;
    Course_ResetReader(&sim->reader);
    CarSim_PutSign(sim, 1, kCarSimStartBoardColumn);
    // Button 1 held from the menu must be released before it accelerates; the
    // first frame keeps the latch only while it is still held.
    sim->startLatch = 1;
    return kNoErr;
}

short CarSim_Start(CarSimRec* sim, int routeIndex, uint32_t seed, int demo) {
    return CarSim_StartWith(sim, &gCourseContext, routeIndex, seed, demo);
}

void CarSim_StepState(CarSimRec* sim, int button0Counter, int button1Counter) {
    if (sim == nullptr || sim->state >= kCarSimLeave) return;
    sim->events = 0;
    switch (sim->state) {
    case kCarSimDriving:
        DriveFrame(sim, button0Counter, button1Counter);
        break;
    case kCarSimCrashed:
        CrashFrame(sim);
        break;
    case kCarSimEnded:
        if (sim->demo) sim->state = kCarSimLeave;
        break;
    default:
        break;
    }
    if (sim->demo && (button0Counter == 1 || button1Counter == 1)) sim->state = kCarSimLeave;
}

void CarSim_EndFrame(CarSimRec* sim) {
    if (sim == nullptr) return;
    sim->frames += 1;
    if (sim->state != sim->previousState) {
        sim->frames = 0;
        sim->previousState = sim->state;
    }
}

void CarSim_Step(CarSimRec* sim, int button0Counter, int button1Counter) {
    if (sim == nullptr || sim->state >= kCarSimLeave) return;
    CarSim_StepState(sim, button0Counter, button1Counter);
    CarSim_EndFrame(sim);
}

int32_t CarSim_CarColumn(const CarSimRec* sim) {
    return kCarSimCarColumn + ShiftRight(sim->position, 8);
}

uint32_t CarSim_RecordMetres(const CarSimRec* sim) {
    const int32_t length = sim->context->table->length[sim->routeIndex];
    if (sim->finished && length >= 0) {
        return static_cast<uint32_t>(length + kCourseLeadInMetres);
    }
    return sim->distance / kCourseColumnsPerMetre;
}

void CarSim_PutSign(CarSimRec* sim, int kind, int column) {
    for (CarSimSignRec& sign : sim->signs) {
        if (sign.kind != 0) continue;
        sign.kind = kind;
        sign.column = column < 0 ? kCarSimColumns : column;
        return;
    }
}

// Runs for every slot on every column the road scrolls, so it has no
// branches: a free slot keeps its column, a post that leaves frees its slot.
void CarSim_MoveSigns(CarSimRec* sim, int step) {
    for (CarSimSignRec& sign : sim->signs) {
        const int32_t live = sign.kind != 0 ? 1 : 0;
        const int32_t column = sign.column - step * live;
        sign.column = column;
        sign.kind = column < kSignGone ? 0 : sign.kind;
    }
}

double CarSim_Tilt(int32_t slope) {
    if (slope < -kTiltTableLimit || slope > kTiltTableLimit) {
        return PortAtan2(static_cast<double>(slope), kAngleUnit);
    }
    // Filled once, by the first run of the process (about 2 ms); C++ makes
    // every other thread wait for it.
    static const TiltTable table;
    return table.tilt[slope + kTiltTableLimit];
}

int32_t CarSim_LandingVolume(int32_t lowestAir) {
    if (lowestAir >= kAudibleLanding) return 0;
    const int32_t volume = (16 - ShiftRight(lowestAir, 8)) * 32;
    return volume > kLandingVolumeMax ? kLandingVolumeMax : volume;
}
