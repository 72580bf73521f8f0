// Sound-track records: list reshaping, sample storage with its guard values,
// queue ownership and disposal.
#include "music/tnsoundtrack.h"

#include <gtest/gtest.h>

#include "common/kterrors.h"
#include "common/newptr.h"
#include "tntest_support.h"

using tntest::MakeSample;

namespace {

TEST(TnSoundTrack, NewTrackIsEmptyAndUnlocked) {
    TnSoundTrack* track = TnSTNew();
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(TnSTError(), 0);
    EXPECT_EQ(track->instrumentCount + track->sampleCount + track->envelopeCount +
                  track->patternCount + track->positionCount,
              0);
    EXPECT_EQ(track->trackFlags, 0u);
    TnSTLock(track);
    EXPECT_EQ(track->trackFlags, kTnSTTrackLocked);
    TnSTUnlock(track);
    EXPECT_EQ(track->trackFlags, 0u);
    TnSTDispose(track);
}

// Shrinking keeps the first entries, growing adds empty slots, 0 empties the
// list and a negative count is refused without touching it.
TEST(TnSoundTrack, ReshapeKeepsLeadingEntriesAndRefusesNegativeCounts) {
    TnSoundTrack* track = TnSTNew();
    ASSERT_NE(TnSTReshapePositionList(track, 5), nullptr);
    for (int i = 0; i < 5; i++) track->positions[i] = 10 + i;

    ASSERT_NE(TnSTReshapePositionList(track, 3), nullptr);
    ASSERT_EQ(track->positionCount, 3);
    ASSERT_NE(TnSTReshapePositionList(track, 5), nullptr);
    EXPECT_EQ(TnSTError(), 0);
    const int32_t expected[5] = {10, 11, 12, 0, 0};
    for (int i = 0; i < 5; i++) EXPECT_EQ(track->positions[i], expected[i]) << i;

    int32_t* before = track->positions;
    EXPECT_EQ(TnSTReshapePositionList(track, -1), before);
    EXPECT_EQ(TnSTError(), kErrParam);
    EXPECT_EQ(track->positionCount, 5);
    EXPECT_EQ(track->positions[2], 12);

    EXPECT_EQ(TnSTReshapePositionList(track, 0), nullptr);
    EXPECT_EQ(TnSTError(), 0);
    EXPECT_EQ(track->positionCount, 0);
    EXPECT_EQ(track->positions, nullptr);
    TnSTDispose(track);
}

TEST(TnSoundTrack, ReshapedRecordListsKeepTheirRecords) {
    TnSoundTrack* track = TnSTNew();
    TnSTReshapeInstrumentList(track, 2);
    track->instruments[1] = TnSTNewInstrument();
    TnSTReshapeEnvelopeList(track, 1);
    track->envelopes[0] = TnSTNewEnvelope();
    TnSTReshapeSampleList(track, 1);
    track->samples[0] = MakeSample({1, 2, 3});

    TnInstrument* kept = track->instruments[1];
    ASSERT_NE(TnSTReshapeInstrumentList(track, 8), nullptr);
    EXPECT_EQ(track->instruments[1], kept);
    EXPECT_EQ(track->instruments[7], nullptr);
    // Disposal frees every record of every list (ASan reports leaks).
    TnSTDispose(track);
    EXPECT_EQ(TnSTError(), 0);
}

TEST(TnSoundTrack, NewRecordsAreZeroFilled) {
    TnInstrument* instrument = TnSTNewInstrument();
    EXPECT_EQ(instrument->sampleMap[127].sampleNumber, 0);
    EXPECT_EQ(instrument->volEnvelope, nullptr);
    EXPECT_EQ(instrument->vibratoOn, 0);
    TnSTDisposeInstrument(instrument);

    TnSample* sample = TnSTNewSample();
    ASSERT_NE(sample->relSpeed, nullptr);
    EXPECT_EQ(sample->relSpeed[kTnSTRelSpeedEntries - 1], 0);
    EXPECT_EQ(sample->block, nullptr);
    TnSTDisposeSample(sample);
}

TEST(TnSoundTrack, OneFrameSampleGetsGuardsOnBothSides) {
    TnSample* sample = MakeSample({1234});
    ASSERT_NE(sample->block, nullptr);
    EXPECT_EQ(sample->data[-1], 0);
    EXPECT_EQ(sample->data[0], 1234);
    EXPECT_EQ(sample->data[1], 1234);
    EXPECT_EQ(sample->data[2], 1234);
    TnSTDisposeSample(sample);
}

struct LoopGuardCase {
    const char* name;
    uint32_t loopFlags;
    int16_t guard0;  // data[6] after optimising
    int16_t guard1;  // data[7]
};

// Eight frames 100..107 with the loop over frames 2..6: the loop end's two
// values continue the loop (forward) or mirror it back (ping-pong, which
// wins when both bits are set).
TEST(TnSoundTrack, LoopGuardContinuesTheLoop) {
    const LoopGuardCase cases[] = {
        {"forward", kTnSTLoopForward, 102, 103},
        {"pingpong", kTnSTLoopPingPong, 105, 104},
        {"both", kTnSTLoopForward | kTnSTLoopPingPong, 105, 104},
        {"none", 0, 106, 107},
    };
    for (const auto& c : cases) {
        TnSample* sample = MakeSample({100, 101, 102, 103, 104, 105, 106, 107}, c.loopFlags, 2, 6);
        EXPECT_EQ(sample->data[6], c.guard0) << c.name;
        EXPECT_EQ(sample->data[7], c.guard1) << c.name;
        EXPECT_EQ(sample->data[8], 107) << c.name;
        EXPECT_EQ(sample->data[9], 107) << c.name;
        if (c.loopFlags != 0) {
            EXPECT_EQ(sample->savedGuard[0], 106) << c.name;
            EXPECT_EQ(sample->savedGuard[1], 107) << c.name;
        }
        TnSTDisposeSample(sample);
    }
}

TEST(TnSoundTrack, LoopAtTheVeryEndWritesIntoTheTrailingGuards) {
    TnSample* sample = MakeSample({10, 20, 30, 40}, kTnSTLoopForward, 1, 4);
    EXPECT_EQ(sample->data[4], 20);
    EXPECT_EQ(sample->data[5], 30);
    EXPECT_EQ(sample->savedGuard[0], 40);  // the trailing copies of the last value
    TnSTDisposeSample(sample);
}

// Loop points outside the data would move the guard writes outside the block.
TEST(TnSoundTrack, OptimiseRefusesLoopPointsOutsideTheData) {
    struct Case {
        int32_t loopStart, loopEnd;  // bytes
    } cases[] = {{0, 10}, {-2, 4}, {10, 4}, {0, -2}};
    for (const auto& c : cases) {
        TnSample* sample = MakeSample({1, 2, 3, 4});
        sample->loopFlags = kTnSTLoopPingPong;
        sample->loopStart = c.loopStart;
        sample->loopEnd = c.loopEnd;
        EXPECT_EQ(TnSTOptimizeSample(sample), kErrParam) << c.loopStart << ".." << c.loopEnd;
        EXPECT_EQ(sample->data[4], 4);
        EXPECT_EQ(sample->data[5], 4);
        TnSTDisposeSample(sample);
    }
}

TEST(TnSoundTrack, PingPongLoopEndingAtTheStartMirrorsIntoTheLeadingGuard) {
    TnSample* sample = MakeSample({7, 8, 9});
    sample->loopFlags = kTnSTLoopPingPong;
    sample->loopStart = 0;
    sample->loopEnd = 0;
    EXPECT_EQ(TnSTOptimizeSample(sample), 0);
    EXPECT_EQ(sample->data[0], 0);
    EXPECT_EQ(sample->data[1], 0);
    TnSTDisposeSample(sample);
}

TEST(TnSoundTrack, EmptySampleStaysPlain) {
    TnSample* sample = MakeSample({});
    EXPECT_EQ(sample->block, nullptr);
    TnSTDisposeSample(sample);
}

// A queue without the single-block mark is a chain of separate allocations:
// disposal frees every one (ASan reports a leak or a bad free otherwise).
TEST(TnSoundTrack, QueuesAreFreedByTheirOwnershipMark) {
    TnSTQElem* head = static_cast<TnSTQElem*>(NewPtrClear(sizeof(TnSTQElem)));
    TnSTQElem* tail = head;
    for (int i = 0; i < 3; i++) {
        tail->next = static_cast<TnSTQElem*>(NewPtrClear(sizeof(TnSTQElem)));
        tail = tail->next;
    }
    TnSTDisposeQueue(head);
    EXPECT_EQ(TnSTError(), 0);

    TnSTQElem* block = tntest::MakePattern({{0, 0, kTnSTCmdVolSet, 1}, {5, 0, kTnSTCmdVolSet, 2}});
    EXPECT_EQ(static_cast<uint32_t>(block[0].param), kTnSTQueueSingleBlock);
    EXPECT_EQ(block[0].next, &block[1]);
    TnSTDisposeQueue(block);
    EXPECT_EQ(TnSTNewQueue(0), nullptr);
    EXPECT_EQ(TnSTError(), kErrParam);
}

}  // namespace
