// The hall of fame: the text of record rows, the initials entry with the two
// buttons (stepping, auto-repeat, back and end codes, timeout), where the
// initials are stored (table, both record files, the kept replay), the
// table-only display and its skipping rules, and the game over screen. The
// screens run on the headless engine with the real images of car.dat.
// Test label: threads (the thread sanitizer build runs this file).
#include "game/car.hof.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "common/kterrors.h"
#include "engine/ktcore.h"
#include "engine/ldaloader.h"
#include "game/car.ee.h"
#include "game/car.frame.h"
#include "game/car.ini.h"
#include "game/car.init.h"
#include "game/car.music.h"
#include "game/car.replay.h"
#include "game/car.sound.h"
#include "platform/i_input.h"
#include "tests/headless_session.h"

namespace {

uint32_t Name(const char* three) {
    return static_cast<uint32_t>(static_cast<unsigned char>(three[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(three[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(three[2])) << 8;
}

// ---- row texts ----------------------------------------------------------------

struct FormatCase {
    uint32_t value;
    const char* text;
};

const FormatCase kDistanceCases[] = {
    {0, "     0m"},        {999, "   999m"},      {1000, " 1,000m"},      {1234, " 1,234m"},
    {99999, "99,999m"},    {100000, "100.0km"},   {123456, "123.4km"},    {999999, "999.9km"},
    {1000000, "1,000km"},  {1234567, "1,234km"},  {9999999, "9,999km"},   {10000000, "10000km"},
    {12345678, "12345km"}, {99999999, "99999km"}, {100000000, "  100Mm"}, {4294967295u, " 4294Mm"},
};

const FormatCase kTimeCases[] = {
    {0, " 0'00.00"},           {1, " 0'00.01"},  // 1/60 s rounds down to a hundredth
    {59, " 0'00.98"},          {3599, " 0'59.98"},      {3600, " 1'00.00"},
    {215999, "59'59.98"},                             // the last time below an hour
    {216000, " 1:00'00"},      {223410, " 1:02'03"},  // 1 h 2 min 3.5 s: seconds only from here on
    {20735999, "95:59'59"},                           // the last time below four days
    {20736000, " 4d 0:00"},    {518399999, "99d23:59"}, {518400000, " 100d 0h"},  // 100 days
    {4294967295u, " 828d12h"},  // the largest time a record can hold
};

TEST(HofRowFormat, Distances) {
    for (const FormatCase& c : kDistanceCases) {
        char text[16];
        EXPECT_EQ(Hof_FormatDistance(c.value, text, sizeof text), kHofDistanceChars) << c.value;
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

TEST(HofRowFormat, Times) {
    for (const FormatCase& c : kTimeCases) {
        char text[16];
        EXPECT_EQ(Hof_FormatTime(c.value, text, sizeof text), kHofTimeChars) << c.value;
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

// Refused as the route selection's formats refuse: kErrParam, and no cut
// text left behind.
TEST(HofRowFormat, ShortBuffersAreRefusedAndLeftEmpty) {
    char distance[kHofDistanceChars];  // no room for the terminator
    EXPECT_EQ(Hof_FormatDistance(123456, distance, sizeof distance), kErrParam);
    EXPECT_STREQ(distance, "");
    char time[kHofTimeChars];
    EXPECT_EQ(Hof_FormatTime(223410, time, sizeof time), kErrParam);
    EXPECT_STREQ(time, "");
    char row[kHofRowBytes - 1];
    const EEEntryRec entry{223410, 123456, Name("ABC"), 0};
    EXPECT_EQ(Hof_FormatRow(0, entry, row, sizeof row), kErrParam);
    EXPECT_STREQ(row, "");
    char place[3];  // no room for "10 "
    EXPECT_EQ(Hof_FormatRow(9, EEEntryRec{}, place, sizeof place), kErrParam);
    EXPECT_STREQ(place, "");

    EXPECT_EQ(Hof_FormatDistance(5, nullptr, 8), kErrParam);
    EXPECT_EQ(Hof_FormatTime(5, time, 0), kErrParam);
    EXPECT_EQ(Hof_FormatRow(0, entry, nullptr, kHofRowBytes), kErrParam);
}

struct RowCase {
    int place;
    EEEntryRec entry;
    const char* text;
};

const RowCase kRowCases[] = {
    {0, {223410, 123456, Name("ABC"), 0}, " 1 123.4km  1:02'03 ABC"},
    {9, {59, 999, 0, 0}, "10    999m  0'00.98    "},                // no initials: blanks
    {4, {3600, 1234, Name("A\0C"), 0}, " 5  1,234m  1'00.00 A C"},  // a blank between
    {1, {0, 0, 0, 0}, " 2 "},                                       // empty place
    {2, {0, 5000, Name("XYZ"), 0}, " 3 "},                          // time 0 is empty
    {9, {4294967295u, 4294967295u, Name("/.-"), 0}, "10  4294Mm  828d12h /.-"},
};

TEST(HofRowFormat, Rows) {
    for (const RowCase& c : kRowCases) {
        char row[kHofRowBytes];
        const int length = Hof_FormatRow(c.place, c.entry, row, sizeof row);
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.text))) << c.text;
        EXPECT_STREQ(row, c.text);
        if (length == kHofRowChars) {
            EXPECT_EQ(row[kHofInitialsColumn - 1], ' ');
        }
    }
}

TEST(HofRowFormat, InitialsGoIntoAnyRowAtColumnTwenty) {
    char full[kHofRowBytes];
    Hof_FormatRow(0, EEEntryRec{223410, 123456, 0, 0}, full, sizeof full);
    Hof_PutInitials(full, sizeof full, Name("JK\0"));
    EXPECT_STREQ(full, " 1 123.4km  1:02'03 JK ");

    // A row that lost its record still shows the initials in their column.
    char empty[kHofRowBytes];
    Hof_FormatRow(2, EEEntryRec{}, empty, sizeof empty);
    Hof_PutInitials(empty, sizeof empty, Name("ABC"));
    EXPECT_STREQ(empty, " 3                  ABC");
}

// ---- the screens on the headless engine ------------------------------------------

constexpr int kZ = 0x2C;  // button 0: next letter
constexpr int kX = 0x2D;  // button 1: accept

// Frames presented by each phase of the screens.
constexpr uint32_t kEnterFrames = 9;  // wait of 10
constexpr uint32_t kLeaveFrames = 4;  // wait of 5
constexpr uint32_t kFirstEntryFrame = kEnterFrames;

// Key presses, each down for one frame and up the next.
class PressScript {
public:
    explicit PressScript(uint32_t firstFrame) : frame_(firstFrame) {}

    PressScript& Step(int times = 1) {
        for (int i = 0; i < times; ++i) Press(kZ, 1);
        return *this;
    }
    PressScript& Accept() {
        Press(kX, 1);
        return *this;
    }
    PressScript& Hold(int key, int frames) {
        Press(key, frames);
        return *this;
    }
    const std::string& Text() const { return text_; }
    // The last frame in which a key was down.
    uint32_t LastDown() const { return frame_ - 2; }

private:
    void Press(int key, int frames) {
        text_ += std::to_string(frame_) + " key " + std::to_string(key) + " down\n";
        text_ += std::to_string(frame_ + frames) + " key " + std::to_string(key) + " up\n";
        frame_ += frames + 1;
    }

    uint32_t frame_;
    std::string text_;
};

class HofScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.PrepareForModes(true, false));
        Replay_Reset();
        Replay_SetParams(0, 0, 0);
        Replay_SetName(0);
        kt.window.dropPath[0] = '\0';
        kt.consoleVisible = 0;  // as after the boot
        session.KeepFrames([](uint32_t) { return false; });
    }

    void TearDown() override {
        kt.window.dropPath[0] = '\0';
        Bios_ResetButtons();
    }

    void RunHallOfFame(const std::string& script, int routeIndex, int place) {
        I_InputHeadlessReset();
        ASSERT_TRUE(session.LoadScript(script));
        session.Run([&] { Mode_HallOfFame(routeIndex, place); }, 5000);
        ASSERT_FALSE(session.limitReached);
    }

    void RunGameover(const std::string& script, int place) {
        I_InputHeadlessReset();
        ASSERT_TRUE(session.LoadScript(script));
        session.Run([&] { Mode_Gameover(place); }, 5000);
        ASSERT_FALSE(session.limitReached);
    }

    // A record at `place` of the route's table, as the run leaves it before
    // the initials are entered.
    void PlaceRecords(int routeIndex, int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(EE_InsertRecord(routeIndex, 1000 + i, 900 - i, 0), i);
        }
    }

    HeadlessSession session;
};

// ---- initials entry ----------------------------------------------------------------

struct EntryCase {
    const char* name;
    std::function<void(PressScript&)> keys;
    uint32_t initials;
    bool timesOut;
};

// Alphabet indices of the control codes.
constexpr int kBackSteps = 41;
constexpr int kEndSteps = 42;

const EntryCase kEntryCases[] = {
    {"three letters", [](PressScript& s) { s.Accept().Step().Accept().Step().Accept(); },
     Name("ABC"), false},
    {"end after one letter", [](PressScript& s) { s.Accept().Step(kEndSteps).Accept(); },
     Name("A \0"), false},
    // Back on the first slot stays there: the next letter still lands in slot 0.
    {"back on the first slot",
     [](PressScript& s) { s.Step(kBackSteps).Accept().Step(2).Accept().Step(kEndSteps).Accept(); },
     Name("A \0"), false},
    // Back erases the second slot and returns to the first, which is entered anew.
    {"back replaces the first letter",
     [](PressScript& s) {
         s.Accept().Step(kBackSteps).Accept().Step(3).Accept().Step(kEndSteps - 1).Accept();
     },
     Name("B \0"), false},
    {"the alphabet wraps after the end code",
     [](PressScript& s) { s.Step(kHofAlphabetSize + 3).Accept().Accept().Accept(); }, Name("DDD"),
     false},
    {"digits and signs",
     [](PressScript& s) { s.Step(26).Accept().Step(10).Accept().Step().Accept(); }, Name("0&-"),
     false},
    // Time runs out: the accepted slot stays, the slot under the cursor keeps
    // the letter it shows, the untouched slot stays blank.
    {"timeout keeps what is shown", [](PressScript& s) { s.Accept().Step(); }, Name("AB\0"), true},
    {"timeout without any press", [](PressScript&) {}, Name("A\0\0"), true},
    // A control code under the cursor when time runs out becomes a blank.
    {"timeout on the back code", [](PressScript& s) { s.Accept().Step(kBackSteps); }, Name("A \0"),
     true},
};

TEST_F(HofScreenTest, InitialsEntry) {
    for (const EntryCase& c : kEntryCases) {
        SCOPED_TRACE(c.name);
        ClearEEPROM();
        PlaceRecords(4, 3);
        PressScript keys(kFirstEntryFrame + 1);
        c.keys(keys);
        RunHallOfFame(keys.Text(), 4, 1);

        EXPECT_EQ(gEE.routes[4].entries[1].name, c.initials);
        EXPECT_EQ(gEE.routes[4].entries[0].name, 0u);
        EXPECT_EQ(gEE.routes[4].entries[2].name, 0u);
        EXPECT_EQ(gEE.routes[4].entries[1].dist, 899u);
        // The entry ends with the last press, or 600 frames after the last
        // button activity; then the table stands for 180 frames.
        const uint32_t lastActive = keys.Text().empty() ? kFirstEntryFrame - 1 : keys.LastDown();
        const uint32_t entryEnd = c.timesOut ? lastActive + 1 + kHofEntryTimeout : lastActive + 1;
        EXPECT_EQ(session.framesPresented, entryEnd + 180 + kLeaveFrames);
    }
}

TEST_F(HofScreenTest, InitialsAreSavedToBothRecordFilesAndTheKeptReplay) {
    // The run just kept its replay as route 802's replay.
    ASSERT_EQ(Replay_StartRecord(0x1234u), 0);
    int button0 = 0;
    int button1 = 1;
    for (int frame = 0; frame < 90; ++frame) Replay_Process(&button0, &button1);
    Replay_Stop();
    Replay_SetParams(2500, 1016, 802);
    ASSERT_EQ(Replay_Save(static_cast<unsigned short>(802)), 0);
    PlaceRecords(2, 6);

    PressScript keys(kFirstEntryFrame + 1);
    keys.Accept().Step().Accept().Step().Accept();
    RunHallOfFame(keys.Text(), 2, 5);
    EXPECT_EQ(gEE.routes[2].entries[5].name, 0x41424300u);

    for (const char* file : {kEEStoreFileName, kEEScoreFileName}) {
        EEDataRec saved;
        ASSERT_EQ(DO_LOAD_EEPROM(&saved, file), 0) << file;
        EXPECT_EQ(saved.routes[2].entries[5].name, 0x41424300u) << file;
        EXPECT_EQ(std::memcmp(&saved, &gEE, sizeof saved), 0) << file;
    }

    Replay_Reset();
    Replay_SetName(0);
    ASSERT_EQ(Replay_Load(static_cast<unsigned short>(802)), 0);
    EXPECT_EQ(gReplayName, 0x41424300u);
    EXPECT_EQ(Replay_GetDist(), 1016u);
    EXPECT_EQ(gReplayData.count, 2);  // the stream itself came through
}

TEST_F(HofScreenTest, AReplayThatWasNotKeptIsNotSaved) {
    // The run's replay lost against the kept one: the run marked it with a
    // distance of 0, so the route's file must not be overwritten.
    Replay_SetParams(0, 0, 0);
    PlaceRecords(0, 1);
    PressScript keys(kFirstEntryFrame + 1);
    keys.Step(25).Accept().Step(kEndSteps - 25).Accept();
    RunHallOfFame(keys.Text(), 0, 0);
    EXPECT_EQ(gEE.routes[0].entries[0].name, Name("Z \0"));
    EXPECT_EQ(gReplayName, Name("Z \0"));
    EXPECT_NE(Replay_Load(static_cast<unsigned short>(800)), 0);
}

struct RepeatCase {
    int heldFrames;
    char letter;  // shown after holding button 0 that long from "A"
};

// One step at the press, then one every 4 frames from the 16th frame on.
const RepeatCase kRepeatCases[] = {
    {1, 'B'},  {15, 'B'}, {16, 'C'}, {19, 'C'}, {20, 'D'},
    {24, 'E'}, {27, 'E'}, {31, 'F'}, {32, 'G'},
};

TEST_F(HofScreenTest, HeldButtonRepeats) {
    for (const RepeatCase& c : kRepeatCases) {
        SCOPED_TRACE(c.heldFrames);
        ClearEEPROM();
        PlaceRecords(0, 1);
        PressScript keys(kFirstEntryFrame + 1);
        keys.Hold(kZ, c.heldFrames);
        RunHallOfFame(keys.Text(), 0, 0);
        EXPECT_EQ(gEE.routes[0].entries[0].name, static_cast<uint32_t>(c.letter) << 24);
    }
}

TEST_F(HofScreenTest, HoldingButtonZeroKeepsTheEntryOpen) {
    PlaceRecords(0, 1);
    PressScript keys(kFirstEntryFrame + 1);
    keys.Hold(kZ, 700);  // longer than the timeout
    RunHallOfFame(keys.Text(), 0, 0);
    const uint32_t entryEnd = kFirstEntryFrame + 1 + 700 + kHofEntryTimeout;
    EXPECT_EQ(session.framesPresented, entryEnd + 180 + kLeaveFrames);
}

TEST(HofEntry, ControlCodesAfterTheEntry) {
    HofEntryRec entry;
    Hof_EntryStart(&entry);
    entry.letter = kEndSteps - 1;
    EXPECT_EQ(Hof_EntryInput(&entry, 1, 0), 0);
    EXPECT_EQ(entry.slots[0], kHofCodeEnd);
    EXPECT_EQ(Hof_EntryInitials(&entry), Name(" \0\0"));
    EXPECT_EQ(Hof_EntryInput(&entry, -1, 1), 1);
    EXPECT_EQ(entry.cursor, kHofInitialsCount);
    EXPECT_EQ(Hof_EntryInitials(&entry), Name(" \0\0"));
    // Once complete, further input changes nothing.
    EXPECT_EQ(Hof_EntryInput(&entry, 1, 1), 1);
    EXPECT_EQ(Hof_EntryInitials(&entry), Name(" \0\0"));
}

// ---- table display ------------------------------------------------------------------

struct TableCase {
    const char* name;
    std::string script;
    uint32_t frames;  // presented in all
    int fader;        // the music fades out by one step per table frame
};

// The table stands for 300 frames (script frames 9 to 308); a press ends it
// only once fewer than 250 are left, i.e. seen after its 51st frame (59).
const TableCase kTableCases[] = {
    {"no input", "", kEnterFrames + 300 + kLeaveFrames, 0},
    {"press in the first 50 frames", "58 key 0x2D down\n59 key 0x2D up\n",
     kEnterFrames + 300 + kLeaveFrames, 0},
    {"press on the 51st frame", "59 key 0x2D down\n60 key 0x2D up\n", 60 + kLeaveFrames, 256 - 51},
    {"button 0 later", "100 key 0x2C down\n", 101 + kLeaveFrames, 256 - 92},
    {"held from before does not count", "0 key 0x2C down\n", kEnterFrames + 300 + kLeaveFrames, 0},
    {"dropped file at once", "12 drop /tmp/dropped.replay\n", 13 + kLeaveFrames, 256 - 4},
};

TEST_F(HofScreenTest, TableOnlyDisplay) {
    PlaceRecords(3, 4);
    const EEDataRec before = gEE;
    for (const TableCase& c : kTableCases) {
        SCOPED_TRACE(c.name);
        kt.window.dropPath[0] = '\0';
        Bios_ResetButtons();
        kt.synth.channels[kSoundChanEngine].flags = kKtSynthOn;
        kt.synth.channels[kSoundChanEngine].volume = 1000;
        gTnFader = 100;
        RunHallOfFame(c.script, 3, -1);
        EXPECT_EQ(session.framesPresented, c.frames);
        EXPECT_EQ(gTnFader, c.fader);
        // The run's engine noise does not carry over into the table.
        EXPECT_EQ(kt.synth.channels[kSoundChanEngine].flags, 0);
        EXPECT_EQ(kt.synth.channels[kSoundChanEngine].volume, 0);
    }
    EXPECT_EQ(std::memcmp(&before, &gEE, sizeof before), 0);
    EEDataRec saved;
    EXPECT_NE(DO_LOAD_EEPROM(&saved, kEEStoreFileName), 0);  // nothing was saved
}

// A dropped file does not interrupt the entry; the table after it closes at
// once so the title screen can open the file.
TEST_F(HofScreenTest, DropDuringTheEntryEndsOnlyTheTable) {
    PlaceRecords(0, 1);
    PressScript keys(kFirstEntryFrame + 5);
    keys.Accept().Step().Accept().Step().Accept();
    RunHallOfFame("12 drop /tmp/dropped.replay\n" + keys.Text(), 0, 0);
    EXPECT_EQ(gEE.routes[0].entries[0].name, Name("ABC"));
    EXPECT_EQ(session.framesPresented, keys.LastDown() + 1 + 1 + kLeaveFrames);
}

TEST_F(HofScreenTest, PlacesBeyondTheShownTenOnlyShowTheTable) {
    PlaceRecords(1, 12);
    for (int place : {10, 15, -128}) {
        SCOPED_TRACE(place);
        RunHallOfFame("", 1, place);
        EXPECT_EQ(session.framesPresented, kEnterFrames + 300 + kLeaveFrames);
    }
    for (int i = 0; i < kEETableSize; ++i) EXPECT_EQ(gEE.routes[1].entries[i].name, 0u);
}

TEST_F(HofScreenTest, NothingHappensWhenNotRunningOrNoSuchRoute) {
    PlaceRecords(0, 1);
    kt.running = 0;
    RunHallOfFame("", 0, 0);
    EXPECT_EQ(session.framesPresented, 0u);
    RunGameover("", -1);
    EXPECT_EQ(session.framesPresented, 0u);
    kt.running = 1;
    for (int route : {-1, 40, 1000}) {
        RunHallOfFame("", route, 0);
        EXPECT_EQ(session.framesPresented, 0u);
    }
    EXPECT_EQ(gEE.routes[0].entries[0].name, 0u);
}

TEST_F(HofScreenTest, ClosingTheWindowDuringTheEntryEndsEverything) {
    PlaceRecords(0, 1);
    PressScript keys(kFirstEntryFrame + 1);
    keys.Accept();
    ASSERT_TRUE(session.LoadScript(keys.Text() + "30 close\n"));
    session.Run([] { Mode_HallOfFame(0, 0); }, 5000);
    EXPECT_FALSE(session.limitReached);
    EXPECT_EQ(kt.running, 0);
    EXPECT_EQ(session.framesPresented, 31u);
    // What was entered up to then is kept.
    EXPECT_EQ(gEE.routes[0].entries[0].name, Name("AA\0"));
}

// ---- what the screens show ---------------------------------------------------------------

int CountColour(const HeadlessFrameCopy& frame, unsigned char colour, int x0, int y0, int x1,
                int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) count += frame.At(x, y) == colour ? 1 : 0;
    }
    return count;
}

TEST_F(HofScreenTest, TableShowsTheTitleAndTheRowsOfRecords) {
    PlaceRecords(5, 3);
    session.KeepFrames([](uint32_t number) { return number == 100; });
    RunHallOfFame("", 5, -1);
    ASSERT_EQ(session.frames.size(), 1u);
    const HeadlessFrameCopy& frame = session.frames[0];
    const int w = gFont20.cellWidth;
    // "Route 805 Records" right of the board picture; three full rows and
    // seven place numbers below it.
    EXPECT_GT(CountColour(frame, 0x21, 34, 5, 34 + 17 * w, 25), 100);
    for (int row = 0; row < 10; ++row) {
        const int y = 38 + 20 * row;
        const int numbers = CountColour(frame, 0x21, 10, y, 10 + 2 * w, y + 20);
        const int record = CountColour(frame, 0x21, 10 + 3 * w, y, 10 + 23 * w, y + 20);
        EXPECT_GT(numbers, 10) << row;
        if (row < 3) {
            EXPECT_GT(record, 100) << row;
        } else {
            EXPECT_EQ(record, 0) << row;
        }
    }
}

TEST_F(HofScreenTest, EntryHighlightsTheNewRowAndHeading) {
    PlaceRecords(0, 3);
    session.KeepFrames([](uint32_t) { return true; });
    RunHallOfFame("", 0, 2);
    ASSERT_GT(session.frames.size(), 700u);
    int blinkOn = 0;
    int blinkOff = 0;
    for (uint32_t i = kFirstEntryFrame; i < kFirstEntryFrame + 64; ++i) {
        const HeadlessFrameCopy& frame = session.frames[i];
        // The heading is always in the highlight colour.
        EXPECT_GT(CountColour(frame, 0xF2, 34, 5, 300, 25), 100) << i;
        const int highlighted = CountColour(frame, 0xF2, 10, 78, 10 + 20 * 13, 98);
        (highlighted > 0 ? blinkOn : blinkOff) += 1;
        EXPECT_EQ(CountColour(frame, 0xF2, 10, 58, 300, 78), 0) << i;  // row 1 is plain
    }
    // On 24 of every 32 frames.
    EXPECT_EQ(blinkOn, 48);
    EXPECT_EQ(blinkOff, 16);
    // The table after the entry has no highlight left.
    const HeadlessFrameCopy& last = session.frames[session.frames.size() - kLeaveFrames - 2];
    EXPECT_EQ(CountColour(last, 0xF2, 0, 0, 320, 240), 0);
}

// ---- game over -------------------------------------------------------------------------

struct GameoverCase {
    int place;
    const char* script;
    uint32_t frames;
    unsigned char colour;
    int fader;  // from 200: the sad tune starts at full volume, a placing fades out
};

const GameoverCase kGameoverCases[] = {
    {-1, "", kLeaveFrames + 154 + kLeaveFrames, 0xF1, 256},
    {0, "", kLeaveFrames + 119 + kLeaveFrames, 0xF6, 200 - 119},
    {7, "20 key 0x2D down\n", kLeaveFrames + 119 + kLeaveFrames, 0xF6,
     200 - 119},  // buttons do nothing
    {-1, "20 drop /tmp/dropped.replay\n", 21 + kLeaveFrames, 0xF1, 256},
    {3, "20 drop /tmp/dropped.replay\n", 21 + kLeaveFrames, 0xF6, 200 - 17},
};

TEST_F(HofScreenTest, GameOver) {
    for (const GameoverCase& c : kGameoverCases) {
        SCOPED_TRACE(c.place);
        SCOPED_TRACE(c.script);
        kt.window.dropPath[0] = '\0';
        session.frames.clear();
        session.KeepFrames([](uint32_t) { return true; });
        gTnFader = 200;
        RunGameover(c.script, c.place);
        EXPECT_EQ(session.framesPresented, c.frames);
        EXPECT_EQ(gTnFader, c.fader);
        ASSERT_EQ(session.frames.size(), c.frames);
        const HeadlessFrameCopy& frame = session.frames[10];
        const int w = gFont20.cellWidth;
        const int h = gFont20.cellHeight;
        const int x = 160 - 9 * w / 2;
        const int y = 115 - h / 2;
        const int inText = CountColour(frame, c.colour, x, y, x + 9 * w, y + h);
        EXPECT_GT(inText, 150);
        // The words stand alone on a black screen.
        EXPECT_EQ(CountColour(frame, c.colour, 0, 0, 320, 240), inText);
        EXPECT_EQ(CountColour(frame, 0, 0, 0, 320, 240) + inText, 320 * 240);
    }
}

}  // namespace
