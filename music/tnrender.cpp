// Channel renderers and the output stage.
//
// A renderer adds one channel's sample data into the 32-bit stereo mix
// buffer, resampled by the channel's playback step, panned and scaled by its
// effective volume. Everything it needs was computed at the tick boundary,
// so the per-frame work is a read, two multiply-adds and an integer step.
// Each loop mode has its own instantiation of the frame loop, keeping the
// per-frame loop test to one comparison.
#include "music/tnrender.h"

#include <climits>

#include "music/tnchannel.h"
#include "music/tndataspace.h"

namespace {

enum class Kind { Plain, Linear, LateLinear, Cubic };
enum class Mode { NoLoop, Forward, PingPong };

template <Kind K>
inline int32_t ReadValue(const int16_t* d, int32_t i, int32_t f, const int16_t* third) {
    int32_t p1 = d[i];
    if (K == Kind::Plain) {
        return p1;
    } else if (K == Kind::Linear) {
        return p1 + (((f >> 1) * (d[i + 1] - p1)) >> 15);
    } else if (K == Kind::LateLinear) {
        if (f <= 0xC000) return p1;
        return p1 + (((f - 0xC000) * (d[i + 1] - p1)) >> 14);
    } else {
        // Four-point third-order Lagrange interpolation in fixed point; the
        // one-third table replaces the divisions.
        int32_t p0 = d[i - 1];
        int32_t p2 = d[i + 1];
        int32_t p3 = d[i + 2];
        int32_t t = f >> 1;
        int32_t h0 = p0 >> 1;
        int32_t h2 = p2 >> 1;
        int32_t h3 = p3 >> 1;
        int64_t a = ((p2 - (p1 >> 1)) - third[p0 + h3]) >> 1;
        int64_t b = ((p1 >> 1) - h2) + third[h3 - h0];
        int64_t c = ((p1 - h2) - h0) >> 1;
        int64_t inner = ((((b * t) >> 16) - c) * t) >> 15;
        int64_t s = p1 + (((a + inner) * t) >> 14);
        if (s > 32767) return 32767;
        if (s < -32768) return -32768;
        return static_cast<int32_t>(s);
    }
}

// Gain of one side for a pan within -4096..4096 and a volume. The mixer
// keeps the pan within that room so the products stay in range however
// far commands and envelopes have pushed it.
inline int32_t ClampPan(int32_t pan) { return pan < -4096 ? -4096 : pan > 4096 ? 4096 : pan; }

inline int32_t LeftGain(int32_t pan, int32_t volume) {
    return static_cast<int32_t>((static_cast<int64_t>(4096 - pan) * volume) >> 13);
}

inline int32_t RightGain(int32_t pan, int32_t volume) {
    return static_cast<int32_t>((static_cast<int64_t>(pan + 4096) * volume) >> 13);
}

inline int32_t MoveBy(int32_t value, int32_t target, int32_t most) {
    if (value < target) return target - value > most ? value + most : target;
    if (value > target) return value - target > most ? value - most : target;
    return value;
}

// Brings a forward-looped position that left the loop back into it.
inline int64_t WrapForward(int64_t pos, int64_t start, int64_t end) {
    return start + (pos - start) % (end - start);
}

// Reflects a ping-pong position until it lies inside the loop. Two
// reflections move the position by twice the loop length and leave the
// fraction as it was, so far overshoots are first reduced by whole turns.
void ReflectPingPong(int64_t* pos, int32_t* frac, uint32_t* flags, int64_t start, int64_t end) {
    int64_t turn = 2 * (end - start);
    for (;;) {
        if (!(*flags & kTnLoopBackward)) {
            if (*pos < end) return;
            if (*pos - end >= turn) *pos -= ((*pos - end) / turn) * turn;
            *pos = 2 * end - *pos - 2;
            *flags |= kTnLoopBackward;
        } else {
            if (*pos >= start) return;
            if (start - 1 - *pos >= turn) *pos += ((start - 1 - *pos) / turn) * turn;
            *pos = 2 * start - *pos - 2;
            *flags &= ~kTnLoopBackward;
        }
        *frac ^= 0xFFFF;
    }
}

// Puts a position set by commands (any value) where the frame loop expects
// it: not before the data, and inside the loop once past its end.
// Returns 0 when a sample without loop has already run out.
template <Mode M>
int NormalisePosition(TnChannel* ch, int64_t* pos, int32_t* frac, uint32_t* flags) {
    if (*pos < 0) *pos = 0;
    if (M == Mode::NoLoop) return *pos < ch->sampleLength;
    if (M == Mode::Forward) {
        if (*pos >= ch->loopEnd) *pos = WrapForward(*pos, ch->loopStart, ch->loopEnd);
        return 1;
    }
    if (*pos >= ch->loopEnd) *flags &= ~kTnLoopBackward;
    ReflectPingPong(pos, frac, flags, ch->loopStart, ch->loopEnd);
    return 1;
}

// Frames until a position moving by step first reaches distance ahead:
// the first j >= 1 with j x step >= distance (distance > 0).
inline int64_t FramesToReach(int64_t distance, int64_t step) {
    if (step <= 0) return INT64_MAX;
    return (distance + step - 1) / step;
}

// The frame loop. Inside a stretch the position is one 48.16 accumulator of
// frames (the byte position's odd bit, which only a phase command can set,
// rides along unchanged), and the stretch is cut where the loop end, the
// sample end or an arpeggio step falls, so the per-frame work is the read,
// the two multiply-adds and one addition.
template <Kind K, Mode M, bool kArpeggio, bool kRamp>
int FillLoop(TnDataSpace* ds, TnChannel* ch, int32_t first, int32_t count) {
    const int16_t* d = ch->sampleData;
    const int16_t* third = ds->thirdTable - kTnThirdTableMin;
    int32_t* mix = ds->mixBuffer + 2 * first;
    int64_t pos = ch->playPos;
    int32_t frac = ch->playFrac & 0xFFFF;
    uint32_t flags = ch->loopFlags;
    const int64_t loopStart = ch->loopStart;
    const int64_t loopEnd = ch->loopEnd;
    const int64_t limit = M == Mode::NoLoop ? ch->sampleLength : loopEnd;
    const int32_t volume = ch->effVolume;
    const int32_t pan = ClampPan(ch->effPan);
    int32_t rampVolume = ch->rampVolume;
    int32_t rampPan = ch->rampPan;
    int32_t left = LeftGain(pan, volume);
    int32_t right = RightGain(pan, volume);
    const bool audible = kRamp ? (volume > 0 || rampVolume > 0) : volume > 0;
    const uint32_t arpFrames = TnLoad(ds->arpFrames);

    if (!NormalisePosition<M>(ch, &pos, &frac, &flags)) {
        ch->active = 0;
        count = 0;
    }

    int32_t k = 0;
    while (k < count) {
        const int64_t step =
            (static_cast<int64_t>(ch->stepInt >> 1) << 16) | (ch->stepFrac & 0xFFFF);
        const bool backward = M == Mode::PingPong && (flags & kTnLoopBackward);
        const int64_t odd = pos & 1;
        int64_t acc = (pos >> 1) * 65536 + frac;

        // The stretch ends with the frame whose advance reaches the loop or
        // sample end (or, backwards, passes the loop start), or with the
        // frame that completes an arpeggio step.
        int64_t run = count - k;
        if (backward) {
            int64_t ahead = acc - (loopStart >> 1) * 65536 + 1;
            int64_t frames = FramesToReach(ahead, step);
            if (frames < run) run = frames;
        } else {
            int64_t ahead = (limit >> 1) * 65536 - acc;
            int64_t frames = FramesToReach(ahead, step);
            if (frames < run) run = frames;
        }
        if (kArpeggio) {
            int64_t toStep = static_cast<int64_t>(arpFrames) - ch->arpTimer;
            if (toStep < 1) toStep = 1;
            if (toStep < run) run = toStep;
        }
        if (run < 1) run = 1;

        const int64_t signedStep = backward ? -step : step;
        int32_t* out = mix + 2 * k;
        if (audible) {
            for (int64_t i = 0; i < run; i++) {
                if (kRamp) {
                    rampVolume = MoveBy(rampVolume, volume, 96);
                    rampPan = MoveBy(rampPan, ch->effPan, 16);
                    int32_t p = ClampPan(rampPan);
                    left = LeftGain(p, rampVolume);
                    right = RightGain(p, rampVolume);
                }
                int32_t s = ReadValue<K>(d, static_cast<int32_t>(acc >> 16),
                                         static_cast<int32_t>(acc & 0xFFFF), third);
                out[2 * i] += (s * left) >> 16;
                out[2 * i + 1] += (s * right) >> 16;
                acc += signedStep;
            }
        } else {
            acc += signedStep * run;
        }
        k += static_cast<int32_t>(run);
        pos = (acc >> 16) * 2 + odd;
        frac = static_cast<int32_t>(acc & 0xFFFF);

        if (backward) {
            if (pos < loopStart) ReflectPingPong(&pos, &frac, &flags, loopStart, loopEnd);
        } else if (pos >= limit) {
            if (M == Mode::NoLoop) {
                ch->active = 0;
                break;
            } else if (M == Mode::Forward) {
                pos = WrapForward(pos, loopStart, loopEnd);
            } else {
                ReflectPingPong(&pos, &frac, &flags, loopStart, loopEnd);
            }
        }

        if (kArpeggio) {
            int64_t timer = static_cast<int64_t>(ch->arpTimer) + run;
            ch->arpTimer = static_cast<int32_t>(timer > INT32_MAX ? INT32_MAX : timer);
            if (timer >= static_cast<int64_t>(arpFrames)) {
                ch->arpTimer = 0;
                ch->arpStep = ch->arpStep >= 2 ? 0 : ch->arpStep + 1;
                TN_PLAYBACK_STEP(ch);
            }
        }
    }

    ch->playPos = static_cast<int32_t>(pos);
    ch->playFrac = frac;
    ch->loopFlags = flags;
    if (kRamp) {
        ch->rampVolume = rampVolume;
        ch->rampPan = rampPan;
    }
    return volume > 0;
}

template <Kind K, bool kArpeggio, bool kRamp>
int Fill(TnDataSpace* ds, TnChannel* ch, int32_t first, int32_t count) {
    if (ch->sampleData == nullptr) return 0;
    if (ch->loopFlags & kTnSTLoopPingPong)
        return FillLoop<K, Mode::PingPong, kArpeggio, kRamp>(ds, ch, first, count);
    if (ch->loopFlags & kTnSTLoopForward)
        return FillLoop<K, Mode::Forward, kArpeggio, kRamp>(ds, ch, first, count);
    return FillLoop<K, Mode::NoLoop, kArpeggio, kRamp>(ds, ch, first, count);
}

inline int16_t LimitOutput(int64_t value) {
    if (value > 32767) return 32767;
    if (value < -32767) return -32767;
    return static_cast<int16_t>(value);
}

}  // namespace

int TN_DBPROC_FILLCHANNEL(TnDataSpace* ds, TnChannel* ch, int32_t first, int32_t count) {
    return Fill<Kind::Plain, false, false>(ds, ch, first, count);
}

int TN_DBPROC_FILLCHANNEL_ARPEGGIO(TnDataSpace* ds, TnChannel* ch, int32_t first, int32_t count) {
    return Fill<Kind::Plain, true, false>(ds, ch, first, count);
}

int TN_DBPROC_FILLCHANNEL_INTERP1(TnDataSpace* ds, TnChannel* ch, int32_t first, int32_t count) {
    return Fill<Kind::Linear, false, false>(ds, ch, first, count);
}

int TN_DBPROC_FILLCHANNEL_ARPEGGIO_INTERP1(TnDataSpace* ds, TnChannel* ch, int32_t first,
                                           int32_t count) {
    return Fill<Kind::Linear, true, false>(ds, ch, first, count);
}

int TN_DBPROC_FILLCHANNEL_INTERP2(TnDataSpace* ds, TnChannel* ch, int32_t first, int32_t count) {
    return Fill<Kind::LateLinear, false, false>(ds, ch, first, count);
}

int TN_DBPROC_FILLCHANNEL_ARPEGGIO_INTERP2(TnDataSpace* ds, TnChannel* ch, int32_t first,
                                           int32_t count) {
    return Fill<Kind::LateLinear, true, false>(ds, ch, first, count);
}

int TN_DBPROC_FILLCHANNEL_INTERP3(TnDataSpace* ds, TnChannel* ch, int32_t first, int32_t count) {
    return Fill<Kind::Cubic, false, false>(ds, ch, first, count);
}

int TN_DBPROC_FILLCHANNEL_ARPEGGIO_INTERP3(TnDataSpace* ds, TnChannel* ch, int32_t first,
                                           int32_t count) {
    return Fill<Kind::Cubic, true, false>(ds, ch, first, count);
}

int TN_DBPROC_FILLCHANNEL_INTERP3_MRAMP(TnDataSpace* ds, TnChannel* ch, int32_t first,
                                        int32_t count) {
    return Fill<Kind::Cubic, false, true>(ds, ch, first, count);
}

int TN_DBPROC_FILLCHANNEL_ARPEGGIO_INTERP3_MRAMP(TnDataSpace* ds, TnChannel* ch, int32_t first,
                                                 int32_t count) {
    return Fill<Kind::Cubic, true, true>(ds, ch, first, count);
}

TnFillProc TN_FILLPROC_NORMAL(int16_t interpolation) {
    switch (interpolation) {
    case 1:
        return TN_DBPROC_FILLCHANNEL_INTERP1;
    case 2:
        return TN_DBPROC_FILLCHANNEL_INTERP2;
    case 3:
        return TN_DBPROC_FILLCHANNEL_INTERP3;
    case 7:
        return TN_DBPROC_FILLCHANNEL_INTERP3_MRAMP;
    default:
        return TN_DBPROC_FILLCHANNEL;
    }
}

TnFillProc TN_FILLPROC_ARPEGGIO(int16_t interpolation) {
    switch (interpolation) {
    case 1:
        return TN_DBPROC_FILLCHANNEL_ARPEGGIO_INTERP1;
    case 2:
        return TN_DBPROC_FILLCHANNEL_ARPEGGIO_INTERP2;
    case 3:
        return TN_DBPROC_FILLCHANNEL_ARPEGGIO_INTERP3;
    case 7:
        return TN_DBPROC_FILLCHANNEL_ARPEGGIO_INTERP3_MRAMP;
    default:
        return TN_DBPROC_FILLCHANNEL_ARPEGGIO;
    }
}

void TN_OUTPUT_STAGE(TnDataSpace* ds, int16_t* out, int32_t frames) {
    const int32_t* mix = ds->mixBuffer;
    if (TnLoad(ds->surroundType) == 0) {
        for (int32_t i = 0; i < frames; i++) {
            out[2 * i] = LimitOutput(mix[2 * i]);
            out[2 * i + 1] = LimitOutput(mix[2 * i + 1]);
        }
    } else {
        // Each side hears the other side's sound of one ring turn before, at
        // a quarter level, with alternating sign and halving feedback.
        int32_t* ring = ds->surroundRing;
        uint32_t at = ds->surroundPos;
        for (int32_t i = 0; i < frames; i++) {
            int32_t l = mix[2 * i];
            int32_t r = mix[2 * i + 1];
            int32_t d0 = ring[2 * at];
            int32_t d1 = ring[2 * at + 1];
            out[2 * i] = LimitOutput(static_cast<int64_t>(l) + d1);
            out[2 * i + 1] = LimitOutput(static_cast<int64_t>(r) - d0);
            ring[2 * at] = (d1 >> 1) + (l >> 2);
            ring[2 * at + 1] = (r >> 2) - (d0 >> 1);
            at = (at + 1) & (kTnSurroundPairs - 1);
        }
        ds->surroundPos = static_cast<uint16_t>(at);
    }
    if (TnLoad(ds->captureState) > 0) {
        for (int32_t i = 0; i < frames * 2; i++) ds->captureBuffer[i] = out[i];
        ds->captureState.store(-1, std::memory_order_release);
    }
}
