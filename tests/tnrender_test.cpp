// Channel renderers and the output stage: gains, resampling positions
// around loop ends, interpolation kinds, ramps, arpeggio steps, the
// surround echo, the output limit and the capture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "music/tnchannel.h"
#include "music/tnrender.h"
#include "tntest_support.h"

using namespace tntest;

namespace {

// One channel of an engine, driven renderer call by renderer call.
class RenderRig {
public:
    // The engine member is built before this body runs, so its channel can be fetched and reset
    // here.
    RenderRig() {
        ch = engine.ch(0);
        TN_RESET_CHANNEL(engine.ds(), ch);
    }
    // The rig owns the loaded sample. This body runs before the members are destroyed, so the
    // engine still exists while the sample is released.
    ~RenderRig() { TnSTDisposeSample(sample); }

    // Frame i of the sample holds i + 1, so a mix value names the frame read.
    void LoadCounting(int32_t frames, uint32_t loopFlags = 0, int32_t loopStart = 0,
                      int32_t loopEnd = 0) {
        std::vector<int16_t> data(static_cast<size_t>(frames));
        for (int32_t i = 0; i < frames; i++)
            data[static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
        Load(MakeSample(data, loopFlags, loopStart, loopEnd));
    }

    // Takes ownership of the sample and releases the one before it. The volume, pan and step are
    // set after the channel has taken the sample, so tests that want other values must change them
    // after this call.
    void Load(TnSample* s) {
        TnSTDisposeSample(sample);
        sample = s;
        TN_LOAD_SAMPLE(engine.ds(), ch, 0, sample);
        ch->active = 1;
        ch->effVolume = 0x10000;
        ch->effPan = -4096;  // left side at full gain: the left sum is the value read
        SetStep(0x10000);
    }

    // Splits a 16.16 step in frames into whole frames counted in bytes and a 16-bit fraction.
    // 0x18000 shifted by 15 is 3, and the mask drops the odd bit to leave 2 bytes, one frame, with
    // 0x8000 as the fraction.
    void SetStep(int32_t step) {
        ch->stepInt = (step >> 15) & 0x1FFFE;
        ch->stepFrac = step & 0xFFFF;
    }

    // Renders count frames and returns the left sums.
    std::vector<int32_t> Left(int32_t count, TnFillProc proc = TN_DBPROC_FILLCHANNEL) {
        // Starting from a zeroed mix makes the sums those of this call alone. The channel is left
        // as it is, so consecutive calls continue the same voice.
        Clear();
        last = proc(engine.ds(), ch, 0, count);
        std::vector<int32_t> left(static_cast<size_t>(count));
        // The mix interleaves left and right, so left sums sit at even indexes.
        for (int32_t i = 0; i < count; i++)
            left[static_cast<size_t>(i)] = engine.ds()->mixBuffer[2 * i];
        return left;
    }

    // Covers 2048 stereo frames, the size given to the engine below. The two must change together.
    void Clear() { std::memset(engine.ds()->mixBuffer, 0, sizeof(int32_t) * 2 * 2048); }

    Engine engine{1, 2048};
    TnChannel* ch = nullptr;
    TnSample* sample = nullptr;
    int last = -1;
};

// Undoes the added one of LoadCounting. It holds only at full left gain and without blending, and
// a silent frame shows up as -1.
std::vector<int32_t> FramesRead(const std::vector<int32_t>& left) {
    std::vector<int32_t> frames;
    for (int32_t v : left) frames.push_back(v - 1);
    return frames;
}

// The expected values follow value * volume / 0x10000, shared out as (4096 - pan) / 8192 to the
// left and the rest to the right. For pan 2048 and -16384 that gives a quarter, -4096, and three
// quarters, -12288.
TEST(TnRender, PanAndVolumeSetTheGains) {
    struct Case {
        int32_t pan, volume, value;
        int32_t left, right;
        int audible;
    } cases[] = {
        {0, 0x10000, 16384, 8192, 8192, 1},
        {-4096, 0x10000, 16384, 16384, 0, 1},
        {4096, 0x10000, 16384, 0, 16384, 1},
        {0, 0x8000, 16384, 4096, 4096, 1},
        {2048, 0x10000, -16384, -4096, -12288, 1},
        {9000, 0x10000, 16384, 0, 16384, 1},  // beyond the right: kept at the right
        {0, 0, 16384, 0, 0, 0},
    };
    for (const auto& c : cases) {
        RenderRig rig;
        rig.Load(MakeSample(std::vector<int16_t>(16, static_cast<int16_t>(c.value))));
        rig.ch->effPan = c.pan;
        rig.ch->effVolume = c.volume;
        rig.Left(4);
        // Indexes 2 and 3 are the left and right of the second frame. The sample is constant, so
        // the choice of frame does not matter.
        EXPECT_EQ(rig.engine.ds()->mixBuffer[2], c.left) << c.pan << " " << c.volume;
        EXPECT_EQ(rig.engine.ds()->mixBuffer[3], c.right) << c.pan << " " << c.volume;
        EXPECT_EQ(rig.last, c.audible);
    }
}

TEST(TnRender, StepOfOneAndAHalfSkipsEveryThirdFrame) {
    RenderRig rig;
    rig.LoadCounting(32);
    rig.SetStep(0x18000);
    // The positions are 0, 1.5, 3, 4.5, 6 and 7.5, and the plain renderer reads the whole frame
    // below each.
    EXPECT_EQ(FramesRead(rig.Left(6)), (std::vector<int32_t>{0, 1, 3, 4, 6, 7}));
}

TEST(TnRender, SampleWithoutLoopEndsAndStopsTheVoice) {
    RenderRig rig;
    rig.LoadCounting(100);
    std::vector<int32_t> left = rig.Left(150);
    for (int32_t i = 0; i < 100; i++) EXPECT_EQ(left[static_cast<size_t>(i)], i + 1) << i;
    for (int32_t i = 100; i < 150; i++) EXPECT_EQ(left[static_cast<size_t>(i)], 0) << i;
    // The voice stops inside the call, yet the call still returns 1, because part of the block was
    // heard.
    EXPECT_EQ(rig.ch->active, 0);
    EXPECT_EQ(rig.last, 1);
}

TEST(TnRender, ForwardLoopWrapsToItsStart) {
    RenderRig rig;
    rig.LoadCounting(80, kTnSTLoopForward, 40, 60);
    // playPos counts bytes, two per frame. The loop end is exclusive, so frame 60 is never read
    // and 40 follows 59.
    rig.ch->playPos = 58 * 2;
    EXPECT_EQ(FramesRead(rig.Left(4)), (std::vector<int32_t>{58, 59, 40, 41}));
    EXPECT_EQ(rig.ch->active, 1);
}

TEST(TnRender, PingPongLoopTurnsAtBothEnds) {
    RenderRig rig;
    rig.LoadCounting(80, kTnSTLoopPingPong, 40, 60);
    rig.ch->playPos = 58 * 2;
    // The frame at each turn is read twice: 58, 59, 59, 58 and so on down to 40, then 40, 41.
    std::vector<int32_t> expected = {58, 59};
    for (int32_t f = 59; f >= 40; f--) expected.push_back(f);
    expected.push_back(40);
    expected.push_back(41);
    EXPECT_EQ(FramesRead(rig.Left(static_cast<int32_t>(expected.size()))), expected);
}

// The renderer reduces far overshoots by whole loop turns; the frames read
// must match stepping and reflecting one loop end at a time.
TEST(TnRender, StepsLongerThanTheLoopStayInsideIt) {
    struct Case {
        uint32_t mode;
        int32_t step;
    } cases[] = {{kTnSTLoopPingPong, 0x74000},
                 {kTnSTLoopPingPong, 0x2B8000},
                 {kTnSTLoopForward, 0x74000},
                 {kTnSTLoopForward, 0x2B8000}};
    // The loop is only 3 frames long, while the steps are 7.25 and 43.5 frames, so a single step
    // can overshoot it many times.
    for (const auto& c : cases) {
        RenderRig rig;
        rig.LoadCounting(64, c.mode, 40, 43);
        rig.SetStep(c.step);
        std::vector<int32_t> got = FramesRead(rig.Left(300));

        // A plain model of the voice, with pos in bytes, frac in 1/65536 frame and back as the
        // direction. The loop from 40 to 43 is therefore 80 to 86.
        int64_t pos = 0, frac = 0;
        bool back = false;
        const int64_t s = 80, e = 86, stepInt = (c.step >> 15) & 0x1FFFE,
                      stepFrac = c.step & 0xFFFF;
        for (size_t k = 0; k < got.size(); k++) {
            // The comparison comes before the model advances, so the first frame checked is the
            // starting position.
            ASSERT_EQ(got[k], pos / 2) << "frame " << k << " mode " << c.mode;
            // Backwards the fraction is subtracted. A negative result borrows one frame, 2 bytes,
            // and the mask brings the fraction back into 0 to 0xFFFF.
            if (back) {
                frac -= stepFrac;
                if (frac < 0) {
                    pos -= 2;
                    frac &= 0xFFFF;
                }
                pos -= stepInt;
            } else {
                frac += stepFrac;
                if (frac > 0xFFFF) {
                    pos += 2;
                    frac &= 0xFFFF;
                }
                pos += stepInt;
            }
            // With the step of 7.25 the sixth advance reaches 43.5, which is byte 86 and so at the
            // end. Taking off the loop length of 6 bytes gives byte 80, frame 40, with the
            // fraction kept.
            if (c.mode == kTnSTLoopForward) {
                while (pos >= e) pos -= e - s;
                continue;
            }
            // One reflection may land beyond the opposite end, so reflecting goes on until the
            // position lies inside for its direction.
            for (;;) {
                if (!back && pos >= e) {
                    // Mirrors around the loop end. Position 43.5 is byte 86, which becomes 2 * 86
                    // - 86 - 2 = 84, frame 42. Flipping the fraction bits turns 0x8000 into
                    // 0x7FFF, just under the other half.
                    pos = 2 * e - pos - 2;
                    frac ^= 0xFFFF;
                    back = true;
                } else if (back && pos < s) {
                    // The same mirror at the loop start: byte 78, one frame before the loop,
                    // becomes 2 * 80 - 78 - 2 = 80, the first loop frame.
                    pos = 2 * s - pos - 2;
                    frac ^= 0xFFFF;
                    back = false;
                } else
                    break;
            }
        }
    }
}

// Loops that enclose nothing would never finish wrapping: they play as a
// sample without loop.
TEST(TnRender, DegenerateLoopsPlayToTheEnd) {
    struct Case {
        uint32_t mode;
        int32_t start, end;
    } cases[] = {
        {kTnSTLoopForward, 10, 10}, {kTnSTLoopPingPong, 20, 10}, {kTnSTLoopPingPong, 5, 5}};
    for (const auto& c : cases) {
        RenderRig rig;
        // The sample is made without a loop and the fields are written afterwards, in bytes, so
        // the renderer itself meets the empty or reversed range.
        TnSample* sample = MakeSample(std::vector<int16_t>(30, 100));
        sample->loopFlags = c.mode;
        sample->loopStart = c.start * 2;
        sample->loopEnd = c.end * 2;
        rig.Load(sample);
        std::vector<int32_t> left = rig.Left(40);
        EXPECT_EQ(left[29], 100) << c.start << ".." << c.end;
        EXPECT_EQ(left[30], 0) << c.start << ".." << c.end;
        EXPECT_EQ(rig.ch->active, 0);
    }
}

TEST(TnRender, PositionsOutsideTheDataAreBroughtBack) {
    RenderRig rig;
    rig.LoadCounting(64, kTnSTLoopForward, 40, 60);
    // -300 bytes is 150 frames before the data. Playing resumes at frame 0 and not at the loop
    // start.
    rig.ch->playPos = -300;  // a phase moved back too far
    EXPECT_EQ(FramesRead(rig.Left(2)), (std::vector<int32_t>{0, 1}));
    rig.ch->playPos = 1000000;  // far past the loop end
    // Only the range is checked, since the test does not fix which loop frame such a jump lands
    // on.
    std::vector<int32_t> frames = FramesRead(rig.Left(3));
    for (int32_t f : frames) {
        EXPECT_GE(f, 40);
        EXPECT_LT(f, 60);
    }
}

TEST(TnRender, SilentVoiceKeepsItsPlace) {
    RenderRig rig;
    rig.LoadCounting(64);
    rig.ch->effVolume = 0;
    std::vector<int32_t> left = rig.Left(10);
    EXPECT_EQ(left, std::vector<int32_t>(10, 0));
    // Ten frames at step one are 20 bytes. The position advances in silence, so a voice that
    // becomes audible again is where it would have been.
    EXPECT_EQ(rig.ch->playPos, 20);
    EXPECT_EQ(rig.last, 0);
}

// Between 0 and 1000, the first linear kind blends over the whole frame: 0x4000 gives 250. The
// values for the second fit a blend over the last quarter only: 0xC000 still gives 0, and 0xE000,
// halfway from there to the next frame, gives 500.
TEST(TnRender, LinearKindsBlendTowardsTheNextFrame) {
    struct Case {
        TnFillProc proc;
        int32_t frac;
        int32_t value;
    } cases[] = {
        {TN_DBPROC_FILLCHANNEL, 0x8000, 0},           {TN_DBPROC_FILLCHANNEL_INTERP1, 0x8000, 500},
        {TN_DBPROC_FILLCHANNEL_INTERP1, 0x4000, 250}, {TN_DBPROC_FILLCHANNEL_INTERP2, 0xC000, 0},
        {TN_DBPROC_FILLCHANNEL_INTERP2, 0xE000, 500},
    };
    for (const auto& c : cases) {
        RenderRig rig;
        rig.Load(MakeSample({0, 1000, 1000, 1000}));
        rig.ch->playFrac = c.frac;
        EXPECT_EQ(rig.Left(1, c.proc)[0], c.value) << c.frac;
    }
}

// The fixed-point cubic follows the four-point Lagrange polynomial, within
// the few units its halved terms lose.
TEST(TnRender, CubicFollowsTheLagrangePolynomial) {
    // The fixed seed makes a failing trial repeat on the next run.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-20000, 20000);
    std::uniform_int_distribution<int> fraction(0, 0xFFFF);
    for (int trial = 0; trial < 500; trial++) {
        int p0 = value(random), p1 = value(random), p2 = value(random), p3 = value(random);
        // The first trial uses fraction 0, where the curve must hit p1 exactly and not merely come
        // close.
        int f = trial == 0 ? 0 : fraction(random);
        RenderRig rig;
        rig.Load(MakeSample({static_cast<int16_t>(p0), static_cast<int16_t>(p1),
                             static_cast<int16_t>(p2), static_cast<int16_t>(p3)}));
        // Byte 2 is frame 1, so the renderer has p0 behind it and p2 and p3 ahead, the four points
        // that the cubic needs.
        rig.ch->playPos = 2;
        rig.ch->playFrac = f;
        int32_t got = rig.Left(1, TN_DBPROC_FILLCHANNEL_INTERP3)[0];
        double u = f / 65536.0;
        // Coefficients of the cubic through p0 to p3 at u = -1, 0, 1 and 2. At u = 1 the terms add
        // up to p2.
        double c1 = p2 - p1 / 2.0 - p0 / 3.0 - p3 / 6.0;
        double c2 = (p0 + p2) / 2.0 - p1;
        double c3 = (p1 - p2) / 2.0 + (p3 - p0) / 6.0;
        double want = p1 + c1 * u + c2 * u * u + c3 * u * u * u;
        want = std::fmax(-32768.0, std::fmin(32767.0, want));
        if (f == 0) {
            EXPECT_EQ(got, p1);
        }
        EXPECT_NEAR(got, want, 8.0) << p0 << " " << p1 << " " << p2 << " " << p3 << " f " << f;
    }
}

TEST(TnRender, CubicIsLimitedToSixteenBits) {
    RenderRig rig;
    // Halfway between the two peaks the cubic is (9 * 65534 + 65536) / 16, about 40959, well above
    // what sixteen bits hold.
    rig.Load(MakeSample({-32768, 32767, 32767, -32768}));
    rig.ch->playPos = 2;
    rig.ch->playFrac = 0x8000;
    EXPECT_EQ(rig.Left(1, TN_DBPROC_FILLCHANNEL_INTERP3)[0], 32767);
}

TEST(TnRender, RampsReachTheirTargetsAtTheirRates) {
    RenderRig rig;
    // The loop keeps the 16-frame sample sounding for the 683 frames that the ramps need.
    rig.Load(MakeSample(std::vector<int16_t>(16, 1000), kTnSTLoopForward, 0, 16));
    rig.ch->rampVolume = 0;
    rig.ch->rampPan = -4096;
    rig.ch->effPan = 4096;
    rig.Left(511, TN_DBPROC_FILLCHANNEL_INTERP3_MRAMP);
    // Pan moves 16 per frame, so 511 frames lead from -4096 to 4080 and the 512th arrives. Volume
    // moves 96 per frame.
    EXPECT_EQ(rig.ch->rampPan, 4080);
    EXPECT_EQ(rig.ch->rampVolume, 511 * 96);
    rig.Left(1, TN_DBPROC_FILLCHANNEL_INTERP3_MRAMP);
    EXPECT_EQ(rig.ch->rampPan, 4096);
    // This brings the total to 682 frames, where the volume is 65472. One more step of 96 would
    // pass 0x10000, so the last frame must stop at the target.
    rig.Left(682 - 512, TN_DBPROC_FILLCHANNEL_INTERP3_MRAMP);
    EXPECT_LT(rig.ch->rampVolume, 0x10000);
    rig.Left(1, TN_DBPROC_FILLCHANNEL_INTERP3_MRAMP);
    EXPECT_EQ(rig.ch->rampVolume, 0x10000);
}

TEST(TnRender, ArpeggioStepsThePitchEveryArpeggioStep) {
    RenderRig rig;
    TnSoundTrack* track =
        MakeTrack({{{0x4000, 0, kTnSTCmdTimePatEnd, 0}}}, {0},
                  {MakeSample(std::vector<int16_t>(64, 100), kTnSTLoopForward, 0, 64)});
    rig.engine.Play(track);
    // The rig gets a sample of its own, because it disposes of what it loads. The pitch table is
    // then borrowed from the track's sample, which is also where the expected steps are read.
    rig.Load(MakeSample(std::vector<int16_t>(64, 100), kTnSTLoopForward, 0, 64));
    rig.ch->relSpeed = track->samples[0]->relSpeed;
    rig.ch->baseNote = kTnSTNoteDefault;
    rig.ch->effNote = kTnSTNoteDefault;
    rig.ch->arpOn = 1;
    rig.ch->arpP0 = 0x400;
    rig.ch->arpP1 = 0x700;
    TN_PLAYBACK_STEP(rig.ch);
    // The loop below renders 881 frames and then one, which meets the step boundary only if a step
    // is 882 frames long.
    ASSERT_EQ(rig.engine.ds()->arpFrames.load(), 882u);

    auto stepOf = [&](int32_t semitone256) {
        int32_t step = track->samples[0]->relSpeed[semitone256];
        return std::make_pair((step >> 15) & 0x1FFFE, step & 0xFFFF);
    };
    // Pitch counts 256 to the semitone, so these are 0, 4 and 7 semitones. The fourth entry checks
    // that the cycle returns to the base note.
    const int32_t offsets[] = {0, 0x400, 0x700, 0};
    for (int32_t phase = 0; phase < 4; phase++) {
        EXPECT_EQ(std::make_pair(rig.ch->stepInt, rig.ch->stepFrac), stepOf(offsets[phase]))
            << phase;
        // After 881 frames the phase must be unchanged. The single frame that follows completes
        // the step and sets up the next pitch.
        rig.Left(881, TN_DBPROC_FILLCHANNEL_ARPEGGIO);
        EXPECT_EQ(rig.ch->arpStep, phase % 3) << phase;
        rig.Left(1, TN_DBPROC_FILLCHANNEL_ARPEGGIO);
    }
}

// One click on the left comes back on the right a ring turn later at a
// quarter level and opposite sign, then alternates and halves.
TEST(TnRender, SurroundEchoAlternatesAndHalves) {
    Engine engine(1, 1024);
    TnDataSpace* ds = engine.ds();
    ds->surroundType = 1;
    std::vector<int16_t> out;
    for (int block = 0; block < 8; block++) {
        // The mix is emptied for each block, so whatever sounds after the first block can only
        // come from the echo that the engine keeps between calls.
        std::memset(ds->mixBuffer, 0, sizeof(int32_t) * 2 * 1024);
        if (block == 0) ds->mixBuffer[0] = 20000;
        std::vector<int16_t> part(2 * 1024);
        TN_OUTPUT_STAGE(ds, part.data(), 1024);
        out.insert(out.end(), part.begin(), part.end());
    }
    EXPECT_EQ(out[0], 20000);
    EXPECT_EQ(out[1], 0);
    // A sample sits at 2 * frame, plus one for the right. The echoes are 2048 frames apart: -5000
    // right, -2500 left, 1250 right, so the sign changes from left to right but not on the way
    // back.
    EXPECT_EQ(out[2 * 2048 + 1], -5000);
    EXPECT_EQ(out[2 * 2048], 0);
    EXPECT_EQ(out[2 * 4096], -2500);
    EXPECT_EQ(out[2 * 6144 + 1], 1250);
    int nonZero = 0;
    for (int16_t v : out) nonZero += v != 0;
    // The click and three echoes are the only sound. A fourth echo would be due at frame 8192,
    // just after the 8 * 1024 frames rendered.
    EXPECT_EQ(nonZero, 4);
}

TEST(TnRender, OutputIsLimitedSymmetrically) {
    for (int32_t surround : {0, 1}) {
        Engine engine(1, 16);
        TnDataSpace* ds = engine.ds();
        ds->surroundType = surround;
        std::memset(ds->mixBuffer, 0, sizeof(int32_t) * 2 * 16);
        ds->mixBuffer[0] = 40000;
        ds->mixBuffer[1] = -40000;
        ds->mixBuffer[2] = 32767;
        // -32768 fits sixteen bits but must still come out as -32767, since the lower limit
        // mirrors the upper one. The surround path has to apply the same limit.
        ds->mixBuffer[3] = -32768;
        int16_t out[32];
        TN_OUTPUT_STAGE(ds, out, 16);
        EXPECT_EQ(out[0], 32767) << surround;
        EXPECT_EQ(out[1], -32767) << surround;
        EXPECT_EQ(out[2], 32767) << surround;
        EXPECT_EQ(out[3], -32767) << surround;
    }
}

TEST(TnRender, CaptureCopiesTheNextBlock) {
    Engine engine(1, 16);
    TnDataSpace* ds = engine.ds();
    // Arguments reach TnEntry as an array of intptr_t. The request has to be made before the
    // output stage runs, as it is the next block that gets copied.
    const intptr_t request[1] = {1};
    TnEntry(&engine.pb, kTnSelSetCapture, request);
    for (int i = 0; i < 32; i++) ds->mixBuffer[i] = i * 100;
    int16_t out[32];
    TN_OUTPUT_STAGE(ds, out, 16);
    // The state reads -1 once the block has been taken.
    EXPECT_EQ(TnEntry(&engine.pb, kTnSelGetCapture, nullptr), -1);
    auto* capture =
        reinterpret_cast<const int16_t*>(TnEntry(&engine.pb, kTnSelCaptureBuffer, nullptr));
    // The capture is compared with the finished output, not with the mix.
    for (int i = 0; i < 32; i++) EXPECT_EQ(capture[i], out[i]);
}

}  // namespace
