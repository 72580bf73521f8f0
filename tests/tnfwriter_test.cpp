// The music file writer against the game's loader: what the writer makes,
// the loader reads back field for field, through every codec it picks.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "music/tncodec.h"
#include "music/tnfile.h"
#include "music/tnsoundtrack.h"
#include "tools/datawriters/tnfwriter.h"

namespace {

typedef std::vector<unsigned char> Bytes;

TEST(TnfWriterTest, NumbersRoundTripThroughTheDecoders) {
    // The values pair up around the points where seven-bit groups run out: 127 is the last value
    // to fit one byte, 128 needs two, and 16384 needs three. 0x10000000 and 0xFFFFFFFF need a
    // fifth byte.
    const uint32_t unsignedValues[] = {0,     1,     69,         127,        128,
                                       16383, 16384, 0x0FFFFFFF, 0x10000000, 0xFFFFFFFFu};
    for (uint32_t value : unsignedValues) {
        Bytes bytes;
        TnfWriter_PutVLQ(value, &bytes);
        TnByteCursor cursor = TnMakeCursor(bytes.data(), static_cast<int32_t>(bytes.size()));
        uint32_t decoded = 0;
        ASSERT_EQ(TnReadVLQ(&cursor, &decoded), kNoErr) << value;
        EXPECT_EQ(decoded, value);
        // Ending exactly at the size shows that the decoder used up what the writer produced, with
        // no stray byte left behind.
        EXPECT_EQ(cursor.at, cursor.size) << value;
    }
    // Signed groups are two's complement, so one byte covers -64 to 63 and two cover -8192 to
    // 8191. The list takes those ends and their outer neighbours, then both ends of the 32-bit
    // range, where sign extension is easiest to get wrong.
    const int32_t signedValues[] = {0,     63,   -1,    -64,     64,       -65,       8191,
                                    -8192, 8192, -8193, 0x10000, -0x10000, INT32_MAX, INT32_MIN};
    for (int32_t value : signedValues) {
        Bytes bytes;
        TnfWriter_PutSignedVLQ(value, &bytes);
        TnByteCursor cursor = TnMakeCursor(bytes.data(), static_cast<int32_t>(bytes.size()));
        int32_t decoded = 0;
        ASSERT_EQ(TnReadSignedVLQ(&cursor, &decoded), kNoErr) << value;
        EXPECT_EQ(decoded, value);
        EXPECT_EQ(cursor.at, cursor.size) << value;
    }
    // The format's own examples, written.
    Bytes minus8192;
    // In 14 bits -8192 is a one followed by thirteen zeros. Split in sevens that is 0x40 and 0x00,
    // and the continuation bit turns the first byte into 0xC0.
    TnfWriter_PutSignedVLQ(-8192, &minus8192);
    EXPECT_EQ(minus8192, (Bytes{0xC0, 0x00}));
    Bytes v128;
    // 128 splits into the groups 1 and 0, high group first, and the first byte gets the
    // continuation bit: 0x81, 0x00.
    TnfWriter_PutVLQ(128, &v128);
    EXPECT_EQ(v128, (Bytes{0x81, 0x00}));
}

TEST(TnfWriterTest, PCT1TokensExpandToTheirInput) {
    Bytes input;
    // Short runs of zeros among changing values, such as 0 1 2 0 1 2 0 0 2, keep the packer
    // switching between runs and literals.
    for (int i = 0; i < 300; i++)
        input.push_back(static_cast<unsigned char>(i % 7 == 0 ? 0 : i % 3));
    // A run of 400 equal bytes is longer than a one-byte count can express, so it also tests how
    // long runs are carried.
    input.insert(input.end(), 400, 0xFF);
    Bytes tokens;
    TnfWriter_PutPCT1(input, &tokens);
    EXPECT_LT(tokens.size(), input.size());
    TnByteCursor cursor = TnMakeCursor(tokens.data(), static_cast<int32_t>(tokens.size()));
    int32_t size = 0;
    // The size is measured from the tokens first, because the output buffer must exist before
    // expansion and the expander is told how much to produce.
    ASSERT_EQ(TnMeasurePCT1(cursor, &size), kNoErr);
    ASSERT_EQ(size, static_cast<int32_t>(input.size()));
    Bytes output(input.size());
    ASSERT_EQ(TnExpandPCT1(cursor, output.data(), size), kNoErr);
    EXPECT_EQ(output, input);
}

// The shared valid song. The refusal test spoils single fields of it by index, so changing counts,
// loop points or command order here also changes what those cases prove.
TnfSongRec SmallSong() {
    TnfSongRec song;
    TnfSampleRec eightBit;
    // Every frame is a multiple of 256, from -128 * 256 to 127 * 256, so its low byte is zero and
    // eight bits hold it without loss. The second sample has values such as 1 and 300 that need
    // the full sixteen.
    eightBit.frames = {0, 256, 512, -256, -32768, 32512, 0, 256};
    eightBit.loopFlags = 1;
    // Loop points are in frames here. An end of 6 in 8 frames leaves two frames behind the loop,
    // which the loader's guard overwrites.
    eightBit.loopStart = 2;
    eightBit.loopEnd = 6;
    eightBit.defaultVolume = 0x8000;
    eightBit.defaultPan = -1024;
    eightBit.rate = 28160u << 16;
    eightBit.baseNote = 69 * 256;
    TnfSampleRec sixteenBit;
    sixteenBit.frames = {1, -2, 300, 32767, -32768};
    sixteenBit.loopFlags = 2;
    sixteenBit.loopStart = 1;
    sixteenBit.loopEnd = 4;
    song.samples = {eightBit, sixteenBit};

    TnfEnvelopeRec wide;
    // 0x10000 is one more than sixteen bits can hold.
    wide.points = {0, 0x10000, 0x8000};
    wide.sustainStart = 1;
    wide.sustainEnd = 2;
    wide.flags = 0x10;
    TnfEnvelopeRec narrow;
    // From -5 to 250 the points span 255, so their distance from the lowest just fits one byte.
    narrow.points = {-5, -3, 250};
    narrow.loopStart = 0;
    narrow.loopEnd = 3;
    narrow.flags = 1;
    narrow.reserved = 77;
    TnfEnvelopeRec full;
    // These points span the whole 32-bit range. Their difference, 0xFFFFFFFF, does not fit a
    // signed 32-bit value.
    full.points = {INT32_MIN, INT32_MAX, 0};
    song.envelopes = {wide, narrow, full};

    TnfInstrumentRec instrument;
    // Notes 0 to 59 play sample 0, note 60 has none, and notes 61 to 127 play sample 1. The round
    // trip looks at entries 0, 60 and 127, one from each zone.
    for (int n = 0; n < kTnfSampleMapSize; n++)
        instrument.sampleMap[n] = n < 60 ? 0 : n < 61 ? -1 : 1;
    instrument.volEnvelope = 0;
    instrument.pitchEnvelope = 2;
    instrument.fadeOutSpeed = 4096;
    instrument.vibratoOn = 1;
    instrument.vibratoWave = 0x7FFF;
    instrument.vibratoDepth = 51;
    instrument.vibratoRate = 40;
    instrument.vibratoSweep = 8192;
    instrument.tremoloOn = 1;
    instrument.tremoloWave = 4;
    instrument.tremoloDepth = 0x4000;
    instrument.tremoloRate = 12;
    instrument.tremoloSweep = 0x10000;
    TnfInstrumentRec second;
    second.panEnvelope = 1;
    song.instruments = {instrument, second};

    TnfPatternRec rows;
    // Times may repeat but not fall. The three commands at time 0 must also come back in this
    // order, although their channels do not ascend.
    rows.commands = {{0, 3, kTnSTCmdInstrumentSet, 0},
                     {0, 3, kTnSTCmdNoteSet, 0x3C00},
                     {0, 1, kTnSTCmdVolSet, -70000},  // a lower channel after a higher one
                     {0x105, 200, 0x1499, INT32_MIN},
                     {0x300, 0, kTnSTCmdTimePatEnd, 0}};
    // The same commands go through the other codec, so both patterns must load as equal queues.
    // Channel 200 stays within the 255 that columns allow.
    TnfPatternRec columns = rows;
    columns.columnCodec = true;
    TnfPatternRec empty;
    song.patterns = {rows, columns, empty};
    song.positions = {0, 1, 2, 0};
    return song;
}

// Walks a loaded pattern as a linked list: a head that carries the block marker in its param, then
// the commands in order. A failed ASSERT leaves only this helper, so the caller goes on to the
// next pattern.
void ExpectQueue(const TnSTQElem* head, const TnfPatternRec& pattern) {
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(head->param), kTnSTQueueSingleBlock);
    const TnSTQElem* record = head->next;
    for (const TnfCommandRec& command : pattern.commands) {
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->time, command.time);
        EXPECT_EQ(record->channel, command.channel);
        EXPECT_EQ(record->command, command.command);
        EXPECT_EQ(record->param, command.param);
        record = record->next;
    }
    if (pattern.commands.empty()) {  // one idle record stands in
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->command, kTnSTCmdIdle);
        record = record->next;
    }
    // The list must end here, which catches surplus records that the loop above would not notice.
    EXPECT_EQ(record, nullptr);
}

TEST(TnfWriterTest, SmallSongRoundTripsThroughTheLoader) {
    const TnfSongRec song = SmallSong();
    Bytes file;
    std::string error;
    ASSERT_EQ(TnfWriter_EncodeMusicFile(song, {1, 3}, &file, &error), kNoErr) << error;

    int32_t cues[kTnMusicCueSlots] = {};
    TnSoundTrack* track = nullptr;
    ASSERT_EQ(TnLoadMusicFileFromMemory(file.data(), static_cast<long>(file.size()), cues, &track),
              kNoErr);
    EXPECT_EQ(cues[0], 1);
    EXPECT_EQ(cues[1], 3);
    EXPECT_EQ(cues[2], 0);

    ASSERT_EQ(track->sampleCount, 2);
    for (int i = 0; i < 2; i++) {
        const TnfSampleRec& want = song.samples[i];
        const TnSample* got = track->samples[i];
        SCOPED_TRACE(i);
        // The loaded sample counts bytes where the song counts frames: 8 frames become length 16,
        // and the loop 2 to 6 becomes 4 to 12 with length 8.
        ASSERT_EQ(got->length, static_cast<int32_t>(2 * want.frames.size()));
        EXPECT_EQ(got->loopFlags, want.loopFlags);
        EXPECT_EQ(got->loopStart, 2 * want.loopStart);
        EXPECT_EQ(got->loopEnd, 2 * want.loopEnd);
        EXPECT_EQ(got->loopLength, 2 * (want.loopEnd - want.loopStart));
        EXPECT_EQ(got->defaultVolume, want.defaultVolume);
        EXPECT_EQ(got->defaultPan, want.defaultPan);
        EXPECT_EQ(got->rate, want.rate);
        EXPECT_EQ(got->baseNote, want.baseNote);
        // The loop guard overwrote two values; the saved ones are the data.
        const int e = want.loopEnd;
        // In the first sample e is 6, so frames 6 and 7 are compared through the saved guard. In
        // the second e is 4, so only frame 4 is, as frame 5 would lie past the data.
        for (size_t f = 0; f < want.frames.size(); f++) {
            const int16_t expected = static_cast<int>(f) == e       ? got->savedGuard[0]
                                     : static_cast<int>(f) == e + 1 ? got->savedGuard[1]
                                                                    : got->data[f];
            EXPECT_EQ(expected, want.frames[f]) << "frame " << f;
        }
    }

    ASSERT_EQ(track->envelopeCount, 3);
    for (int i = 0; i < 3; i++) {
        const TnfEnvelopeRec& want = song.envelopes[i];
        const TnEnvelope* got = track->envelopes[i];
        SCOPED_TRACE(i);
        ASSERT_EQ(got->pointCount, static_cast<int32_t>(want.points.size()));
        for (size_t p = 0; p < want.points.size(); p++) EXPECT_EQ(got->points[p], want.points[p]);
        EXPECT_EQ(got->sustainStart, want.sustainStart);
        EXPECT_EQ(got->sustainEnd, want.sustainEnd);
        EXPECT_EQ(got->envLoopStart, want.loopStart);
        EXPECT_EQ(got->envLoopEnd, want.loopEnd);
        EXPECT_EQ(got->envFlags, want.flags);
        EXPECT_EQ(got->envReserved, want.reserved);
    }

    ASSERT_EQ(track->instrumentCount, 2);
    const TnInstrument* instrument = track->instruments[0];
    // Loading turns the song's indexes into pointers. An entry of -1, or an envelope that was
    // never set, comes back as null.
    EXPECT_EQ(instrument->sampleMap[0].sample, track->samples[0]);
    EXPECT_EQ(instrument->sampleMap[60].sample, nullptr);
    EXPECT_EQ(instrument->sampleMap[127].sample, track->samples[1]);
    EXPECT_EQ(instrument->volEnvelope, track->envelopes[0]);
    EXPECT_EQ(instrument->pitchEnvelope, track->envelopes[2]);
    EXPECT_EQ(instrument->panEnvelope, nullptr);
    EXPECT_EQ(track->instruments[1]->panEnvelope, track->envelopes[1]);
    EXPECT_EQ(instrument->fadeOutSpeed, 4096);
    EXPECT_EQ(instrument->vibratoWave, 0x7FFF);
    EXPECT_EQ(instrument->vibratoDepth, 51);
    EXPECT_EQ(instrument->vibratoSweep, 8192);
    EXPECT_EQ(instrument->tremoloOn, 1);
    EXPECT_EQ(instrument->tremoloWave, 4);
    EXPECT_EQ(instrument->tremoloDepth, 0x4000);
    EXPECT_EQ(instrument->tremoloRate, 12);

    ASSERT_EQ(track->patternCount, 3);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ExpectQueue(track->patterns[i], song.patterns[i]);
    }
    ASSERT_EQ(track->positionCount, 4);
    for (int i = 0; i < 4; i++) EXPECT_EQ(track->positions[i], song.positions[i]);
    TnSTDispose(track);
}

TEST(TnfWriterTest, SameSongSameBytes) {
    Bytes first;
    Bytes second;
    // The song is built afresh for each call, so equal bytes mean the output depends on content
    // and not on addresses or leftover state.
    ASSERT_EQ(TnfWriter_EncodeSong(SmallSong(), &first, nullptr), kNoErr);
    ASSERT_EQ(TnfWriter_EncodeSong(SmallSong(), &second, nullptr), kNoErr);
    EXPECT_EQ(first, second);
    // The cue-less song is a TNF3 song on its own.
    TnSoundTrack* track = nullptr;
    ASSERT_EQ(TnSTLoadFromTNFMemory(first.data(), static_cast<long>(first.size()), nullptr, &track),
              kNoErr);
    TnSTDispose(track);
}

TEST(TnfWriterTest, RefusesWhatTheFormatCannotHold) {
    struct Case {
        const char* what;
        void (*spoil)(TnfSongRec*);
    };
    // Each entry steps just over one limit: sample 2 where 0 and 1 exist, envelope 3 and pattern 3
    // where 0 to 2 exist, loop end 9 in 8 frames, loop start 4 equal to its end. Time 0x400 is
    // wrong because the next command is at 0. Channel 256 is set on pattern 1, the one that uses
    // columns.
    const Case cases[] = {
        {"times out of order", [](TnfSongRec* s) { s->patterns[0].commands[1].time = 0x400; }},
        {"negative channel", [](TnfSongRec* s) { s->patterns[0].commands[0].channel = -1; }},
        {"column channel above 255",
         [](TnfSongRec* s) { s->patterns[1].commands[0].channel = 256; }},
        {"empty envelope", [](TnfSongRec* s) { s->envelopes[1].points.clear(); }},
        {"missing envelope", [](TnfSongRec* s) { s->instruments[0].volEnvelope = 3; }},
        {"missing sample", [](TnfSongRec* s) { s->instruments[0].sampleMap[5] = 2; }},
        {"missing pattern", [](TnfSongRec* s) { s->positions[2] = 3; }},
        {"loop past the data", [](TnfSongRec* s) { s->samples[0].loopEnd = 9; }},
        {"empty loop", [](TnfSongRec* s) { s->samples[1].loopStart = 4; }},
    };
    // A new song per case keeps one spoiled field from hiding another.
    for (const Case& c : cases) {
        TnfSongRec song = SmallSong();
        c.spoil(&song);
        Bytes bytes;
        std::string error;
        EXPECT_EQ(TnfWriter_EncodeSong(song, &bytes, &error), kErrParam) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    Bytes bytes;
    // Cue 0 is refused, and 0 is also what an unused cue slot holds after loading. In the second
    // call the cue value 1 is valid, so only the count of 33 can be the reason.
    EXPECT_EQ(TnfWriter_EncodeMusicFile(SmallSong(), {0}, &bytes, nullptr), kErrParam);
    EXPECT_EQ(TnfWriter_EncodeMusicFile(SmallSong(), std::vector<int32_t>(33, 1), &bytes, nullptr),
              kErrParam);
}

}  // namespace
