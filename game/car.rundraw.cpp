// Drawing of the route run. Every routine here reads the run state and the
// boot's images and writes kt.screen (and, for the message line's beep,
// synthesizer channel 8); none of them feeds anything back into the run, so
// a replay stays exact whatever is drawn.
#include "game/car.rundraw.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/frames.h"
#include "common/qstring.h"
#include "engine/ktcore.h"
#include "game/car.graphics.h"
#include "game/car.sound.h"

namespace {

// ---- screen geometry --------------------------------------------------------

const int32_t kScreenWidth = 320;
const int32_t kScreenBottom = 240;

// Background bands: the far pattern moves with 1/32 of the altitude and 1/8
// of the distance, the near one with 1/16 and 1/4, which gives the hills
// their depth.
const int32_t kSkyDepth = 64;  // sky below the far band's reference row
const int32_t kFarBandTop = -32;
const int32_t kFarBandBottom = 96;
const int32_t kNearBandTop = -28;
const int32_t kNearBandBottom = 100;

// Ground stripes: bit 5 of (distance + column) picks the colour, so the
// stripes are 32 columns wide and scroll with the road.
const uint32_t kGroundStripeBit = 1u << 5;

// ---- sprite cells of gLayer_Car ---------------------------------------------

const int32_t kCarCellX = 0;
const int32_t kCarBrakeCellX = 32;
const int32_t kCarCellSize = 32;
const int32_t kCarLift = 15;      // the car's centre above its ground line
const double kCarTiltLift = 6.0;  // a tilted car lifts by |angle| x 6 pixels

const int32_t kPostCellX = 64;
const int32_t kPostCellY = 32;
const int32_t kPostCellSize = 32;
const int32_t kPostLeft = 16;  // the post's column is the cell's centre
const int32_t kPostLift = 30;

const int32_t kBoardCellsPerRow = 8;
const int32_t kBoardCellY = 64;
const int32_t kWideSignSize = 32;  // route boards and kinds 64..79
const int32_t kWideSignLeft = 16;
const int32_t kWideSignLift = 62;
const int32_t kTallSignWidth = 16;  // kinds 2, 3 and 32..63
const int32_t kTallSignHeight = 64;
const int32_t kTallSignLeft = 8;
const int32_t kTallSignLift = 78;
const int32_t kSign2CellX = 112;
const int32_t kSign3CellX = 96;
const int32_t kTallSignRowY = 192;  // kinds 32..63
const int32_t kWideSignRowY = 160;  // kinds 64..79

// ---- dashboard --------------------------------------------------------------

const int32_t kPanelTop = 165;
const int32_t kPanelHeight = 75;

const int32_t kTimerDigitCellX = 378;
const int32_t kTimerDigitCellY = 3;
const int32_t kTimerDigitPitch = 20;
const int32_t kTimerDigitWidth = 10;
const int32_t kTimerDigitHeight = 14;
const int32_t kTimerRow = 219;
const int32_t kTimerColumns[7] = {215, 227, 239, 255, 267, 283, 295};

const int32_t kOdometerTop = 216;
const int32_t kOdometerBottom = 236;
const int32_t kOdometerDigitHeight = 20;

// One odometer wheel: where it sits, which strip fills it, how many columns
// one step of its digit is, and the window before its change in which it
// rolls into the next digit.
struct OdometerWheel {
    int32_t left;
    int32_t right;
    int strip;
    uint32_t columnsPerDigit;  // 0: the wheel rolls continuously
};

const OdometerWheel kOdometerWheels[5] = {
    {98, 114, 1, 2000000},  // hundreds of km
    {114, 130, 1, 200000},  // tens of km
    {130, 148, 0, 20000},   // km
    {148, 164, 2, 2000},    // hundreds of metres
    {164, 180, 2, 0},       // tens of metres
};

// A wheel starts to roll in the last 200 columns (10 m) before its digit
// changes and moves one pixel per 10 columns of the tens wheel's travel.
const uint32_t kRollWindow = 200;
const uint32_t kColumnsPerRollPixel = 10;

const int32_t kNeedleHubX = 39;
const int32_t kNeedleHubY = 209;
const double kNeedleLength = 30.0;
const double kNeedleTail = 8.0;
const double kNeedleMaxKmh = 187.0;
const double kNeedleDeadKmh = 5.0;  // the needle rests below this speed

// ---- texts ------------------------------------------------------------------

const int32_t kNoticeX = 56;
const int32_t kNoticeY = 150;
const int32_t kReplayNoticeXY = 2;
const int32_t kFailureY = 90;
const int32_t kCountdownY = 130;
const int32_t kRetryOfferFrame = 90;
const int32_t kMessageY = 30;

// The message line's beep.
const int kBeepChannel = kSoundChanBeep;
const int16_t kBeepPitch = 0x5000;
const int16_t kBeepWarblePitch = 0x5300;
const int16_t kBeepVolume = 0x340;

// ---- message line -----------------------------------------------------------

// One message line for the whole program. The text is our own copy, so the
// caller may reuse its buffer as soon as the call returns.
struct MessageLine {
    QString text;
    int32_t framesLeft = 0;
    int32_t x = 0;
    int beep = 0;
};

MessageLine& TheMessage() {
    static MessageLine message;
    return message;
}

void SilenceBeep() {
    KtSynthChanStat& channel = kt.synth.channels[kBeepChannel];
    channel.flags = 0;
    channel.volume = 0;
}

// ---- helpers ----------------------------------------------------------------

int32_t ClampColumn(int32_t column) {
    if (column < 0) return 0;
    if (column >= kScreenWidth) return kScreenWidth - 1;
    return column;
}

// The screen row of a column's ground line, lowered by the car's flight so
// the road sinks under a flying car while the car keeps its place.
int32_t GroundRow(const int32_t* heights, int32_t column, int32_t air) {
    const int64_t lowered = static_cast<int64_t>(heights[ClampColumn(column)]) - air;
    return static_cast<int32_t>(lowered >> 8);
}

// The vertical line from below the screen's bottom edge up to `top`: the
// pixels rows max(top, 0) to the last row, which is what a Line from
// (x, 240) up to (x, top) draws, without walking the rows of a ground line
// that lies far below the screen.
void FillColumnUpTo(KtLayer& target, int32_t x, int32_t top, unsigned char colour) {
    if (target.pixels == nullptr || x < 0 || x >= target.width) return;
    int32_t row = top < 0 ? 0 : top;
    const int32_t bottom = target.height < kScreenBottom ? target.height : kScreenBottom;
    if (row >= bottom) return;
    unsigned char* p = target.pixels + static_cast<size_t>(row) * target.pitch + x;
    for (; row < bottom; ++row, p += target.pitch) *p = colour;
}

void PlotPicture(int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy) {
    gLayer_Car.Plot(kt.screen, sx, sy, dx, dy, w, h);
}

// The picture of one sign kind above its post (x the post's column, y the
// ground row under it). Kinds without a picture show the post alone.
void DrawSignPicture(int kind, int32_t x, int32_t y, int routeIndex) {
    if (kind == 1) {
        if (routeIndex < 0) return;
        int32_t cellX = 0, cellY = 0;
        Mode_Game_RouteBoardCell(routeIndex, &cellX, &cellY);
        PlotPicture(cellX, cellY, kWideSignSize, kWideSignSize, x - kWideSignLeft,
                    y - kWideSignLift);
    } else if (kind == 2 || kind == 3) {
        PlotPicture(kind == 2 ? kSign2CellX : kSign3CellX, 0, kTallSignWidth, kTallSignHeight,
                    x - kTallSignLeft, y - kTallSignLift);
    } else if (kind >= 32 && kind <= 63) {
        PlotPicture(kTallSignWidth * (kind - 32), kTallSignRowY, kTallSignWidth, kTallSignHeight,
                    x - kTallSignLeft, y - kTallSignLift);
    } else if (kind >= 64 && kind <= 79) {
        PlotPicture(kWideSignSize * (kind - 64), kWideSignRowY, kWideSignSize, kWideSignSize,
                    x - kWideSignLeft, y - kWideSignLift);
    }
}

void DrawTimer(uint32_t timer) {
    int digits[7];
    Mode_Game_TimerDigits(timer, digits);
    for (int i = 0; i < 7; ++i) {
        gLayer_Bkg.Copy(kt.screen, kTimerDigitCellX,
                        kTimerDigitCellY + kTimerDigitPitch * digits[i], kTimerColumns[i],
                        kTimerRow, kTimerDigitWidth, kTimerDigitHeight);
    }
}

void DrawOdometer(uint32_t distance) {
    for (int wheel = 0; wheel < 5; ++wheel) {
        const OdometerWheel& w = kOdometerWheels[wheel];
        gLayer_Trip[w.strip].TiledCopy(kt.screen, w.left, kOdometerTop, w.right, kOdometerBottom,
                                       w.left, Mode_Game_OdometerTop(wheel, distance));
    }
}

void DrawNeedle(double needle) {
    const double a = needle * 3.14159 * (1.0 / 120) + 2.6179916666666667;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const int32_t tipX = static_cast<int32_t>(kNeedleHubX + kNeedleLength * c);
    const int32_t tipY = static_cast<int32_t>(kNeedleHubY + kNeedleLength * s);
    const int32_t tailX = static_cast<int32_t>(kNeedleHubX - kNeedleTail * c);
    const int32_t tailY = static_cast<int32_t>(kNeedleHubY - kNeedleTail * s);
    // Four strokes from a 2x2 block of tails make a needle thick at the hub
    // and thin at the tip.
    kt.screen.Line(tailX, tailY, tipX, tipY, kRunColourNeedle);
    kt.screen.Line(tailX - 1, tailY - 1, tipX, tipY, kRunColourNeedle);
    kt.screen.Line(tailX, tailY - 1, tipX, tipY, kRunColourNeedle);
    kt.screen.Line(tailX - 1, tailY, tipX, tipY, kRunColourNeedle);
}

// One frame of the beep: on for 18 of every 32 frames, warbling between two
// pitches on alternate frames.
void TickBeep() {
    KtSynthChanStat& channel = kt.synth.channels[kBeepChannel];
    if (kt.frameCount % 32 < 18) {
        channel.flags = kKtSynthOn;
        channel.pitch = (kt.frameCount & 1) ? kBeepWarblePitch : kBeepPitch;
        channel.volume = kBeepVolume;
    } else {
        channel.volume = 0;
    }
}

void StartMessage(MessageLine& message, const char* text, int duration, int quiet) {
    // A quiet message that replaces a beeping one would otherwise leave the
    // last beep sounding on channel 8 until it runs out.
    if (message.beep && quiet != 0) SilenceBeep();
    if (message.text.Copy(text, static_cast<int>(std::strlen(text))) != 0) {
        message.framesLeft = 0;  // cannot show it: no memory for the copy
        return;
    }
    message.framesLeft = duration;
    const int64_t width =
        static_cast<int64_t>(gFont20.cellWidth) * static_cast<int64_t>(std::strlen(message.text));
    message.x = static_cast<int32_t>(160 - (width >> 1));
    message.beep = quiet == 0 ? 1 : 0;
}

}  // namespace

// ---- scenery ----------------------------------------------------------------

void Mode_Game_RouteBoardCell(int routeIndex, int32_t* x, int32_t* y) {
    *x = kRunBoardSize * (routeIndex % kBoardCellsPerRow);
    *y = kBoardCellY + kRunBoardSize * (routeIndex / kBoardCellsPerRow);
}

void Mode_Game_DrawScenery(const CarSimRec* sim) {
    if (sim == nullptr) return;
    KtLayer& screen = kt.screen;

    // The bands follow the height the car has climbed (its flight included).
    const int64_t lifted = static_cast<int64_t>(sim->altitude) + sim->air;
    const int32_t y = static_cast<int32_t>(-(lifted >> 8));
    const int32_t yFar = y >> 5;
    const int32_t yNear = y >> 4;
    const uint32_t d = sim->distance;

    screen.PaintRect(0, 0, kScreenWidth, yFar + kSkyDepth, kRunColourSky);
    gLayer_BGPat[0].TiledPlot(screen, 0, yFar + kFarBandTop, kScreenWidth, yFar + kFarBandBottom,
                              -static_cast<int32_t>(d / 8), yFar + kFarBandTop);
    screen.PaintRect(0, yFar + kFarBandBottom, kScreenWidth, kScreenBottom, kRunColourBelowFar);
    gLayer_BGPat[1].TiledPlot(screen, 0, yNear + kNearBandTop, kScreenWidth,
                              yNear + kNearBandBottom, -static_cast<int32_t>(d / 4),
                              yNear + kNearBandTop);
    screen.PaintRect(0, yNear + kNearBandBottom, kScreenWidth, kScreenBottom, kRunColourBelowNear);

    Mode_Game_DrawRdSign(sim->signs, sim->height, sim->air, sim->routeIndex);

    for (int32_t x = 0; x < kScreenWidth; ++x) {
        const bool stripe = ((d + static_cast<uint32_t>(x)) & kGroundStripeBit) != 0;
        FillColumnUpTo(screen, x, GroundRow(sim->height, x, sim->air),
                       stripe ? kRunColourGroundA : kRunColourGroundB);
    }
    int32_t previousRow = GroundRow(sim->height, 0, sim->air);
    for (int32_t x = 1; x < kScreenWidth; ++x) {
        const int32_t row = GroundRow(sim->height, x, sim->air);
        screen.Line(x - 1, previousRow, x, row, kRunColourRoad);
        previousRow = row;
    }
}

void Mode_Game_DrawRdSign(const CarSimSignRec* signs, const int32_t* heights, int air,
                          int routeIndex) {
    if (signs == nullptr || heights == nullptr) return;
    for (int slot = 0; slot < kCarSimSignSlots; ++slot) {
        const CarSimSignRec& sign = signs[slot];
        if (sign.kind == 0) continue;
        const int32_t x = sign.column;
        const int32_t y = GroundRow(heights, x, air);
        PlotPicture(kPostCellX, kPostCellY, kPostCellSize, kPostCellSize, x - kPostLeft,
                    y - kPostLift);
        DrawSignPicture(sign.kind, x, y, routeIndex);
    }
}

void Mode_Game_DrawCar(const CarSimRec* sim) {
    if (sim == nullptr) return;
    const int32_t column = CarSim_CarColumn(sim);
    // In the one frame the car has rolled off the left edge it stands on the
    // nearest ground column, so it leaves the screen on its road.
    const int32_t ground = sim->height[ClampColumn(column)] >> 8;
    const int32_t y = static_cast<int32_t>(ground - kCarLift - sim->bounce -
                                           std::fabs(sim->angle * kCarTiltLift));
    const bool brakeLightsOn = sim->brake != 0 && (sim->frames & 1) != 0;
    gLayer_Car.RotatePlotC(kt.screen, brakeLightsOn ? kCarBrakeCellX : kCarCellX, 0, column, y,
                           kCarCellSize, kCarCellSize, sim->angle);
}

void Mode_Game_DrawDebris(const CarSimRec* sim) {
    if (sim == nullptr) return;
    struct Piece {
        int32_t sx, sy, size, offsetX, offsetY;
    };
    static const Piece kPieces[kCarSimDebrisCount] = {
        {32, 32, 32, 0, -15},  // the wrecked body
        {0, 32, 16, -16, 0},  {16, 32, 16, 0, 0}, {0, 48, 16, 10, 0},
        {16, 48, 16, -10, 0}, {16, 48, 16, 8, 0},  // a second wheel
    };
    for (int i = 0; i < kCarSimDebrisCount; ++i) {
        const Piece& piece = kPieces[i];
        const CarSimDebrisRec& at = sim->debris[i];
        gLayer_Car.RotatePlotC(kt.screen, piece.sx, piece.sy, (at.x >> 8) + piece.offsetX,
                               (at.y >> 8) + piece.offsetY, piece.size, piece.size, sim->angle);
    }
}

void Mode_Game_DrawFailure(int retryOffered, int frames, int countdown) {
    const int32_t half = gFont20.cellWidth / 2;
    if (!retryOffered || frames < kRetryOfferFrame) {
        gFont20.Plot(kt.screen, "failed.", 160 - 7 * half, kFailureY, kRunColourFailed);
        return;
    }
    gFont20.Plot(kt.screen, "Retry?", 160 - 6 * half, kFailureY, kRunColourRetry);
    char digit[16];
    std::snprintf(digit, sizeof digit, "%d", countdown);
    gFont20.Plot(kt.screen, digit, 160 - half, kCountdownY, kRunColourCountdown);
}

// ---- dashboard --------------------------------------------------------------

double Mode_Game_NeedleStep(double needle, int32_t speed, int32_t air) {
    double target = speed * 10.8 * (1.0 / 65536);
    if (air < 0) target = 0.0;
    if (target > kNeedleMaxKmh) target = kNeedleMaxKmh;
    target = target > kNeedleDeadKmh ? target - kNeedleDeadKmh : 0.0;

    // Up quickly (two km/h plus a third of the way), down steadily.
    if (needle < target) {
        needle = needle + 2;
        needle = needle + (target - needle) * (1.0 / 3);
        if (needle > target) needle = target;
    } else if (needle > target) {
        needle = needle - 2;
        if (needle < target) needle = target;
    }
    return needle;
}

void Mode_Game_TimerDigits(uint32_t timer, int digits[7]) {
    // 64-bit: the hundredths multiply the timer by 100, which 32 bits hold
    // only for the first 99 hours of a run.
    const int64_t t = timer;
    const int64_t minute = kFramesPerMinute;
    const int64_t second = kFramesPerSecond;
    digits[0] = static_cast<int>((t / (100 * minute)) % 10);
    digits[1] = static_cast<int>((t / (10 * minute)) % 10);
    digits[2] = static_cast<int>((t / minute) % 10);
    digits[3] = static_cast<int>((t / (10 * second)) % 6);
    digits[4] = static_cast<int>((t / second) % 10);
    digits[5] = static_cast<int>((t * 10 / second) % 10);
    digits[6] = static_cast<int>((t * 100 / second) % 10);
}

int32_t Mode_Game_OdometerTop(int wheel, uint32_t distance) {
    if (wheel < 0 || wheel >= 5) return kOdometerTop;
    const OdometerWheel& w = kOdometerWheels[wheel];
    if (w.columnsPerDigit == 0) {
        return kOdometerTop - static_cast<int32_t>(distance / kColumnsPerRollPixel);
    }
    // The value is not reduced mod 10: the strip's tiling wraps it.
    const int32_t value = static_cast<int32_t>(distance / w.columnsPerDigit);
    int32_t roll = 0;
    if (distance % w.columnsPerDigit > w.columnsPerDigit - kRollWindow) {
        roll = static_cast<int32_t>((distance % kRollWindow) / kColumnsPerRollPixel);
    }
    return kOdometerTop - kOdometerDigitHeight * value - roll;
}

void Mode_Game_DrawDashboard(uint32_t timer, uint32_t distance, int32_t speed, int32_t air,
                             double* needle) {
    gLayer_Bkg.Plot(kt.screen, 0, kPanelTop, 0, kPanelTop, kScreenWidth, kPanelHeight);
    DrawTimer(timer);
    DrawOdometer(distance);
    double resting = 0.0;
    double* value = needle != nullptr ? needle : &resting;
    *value = Mode_Game_NeedleStep(*value, speed, air);
    DrawNeedle(*value);
}

void Mode_Game_DrawNotices(int demo, int replay) {
    const uint32_t frame = kt.frameCount;
    if (demo && frame % 64 < 52) {
        const char* text = (frame & 64) ? "= Press Button =" : "===== DEMO =====";
        gFont20.Plot(kt.screen, text, kNoticeX, kNoticeY, kRunColourDemo);
    }
    if (replay && frame % 128 < 64) {
        kt.font.Plot(kt.screen, "REPLAY", kReplayNoticeXY, kReplayNoticeXY, kRunColourMessage);
    }
}

// ---- message line -----------------------------------------------------------

void Mode_Game_CenteredImposer(const char* text, int duration, int quiet) {
    MessageLine& message = TheMessage();
    if (duration < 0) {
        SilenceBeep();
        message.framesLeft = 0;
        return;
    }
    if (text != nullptr) StartMessage(message, text, duration, quiet);
    if (message.framesLeft < 1) return;

    if (kt.frameCount % 16 < 12) {
        gFont20.Plot(kt.screen, static_cast<const char*>(message.text), message.x, kMessageY,
                     kRunColourMessage);
    }
    if (message.beep) TickBeep();
    message.framesLeft -= 1;
    if (message.framesLeft < 1) SilenceBeep();
}
