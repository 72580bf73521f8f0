// The game's music cues: which song position each cue starts, the fader,
// and bringing the music engine up from the archive at boot.
#ifndef VANTOR_GAME_CAR_MUSIC_H
#define VANTOR_GAME_CAR_MUSIC_H

#include <cstdint>

class LDALoader;
struct TnParamBlock;
struct TnSoundTrack;

extern int32_t musicCues[32];  // song position of each cue (0 when absent)
extern int gTnFader;           // 0..256

// The music engine's parameter block (owned by the mode driver, which points
// this at it before boot), the game's song, and whether the engine was
// brought up (the driver stops it at the end when set).
extern TnParamBlock* gTnPB;
extern TnSoundTrack* gTnStrk;
extern int gTnInited;

// Starts cue 0..31 (others play cue 0) at the engine's next block.
void Bios_Music_Play(int cue);
// Fader back to 256; music volume full when on is non-zero, else silent.
void Bios_Music_Activate(int on);
// Moves the fader by delta within 0..256 and sets the music volume from it.
void Bios_Music_Fade(int delta);

// Reads "music.ixm" from the archive (or, with no archive open, the plain
// file "/music.ixm"): the cue table into musicCues and the song into
// gTnStrk. Returns 0 or the first error (-3 more than 32 cues, -1 a cut
// cue table, the archive's, file layer's or song loader's code).
short Bios_Music_Load(LDALoader& loader);
// Loads the music, then starts the engine (Bios_Music_StartEngine).
// Returns the loader's error or the start's result.
short Bios_Music_Init(LDALoader& loader);
// Brings the engine up in gTnPB on kt.sound with the song gTnStrk and
// starts it playing: 256 channels, 1024-frame blocks, A4 = 443 Hz, endless
// loops, surround on, 16-bit stereo at 44.1 kHz. Returns 0 with gTnInited
// set, or the first failing call's code (TnInit, TnSndTrkInsert, TnPrepare
// or TnStart) with the engine disposed of again.
short Bios_Music_StartEngine();

// Stops the music engine at exit when it was brought up.
void Bios_Music_Shutdown();

#endif
