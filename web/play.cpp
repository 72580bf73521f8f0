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
#include <cstdio>
#include <string>
#include <vector>

#include "engine/ktcore.h"
#include "common/fioif.h"
#include "common/kterrors.h"
#include "game/car.backup.h"
#include "game/car.course.h"
#include "game/car.main.h"
#include "game/car.music.h"
#include "game/car.replay.h"
#include "game/car.sound.h"
#include "music/tnentry.h"
#include "music/tnerrors.h"
#include "platform/i_backend.h"
#include "platform/i_system.h"
#include "web/i_web.h"
#include "web/play_online.h"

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

// The page's files pass through its memory file system, outside the data
// folder (play_files.js): what the player gives is put here. The names are
// fixed: no name from outside ever becomes a path.
constexpr char kUploadPath[] = "/tmp/vantor-upload";
constexpr char kDroppedPath[] = "/tmp/vantor-dropped.replay";

// Text between the page and the game: the name of the file the player gave
// on the way in, a message for the player on the way out (UTF-8, zero-ended).
char gText[512] = {};

// The records' archive the page downloads.
std::vector<unsigned char> gBackup;

// Writing the data folder waits for the browser's storage (an fsync there
// is asynchronous), so it may only happen in the game's own frames, never
// in a call from the page between them: the page asks, the frame does it.
bool gRestoreRequested = false;

EM_JS(void, Play_Restored, (int written), {
    if (window.vantorFiles && window.vantorFiles.restored) window.vantorFiles.restored(written);
});

void Answer(const std::string& text) { std::snprintf(gText, sizeof gText, "%s", text.c_str()); }

// Loads what the player gave into the data folder. Returns the files
// written, or an error; the message is in Play_Text either way.
int Restore() {
    gText[sizeof gText - 1] = '\0';
    const std::string given(gText);
    std::vector<unsigned char> bytes;
    const int read = Backup_ReadBounded(kUploadPath, kBackupArchiveLimit, &bytes);
    if (read != 0) {
        Answer(read == kErrParam ? "This file is too large to hold the game's records."
                                 : "The file could not be read.");
        return read == 0 ? kErrFormat : read;
    }
    int written = 0;
    std::string why;
    const int restored = Backup_RestoreUpload(bytes.data(), bytes.size(), given, &written, &why);
    if (restored != 0) {
        Answer(why + " Nothing was loaded.");
        return restored;
    }
    Answer("Loaded " + std::to_string(written) + (written == 1 ? " file." : " files."));
    return written;
}

// Whether the dropped file is a replay the game can play: the reasons the
// title screen would refuse it, told to the player instead of only ignored.
bool CheckDroppedReplay() {
    std::vector<unsigned char> bytes;
    const int read = Backup_ReadBounded(kDroppedPath, kReplayHeaderSize + kBackupReplayLimit, &bytes);
    if (read == kErrParam) {
        Answer("This file is too large to be a replay.");
        return false;
    }
    ReplayHeaderRec header;
    if (read != 0 || bytes.size() < kReplayHeaderSize ||
        Replay_DecodeHeader(bytes.data(), &header) != 0) {
        Answer("This file is not a replay of the game.");
        return false;
    }
    if (header.streamLength != bytes.size() - kReplayHeaderSize) {
        Answer("This replay is cut short or damaged.");
        return false;
    }
    if (Replay_CheckValue(header.seed, header.course, bytes.data() + kReplayHeaderSize,
                          header.streamLength) != header.check) {
        Answer("This replay is damaged (its check value is wrong).");
        return false;
    }
    if (Course_RunnableIndex(gCourseTable, header.course) < 0) {
        Answer("This replay is of route " + std::to_string(header.course) +
               ", which the game does not have.");
        return false;
    }
    return true;
}

// The page's requests are served at the start of the frame's hand-over, in
// the game's own call stack, where a wait for the storage may unwind it.
void ServePageRequests() {
    if (!gRestoreRequested) return;
    gRestoreRequested = false;
    Play_Restored(Restore());
}

void Presented(int mustYield) {
    ServePageRequests();
    const int held = Play_Shown(I_WebFrame(), I_WebFrameWidth(), I_WebFrameHeight(),
                                kt.frameCount, gReplayMode == kReplayRecording ? 1 : 0);
    if (mustYield || held) Play_WaitForFrame();
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE char* Play_Text() { return gText; }

// What the replay recorder does now: 0 idle, 1 playing a replay back, 2
// recording the run (the page tells the player, the tests follow a replay).
EMSCRIPTEN_KEEPALIVE int Play_ReplayMode() { return gReplayMode; }

EMSCRIPTEN_KEEPALIVE char* Play_PadName() { return I_WebPadNameBuffer(); }
EMSCRIPTEN_KEEPALIVE void Play_Pad(int pageIndex, int connected, int buttons, int axisX,
                                   int axisY, int axisZ) {
    I_WebPad(pageIndex, connected, buttons, axisX, axisY, axisZ);
}

// Makes the records' archive in memory (Play_BackupBytes, Play_BackupSize).
// Returns the files in it, or an error; the message is in Play_Text. It
// only reads files, so the page may call it between frames.
EMSCRIPTEN_KEEPALIVE int Play_Backup() {
    std::vector<BackupFileRec> files;
    std::string note;
    gBackup.clear();
    const int collected = Backup_Collect(&files, &note);
    Answer(note);
    if (collected != 0) return collected;
    gBackup = Backup_WriteArchive(files);
    return static_cast<int>(files.size());
}
EMSCRIPTEN_KEEPALIVE const unsigned char* Play_BackupBytes() { return gBackup.data(); }
EMSCRIPTEN_KEEPALIVE int Play_BackupSize() { return static_cast<int>(gBackup.size()); }

// Asks for what the player gave (at kUploadPath, its name in Play_Text) to
// be loaded into the data folder at the game's next frame; the page hears
// of it through vantorFiles.restored.
EMSCRIPTEN_KEEPALIVE void Play_RequestRestore() { gRestoreRequested = true; }

// A replay file dropped on the page: checked, then handed to the game as a
// file dropped on its window is, so the screen that looks for one plays it
// (the title, the route selection, a demo, the hall of fame, game over).
// Returns 1 when handed over, 0 when refused (the message in Play_Text).
EMSCRIPTEN_KEEPALIVE int Play_DropReplay() {
    if (!CheckDroppedReplay()) return 0;
    // Set directly, as the command line's replay is: the canvas fills the
    // page like a full-screen display, where a window message of a drop
    // would be ignored, but the page always has a place to drop a file.
    std::snprintf(kt.window.dropPath, sizeof kt.window.dropPath, "%s", kDroppedPath);
    Answer("");
    return 1;
}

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
    PlayOnline_Start();
    const int code = GameMain(argc, argv);
    // The engine goes first: its sound workers and window use the platform.
    kt.Dispose();
    I_SystemShutdown();
    Play_Ended(code);
    return code;
}
