// The route run (see car.game.h). A frame is: the state's work (the
// simulation steps once with the frame's button counters), its drawing and
// sound, then the work common to every state (dashboard, notices, message
// line) and Bios_Render, which presents the frame and reads the next
// buttons. Nothing here may change the run itself: whatever steers the car
// lives in car.sim, so a replay re-simulated without a display (the replay
// tool, the score server) comes out the same.
#include "game/car.game.h"

#include <cstdio>

#include "common/frames.h"
#include "engine/ktcore.h"
#include "game/car.course.h"
#include "game/car.ee.h"
#include "game/car.frame.h"
#include "game/car.graphics.h"
#include "game/car.ini.h"
#include "game/car.music.h"
#include "game/car.replay.h"
#include "game/car.rundraw.h"
#include "game/car.sim.h"
#include "game/car.sound.h"

// Plays one run of a route in three stages over a single static run record, so two runs cannot
// overlap. Mode_Game_Begin clears the record, Mode_Game_Frame passes each frame to the driving,
// crashed or ended handler by the simulation's state, and Mode_Game_End turns the outcome into
// statistics, a table place and a kept replay. gGameSeries outlives the run record: it carries the
// best attempt across retries and is cleared when the series ends. The frame work ends a run by
// moving the state to kCarSimLeave or beyond, which Mode_Game_Frame checks before it plays another
// frame.
GameSeriesRec gGameSeries;

namespace {

// Synthesizer channels the run plays directly.
enum : int {
    kChanEngineA = 0,  // the crash's noise burst
    kChanRumble = 1,   // the crash's low tone
    kChanEngineB = 3,  // the finish chime, the crash's hiss
    kChanLanding = 6,
};
// Muted when the debris starts, so that only the three crash sounds on channels 0, 1 and 3 are
// left.
const int kCrashSilenced[] = {2, 4, 5, 6};

enum : int {
    kRunMessageFrames = 200,
    kFinishMessageFrames = 250,
    kStartWaitFrames = 5,
    kMusicRun = 0,
    kMusicEnded = 4,
    kRetryFirstFrame = 90,                                  // "Retry?" replaces "failed." here
    kRetryTickFrames = static_cast<int>(kFramesPerSecond),  // the countdown goes once a second
    kRetryCountdownStart = 9,
    kNoRetryFadeAfter = 50,
    kNoRetryLeaveAfter = 95,
    kFinishFadeFrames = 45,
    kChimePitch = 18432,
    kLandingPitch = 9728,
    kLandingPitchFall = 192,
    kLandingVolumeFall = 64,
    kCrashVolumeFall = 32,
};

// Replaced as a whole by Mode_Game_Begin. It stays filled after the run ends, because
// Mode_Game_LastRun hands out a reference to its sim.
struct RunRec {
    int routeIndex;
    int demo;
    int replay;
    CarSimRec sim;
    double needle;  // speedometer needle, km/h of travel
    int retryOffered;
    int retryCountdown;
    int lastTick;
    bool started;     // the first frame has been played
    int framesShown;  // frames presented since the first
};

// Static: the run record holds the whole road (a few kilobytes).
RunRec gRun;

// The replay frame being presented, for Mode_Game_ReplayFrame.
int gReplayFrameShown = -1;

// kt.frameCount when the last run began, for Mode_Game_StartFrameCount.
uint32_t gStartFrameCount = 0;

// Only played runs save attempts, get a retry offer and reach the statistics and the record table.
bool Played(const RunRec& run) { return !run.demo && !run.replay; }

uint32_t RouteNumber(const RunRec& run) {
    return static_cast<uint32_t>(run.routeIndex + kCourseNumberBase);
}

KtSynthChanStat& Channel(int index) { return kt.synth.channels[index]; }

void SetChannel(int index, uint16_t flags, int volume, int pitch) {
    KtSynthChanStat& ch = Channel(index);
    ch.flags = flags;
    ch.pitch = static_cast<int16_t>(pitch);
    ch.volume = static_cast<int16_t>(volume);
}

void LowerVolume(int index, int step) { KtSynth_LowerVolume(Channel(index), step); }

// Stops at the 16-bit minimum, since the cast would otherwise wrap to a high pitch. PlayLanding
// does get there: from 9728 at 192 a frame, the limit is reached after 222 frames without a
// landing.
void LowerPitch(int index, int step) {
    KtSynthChanStat& ch = Channel(index);
    const int pitch = ch.pitch - step;
    ch.pitch = static_cast<int16_t>(pitch > -32768 ? pitch : -32768);
}

void ResetSeries() { gGameSeries = GameSeriesRec{}; }

// ---- driving -------------------------------------------------------------------

// The first driving frame: the recorder starts, one frame is presented (its
// buttons are the first the run reads) and the road is laid out.
void StartDriving(RunRec& run) {
    // The recorder or the playback must be running before the Bios_Render below, whose buttons
    // pass through the replay hook. Playback also receives the address of gRouteSeed, so it has to
    // come before CarSim_Start lays out the road from that seed.
    if (!run.demo) {
        if (!run.replay) {
            Replay_StartRecord(gRouteSeed);
        } else {
            Replay_StartPlayback(&gRouteSeed);
            Bios_Palette_ChangeTheme(static_cast<int>(Replay_GetColor()));
        }
    }
    Bios_Render();
    CarSim_Start(&run.sim, run.routeIndex, gRouteSeed, run.demo);
    run.needle = 0.0;
    SetChannel(kChanLanding, run.demo ? 0 : 1, 0, Channel(kChanLanding).pitch);
    if (!run.demo) Bios_Sound_Engine(0, 0, -1, 0);
}

void ShowRunMessages(const CarSimRec& sim) {
    // coveredBlock counts hundreds of metres and the format adds the two zeros: block 3 shows
    // "300m Covered".
    if (sim.events & kCarSimEvCovered) {
        char text[32];
        std::snprintf(text, sizeof text, "%u00m Covered", static_cast<unsigned>(sim.coveredBlock));
        Mode_Game_CenteredImposer(text, kCourseCoveredFrames, 0);
    }
    if (sim.events & kCarSimEvFinishReached) {
        Mode_Game_CenteredImposer("FINISH!!", kFinishMessageFrames, 1);
    }
}

void PlayLanding(const CarSimRec& sim) {
    // A landing sets the pitch and volume afresh. On the other driving frames both fall, which
    // makes the sound die away.
    if (sim.events & kCarSimEvLanded) {
        KtSynthChanStat& ch = Channel(kChanLanding);
        ch.pitch = kLandingPitch;
        ch.volume = static_cast<int16_t>(sim.landVolume);
        return;
    }
    LowerPitch(kChanLanding, kLandingPitchFall);
    LowerVolume(kChanLanding, kLandingVolumeFall);
}

void DriveFrame(RunRec& run, int frames) {
    CarSimRec& sim = run.sim;
    // Taken before the step, so the chime starts on the frame after the one whose step sets the
    // countdown.
    const int32_t countdownBefore = sim.finishCountdown;
    CarSim_StepState(&sim, Bios_Button(0), Bios_Button(1));
    ShowRunMessages(sim);
    Mode_Game_DrawScenery(&sim);
    Mode_Game_DrawCar(&sim);
    Bios_Sound_Engine(sim.speed, sim.air < 0 ? 1 : 0, sim.accelerate, sim.brake);
    PlayLanding(sim);
    if (countdownBefore != 0) {
        // A chime repeating every 32 frames: the volume is 992 when frames % 32 is 0, drops by 32
        // a frame and is 0 at 31. The channel's flags are kept as they are.
        SetChannel(kChanEngineB, Channel(kChanEngineB).flags, (31 - (frames % 32)) * 32,
                   kChimePitch);
        // The fade level follows the countdown, six steps for each frame: 252 at 44, 0 at 2.
        if (sim.finishCountdown < kFinishFadeFrames) {
            kt.window.BlackFade((sim.finishCountdown - 2) * 6, 0, 256);
        }
    }
}

// ---- crashed -------------------------------------------------------------------

void CrashFrame(RunRec& run) {
    CarSimRec& sim = run.sim;
    CarSim_StepState(&sim, Bios_Button(0), Bios_Button(1));
    if ((sim.events & kCarSimEvDebrisStart) && !run.demo) {
        SetChannel(kChanEngineA, 3, 1024, 32);
        SetChannel(kChanRumble, 1, 1024, 4096);
        SetChannel(kChanEngineB, 3, 1024, 64);
        for (int index : kCrashSilenced) Channel(index).volume = 0;
    }
    // One test serves all three channels, because they start together at 1024 and fall by the same
    // step. At 32 a frame the crash lasts 32 frames.
    if (Channel(kChanEngineA).volume > 0) {
        LowerVolume(kChanEngineA, kCrashVolumeFall);
        LowerVolume(kChanRumble, kCrashVolumeFall);
        LowerVolume(kChanEngineB, kCrashVolumeFall);
    }
    Mode_Game_DrawScenery(&sim);
    Mode_Game_DrawDebris(&sim);
}

// ---- ended: the failure text and the retry offer ----------------------------

void StartEnded(RunRec& run) {
    Bios_Sound_Stop();
    Bios_Music_Play(kMusicEnded);
    Replay_Stop();
    // The attempt is stored under its number so that SettleRun can load the best one of the series
    // later. The simulation counts distance in columns, hence the division to metres.
    if (Played(run)) {
        Replay_SaveAttempt(gGameSeries.attempt, run.sim.timer,
                           run.sim.distance / kCourseColumnsPerMetre, RouteNumber(run));
    }
    // attempt starts at 0, so the runs numbered 0 to 4 offer a retry and the one numbered 5 does
    // not.
    run.retryOffered = Played(run) && gGameSeries.attempt <= kGameMaxAttempt;
    run.retryCountdown = kRetryCountdownStart;
    // Larger than the frame numbers in use here, so the difference in EndedFrame stays negative
    // and no tick falls before frame 90 sets the real start.
    run.lastTick = 32767;
    kt.window.BlackFade(64, 1, 128);
}

void RetryTick(RunRec& run, int frames) {
    run.lastTick = frames;
    const int before = run.retryCountdown;
    run.retryCountdown -= 1;
    // The tick from 0 to -1, which ends the offer, is silent.
    if (before > 0) Bios_Sound_SE(0);
}

void EndedFrame(RunRec& run, int frames) {
    CarSimRec& sim = run.sim;
    CarSim_StepState(&sim, Bios_Button(0), Bios_Button(1));  // a demo leaves here
    // frames was read before the step above, so 0 marks the first frame in this state. The setup
    // must come before the drawing, which reads retryOffered and retryCountdown.
    if (frames == 0) StartEnded(run);
    Mode_Game_DrawScenery(&sim);
    Mode_Game_DrawFailure(run.retryOffered, frames, run.retryCountdown);
    if (!run.retryOffered) {
        // Without an offer the music fades from frame 51, and at frame 96 the countdown is forced
        // below zero, which leaves the run through the test at the end.
        if (frames > kNoRetryFadeAfter) Bios_Music_Fade(-16);
        if (frames > kNoRetryLeaveAfter) run.retryCountdown = -1;
    } else {
        if (frames == kRetryFirstFrame) run.lastTick = kRetryFirstFrame;
        const bool pressed = frames > kRetryFirstFrame && Bios_Button(0) == 1;
        // Button 0 skips a second of the countdown, and RetryTick restarts the second from that
        // frame. Left alone, the count goes from 9 to 8 at frame 150, reaches 0 at frame 630 and
        // ends the run at frame 690.
        if (pressed || frames - run.lastTick >= kRetryTickFrames) RetryTick(run, frames);
        if (run.retryCountdown <= 3) Bios_Music_Fade(-1);
        if (frames > kRetryFirstFrame && Bios_Button(1) == 1 && sim.state < kCarSimLeave) {
            sim.state = kCarSimRetry;
        }
    }
    if (run.retryCountdown < 0 && sim.state < kCarSimLeave) sim.state = kCarSimLeave;
}

// ---- every frame -------------------------------------------------------------------

bool DropPathGiven() { return kt.window.dropPath[0] != '\0'; }

void CommonFrameWork(RunRec& run) {
    CarSimRec& sim = run.sim;
    Mode_Game_DrawDashboard(sim.timer, sim.distance, sim.speed, sim.air, &run.needle);
    Mode_Game_DrawNotices(run.demo, run.replay);
    // Uses the raw buttons because during a replay the counters follow the recorded presses, not
    // the player's.
    if (run.replay && Bios_RawButton(0) && Bios_RawButton(1)) sim.state = kCarSimLeave;
    // A path in the window's dropPath ends a demo or a replay, but never interrupts a played run.
    if ((run.demo || run.replay) && DropPathGiven()) sim.state = kCarSimLeave;
    Mode_Game_CenteredImposer(nullptr, 0, 0);
    if (sim.state != kCarSimDriving) Mode_Game_CenteredImposer(nullptr, -1, 0);
    CarSim_EndFrame(&sim);
    // Set only around the Bios_Render call, so the presents in StartDriving and the waits report
    // -1. framesShown goes up afterwards, which makes the first frame 0.
    gReplayFrameShown = run.replay ? run.framesShown : -1;
    Bios_Render();
    gReplayFrameShown = -1;
    run.framesShown += 1;
}

void RunFrame(RunRec& run, bool* started) {
    CarSimRec& sim = run.sim;
    // Until StartDriving has run, sim is only zeroed, so the first frame uses fixed values instead
    // of its fields.
    const int frames = *started ? sim.frames : 0;
    const int state = *started ? sim.state : kCarSimDriving;
    // Undoes the fade left by the previous state or run before anything is drawn.
    if (frames == 0) kt.window.RestorePalette(0, 256);
    switch (state) {
    case kCarSimDriving:
        if (!*started) {
            StartDriving(run);
            *started = true;
        }
        DriveFrame(run, frames);
        break;
    case kCarSimCrashed:
        CrashFrame(run);
        break;
    default:
        EndedFrame(run, frames);
        break;
    }
    CommonFrameWork(run);
}

// ---- the end of a run ----------------------------------------------------------------

void TakePlayStatistics(const RunRec& run) {
    EERouteRec& route = gEE.routes[run.routeIndex];
    const uint32_t timer = run.sim.timer;
    if (timer > route.longestPlay) route.longestPlay = timer;
    if (timer < route.shortestPlay) route.shortestPlay = timer;
    // Strictly greater, so of two attempts with equal distance the earlier one stays the best.
    if (run.sim.distance > gGameSeries.bestDistance) {
        gGameSeries.bestDistance = run.sim.distance;
        gGameSeries.bestTime = timer;
        gGameSeries.bestAttempt = gGameSeries.attempt;
    }
}

// Settles records and the kept replay of a played run that ended for good.
int SettleRun(const RunRec& run) {
    const int32_t length = gCourseLen[run.routeIndex];
    EERouteRec& route = gEE.routes[run.routeIndex];
    if (run.sim.finished) route.finishes += 1;

    int place = kGameNoPlace;
    bool candidate = false;
    // A negative length marks an endless route. It has no finish, so the series' best attempt is
    // entered rather than the last one.
    if (length < 0) {
        place = Mode_Game_AddHiscore(run.routeIndex, gGameSeries.bestTime,
                                     gGameSeries.bestDistance / kCourseColumnsPerMetre, 0, 0);
        // The best attempt's replay becomes current; one that cannot be read
        // back is no candidate (its contents are undefined after the failure).
        candidate = Replay_Load(static_cast<unsigned short>(gGameSeries.bestAttempt)) == 0;
    } else if (run.sim.finished) {
        // The lead-in counts towards the record, in line with the distance ShowStartMessage
        // announces.
        const uint32_t metres = static_cast<uint32_t>(length + kCourseLeadInMetres);
        place = Mode_Game_AddHiscore(run.routeIndex, run.sim.timer, metres, 0, 0);
        Replay_SetParams(run.sim.timer, metres, RouteNumber(run));
        gGameSeries.bestTime = run.sim.timer;
        gGameSeries.bestDistance = metres * kCourseColumnsPerMetre;
        candidate = true;
    }
    // The table has places 0 to 15 but only 0 to 9 are reported: a run at place 12 is stored, yet
    // returns kGameNoPlace.
    if (place >= kGameAnnouncedPlaces) place = kGameNoPlace;

    if (candidate) {
        const bool always = (gIni.flags & kIniAlwaysSaveReplay) != 0;
        Replay_KeepCandidate(static_cast<unsigned short>(RouteNumber(run)), always);
    } else {
        Replay_SetParams(0, 0, 0);
    }
    return place;
}

int FinishCall(RunRec& run) {
    Replay_Stop();
    // The black frame is presented before the palette comes back, otherwise the last, faded
    // picture would flash up in full colour.
    kt.screen.FillPixels(0);
    Bios_Render();
    kt.window.RestorePalette(0, 256);

    // Must come before attempt is raised for a retry, since bestAttempt takes the number of the
    // run just played. Nothing is counted once kt.running has dropped.
    if (Played(run) && kt.running) TakePlayStatistics(run);
    if (run.sim.state == kCarSimRetry) {
        // A retry returns without ResetSeries, so the best attempt so far carries over to the next
        // run.
        gGameSeries.attempt += 1;
        kt.screen.FillPixels(0);
        Bios_Wait(kStartWaitFrames);
        return kGameRetry;
    }
    if (!Played(run) || !kt.running) {
        ResetSeries();
        return kGameNoPlace;
    }
    const int place = SettleRun(run);
    ResetSeries();
    return place;
}

void ShowStartMessage(const RunRec& run) {
    if (run.demo) return;
    const int32_t length = gCourseLen[run.routeIndex];
    char text[32];
    if (length >= 0) {
        std::snprintf(text, sizeof text, "Run %dm", static_cast<int>(length + kCourseLeadInMetres));
    } else {
        std::snprintf(text, sizeof text, "Run FOREVER");
    }
    Mode_Game_CenteredImposer(text, kRunMessageFrames, 0);
}

}  // namespace

int Mode_Game_Begin(int routeIndex, int demo, int replay) {
    if (!kt.running) return kGameNoPlace;
    if (routeIndex < 0 || routeIndex >= kCourseCount) return kGameNoPlace;
    RunRec& run = gRun;
    run = RunRec{};
    gStartFrameCount = kt.frameCount;
    run.routeIndex = routeIndex;
    run.demo = demo ? 1 : 0;
    // demo wins when both are set, so a run is never demo and replay at once.
    run.replay = (!demo && replay) ? 1 : 0;

    Bios_Sound_Stop();
    Bios_Music_Activate(1);
    Bios_Music_Play(kMusicRun);
    if (!run.demo) gEE.routes[routeIndex].starts += 1;
    kt.screen.FillPixels(0);
    Bios_Wait(kStartWaitFrames);
    // A route that is not generated needs a length of at least 1. Mode_Game does not call
    // Mode_Game_End after this return.
    if (!Course_IsGenerated(routeIndex) && gCourseLen[routeIndex] < 1) return kGameNoPlace;
    ShowStartMessage(run);
    return 0;
}

int Mode_Game_Frame() {
    RunRec& run = gRun;
    // started is tested first because the state means nothing until StartDriving has set up the
    // simulation.
    if (!((!run.started || run.sim.state < kCarSimLeave) && kt.running)) return 0;
    RunFrame(run, &run.started);
    return 1;
}

int Mode_Game_End() { return FinishCall(gRun); }

int Mode_Game(int routeIndex, int demo, int replay) {
    if (Mode_Game_Begin(routeIndex, demo, replay) != 0) return kGameNoPlace;
    while (Mode_Game_Frame() != 0) {}
    return Mode_Game_End();
}

int Mode_Game_ReplayFrame() { return gReplayFrameShown; }

uint32_t Mode_Game_StartFrameCount() { return gStartFrameCount; }

const CarSimRec& Mode_Game_LastRun() { return gRun.sim; }

int Mode_Game_AddHiscore(int routeIndex, uint32_t time, uint32_t distance, uint32_t initials,
                         int /*flag*/) {
    const int place = EE_InsertRecord(static_cast<uint32_t>(routeIndex), time, distance, initials);
    // The store is written only when the record entered the table; a place of -1 saves nothing.
    if (place >= 0) SaveEEPROM();
    return place;
}
