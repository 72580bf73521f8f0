// The sequencer and the block loop: turns the pattern queues into channel
// state, tick by tick, and renders the audio between tick boundaries.
#include "music/tnsequencer.h"

#include <climits>
#include <cstring>

#include "music/tnchannel.h"
#include "music/tndataspace.h"
#include "music/tnrender.h"
#include "music/tnstate.h"

namespace {

// Ticks without a single rendered frame that one block accepts before it
// decides the song is caught in a loop that takes no time (a jump to its own
// start, say): legitimate songs need one such pass per jump, and a chain of
// jumps visits each position once.
constexpr int32_t kTnMaxSilentPasses = 4096;

// Frames the current tick still needs; the host's double-tempo request
// halves every tick.
int32_t TickFramesLeft(const TnDataSpace* ds) {
    // The result is how far the block loop may render before the next boundary. With a tick of 882
    // frames and 512 already counted in tickFrames, 370 are left.
    uint32_t tick = TnLoad(ds->samplesPerTick);
    // A posRequest below -1 is not a position but the double-tempo signal. The halved tick never
    // drops below one frame, so song time still costs audio.
    if (TnLoad(ds->posRequest) < -1) tick = tick / 2 > 0 ? tick / 2 : 1;
    // The tick can get shorter while it is running, so the difference may be negative: 600 frames
    // into an 882-frame tick that is halved to 441 gives -159. That counts as 0 and ends the tick
    // at once. The 64-bit type keeps the unsigned tick from wrapping.
    int64_t left = static_cast<int64_t>(tick) - ds->tickFrames;
    return left < 0 ? 0 : static_cast<int32_t>(left > INT32_MAX ? INT32_MAX : left);
}

void RenderChannels(TnDataSpace* ds, int32_t first, int32_t count) {
    // Both pointers are read once, so all channels of this span use the same pair even if the
    // setting changes meanwhile.
    TnFillProc normal = ds->fillNormal.load(std::memory_order_relaxed);
    TnFillProc arpeggio = ds->fillArpeggio.load(std::memory_order_relaxed);
    int32_t voices = 0;
    for (int32_t c = 0; c < ds->channelCount; c++) {
        TnChannel* ch = ds->channels[c];
        // A channel has to be sounding and also switched into the mix. A skipped one adds neither
        // frames nor a voice.
        if (!(ch->active & 1) || !(ch->mixOn.load(std::memory_order_relaxed) & 1)) continue;
        voices += (ch->arpOn ? arpeggio : normal)(ds, ch, first, count);
    }
    ds->voiceCount.store(voices, std::memory_order_relaxed);
    if (voices > TnLoad(ds->voicePeak)) ds->voicePeak.store(voices, std::memory_order_relaxed);
}

void TickBoundary(TnDataSpace* ds) {
    // The low bytes hold the tick within the row, for normal time and for held rows alike. Slides
    // therefore skip tick 0 of a row and also tick 0 of each repeat during a hold, while
    // modulations run on every tick.
    bool firstTickOfRow = (ds->songTime & 0xFF) == 0 && (ds->rowHold & 0xFF) == 0;
    if (!firstTickOfRow) TN_SONG_VOLUME_SLIDE(ds);
    for (int32_t c = 0; c < ds->channelCount; c++) {
        TnChannel* ch = ds->channels[c];
        if (!firstTickOfRow) TN_CHANNEL_SLIDES(ds, ch);
        TN_CHANNEL_MODULATIONS(ds, ch);
    }
}

void FadeAfterBlock(TnDataSpace* ds) {
    if (TnLoad(ds->engineFlags) & kTnFlagFading) {
        // Runs once per block whatever its length, so the fade time depends on the block size:
        // from 0x10000 with a fadeAmount of 0x100 it takes 256 blocks. The subtraction is done in
        // 64 bits and then limited, because a negative fadeAmount raises the level.
        int64_t level = static_cast<int64_t>(TnLoad(ds->fadeLevel)) - TnLoad(ds->fadeAmount);
        if (level <= 0) {
            level = 0;
            TnMarkSongEnded(ds);
        }
        ds->fadeLevel.store(static_cast<int32_t>(level > 0x7FFFFFFF ? 0x7FFFFFFF : level),
                            std::memory_order_relaxed);
    }
    TN_RECOMPUTE_MASTER(ds);
}

// A position outside the track leaves the song place alone, but effects are still cleared,
// channels still silenced and the request still retired, so it is not tried again in the next
// block.
void TN_TAKE_POSREQUEST(TnDataSpace* ds, int32_t position) {
    TnSoundTrack* track = ds->soundTrack;
    if (track != nullptr && position >= 0 && position < track->positionCount) {
        ds->position = position;
        ds->patternHead = TN_PATTERN_OF_POSITION(track, position);
        ds->currentElem = ds->patternHead;
        ds->songTime = ds->rowHold = ds->tickFrames = 0;
        // Pending breaks, jumps and loops hold times of the old pattern; left armed, they would
        // fire at the new place.
        ds->breakAt = ds->breakParam = 0;
        ds->jumpAt = ds->jumpParam = 0;
        ds->loopAt = ds->loopParam = ds->loopCount = 0;
    }
    TN_CLEAR_EFFECTS(ds);
    for (int32_t c = 0; c < ds->channelCount; c++) ds->channels[c]->active = 0;
    // Only replace the request that was taken: the host may have posted a
    // newer one meanwhile, which the next block then takes.
    int32_t taken = position;
    ds->posRequest.compare_exchange_strong(taken, -1, std::memory_order_relaxed);
}

void TN_ADVANCE_TICK(TnDataSpace* ds) {
    // Time is row x 256 + tick. At 6 ticks a row, 0x305 becomes 0x306 and is turned into 0x400
    // straight away.
    if (ds->rowHold == 0) {
        ds->songTime++;
        if ((ds->songTime & 0xFF) == ds->ticksPerRow) ds->songTime = (ds->songTime & ~0xFF) + 0x100;
    } else {
        // While rows are held, songTime stands still and rowHold counts instead, with the rows
        // left in its upper bytes. From 0x200 it goes 0x201 to 0x205, then 0x100, and after six
        // more ticks 0, when songTime moves again.
        ds->rowHold++;
        if ((ds->rowHold & 0xFF) == ds->ticksPerRow) ds->rowHold = (ds->rowHold & ~0xFF) - 0x100;
    }
}

void TN_RUN_QUEUE(TnDataSpace* ds, int32_t time) {
    TnSTQElem* elem = ds->currentElem;
    // An exhausted queue with nothing to replace it means the end of the song.
    if (elem == nullptr) {
        TnMarkSongEnded(ds);
        return;
    }
    while (elem != nullptr && elem->time < time) elem = elem->next;
    int cont = 1;
    // Elements older than time were skipped above without being run. From here each due command
    // runs in queue order.
    while (elem != nullptr && elem->time <= time) {
        uint32_t code = static_cast<uint32_t>(elem->command);
        // The unsigned comparison rejects negative codes as well as those past the table.
        if (code < static_cast<uint32_t>(kTnSTCmdLimit)) {
            int32_t number = elem->channel;
            TnChannel* ch =
                (number >= 0 && number < ds->channelCount) ? ds->channels[number] : nullptr;
            // The handler gets the addresses of elem and cont, so it can move the cursor or stop
            // the run. A handler that leaves elem null must also clear cont, because the step
            // below reads elem->next. ch is null when the channel field is out of range.
            ds->commandTable[code](ds, ch, &elem, &cont, elem->param);
        }
        if (!cont) break;
        elem = elem->next;
    }
    ds->currentElem = elem;
}

// Applies loop, jump and break, in that order, once their time has come; an At field of 0 means
// not armed. Each test uses the time passed in, so a control that rewrites songTime does not keep
// a later one from firing.
void TN_DELAYED_CONTROLS(TnDataSpace* ds, int32_t time) {
    bool fired = false;
    bool clear = false;
    if (ds->loopAt != 0 && ds->loopAt <= time) {
        // The count covers passes, not returns: with loopCount 3 the song goes back twice and the
        // third arrival disarms the loop.
        if (--ds->loopCount < 1) {
            ds->loopAt = 0;
        } else {
            ds->tickFrames = 0;
            ds->songTime = ds->loopParam & kTnSTParamPositionMask;
            clear |= (static_cast<uint32_t>(ds->loopParam) & kTnSTParamClearEffects) != 0;
            fired = true;
        }
    }
    if (ds->jumpAt != 0 && ds->jumpAt <= time) {
        int32_t target = ds->jumpParam & kTnSTParamPositionMask;
        // A jump backwards or to the current position starts the fade-out, so a song that repeats
        // itself comes to an end.
        if (target <= ds->position)
            ds->engineFlags.fetch_or(kTnFlagFading, std::memory_order_relaxed);
        ds->position = target;
        ds->songTime = ds->tickFrames = 0;
        ds->jumpAt = 0;
        clear |= (static_cast<uint32_t>(ds->jumpParam) & kTnSTParamClearEffects) != 0;
        fired = true;
    }
    if (ds->breakAt != 0 && ds->breakAt <= time) {
        ds->position++;
        ds->tickFrames = 0;
        ds->songTime = ds->breakParam & kTnSTParamPositionMask;
        ds->breakAt = 0;
        clear |= (static_cast<uint32_t>(ds->breakParam) & kTnSTParamClearEffects) != 0;
        fired = true;
    }
    if (fired) {
        // The old cursor belongs to the place just left, so it is rebuilt from the head of the
        // pattern. A break to row 16 sets songTime to 0x1000 and passes over the elements of rows
        // 0 to 15.
        TN_ENTER_POSITION(ds);
        TnSTQElem* elem = ds->patternHead;
        while (elem != nullptr &&
               static_cast<uint32_t>(elem->time) < static_cast<uint32_t>(ds->songTime))
            elem = elem->next;
        ds->currentElem = elem;
    }
    if (clear) TN_CLEAR_EFFECTS(ds);
}

}  // namespace

void TN_RESET_SEQUENCER(TnDataSpace* ds) {
    TnSoundTrack* track = ds->soundTrack;
    ds->position = 0;
    // Without positions the head is null, and the first queue run then marks the song as ended.
    ds->patternHead =
        (track != nullptr && track->positionCount > 0) ? TN_PATTERN_OF_POSITION(track, 0) : nullptr;
    ds->currentElem = ds->patternHead;
    ds->songTime = ds->tickFrames = ds->rowHold = 0;
    ds->breakAt = ds->breakParam = 0;
    ds->jumpAt = ds->jumpParam = 0;
    ds->loopAt = ds->loopParam = ds->loopCount = 0;
    ds->bpm.store(125, std::memory_order_relaxed);
    ds->ticksPerRow = 6;
    ds->songVolume.store(0x10000, std::memory_order_relaxed);
    ds->songVolLow = 0;
    ds->songVolHigh = 0x10000;
    ds->songSlideFlags = ds->songSlideStep = ds->songSlideTarget = 0;
    ds->fadeLevel.store(0x10000, std::memory_order_relaxed);
    ds->engineFlags.fetch_and(~(kTnFlagEnded | kTnFlagFading), std::memory_order_relaxed);
    // Both recomputations follow the volume, fade and tempo assignments so that they work on the
    // reset values.
    TN_RECOMPUTE_MASTER(ds);
    TN_RECOMPUTE_TEMPO(ds);
}

void TN_DBPROC(TnDataSpace* ds, int16_t* out, int32_t frames) {
    if (frames > ds->blockFrames) frames = ds->blockFrames;
    if (frames < 0) frames = 0;

    // Runs commands stamped -1, ahead of tick 0, even while playback is stopped.
    TN_RUN_QUEUE(ds, -1);
    // The renderers add into this buffer, so it must start at zero. When stopped or ended early,
    // the untouched part stays silent.
    std::memset(ds->mixBuffer, 0, sizeof(int32_t) * 2 * static_cast<size_t>(frames));

    if (TnLoad(ds->playing)) {
        // A relSpeed rebuild asked for by a tuning change while playing.
        if (ds->relSpeedRebuild.exchange(0, std::memory_order_acquire)) TN_BUILD_RELSPEED(ds);

        int32_t request = TnLoad(ds->posRequest);
        if (request > 0) TN_TAKE_POSREQUEST(ds, request);

        int32_t done = 0;
        int32_t silentPasses = 0;
        while (done < frames) {
            int32_t start = done;
            TnSTQElem* elem = ds->currentElem;
            // When the current element is already due, no frames are rendered and the pass goes
            // straight on to the commands.
            if (elem == nullptr || ds->songTime < elem->time) {
                int32_t length = TickFramesLeft(ds);
                int32_t remaining = frames - done;
                if (remaining < length) {
                    done += remaining;
                    ds->tickFrames += remaining;
                } else {
                    done += length;
                    ds->tickFrames = 0;
                    TN_ADVANCE_TICK(ds);
                }
            }
            if (done > start) {
                // The tick counter may already have moved on, but commands, slides and modulations
                // of the new tick run further down, so this span still sounds with the state of
                // the old one.
                RenderChannels(ds, start, done - start);
                silentPasses = 0;
            } else if (++silentPasses > kTnMaxSilentPasses) {
                TnMarkSongEnded(ds);
                break;
            }
            // A nonzero tickFrames means the block ended inside a tick, which the next block
            // resumes. At a boundary the delayed controls go first because they may move the
            // cursor that the queue run reads; slides and modulations then act on what the
            // commands set.
            if (ds->tickFrames == 0) {
                TN_DELAYED_CONTROLS(ds, ds->songTime);
                if (TnSongEnded(ds)) break;
                TN_RUN_QUEUE(ds, ds->songTime);
                if (TnSongEnded(ds)) break;
                TickBoundary(ds);
            }
        }
        ds->blockCount.fetch_add(1, std::memory_order_relaxed);
        FadeAfterBlock(ds);
    }
    TN_OUTPUT_STAGE(ds, out, frames);
}
