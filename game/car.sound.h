// The game's sound cues on the effect synthesizer: the engine model, the
// effect cues and their envelope hook, and silencing between modes.
#ifndef VANTOR_GAME_CAR_SOUND_H
#define VANTOR_GAME_CAR_SOUND_H

#include <atomic>
#include <cstdint>

class KtSynth;

// The synthesizer channels the game uses.
enum : int {
    kSoundChanEngine = 0,   // engine, first voice (ramp)
    kSoundChanRumble = 1,   // road rumble (triangle)
    kSoundChanSqueal = 2,   // tyre squeal (ramp)
    kSoundChanEngine2 = 3,  // engine, second voice; the finish chime
    kSoundChanTickA = 4,    // high-speed ticks
    kSoundChanTickB = 5,
    kSoundChanLanding = 6,
    kSoundChanBeep = 8,      // message beep
    kSoundChanSelect = 15,   // route selection
    kSoundChanEffect0 = 16,  // effect cues: 16..19
    kSoundChanEffect1 = 17,
    kSoundChanEffect2 = 18,
    kSoundChanEffect3 = 19,
    kSoundGameChannels = 32,  // the channels Bios_Sound_Stop silences
};

// One bit per running effect cue: set by the game thread, cleared by the
// synthesizer's hook; every change is a single atomic read-modify-write.
extern std::atomic<uint32_t> gSEFlag;
extern int32_t enginePitch;        // engine note now, 1/256 semitone
extern int32_t enginePitchTarget;  // engine note it is heading for

// The engine model, once per driving frame: speed in 1/65536 column per
// frame, airborne 0/1, the two controls. A negative accelerate resets it.
void Bios_Sound_Engine(int speed, int airborne, int accelerate, int brake);
// Starts effect cue 0..3 (cursor/tick, accepted, typing, confirm); other
// numbers only set their flag bit.
void Bios_Sound_SE(int cue);
// Channels 0..31 off and silent.
void Bios_Sound_Stop();

// Boot: fills the waveforms of the game's channels on kt.synth, installs
// the effect hook and starts the synthesizer. Returns Start's code.
short Bios_Sound_Init();
// The effect hook: shapes the running effect cues' envelopes, once per
// segment, on the synthesizer's thread.
void Bios_Sound_Hook(KtSynth* synth);

#endif
