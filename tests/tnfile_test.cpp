// The music file: the element decoders on the format's own examples and on
// damaged input, and the loader's chunk rules on hand-made songs.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fioif.h"
#include "common/kterrors.h"
#include "common/qstring.h"
#include "music/tncodec.h"
#include "music/tnfile.h"
#include "music/tnsoundtrack.h"

namespace {

// The builders below return byte strings by value and nest, so a test can write a whole song as
// one expression. In a nested brace list the numbers are bytes: {1} is one byte of value 1, not a
// length.
typedef std::vector<unsigned char> Bytes;

// Writes the low 32 bits, high byte first. The parameter is 64 bits wide so that both negative
// numbers and values above the int range can be passed: -1 becomes FF FF FF FF.
Bytes BE32(int64_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

// Copies exactly four characters and no terminating zero, so the string must have at least four.
Bytes Id(const char* id) { return Bytes(id, id + 4); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The length counts the payload alone, not the eight bytes of id and length before it. No padding
// is added after an odd payload; the next chunk follows directly.
Bytes Chunk(const char* id, const Bytes& payload) {
    return Cat({Id(id), BE32(static_cast<int64_t>(payload.size())), payload});
}

// The song length covers the four version bytes and the chunks, but not the id or the length field
// itself. An empty song therefore says 4 and is 12 bytes long.
Bytes Song(const Bytes& chunks, int32_t version = 0) {
    return Cat({Id("TNF3"), BE32(4 + static_cast<int64_t>(chunks.size())), BE32(version), chunks});
}

// Each value takes four bytes, so a list that stops early makes an info chunk that is cut short.
Bytes Fields(std::initializer_list<int64_t> values) {
    Bytes all;
    for (int64_t value : values) {
        const Bytes one = BE32(value);
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

// frames is the count the data chunk must supply. The shift by 16 is done in long long because
// 44100 * 65536 = 2890137600 does not fit in an int.
Bytes SampleInfo(int number, int frames, int loopFlags = 0, int loopStart = 0, int loopEnd = 0) {
    return Chunk("SMPI", Fields({number, frames, loopFlags, loopStart, loopEnd, 0x10000, 0,
                                 44100LL << 16, 0x3C00}));
}

// One byte per frame, so values needs as many entries as the frames given to SampleInfo; fewer
// make the loader refuse the song.
Bytes SampleData8(int number, const Bytes& values) {
    return Chunk("SMPD", Cat({BE32(number), Id("PCM1"), values}));
}

// The envelope arguments are element numbers. The default -1 matches no envelope and leaves that
// link null after loading.
Bytes InstrumentInfo(int number, int volEnv = -1, int panEnv = -1, int pitchEnv = -1) {
    return Chunk("INSI",
                 Fields({number, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, volEnv, panEnv, pitchEnv, 0}));
}

// The field after sustainStart is always one more than it, so a start of -2 gives the pair -2, -1.
// The number of points comes last and must be matched by an ENVD chunk.
Bytes EnvelopeInfo(int number, int points, int flags = 0, int sustainStart = 0) {
    return Chunk("ENVI", Fields({number, sustainStart, sustainStart + 1, 0, 0, flags, 0, points}));
}

// Loads in the constructor and disposes in the destructor, so a test may leave early through an
// ASSERT without leaking the track. After a refusal the destructor passes a null track to
// TnSTDispose. Do not copy a Loaded: both copies would dispose the same track.
struct Loaded {
    short err = 0;
    TnSoundTrack* track = nullptr;
    explicit Loaded(const Bytes& song) {
        err = TnSTLoadFromTNFMemory(song.data(), static_cast<long>(song.size()), nullptr, &track);
    }
    ~Loaded() { TnSTDispose(track); }
};

// ---------------------------------------------------------------------------
// Variable-length numbers

struct VLQCase {
    Bytes bytes;
    short err;
    // Compared only when err is kNoErr; the zeros in the refused cases are placeholders.
    uint32_t value;
};

// Each byte carries seven bits, highest group first, and a set high bit means more follow: 81 00
// is 1 * 128 + 0 = 128. The largest value accepted is 8F FF FF FF 7F; 90 80 80 80 00 is 16 * 2^28
// = 2^32 and no longer fits. The last case encodes only 1, but in six bytes, and is refused as
// well.
TEST(TnCodecTest, VLQDecodesExamplesAndRefusesDamage) {
    const VLQCase cases[] = {
        {{0x45}, kNoErr, 69},
        {{0x81, 0x00}, kNoErr, 128},
        {{0x00}, kNoErr, 0},
        {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, kNoErr, 0xFFFFFFFFu},
        {{}, kErrFormat, 0},
        {{0x81}, kErrFormat, 0},                          // ends inside the number
        {{0x90, 0x80, 0x80, 0x80, 0x00}, kErrFormat, 0},  // 2^32
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, kErrFormat, 0},
    };
    for (const VLQCase& c : cases) {
        TnByteCursor cursor = TnMakeCursor(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        // A start value that no case expects, so a decoder that reports success without storing a
        // result is caught.
        uint32_t value = 12345;
        EXPECT_EQ(TnReadVLQ(&cursor, &value), c.err)
            << "first byte " << (c.bytes.empty() ? -1 : c.bytes[0]);
        if (c.err == kNoErr) {
            EXPECT_EQ(value, c.value);
            // The decoder must consume the whole number, since the next field is read from where
            // the cursor stops.
            EXPECT_EQ(cursor.at, cursor.size);
        }
    }
}

struct SignedCase {
    Bytes bytes;
    short err;
    int32_t value;
};

// Same byte layout as the unsigned form, but bit 0x40 of the first byte is the sign. 7F has all
// seven bits set and gives -1; C0 00 holds the 14 bits 10000000000000 and gives -8192. 81 00 stays
// +128, because the sign bit of its first byte is clear.
TEST(TnCodecTest, SignedVLQDecodesExamplesAndRefusesDamage) {
    const SignedCase cases[] = {
        {{0x3F}, kNoErr, 63},
        {{0x7F}, kNoErr, -1},
        {{0x40}, kNoErr, -64},
        {{0xC0, 0x00}, kNoErr, -8192},
        {{0x81, 0x00}, kNoErr, 128},
        {{0xC0}, kErrFormat, 0},
        {{}, kErrFormat, 0},
        {{0xBF, 0xFF, 0xFF, 0xFF, 0xFF}, kErrFormat, 0},  // far beyond 32 bits
    };
    for (const SignedCase& c : cases) {
        TnByteCursor cursor = TnMakeCursor(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        int32_t value = 12345;
        EXPECT_EQ(TnReadSignedVLQ(&cursor, &value), c.err);
        if (c.err == kNoErr) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// ---------------------------------------------------------------------------
// Instrument map

TEST(TnCodecTest, IMC0FillsRunsAndSingles) {
    // Run of 100 x 3, single 5, run of 40 x 130 (cut at 128 numbers in all).
    const Bytes bytes = {0x80, 0x03, 0x64, 0x05, 0x80, 0x81, 0x02, 0x28};
    // A byte 80 starts a run: value, then count, both as variable-length numbers. So 80 03 64 is
    // 100 times 3, 05 stands alone, and 80 81 02 28 is 40 times 130, as 81 02 is 130.
    TnByteCursor cursor = TnMakeCursor(bytes.data(), static_cast<int32_t>(bytes.size()));
    int32_t map[kTnSTSampleMapSize];
    ASSERT_EQ(TnDecodeIMC0(&cursor, map), kNoErr);
    EXPECT_EQ(map[0], 3);
    EXPECT_EQ(map[99], 3);
    EXPECT_EQ(map[100], 5);
    // After 100 + 1 entries only 27 places are left, so the run of 40 must be clipped at index 127
    // and not written past the array.
    EXPECT_EQ(map[101], 130);
    EXPECT_EQ(map[127], 130);
}

// Too many numbers are clipped, but too few are an error, because the rest of the map would stay
// unset. The test asks for any error, not a particular code.
TEST(TnCodecTest, IMC0RefusesShortMap) {
    const Bytes cases[] = {
        {0x80, 0x03, 0x64},  // only 100 numbers
        {0x80, 0x03},        // run cut short
        {},
    };
    for (const Bytes& bytes : cases) {
        TnByteCursor cursor = TnMakeCursor(bytes.data(), static_cast<int32_t>(bytes.size()));
        int32_t map[kTnSTSampleMapSize];
        EXPECT_NE(TnDecodeIMC0(&cursor, map), kNoErr);
    }
}

// ---------------------------------------------------------------------------
// Pattern queues

TEST(TnCodecTest, PCT0DecodesExplicitCommand) {
    // Read in order: time step 0, channel 0, FE for a command code written out in full, 88 01 = 8
    // * 128 + 1 = 0x401 as that code, parameter 1, FF to end the channel's group, 80 to end the
    // row.
    const Bytes bytes = {0x00, 0x00, 0xFE, 0x88, 0x01, 0x01, 0xFF, 0x80};
    TnByteCursor cursor = TnMakeCursor(bytes.data(), static_cast<int32_t>(bytes.size()));
    TnSTQElem records[4] = {};
    int32_t written = 0;
    ASSERT_EQ(TnDecodePCT0(&cursor, gTnPCT0CommandTable, records, 4, &written), kNoErr);
    // One command gives two records, because the decoder first writes an idle head record at index
    // 0.
    ASSERT_EQ(written, 2);
    EXPECT_EQ(records[0].command, kTnSTCmdIdle);
    EXPECT_EQ(records[1].time, 0);
    EXPECT_EQ(records[1].channel, 0);
    EXPECT_EQ(records[1].command, kTnSTCmdMasterVolSet);
    EXPECT_EQ(records[1].param, 1);
}

TEST(TnCodecTest, PCT0AccumulatesTimeAndChannelAndUsesTable) {
    // A table of the test's own, so that byte 03 in the stream has a known meaning whatever the
    // built-in table holds.
    int32_t table[kTnPCT0TableSize] = {};
    table[3] = kTnSTCmdNoteSet;
    // Row at time 0x100: channel 2 gets table entry 3 with -1; then channel
    // 2 + 1 gets it with 63. Next row 0x100 later, channel 0.
    const Bytes bytes = {0x82, 0x00, 0x02, 0x03, 0x7F, 0xFF, 0x01, 0x03, 0x3F,
                         0xFF, 0x80, 0x82, 0x00, 0x00, 0x03, 0x00, 0xFF, 0x80};
    // 82 00 is 2 * 128 = 256, the time step of each row, so the rows fall at 0x100 and 0x200.
    // Channel steps add up within a row only: 2, then 2 + 1 = 3, and the second row starts again
    // from 0.
    TnByteCursor cursor = TnMakeCursor(bytes.data(), static_cast<int32_t>(bytes.size()));
    TnSTQElem records[4] = {};
    int32_t written = 0;
    ASSERT_EQ(TnDecodePCT0(&cursor, table, records, 4, &written), kNoErr);
    ASSERT_EQ(written, 4);
    EXPECT_EQ(records[1].time, 0x100);
    EXPECT_EQ(records[1].channel, 2);
    EXPECT_EQ(records[1].param, -1);
    EXPECT_EQ(records[2].channel, 3);
    EXPECT_EQ(records[2].param, 63);
    EXPECT_EQ(records[3].time, 0x200);
    EXPECT_EQ(records[3].channel, 0);
    EXPECT_EQ(records[3].command, kTnSTCmdNoteSet);
}

struct QueueCase {
    const char* what;
    Bytes bytes;
    // Capacity passed to the decoder, counted in records with the head included. It must not
    // exceed the four-element arrays that the tests decode into.
    int32_t reserved;
    short err;
    int32_t written;
};

// A pattern without commands still needs two records, the head and an idle one, so a reserve of 1
// is refused with kErrParam. The cases of cut input reserve 4, more than they need, so that
// kErrFormat can come only from the missing bytes.
TEST(TnCodecTest, PCT0EmptyPatternsAndRefusals) {
    const QueueCase cases[] = {
        {"no commands: head and an idle record", {}, 2, kNoErr, 2},
        {"an empty row", {0x05, 0x80}, 2, kNoErr, 2},
        {"one record more than reserved", {0x00, 0x00, 0x01, 0x01, 0xFF, 0x80}, 1, kErrParam, 0},
        {"empty pattern with one record reserved", {}, 1, kErrParam, 0},
        {"row without end", {0x00, 0x00, 0x01, 0x01, 0xFF}, 4, kErrFormat, 0},
        {"group without end", {0x00, 0x00, 0x01, 0x01}, 4, kErrFormat, 0},
        {"parameter cut short", {0x00, 0x00, 0x01, 0x81}, 4, kErrFormat, 0},
        {"explicit code cut short", {0x00, 0x00, 0xFE}, 4, kErrFormat, 0},
    };
    for (const QueueCase& c : cases) {
        TnByteCursor cursor = TnMakeCursor(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        TnSTQElem records[4] = {};
        int32_t written = 0;
        EXPECT_EQ(TnDecodePCT0(&cursor, gTnPCT0CommandTable, records, c.reserved, &written), c.err)
            << c.what;
        if (c.err == kNoErr) {
            EXPECT_EQ(written, c.written) << c.what;
        }
    }
}

// Runs the three PCT1 steps in the order they depend on each other: measure the expanded size,
// expand into a buffer of that size, then gather the byte planes into records. The first error
// ends the chain and is returned, so a refusal may come from any step.
short DecodePCT1(const Bytes& bytes, TnSTQElem* records, int32_t reserved, int32_t* written) {
    TnByteCursor cursor = TnMakeCursor(bytes.data(), static_cast<int32_t>(bytes.size()));
    int32_t size = 0;
    short err = TnMeasurePCT1(cursor, &size);
    if (err != kNoErr) return err;
    // The extra byte keeps the vector from being empty when the measured size is 0, so data()
    // still points to real storage.
    std::vector<unsigned char> planes(static_cast<size_t>(size) + 1);
    err = TnExpandPCT1(cursor, planes.data(), size);
    if (err != kNoErr) return err;
    return TnPlanesToRecords(planes.data(), size, records, reserved, written);
}

TEST(TnCodecTest, PCT1RunOfZerosIsOneHeadRecord) {
    TnSTQElem records[2] = {};
    // Set to a value other than zero so that the check below proves the decoder wrote the record,
    // and did not merely leave the zeroed array alone.
    records[0].command = 99;
    int32_t written = 0;
    // FF starts a run of count and value: ten zero bytes, which is exactly one record of ten
    // bytes.
    ASSERT_EQ(DecodePCT1({0xFF, 10, 0x00}, records, 2, &written), kNoErr);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(records[0].time, 0);
    EXPECT_EQ(records[0].command, 0);
    EXPECT_EQ(records[0].param, 0);
}

TEST(TnCodecTest, PCT1OverlappingCopyRepeatsAndPlanesMakeRecords) {
    // Two records. Planes: time hi/mid/lo, channel, code hi/lo, param x4.
    // 0x00 0x00 literal, 0x01 0x03 copies it three times -> four zero
    // bytes (time hi for both, time mid for both), then the rest literally.
    const Bytes bytes = {0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
                         0x07, 0x00, 0x00, 0x00, 0x13, 0xFF, 0x09, 0x00, 0x00, 0x2A};
    // After the four zeros, the literals 0, 5 are the low time bytes, 0, 7 the channels and 0, 13
    // the high code bytes. FF 09 00 adds nine zeros: two low code bytes, six upper parameter bytes
    // and the first record's last one. The literal 2A ends the second record's parameter. That is
    // 4 + 6 + 9 + 1 = 20 bytes, or two records.
    TnSTQElem records[2] = {};
    int32_t written = 0;
    ASSERT_EQ(DecodePCT1(bytes, records, 2, &written), kNoErr);
    ASSERT_EQ(written, 2);
    EXPECT_EQ(records[1].time, 5);
    EXPECT_EQ(records[1].channel, 7);
    EXPECT_EQ(records[1].command, 0x1300);
    EXPECT_EQ(records[1].param, 0x2A);
}

// In a copy token the first number is the distance back and the second the length. 02 09 after a
// single output byte reaches before the start, and any copy from an empty output does too. A
// broken stream gives kErrFormat, while a sound one of 30 bytes, three records for a reserve of
// two, gives kErrParam.
TEST(TnCodecTest, PCT1Refusals) {
    const QueueCase cases[] = {
        {"copy reaching before the output", {0x00, 0x01, 0x02, 0x09}, 4, kErrFormat, 0},
        {"copy from an empty output", {0x01, 0x0A}, 4, kErrFormat, 0},
        {"run token cut short", {0xFF, 0x0A}, 4, kErrFormat, 0},
        {"literal cut short", {0x00}, 4, kErrFormat, 0},
        {"fewer than ten bytes", {0xFF, 0x09, 0x00}, 4, kErrFormat, 0},
        {"more records than reserved", {0xFF, 30, 0x00}, 2, kErrParam, 0},
    };
    for (const QueueCase& c : cases) {
        TnSTQElem records[4] = {};
        int32_t written = 0;
        EXPECT_EQ(DecodePCT1(c.bytes, records, c.reserved, &written), c.err) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Samples and envelopes

TEST(TnCodecTest, PCMAndEnvelopeCodecs) {
    // PCM1 bytes are signed and scaled by 256 to 16 bits: FF is -1 and becomes -256, 80 is -128
    // and becomes -32768.
    const Bytes pcm1 = {0x01, 0xFF, 0x80};
    TnByteCursor cursor = TnMakeCursor(pcm1.data(), 3);
    int16_t values[3];
    ASSERT_EQ(TnDecodePCM(kTnCodecPCM1, &cursor, 3, values), kNoErr);
    EXPECT_EQ(values[0], 256);
    EXPECT_EQ(values[1], -256);
    EXPECT_EQ(values[2], -32768);

    // PCM2 stores the low byte first, unlike the big-endian chunk fields: 34 12 is 0x1234.
    const Bytes pcm2 = {0x34, 0x12, 0x00, 0x80};
    cursor = TnMakeCursor(pcm2.data(), 4);
    ASSERT_EQ(TnDecodePCM(kTnCodecPCM2, &cursor, 2, values), kNoErr);
    EXPECT_EQ(values[0], 0x1234);
    EXPECT_EQ(values[1], -32768);
    // The previous decode moved the cursor, so it is rebuilt. Three values need six bytes and only
    // four are there.
    cursor = TnMakeCursor(pcm2.data(), 4);
    EXPECT_EQ(TnDecodePCM(kTnCodecPCM2, &cursor, 3, values), kErrParam);

    // EC02 is a 32-bit base followed by a two-byte step for each point: -10 + 0 = -10, then -10 +
    // 256 = 246.
    const Bytes ec02 = Cat({BE32(-10), {0x00, 0x00, 0x01, 0x00}});
    cursor = TnMakeCursor(ec02.data(), static_cast<int32_t>(ec02.size()));
    int32_t points[2];
    ASSERT_EQ(TnDecodeEnvelope(kTnCodecEC02, &cursor, 2, points), kNoErr);
    EXPECT_EQ(points[0], -10);
    EXPECT_EQ(points[1], 246);
    // EC03 works with three-byte steps: 1 + 0x010000 = 0x10001. A second point would need three
    // more bytes, so asking for two is refused below.
    const Bytes ec03 = Cat({BE32(1), {0x01, 0x00, 0x00}});
    cursor = TnMakeCursor(ec03.data(), static_cast<int32_t>(ec03.size()));
    ASSERT_EQ(TnDecodeEnvelope(kTnCodecEC03, &cursor, 1, points), kNoErr);
    EXPECT_EQ(points[0], 0x10001);
    cursor = TnMakeCursor(ec03.data(), static_cast<int32_t>(ec03.size()));
    EXPECT_EQ(TnDecodeEnvelope(kTnCodecEC03, &cursor, 2, points), kErrParam);
}

// ---------------------------------------------------------------------------
// Loader

TEST(TnFileTest, SequenceOnlySongLoadsWithPositionsAndNoPatterns) {
    const Bytes song =
        Song(Cat({Chunk("SEQI", Fields({0, 3})),
                  Chunk("SEQD", Cat({BE32(0), Id("SCT0"), {0x00, 0x81, 0x00, 0x02}}))}));
    Loaded loaded(song);
    ASSERT_EQ(loaded.err, kNoErr);
    ASSERT_EQ(loaded.track->positionCount, 3);
    // The positions are variable-length numbers, so the four data bytes 00, 81 00, 02 give the
    // three positions 0, 128 and 2.
    EXPECT_EQ(loaded.track->positions[1], 128);
    EXPECT_EQ(loaded.track->patternCount, 0);
}

TEST(TnFileTest, InfoChunkGrowsItsList) {
    // INSG gives the highest number, not the count, so 1 makes two slots. Instrument 7 then
    // extends the list to eight, and the numbers nobody described stay null.
    const Bytes song = Song(Cat({Chunk("INSG", Fields({1})), InstrumentInfo(7)}));
    Loaded loaded(song);
    ASSERT_EQ(loaded.err, kNoErr);
    EXPECT_EQ(loaded.track->instrumentCount, 8);
    EXPECT_NE(loaded.track->instruments[7], nullptr);
    EXPECT_EQ(loaded.track->instruments[1], nullptr);
}

TEST(TnFileTest, LinkingMapsNumbersToElements) {
    // Sample map: 126 x sample 0, then -1 and 5 (past the list).
    const Bytes map =
        Cat({BE32(0), Id("IMC0"), {0x80, 0x00, 0x7E, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x05}});
    // The map is a run of 126 zeros, then -1 and 5, which makes 128 entries. Sample 5 and pitch
    // envelope 3 do not exist. Such references do not refuse the song; they load as null pointers.
    const Bytes song = Song(Cat({SampleInfo(0, 2), SampleData8(0, {0x10, 0x20}), EnvelopeInfo(0, 2),
                                 Chunk("ENVD", Cat({BE32(0), Id("EC04"), Fields({7, 8})})),
                                 InstrumentInfo(0, 0, -1, 3), Chunk("INSM", map)}));
    Loaded loaded(song);
    ASSERT_EQ(loaded.err, kNoErr);
    const TnInstrument* instrument = loaded.track->instruments[0];
    EXPECT_EQ(instrument->sampleMap[0].sample, loaded.track->samples[0]);
    EXPECT_EQ(instrument->sampleMap[126].sample, nullptr);
    // The original number is kept beside the null pointer.
    EXPECT_EQ(instrument->sampleMap[126].sampleNumber, -1);
    EXPECT_EQ(instrument->sampleMap[127].sample, nullptr);
    EXPECT_EQ(instrument->volEnvelope, loaded.track->envelopes[0]);
    EXPECT_EQ(instrument->panEnvelope, nullptr);
    EXPECT_EQ(instrument->pitchEnvelope, nullptr);
    // The sample went into its guarded block.
    const TnSample* sample = loaded.track->samples[0];
    ASSERT_NE(sample->block, nullptr);
    // Counted in bytes: two frames of 16 bits each.
    EXPECT_EQ(sample->length, 4);
    // The block extends beyond the sample on both sides. A zero lies before the first value, and
    // the last value, 0x2000, is repeated after the end.
    EXPECT_EQ(sample->data[-1], 0);
    EXPECT_EQ(sample->data[1], 0x2000);
    EXPECT_EQ(sample->data[2], 0x2000);
}

TEST(TnFileTest, HeaderChecks) {
    Bytes wrongMagic = Song({});
    wrongMagic[3] = '2';
    EXPECT_EQ(Loaded(wrongMagic).err, kErrFormat);
    EXPECT_EQ(Loaded(Song({}, 1)).err, kErrFormat);
    // Only versions above 0 are refused here; a negative one loads.
    EXPECT_EQ(Loaded(Song({}, -3)).err, kNoErr);
    Bytes cut = Song({});
    // Ends two bytes into the version number, which takes bytes 8 to 11.
    cut.resize(10);
    EXPECT_EQ(Loaded(cut).err, kErrEOF);

    // Without a track pointer only the header is read.
    const Bytes song = Song(Chunk("SMPD", Fields({0, 0})));
    EXPECT_EQ(TnSTLoadFromTNFMemory(song.data(), static_cast<long>(song.size()), nullptr, nullptr),
              kNoErr);
}

TEST(TnFileTest, TextBufferIsEmptied) {
    QString text;
    // The song has no text, yet the old contents must go, or a caller that reuses the string would
    // see the previous song's text.
    text = "left over";
    const Bytes song = Song({});
    TnSoundTrack* track = nullptr;
    ASSERT_EQ(TnSTLoadFromTNFMemory(song.data(), static_cast<long>(song.size()), &text, &track),
              kNoErr);
    EXPECT_STREQ(static_cast<const char*>(text), "");
    TnSTDispose(track);
}

struct RefusalCase {
    const char* what;
    Bytes chunks;
    short err;
};

TEST(TnFileTest, DamagedSongsAreRefused) {
    // A codec table and an info chunk that reserves two records for pattern 0. The pattern cases
    // build on it, so only their own data chunk can be at fault.
    const Bytes pattern = Cat(
        {Chunk("CODD", Cat({Id("PCT0"), {1}, {0x01, 0x13, 0, 0}})), Chunk("PATI", Fields({0, 2}))});
    // Each entry breaks one rule and keeps the rest intact. The map for a missing instrument, for
    // example, is a full run of 128, and the pattern past its reserve decodes to a head and two
    // commands, three records for two places.
    const RefusalCase cases[] = {
        {"sample data without info", SampleData8(0, {1}), kErrParam},
        {"sample info without data", SampleInfo(0, 4), kErrParam},
        {"sample data shorter than the info", Cat({SampleInfo(0, 4), SampleData8(0, {1, 2, 3})}),
         kErrParam},
        {"unknown sample codec",
         Cat({SampleInfo(0, 1), Chunk("SMPD", Cat({BE32(0), Id("PCM3"), {1, 2}}))}), kErrParam},
        {"loop end past the sample", SampleInfo(0, 4, 1, 0, 5), kErrParam},
        {"loop start after loop end", SampleInfo(0, 4, 2, 3, 2), kErrParam},
        {"negative sample length", SampleInfo(0, -1), kErrParam},
        {"sample info cut short", Chunk("SMPI", Fields({0, 1, 0})), kErrParam},
        {"envelope without points", EnvelopeInfo(0, 2), kErrParam},
        {"envelope with zero points",
         Cat({EnvelopeInfo(0, 0), Chunk("ENVD", Cat({BE32(0), Id("EC04")}))}), kErrParam},
        {"envelope points short",
         Cat({EnvelopeInfo(0, 3), Chunk("ENVD", Cat({BE32(0), Id("EC01"), BE32(0), {1, 2}}))}),
         kErrParam},
        {"envelope sustain before the first point", EnvelopeInfo(0, 3, 0x10, -2), kErrParam},
        {"unknown envelope codec",
         Cat({EnvelopeInfo(0, 1), Chunk("ENVD", Cat({BE32(0), Id("EC05"), BE32(0)}))}), kErrParam},
        {"map for a missing instrument",
         Chunk("INSM", Cat({BE32(0), Id("IMC0"), {0x80, 0, 0x81, 0}})), kErrParam},
        {"pattern data without info", Chunk("PATD", Cat({BE32(0), Id("PCT0")})), kErrParam},
        {"pattern past its reserve",
         Cat({pattern, Chunk("PATD", Cat({BE32(0), Id("PCT0"), {0, 0, 0, 1, 0, 1, 0xFF, 0x80}}))}),
         kErrParam},
        {"pattern row cut short",
         Cat({pattern, Chunk("PATD", Cat({BE32(0), Id("PCT0"), {0, 0, 0, 1}}))}), kErrFormat},
        {"unknown pattern codec", Cat({pattern, Chunk("PATD", Cat({BE32(0), Id("PCT9")}))}),
         kErrParam},
        {"pattern reserve of 0", Chunk("PATI", Fields({0, 0})), kErrParam},
        {"absurd pattern reserve", Chunk("PATI", Fields({0, 0x7FFFFFFF})), kErrParam},
        {"absurd element number", InstrumentInfo(0x7FFFFFFF), kErrParam},
        {"absurd gestalt", Chunk("SMPG", Fields({0x7FFFFFFE})), kErrParam},
        {"negative gestalt", Chunk("ENVG", Fields({-2})), kErrParam},
        {"unknown codec table codec", Chunk("CODD", Cat({Id("PCT1"), {0}})), kErrParam},
        {"sequence number 1", Chunk("SEQI", Fields({1, 2})), kErrParam},
        {"sequence shorter than its info",
         Cat({Chunk("SEQI", Fields({0, 3})), Chunk("SEQD", Cat({BE32(0), Id("SCT0"), {1, 2}}))}),
         kErrParam},
        {"sequence codec",
         Cat({Chunk("SEQI", Fields({0, 1})), Chunk("SEQD", Cat({BE32(0), Id("SCT1"), {1}}))}),
         kErrParam},
    };
    for (const RefusalCase& c : cases) {
        Loaded loaded(Song(c.chunks));
        EXPECT_EQ(loaded.err, c.err) << c.what;
        // A refused load must leave the caller nothing to dispose.
        EXPECT_EQ(loaded.track, nullptr) << c.what;
    }
}

TEST(TnFileTest, ChunkReachingPastTheSongIsRefused) {
    Bytes song = Song(Chunk("XTRA", {1, 2, 3, 4}));
    // Counting back from the end, four payload bytes come first, so this is the low byte of the
    // chunk's length. The song's own length stays as it was, and the chunk now runs past it.
    song[song.size() - 5] = 9;  // the chunk now claims 9 bytes
    EXPECT_EQ(Loaded(song).err, kErrFormat);
    // A chunk header that begins before the end but is cut short.
    Bytes cut = Song({});
    // Raises the song length from 4 to 8 to cover the four id bytes added next. Without this the
    // loader could take the song as finished before reaching them.
    cut[7] += 4;
    cut.insert(cut.end(), {'X', 'T', 'R', 'A'});
    EXPECT_EQ(Loaded(cut).err, kErrEOF);
}

TEST(TnFileTest, UnknownChunksAreSkipped) {
    // The three-byte payload is odd on purpose: the instrument is found only if the loader skips
    // exactly the stated length, without rounding up.
    const Bytes song = Song(Cat({Chunk("XTRA", {1, 2, 3}), Chunk("SEQG", {}), InstrumentInfo(0)}));
    Loaded loaded(song);
    ASSERT_EQ(loaded.err, kNoErr);
    EXPECT_EQ(loaded.track->instrumentCount, 1);
}

TEST(TnFileTest, RepeatedInfoReplacesEarlierData) {
    // Sample 0 first with 4 frames of data, then re-described with 2: the
    // old data must not be kept under the new length.
    const Bytes song = Song(Cat({SampleInfo(0, 4), SampleData8(0, {1, 2, 3, 4}), SampleInfo(0, 2),
                                 SampleData8(0, {9, 8})}));
    Loaded loaded(song);
    ASSERT_EQ(loaded.err, kNoErr);
    EXPECT_EQ(loaded.track->samples[0]->length, 4);
    EXPECT_EQ(loaded.track->samples[0]->data[0], 9 * 256);
    // Re-described without new data: refused, nothing leaks.
    EXPECT_EQ(
        Loaded(Song(Cat({SampleInfo(0, 4), SampleData8(0, {1, 2, 3, 4}), SampleInfo(0, 2)}))).err,
        kErrParam);
}

TEST(TnFileTest, ShrinkingGestaltDisposesDroppedElements) {
    // Pattern 3 and instrument 4 first grow the lists to four and five slots. PATG 0 then keeps
    // only slot 0, and INSG -1, the lowest value allowed, empties the instrument list.
    const Bytes song = Song(Cat({Chunk("PATI", Fields({3, 2})), InstrumentInfo(4),
                                 Chunk("PATG", Fields({0})), Chunk("INSG", Fields({-1}))}));
    Loaded loaded(song);
    ASSERT_EQ(loaded.err, kNoErr);  // the sanitizer build shows a leak if not
    EXPECT_EQ(loaded.track->patternCount, 1);
    EXPECT_EQ(loaded.track->instrumentCount, 0);
}

TEST(TnFileTest, PatternsLoadIntoOneMarkedBlock) {
    const Bytes song = Song(Cat({Chunk("PATI", Fields({0, 3})),
                                 Chunk("PATD", Cat({BE32(0),
                                                    Id("PCT0"),
                                                    {0x00, 0x01, 0xFE, 0x88, 0x01, 0x05, 0xFE, 0x88,
                                                     0x01, 0x06, 0xFF, 0x80}})),
                                 Chunk("PATI", Fields({1, 1})),
                                 Chunk("PATD", Cat({BE32(1), Id("PCT1"), {0xFF, 10, 0x00}}))}));
    // Pattern 0 decodes to a head and two commands on channel 1 with parameters 5 and 6, exactly
    // its reserve of three. Pattern 1 is ten zero bytes, a head alone, which fits a reserve of
    // one.
    Loaded loaded(song);
    ASSERT_EQ(loaded.err, kNoErr);
    const TnSTQElem* head = loaded.track->patterns[0];
    // The head carries no command of its own; its parameter holds the mark for a queue whose
    // records lie in a single block.
    EXPECT_EQ(static_cast<uint32_t>(head->param), kTnSTQueueSingleBlock);
    ASSERT_NE(head->next, nullptr);
    // The links run through neighbouring records, so the list can be followed by next while the
    // storage stays one array.
    EXPECT_EQ(head->next, head + 1);
    EXPECT_EQ(head->next->channel, 1);
    EXPECT_EQ(head->next->param, 5);
    ASSERT_NE(head->next->next, nullptr);
    EXPECT_EQ(head->next->next->param, 6);
    EXPECT_EQ(head->next->next->next, nullptr);
    EXPECT_EQ(loaded.track->patterns[1]->next, nullptr);
}

TEST(TnFileTest, LoadsFromAFileStream) {
    const Bytes song = Song(
        Cat({Chunk("SEQI", Fields({0, 1})), Chunk("SEQD", Cat({BE32(0), Id("SCT0"), {0x07}}))}));
    // The cue header comes first: a count of 2 and two 16-bit entries, eight bytes in all, with
    // the song directly behind it.
    const Bytes file = Cat({BE32(2), {0x00, 0x04, 0x00, 0x00}, song});
    // mkstemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/vantor_tnfile_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    close(fd);

    FIOHandle handle = FIOOpen(path, kFIOModeRead);
    ASSERT_NE(handle, kFIOInvalidHandle);
    int32_t cues[kTnMusicCueSlots] = {};
    cues[2] = 77;
    TnSoundTrack* track = nullptr;
    // The cues must be read first, because that leaves the stream at the start of the song. From
    // here EXPECT is used until the handle is closed and the file removed, so a failed load still
    // reaches the cleanup.
    EXPECT_EQ(TnReadMusicCues(handle, cues), kNoErr);
    EXPECT_EQ(TnSTLoadFromTNF(handle, nullptr, &track), kNoErr);
    FIOClose(handle);
    std::remove(path);
    // Stored entries count from zero and are returned one higher: 4 becomes 5 and 0 becomes 1.
    EXPECT_EQ(cues[0], 5);
    EXPECT_EQ(cues[1], 1);
    EXPECT_EQ(cues[2], 77);  // beyond the count: kept
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->positions[0], 7);
    TnSTDispose(track);
}

struct CueCase {
    const char* what;
    Bytes bytes;
    short err;
    // Bytes taken by the count and its entries, which is the offset where the song starts;
    // compared only on success.
    long headerBytes;
};

// The header size is 4 + 2 * count, and a negative count is read as none. The case of 33 cues
// brings all 66 entry bytes, so it is refused for its count and not for missing data.
TEST(TnFileTest, CueHeader) {
    const CueCase cases[] = {
        {"two cues", Cat({BE32(2), {0x00, 0x01, 0xFF, 0xFF}}), kNoErr, 8},
        {"no cues", BE32(0), kNoErr, 4},
        {"negative count", BE32(-4), kNoErr, 4},
        {"33 cues", Cat({BE32(33), Bytes(66, 0)}), kTnErrTooManyCues, 0},
        {"entries cut short", Cat({BE32(2), {0x00, 0x01, 0xFF}}), kTnErrCuesIncomplete, 0},
        {"count cut short", {0, 0, 1}, kTnErrCuesIncomplete, 0},
    };
    for (const CueCase& c : cases) {
        int32_t cues[kTnMusicCueSlots] = {};
        long headerBytes = 0;
        EXPECT_EQ(TnReadMusicCuesFromMemory(c.bytes.data(), static_cast<long>(c.bytes.size()), cues,
                                            &headerBytes),
                  c.err)
            << c.what;
        if (c.err == kNoErr) {
            EXPECT_EQ(headerBytes, c.headerBytes) << c.what;
        }
        if (c.err != kNoErr) {
            // An error must leave the caller's cues untouched, even when the first entry was
            // complete, as in the case whose second entry is cut short.
            EXPECT_EQ(cues[0], 0) << c.what;
        }
        if (std::string(c.what) == "two cues") {
            EXPECT_EQ(cues[0], 2);
            // The entry FF FF is read as unsigned 65535 before one is added, so the result needs
            // more than 16 bits.
            EXPECT_EQ(cues[1], 65536);
        }
    }
}

}  // namespace
