// The title screen and the route selection. Both are plain frame loops: draw
// into kt.screen, present with Bios_Render, then act on the button counters
// that the present just updated. Neither changes a run's outcome; the only
// state they hand on is the route seed (first title), the colour theme of
// the next recorded run, and the replay they may leave loaded in memory.
#include "game/car.title.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/frames.h"
#include "common/qstring.h"
#include "engine/ktcore.h"
#include "game/car.course.h"
#include "game/car.ee.h"
#include "game/car.format.h"
#include "game/car.frame.h"
#include "game/car.init.h"
#include "game/car.music.h"
#include "game/car.replay.h"
#include "game/car.rundraw.h"
#include "game/car.sound.h"

namespace {

// ---- shared -----------------------------------------------------------------

// Palette entries above 224 stay lit while the pictures below them fade.
constexpr unsigned char kColourBlack = 0x00;
constexpr unsigned char kColourHeadline = 0xF2;    // "Vantor", route title, record
constexpr unsigned char kColourPrompt = 0xF3;      // "- Press Button -", GET READY
constexpr unsigned char kColourHighlight = 0xF5;   // menu frames, finish marker
constexpr unsigned char kColourSmallPrint = 0xF7;  // version, credit, START/FINISH

constexpr int kScreenCentreX = 160;
constexpr int kScreenCentreY = 120;

// Music cues and sound effects of the menus.
constexpr int kMusicTitle = 0;
constexpr int kMusicRouteSelect = 1;
constexpr int kMusicReplaySelect = 5;
constexpr int kSoundCursor = 0;
constexpr int kSoundTyping = 2;
constexpr int kSoundConfirm = 3;

// A dropped file (or the command line's) that holds a replay of a route
// this game can run. The route number decides which route arrays the route
// selection indexes, and it comes from the file, so a replay naming no route
// (a temporary slot's file, a damaged or foreign one) or a route without a
// road (it would play a flat road that never finishes) is refused like an
// unreadable one. A refused path is cleared so it is not tried every frame.
bool OpenDroppedReplay() {
    const bool usable = Replay_Load(kt.window.dropPath) == 0 &&
                        Course_RunnableIndex(gCourseTable, Replay_GetCourse()) >= 0;
    if (!usable) kt.window.dropPath[0] = '\0';
    return usable;
}

bool HasDroppedPath() { return kt.window.dropPath[0] != '\0'; }

void ClearScreen() { kt.screen.FillPixels(kColourBlack); }

// ---- the title screen ---------------------------------------------------------

constexpr int kTitleIdleLimit = 750;  // frames without a button action
constexpr int kPromptDelay = 120;     // the prompt waits two seconds
constexpr int kPromptBlinkPeriod = 32;
constexpr int kPromptBlinkOn = 17;  // frames of each period it shows
constexpr int kFadeInFrames = 32;
constexpr int kFadeInStep = 8;      // 32 x 8 = 256, full brightness
constexpr int kFadedEntries = 224;  // 1..224 start dark on later titles
constexpr int kMenuDimLevel = 64;   // a quarter of the saved colours
constexpr int kMenuDimFirst = 1;
constexpr int kMenuDimEntries = 128;  // the pictures behind the menu
constexpr int kTitleLeaveWait = 5;
constexpr unsigned char kColourMenuItem = 0xE3;
constexpr unsigned char kColourTitleFont = 0xF0;

constexpr char kTitleName[] = "Vantor";
constexpr char kTitleVersion[] = "v.2b";
// The base font's cells are 6 pixels wide: from x = 208 a credit of up to
// 18 characters and from x = 196 an address of up to 20 stay on the screen.
constexpr char kTitleCredit[] = "(c) 2026 Vantor";
constexpr char kTitleWebAddress[] = "vantor.example.org";
constexpr char kTitlePrompt[] = "- Press Button -";
constexpr char kMenuRunRoutes[] = "Run the Routes";
constexpr char kMenuViewReplays[] = "View Replays";

// The start-up rush: two noise voices that die away over the first title.
constexpr int kRushChannels[2] = {kSoundChanEngine, kSoundChanRumble};
constexpr int16_t kRushHold[2] = {32, 64};
constexpr int16_t kRushVolume = 1024;
constexpr int16_t kRushDecay = 16;

// 1 until the first title screen after start-up has ended.
int gTitleFirst = 1;

void StartRush() {
    for (int i = 0; i < 2; ++i) {
        KtSynthChanStat& channel = kt.synth.channels[kRushChannels[i]];
        channel.pitch = kRushHold[i];
        channel.volume = kRushVolume;
        channel.flags = static_cast<uint16_t>(kKtSynthOn | kKtSynthNoise);
    }
}

void DecayRush() {
    for (int channelNumber : kRushChannels) {
        KtSynth_LowerVolume(kt.synth.channels[channelNumber], kRushDecay);
    }
}

// A new mood for every later title, kept by the next recorded run.
void PickColourTheme() {
    const int theme = (std::rand() / 2) % kInitThemeCount;
    Bios_Palette_ChangeTheme(theme);
    Replay_SetColor(static_cast<uint32_t>(theme));
}

void DrawTitlePicture(int32_t x0, int32_t y0) {
    const int32_t w = gLayer_Title.width;
    const int32_t h = gLayer_Title.height;
    ClearScreen();
    gLayer_Title.Copy(kt.screen, 0, 0, x0, y0, w, h);
    gFont20.Plot(kt.screen, kTitleName, 5, y0 - 18, kColourHeadline);
    kt.font.Plot(kt.screen, kTitleVersion, 4, y0 + h + 3, kColourSmallPrint);
    kt.font.Plot(kt.screen, kTitleCredit, 208, y0 + h + 3, kColourSmallPrint);
    kt.font.Plot(kt.screen, kTitleWebAddress, 196, y0 + h + 12, kColourSmallPrint);
}

void DrawPrompt(int f, bool fadingIn) {
    if (f > kPromptDelay && f % kPromptBlinkPeriod < kPromptBlinkOn) {
        gFont20.Plot(kt.screen, kTitlePrompt, 56, 180, kColourPrompt);
    }
    if (fadingIn && f <= kFadeInFrames) kt.window.BlackFade(f * kFadeInStep, 0, kFadedEntries);
}

// The selected item blinks in a double frame: on for two frames, off for two.
void DrawMenu(int selection) {
    if ((kt.frameCount & 2) != 0) {
        const int32_t dy = 30 * selection;
        kt.screen.FrameRect(69, 120 + dy, 251, 140 + dy, kColourHighlight);
        kt.screen.FrameRect(70, 121 + dy, 250, 139 + dy, kColourHighlight);
    }
    gFont20.Plot(kt.screen, kMenuRunRoutes, 69, 120, kColourMenuItem);
    gFont20.Plot(kt.screen, kMenuViewReplays, 82, 150, kColourMenuItem);
}

void OpenMenu() {
    Bios_Sound_SE(kSoundConfirm);
    kt.window.RestorePalette(0, 256);
    kt.window.BlackFade(kMenuDimLevel, kMenuDimFirst, kMenuDimEntries);
}

// ---- the route selection ------------------------------------------------------

constexpr int kSelectEnterWait = 5;
constexpr int kSelectLeaveWait = 15;
constexpr int kAutoStartFrames = 900;  // 15 seconds
constexpr int kGetReadyFrames = 150;
constexpr int kBackOutFrames = static_cast<int>(kFramesPerSecond);  // button 0 held for one second
constexpr int kGridStillFrames = 90;  // the grid starts turning after this
constexpr int kGridSteps = 512;       // a full turn
constexpr int kGridRadius = 200;
constexpr int kGridSpacing = 20;
constexpr int kGridLastRing = 15;
constexpr int kGridFramesPerRing = 4;
constexpr int kTypingDelay = 20;
constexpr int kFont20Advance = 13;
constexpr int kTextRight = 310;
constexpr int kBoardDropFrames = 20;
constexpr unsigned char kTypingCursor = 0xFF;
constexpr double kRouteLinePixelsPerMetre = 0.08;
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kEndlessRouteLine = 1000;  // longer than any screen

constexpr unsigned char kColourSelectBackground = 0xF0;
constexpr unsigned char kColourGrid = 0xEA;
constexpr unsigned char kColourRouteLine = 0xF1;
constexpr unsigned char kColourNoRecord = 0xF1;
constexpr unsigned char kColourInfiniteKind = 0xF5;
constexpr unsigned char kColourRandomKind = 0xF3;
constexpr unsigned char kColourFixedKind = 0xF6;

constexpr char kGetReadyText[] = ">>>> GET READY <<<<";
constexpr char kNoReplayText[] = "No Replay Yet";
constexpr char kNoRecordText[] = "No Records Yet";

// One of the three lines that type themselves in, a character every other
// frame.
struct TypedLine {
    QString text;
    unsigned char colour = 0;
    int typed = 0;

    int Length() const { return static_cast<int>(std::strlen(text)); }
};

enum : int { kLineTitle = 0, kLineKind = 1, kLineRecord = 2, kLineCount = 3 };

struct CourseSelectRec {
    int replayMode = 0;
    int route = 0;
    int replayLoaded = 0;  // the replay in memory is the one the record line shows
    int dirty = 1;         // texts must be rebuilt
    int t = 0;             // frames since the last rebuild
    int k = 0;             // grid rotation step: angle k x pi / 256
    double scale = 1.0;    // grows while GET READY zooms in
    int getReady = 0;      // frames left before the route starts; 0 when not started
    bool noRecord = true;  // the record line is the no-replay / no-record text
    TypedLine lines[kLineCount];
};

struct ScreenPoint {
    int32_t x;
    int32_t y;
};

bool IsInfinite(int route) { return gCourseLen[route] < 0; }

void SetLine(TypedLine& line, const char* text, unsigned char colour) {
    line.text = text;
    line.colour = colour;
    line.typed = 0;
}

void BuildKindLine(CourseSelectRec& cs) {
    char text[48];
    const int32_t metres = gCourseLen[cs.route] + kCourseLeadInMetres;
    if (IsInfinite(cs.route)) {
        SetLine(cs.lines[kLineKind], "Infinite Route", kColourInfiniteKind);
    } else if (Course_IsGenerated(cs.route)) {
        std::snprintf(text, sizeof text, "%dm Random Route", static_cast<int>(metres));
        SetLine(cs.lines[kLineKind], text, kColourRandomKind);
    } else {
        std::snprintf(text, sizeof text, "%dm Fixed Route", static_cast<int>(metres));
        SetLine(cs.lines[kLineKind], text, kColourFixedKind);
    }
}

// The time the record line shows: the kept replay's in replay mode (loaded
// here unless a dropped one is already in memory), else the route's best
// record. 0 means there is none.
uint32_t RecordTime(CourseSelectRec& cs) {
    if (!cs.replayMode) return gEE.routes[cs.route].entries[0].time;
    if (cs.replayLoaded) return Replay_GetTime();
    const int loaded = Replay_Load(static_cast<unsigned short>(cs.route + kCourseNumberBase));
    cs.replayLoaded = 1;
    return loaded == 0 ? Replay_GetTime() : 0;
}

void BuildRecordLine(CourseSelectRec& cs) {
    const uint32_t time = RecordTime(cs);
    cs.noRecord = time == 0;
    if (cs.noRecord) {
        SetLine(cs.lines[kLineRecord], cs.replayMode ? kNoReplayText : kNoRecordText,
                kColourNoRecord);
        return;
    }
    char value[kFormatTextSize];
    if (IsInfinite(cs.route)) {
        const uint32_t metres =
            cs.replayMode ? Replay_GetDist() : gEE.routes[cs.route].entries[0].dist;
        Format_Distance(metres, value, sizeof value);
    } else {
        Format_Time(time, value, sizeof value);
    }
    char text[kFormatTextSize + 16];
    std::snprintf(text, sizeof text, "%s%s", cs.replayMode ? "Record: " : "Top: ", value);
    SetLine(cs.lines[kLineRecord], text, kColourHeadline);
}

void Rebuild(CourseSelectRec& cs) {
    cs.k = 0;
    cs.t = 0;
    char title[32];
    std::snprintf(title, sizeof title, "Route %d", cs.route + kCourseNumberBase);
    SetLine(cs.lines[kLineTitle], title, kColourHeadline);
    BuildKindLine(cs);
    BuildRecordLine(cs);
    // A start pressed in the same frame as the move to the next route was
    // meant for the route before; a replay-less route must not run on it.
    if (cs.replayMode && cs.noRecord) cs.getReady = 0;
    cs.scale = 1.0;
    cs.dirty = 0;
}

ScreenPoint Rotate(double u, double v, double cosA, double sinA) {
    return {static_cast<int32_t>(u * cosA - v * sinA + kScreenCentreX),
            static_cast<int32_t>(u * sinA + v * cosA + kScreenCentreY)};
}

void GridLine(double u0, double v0, double u1, double v1, double cosA, double sinA) {
    const ScreenPoint a = Rotate(u0, v0, cosA, sinA);
    const ScreenPoint b = Rotate(u1, v1, cosA, sinA);
    kt.screen.Line(a.x, a.y, b.x, b.y, kColourGrid);
}

// One more pair of lines every 4 frames, up to 31 in each direction.
void DrawGrid(int t, double angle, double scale) {
    const double cosA = std::cos(angle);
    const double sinA = std::sin(angle);
    const double r = static_cast<int32_t>(kGridRadius * scale);
    const int lastRing = std::min(t / kGridFramesPerRing, kGridLastRing);
    for (int i = 0; i <= lastRing; ++i) {
        const double c = static_cast<int32_t>(kGridSpacing * i * scale);
        GridLine(r, -c, -r, -c, cosA, sinA);
        GridLine(r, c, -r, c, cosA, sinA);
        GridLine(c, r, c, -r, cosA, sinA);
        GridLine(-c, r, -c, -r, cosA, sinA);
    }
}

// The route's length to scale, growing from the centre at 2 pixels a frame;
// a route without end grows on past the screen.
int32_t RouteLineLength(int route, int t) {
    int32_t length =
        static_cast<int32_t>((gCourseLen[route] + kCourseLeadInMetres) * kRouteLinePixelsPerMetre);
    if (length < 2) length = kEndlessRouteLine;
    return std::min(length, 2 * t);
}

void DrawRouteEnd(ScreenPoint p, unsigned char colour, const char* label) {
    kt.screen.PaintRect(p.x + 156, p.y + 116, p.x + 164, p.y + 124, colour);
    const int32_t width = static_cast<int32_t>(std::strlen(label)) * kt.font.cellWidth;
    kt.font.Plot(kt.screen, label, p.x + kScreenCentreX - width / 2, p.y + 126, kColourSmallPrint);
}

void DrawRouteLine(int route, int t, double angle, double scale) {
    const int32_t half = RouteLineLength(route, t) / 2;
    const double cosA = std::cos(angle);
    const double sinA = std::sin(angle);
    const ScreenPoint start = {static_cast<int32_t>(-half * cosA * scale),
                               static_cast<int32_t>(-half * sinA * scale)};
    const ScreenPoint finish = {static_cast<int32_t>(half * cosA * scale),
                                static_cast<int32_t>(half * sinA * scale)};
    // Four strokes from a 2x2 block of origins make the line two pixels thick.
    for (int32_t dx = 159; dx <= 160; ++dx) {
        for (int32_t dy = 119; dy <= 120; ++dy) {
            kt.screen.Line(start.x + dx, start.y + dy, finish.x + dx, finish.y + dy,
                           kColourRouteLine);
        }
    }
    DrawRouteEnd(start, kColourHeadline, "START");
    DrawRouteEnd(finish, kColourHighlight, "FINISH");
}

// The board drops into view over the first 20 frames.
void DrawRouteBoard(int route, int t) {
    int32_t cellX = 0, cellY = 0;
    Mode_Game_RouteBoardCell(route, &cellX, &cellY);
    gLayer_Car.Plot(kt.screen, cellX, cellY, 1, -4, kRunBoardSize,
                    std::min(t, kBoardDropFrames) + 12);
}

void DrawTypedLine(const TypedLine& line, int32_t x, int32_t y) {
    const char* text = line.text;
    for (int i = 0; i < line.typed; ++i) {
        gFont20.Plot(kt.screen, static_cast<unsigned char>(text[i]), x + kFont20Advance * i, y,
                     line.colour);
    }
    if (line.typed > 0 && line.typed < line.Length() && (kt.frameCount & 1) != 0) {
        gFont20.Plot(kt.screen, kTypingCursor, x + kFont20Advance * line.typed, y,
                     kColourSmallPrint);
    }
}

// The kind and record lines end at the right margin once fully typed.
int32_t RightAligned(const TypedLine& line) { return kTextRight - kFont20Advance * line.Length(); }

void DrawTypedLines(const CourseSelectRec& cs) {
    DrawTypedLine(cs.lines[kLineTitle], 32, 9);
    DrawTypedLine(cs.lines[kLineKind], RightAligned(cs.lines[kLineKind]), 191);
    DrawTypedLine(cs.lines[kLineRecord], RightAligned(cs.lines[kLineRecord]), 215);
}

// One character of the first incomplete line; spaces go in without a click.
void TypeNextCharacter(CourseSelectRec& cs) {
    if (cs.t <= kTypingDelay || (kt.frameCount & 1) != 0) return;
    for (TypedLine& line : cs.lines) {
        if (line.typed >= line.Length()) continue;
        const unsigned char code = static_cast<unsigned char>(line.text.text[line.typed]);
        ++line.typed;
        if (code > ' ') Bios_Sound_SE(kSoundTyping);
        return;
    }
}

// The next route index that has a route, counting up and wrapping.
int NextRoute(int route) {
    for (int step = 1; step <= kCourseCount; ++step) {
        const int candidate = (route + step) % kCourseCount;
        if (gCourseLen[candidate] != 0) return candidate;
    }
    return route;
}

// The countdown's frame. Returns true when the route starts now.
bool StepGetReady(CourseSelectRec& cs) {
    if (--cs.getReady < 1) return true;
    cs.k = (cs.k + 1) % kGridSteps;  // the grid turns twice as fast
    cs.scale += cs.scale / 64;       // and the picture zooms in
    KtSynthChanStat& beeper = kt.synth.channels[kSoundChanSelect];
    if (cs.t % 25 < 19) {
        gFont20.Plot(kt.screen, kGetReadyText, 37, 60, kColourPrompt);
        beeper.pitch = static_cast<int16_t>((cs.t & 1) != 0 ? 0x5600 : 0x5000);
        beeper.volume = static_cast<int16_t>(4 * cs.getReady + 128);
        beeper.flags = kKtSynthOn;
    } else {
        beeper.volume = 0;
    }
    Bios_Music_Fade(-2);
    return false;
}

void ReadSelectButtons(CourseSelectRec& cs) {
    const bool startable = !(cs.replayMode && cs.noRecord);
    if ((cs.t == kAutoStartFrames || Bios_Button(1) == 1) && startable) {
        Bios_Sound_SE(kSoundConfirm);
        cs.getReady = kGetReadyFrames;
    }
    if (Bios_Button(0) == 1) {
        Bios_Sound_SE(kSoundConfirm);
        cs.route = NextRoute(cs.route);
        cs.replayLoaded = 0;
        cs.dirty = 1;
    }
}

void TakeDroppedReplay(CourseSelectRec& cs) {
    if (!HasDroppedPath()) return;
    if (OpenDroppedReplay()) {
        cs.replayLoaded = 1;
        cs.route = static_cast<int>(Replay_GetCourse()) - kCourseNumberBase;
        cs.getReady = kGetReadyFrames;  // a dropped replay starts without further input
        cs.dirty = 1;
    }
    kt.window.dropPath[0] = '\0';
}

void DrawSelectFrame(CourseSelectRec& cs) {
    const double angle = cs.k * kPi / 256;
    if (cs.t > kGridStillFrames || cs.getReady > 0) cs.k = (cs.k + 1) % kGridSteps;
    DrawGrid(cs.t, angle, cs.scale);
    DrawRouteLine(cs.route, cs.t, angle, cs.scale);
    DrawRouteBoard(cs.route, cs.t);
    DrawTypedLines(cs);
}

}  // namespace

int Mode_Title() {
    Bios_Sound_Stop();
    Bios_Music_Play(kMusicTitle);
    gFont20.SetColor(kColourTitleFont);
    const bool first = gTitleFirst != 0;
    if (first) {
        StartRush();
        Mode_Game_SetSeed(static_cast<uint32_t>(std::time(nullptr)));
    } else {
        kt.window.BlackFade(0, 0, kFadedEntries);
        PickColourTheme();
    }

    const int32_t x0 = kScreenCentreX - gLayer_Title.width / 2;
    const int32_t y0 = kScreenCentreY - gLayer_Title.height / 2;
    int f = 0;
    int selection = -1;
    while (kt.running) {
        DrawTitlePicture(x0, y0);
        DecayRush();
        if (selection < 0) {
            DrawPrompt(f, !first);
        } else {
            DrawMenu(selection);
        }
        Bios_Render();
        if (++f > kTitleIdleLimit) break;

        const int button0 = Bios_Button(0);
        const int button1 = Bios_Button(1);
        if (selection < 0 && (button0 | button1) == 1) {
            OpenMenu();
            selection = kTitleRunRoutes;
            f = 1;
        } else if (button0 == 1) {
            Bios_Sound_SE(kSoundCursor);
            f = 1;
            if (selection >= 0) selection ^= 1;  // a closed menu stays closed
        } else if (button1 == 1) {
            break;
        }

        // The path stays for the route selection, which starts the replay.
        if (HasDroppedPath() && OpenDroppedReplay()) {
            selection = kTitleViewReplays;
            f = 1;
            break;
        }
    }

    kt.window.RestorePalette(0, 256);
    Bios_Sound_Stop();
    ClearScreen();
    Bios_Wait(kTitleLeaveWait);
    gTitleFirst = 0;
    return f > kTitleIdleLimit ? kTitleTimeout : selection;
}

void Mode_Title_ResetFirst() { gTitleFirst = 1; }

int Mode_CourseSelect(int replayMode) {
    if (!kt.running) return 0;
    ClearScreen();
    Bios_Sound_Stop();
    Bios_Music_Activate(1);
    Bios_Wait(kSelectEnterWait);
    Bios_Music_Play(replayMode ? kMusicReplaySelect : kMusicRouteSelect);

    CourseSelectRec cs;
    cs.replayMode = replayMode ? 1 : 0;
    bool backedOut = false;
    while (kt.running) {
        TakeDroppedReplay(cs);
        if (cs.dirty) Rebuild(cs);
        kt.screen.FillPixels(kColourSelectBackground);
        if (cs.t == 0) Bios_Render();
        DrawSelectFrame(cs);
        TypeNextCharacter(cs);
        if (cs.getReady > 0) {
            if (StepGetReady(cs)) break;
        } else {
            ReadSelectButtons(cs);
        }
        ++cs.t;
        Bios_Render();
        if (Bios_Button(0) >= kBackOutFrames) {
            backedOut = true;
            break;
        }
    }
    // The window closing mid-selection hands back the route on show, as a
    // choice would; the driver's next mode returns at once anyway.
    const int result = backedOut ? -1 : cs.route;

    Bios_Sound_Stop();
    ClearScreen();
    Bios_Wait(kSelectLeaveWait);
    Bios_Music_Play(kMusicTitle);
    Bios_Music_Activate(1);
    return result;
}
