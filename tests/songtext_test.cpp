// The song text: what a song compiles to, the errors it reports with file
// and line, the synthesized samples, and the music file the build put into
// car.dat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "car_dat_check.h"
#include "common/kterrors.h"
#include "engine/ldaloader.h"
#include "music/tnfile.h"
#include "music/tnsoundtrack.h"
#include "tests/temp_dir.h"
#include "tools/databuild/songsynth.h"
#include "tools/databuild/songtext.h"

namespace {

// Every song needs these: a boot position, the six cues, a final goto.
const char kFrame[] =
    "sample sq square\n"
    "instrument lead\n"
    "  sample sq\n"
    "end\n"
    "pattern quiet\n"
    "  cut\n"
    "end\n";

// The order block fills positions 0 (quiet), 1 (tune, labelled loop) and 2 (the goto), so every
// cue lands on position 1. The quiet entry has to stay in front: without it the label would name
// position 0, which the compiler refuses as a cue start.
const char kOrderAndCues[] =
    "order\n"
    "  quiet\n"
    "  loop: tune\n"
    "        goto loop\n"
    "end\n"
    "cue 0 loop\ncue 1 loop\ncue 2 loop\ncue 3 loop\ncue 4 loop\ncue 5 loop\n";

std::string WithTune(const std::string& tune) {
    return std::string(kFrame) + "pattern tune\n" + tune + "end\n" + kOrderAndCues;
}

// Compiles from memory under the name "song.txt", which is the prefix of the expected error
// messages. The empty include folder turns includes off, so a text with an include statement fails
// here; the include test goes through SongText_CompileFile instead.
short Compile(const std::string& text, SongTextResultRec* result, std::string* error) {
    return SongText_Compile(text, "song.txt", "", result, error);
}

// Patterns are numbered in the order they are written, with the one made for the final goto after
// them: with WithTune, 0 is quiet, 1 is tune and 2 is the goto. The index is not checked, so a
// test should know that the compile succeeded first.
std::vector<TnfCommandRec> Commands(const SongTextResultRec& result, int pattern) {
    return result.song.patterns[static_cast<size_t>(pattern)].commands;
}

TEST(SongTextTest, MinimalSongCompilesToPositionsCuesAndLoops) {
    SongTextResultRec result;
    std::string error;
    ASSERT_EQ(Compile(WithTune("  C-4 lead\n  .\n"), &result, &error), kNoErr) << error;
    // Patterns: quiet, tune, then the goto pattern. Positions: quiet, tune, goto.
    ASSERT_EQ(result.song.patterns.size(), 3u);
    EXPECT_EQ(result.song.positions, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(result.cuePositions, (std::vector<int32_t>(6, 1)));
    // The goto jumps back to the label at once, clearing running effects.
    const std::vector<TnfCommandRec> jump = Commands(result, 2);
    // The goto pattern holds nothing but its jump and, unlike a written pattern, carries no
    // pattern end command.
    ASSERT_EQ(jump.size(), 1u);
    EXPECT_EQ(jump[0].command, kTnSTCmdTimeSetPos);
    // One parameter carries both the target position and a flag: 1 is the position of "loop", and
    // the flag is or-ed on top of it.
    EXPECT_EQ(static_cast<uint32_t>(jump[0].param), 1u | kTnSTParamClearEffects);
    // Every written pattern hands over when its rows are done.
    const std::vector<TnfCommandRec> tune = Commands(result, 1);
    EXPECT_EQ(tune.back().command, kTnSTCmdTimePatEnd);
    // A row is 256 time units long, so the two rows of this tune end at 512.
    EXPECT_EQ(tune.back().time, 2 * 256);
    // And the whole song goes through the writer.
    std::vector<unsigned char> file;
    EXPECT_EQ(TnfWriter_EncodeMusicFile(result.song, result.cuePositions, &file, &error), kNoErr)
        << error;
}

// The leading "." leaves cell 1 empty, so all the notes belong to the second cell, which is
// channel 1 because channels count from 0. The three rows cover a note with its own volume and
// pan, a note off, and a note that names no instrument.
TEST(SongTextTest, NoteStartsAFreshVoice) {
    SongTextResultRec result;
    std::string error;
    ASSERT_EQ(
        Compile(WithTune("  . | A-4 lead v32 pan=-64\n  . | off\n  . | E-5\n"), &result, &error),
        kNoErr)
        << error;
    const std::vector<TnfCommandRec> c = Commands(result, 1);
    // Each entry is time, channel, command and parameter. Notes are in 1/256 semitones, so A-4 is
    // 69 * 256. Volume 64 is 0x10000, which makes v32 0x8000, and a pan step is 64 units, which
    // makes -64 come out as -4096. "off" clears bit 2 of the 3 set by the note and leaves bit 1
    // set. The pattern end comes after three rows, at 768, on channel 0.
    const std::vector<TnfCommandRec> expected = {
        {0, 1, kTnSTCmdInstrumentSet, 0},
        {0, 1, kTnSTCmdNoteSet, 69 * 256},
        {0, 1, kTnSTCmdSampleSetByInstrument, 0},
        {0, 1, kTnSTCmdPhaseSet, 0x40000000},
        {0, 1, kTnSTCmdVolSet, 0x8000},
        {0, 1, kTnSTCmdActiveSet, 3},
        {0, 1, kTnSTCmdPanSet, -4096},
        {256, 1, kTnSTCmdActiveClear, 2},
        // The channel keeps its instrument; the sample's volume and pan.
        {512, 1, kTnSTCmdInstrumentSet, 0},
        {512, 1, kTnSTCmdNoteSet, 76 * 256},
        {512, 1, kTnSTCmdSampleSetByInstrument, 0},
        {512, 1, kTnSTCmdPhaseSet, 0x40000000},
        {512, 1, kTnSTCmdVolSampleSet, 0},
        {512, 1, kTnSTCmdPanSampleSet, 0},
        {512, 1, kTnSTCmdActiveSet, 3},
        {768, 0, kTnSTCmdTimePatEnd, 0},
    };
    // This has to stop the test on a mismatch, because the loop below indexes both lists with the
    // same counter. The fields are compared one by one so that a failure shows which command and
    // which field differ.
    ASSERT_EQ(c.size(), expected.size());
    for (size_t i = 0; i < c.size(); i++) {
        EXPECT_EQ(c[i].time, expected[i].time) << i;
        EXPECT_EQ(c[i].channel, expected[i].channel) << i;
        EXPECT_EQ(c[i].command, expected[i].command) << i;
        EXPECT_EQ(c[i].param, expected[i].param) << i;
    }
}

TEST(SongTextTest, EffectsAndDelaysBecomeTimedCommands) {
    SongTextResultRec result;
    std::string error;
    ASSERT_EQ(
        Compile(WithTune("  tempo=150 speed=4 C-4 lead arp=4,7 delay=2 | vslide=-8 goto=loop\n"),
                &result, &error),
        kNoErr)
        << error;
    const std::vector<TnfCommandRec> c = Commands(result, 1);
    // Returns the first command of the given kind in the tune. If there is none it returns a
    // record of -1 values, which no check below expects, so a missing command fails its check
    // instead of reading past the list.
    auto find = [&](int32_t command) {
        for (const TnfCommandRec& r : c) {
            if (r.command == command) return r;
        }
        return TnfCommandRec{-1, -1, -1, -1};
    };
    // Song settings act at the row's start even when the note is delayed.
    EXPECT_EQ(find(kTnSTCmdBPMSet).param, 150);
    EXPECT_EQ(find(kTnSTCmdTPSSet).time, 0);
    // Ticks are added to the row's start time: row 0 with delay=2 gives 0 * 256 + 2.
    EXPECT_EQ(find(kTnSTCmdNoteSet).time, 2);
    // The second offset of arp=4,7 is seven semitones, in the same 1/256 semitone units as the
    // notes.
    EXPECT_EQ(find(kTnSTCmdArpeggioSetP1).param, 7 * 256);
    // A slide is stored as a positive speed and a target, so the minus sign of vslide=-8 shows
    // only in the target of 0. One volume step is 0x10000 / 64 = 1024, hence 8 * 1024.
    EXPECT_EQ(find(kTnSTCmdVolumeSPSet).param, 8 * 1024);
    EXPECT_EQ(find(kTnSTCmdVolumeSPSetTP).param, 0);
    // A goto inside a row uses a different command from the order's final goto, but packs its
    // parameter the same way: position 1 plus the clear flag.
    EXPECT_EQ(find(kTnSTCmdTimeSetPosDel).param, static_cast<int32_t>(1u | kTnSTParamClearEffects));
    // Commands must be sorted by time even though the delayed note and the undelayed settings come
    // from the same cell. Equal times are allowed.
    for (size_t i = 1; i < c.size(); i++) EXPECT_LE(c[i - 1].time, c[i].time);
}

TEST(SongTextTest, InstrumentEnvelopesAndMaps) {
    const std::string text =
        std::string("sample sq square\nsample tri triangle volume=32 pan=16\n") +
        "instrument lead\n"
        "  sample sq\n"
        "  map C-5 G-9 tri\n"
        "  volume adsr 2 2 32 2\n"
        "  pan points 0:-64 4:64 loop=0..4\n"
        "  vibrato triangle 50 32 0\n"
        "end\n"
        "pattern quiet\n  cut\nend\npattern tune\n  C-4 lead\nend\n" +
        kOrderAndCues;
    SongTextResultRec result;
    std::string error;
    ASSERT_EQ(Compile(text, &result, &error), kNoErr) << error;
    const TnfInstrumentRec& lead = result.song.instruments[0];
    // C-5 is note 72 and G-9 is note 127. Both ends of the map belong to it, so 71 still plays
    // sample 0 (sq) while 72 and 127 play sample 1 (tri).
    EXPECT_EQ(lead.sampleMap[71], 0);
    EXPECT_EQ(lead.sampleMap[72], 1);
    EXPECT_EQ(lead.sampleMap[127], 1);
    EXPECT_EQ(lead.vibratoWave, 1);
    // A semitone is 256 units, so 50 cents is half of that.
    EXPECT_EQ(lead.vibratoDepth, 128);      // 50 cents
    EXPECT_EQ(lead.vibratoSweep, 0x10000);  // 0: at once
    EXPECT_EQ(result.song.samples[1].defaultVolume, 0x8000);
    EXPECT_EQ(result.song.samples[1].defaultPan, 1024);
    // adsr 2 2 32 2: rise over two ticks, fall to half, hold, release.
    const TnfEnvelopeRec& volume = result.song.envelopes[static_cast<size_t>(lead.volEnvelope)];
    // Envelopes hold one value per tick. The attack of 2 gives 0, 0x8000, 0x10000; the decay of 2
    // goes through 0xC000 to the sustain level 32, which is 0x8000; the release of 2 goes through
    // 0x4000 to 0.
    EXPECT_EQ(volume.points, (std::vector<int32_t>{0, 0x8000, 0x10000, 0xC000, 0x8000, 0x4000, 0}));
    // The sustain holds point 4, the 0x8000 reached by the decay. The end is one past the last
    // held point, hence 5.
    EXPECT_EQ(volume.sustainStart, 4);
    EXPECT_EQ(volume.sustainEnd, 5);
    EXPECT_EQ(volume.flags, kTnSTEnvSustainOn);
    const TnfEnvelopeRec& pan = result.song.envelopes[static_cast<size_t>(lead.panEnvelope)];
    // The two written points are filled in tick by tick: from -4096 at tick 0 to 4096 at tick 4 is
    // a step of 2048.
    EXPECT_EQ(pan.points, (std::vector<int32_t>{-4096, -2048, 0, 2048, 4096}));
    EXPECT_EQ(pan.loopStart, 0);
    // The text's loop=0..4 includes its last point, while the stored end is exclusive, so 4
    // becomes 5.
    EXPECT_EQ(pan.loopEnd, 5);
    EXPECT_EQ(pan.flags, kTnSTEnvLoopOn);
}

// One faulty song and the message it must give. `what` is only the label printed when the case
// fails.
struct ErrorCase {
    const char* what;
    std::string text;
    const char* message;  // expected part of the message, with its line
};

TEST(SongTextTest, ErrorsNameFileAndLine) {
    const std::string frame = kFrame;  // 7 lines
    const ErrorCase cases[] = {
        {"unknown statement", frame + "tune\n" + kOrderAndCues, "song.txt:8: unknown statement"},
        {"unknown shape", "sample x organ\n", "song.txt:1: unknown sample shape"},
        {"key of another shape", "sample x kick duty=3\n", "song.txt:1: \"duty\" is not a setting"},
        {"value out of range", "\n\nsample x pulse duty=100\n", "song.txt:3: duty=100"},
        {"block without end", "instrument a\n  sample b\n", "song.txt:1: block without \"end\""},
        {"instrument without sample", "instrument a\nend\n",
         "song.txt:1: instrument a plays no sample"},
        {"unknown sample in instrument",
         "instrument a\n  sample nope\nend\npattern p\n  .\nend\norder\n p\n l: p\n goto l\nend\n",
         "song.txt:2: unknown sample \"nope\""},
        {"instrument named like a note", "instrument Ab4\n  sample x\nend\n",
         "song.txt:1: \"Ab4\" would read as"},
        {"unknown instrument in a cell", WithTune("  C-4 leed\n"),
         "song.txt:9: cell 1: unknown instrument \"leed\""},
        {"note without instrument", WithTune("  . | C-4\n"),
         "song.txt:9: cell 2: a note needs an instrument"},
        {"bad volume", WithTune("  C-4 lead v65\n"), "song.txt:9: cell 1: bad volume"},
        {"unknown effect", WithTune("  C-4 lead wobble=3\n"),
         "song.txt:9: cell 1: unknown effect \"wobble\""},
        {"note out of range", WithTune("  A-9 lead\n"),
         "song.txt:9: cell 1: note A-9 is out of range"},
        {"two notes", WithTune("  C-4 D-4 lead\n"), "song.txt:9: cell 1: more than one note"},
        {"delay at the speed", WithTune("  speed=3 | C-4 lead delay=3\n"),
         "song.txt:9: cell 2: delay must be 0..2"},
        {"too many cells", WithTune("  " + std::string(32, '|') + "\n"),
         "song.txt:9: more than 32 cells"},
        {"porta without note", WithTune("  porta=20\n"), "song.txt:9: cell 1: porta needs a note"},
        {"goto to nowhere", WithTune("  goto=there\n"),
         "song.txt:9: cell 1: goto=there: unknown label"},
        {"order without final goto", frame + "order\n  quiet\n  l: quiet\nend\n",
         "song.txt:10: the order must end with a goto"},
        {"unknown pattern in order", frame + "order\n  quiet nope\n  l: quiet\n  goto l\nend\n",
         "song.txt:9: unknown pattern \"nope\""},
        {"label at the end", frame + "order\n  quiet\n  l: quiet\n  goto l\n  x:\nend\n",
         "song.txt:12: label x names no position"},
        {"cue at position 0",
         frame + "order\n  s: quiet\n  goto s\nend\ncue 0 s\ncue 1 s\ncue 2 s\ncue 3 s\ncue 4 "
                 "s\ncue 5 s\n",
         "song.txt:12: cue 0 starts at position 0"},
        {"cue missing", std::string(kFrame) + "order\n quiet\n l: quiet\n goto l\nend\ncue 0 l\n",
         "cue 1 is missing"},
        {"cue twice", WithTune("  .\n") + "cue 3 loop\n", "song.txt:22: cue 3 is given twice"},
        {"include without folder", "include \"x.song\"\n",
         "song.txt:1: includes are not available"},
        {"bad envelope point", "instrument a\n  sample x\n  volume points 0:64 0:32\nend\n",
         "song.txt:3: bad point"},
        {"envelope loop past the points",
         "instrument a\n  sample x\n  pan points 0:0 3:9 loop=1..4\nend\n",
         "song.txt:3: bad option \"loop=1..4\""},
    };
    for (const ErrorCase& c : cases) {
        SongTextResultRec result;
        std::string error;
        EXPECT_EQ(Compile(c.text, &result, &error), kErrFormat) << c.what;
        // Looks for a part of the message only, so wording after the checked part may change
        // without breaking the case.
        EXPECT_NE(error.find(c.message), std::string::npos)
            << c.what << ": got \"" << error << "\"";
    }
}

// What no line can be blamed for is blamed on the song's own file.
TEST(SongTextTest, ErrorsAboutTheWholeSongNameItsFile) {
    // These messages are compared whole, unlike those in the table above, so a line number
    // slipping in after the file name would fail the case. The last case shows that cue numbers
    // must have no gaps: cues 0 to 5 are all there, but giving cue 7 makes cue 6 required as well.
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"no order block", kFrame, "song.txt: no order block"},
        {"cue missing", std::string(kFrame) + "order\n quiet\n l: quiet\n goto l\nend\ncue 0 l\n",
         "song.txt: cue 1 is missing; the game plays cues 0..5"},
        {"cue missing between", WithTune("  .\n") + "cue 7 loop\n", "song.txt: cue 6 is missing"},
    };
    for (const auto& c : cases) {
        SongTextResultRec result;
        std::string error;
        EXPECT_EQ(Compile(c.text, &result, &error), kErrFormat) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
    }
}

TEST(SongTextTest, IncludesReadFilesBesideTheSong) {
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    WriteTextFile(dir.File("drums.song"), "sample sq square\n# drums would go here\n");
    // The first line of the frame, "sample sq square" with its line break, is 17 characters long.
    // Cutting it off leaves the included file as the only place that declares the sample, so the
    // compile succeeds only if the include was really read. A change to that first line must
    // change the 17 too.
    WriteTextFile(dir.File("main.song"),
                  "include \"drums.song\"\n" + WithTune("  C-4 lead\n").substr(17));
    SongTextResultRec result;
    std::string error;
    ASSERT_EQ(SongText_CompileFile(dir.File("main.song"), &result, &error), kNoErr) << error;
    EXPECT_EQ(result.song.samples.size(), 1u);

    // Errors inside an include name the included file; paths may not leave
    // the folder; an include of itself ends at the nesting limit.
    WriteTextFile(dir.File("bad.song"), "\n\nsample x organ\n");
    WriteTextFile(dir.File("a.song"), "include \"bad.song\"\n");
    // `result` and `error` are reused from here on. Each failing compile is checked for a text of
    // its own, so a message left over from the call before cannot satisfy the next check.
    EXPECT_EQ(SongText_CompileFile(dir.File("a.song"), &result, &error), kErrFormat);
    EXPECT_NE(error.find("bad.song:3:"), std::string::npos) << error;
    WriteTextFile(dir.File("up.song"), "include \"../etc/passwd\"\n");
    EXPECT_EQ(SongText_CompileFile(dir.File("up.song"), &result, &error), kErrFormat);
    EXPECT_NE(error.find("must stay inside"), std::string::npos) << error;
    WriteTextFile(dir.File("self.song"), "include \"self.song\"\n");
    EXPECT_EQ(SongText_CompileFile(dir.File("self.song"), &result, &error), kErrFormat);
    EXPECT_NE(error.find("nest deeper"), std::string::npos) << error;
}

// With a cycle of 8 and a duty of 25 percent, two frames are high and six are low. Level 100
// reaches 32767 on both sides, so the wave is symmetric and does not use -32768.
TEST(SongSynthTest, WavesAreOneTunedCycle) {
    SynthParamsRec params = SongSynth_Defaults(kSynthPulse);
    params.cycle = 8;
    params.duty = 25;
    params.level = 100;
    TnfSampleRec sample;
    SongSynth_Make(params, &sample);
    EXPECT_EQ(sample.frames,
              (std::vector<int16_t>{32767, 32767, -32767, -32767, -32767, -32767, -32767, -32767}));
    EXPECT_EQ(sample.loopFlags, 1u);
    EXPECT_EQ(sample.loopEnd, 8);
    // Eight frames a cycle at 440 Hz on A-4.
    EXPECT_EQ(sample.rate, 8u * 440u << 16);
    EXPECT_EQ(sample.baseNote, 69 * 256);

    // A long cycle plays an octave (or more) lower so its rate fits.
    params.shape = kSynthSine;
    // Only shape and cycle change here; the level of 100 set above still applies, and the peaks of
    // 32767 below depend on it.
    params.cycle = 256;
    SongSynth_Make(params, &sample);
    // At A-4 a cycle of 256 frames would need 256 * 440 = 112640 Hz. Two octaves lower it needs
    // 28160 Hz, and the base note drops by 24 semitones to match, so the sample stays in tune.
    EXPECT_EQ(sample.baseNote, (69 - 12 * 2) * 256);
    EXPECT_EQ(sample.rate, 256u * 110u << 16);
    // A quarter of the 256 frames is the top of the sine, and three quarters, frame 192, is the
    // bottom.
    EXPECT_EQ(sample.frames[64], 32767);
    EXPECT_EQ(sample.frames[0], 0);
    EXPECT_EQ(sample.frames[192], -32767);
}

// Two calls with the same parameters must give identical frames, so nothing in the synthesis may
// carry over from one call to the next, noise included.
TEST(SongSynthTest, DrumsFadeOutAndRepeatExactly) {
    for (SynthShape shape : {kSynthKick, kSynthSnare, kSynthHat}) {
        const SynthParamsRec params = SongSynth_Defaults(shape);
        TnfSampleRec first;
        TnfSampleRec second;
        SongSynth_Make(params, &first);
        SongSynth_Make(params, &second);
        EXPECT_EQ(first.frames, second.frames);
        // A length unit is 44.1 frames, rounded down as a whole: a length of 100 gives 4410
        // frames.
        ASSERT_EQ(first.frames.size(), static_cast<size_t>(params.length * 441 / 10));
        EXPECT_EQ(first.loopFlags, 0u);
        EXPECT_EQ(first.frames[0], 0);  // no click at the start
        int peak = 0;
        for (int16_t v : first.frames) peak = std::max(peak, std::abs(static_cast<int>(v)));
        // Without a minimum peak, a silent sample would pass the start and fade checks.
        EXPECT_GT(peak, 8000) << shape;
        EXPECT_LT(std::abs(static_cast<int>(first.frames.back())), 200) << shape;
    }
}

TEST(SongTextTest, BuiltArchiveHoldsTheMusicWithItsCues) {
    LDALoader loader;
    ASSERT_EQ(loader.Open(VANTOR_CAR_DAT_PATH, kCarDatShift, kCarDatEvenConstant,
                          kCarDatOddConstant, kCarDatLength, kCarDatChecksum),
              kNoErr);
    FIOHandle handle = kFIOInvalidHandle;
    ASSERT_EQ(loader.SeekData("music.ixm", &handle), kNoErr);
    // The slots start at 0, a value the check below refuses, so a required cue that is left
    // unfilled does not pass unnoticed.
    int32_t cues[kTnMusicCueSlots] = {};
    // The cues and the song are read through the same handle, cues first.
    ASSERT_EQ(TnReadMusicCues(handle, cues), kNoErr);
    TnSoundTrack* track = nullptr;
    ASSERT_EQ(TnSTLoadFromTNF(handle, nullptr, &track), kNoErr);
    for (int cue = 0; cue < kSongRequiredCues; cue++) {
        // Position 0 cannot be requested, and each cue lies within the song.
        EXPECT_GE(cues[cue], 1) << cue;
        EXPECT_LT(cues[cue], track->positionCount) << cue;
    }
    for (int32_t p = 0; p < track->positionCount; p++) {
        // Both bounds stop the test at once, because the position's value is used as an index into
        // the patterns right after.
        ASSERT_GE(track->positions[p], 0);
        ASSERT_LT(track->positions[p], track->patternCount);
        EXPECT_NE(track->patterns[track->positions[p]], nullptr);
    }
    TnSTDispose(track);
}

}  // namespace
