// The replay recorder: the stream encoding, the replay file and its damage
// checks, slots and their folder, and the keeping policy of the route run.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/kterrors.h"
#include "common/preffiles.h"
#include "game/car.replay.h"
#include "temp_dir.h"

namespace {

typedef std::vector<unsigned char> Bytes;
typedef std::pair<int, int> Buttons;  // button0, button1 (0 or 1)

// Any failure of stat counts as absent, and a folder counts as present.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Copies the bytes in use, by count and not by capacity, so the result still holds after the
// recorder has been used again.
Bytes Stream() { return Bytes(gReplayData.storage, gReplayData.storage + gReplayData.count); }

// Puts a hand-made stream into the recorder without recording. The memcpy is skipped for an empty
// stream, where a pointer may be null. Seed, course and the other fields are not set here.
void SetStream(const Bytes& bytes) {
    gReplayData.Clear();
    ASSERT_EQ(gReplayData.SetCount(static_cast<int>(bytes.size())), 0);
    if (!bytes.empty()) std::memcpy(gReplayData.storage, bytes.data(), bytes.size());
}

// Records the frames and stops; returns the stream.
Bytes Record(const std::vector<Buttons>& frames, uint32_t seed = 0) {
    Replay_StartRecord(seed);
    for (const Buttons& frame : frames) {
        int b0 = frame.first;
        int b1 = frame.second;
        Replay_Process(&b0, &b1);
        EXPECT_EQ(b0, frame.first) << "recording must not change the buttons";
        EXPECT_EQ(b1, frame.second);
    }
    // The stream is read only after the stop, when the last run of frames is complete.
    Replay_Stop();
    return Stream();
}

// Plays the stream in memory for frames.size() frames, with raw buttons the
// opposite of each recorded frame so that any frame left unreplaced shows.
std::vector<Buttons> Play(size_t frames) {
    // The null pointer means that the recorded seed is not wanted. Playback is left running after
    // the last frame, which the encoding test relies on.
    Replay_StartPlayback(nullptr);
    std::vector<Buttons> played;
    for (size_t i = 0; i < frames; ++i) {
        // Recorded frames hold 0 or 1, so a 7 in the result marks a frame that playback did not
        // replace.
        int b0 = 7;
        int b1 = 7;
        Replay_Process(&b0, &b1);
        played.push_back(Buttons(b0, b1));
    }
    return played;
}

std::vector<Buttons> Repeat(Buttons buttons, int frames) {
    return std::vector<Buttons>(static_cast<size_t>(frames), buttons);
}

std::vector<Buttons> Concat(std::vector<Buttons> a, const std::vector<Buttons>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The four states a frame can have. In the stream they become the change bytes 0x80, 0x81, 0x82
// and 0x83: bit 0 is the first button and bit 1 the second.
const Buttons kUp(0, 0);
const Buttons kB0(1, 0);
const Buttons kB1(0, 1);
const Buttons kBoth(1, 1);

// Every test gets its own data folder, so slots and the replay folder start
// empty; the recorder starts reset.
class CarReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.Ok());
        dataHome.Set(temp.path.c_str());
        // The recorder is global and outlives each test. Parameters, colour and name are cleared
        // one by one beside the reset, since a new recording keeps them and would carry them from
        // one test into the next.
        Replay_Reset();
        Replay_SetParams(0, 0, 0);
        Replay_SetColor(0);
        Replay_SetName(0);
        gReplaySeed = 0;
    }

    void TearDown() override { Replay_Reset(); }

    std::string ReplayFolder() const { return temp.path + "/vantor/vntr_rep"; }
    std::string SlotFile(const char* name) const { return ReplayFolder() + "/" + name; }

    // A small run with every kind of byte in its stream.
    void RecordSampleRun(uint32_t seed) {
        // These 543 frames become ten bytes: 127, 71 for the 200 frames up; 0x82, 38 for the 40 of
        // the second button; 0x83, 1 for the 3 of both; and 0x81, 127, 127, 42 for the 300 of the
        // first.
        Record(Concat(Concat(Repeat(kUp, 200), Repeat(kB1, 40)),
                      Concat(Repeat(kBoth, 3), Repeat(kB0, 300))),
               seed);
    }

    TestTempDir temp;  // removed with the vendor folder when the test ends
    ScopedEnv dataHome{"XDG_DATA_HOME", nullptr};
};

// ----- Stream encoding -------------------------------------------------------

struct StreamCase {
    const char* name;
    std::vector<Buttons> frames;
    Bytes stream;
};

TEST_F(CarReplayTest, RecordingEncodesAndPlaybackDecodes) {
    // A byte from 0x80 up sets the buttons and covers one frame. A byte below 0x80 holds them for
    // its value plus one frames, so 127 is the longest hold, 128 frames. Both buttons count as up
    // at the start, so a leading run of that kind needs no change byte: 300 frames are 128 + 128 +
    // 44, giving 127, 127, 43. Four frames of the second button are 0x82 for the first and 2 for
    // the other three.
    const StreamCase cases[] = {
        {"300 frames up", Repeat(kUp, 300), {127, 127, 43}},
        {"button 1, held, released", Concat(Repeat(kB1, 4), Repeat(kUp, 1)), {0x82, 2, 0x80}},
        {"a change every frame", {kB0, kB1, kBoth, kUp, kB0}, {0x81, 0x82, 0x83, 0x80, 0x81}},
        {"exactly 128 frames up", Repeat(kUp, 128), {127}},
        {"129 frames up", Repeat(kUp, 129), {127, 0}},
        {"held 130 frames", Repeat(kBoth, 130), {0x83, 127, 0}},
        {"up, then a change", Concat(Repeat(kUp, 5), Repeat(kB0, 1)), {4, 0x81}},
        {"nothing recorded", {}, {}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Record leaves its stream in the recorder and Play reads it from there, so this line has
        // to come before the next.
        EXPECT_EQ(Record(c.frames), c.stream);
        EXPECT_EQ(Play(c.frames.size()), c.frames);
        EXPECT_EQ(gReplayMode, kReplayPlaying) << "still playing on the last recorded frame";

        // The first frame beyond the stream hands the buttons back.
        int b0 = 1, b1 = 0;
        // The end is noticed when a frame finds no byte left, one call after the last recorded
        // frame. That call turns the recorder idle and already leaves the live buttons as they
        // came.
        Replay_Process(&b0, &b1);
        EXPECT_EQ(gReplayMode, kReplayIdle);
        EXPECT_EQ(b0, 1);
        EXPECT_EQ(b1, 0);
    }
}

TEST_F(CarReplayTest, PlaybackReadsOneByteAtTheFrameItAppliesTo) {
    // gReplayPos counts the bytes consumed. The first frame takes 0x82; the second takes the hold
    // byte 2, which also covers the third and fourth without moving on; the fifth takes 0x80. The
    // raw 1, 1 differs from both expected states, so an unreplaced frame would show.
    SetStream({0x82, 2, 0x80});
    Replay_StartPlayback(nullptr);
    const struct {
        int pos;
        Buttons buttons;
    } frames[] = {{1, kB1}, {2, kB1}, {2, kB1}, {2, kB1}, {3, kUp}};
    for (const auto& frame : frames) {
        int b0 = 1, b1 = 1;
        Replay_Process(&b0, &b1);
        EXPECT_EQ(gReplayPos, frame.pos);
        EXPECT_EQ(Buttons(b0, b1), frame.buttons);
    }
}

// While idle, the recorder does not even reduce the values to 0 or 1, and a stop with nothing
// running returns 0.
TEST_F(CarReplayTest, IdleRecorderLeavesRawButtonsAlone) {
    int b0 = 5, b1 = -3;
    EXPECT_EQ(Replay_Process(&b0, &b1), 0);
    EXPECT_EQ(b0, 5);
    EXPECT_EQ(b1, -3);
    EXPECT_EQ(Replay_Stop(), 0);
}

TEST_F(CarReplayTest, LongVariedRunPlaysBackFrameForFrame) {
    // Runs of random length (1 to 400 frames) with random buttons; raw
    // values other than 1 count as down while recording.
    std::vector<Buttons> frames;
    std::vector<Buttons> raw;
    // The fixed start value makes the run the same each time. The numbers are taken from the upper
    // half of the state, because the low bits of a generator of this kind repeat after very few
    // steps.
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    while (frames.size() < 20000) {
        const int buttons = static_cast<int>(next() & 3);
        const int length = static_cast<int>(next() % 400) + 1;
        for (int i = 0; i < length; ++i) {
            frames.push_back(Buttons(buttons & 1, (buttons >> 1) & 1));
            raw.push_back(Buttons((buttons & 1) ? -9 : 0, (buttons & 2) ? 42 : 0));
        }
    }
    Replay_StartRecord(99);
    for (Buttons frame : raw) Replay_Process(&frame.first, &frame.second);
    const int length = Replay_Stop();
    EXPECT_EQ(length, gReplayData.count);
    // A run costs at most five bytes: one for the change and four to hold 399 more frames (128 +
    // 128 + 128 + 15). Runs average about 200 frames, so the stream stays far below one byte per
    // ten frames.
    EXPECT_LT(length, static_cast<int>(frames.size()) / 10);

    uint32_t seed = 0;
    // Playback is started three times in a row, the last time inside Play. A start has to work
    // while the former playback is still running, and has to play from the first byte.
    Replay_StartPlayback(&seed);
    EXPECT_EQ(seed, 99u);
    Replay_StartPlayback(nullptr);
    EXPECT_EQ(Play(frames.size()), frames);
}

// Starting a recording takes a new seed but leaves time, distance, course, colour and name alone.
// Whoever starts a run has to set them before saving, or those of the former run go into the file.
TEST_F(CarReplayTest, StartRecordKeepsTheMetaFields) {
    Replay_SetParams(1, 2, 803);
    Replay_SetColor(4);
    Replay_SetName(0x41424300);
    Record(Repeat(kB0, 10), 7);
    EXPECT_EQ(Replay_GetTime(), 1u);
    EXPECT_EQ(Replay_GetDist(), 2u);
    EXPECT_EQ(Replay_GetCourse(), 803u);
    EXPECT_EQ(Replay_GetColor(), 4u);
    EXPECT_EQ(gReplayName, 0x41424300u);
}

// ----- Files ------------------------------------------------------------------

TEST_F(CarReplayTest, FileRoundTripKeepsEveryField) {
    RecordSampleRun(0xDEADBEEF);
    const Bytes stream = Stream();
    Replay_SetParams(3600, 512, 801);
    Replay_SetColor(3);
    Replay_SetName(0x41424300);  // "ABC"
    const uint32_t check = Replay_Checksum();
    const std::string path = temp.File("run.replay");
    ASSERT_EQ(Replay_Save(path.c_str()), 0);

    const Bytes file = ReadWholeFile(path);
    // The file is a 64 byte header followed by the bare stream. The header's numbers are
    // big-endian whatever the machine, so files can move between machines.
    ASSERT_EQ(file.size(), 64 + stream.size());
    EXPECT_EQ(std::memcmp(file.data(), "VNTR", 4), 0);
    EXPECT_EQ(ReadBE32(&file[4]), 3600u);
    EXPECT_EQ(ReadBE32(&file[8]), 512u);
    EXPECT_EQ(ReadBE32(&file[12]), 801u);
    EXPECT_EQ(ReadBE32(&file[16]), 3u);
    EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 24), (Bytes{'A', 'B', 'C', 0}));
    EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 52), Bytes(28, 0));
    EXPECT_EQ(ReadBE32(&file[52]), 0xDEADBEEFu);
    EXPECT_EQ(ReadBE32(&file[56]), check);
    EXPECT_EQ(ReadBE32(&file[60]), stream.size());
    EXPECT_EQ(Bytes(file.begin() + 64, file.end()), stream);

    // Everything is wiped before the load, so a field that the load left out would show as 0
    // instead of passing with the value still in memory.
    Replay_Reset();
    Replay_SetParams(0, 0, 0);
    Replay_SetColor(0);
    Replay_SetName(0);
    gReplaySeed = 0;
    ASSERT_EQ(Replay_Load(path.c_str()), 0);
    EXPECT_EQ(Stream(), stream);
    // Room is taken in multiples of 256 bytes and stays larger than the count, so even the ten
    // bytes here get at least 256.
    EXPECT_EQ(gReplayData.capacity % 256, 0);
    EXPECT_GT(gReplayData.capacity, gReplayData.count);
    EXPECT_EQ(gReplaySeed, 0xDEADBEEFu);
    EXPECT_EQ(Replay_GetTime(), 3600u);
    EXPECT_EQ(Replay_GetDist(), 512u);
    EXPECT_EQ(Replay_GetCourse(), 801u);
    EXPECT_EQ(Replay_GetColor(), 3u);
    EXPECT_EQ(gReplayName, 0x41424300u);
}

// With no stream bytes the check value is the course number itself; the seed set here plays no
// part in it. Such a file is valid and loads as an empty stream.
TEST_F(CarReplayTest, EmptyStreamGivesAHeaderOnlyFileCheckedByTheCourse) {
    Replay_SetParams(0, 0, 812);
    gReplaySeed = 0x12345678;
    EXPECT_EQ(Replay_Checksum(), 812u);
    const std::string path = temp.File("empty.replay");
    ASSERT_EQ(Replay_Save(path.c_str()), 0);
    const Bytes file = ReadWholeFile(path);
    ASSERT_EQ(file.size(), 64u);
    EXPECT_EQ(ReadBE32(&file[56]), 812u);
    EXPECT_EQ(Replay_Load(path.c_str()), 0);
    EXPECT_EQ(gReplayData.count, 0);
}

TEST_F(CarReplayTest, CheckValueDependsOnEveryStreamByteSeedAndCourse) {
    RecordSampleRun(0x00000800);
    Replay_SetParams(0, 0, 800);
    const uint32_t base = Replay_Checksum();
    // Seeds one bit apart, including the bit that picks the key.
    for (int bit = 0; bit < 32; ++bit) {
        // The base seed is bit 11 alone. Turning that bit leaves 0 and selects the other key; the
        // other 31 turns keep the key and must change the result through the seed itself.
        gReplaySeed = 0x00000800u ^ (1u << bit);
        EXPECT_NE(Replay_Checksum(), base) << "seed bit " << bit;
    }
    gReplaySeed = 0x00000800;
    for (int i = 0; i < gReplayData.count; ++i) {
        // One bit is turned, checked and turned back, so each result differs from the base by a
        // single change. The line after the loop confirms that the stream is whole again.
        gReplayData.storage[i] ^= 1;
        EXPECT_NE(Replay_Checksum(), base) << "stream byte " << i;
        gReplayData.storage[i] ^= 1;
    }
    EXPECT_EQ(Replay_Checksum(), base);
}

// Fixed values computed independently of this code: replay files and the score
// server depend on the check value staying exactly this function.
TEST_F(CarReplayTest, CheckValueMatchesKnownValuesForBothKeys) {
    // The rows of a pair share course and stream, and their seeds differ only in 0x800, the
    // selecting bit.
    const struct {
        uint32_t seed, course;
        Bytes stream;
        uint32_t check;
    } cases[] = {
        {0x12345678, 805, {0x82, 2, 0x80, 127, 0x81}, 0xA4839D6Bu},  // selecting bit clear
        {0x12345E78, 805, {0x82, 2, 0x80, 127, 0x81}, 0x8AACF920u},  // selecting bit set
        {0x12345678, 0x80000000u, {0}, 0x5FC8E417u},
        {0x12345E78, 0x80000000u, {0}, 0x8C4A1920u},
    };
    for (const auto& c : cases) {
        // Stream, seed and course are set directly in the globals, which is where Replay_Checksum
        // takes its input from.
        SetStream(c.stream);
        gReplaySeed = c.seed;
        gReplayCourse = c.course;
        EXPECT_EQ(Replay_Checksum(), c.check) << std::hex << c.seed;
    }
}

// damage changes the bytes of an intact file in place. It is a plain function pointer, so the
// lambdas in the table must not capture anything.
struct DamageCase {
    const char* name;
    void (*damage)(Bytes* file);
    int expected;
};

void FlipByte(Bytes* file, size_t offset) { (*file)[offset] ^= 0x01; }
void SetLength(Bytes* file, uint32_t length) { WriteBE32(&(*file)[60], length); }

// The check value covers the stream, the seed and the course, so a single flipped bit there is
// found. Time, distance, colour, name and the reserved words lie outside it: a file altered there
// still loads, and a name can be changed without a new check value.
TEST_F(CarReplayTest, DamagedFilesAreRefusedWithTheirCode) {
    const DamageCase cases[] = {
        {"intact", [](Bytes*) {}, 0},
        {"first stream byte", [](Bytes* f) { FlipByte(f, 64); }, kReplayErrCheck},
        {"last stream byte", [](Bytes* f) { FlipByte(f, f->size() - 1); }, kReplayErrCheck},
        {"seed", [](Bytes* f) { FlipByte(f, 55); }, kReplayErrCheck},
        {"course", [](Bytes* f) { FlipByte(f, 15); }, kReplayErrCheck},
        {"stored check value", [](Bytes* f) { FlipByte(f, 59); }, kReplayErrCheck},
        {"time", [](Bytes* f) { FlipByte(f, 7); }, 0},
        {"distance", [](Bytes* f) { FlipByte(f, 11); }, 0},
        {"colour", [](Bytes* f) { FlipByte(f, 19); }, 0},
        {"name", [](Bytes* f) { FlipByte(f, 20); }, 0},
        {"reserved word", [](Bytes* f) { FlipByte(f, 30); }, 0},
        {"length one too many",
         [](Bytes* f) { SetLength(f, static_cast<uint32_t>(f->size() - 63)); }, kReplayErrStream},
        {"length 2^31", [](Bytes* f) { SetLength(f, 0x80000000u); }, kReplayErrStream},
        {"length 2^32 - 1", [](Bytes* f) { SetLength(f, 0xFFFFFFFFu); }, kReplayErrStream},
        {"stream cut short", [](Bytes* f) { f->pop_back(); }, kReplayErrStream},
        {"length one too few",
         [](Bytes* f) { SetLength(f, static_cast<uint32_t>(f->size() - 65)); }, kReplayErrCheck},
        {"wrong signature", [](Bytes* f) { (*f)[3] = 'X'; }, kReplayErrSignature},
        {"empty file", [](Bytes* f) { f->clear(); }, kReplayErrShortHeader},
        {"three bytes", [](Bytes* f) { f->resize(3); }, kReplayErrShortHeader},
        {"header cut at 40", [](Bytes* f) { f->resize(40); }, kReplayErrShortHeader},
        {"header cut at 63", [](Bytes* f) { f->resize(63); }, kReplayErrShortHeader},
        {"short file, wrong signature",
         [](Bytes* f) {
             f->resize(10);
             (*f)[0] = 'Q';
         },
         kReplayErrSignature},
    };
    // The sample's ten stream bytes make a file of 74. So size - 63 in the table is 11, one more
    // than the file has, and size - 65 is 9, one less.
    RecordSampleRun(0xCAFEF00D);
    Replay_SetParams(100, 200, 805);
    const std::string good = temp.File("good.replay");
    ASSERT_EQ(Replay_Save(good.c_str()), 0);
    const Bytes original = ReadWholeFile(good);
    const Bytes sentinel = {0x81, 5, 0x80};

    // The results show an order of checks: signature, header length, stream length, check value.
    // Ten bytes with a wrong first letter report the signature, while three bytes are too few to
    // hold one and report a short header. A length one too few passes the length test, since the
    // file has enough bytes, and fails at the check value.
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = original;
        c.damage(&file);
        const std::string path = temp.File("damaged.replay");
        WriteWholeFile(path, file);
        // Known bytes go in before each load, so a stream left alone can be told from one that was
        // replaced.
        SetStream(sentinel);
        EXPECT_EQ(Replay_Load(path.c_str()), c.expected);
        // The size test keeps the read at offset 60 inside the file and the unsigned size - 64
        // from wrapping round. For the other errors the stream is not checked, since a load can
        // fail after it has replaced the bytes.
        if (c.expected == kReplayErrStream && file.size() >= 64 &&
            ReadBE32(&file[60]) > file.size() - 64) {
            // A length the file cannot hold is refused before anything is
            // allocated or read.
            EXPECT_EQ(Stream(), sentinel);
        }
    }
}

TEST_F(CarReplayTest, MissingFileReportsTheFileLayersError) {
    // The exact code is left to the file layer. The test asks that it is an error, that it is not
    // the check error, and that an empty slot gives the same code as a path with no file.
    const int result = Replay_Load(temp.File("absent.replay").c_str());
    EXPECT_NE(result, 0);
    EXPECT_NE(result, kReplayErrCheck);
    EXPECT_EQ(Replay_Load(static_cast<unsigned short>(805)), result);
}

TEST_F(CarReplayTest, FailedWritesAreReported) {
    RecordSampleRun(1);
    {
        // Four bytes are less than the 64 byte header, so it is the header write that fails. The
        // block ends before the next save, which is meant to fail for another reason, a folder
        // that does not exist.
        const ScopedFileSizeLimit diskFull(4);
        ASSERT_TRUE(diskFull.Ok());
        EXPECT_EQ(Replay_Save(temp.File("full.replay").c_str()), kReplayErrHeaderWrite);
    }
    const int result = Replay_Save(temp.File("no-such-folder/x.replay").c_str());
    EXPECT_NE(result, 0);
}

// ----- Slots --------------------------------------------------------------------

TEST_F(CarReplayTest, SlotsCarryTheirNumberAsCourse) {
    RecordSampleRun(77);
    const Bytes stream = Stream();
    Replay_SetParams(1000, 300, 805);
    ASSERT_EQ(Replay_Save(805), 0);
    ASSERT_TRUE(Exists(SlotFile("r805.replay")));
    ASSERT_EQ(Replay_Load(805), 0);
    EXPECT_EQ(Replay_GetCourse(), 805u);
    EXPECT_EQ(Stream(), stream);

    // Saving to a slot puts the slot number into the course field: the replay in memory has course
    // 805, yet the header of r003.replay says 3.
    ASSERT_EQ(Replay_Save(3), 0);
    ASSERT_TRUE(Exists(SlotFile("r003.replay")));
    EXPECT_EQ(ReadBE32(&ReadWholeFile(SlotFile("r003.replay"))[12]), 3u);
    // A course that belongs to neither slot goes into memory, so the 3 after loading must come
    // from the file.
    gReplayCourse = 999;
    EXPECT_EQ(Replay_Load(3), 0);
    EXPECT_EQ(Replay_GetCourse(), 3u);

    // A file in the wrong slot is refused, though its contents are loaded.
    WriteWholeFile(SlotFile("r004.replay"), ReadWholeFile(SlotFile("r805.replay")));
    EXPECT_EQ(Replay_Load(4), kReplayErrWrongCourse);
    // The refusal comes after the load, so memory now holds the other slot's replay. A caller
    // cannot count on its former replay being intact when loading a slot fails.
    EXPECT_EQ(Replay_GetCourse(), 805u);
    EXPECT_EQ(Stream(), stream);
}

TEST_F(CarReplayTest, SlotPathsStayInTheReplayFolder) {
    char path[kPrefsPathSize];
    const struct {
        unsigned short slot;
        const char* name;
    } cases[] = {
        {0, "r000.replay"}, {7, "r007.replay"}, {839, "r839.replay"}, {65535, "r65535.replay"}};
    for (const auto& c : cases) {
        // The number is padded with zeros to three digits and grows when it needs more, so 7 gives
        // r007 and 65535 gives r65535, and two slots cannot share a name.
        ASSERT_EQ(Replay_SlotPath(c.slot, path, sizeof path), 0);
        EXPECT_EQ(std::string(path), SlotFile(c.name));
    }
    // Converted to an unsigned short, -1 would become 65535 and 65536 would become 0. Numbers
    // outside 0 to 65535 therefore have to be refused before any conversion, or the call would
    // reach another slot.
    EXPECT_EQ(Replay_Save(-1), kErrParam);
    EXPECT_EQ(Replay_Save(65536), kErrParam);
    EXPECT_EQ(Replay_Load(-5), kErrParam);

    // A path that does not fit is refused, never shortened into another one.
    char small[24];
    // The part below the data folder, "/vantor/vntr_rep/r805.replay", is already 28 characters, so
    // 24 bytes are too few wherever the temporary folder is.
    EXPECT_EQ(Replay_SlotPath(805, small, sizeof small), kErrPlatform);
    EXPECT_STREQ(small, "");
}

TEST_F(CarReplayTest, UnusableDataFolderFailsSavingAndDeleting) {
    // The data folder is a plain file here, so no folder can be made below it. Deleting reports
    // this as an error, whereas a replay folder with nothing in it yet is no error.
    setenv("XDG_DATA_HOME", temp.File("a-file").c_str(), 1);
    WriteWholeFile(temp.File("a-file"), {1});
    EXPECT_EQ(Replay_Save(805), kErrPlatform);
    EXPECT_EQ(Replay_DeleteTemporary(), kErrPlatform);
}

TEST_F(CarReplayTest, DeleteTemporaryRemovesOnlySlotsZeroToNine) {
    EXPECT_EQ(Replay_DeleteTemporary(), 0) << "nothing to delete is fine";
    Record(Repeat(kB0, 5));
    // The loop goes one past the temporary range: slot 10 is the first that has to survive.
    for (int slot = 0; slot <= 10; ++slot) ASSERT_EQ(Replay_Save(slot), 0);
    ASSERT_EQ(Replay_Save(805), 0);
    WriteWholeFile(SlotFile("notes.txt"), {'x'});
    // This file has the name of a temporary slot but lies one folder up, so it would catch a
    // deletion in the wrong folder; notes.txt would catch one that empties the replay folder.
    WriteWholeFile(temp.path + "/vantor/r001.replay", {'y'});

    EXPECT_EQ(Replay_DeleteTemporary(), 0);
    char name[32];
    for (int slot = 0; slot <= 9; ++slot) {
        std::snprintf(name, sizeof name, "r%03d.replay", slot);
        EXPECT_FALSE(Exists(SlotFile(name))) << name;
    }
    EXPECT_TRUE(Exists(SlotFile("r010.replay")));
    EXPECT_TRUE(Exists(SlotFile("r805.replay")));
    EXPECT_TRUE(Exists(SlotFile("notes.txt")));
    EXPECT_TRUE(Exists(temp.path + "/vantor/r001.replay"));
}

// ----- Keeping policy -------------------------------------------------------------

TEST_F(CarReplayTest, AttemptGoesToItsTemporarySlot) {
    Replay_StartRecord(5);
    for (int i = 0; i < 50; ++i) {
        // Frames 0 to 10 are up, 11 of them, which gives the byte 10. Frame 11 is the change 0x81,
        // and frames 12 to 49 are 38 held frames, the byte 37.
        int b0 = i > 10, b1 = 0;
        Replay_Process(&b0, &b1);
    }
    // SaveAttempt ends the recording itself, so no stop is needed before it. It accepts slots 0 to
    // 9, the same range that Replay_DeleteTemporary clears.
    ASSERT_EQ(Replay_SaveAttempt(2, 50, 9, 806), 0);
    EXPECT_EQ(gReplayMode, kReplayIdle);
    const Bytes file = ReadWholeFile(SlotFile("r002.replay"));
    ASSERT_EQ(file.size(), 64u + 3u);  // 10, 0x81, 37
    EXPECT_EQ(ReadBE32(&file[4]), 50u);
    EXPECT_EQ(ReadBE32(&file[8]), 9u);
    EXPECT_EQ(Replay_SaveAttempt(10, 1, 1, 806), kErrParam);
    EXPECT_EQ(Replay_SaveAttempt(-1, 1, 1, 806), kErrParam);
}

// The kept fields describe what the route's slot holds before the call and the cand fields the new
// run. expectKept says whether the new run must be the one on disk afterwards.
struct KeepCase {
    const char* name;
    bool keptExists;
    uint32_t keptTime, keptDist;
    uint32_t candTime, candDist;
    bool alwaysSave;
    bool expectKept;
};

// Distance decides first, and time only between equal distances, where less time wins; a full tie
// leaves the older replay. So a distance of 99 against 100 loses even with a time of 100 against
// 900. alwaysSave overrides the comparison.
TEST_F(CarReplayTest, CandidateReplacesTheKeptReplayOnlyWhenBetter) {
    const KeepCase cases[] = {
        {"no kept replay", false, 0, 0, 900, 100, false, true},
        {"farther", true, 500, 100, 900, 101, false, true},
        {"as far, faster", true, 500, 100, 499, 100, false, true},
        {"as far, as fast", true, 500, 100, 500, 100, false, false},
        {"as far, slower", true, 500, 100, 501, 100, false, false},
        {"shorter", true, 900, 100, 100, 99, false, false},
        {"shorter, but keep every run", true, 900, 100, 100, 99, true, true},
    };
    const unsigned short route = 807;
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Slots stay on disk between rows, so the former row's file goes first; otherwise a row
        // with no kept replay could find one.
        std::remove(SlotFile("r807.replay").c_str());
        Bytes keptStream;
        if (c.keptExists) {
            // The kept run and the candidate differ in stream and in seed, 1 and 2, so the checks
            // can tell which of them is in memory and which is on disk.
            Record(Repeat(kBoth, 20), 1);
            keptStream = Stream();
            Replay_SetParams(c.keptTime, c.keptDist, route);
            ASSERT_EQ(Replay_Save(route), 0);
        }
        RecordSampleRun(2);
        const Bytes candidate = Stream();
        Replay_SetParams(c.candTime, c.candDist, route);

        EXPECT_EQ(Replay_KeepCandidate(route, c.alwaysSave), c.expectKept ? 1 : 0);
        EXPECT_EQ(Stream(), candidate) << "the candidate is back in memory";
        EXPECT_EQ(gReplaySeed, 2u);

        // Loading replaces the candidate in memory, so it has to come after the checks on what
        // KeepCandidate left there.
        ASSERT_EQ(Replay_Load(route), 0);
        if (c.expectKept) {
            EXPECT_EQ(Stream(), candidate);
            EXPECT_EQ(Replay_GetTime(), c.candTime);
            EXPECT_EQ(Replay_GetDist(), c.candDist);
        } else {
            EXPECT_EQ(Stream(), keptStream);
            EXPECT_EQ(Replay_GetTime(), c.keptTime);
        }
    }
}

TEST_F(CarReplayTest, LosingCandidateIsMarkedNotKeptAndGetsNoName) {
    Record(Repeat(kB0, 20), 1);
    Replay_SetParams(100, 500, 808);
    ASSERT_EQ(Replay_Save(808), 0);
    RecordSampleRun(3);
    Replay_SetParams(100, 10, 808);
    // Losing sets time, distance and course to 0 in memory. NameKept then takes the name into
    // memory but does not put it in the file, so a lost run cannot put its initials on the better
    // replay.
    ASSERT_EQ(Replay_KeepCandidate(808, false), 0);
    EXPECT_EQ(Replay_GetTime(), 0u);
    EXPECT_EQ(Replay_GetDist(), 0u);
    EXPECT_EQ(Replay_GetCourse(), 0u);

    EXPECT_EQ(Replay_NameKept(0x58595A00, 808), 0);
    EXPECT_EQ(gReplayName, 0x58595A00u);
    const Bytes file = ReadWholeFile(SlotFile("r808.replay"));
    ASSERT_GE(file.size(), 64u);
    EXPECT_EQ(ReadBE32(&file[20]), 0u) << "the kept file keeps its own name";
}

TEST_F(CarReplayTest, KeptReplayIsSavedAgainWithTheName) {
    RecordSampleRun(4);
    Replay_SetParams(300, 120, 809);
    ASSERT_EQ(Replay_KeepCandidate(809, false), 1);
    // KeepCandidate has already written the file without the new name, and NameKept writes it
    // again. The order matters, since NameKept depends on the outcome that KeepCandidate left in
    // memory.
    ASSERT_EQ(Replay_NameKept(0x41424300, 809), 0);
    const Bytes file = ReadWholeFile(SlotFile("r809.replay"));
    ASSERT_GE(file.size(), 64u);
    EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 24), (Bytes{'A', 'B', 'C', 0}));
    EXPECT_EQ(Replay_Load(809), 0);
}

// What the named-replay hook heard, and the kept file as it stood then.
struct NamedHeard {
    int calls = 0;
    unsigned short route = 0;
    uint32_t name = 0;
    Bytes file;
};
// The hook is a plain function that is given only the route and the name, so its record and the
// folder it reads have to be globals.
NamedHeard gHeard;
std::string gHeardFolder;

void HearNamed(unsigned short route, uint32_t name) {
    gHeard.calls += 1;
    gHeard.route = route;
    gHeard.name = name;
    char file[32];
    std::snprintf(file, sizeof file, "/r%03d.replay", route);
    // The file is read inside the hook, because reading it after NameKept has returned would not
    // show whether the save came before the call.
    gHeard.file = ReadWholeFile(gHeardFolder + file);
}

TEST_F(CarReplayTest, TheNamedHookHearsOfAKeptReplayOnceItsFileHoldsTheName) {
    struct HookCase {
        const char* name;
        bool kept;       // the run beat the kept replay
        bool saveFails;  // the save with the name fails (a full disk)
        bool expectHeard;
    };
    const HookCase cases[] = {
        {"kept and saved", true, false, true},
        {"not kept", false, false, false},
        {"kept, the save fails", true, true, false},
    };
    gHeardFolder = ReplayFolder();
    Replay_SetNamedHook(HearNamed);
    for (const HookCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(SlotFile("r810.replay").c_str());
        gHeard = NamedHeard();
        Record(Repeat(kB0, 20), 1);
        // The times are equal, so distance alone decides: a kept 10 loses to the new 500, and a
        // kept 500 beats the new 10.
        Replay_SetParams(100, c.kept ? 10 : 500, 810);
        ASSERT_EQ(Replay_Save(810), 0);
        RecordSampleRun(5);
        Replay_SetParams(100, c.kept ? 500 : 10, 810);
        ASSERT_EQ(Replay_KeepCandidate(810, false), c.kept ? 1 : 0);

        // The fault is armed after KeepCandidate has done its own save, so it strikes the save
        // with the name. With failChangeNumber at 0 nothing fails, although failEveryLater is set.
        // It is cleared before the checks so that later file work runs normally.
        FIOFaultRec fault;
        fault.failChangeNumber = c.saveFails ? 1 : 0;
        fault.failEveryLater = true;
        FIOFault_Arm(fault);
        const int result = Replay_NameKept(0x4E455400, 810);
        FIOFault_Clear();
        EXPECT_EQ(result != 0, c.saveFails);
        EXPECT_EQ(gHeard.calls, c.expectHeard ? 1 : 0);
        if (c.expectHeard) {
            EXPECT_EQ(gHeard.route, 810);
            EXPECT_EQ(gHeard.name, 0x4E455400u);
            ASSERT_GE(gHeard.file.size(), 64u);
            EXPECT_EQ(Bytes(gHeard.file.begin() + 20, gHeard.file.begin() + 24),
                      (Bytes{'N', 'E', 'T', 0}))
                << "the file holds the initials when the hook hears of it";
        }
    }
    // The hook is global and would otherwise still be called in later tests.
    Replay_SetNamedHook(nullptr);
    gHeard = NamedHeard();
    Replay_SetParams(300, 120, 810);
    ASSERT_EQ(Replay_NameKept(0x41424300, 810), 0);
    EXPECT_EQ(gHeard.calls, 0) << "a removed hook hears nothing";
}

}  // namespace

// ----- Replays held by the caller ---------------------------------------------

TEST_F(CarReplayTest, AStreamPlayerPlaysLikeTheRecorder) {
    RecordSampleRun(4242);
    Replay_Stop();
    const std::vector<unsigned char> stream(gReplayData.storage,
                                            gReplayData.storage + gReplayData.count);
    ReplayPlayerRec player;
    Replay_PlayerStart(&player, stream.data(), stream.size());
    Replay_StartPlayback(nullptr);
    // Frame by frame until both have run out, and on the frame they do.
    for (int frame = 0; frame < 1000; ++frame) {
        // -5 is no recorded value, so on the frame past the end the comparison also shows that
        // both players leave the live buttons alone.
        Buttons recorder(-5, -5), held(-5, -5);
        Replay_Process(&recorder.first, &recorder.second);
        const bool played = Replay_PlayerStep(&player, &held.first, &held.second);
        ASSERT_EQ(played, gReplayMode == kReplayPlaying) << frame;
        ASSERT_EQ(held, recorder) << frame;
        if (!played) {
            // Frames count from 0, so 0 to 542 are played and 543 is the first with nothing left.
            // The loop's bound of 1000 is there for a player that does not end.
            EXPECT_EQ(frame, 543) << "200 + 40 + 3 + 300 frames were recorded";
            break;
        }
    }
    // Seed, course and bytes passed in by the caller have to give the same value that the recorder
    // works out from its globals.
    EXPECT_EQ(Replay_CheckValue(4242, gReplayCourse, stream.data(), stream.size()),
              Replay_Checksum());
}

TEST_F(CarReplayTest, DecodedHeaderIsWhatTheFileHolds) {
    RecordSampleRun(77);
    Replay_Stop();
    Replay_SetParams(1234, 567, 805);
    Replay_SetColor(3);
    Replay_SetName(0x41424300u);
    const std::string path = temp.File("h.replay");
    ASSERT_EQ(Replay_Save(path.c_str()), 0);
    unsigned char header[kReplayHeaderSize];
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fread(header, 1, sizeof header, file), sizeof header);
    std::fclose(file);
    ReplayHeaderRec fields;
    // With only the header at hand the decoder cannot verify the check value; it just returns it.
    // A caller that holds the stream can compare it with the result of Replay_CheckValue.
    ASSERT_EQ(Replay_DecodeHeader(header, &fields), 0);
    EXPECT_EQ(fields.time, 1234u);
    EXPECT_EQ(fields.dist, 567u);
    EXPECT_EQ(fields.course, 805u);
    EXPECT_EQ(fields.color, 3u);
    EXPECT_EQ(fields.name, 0x41424300u);
    EXPECT_EQ(fields.seed, 77u);
    EXPECT_EQ(fields.check, Replay_Checksum());
    EXPECT_EQ(fields.streamLength, static_cast<uint32_t>(gReplayData.count));
    // The signature is compared exactly, so a lower case v is enough to have the header refused.
    header[0] = 'v';
    EXPECT_EQ(Replay_DecodeHeader(header, &fields), kReplayErrSignature);
}
