// Everything a route run puts on the screen: scenery bands, ground and road
// line, road signs, the car and its debris, the dashboard (timer, odometer
// wheels, speedometer needle), the demo and replay notices, the failure and
// retry texts, and the blinking message line with its beep. All drawing goes
// into kt.screen with the images the boot loaded (car.graphics.h); nothing here
// changes the run itself.
#ifndef VANTOR_GAME_CAR_RUNDRAW_H
#define VANTOR_GAME_CAR_RUNDRAW_H

#include <cstdint>

#include "game/car.sim.h"

// Palette indices of the run's drawing.
enum : unsigned char {
    kRunColourSky = 0x42,
    kRunColourBelowFar = 0x44,
    kRunColourBelowNear = 0x43,
    kRunColourGroundA = 0x40,
    kRunColourGroundB = 0x41,
    kRunColourRoad = 0x45,
    kRunColourNeedle = 0x23,
    kRunColourMessage = 0xC0,
    kRunColourDemo = 0xF3,
    kRunColourFailed = 0xF5,
    kRunColourRetry = 0xF7,
    kRunColourCountdown = 0xF2,
};

// A route's number board: a cell of gLayer_Car shown on the route's first
// road sign, in the route selection and over its hall of fame.
enum : int32_t { kRunBoardSize = 32 };
void Mode_Game_RouteBoardCell(int routeIndex, int32_t* x, int32_t* y);

// Scenery of the driving, crashed and ended states: sky, far band, near
// band, the road signs, the ground columns and the road line.
void Mode_Game_DrawScenery(const CarSimRec* sim);
// The road signs over the ground line `heights` (320 columns, 1/256 pixel),
// lowered by air; a sign outside the screen uses the nearest column.
void Mode_Game_DrawRdSign(const CarSimSignRec* signs, const int32_t* heights, int air,
                          int routeIndex);
// The car at its column, turned by its tilt, brake lights blinking on odd
// frames of the state while braking. In the one frame in which it has rolled
// off the left edge it stands on the first column's ground.
void Mode_Game_DrawCar(const CarSimRec* sim);
// The six crash pieces, turned by the car's last tilt.
void Mode_Game_DrawDebris(const CarSimRec* sim);
// "failed." (no retry offered, or before frame 90 of the ended state), else
// "Retry?" with the countdown digit.
void Mode_Game_DrawFailure(int retryOffered, int frames, int countdown);

// The speedometer needle's next value (km/h of needle travel, 0.0 at the
// start of every run) chasing the car's speed.
double Mode_Game_NeedleStep(double needle, int32_t speed, int32_t air);
// The seven timer digits, left to right, for a timer in frames.
void Mode_Game_TimerDigits(uint32_t timer, int digits[7]);
// Where the odometer wheel `wheel` (0 = hundreds of km .. 4 = tens of
// metres) puts its strip's top edge for distance d in columns.
int32_t Mode_Game_OdometerTop(int wheel, uint32_t distance);
// Dashboard panel, timer, odometer and the needle (advanced by one step).
void Mode_Game_DrawDashboard(uint32_t timer, uint32_t distance, int32_t speed, int32_t air,
                             double* needle);
// The blinking "DEMO" / "Press Button" notice and the "REPLAY" notice.
void Mode_Game_DrawNotices(int demo, int replay);

// The message line. With a text: (re)starts it for duration frames, centred,
// beeping unless quiet, then ticks. With no text and duration 0: one tick
// (draw, beep, count down). With duration negative: cleared at once, beep
// silenced.
void Mode_Game_CenteredImposer(const char* text, int duration, int quiet);

#endif
