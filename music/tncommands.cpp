// The sequencer's commands: one routine per command code, looked up in the
// engine's command table. Commands only change state; the slides and
// modulations of the following ticks turn it into sound.
#include "music/tncommands.h"

#include <climits>

#include "music/tnchannel.h"
#include "music/tndataspace.h"
#include "music/tnstate.h"

namespace {

// Applies queued elements to sequencer and channel state, one routine per code behind a shared
// signature, so the caller can run any of them through the table that TN_FILL_COMMAND_TABLE
// builds. Volume, note, period and pan sums are formed in 64 bits and brought back into range by
// the helpers at the top, while register arithmetic wraps. Immediate jumps write position and time
// before entering the new queue; delayed ones only record when and with what parameter. Order
// matters within a channel: sample and play position must be in place before a voice is switched
// on.
int32_t ClampToInt32(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t Position28(int32_t param) { return param & kTnSTParamPositionMask; }
bool ClearsEffects(int32_t param) {
    return (static_cast<uint32_t>(param) & kTnSTParamClearEffects) != 0;
}

// Below low gives low, above high gives high, otherwise a value outside
// floor..ceiling is brought to it.
int32_t LimitWithin(int64_t value, int32_t low, int32_t high, int32_t floor, int32_t ceiling) {
    // The caller's limits are tested first and returned as they are, so floor and ceiling act only
    // on values between them. With low -10, high 100 and floor 0, a value of -20 gives -10 while
    // -5 gives 0.
    if (value < low) return low;
    if (value > high) return high;
    if (value < floor) return floor;
    if (value > ceiling) return ceiling;
    return static_cast<int32_t>(value);
}

// Volumes have no ceiling of their own, so high is the only upper bound: with limits 0..0x10000,
// 0x12000 gives 0x10000.
int32_t LimitVolume(int64_t value, int32_t low, int32_t high) {
    return LimitWithin(value, low, high, 0, INT32_MAX);
}

// The slide target moves along with the note, so no target from an earlier slide is left pointing
// away from it.
void SetNoteLimited(TnChannel* ch, int64_t note) {
    ch->note = LimitWithin(note, ch->noteLow, ch->noteHigh, kTnSTNoteMin, kTnSTNoteMax);
    ch->noteSlideTarget = ch->note;
}

// Passing the whole int32 range as limits takes noteLow and noteHigh out of play; only
// kTnSTNoteMin..kTnSTNoteMax bounds the result.
void SetNoteUnlimited(TnChannel* ch, int64_t note) {
    ch->note = LimitWithin(note, INT32_MIN, INT32_MAX, kTnSTNoteMin, kTnSTNoteMax);
    ch->noteSlideTarget = ch->note;
}

// ---- song and time ------------------------------------------------------

// The jump commands: the new position's queue starts now, and nothing more
// of the old queue runs this tick.
void JumpNow(TnDataSpace* ds, TnSTQElem** elem, int* cont) {
    // Position and songTime must already hold their new values here. The head is read only after
    // entering, so the caller goes on with the new position's queue.
    TN_ENTER_POSITION(ds);
    *elem = ds->patternHead;
    *cont = 0;
}

// Stands in table slots that have no command, so a lookup there finds a callable routine instead
// of null.
void CmdIdle(TnDataSpace*, TnChannel*, TnSTQElem**, int*, int32_t) {}

void CmdTimeSetPos(TnDataSpace* ds, TnChannel*, TnSTQElem** elem, int* cont, int32_t p) {
    if (ClearsEffects(p)) TN_CLEAR_EFFECTS(ds);
    int32_t target = Position28(p);
    // The test needs the old position, so it comes before the assignment. At position 5, targets 5
    // and 3 raise the fading flag and 6 does not. The atomic fetch_or leaves the other flag bits
    // as they are.
    if (target <= ds->position) ds->engineFlags.fetch_or(kTnFlagFading, std::memory_order_relaxed);
    ds->position = target;
    ds->songTime = ds->tickFrames = 0;
    JumpNow(ds, elem, cont);
}

// Leaves the jump pending: an element at time 512 sets jumpAt to 768. The parameter is kept raw,
// flag bits included, and a second command replaces the first because there is only one slot.
void CmdTimeSetPosDel(TnDataSpace* ds, TnChannel*, TnSTQElem** elem, int*, int32_t p) {
    ds->jumpAt = (*elem)->time + 256;
    ds->jumpParam = p;
}

void CmdTimeSetPatHalt(TnDataSpace* ds, TnChannel*, TnSTQElem**, int*, int32_t p) {
    ds->rowHold = p;
}

void CmdTimeLoopSetCount(TnDataSpace* ds, TnChannel*, TnSTQElem**, int*, int32_t p) {
    // The count is taken only when none is running, so meeting this command again on each pass
    // does not restart the loop. A parameter of 3 stores 4, and the 64-bit sum keeps INT32_MAX
    // from overflowing when 1 is added.
    if (ds->loopCount < 1) ds->loopCount = ClampToInt32(static_cast<int64_t>(p) + 1);
}

void CmdTimeLoopBackDel(TnDataSpace* ds, TnChannel*, TnSTQElem** elem, int*, int32_t p) {
    ds->loopAt = (*elem)->time + 256;
    ds->loopParam = p;
    // With no count set beforehand the loop gets 2, the same as CmdTimeLoopSetCount with a
    // parameter of 1.
    if (ds->loopCount < 1) ds->loopCount = 2;
}

// Here the parameter is a time inside the next position, not a position number, so it goes into
// songTime before the queue is entered. Effects are cleared whatever the parameter holds.
void CmdTimePatBreak(TnDataSpace* ds, TnChannel*, TnSTQElem** elem, int* cont, int32_t p) {
    ds->position++;
    ds->tickFrames = 0;
    ds->songTime = Position28(p);
    JumpNow(ds, elem, cont);
    TN_CLEAR_EFFECTS(ds);
}

// Works like the delayed jump but has its own time and parameter, so a pending break and a pending
// jump do not overwrite each other.
void CmdTimePatBreakDel(TnDataSpace* ds, TnChannel*, TnSTQElem** elem, int*, int32_t p) {
    ds->breakAt = (*elem)->time + 256;
    ds->breakParam = p;
}

// Moves to time 0 of the next position; unlike CmdTimePatBreak it clears effects only when the
// parameter asks for it.
void CmdTimePatEnd(TnDataSpace* ds, TnChannel*, TnSTQElem** elem, int* cont, int32_t p) {
    if (ClearsEffects(p)) TN_CLEAR_EFFECTS(ds);
    ds->position++;
    ds->songTime = ds->tickFrames = 0;
    JumpNow(ds, elem, cont);
}

void CmdTPSSet(TnDataSpace* ds, TnChannel*, TnSTQElem**, int*, int32_t p) {
    // Zero and negative values are ignored, so this command cannot take ticksPerRow below 1.
    // CmdTremoloDepthSet multiplies by this value less one.
    if (p > 0) ds->ticksPerRow = p;
}

void CmdBPMSet(TnDataSpace* ds, TnChannel*, TnSTQElem**, int*, int32_t p) {
    if (p > 0) {
        // The tempo values derive from bpm, so the store has to come before the recomputation.
        ds->bpm.store(p, std::memory_order_relaxed);
        TN_RECOMPUTE_TEMPO(ds);
    }
}

// ---- master volume ----------------------------------------------------------

void SetSongVolume(TnDataSpace* ds, int64_t value) {
    // The value arrives in 64 bits, so a large CmdMasterVolAdd stops at a limit instead of
    // wrapping round.
    ds->songVolume.store(LimitVolume(value, ds->songVolLow, ds->songVolHigh),
                         std::memory_order_relaxed);
    // The master level depends on songVolume, so each change made here must be followed by this
    // call.
    TN_RECOMPUTE_MASTER(ds);
}

void CmdMasterVolSet(TnDataSpace* ds, TnChannel*, TnSTQElem**, int*, int32_t p) {
    SetSongVolume(ds, p);
}

void CmdMasterVolAdd(TnDataSpace* ds, TnChannel*, TnSTQElem**, int*, int32_t p) {
    SetSongVolume(ds, static_cast<int64_t>(TnLoad(ds->songVolume)) + p);
}

// The current volume is not brought inside the new limit here; the limit counts from the next set
// or add.
void CmdMasterVolSetLLimit(TnDataSpace* ds, TnChannel*, TnSTQElem**, int*, int32_t p) {
    ds->songVolLow = p;
}

void CmdMasterVolSetHLimit(TnDataSpace* ds, TnChannel*, TnSTQElem**, int*, int32_t p) {
    ds->songVolHigh = p;
}

// Step, target and flags of the song slide are stored by separate commands, and none of them
// changes songVolume itself.
void CmdMasterVolSPSet(TnDataSpace* ds, TnChannel*, TnSTQElem**, int*, int32_t p) {
    ds->songSlideStep = p;
}

void CmdMasterVolSPSetTP(TnDataSpace* ds, TnChannel*, TnSTQElem**, int*, int32_t p) {
    ds->songSlideTarget = p;
}

void CmdMasterVolSPSetFlags(TnDataSpace* ds, TnChannel*, TnSTQElem**, int*, int32_t p) {
    ds->songSlideFlags = p;
}

// ---- registers ------------------------------------------------------------

int32_t* Register(TnDataSpace* ds, const TnSTQElem* elem) {
    // Register commands carry the register number in the element's channel field, which is why
    // they ignore the channel argument. Numbers outside 0..63 give null, and the command is
    // dropped.
    int32_t number = elem->channel;
    return (number >= 0 && number < kTnRegisterCount) ? &ds->registers[number] : nullptr;
}

void CmdRTRegSet(TnDataSpace* ds, TnChannel*, TnSTQElem** elem, int*, int32_t p) {
    if (int32_t* reg = Register(ds, *elem)) *reg = p;
}

void CmdRTRegAdd(TnDataSpace* ds, TnChannel*, TnSTQElem** elem, int*, int32_t p) {
    // Unsigned arithmetic makes overflow wrap instead of being undefined: 0x7FFFFFFF plus 1
    // becomes INT32_MIN.
    if (int32_t* reg = Register(ds, *elem))
        *reg = static_cast<int32_t>(static_cast<uint32_t>(*reg) + static_cast<uint32_t>(p));
}

void CmdRTRegMul(TnDataSpace* ds, TnChannel*, TnSTQElem** elem, int*, int32_t p) {
    // Only the low 32 bits of the product survive, so 0x10000 times 0x10000 leaves 0.
    if (int32_t* reg = Register(ds, *elem))
        *reg = static_cast<int32_t>(static_cast<uint32_t>(*reg) * static_cast<uint32_t>(p));
}

// ---- sound source -----------------------------------------------------------

void CmdSampleSet(TnDataSpace* ds, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    // Naming the sample the channel already has changes nothing, so a repeated command does not
    // load it again.
    if (ch == nullptr || p == ch->sampleNumber) return;
    const TnSoundTrack* track = ds->soundTrack;
    // A number outside the track's range still reaches TN_LOAD_SAMPLE, paired with a null sample.
    TnSample* sample = (p >= 0 && p < track->sampleCount) ? track->samples[p] : nullptr;
    TN_LOAD_SAMPLE(ds, ch, p, sample);
}

void CmdSampleSetByInstrument(TnDataSpace* ds, TnChannel* ch, TnSTQElem**, int*, int32_t) {
    if (ch == nullptr) return;
    if (ch->instrument == nullptr) {
        TN_LOAD_SAMPLE(ds, ch, -1, nullptr);
        return;
    }
    // The note picks the map entry in steps of 256: 15488 / 256 gives entry 60, the remainder
    // being dropped. The mask keeps the index in 0..127. The note must be set before this command,
    // or the entry for the previous note is used.
    const TnSampleMapEntry& entry = ch->instrument->sampleMap[(ch->note / 256) & 0x7F];
    if (entry.sampleNumber == ch->sampleNumber) return;
    TN_LOAD_SAMPLE(ds, ch, entry.sampleNumber, entry.sample);
}

// Waveform for a selector: 0..6, a random pick, or -1 for "keep the current".
int32_t TN_RESOLVE_WAVE(TnDataSpace* ds, int32_t selector) {
    if (selector < 0 || selector > 0xFFFF) return -1;
    // Bit 0x8000 is dropped before the value is examined, so 0x8002 selects the same waveform as
    // 2.
    int32_t value = selector & 0x7FFF;
    if (value < kTnSTWaveCount) return value;
    static const int32_t kPick4[4] = {kTnSTWaveSine, kTnSTWaveRampUp, kTnSTWaveRampDown,
                                      kTnSTWaveSquare};
    static const int32_t kPick3[3] = {kTnSTWaveSine, kTnSTWaveRampDown, kTnSTWaveSquare};
    switch (value) {
    case kTnSTWaveRandom4:
        return kPick4[TN_RANDOM(ds) & 3];
    case kTnSTWaveRandom3:
        return kPick3[TN_RANDOM(ds) % 3];
    case kTnSTWaveRandom7:
        return TN_RANDOM(ds) % 7;
    default:
        return -1;
    }
}

// The waveform an instrument's selector picks; a random pick is written back
// so the instrument keeps it.
const int32_t* InstrumentWave(TnDataSpace* ds, int32_t* selector, const int32_t* current) {
    // A negative result leaves both the selector and the current waveform alone. Otherwise the
    // write goes into the track's instrument, so other channels that take this instrument later
    // get the same waveform.
    int32_t wave = TN_RESOLVE_WAVE(ds, *selector);
    if (wave < 0) return current;
    *selector = wave;
    return TnWave(ds, wave);
}

void CmdInstrumentSet(TnDataSpace* ds, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    // Repeating the current number is ignored, so envelopes and automatic modulation run on
    // instead of restarting.
    if (ch == nullptr || p == ch->instrumentNumber) return;
    ch->instrumentNumber = p;
    const TnSoundTrack* track = ds->soundTrack;
    TnInstrument* inst = (p >= 0 && p < track->instrumentCount) ? track->instruments[p] : nullptr;
    ch->instrument = inst;
    // The number is kept even when no instrument belongs to it; the channel then has a null
    // instrument but keeps the envelopes and modulation settings of the previous one.
    if (inst == nullptr) return;
    ch->fadeSpeed = inst->fadeOutSpeed;
    ch->volEnv = inst->volEnvelope;
    ch->volEnvPos = 0;
    // Envelopes restart at position 0 with values that alter nothing: 0x10000 is a factor of one
    // for volume, and pitch and pan start from 0.
    ch->envVolume = 0x10000;
    ch->pitchEnv = inst->pitchEnvelope;
    ch->pitchEnvPos = ch->pitchEnvValue = 0;
    ch->panEnv = inst->panEnvelope;
    ch->panEnvPos = ch->panEnvValue = 0;
    ch->vibPhase = 0;
    ch->autoVibOn = static_cast<int16_t>(inst->vibratoOn & 0xFFFF);
    ch->autoVibDepth = inst->vibratoDepth;
    ch->autoVibRate = inst->vibratoRate;
    ch->autoVibSweep = inst->vibratoSweep;
    ch->autoTremOn = static_cast<int16_t>(inst->tremoloOn & 0xFFFF);
    ch->autoTremDepth = inst->tremoloDepth;
    ch->autoTremRate = inst->tremoloRate;
    ch->autoTremSweep = inst->tremoloSweep;
    ch->vibWave = InstrumentWave(ds, &inst->vibratoWave, ch->vibWave);
    ch->tremWave = InstrumentWave(ds, &inst->tremoloWave, ch->tremWave);
}

void CmdActiveSet(TnDataSpace*, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    if (ch == nullptr) return;
    // A voice with no data, or one at or past the end of its sample, is not switched on, so sample
    // and phase commands must run first. The whole command is dropped then, and the fade level
    // stays as it was.
    if (p != 0 && (ch->sampleData == nullptr || ch->playPos >= ch->sampleLength)) return;
    ch->active = static_cast<int16_t>(ch->active | p);
    // Key-down brings the fade back to full, so the new note does not begin at the level an
    // earlier release had reached.
    if (p & kTnSTActiveKeyHeld) ch->fade = 0x10000;
}

void CmdActiveClear(TnDataSpace*, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    if (ch == nullptr) return;
    ch->active = static_cast<int16_t>(ch->active & ~p);
    // Without a volume envelope there is no release to play: key-off stops
    // the voice.
    if ((p & kTnSTActiveKeyHeld) && ch->volEnv == nullptr)
        ch->active = static_cast<int16_t>(ch->active & ~kTnSTActiveSounding);
}

// Rewinds envelopes and modulation phases without touching depths, rates or waveforms, so the same
// modulation begins again from its start.
void ResetParams(TnChannel* ch) {
    ch->volEnvPos = ch->pitchEnvPos = ch->panEnvPos = 0;
    ch->autoVibLevel = 0;
    ch->vibPhase = ch->pvibPhase = ch->tremPhase = 0;
}

void CmdPhaseSet(TnDataSpace*, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    if (ch == nullptr) return;
    // The parameter counts in steps of two play positions: 100 starts at 200.
    ch->playPos = Position28(p) * 2;
    ch->playFrac = 0;
    // A new start plays forwards even if the voice was in the backward half of a ping-pong loop.
    ch->loopFlags &= ~kTnLoopBackward;
    // The idle mark makes both ramps take their targets at once instead of gliding from the level
    // the voice had before.
    ch->rampVolume = kTnRampIdle;
    ch->rampPan = kTnRampIdle;
    // Only this bit restarts envelopes and modulation; without it they run on across the change of
    // play position.
    if (p & 0x40000000) ResetParams(ch);
}

void CmdPhaseAdd(TnDataSpace*, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    if (ch == nullptr) return;
    // A relative move keeps loop direction and ramps and drops only the fraction. The sum
    // saturates at the int32 range and is not compared with the sample length here.
    ch->playPos = ClampToInt32(static_cast<int64_t>(ch->playPos) + p);
    ch->playFrac = 0;
}

void CmdPhaseResetParams(TnDataSpace*, TnChannel* ch, TnSTQElem**, int*, int32_t) {
    if (ch != nullptr) ResetParams(ch);
}

// ---- volume and tremolo -----------------------------------------------------

void CmdVolSet(TnDataSpace*, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    if (ch != nullptr) ch->volume = LimitVolume(p, ch->volLow, ch->volHigh);
}

void CmdVolAdd(TnDataSpace*, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    if (ch != nullptr)
        ch->volume = LimitVolume(static_cast<int64_t>(ch->volume) + p, ch->volLow, ch->volHigh);
}

// The parameter is a 16.16 factor: volume 0x8000 times 0x8000 gives 0x4000. The product is capped
// at 0x10000 before the channel's limits apply.
void CmdVolMul(TnDataSpace*, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    if (ch != nullptr)
        ch->volume = LimitVolume(TnVolumeProduct(ch->volume, p), ch->volLow, ch->volHigh);
}

void CmdVolSampleSet(TnDataSpace*, TnChannel* ch, TnSTQElem**, int*, int32_t) {
    if (ch != nullptr) ch->volume = LimitVolume(ch->sampleVolume, ch->volLow, ch->volHigh);
}

// The depth is scaled once, when the command runs: 6 ticks per row and a parameter of 100 give
// 500. A later change of ticksPerRow leaves the stored depth alone.
void CmdTremoloDepthSet(TnDataSpace* ds, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    if (ch != nullptr)
        ch->tremDepth = static_cast<int32_t>(static_cast<uint32_t>(ds->ticksPerRow - 1) *
                                             static_cast<uint32_t>(p));
}

// Stores a value in a channel field; most commands are just that.
template <int32_t TnChannel::*Field>
void CmdStore(TnDataSpace*, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    // The field is a template argument, so each use is a plain function that fits the command
    // table. The value is stored as it comes, without applying limits.
    if (ch != nullptr) ch->*Field = p;
}

// Modulation switches are on when the low 16 bits are not 0.
template <int16_t TnChannel::*Field>
void CmdSwitch(TnDataSpace*, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    // A parameter of 0x10000 therefore switches off, since its low 16 bits are 0.
    if (ch != nullptr) ch->*Field = static_cast<int16_t>(p & 0xFFFF);
}

template <const int32_t* TnChannel::*Field>
void CmdWave(TnDataSpace* ds, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    if (ch == nullptr) return;
    // A random selector is resolved here, once per command, and the channel keeps that waveform.
    // The stored pointer refers to the engine's shared table, so the channel does not own it.
    int32_t wave = TN_RESOLVE_WAVE(ds, p);
    if (wave >= 0) ch->*Field = TnWave(ds, wave);
}

// ---- pan ------------------------------------------------------------------

void CmdPanAdd(TnDataSpace*, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    // Only the int32 range bounds the sum; panLow and panHigh are not consulted at this point.
    if (ch != nullptr) ch->pan = ClampToInt32(static_cast<int64_t>(ch->pan) + p);
}

void CmdPanSampleSet(TnDataSpace*, TnChannel* ch, TnSTQElem**, int*, int32_t) {
    if (ch != nullptr) ch->pan = ch->samplePan;
}

// ---- notes and periods ------------------------------------------------------

void CmdNoteSet(TnDataSpace*, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    // Sets the note only; the channel's period keeps its old value.
    if (ch != nullptr) SetNoteUnlimited(ch, p);
}

void CmdNoteAdd(TnDataSpace*, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    if (ch != nullptr) SetNoteLimited(ch, static_cast<int64_t>(ch->note) + p);
}

void CmdPeriodSet(TnDataSpace* ds, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    if (ch == nullptr) return;
    // The period is bounded before use because it indexes periodTable below.
    ch->period = LimitWithin(p, INT32_MIN, INT32_MAX, kTnSTPeriodMin, kTnSTPeriodMax);
    ch->periodSlideTarget = ch->period;
    SetNoteUnlimited(ch, ds->periodTable[ch->period]);
}

void CmdPeriodAdd(TnDataSpace* ds, TnChannel* ch, TnSTQElem**, int*, int32_t p) {
    if (ch == nullptr) return;
    // Two sets of limits act in turn: the period's own here, then the note's on the converted
    // value. The note can therefore rest at a limit while the period still moves.
    ch->period = LimitWithin(static_cast<int64_t>(ch->period) + p, ch->periodLow, ch->periodHigh,
                             kTnSTPeriodMin, kTnSTPeriodMax);
    ch->periodSlideTarget = ch->period;
    SetNoteLimited(ch, ds->periodTable[ch->period]);
}

// The code is not checked, so it must lie in 0..kTnSTCmdLimit - 1. A second entry for the same
// code replaces the first.
void Set(TnDataSpace* ds, int32_t code, TnCommandProc proc) { ds->commandTable[code] = proc; }

}  // namespace

void TN_FILL_COMMAND_TABLE(TnDataSpace* ds) {
    // Idle goes in first because the entries below overwrite it; run afterwards, this loop would
    // wipe them out.
    for (int32_t code = 0; code < kTnSTCmdLimit; code++) ds->commandTable[code] = CmdIdle;

    Set(ds, kTnSTCmdTimeSetPos, CmdTimeSetPos);
    Set(ds, kTnSTCmdTimeSetPosDel, CmdTimeSetPosDel);
    Set(ds, kTnSTCmdTimeSetPatHalt, CmdTimeSetPatHalt);
    Set(ds, kTnSTCmdTimeLoopSetCount, CmdTimeLoopSetCount);
    Set(ds, kTnSTCmdTimeLoopBackDel, CmdTimeLoopBackDel);
    Set(ds, kTnSTCmdTimePatBreak, CmdTimePatBreak);
    Set(ds, kTnSTCmdTimePatBreakDel, CmdTimePatBreakDel);
    Set(ds, kTnSTCmdTimePatEnd, CmdTimePatEnd);
    Set(ds, kTnSTCmdTPSSet, CmdTPSSet);
    Set(ds, kTnSTCmdBPMSet, CmdBPMSet);

    Set(ds, kTnSTCmdMasterVolSet, CmdMasterVolSet);
    Set(ds, kTnSTCmdMasterVolAdd, CmdMasterVolAdd);
    Set(ds, kTnSTCmdMasterVolSetLLimit, CmdMasterVolSetLLimit);
    Set(ds, kTnSTCmdMasterVolSetHLimit, CmdMasterVolSetHLimit);
    Set(ds, kTnSTCmdMasterVolSPSet, CmdMasterVolSPSet);
    Set(ds, kTnSTCmdMasterVolSPSetTP, CmdMasterVolSPSetTP);
    Set(ds, kTnSTCmdMasterVolSPSetFlags, CmdMasterVolSPSetFlags);

    Set(ds, kTnSTCmdRTRegSet, CmdRTRegSet);
    Set(ds, kTnSTCmdRTRegAdd, CmdRTRegAdd);
    Set(ds, kTnSTCmdRTRegMul, CmdRTRegMul);

    Set(ds, kTnSTCmdSampleSet, CmdSampleSet);
    Set(ds, kTnSTCmdSampleSetByInstrument, CmdSampleSetByInstrument);
    Set(ds, kTnSTCmdInstrumentSet, CmdInstrumentSet);
    Set(ds, kTnSTCmdActiveSet, CmdActiveSet);
    Set(ds, kTnSTCmdActiveClear, CmdActiveClear);
    Set(ds, kTnSTCmdPhaseSet, CmdPhaseSet);
    Set(ds, kTnSTCmdPhaseAdd, CmdPhaseAdd);
    Set(ds, kTnSTCmdPhaseResetParams, CmdPhaseResetParams);

    Set(ds, kTnSTCmdVolSet, CmdVolSet);
    Set(ds, kTnSTCmdVolAdd, CmdVolAdd);
    Set(ds, kTnSTCmdVolMul, CmdVolMul);
    // Limits and slide parameters need no work when written, so they share CmdStore; storing a
    // limit does not move the current volume.
    Set(ds, kTnSTCmdVolSetLLimit, CmdStore<&TnChannel::volLow>);
    Set(ds, kTnSTCmdVolSetHLimit, CmdStore<&TnChannel::volHigh>);
    Set(ds, kTnSTCmdVolumeSPSet, CmdStore<&TnChannel::volSlideStep>);
    Set(ds, kTnSTCmdVolumeSPSetTP, CmdStore<&TnChannel::volSlideTarget>);
    Set(ds, kTnSTCmdVolumeSPSetFlags, CmdStore<&TnChannel::volSlideFlags>);
    Set(ds, kTnSTCmdTremoloDepthSet, CmdTremoloDepthSet);
    Set(ds, kTnSTCmdTremoloWFSet, CmdWave<&TnChannel::tremWave>);
    Set(ds, kTnSTCmdTremoloFreqSet, CmdStore<&TnChannel::tremFreq>);
    Set(ds, kTnSTCmdTremoloSetFlags, CmdSwitch<&TnChannel::tremOn>);
    Set(ds, kTnSTCmdVolSampleSet, CmdVolSampleSet);

    // An absolute pan is stored unchecked, unlike volume, which goes through its limits in
    // CmdVolSet.
    Set(ds, kTnSTCmdPanSet, CmdStore<&TnChannel::pan>);
    Set(ds, kTnSTCmdPanAdd, CmdPanAdd);
    Set(ds, kTnSTCmdPanSetLLimit, CmdStore<&TnChannel::panLow>);
    Set(ds, kTnSTCmdPanSetHLimit, CmdStore<&TnChannel::panHigh>);
    Set(ds, kTnSTCmdPanSPSet, CmdStore<&TnChannel::panSlideStep>);
    Set(ds, kTnSTCmdPanSPSetTP, CmdStore<&TnChannel::panSlideTarget>);
    Set(ds, kTnSTCmdPanSPSetFlags, CmdStore<&TnChannel::panSlideFlags>);
    Set(ds, kTnSTCmdPanSampleSet, CmdPanSampleSet);

    Set(ds, kTnSTCmdNoteSet, CmdNoteSet);
    Set(ds, kTnSTCmdNoteAdd, CmdNoteAdd);
    Set(ds, kTnSTCmdNoteSetLLimit, CmdStore<&TnChannel::noteLow>);
    Set(ds, kTnSTCmdNoteSetHLimit, CmdStore<&TnChannel::noteHigh>);
    Set(ds, kTnSTCmdNoteSPSet, CmdStore<&TnChannel::noteSlideStep>);
    Set(ds, kTnSTCmdNoteSPSetInc, CmdStore<&TnChannel::noteSlideInc>);
    Set(ds, kTnSTCmdNoteSPSetDec, CmdStore<&TnChannel::noteSlideDec>);
    Set(ds, kTnSTCmdNoteSPSetTP, CmdStore<&TnChannel::noteSlideTarget>);
    Set(ds, kTnSTCmdNoteSPSetFlags, CmdStore<&TnChannel::noteSlideFlags>);
    Set(ds, kTnSTCmdVibratoDepthSet, CmdStore<&TnChannel::vibDepth>);
    Set(ds, kTnSTCmdVibratoWFSet, CmdWave<&TnChannel::vibWave>);
    Set(ds, kTnSTCmdVibratoFreqSet, CmdStore<&TnChannel::vibFreq>);
    Set(ds, kTnSTCmdVibratoSetFlags, CmdSwitch<&TnChannel::vibOn>);
    Set(ds, kTnSTCmdArpeggioSetP0, CmdStore<&TnChannel::arpP0>);
    Set(ds, kTnSTCmdArpeggioSetP1, CmdStore<&TnChannel::arpP1>);
    Set(ds, kTnSTCmdArpeggioSetPhase, CmdStore<&TnChannel::arpTimer>);
    Set(ds, kTnSTCmdArpeggioSetActive, CmdStore<&TnChannel::arpOn>);

    Set(ds, kTnSTCmdPeriodSet, CmdPeriodSet);
    Set(ds, kTnSTCmdPeriodAdd, CmdPeriodAdd);
    Set(ds, kTnSTCmdPeriodSetLLimit, CmdStore<&TnChannel::periodLow>);
    Set(ds, kTnSTCmdPeriodSetHLimit, CmdStore<&TnChannel::periodHigh>);
    Set(ds, kTnSTCmdPeriodSPSet, CmdStore<&TnChannel::periodSlideStep>);
    Set(ds, kTnSTCmdPeriodSPSetInc, CmdStore<&TnChannel::periodSlideInc>);
    Set(ds, kTnSTCmdPeriodSPSetDec, CmdStore<&TnChannel::periodSlideDec>);
    Set(ds, kTnSTCmdPeriodSPSetTP, CmdStore<&TnChannel::periodSlideTarget>);
    Set(ds, kTnSTCmdPeriodSPSetFlags, CmdStore<&TnChannel::periodSlideFlags>);
    Set(ds, kTnSTCmdPeriodVibDepthSet, CmdStore<&TnChannel::pvibDepth>);
    // The three waveform commands differ only in the field they set, so selectors mean the same in
    // each.
    Set(ds, kTnSTCmdPeriodVibWFSet, CmdWave<&TnChannel::pvibWave>);
    Set(ds, kTnSTCmdPeriodVibFreqSet, CmdStore<&TnChannel::pvibFreq>);
    Set(ds, kTnSTCmdPeriodVibSetFlags, CmdSwitch<&TnChannel::pvibOn>);
}
