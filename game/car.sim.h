// The route run's simulation: everything that moves during a run, advanced
// one frame at a time from that frame's two button counters. It draws
// nothing, plays nothing and knows no platform; Mode_Game reads the run state
// and the per-frame events to draw the road and call the sound cues.
//
// A run depends only on the route seed and the buttons of every frame, which
// is what lets a replay reproduce it: all motion is integer arithmetic in the
// route units (columns, 1/256 pixel slopes, 1/65536 column per frame speeds),
// every random draw goes through the run's route context in a fixed order, and
// the one floating-point value that steers the run, the tilt, comes from
// PortAtan2 (common/portmath.h), which gives the same bits on every platform
// where the C library's atan2 need not.
//
// A run reads nothing but its own record and its route context (the route
// table and the route seed), so runs on contexts of their own may go on at
// the same time on different threads; the game's runs use gCourseContext.
#ifndef VANTOR_GAME_CAR_SIM_H
#define VANTOR_GAME_CAR_SIM_H

#include <cstdint>

#include "game/car.course.h"

enum : int {
    kCarSimColumns = 320,
    kCarSimCarColumn = 120,      // the car's screen column at position 0
    kCarSimGroundY = 115 * 256,  // ground line under the car, 1/256 pixel
    kCarSimSignSlots = 16,
    kCarSimStartBoardColumn = 240,
    kCarSimDebrisCount = 6,
    kCarSimFinishFrames = 250,  // finish countdown
    kCarSimCoastFrames = 90,    // controls are ignored for the last 89 frames
    kCarSimDemoFrames = 1320,   // a demo run lasts at most 22 s of run time
};

// Speeds in 1/65536 column per frame; 6068 is 1 km/h.
enum : int32_t {
    kCarSimKmh = 6068,
    kCarSimMinSpeed = -524288,     // -86.4 km/h
    kCarSimMaxSpeed = 4194304,     // 691.2 km/h
    kCarSimTakeOffSpeed = 262144,  // 43.2 km/h: faster than this leaves a crest
};

// A change of tilt this large (3.14 / 3 radians) in one frame breaks the car.
const double kCarSimCrashTilt = 1.0466666;

// The run states; a run loop runs while the state is below kCarSimLeave.
enum CarSimState : int32_t {
    kCarSimDriving = 0,
    kCarSimCrashed = 1,
    kCarSimEnded = 3,
    kCarSimLeave = 4,
    kCarSimRetry = 5,
};

// What happened in the last CarSim_Step, for the display and the sound cues.
enum : uint32_t {
    kCarSimEvLanded = 1u << 0,  // landed from high enough to be heard: landVolume
    kCarSimEvTookOff = 1u << 1,
    kCarSimEvCrashed = 1u << 2,        // the tilt broke the car (state becomes crashed)
    kCarSimEvDebrisStart = 1u << 3,    // first crashed frame: the crash sound starts
    kCarSimEvFinishReached = 1u << 4,  // the finish countdown started: show "FINISH!!"
    kCarSimEvFinished = 1u << 5,       // the finish countdown ran out
    kCarSimEvSign = 1u << 6,           // a road sign was put up at the right edge
    kCarSimEvCovered = 1u << 7,        // show the covered-distance message: coveredBlock
    kCarSimEvRolledOff = 1u << 8,      // the car rolled off the left edge
    kCarSimEvDemoTimeUp = 1u << 9,     // a demo's run time is over
    kCarSimEvColumns = 1u << 10,       // the road scrolled at least one column
};

struct CarSimSignRec {
    int32_t kind;    // 0 free slot
    int32_t column;  // screen column of the post
};

struct CarSimDebrisRec {
    int32_t x, y;    // 1/256 pixel
    int32_t vx, vy;  // vx 0: the piece has fallen off the screen
};

struct CarSimRec {
    // Set by CarSim_Start.
    CourseContextRec* context;  // the routes it runs on and the seed it draws from
    int32_t routeIndex;
    int32_t demo;

    int32_t state;   // CarSimState
    int32_t frames;  // frames spent in the current state
    int32_t previousState;

    int32_t speed;          // 1/65536 column per frame
    int32_t position;       // sub-column position, 1/256 column
    uint32_t distance;      // columns scrolled since the start
    int32_t altitude;       // sum of the slopes under the car
    int32_t air;            // 0 on the ground, negative: height above the ground
    int32_t verticalSpeed;  // in flight: slope-equivalent, positive downward
    int32_t lowestAir;      // most negative air of the current flight
    int32_t wasAirborne;
    double angle;  // tilt in radians
    double previousAngle;
    // The arc tangent the tilt is worked out with. Null, as CarSim_StartWith
    // leaves it, is PortAtan2; another one is only ever set to compare runs
    // under it with the game's.
    double (*arcTangent)(double y, double x);

    uint32_t timer;  // run time in frames
    int32_t clockRunning;
    int32_t finishCountdown;
    int32_t finished;
    int32_t bounce;  // the car sprite's one-pixel jitter

    int32_t accelerate;  // this frame's controls
    int32_t brake;
    int32_t startLatch;  // button 1 counts only after it was released once

    int32_t autopilotMode;  // demo: 0 idle, 1 accelerating, 2 braking
    int32_t cruiseKmh;      // demo: cruise speed D

    int32_t slope[kCarSimColumns];   // column 319 is the newest
    int32_t height[kCarSimColumns];  // ground line, 1/256 pixel
    // Non-zero for a run that is never drawn (a replay re-run to check it):
    // only the car's own column of the ground line is kept, which is all the
    // run itself reads. Set after CarSim_StartWith, which clears it.
    int32_t undrawn;
    CourseReaderRec reader;

    CarSimSignRec signs[kCarSimSignSlots];

    CarSimDebrisRec debris[kCarSimDebrisCount];
    int32_t debrisCount;

    // Events of the last step (kCarSimEv* bits) and their values.
    uint32_t events;
    int32_t landVolume;     // with kCarSimEvLanded: 0..1024
    uint32_t coveredBlock;  // with kCarSimEvCovered: the 100 m block
    int32_t lastSignKind;   // with kCarSimEvSign: the newest sign's kind
};

// Starts a run of the route on the context: sets the context's seed to
// `seed`, draws the demo's cruise speed from it (demo only), resets every
// field and the route reader and puts up the route board at column 240. The
// first CarSim_Step is the run's first driving frame. No other draw from the
// context may come between this call and that frame; a replay restores its
// recorded seed before this call and passes it. The start latch is set here
// and kept by the first frame only while button 1 is still held. The context
// must outlive the run. Returns 0, or kErrParam for a route index outside
// 0..39 or a null record or context.
short CarSim_StartWith(CarSimRec* sim, CourseContextRec* context, int routeIndex, uint32_t seed,
                       int demo);

// CarSim_StartWith on the game's context (gCourseContext, seed gRouteSeed).
short CarSim_Start(CarSimRec* sim, int routeIndex, uint32_t seed, int demo);

// Advances exactly one frame with that frame's button counters (1 just
// pressed, above 0 held, -1 just released, 0 up); button 1 accelerates,
// button 0 brakes. Driving and crashed frames move the run; in the ended
// state a demo leaves at once and anything else is left to the caller
// (retry offer), which may set `state` itself. A demo leaves on a press of
// either button. Ends with the frame bookkeeping: frames counts up and
// restarts at 0 when the state changed. Does nothing once the state is
// kCarSimLeave or above.
void CarSim_Step(CarSimRec* sim, int button0Counter, int button1Counter);

// CarSim_Step in its two halves, for a caller that draws and sounds the frame
// between them (the frame's drawing sees the state's frame count before it
// moves on): the state's work with the demo's leave-on-press, then the frame
// bookkeeping.
void CarSim_StepState(CarSimRec* sim, int button0Counter, int button1Counter);
void CarSim_EndFrame(CarSimRec* sim);

// The car's screen column: 120 plus the whole columns of its position.
int32_t CarSim_CarColumn(const CarSimRec* sim);

// Whole metres the run has covered: the route's shown length for a finished
// route with a finish, else the distance counter / 20.
uint32_t CarSim_RecordMetres(const CarSimRec* sim);

// Puts a road sign into the first free slot, at column 320 when column is
// negative; dropped when every slot is taken. Moving signs left frees those
// that pass column -16.
void CarSim_PutSign(CarSimRec* sim, int kind, int column);
void CarSim_MoveSigns(CarSimRec* sim, int step);

// The landing volume of a flight whose lowest air was `lowestAir`: silent up
// to 4 pixels high, else (16 + whole pixels) x 32, at most 1024.
int32_t CarSim_LandingVolume(int32_t lowestAir);

// The tilt of a slope (1/256 pixel a column) in radians: PortAtan2(slope,
// 256), the same bits on every platform. What every run without an arc
// tangent of its own works out.
double CarSim_Tilt(int32_t slope);

#endif
