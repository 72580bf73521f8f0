// The game's sound cues on the effect synthesizer: the engine noise model,
// the short effect cues and the hook that shapes their envelopes.
#include "game/car.sound.h"

#include <algorithm>
#include <cstdlib>

#include "engine/ktcore.h"
#include "engine/ktsynth.h"

// Drives two kinds of sound through the channels of kt.synth: continuous car voices and short
// cues. Bios_Sound_Init fills the car waveforms, installs the hook and starts the synthesizer.
// Bios_Sound_Engine must first be called with a negative accelerate to switch the car voices on;
// later calls only move their pitch and volume. Bios_Sound_SE loads a cue's channels and sets its
// bit in gSEFlag, and on each hook call the matching envelope advances one step until it clears
// that bit.
std::atomic<uint32_t> gSEFlag{0};
// Kept between calls, because each call moves it only part of the way to the target.
int32_t enginePitch = 0;
int32_t enginePitchTarget = 0;

namespace {

// Engine model. Notes are in 1/256 semitone; speeds in 1/65536 column per
// frame.
constexpr int32_t kEngineRestNote = 0x2000;
constexpr int32_t kEngineSlewPerFrame = 0x180;  // a semitone and a half
constexpr int32_t kEngineVoice1Offset = 0x400;
constexpr int32_t kEngineVoice2Offset = 0xA00;
constexpr int32_t kEngineFreeRevNote = 0x4800;
constexpr int32_t kEngineReverseNote = 0x3800;
constexpr int32_t kRumbleBaseNote = 0x2000;
constexpr int16_t kEngineVoiceVolume = 0x200;
// Speed bands, each a gear: the note drops on entering one and climbs again.
constexpr int kGear1Limit = 121360;
// The gear limits are whole speeds at 6068 per km/h: 20, 50 and 90.
constexpr int kGear2Limit = 303400;
constexpr int kGear3Limit = 546120;

constexpr int16_t kSquealBaseNote = 0x5700;
constexpr int kSquealNoteSpread = 512;
constexpr int16_t kSquealVolumeFloor = 0x100;

constexpr int16_t kTickANote = 0x5040;
constexpr int16_t kTickBNote = 0x58C0;
// kTickVolume is 32 times this decay, fewer steps than the 57 or 58 frames between strikes.
constexpr int16_t kTickDecay = 0x18;
constexpr int16_t kTickVolume = 0x300;
constexpr int kTickSpeed = 503644;
// Two slightly different periods, so the ticks drift against each other.
constexpr uint32_t kTickAPeriod = 58;
// 57 and 58 share no factor, so both ticks strike together only once in 3306 frames.
constexpr uint32_t kTickBPeriod = 57;

// Bit n belongs to cue n of Bios_Sound_SE, which sets it by shifting; the two numberings must stay
// in step.
constexpr uint32_t kCueClick = 1u << 0;
constexpr uint32_t kCueSweep = 1u << 1;
constexpr uint32_t kCueType = 1u << 2;
constexpr uint32_t kCueChime = 1u << 3;

constexpr int16_t kFull = kKtSynthVolumeMax;

KtSynthChanStat& Channel(KtSynth* synth, int number) { return synth->channels[number]; }

// Flags are assigned, not merged, so a tone cue also removes the noise flag a click left on the
// same channel.
void SetChannel(KtSynthChanStat& channel, uint16_t flags, int16_t volume, int16_t pitch) {
    channel.volume = volume;
    channel.pitch = pitch;
    channel.flags = flags;
}

// -- Waveforms --------------------------------------------------------------

void FillRamp(int8_t* wave) {
    for (int i = 0; i < kKtSynthWaveLength; ++i) wave[i] = static_cast<int8_t>(i - 128);
}

void FillTriangle(int8_t* wave) {
    for (int i = 0; i < kKtSynthWaveLength; ++i) {
        // Rises from -128 to 126, then falls from 127 to -127, so neither half leaves the int8_t
        // range.
        wave[i] = static_cast<int8_t>(i < 128 ? 2 * i - 128 : 127 - 2 * (i - 128));
    }
}

// A square at 16 cycles a wave riding on one at a single cycle: a rattle.
void FillTicks(int8_t* wave) {
    for (int i = 0; i < kKtSynthWaveLength; ++i) {
        // The sums are 127, 1, -1 and -127, so the two squares together still fit a signed byte.
        wave[i] = static_cast<int8_t>(((i & 0x10) ? 63 : -63) + ((i & 0x80) ? 64 : -64));
    }
}

// A falling ramp with a square at 2 cycles a wave on top: a buzzy beep.
void FillBeep(int8_t* wave) {
    for (int i = 0; i < kKtSynthWaveLength; ++i) {
        wave[i] = static_cast<int8_t>(64 - i / 2 + ((i & 0x40) ? 63 : -63));
    }
}

// -- Engine model -------------------------------------------------------------

void TurnOn(KtSynthChanStat& channel, int16_t volume) {
    // The pitch is left alone; for the engine voices the next ordinary Bios_Sound_Engine call sets
    // it.
    channel.volume = volume;
    channel.flags = kKtSynthOn;
}

// The squeal and ticks are switched on silent, since their shaping later changes volume but never
// flags. Both notes go back to rest so that a new run does not glide from the last one's pitch.
void ResetEngine(KtSynth* synth) {
    TurnOn(Channel(synth, kSoundChanEngine), kEngineVoiceVolume);
    TurnOn(Channel(synth, kSoundChanRumble), kEngineVoiceVolume);
    TurnOn(Channel(synth, kSoundChanEngine2), kEngineVoiceVolume);
    TurnOn(Channel(synth, kSoundChanSqueal), 0);
    SetChannel(Channel(synth, kSoundChanTickA), kKtSynthOn, 0, kTickANote);
    SetChannel(Channel(synth, kSoundChanTickB), kKtSynthOn, 0, kTickBNote);
    enginePitch = kEngineRestNote;
    enginePitchTarget = kEngineRestNote;
}

// The note the engine heads for, before rounding.
int32_t EngineTargetNote(int speed, int airborne, int accelerate) {
    // Tested first, so a car off the throttle follows its speed even in the air; free revving
    // needs the accelerator.
    if (accelerate == 0) return (speed >> 10) + 0x1800;
    if (airborne) return kEngineFreeRevNote;
    if (speed < 0) return kEngineReverseNote;
    // The floor holds the note at 0x2800 up to speed 49152. At 121359 the note is 14752; one unit
    // faster, the next gear starts at 7888.
    if (speed < kGear1Limit) return std::max(speed >> 4, 0xC00) + 0x1C00;
    if (speed < kGear2Limit) return (speed >> 5) + 0x1000;
    if (speed < kGear3Limit) return (speed >> 6) + 0x1000;
    return (speed >> 7) + 0x1000;
}

// Limits the move rather than the target: from 0x2000 to 0x4800 takes 27 calls, the last one
// shorter and landing exactly.
int32_t ApproachNote(int32_t now, int32_t target) {
    return std::clamp(target, now - kEngineSlewPerFrame, now + kEngineSlewPerFrame);
}

void ShapeSqueal(KtSynthChanStat& squeal, int speed, int airborne, int brake) {
    if (speed == 0 || brake == 0 || airborne) {
        squeal.volume = 0;
        return;
    }
    squeal.pitch = static_cast<int16_t>(kSquealBaseNote + (std::rand() >> 1) % kSquealNoteSpread);
    // In reverse the shifted speed is negative, and the formula below would push the volume above
    // full.
    if (speed < 0) {
        squeal.volume = kFull;
    } else {
        // Quieter the faster the wheels turn, but never gone.
        const int volume = std::max(kFull - (speed >> 9), static_cast<int>(kSquealVolumeFloor));
        squeal.volume = static_cast<int16_t>(volume);
    }
}

void DecayTick(KtSynthChanStat& tick) { KtSynth_LowerVolume(tick, kTickDecay); }

void ShapeTicks(KtSynth* synth, int speed) {
    KtSynthChanStat& tickA = Channel(synth, kSoundChanTickA);
    KtSynthChanStat& tickB = Channel(synth, kSoundChanTickB);
    DecayTick(tickA);
    DecayTick(tickB);
    // The decay comes before this return so that ticks already struck fade out after the car slows
    // down.
    if (speed <= kTickSpeed) return;
    // A strike follows the decay, so it starts at the whole kTickVolume. A frame count on which
    // this isn't called loses its tick.
    if (kt.frameCount % kTickAPeriod == 0) tickA.volume = kTickVolume;
    if (kt.frameCount % kTickBPeriod == 0) tickB.volume = kTickVolume;
}

// -- Effect envelopes ---------------------------------------------------------

void ClearCue(uint32_t bit) { gSEFlag.fetch_and(~bit); }

void ShapeClick(KtSynth* synth) {
    Channel(synth, kSoundChanEffect0).volume -= 0x190;
    Channel(synth, kSoundChanEffect1).volume -= 0x190;
    if (Channel(synth, kSoundChanEffect1).volume < 0) ClearCue(kCueClick);
}

// Both voices drop three semitones a step and so stay two octaves apart.
void ShapeSweep(KtSynth* synth) {
    for (int number : {kSoundChanEffect0, kSoundChanEffect1}) {
        Channel(synth, number).pitch -= 0x300;
        Channel(synth, number).volume -= 0x64;
    }
    if (Channel(synth, kSoundChanEffect1).volume < 0) ClearCue(kCueSweep);
}

// From 1000 the volume goes to 500, 0 and -500, so the cue ends on the third step.
void ShapeType(KtSynth* synth) {
    Channel(synth, kSoundChanEffect0).volume -= 0x1F4;
    Channel(synth, kSoundChanEffect1).volume -= 0x1F4;
    if (Channel(synth, kSoundChanEffect0).volume < 0) ClearCue(kCueType);
}

// Two notes: the first while the volume falls from 0x300 to 0x240, then
// six semitones up until it falls below 0x240 again.
void ShapeChime(KtSynth* synth) {
    KtSynthChanStat& low = Channel(synth, kSoundChanEffect2);
    KtSynthChanStat& high = Channel(synth, kSoundChanEffect3);
    low.volume -= 0x40;
    high.volume -= 0x40;
    const int16_t volume = low.volume;
    // The equality relies on the start volume: 0x300 less three steps of 0x40 is exactly 0x240.
    if (volume == 0x240) {
        low.pitch += 0x600;
        high.pitch += 0x600;
        // One less than 0x300, so the second note passes 0x240 and reaches 0x23F after three
        // steps, which ends the chime. Restarting at 0x300 would hit 0x240 again and climb
        // forever.
        low.volume = 0x2FF;
        high.volume = 0x2FF;
    } else if (volume <= 0x23F) {
        low.volume = 0;
        high.volume = 0;
        ClearCue(kCueChime);
    }
}

}  // namespace

void Bios_Sound_Engine(int speed, int airborne, int accelerate, int brake) {
    KtSynth* synth = &kt.synth;
    if (accelerate < 0) {
        ResetEngine(synth);
        return;
    }
    // Rounds down to a sixteenth of a semitone, so tiny speed changes leave the target still.
    enginePitchTarget = EngineTargetNote(speed, airborne, accelerate) & ~15;
    enginePitch = ApproachNote(enginePitch, enginePitchTarget);
    Channel(synth, kSoundChanEngine).pitch =
        static_cast<int16_t>(enginePitch + kEngineVoice1Offset);
    Channel(synth, kSoundChanEngine2).pitch =
        static_cast<int16_t>(enginePitch + kEngineVoice2Offset);
    // The rumble follows speed directly, with neither gears nor gliding.
    Channel(synth, kSoundChanRumble).pitch = static_cast<int16_t>((speed >> 7) + kRumbleBaseNote);
    ShapeSqueal(Channel(synth, kSoundChanSqueal), speed, airborne, brake);
    ShapeTicks(synth, speed);
}

void Bios_Sound_SE(int cue) {
    // The mask keeps the shift within 32 bits whatever the cue number.
    gSEFlag.fetch_or(1u << (static_cast<unsigned>(cue) & 31u));
    KtSynth* synth = &kt.synth;
    switch (cue) {
    case 0:  // cursor, letter change, countdown tick: tone and noise click
        SetChannel(Channel(synth, kSoundChanEffect0), kKtSynthOn, kFull, 0x6C00);
        SetChannel(Channel(synth, kSoundChanEffect1), kKtSynthOn | kKtSynthNoise, kFull, 4);
        break;
    case 1:  // letter accepted: falling two-tone sweep
        SetChannel(Channel(synth, kSoundChanEffect0), kKtSynthOn, kFull, 0x5400);
        SetChannel(Channel(synth, kSoundChanEffect1), kKtSynthOn, kFull, 0x3C00);
        break;
    case 2:  // typing
        SetChannel(Channel(synth, kSoundChanEffect0), kKtSynthOn, 1000, 0x6800);
        SetChannel(Channel(synth, kSoundChanEffect1), kKtSynthOn, 1000, 0x4400);
        break;
    case 3:  // confirm: two-note chime
        SetChannel(Channel(synth, kSoundChanEffect2), kKtSynthOn, 0x300, 0x5800);
        SetChannel(Channel(synth, kSoundChanEffect3), kKtSynthOn, 0x300, 0x5000);
        break;
    default:
        break;
    }
}

// Running cue bits and the engine notes are kept. Cues switch their channels on themselves, but
// the car voices stay off until the engine is reset.
void Bios_Sound_Stop() {
    for (int number = 0; number < kSoundGameChannels; ++number) {
        kt.synth.channels[number].flags = 0;
        kt.synth.channels[number].volume = 0;
    }
}

void Bios_Sound_Hook(KtSynth* synth) {
    // One snapshot serves the whole pass. Cues 0 to 2 share two channels, so when several of their
    // bits are set, each envelope lowers the same volumes.
    const uint32_t running = gSEFlag.load();
    if (running & kCueClick) ShapeClick(synth);
    if (running & kCueSweep) ShapeSweep(synth);
    if (running & kCueType) ShapeType(synth);
    if (running & kCueChime) ShapeChime(synth);
}

short Bios_Sound_Init() {
    KtSynth* synth = &kt.synth;
    FillRamp(Channel(synth, kSoundChanEngine).wave);
    FillTriangle(Channel(synth, kSoundChanRumble).wave);
    FillRamp(Channel(synth, kSoundChanSqueal).wave);
    FillTicks(Channel(synth, kSoundChanTickA).wave);
    FillTicks(Channel(synth, kSoundChanTickB).wave);
    FillBeep(Channel(synth, kSoundChanBeep).wave);
    // Waveforms and hook are in place before Start, whose result is returned to the caller.
    synth->hook = &Bios_Sound_Hook;
    return synth->Start();
}
