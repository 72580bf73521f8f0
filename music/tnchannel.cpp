// Mixing channels: reset, sample loading, the per-tick slides and
// modulations, the playback step and the samples' relSpeed tables.
#include "music/tnchannel.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "music/tndataspace.h"
#include "music/tnstate.h"

namespace {

int32_t ClampToInt32(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t Clamp(int32_t value, int32_t low, int32_t high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

// One slide step: towards target by step, never past it.
int32_t MoveTowards(int32_t value, int32_t target, int32_t step) {
    // The sum needs 64 bits because value plus step may leave the 32-bit range before the target
    // cuts it back. With value 100, target 110 and step 16, moved becomes 116 and is cut to 110.
    int64_t moved = value;
    if (value < target) {
        moved += step;
        if (moved > target) moved = target;
    } else if (value > target) {
        moved -= step;
        if (moved < target) moved = target;
    }
    return ClampToInt32(moved);
}

// Inc/Dec/towards-target slide shared by periods and notes.
int32_t SlideValue(int32_t value, int32_t flags, int32_t inc, int32_t dec, int32_t step,
                   int32_t target, int32_t low, int32_t high) {
    // Up wins over down, and both win over the target. Only the two open-ended slides look at a
    // limit, up at high and down at low; the slide to a target ignores both, so a caller that
    // needs a bound must clamp the result itself.
    if (flags & kTnSTSlideInc) {
        int64_t up = static_cast<int64_t>(value) + inc;
        return ClampToInt32(up > high ? high : up);
    }
    if (flags & kTnSTSlideDec) {
        int64_t down = static_cast<int64_t>(value) - dec;
        return ClampToInt32(down < low ? low : down);
    }
    if (flags & kTnSTSlideToTarget) return MoveTowards(value, target, step);
    return value;
}

// The point an envelope plays at position; false for an envelope without
// points (or a position outside them), which then has no effect.
bool EnvelopePoint(const TnEnvelope* env, int32_t position, int32_t* value) {
    if (env->points == nullptr || position < 0 || position >= env->pointCount) return false;
    *value = env->points[position];
    return true;
}

int KeyHeld(const TnChannel* ch) { return (ch->active & kTnSTActiveKeyHeld) != 0; }

// Wave value x depth / 65536 for the modulations, in 64 bits so that deep
// modulations cannot overflow.
int32_t WaveTimes(const int32_t* wave, int32_t phase, int32_t depth) {
    // The shift rounds down, not towards zero: a product of -1 gives -1. The wave is indexed
    // without a check, so phase must already be masked to the wave's length.
    return ClampToInt32((static_cast<int64_t>(wave[phase]) * depth) >> 16);
}

// Works out this tick's note without writing ch->note, so the modulation does not add up from tick
// to tick. At most one source acts: vibrato first, then automatic vibrato, then period vibrato.
// The first two share vibWave and vibPhase, so one carries on from the phase where the other
// stopped.
int32_t NoteModulation(TnDataSpace* ds, TnChannel* ch) {
    int32_t n = ch->note;
    if (ch->vibOn) {
        ch->vibPhase = (ch->vibPhase + ch->vibFreq) & (kTnWaveLength - 1);
        n = ClampToInt32(static_cast<int64_t>(n) +
                         WaveTimes(ch->vibWave, ch->vibPhase, ch->vibDepth));
    } else if (ch->autoVibOn) {
        int32_t phase = (ch->vibPhase + ch->autoVibRate) & (kTnWaveLength - 1);
        // The level rises before it is used and stops at 0x10000, full depth. From level 0 with a
        // sweep of 0x4000, successive ticks play a quarter, a half, three quarters and then the
        // whole of autoVibDepth.
        if (ch->autoVibLevel < 0x10000) {
            int64_t level = static_cast<int64_t>(ch->autoVibLevel) + ch->autoVibSweep;
            ch->autoVibLevel = ClampToInt32(level > 0x10000 ? 0x10000 : level);
        }
        int32_t offset = 0;
        if (ch->autoVibLevel != 0) {
            int32_t depth = ch->autoVibDepth;
            if (ch->autoVibLevel < 0x10000)
                depth = ClampToInt32((static_cast<int64_t>(depth) * ch->autoVibLevel) >> 16);
            offset = WaveTimes(ch->vibWave, phase, depth);
        }
        n = ClampToInt32(static_cast<int64_t>(n) + offset);
        ch->vibPhase = phase;
    } else if (ch->pvibOn) {
        ch->pvibPhase = (ch->pvibPhase + ch->pvibFreq) & (kTnWaveLength - 1);
        // This vibrato bends the period, so its result replaces the note outright through
        // periodTable. The sum is clamped first because it becomes the table index.
        int64_t period =
            static_cast<int64_t>(WaveTimes(ch->pvibWave, ch->pvibPhase, ch->pvibDepth)) +
            ch->period;
        int32_t p = static_cast<int32_t>(period < kTnSTPeriodMin   ? kTnSTPeriodMin
                                         : period > kTnSTPeriodMax ? kTnSTPeriodMax
                                                                   : period);
        n = ds->periodTable[p];
    }
    // These limits hold even when no vibrato runs, but the pitch envelope is added afterwards by
    // the caller and may go past them.
    if (n < ch->noteLow) return ch->noteLow;
    if (n > ch->noteHigh) return ch->noteHigh;
    return n;
}

// Below 0 gives 0, otherwise the channel's volume limits.
int32_t LimitModulatedVolume(const TnChannel* ch, int32_t v) {
    if (v < 0) return 0;
    if (v < ch->volLow) return ch->volLow;
    if (v > ch->volHigh) return ch->volHigh;
    return v;
}

// Returns this tick's volume and leaves ch->volume alone. Tremolo wins over automatic tremolo, and
// both advance the same tremPhase. Without either, the volume is returned as it is, with volLow
// and volHigh not applied.
int32_t VolumeModulation(TnChannel* ch) {
    if (ch->tremOn) {
        ch->tremPhase = (ch->tremPhase + ch->tremFreq) & (kTnWaveLength - 1);
        // Truncated towards zero, as a signed product should be.
        int64_t product = static_cast<int64_t>(ch->tremWave[ch->tremPhase]) * ch->tremDepth / 65536;
        product = product < -65536 ? -65536 : product > 65536 ? 65536 : product;
        return LimitModulatedVolume(ch, ClampToInt32(ch->volume + product));
    }
    if (ch->autoTremOn) {
        int32_t phase = (ch->tremPhase + ch->autoTremRate) & (kTnWaveLength - 1);
        if (ch->autoTremLevel < 0x10000) {
            int64_t level = static_cast<int64_t>(ch->autoTremLevel) + ch->autoTremSweep;
            ch->autoTremLevel = ClampToInt32(level > 0x10000 ? 0x10000 : level);
        }
        int32_t gain = 0x10000;
        if (ch->autoTremLevel != 0) {
            int32_t depth = ch->autoTremDepth;
            if (ch->autoTremLevel < 0x10000)
                depth = ClampToInt32((static_cast<int64_t>(depth) * ch->autoTremLevel) >> 16);
            // Turns the wave upside down into a swing: a wave value of 0x10000 gives 0, 0 gives
            // 0x8000 and -0x10000 gives 0x10000. The swing, weighted by the depth, is then taken
            // off the full gain.
            int32_t swing = (0x10000 - ch->tremWave[phase]) >> 1;
            gain = 0x10000 - TnVolumeProduct(swing, depth);
        }
        ch->tremPhase = phase;
        return LimitModulatedVolume(ch, TnVolumeProduct(ch->volume, gain));
    }
    return ch->volume;
}

}  // namespace

// The three wave pointers must be set here, since the modulations index their waves without a null
// check. The slides are off through their flags, so their targets matter only once a flag is set.
void TN_RESET_CHANNEL(TnDataSpace* ds, TnChannel* ch) {
    const int32_t* sine = TnWave(ds, kTnSTWaveSine);
    ch->active = 0;
    ch->peak.store(0, std::memory_order_relaxed);
    ch->instrumentNumber = -1;
    ch->instrument = nullptr;
    ch->sampleNumber = -1;
    ch->sampleData = nullptr;
    ch->sampleLength = 0;
    ch->loopFlags = 0;
    ch->loopStart = ch->loopEnd = ch->loopLength = 0;
    ch->sampleVolume = 0x10000;
    ch->samplePan = 0;
    ch->baseNote = kTnSTNoteDefault;
    ch->relSpeed = nullptr;
    ch->volEnv = nullptr;
    ch->volEnvPos = 0;
    ch->envVolume = 0x10000;
    ch->pitchEnv = nullptr;
    ch->pitchEnvPos = ch->pitchEnvValue = 0;
    ch->panEnv = nullptr;
    ch->panEnvPos = ch->panEnvValue = 0;
    ch->volume = 0x10000;
    ch->volLow = 0;
    ch->volHigh = 0x10000;
    ch->fade = ch->fadeSpeed = 0;
    ch->pan = 0;
    ch->panLow = kTnSTPanLeft;
    ch->panHigh = kTnSTPanRight;
    ch->period = kTnSTPeriodDefault;
    ch->periodLow = kTnSTPeriodMin;
    ch->periodHigh = kTnSTPeriodMax;
    ch->note = kTnSTNoteDefault;
    ch->noteLow = kTnSTNoteMin;
    ch->noteHigh = kTnSTNoteMax;
    ch->effVolume = 0x10000;
    ch->rampVolume = 0;
    ch->effPan = 0;
    ch->rampPan = 0;
    ch->effNote = kTnSTNoteDefault;
    ch->playPos = ch->playFrac = 0;
    ch->stepInt = ch->stepFrac = 0;
    ch->volSlideFlags = ch->volSlideStep = ch->volSlideTarget = 0;
    ch->periodSlideFlags = ch->periodSlideInc = ch->periodSlideDec = ch->periodSlideStep = 0;
    ch->periodSlideTarget = kTnSTPeriodDefault;
    ch->noteSlideFlags = ch->noteSlideInc = ch->noteSlideDec = ch->noteSlideStep = 0;
    ch->noteSlideTarget = kTnSTNoteDefault;
    ch->panSlideFlags = ch->panSlideStep = ch->panSlideTarget = 0;
    ch->arpOn = ch->arpTimer = ch->arpStep = ch->arpP0 = ch->arpP1 = 0;
    ch->autoVibOn = 0;
    ch->autoVibSweep = ch->autoVibLevel = 0x10000;
    ch->autoVibRate = ch->autoVibDepth = 0;
    ch->autoTremOn = 0;
    ch->autoTremSweep = ch->autoTremLevel = ch->autoTremRate = ch->autoTremDepth = 0;
    ch->vibOn = 0;
    ch->vibWave = sine;
    ch->vibPhase = ch->vibFreq = ch->vibDepth = 0;
    ch->pvibOn = 0;
    ch->pvibWave = sine;
    ch->pvibPhase = ch->pvibFreq = ch->pvibDepth = 0;
    ch->tremOn = 0;
    ch->tremWave = sine;
    ch->tremPhase = ch->tremFreq = ch->tremDepth = 0;
}

// The number is stored even when the sample turns out unusable. In that case the loop, default
// volume, base note and position fields keep what was there before; the cleared data, length and
// relSpeed mark the channel as empty.
void TN_LOAD_SAMPLE(TnDataSpace*, TnChannel* ch, int32_t number, TnSample* sample) {
    ch->sampleNumber = number;
    // Only data moved into its guarded block may be played: the
    // interpolating renderers read one value before and two after.
    if (sample == nullptr || sample->data == nullptr || sample->block == nullptr ||
        sample->length < 2) {
        ch->sampleData = nullptr;
        ch->sampleLength = 0;
        ch->relSpeed = nullptr;
        return;
    }
    // Lengths and loop points are kept even, to match the even whole part of the step made by
    // TN_PLAYBACK_STEP. A length of 7 becomes 6.
    int32_t length = sample->length & ~1;
    ch->sampleData = sample->data;
    ch->sampleLength = length;
    // Loop points are kept inside the data, and a loop that encloses
    // nothing plays as no loop, so the renderers' wrap always ends.
    int32_t start = Clamp(sample->loopStart, 0, length) & ~1;
    int32_t end = Clamp(sample->loopEnd, 0, length) & ~1;
    uint32_t mode = sample->loopFlags & (kTnSTLoopForward | kTnSTLoopPingPong);
    // Rounding can empty a loop: points 10 and 11 both become 10, so end <= start holds and the
    // sample plays without one.
    if (mode == 0 || end <= start) {
        ch->loopFlags = 0;
        ch->loopStart = 0;
        ch->loopEnd = kTnNoLoopEnd;
        ch->loopLength = 0;
    } else {
        ch->loopFlags = (mode & kTnSTLoopPingPong) ? kTnSTLoopPingPong : kTnSTLoopForward;
        ch->loopStart = start;
        ch->loopEnd = end;
        ch->loopLength = end - start;
    }
    ch->sampleVolume = sample->defaultVolume;
    ch->samplePan = sample->defaultPan;
    ch->baseNote = sample->baseNote;
    // The table is shared with the sample, not copied, so a rebuild by TN_BUILD_RELSPEED counts
    // from the next TN_PLAYBACK_STEP.
    ch->relSpeed = sample->relSpeed;
    ch->playPos = ch->playFrac = 0;
    ch->stepInt = ch->stepFrac = 0;
}

int32_t TN_ENVELOPE_NEXT(const TnEnvelope* env, int32_t position, int keyHeld) {
    int32_t next = position + 1;
    // While the key is held, an enabled sustain hides the loop. Both ends are exclusive: with
    // sustain 4 to 8, position 7 goes back to 4, so points 4 to 7 repeat. On release the position
    // moves on from where it stands.
    if ((env->envFlags & kTnSTEnvSustainOn) && keyHeld) {
        if (next >= env->sustainEnd) next = env->sustainStart;
    } else if ((env->envFlags & kTnSTEnvLoopOn) && next >= env->envLoopEnd) {
        next = env->envLoopStart;
    }
    // At the end the envelope holds its last point; a return point outside
    // the points is not taken either.
    return (next >= 0 && next < env->pointCount) ? next : position;
}

void TN_SONG_VOLUME_SLIDE(TnDataSpace* ds) {
    if (ds->songSlideFlags == 0) return;
    ds->songVolume.store(
        MoveTowards(TnLoad(ds->songVolume), ds->songSlideTarget, ds->songSlideStep),
        std::memory_order_relaxed);
    // Without the once flag the slide stays armed after arriving and keeps the volume at its
    // target.
    if (ds->songSlideFlags & kTnSTSlideOnce) ds->songSlideFlags = 0;
    TN_RECOMPUTE_MASTER(ds);
}

// The period slide comes before the note slide because it overwrites ch->note; a note slide in the
// same tick then starts from the note just looked up. Volume and pan slide only to a target,
// whichever flag bits are set, and do not consult the channel's volume and pan limits.
void TN_CHANNEL_SLIDES(TnDataSpace* ds, TnChannel* ch) {
    if (ch->volSlideFlags) {
        ch->volume = MoveTowards(ch->volume, ch->volSlideTarget, ch->volSlideStep);
        if (ch->volSlideFlags & kTnSTSlideOnce) ch->volSlideFlags = 0;
    }
    if (ch->panSlideFlags) {
        ch->pan = MoveTowards(ch->pan, ch->panSlideTarget, ch->panSlideStep);
        if (ch->panSlideFlags & kTnSTSlideOnce) ch->panSlideFlags = 0;
    }
    if (ch->periodSlideFlags) {
        int32_t period =
            SlideValue(ch->period, ch->periodSlideFlags, ch->periodSlideInc, ch->periodSlideDec,
                       ch->periodSlideStep, ch->periodSlideTarget, ch->periodLow, ch->periodHigh);
        if (ch->periodSlideFlags & kTnSTSlideOnce) ch->periodSlideFlags = 0;
        // periodTable is indexed by the period, so the full range is enforced on top of the
        // channel's limits, which a slide to a target skips.
        ch->period = Clamp(period, kTnSTPeriodMin, kTnSTPeriodMax);
        ch->note = ds->periodTable[ch->period];
    }
    if (ch->noteSlideFlags) {
        int32_t note =
            SlideValue(ch->note, ch->noteSlideFlags, ch->noteSlideInc, ch->noteSlideDec,
                       ch->noteSlideStep, ch->noteSlideTarget, ch->noteLow, ch->noteHigh);
        // The period is not updated to match, so a later period slide continues from the old
        // period and replaces this note.
        ch->note = Clamp(note, 0, 0x7FFF);
        if (ch->noteSlideFlags & kTnSTSlideOnce) ch->noteSlideFlags = 0;
    }
}

void TN_CHANNEL_MODULATIONS(TnDataSpace* ds, TnChannel* ch) {
    int32_t n = NoteModulation(ds, ch);

    if (ch->pitchEnv != nullptr) {
        // The point is read before the position moves on, so point 0 counts on the first tick.
        // When there is no point to read, the last value is still added.
        if (EnvelopePoint(ch->pitchEnv, ch->pitchEnvPos, &ch->pitchEnvValue))
            ch->pitchEnvPos = TN_ENVELOPE_NEXT(ch->pitchEnv, ch->pitchEnvPos, KeyHeld(ch));
        n = ClampToInt32(static_cast<int64_t>(n) + ch->pitchEnvValue);
    }
    ch->effNote = n;

    int32_t v = VolumeModulation(ch);

    if (ch->volEnv != nullptr) {
        int32_t point = 0;
        if (EnvelopePoint(ch->volEnv, ch->volEnvPos, &point)) {
            // Uses fade before this tick's decrease. With fade 0x10000 and fadeSpeed 0x4000, the
            // ticks after release use 0x10000, 0xC000, 0x8000, 0x4000 and then 0.
            ch->envVolume = TnVolumeProduct(point, ch->fade);
            ch->volEnvPos = TN_ENVELOPE_NEXT(ch->volEnv, ch->volEnvPos, KeyHeld(ch));
        }
        if (!KeyHeld(ch)) {
            int64_t fade = static_cast<int64_t>(ch->fade) - ch->fadeSpeed;
            ch->fade = fade < 0 ? 0 : ClampToInt32(fade);
        }
    }

    if (ch->panEnv == nullptr) {
        ch->effPan = ch->pan;
    } else {
        if (EnvelopePoint(ch->panEnv, ch->panEnvPos, &ch->panEnvValue))
            ch->panEnvPos = TN_ENVELOPE_NEXT(ch->panEnv, ch->panEnvPos, KeyHeld(ch));
        // The envelope moves within the room left beside the pan: at pan 1024 the room is 3072, so
        // a point of 2048 adds 1536 and gives 2560. At pan 4096 or -4096 there is no room to
        // swing.
        int64_t room = 4096 - std::llabs(static_cast<int64_t>(ch->pan));
        ch->effPan = ClampToInt32(ch->pan + static_cast<int64_t>(ch->panEnvValue) * room / 4096);
    }

    ch->effVolume = TnVolumeProduct(TnVolumeProduct(TnLoad(ds->masterActual), v), ch->envVolume);
    // An idle ramp takes the new volume at once; one holding any other value is left as it is.
    if (ch->rampVolume == kTnRampIdle) ch->rampVolume = ch->effVolume;
    if (ch->rampPan == kTnRampIdle) ch->rampPan = ch->effPan;
    TN_PLAYBACK_STEP(ch);
}

// Adds the arpeggio to a local copy of the note, so it can be called again whenever arpStep
// changes without the offset piling up in effNote.
void TN_PLAYBACK_STEP(TnChannel* ch) {
    if (ch->relSpeed == nullptr) return;
    int64_t n = ch->effNote;
    if (ch->arpOn) {
        if (ch->arpStep == 1)
            n += ch->arpP0;
        else if (ch->arpStep == 2)
            n += ch->arpP1;
    }
    int64_t d = n - ch->baseNote;
    uint32_t step;
    // The table covers one octave and further octaves are shifts: a note one table length plus 5
    // above baseNote uses entry 5 shifted left once.
    if (d >= 0) {
        int64_t octaves = d / kTnSTRelSpeedEntries;
        uint32_t base = static_cast<uint32_t>(ch->relSpeed[d % kTnSTRelSpeedEntries]);
        step = octaves >= 32 ? 0 : base << octaves;
    } else {
        // Rounding the octaves up keeps the index inside the table: d = -1 gives one octave and
        // the last entry, halved, while d = minus the table length gives entry 0, halved.
        int64_t octaves = (-d + kTnSTRelSpeedEntries - 1) / kTnSTRelSpeedEntries;
        int32_t base = ch->relSpeed[d + octaves * kTnSTRelSpeedEntries];
        step = static_cast<uint32_t>(octaves >= 32 ? (base < 0 ? -1 : 0) : base >> octaves);
    }
    // step is 16.16, and its whole part is stored doubled. A step of 0x18000, one and a half,
    // gives stepInt 2 and stepFrac 0x8000.
    ch->stepInt = static_cast<int32_t>((step >> 15) & 0x1FFFE);
    ch->stepFrac = static_cast<int32_t>(step & 0xFFFF);
}

void TN_BUILD_RELSPEED(TnDataSpace* ds) {
    TnSoundTrack* track = ds->soundTrack;
    uint32_t outputRate = TnLoad(ds->outputRate);
    if (track == nullptr || outputRate == 0) return;
    double tuning = static_cast<double>(TnLoad(ds->a4Freq)) / (440.0 * 65536.0);
    for (int32_t s = 0; s < track->sampleCount; s++) {
        TnSample* sample = track->samples[s];
        if (sample == nullptr || sample->relSpeed == nullptr) continue;
        // A sample at half the output rate with a tuning of 1 gives 32768, which is one half in
        // 16.16.
        double base = static_cast<double>(sample->rate) / outputRate * tuning * 65536.0;
        for (int32_t i = 0; i < kTnSTRelSpeedEntries; i++) {
            double value = std::floor(base * ds->pow2Table[i] + 0.5);
            // Converting a double beyond the int32_t range is undefined, so large speeds are held
            // at INT32_MAX.
            sample->relSpeed[i] = value >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(value);
        }
    }
    // Raised only after the last table is filled; the early return above leaves the flag as it
    // was.
    ds->engineFlags.fetch_or(kTnFlagRelSpeedValid, std::memory_order_relaxed);
}
