// The game in a page (play.html): the desktop program's own start, GameMain
// and the mode driver, over the web back end, with the page's keyboard.
//
// The modes are loops that call kt.Render once a frame and expect it to
// come back a sixtieth later. In a page the program must give the browser
// its turn instead of waiting, or nothing is ever drawn and no key arrives.
// Emscripten's Asyncify does that without touching the modes: the two
// waits below are asynchronous imports, so the whole call stack under them
// unwinds to the browser and is rewound when the page resumes it. Making
// every mode callable a frame at a time would have meant rewriting each
// loop as a state machine, the boot console's and the hall of fame's among
// them, for a second way of running the same game.
//
// The page (play.js) holds the other ends: it draws every presented frame,
// answers the waits (a timer for the clock's pacing, the next animation
// frame for the display's) and, for the tests, can hold the game between
// frames and let it run a given number of them. Each frame's sound goes to
// play_audio.js, which plays it once the user's first key or click has let
// the page make sound.
#include <emscripten/emscripten.h>

#include <cstdint>

#include "engine/ktcore.h"
#include "game/car.main.h"
#include "game/car.music.h"
#include "game/car.replay.h"
#include "game/car.sound.h"
#include "music/tnentry.h"
#include "music/tnerrors.h"
#include "platform/i_backend.h"
#include "platform/i_system.h"
#include "web/i_web.h"

namespace {

// Resolves after ms milliseconds; 1 when the page holds the game between
// frames (then time is the page's to give, and the wait does not happen).
EM_ASYNC_JS(int, Play_WaitFor, (double ms), { return await Module.vantorPage.waitFor(ms); });

// Resolves when the page lets the next frame run: the next animation frame,
// or the next frame the tests grant.
EM_ASYNC_JS(void, Play_WaitForFrame, (), { await Module.vantorPage.waitForFrame(); });

// The page draws the frame and tells whether it holds the game (1) or lets
// it run (0). It also learns whether the replay recorder takes the buttons
// read after this frame: they are the recorded run's, so a test can play a
// run's buttons from its first frame on, as the desktop's replays hold them.
EM_JS(int, Play_Shown,
      (const unsigned char* pixels, int width, int height, uint32_t frameCount, int recording), {
          return Module.vantorPage.shown(pixels, width, height, frameCount, recording);
      });

EM_JS(void, Play_Ended, (int code), { Module.vantorPage.ended(code); });

// A frame's sound (count interleaved stereo frames at frames) goes to the
// page's audio (play_audio.js), with the effect cues running after the
// frame. It answers 1 when the page wants the music off (?nomusic), 0
// otherwise; without the page's audio the sound is dropped.
EM_JS(int, Play_Sound, (const int16_t* frames, int32_t count, uint32_t cues), {
    const audio = window.vantorAudio;
    if (!audio) return 0;
    return audio.pulled(HEAP16.subarray(frames >> 1, (frames >> 1) + count * 2), cues);
});

// Every channel of the music engine left out of the mix, as the host
// interface lets it: the song still runs, in time, unheard.
void SilenceMusic() {
    if (!gTnInited) return;
    for (intptr_t channel = 0; channel < kTnMaxChannels; ++channel) {
        const intptr_t args[2] = {channel, 0};
        TnEntry(gTnPB, kTnSelSetChannelMix, args);
    }
}

void SoundPulled(const int16_t* frames, int32_t count) {
    if (Play_Sound(frames, count, gSEFlag.load()) != 0) SilenceMusic();
}

void SleepUntil(uint64_t counterValue) {
    const uint64_t now = I_CounterRead();
    if (now >= counterValue) return;
    const uint64_t nanos = counterValue - now;
    if (Play_WaitFor(static_cast<double>(nanos) / 1e6) != 0) {
        // Held by the page: the clock jumps, as on the headless back end.
        I_SteadyCounterAdvance(nanos);
    }
}

void Presented(int mustYield) {
    const int held = Play_Shown(I_WebFrame(), I_WebFrameWidth(), I_WebFrameHeight(),
                                kt.frameCount, gReplayMode == kReplayRecording ? 1 : 0);
    if (mustYield || held) Play_WaitForFrame();
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void Play_Key(int scanCode, int down) { I_WebKey(scanCode, down); }
EMSCRIPTEN_KEEPALIVE void Play_KeyMessage(int virtualKey, int alt) {
    I_WebKeyMessage(virtualKey, alt);
}
EMSCRIPTEN_KEEPALIVE void Play_ReleaseKeys() { I_WebReleaseKeys(); }

}  // extern "C"

int main(int argc, char** argv) {
    I_WebWaits waits;
    waits.sleepUntil = SleepUntil;
    waits.presented = Presented;
    I_WebSetWaits(waits);
    I_WebSetAudioSink(SoundPulled);
    if (I_SystemInit(0) != 0) {
        Play_Ended(1);
        return 1;
    }
    const int code = GameMain(argc, argv);
    // The engine goes first: its sound workers and window use the platform.
    kt.Dispose();
    I_SystemShutdown();
    Play_Ended(code);
    return code;
}
