// The game's music: the cue table, the fader, and the music engine's
// bring-up at boot.
#include "game/car.music.h"

#include "common/fioif.h"
#include "common/kterrors.h"
#include "engine/ktcore.h"
#include "engine/ldaloader.h"
#include "music/tnentry.h"
#include "music/tnfile.h"

// Loads the cue table and the song, starts the engine on them, then steers it through position and
// volume calls. The globals are the shared state: gTnPB has to point at a parameter block before
// Bios_Music_Init, loading fills musicCues and gTnStrk, and gTnInited decides whether
// Bios_Music_Shutdown has anything to stop.
int32_t musicCues[32] = {};
int gTnFader = 256;
TnParamBlock* gTnPB = nullptr;
TnSoundTrack* gTnStrk = nullptr;
int gTnInited = 0;

namespace {

constexpr int kMusicCueCount = 32;
constexpr int32_t kMusicVolumeOn = 0x8000;
constexpr int kFaderFull = 256;
constexpr int32_t kMusicChannels = 256;
constexpr int32_t kMusicBlockFrames = 1024;
constexpr int32_t kMusicA4 = 443 * 65536;
constexpr int32_t kMusicSpeed = 100 * 65536;
// 16.16 fixed point like the pitch and speed above; 44100 * 65536 is 2890137600, beyond a signed
// 32-bit value, hence the unsigned operands.
constexpr uint32_t kMusicRate = 44100u * 65536u;

short LoadFromStream(FIOHandle file) {
    // The cue table comes before the song in the stream, so these two reads must keep their order.
    short err = TnReadMusicCues(file, musicCues);
    if (err != kNoErr) return err;
    TnSoundTrack* track = nullptr;
    err = TnSTLoadFromTNF(file, nullptr, &track);
    if (err != kNoErr) return err;
    // A song loaded again replaces the old one, which is freed only while
    // no engine plays it.
    if (gTnStrk != nullptr && !gTnInited) TnSTDispose(gTnStrk);
    gTnStrk = track;
    return kNoErr;
}

}  // namespace

void Bios_Music_Play(int cue) {
    if (cue < 0 || cue >= kMusicCueCount) cue = 0;
    TnSetPosRequest(gTnPB, musicCues[cue]);
}

void Bios_Music_Activate(int on) {
    gTnFader = kFaderFull;
    TnSetMasterVol(gTnPB, on ? kMusicVolumeOn : 0);
}

void Bios_Music_Fade(int delta) {
    // Clamped after the sum: 250 with a delta of 10 ends at 256, 5 with a delta of -10 at 0.
    long fader = static_cast<long>(gTnFader) + delta;
    if (fader < 0) fader = 0;
    if (fader > kFaderFull) fader = kFaderFull;
    gTnFader = static_cast<int>(fader);
    // One fader step is 0x8000 / 256 = 128, so fader 64 sets 8192 and 256 sets full volume.
    TnSetMasterVol(gTnPB, gTnFader * (kMusicVolumeOn / kFaderFull));
}

short Bios_Music_Load(LDALoader& loader) {
    if (loader.file != kFIOInvalidHandle) {
        FIOHandle file = kFIOInvalidHandle;
        short err = loader.SeekData("music.ixm", &file);
        if (err != kNoErr) return err;
        // This handle belongs to the loader, so it stays open; only the plain file opened below is
        // closed here.
        return LoadFromStream(file);
    }
    FIOHandle file = FIOOpenByName("/music.ixm", 1);
    if (file == kFIOInvalidHandle) return FIOErrorOr(kErrNotFound);
    short err = LoadFromStream(file);
    FIOClose(file);
    return err;
}

short Bios_Music_Init(LDALoader& loader) {
    short err = Bios_Music_Load(loader);
    if (err != kNoErr) return err;
    err = TnInit(gTnPB, &kt.window, &kt.sound, kMusicChannels, kMusicBlockFrames);
    if (err != kNoErr) return err;
    TnSTLock(gTnStrk);
    TnSndTrkInsert(gTnPB, gTnStrk);
    TnSetA4Freq(gTnPB, kMusicA4);
    TnSetSpeedPercent(gTnPB, kMusicSpeed);
    TnSetMVolFadeAmount(gTnPB, 0);
    TnSetSurroundType(gTnPB, 1);
    err = TnPrepare(gTnPB, 16, 1, kMusicRate, 0);
    if (err != kNoErr) return err;
    Bios_Music_Activate(1);
    TnStart(gTnPB);
    gTnInited = 1;
    return kNoErr;
}

void Bios_Music_Shutdown() {
    if (!gTnInited) return;
    // The worker thread ends before the sound device it feeds goes away.
    TnStop(gTnPB);
    TnDispose(gTnPB);
    // Makes a second call return at once.
    gTnInited = 0;
}
