/*
 * Loads a song from an open file or a memory block: a cue table can be read on its own, and the
 * TNF song is a header followed by tagged chunks. Both kinds of input go through a Source, so one
 * chunk loop serves them. ReadChunks copies each chunk into its own block and ProcessChunk hands
 * it to the processor for its tag, which builds up the track in a LoadState. An element's info
 * chunk has to come before its data chunk, because the info sets the sizes that the data is
 * decoded against. References between elements stay plain numbers until the loop is over;
 * LinkElements then turns them into pointers and PrepareSamples readies the samples. The first
 * error ends the load and disposes of the half-built track, so the caller gets a complete track or
 * none.
 */
#include "music/tnfile.h"

#include <climits>
#include <cstring>

#include "common/bytes.h"
#include "common/kterrors.h"
#include "common/newptr.h"
#include "common/qstring.h"
#include "music/tncodec.h"

namespace {

// ---------------------------------------------------------------------------
// Sources: an open file or a block of memory, read front to back.

struct Source {
    // May return less than count at the end of the input. ReadExactly and ReadCues compare the
    // result with what they asked for and treat any difference as a failure.
    long (*read)(void* context, long count, void* buffer);  // bytes actually read
    // Asked only after a short read, to turn it into a result code.
    short (*shortReadError)(void* context);
    // Borrowed: an FIOHandle or a MemoryReader that belongs to the public entry point and has to
    // outlive the Source.
    void* context;
};

// The context is a pointer to the handle, not the handle itself, so FileSource can carry any
// FIOHandle through a void pointer.
long ReadFromFile(void* context, long count, void* buffer) {
    return FIORead(*static_cast<FIOHandle*>(context), count, buffer);
}

short FileShortReadError(void*) { return FIOErrorOr(kErrEOF); }

struct MemoryReader {
    const unsigned char* bytes;
    long length;
    // Offset of the next unread byte, between 0 and length. ReadFromMemory moves it on by what it
    // copied, so successive reads follow one another as they do in a file.
    long at;
};

// Clips the request to what is left instead of failing. With length 10 and at 8, a request for 4
// bytes copies 2 and returns 2, which the caller sees as a short read.
long ReadFromMemory(void* context, long count, void* buffer) {
    MemoryReader* memory = static_cast<MemoryReader*>(context);
    long available = memory->length - memory->at;
    if (count > available) count = available;
    // Also keeps memcpy from being called with a null block when the length is 0.
    if (count <= 0) return 0;
    std::memcpy(buffer, memory->bytes + memory->at, static_cast<size_t>(count));
    memory->at += count;
    return count;
}

short MemoryShortReadError(void*) { return kErrEOF; }

Source FileSource(FIOHandle* file) {
    Source source = {ReadFromFile, FileShortReadError, file};
    return source;
}

Source MemorySource(MemoryReader* memory) {
    Source source = {ReadFromMemory, MemoryShortReadError, memory};
    return source;
}

// All or nothing for the caller: a short read becomes the source's own error code. A count of 0
// succeeds without touching the source, which a chunk with no data relies on.
short ReadExactly(const Source& source, long count, void* buffer) {
    if (count <= 0) return kNoErr;
    if (source.read(source.context, count, buffer) != count)
        return source.shortReadError(source.context);
    return kNoErr;
}

// ---------------------------------------------------------------------------
// Cue header

short ReadCues(const Source& source, int32_t cues[kTnMusicCueSlots], long* headerBytes) {
    // Layout: a big-endian 32-bit count, then one big-endian 16-bit word per cue. Any short read
    // here gives kTnErrCuesIncomplete rather than the source's error code.
    unsigned char countBytes[4];
    if (source.read(source.context, 4, countBytes) != 4) return kTnErrCuesIncomplete;
    const int32_t count = static_cast<int32_t>(ReadBE32(countBytes));
    // Has to come before the entries are read, since entryBytes has room for kTnMusicCueSlots
    // words and no more.
    if (count > kTnMusicCueSlots) return kTnErrTooManyCues;
    // A negative count is taken as an empty table, not as an error.
    const int32_t entries = count > 0 ? count : 0;
    unsigned char entryBytes[2 * kTnMusicCueSlots];
    if (entries > 0 && source.read(source.context, 2 * entries, entryBytes) != 2 * entries) {
        return kTnErrCuesIncomplete;
    }
    // Stored numbers are one lower than the ones handed out: a stored 4 becomes 5. Slots from
    // entries upwards are not written, so the caller's values stay there.
    for (int32_t i = 0; i < entries; i++) cues[i] = ReadBE16(entryBytes + 2 * i) + 1;
    // Tells a memory caller where the song starts: with 3 cues it is 4 + 2 * 3 = 10 bytes in.
    if (headerBytes != nullptr) *headerBytes = 4 + 2 * entries;
    return kNoErr;
}

// ---------------------------------------------------------------------------
// Load state: the track being built and what the chunks said about it that
// the track has no field for.

// A growable table of longs kept beside one of the track's lists.
struct SideTable {
    int32_t* values;
    // Counted in slots, not in values: the block holds count * perSlot longs.
    int32_t count;
};

// Grows the table and never shrinks it. New slots are zero and old ones keep their values: going
// from 2 to 5 slots with 3 values each allocates 60 bytes and copies 24. The block moves when it
// grows, so a pointer into values must be taken after this call. If the allocation fails, the old
// table stays as it was.
short EnsureSideTable(SideTable* table, int32_t count, int32_t perSlot) {
    if (count <= table->count) return kNoErr;
    int32_t* fresh = static_cast<int32_t*>(NewPtrClear(count * perSlot * 4));
    if (fresh == nullptr) return kErrNoMem;
    if (table->values != nullptr) {
        std::memcpy(fresh, table->values, static_cast<size_t>(table->count) * perSlot * 4);
    }
    DisposePtr(table->values);
    table->values = fresh;
    table->count = count;
    return kNoErr;
}

const int kEnvelopeRefs = 3;  // volume, pan, pitch per instrument
enum { kRefVolume = 0, kRefPan = 1, kRefPitch = 2 };

// Owns the track and both tables until LoadSong hands the track over. It has to start zeroed, so
// that DisposeLoadState can run after a failure at any stage.
struct LoadState {
    TnSoundTrack* track;
    SideTable envelopeRefs;     // kEnvelopeRefs numbers per instrument slot
    SideTable reservedRecords;  // records reserved per pattern slot
};

// Serves success as well as failure: LoadSong clears track first when the caller has taken it, and
// then only the tables are freed.
void DisposeLoadState(LoadState* state) {
    DisposePtr(state->envelopeRefs.values);
    DisposePtr(state->reservedRecords.values);
    TnSTDispose(state->track);
}

// Fixed-size fields of an info chunk, all big-endian longs.
short ReadFields(TnByteCursor* cursor, int32_t* fields, int count) {
    // Checked for the whole group at once, so a chunk that is too short leaves the cursor unmoved
    // and no field is half read.
    if (TnCursorLeft(*cursor) < 4 * count) return kErrParam;
    for (int i = 0; i < count; i++) {
        fields[i] = static_cast<int32_t>(ReadBE32(cursor->data + cursor->at));
        cursor->at += 4;
    }
    return kNoErr;
}

short ReadCodec(TnByteCursor* cursor, uint32_t* codec) {
    if (TnCursorLeft(*cursor) < 4) return kErrParam;
    *codec = ReadBE32(cursor->data + cursor->at);
    cursor->at += 4;
    return kNoErr;
}

// Lists hold at most kTnMaxListSlots elements, so the highest valid number is one less. Keeping to
// it also means that number + 1 is a valid list size.
bool IsValidSlotNumber(int32_t number) { return number >= 0 && number < kTnMaxListSlots; }

// ---------------------------------------------------------------------------
// Element lists: every kind of element gets the same treatment through one
// small description of its list.

enum ElementKind { kInstruments, kSamples, kEnvelopes, kPatterns };

// Patterns are the default branch in this group of switches. A new element kind without its own
// case would be treated as a pattern in each of them.
int32_t ListCount(const TnSoundTrack* track, ElementKind kind) {
    switch (kind) {
    case kInstruments:
        return track->instrumentCount;
    case kSamples:
        return track->sampleCount;
    case kEnvelopes:
        return track->envelopeCount;
    default:
        return track->patternCount;
    }
}

// Does no range check of its own; HasElement compares the number with ListCount before it calls
// this.
void* ListSlot(const TnSoundTrack* track, ElementKind kind, int32_t number) {
    switch (kind) {
    case kInstruments:
        return track->instruments[number];
    case kSamples:
        return track->samples[number];
    case kEnvelopes:
        return track->envelopes[number];
    default:
        return track->patterns[number];
    }
}

// Clears the slot after freeing, so the reshape that follows does not carry a dangling pointer and
// a later dispose of the track does not free the element twice.
void DisposeSlot(TnSoundTrack* track, ElementKind kind, int32_t number) {
    switch (kind) {
    case kInstruments:
        TnSTDisposeInstrument(track->instruments[number]);
        track->instruments[number] = nullptr;
        break;
    case kSamples:
        TnSTDisposeSample(track->samples[number]);
        track->samples[number] = nullptr;
        break;
    case kEnvelopes:
        TnSTDisposeEnvelope(track->envelopes[number]);
        track->envelopes[number] = nullptr;
        break;
    default:
        TnSTDisposeQueue(track->patterns[number]);
        track->patterns[number] = nullptr;
        break;
    }
}

short ReshapeList(TnSoundTrack* track, ElementKind kind, int32_t count) {
    switch (kind) {
    case kInstruments:
        TnSTReshapeInstrumentList(track, count);
        break;
    case kSamples:
        TnSTReshapeSampleList(track, count);
        break;
    case kEnvelopes:
        TnSTReshapeEnvelopeList(track, count);
        break;
    default:
        TnSTReshapePatternList(track, count);
        break;
    }
    // The reshape calls return nothing; their outcome is picked up from TnSTError, so no other
    // TnST call may come between.
    return TnSTError();
}

// Only instruments and patterns have values beside the track. Callers grow these tables before the
// list itself, so a slot added to the list already has its side values.
short GrowSideTables(LoadState* state, ElementKind kind, int32_t count) {
    if (kind == kInstruments) return EnsureSideTable(&state->envelopeRefs, count, kEnvelopeRefs);
    if (kind == kPatterns) return EnsureSideTable(&state->reservedRecords, count, 1);
    return kNoErr;
}

// A gestalt chunk sizes its list. Elements that fall off the end are
// disposed first: the list reshape keeps only pointers.
short SetListSize(LoadState* state, ElementKind kind, int32_t count) {
    if (count < 0 || count > kTnMaxListSlots) return kErrParam;
    short err = GrowSideTables(state, kind, count);
    if (err != kNoErr) return err;
    // Grow first so that a failed allocation leaves every element in place.
    const int32_t old = ListCount(state->track, kind);
    if (count > old) return ReshapeList(state->track, kind, count);
    // Going from 10 slots to 6 disposes elements 6 to 9. The side tables keep their old length;
    // values left there are written again by the info chunk that refills the slot.
    for (int32_t i = count; i < old; i++) DisposeSlot(state->track, kind, i);
    return ReshapeList(state->track, kind, count);
}

// Info chunks grow their list to hold their element.
short GrowListFor(LoadState* state, ElementKind kind, int32_t number) {
    // Refuses negative and oversized numbers before they are used as an index. After success the
    // info processors can index the list with the number directly.
    if (!IsValidSlotNumber(number)) return kErrParam;
    if (number < ListCount(state->track, kind)) return kNoErr;
    short err = GrowSideTables(state, kind, number + 1);
    // An info for element 7 in a list of 4 makes the list 8 long. The gestalt chunk is therefore
    // optional, and an info never makes a list shorter.
    if (err == kNoErr) err = ReshapeList(state->track, kind, number + 1);
    return err;
}

// Data chunks need their element to exist already.
bool HasElement(const LoadState& state, ElementKind kind, int32_t number) {
    return number >= 0 && number < ListCount(state.track, kind) &&
           ListSlot(state.track, kind, number) != nullptr;
}

// ---------------------------------------------------------------------------
// Chunk processors

short ProcessGestalt(LoadState* state, ElementKind kind, TnByteCursor* cursor) {
    int32_t highest;
    const short err = ReadFields(cursor, &highest, 1);
    if (err != kNoErr) return err;
    // The chunk stores the highest element number, not the count: 9 means 10 slots and -1 an empty
    // list. The range check also keeps the + 1 below from overflowing.
    if (highest < -1 || highest >= kTnMaxListSlots) return kErrParam;
    return SetListSize(state, kind, highest + 1);
}

// Fills gTnPCT0CommandTable, which is global and outlives the load. ProcessPatternData reads it as
// it decodes, so this chunk must come before the PCT0 patterns that use its commands.
short ProcessCodecData(TnByteCursor* cursor) {
    uint32_t codec;
    short err = ReadCodec(cursor, &codec);
    if (err != kNoErr) return err;
    if (codec != kTnCodecPCT0 || TnCursorLeft(*cursor) < 1) return kErrParam;
    const int count = cursor->data[cursor->at++];
    if (TnCursorLeft(*cursor) < 4 * count) return kErrParam;
    for (int i = 0; i < count; i++) {
        // The table entries are little-endian, unlike the chunk's codec word and the other fields
        // read directly here.
        gTnPCT0CommandTable[i] = static_cast<int32_t>(ReadLE32(cursor->data + cursor->at));
        cursor->at += 4;
    }
    return kNoErr;
}

short ProcessInstrumentInfo(LoadState* state, TnByteCursor* cursor) {
    // The order is the order of the longs in the chunk, since ReadFields fills f by position.
    // Moving a name moves the field that is read.
    enum {
        kNumber,
        kFadeOut,
        kVibOn,
        kVibWave,
        kVibDepth,
        kVibRate,
        kVibSweep,
        kTremOn,
        kTremWave,
        kTremDepth,
        kTremRate,
        kTremSweep,
        kVolEnv,
        kPanEnv,
        kPitchEnv,
        kSpare,
        kFieldCount
    };
    int32_t f[kFieldCount];
    short err = ReadFields(cursor, f, kFieldCount);
    if (err == kNoErr) err = GrowListFor(state, kInstruments, f[kNumber]);
    if (err != kNoErr) return err;
    TnSoundTrack* track = state->track;
    // A second info for the same number updates the instrument in place, so a sample map read
    // earlier survives.
    if (track->instruments[f[kNumber]] == nullptr) {
        track->instruments[f[kNumber]] = TnSTNewInstrument();
        if (track->instruments[f[kNumber]] == nullptr) return TnSTError();
    }
    TnInstrument* instrument = track->instruments[f[kNumber]];
    instrument->fadeOutSpeed = f[kFadeOut];
    instrument->vibratoOn = f[kVibOn];
    instrument->vibratoWave = f[kVibWave];
    instrument->vibratoDepth = f[kVibDepth];
    instrument->vibratoRate = f[kVibRate];
    instrument->vibratoSweep = f[kVibSweep];
    // The five values after the vibrato sit where the tremolo's would: our
    // writer puts the automatic tremolo there, so it is kept.
    instrument->tremoloOn = f[kTremOn];
    instrument->tremoloWave = f[kTremWave];
    instrument->tremoloDepth = f[kTremDepth];
    instrument->tremoloRate = f[kTremRate];
    instrument->tremoloSweep = f[kTremSweep];
    // Kept as numbers because the envelopes may come later in the file. The pointer is worked out
    // only now, as GrowListFor above may have moved the table.
    int32_t* refs = state->envelopeRefs.values + f[kNumber] * kEnvelopeRefs;
    refs[kRefVolume] = f[kVolEnv];
    refs[kRefPan] = f[kPanEnv];
    refs[kRefPitch] = f[kPitchEnv];
    return kNoErr;
}

short ProcessInstrumentMap(LoadState* state, TnByteCursor* cursor) {
    int32_t number;
    uint32_t codec;
    short err = ReadFields(cursor, &number, 1);
    if (err == kNoErr) err = ReadCodec(cursor, &codec);
    if (err != kNoErr) return err;
    if (!HasElement(*state, kInstruments, number) || codec != kTnCodecIMC0) return kErrParam;
    // Decoded into a local array first, so a failed decode leaves the instrument's map as it was.
    // The numbers are not range-checked here; LinkElements gives an entry outside the sample list
    // a null sample.
    int32_t numbers[kTnSTSampleMapSize];
    err = TnDecodeIMC0(cursor, numbers);
    if (err != kNoErr) return err;
    TnInstrument* instrument = state->track->instruments[number];
    for (int i = 0; i < kTnSTSampleMapSize; i++) instrument->sampleMap[i].sampleNumber = numbers[i];
    return kNoErr;
}

// The data must lie within the sample and a loop within the data: the loop
// guard writes at the loop end, the renderer wraps between the two points.
bool IsPlayableSampleInfo(int32_t frames, uint32_t loopFlags, int32_t loopStart, int32_t loopEnd) {
    // Lengths are kept in bytes at 2 per frame, so the limit keeps frames * 2 within an int with
    // at least 8 to spare: the largest value, 1073741819 frames, gives 2147483638 bytes. Since
    // loopEnd may not exceed frames, the doubled loop points fit too.
    if (frames < 0 || frames > (INT_MAX - 8) / 2) return false;
    if ((loopFlags & (kTnSTLoopForward | kTnSTLoopPingPong)) == 0) return true;
    // A loop of length 0 passes, and so does one that ends exactly at the last frame.
    return loopStart >= 0 && loopStart <= loopEnd && loopEnd <= frames;
}

// Where block is set, it is the allocation to free and data is merely cleared; otherwise data is
// an allocation of its own. Freeing both would be wrong, so sample data should be released through
// here.
void DropSampleData(TnSample* sample) {
    if (sample->block != nullptr) {
        DisposePtr(sample->block);
    } else {
        DisposePtr(sample->data);
    }
    sample->block = nullptr;
    sample->data = nullptr;
}

short ProcessSampleInfo(LoadState* state, TnByteCursor* cursor) {
    enum {
        kNumber,
        kFrames,
        kLoopFlags,
        kLoopStart,
        kLoopEnd,
        kVolume,
        kPan,
        kRate,
        kBaseNote,
        kFieldCount
    };
    int32_t f[kFieldCount];
    short err = ReadFields(cursor, f, kFieldCount);
    if (err != kNoErr) return err;
    const uint32_t loopFlags = static_cast<uint32_t>(f[kLoopFlags]);
    // Checked before the list grows, so a bad info changes nothing in the track.
    if (!IsPlayableSampleInfo(f[kFrames], loopFlags, f[kLoopStart], f[kLoopEnd])) return kErrParam;
    err = GrowListFor(state, kSamples, f[kNumber]);
    if (err != kNoErr) return err;
    TnSoundTrack* track = state->track;
    if (track->samples[f[kNumber]] == nullptr) {
        // A sample comes back even when only its step table failed; it then
        // sits in its slot so that disposing the track frees it.
        track->samples[f[kNumber]] = TnSTNewSample();
        err = TnSTError();
        if (err != kNoErr) return err;
        if (track->samples[f[kNumber]] == nullptr) return kErrNoMem;
    }
    TnSample* sample = track->samples[f[kNumber]];
    // Data read for an earlier info would not match the new length.
    DropSampleData(sample);
    // From here on the sample counts bytes, not frames. 1000 frames looping from 200 to 900 become
    // length 2000, loopStart 400, loopEnd 1800 and loopLength 1400.
    sample->length = f[kFrames] * 2;
    sample->loopFlags = loopFlags;
    // Loop points of a sample without loop play no part and are not
    // checked, so they are not kept either.
    const bool looped = (loopFlags & (kTnSTLoopForward | kTnSTLoopPingPong)) != 0;
    sample->loopStart = looped ? f[kLoopStart] * 2 : 0;
    sample->loopEnd = looped ? f[kLoopEnd] * 2 : 0;
    sample->loopLength = sample->loopEnd - sample->loopStart;
    sample->defaultVolume = f[kVolume];
    sample->defaultPan = f[kPan];
    sample->rate = static_cast<uint32_t>(f[kRate]);
    sample->baseNote = f[kBaseNote];
    return kNoErr;
}

short ProcessSampleData(LoadState* state, TnByteCursor* cursor) {
    int32_t number;
    uint32_t codec;
    short err = ReadFields(cursor, &number, 1);
    if (err == kNoErr) err = ReadCodec(cursor, &codec);
    if (err != kNoErr) return err;
    if (!HasElement(*state, kSamples, number)) return kErrParam;
    TnSample* sample = state->track->samples[number];
    // The info stored the length in bytes, so halving gives back its frame count. The chunk has no
    // count of its own, which is why the info must come first.
    const int32_t frames = sample->length / 2;
    if (codec != kTnCodecPCM1 && codec != kTnCodecPCM2) return kErrParam;
    // Both codecs read a payload whose size follows from the frame count, so a chunk that is too
    // short is turned down before anything is allocated.
    if (TnCursorLeft(*cursor) < TnPCMPayloadBytes(codec, frames)) return kErrParam;
    int16_t* data = static_cast<int16_t*>(NewPtrClear(frames * 2));
    if (data == nullptr) return kErrNoMem;
    err = TnDecodePCM(codec, cursor, frames, data);
    if (err != kNoErr) {
        DisposePtr(data);
        return err;
    }
    // Old data goes only once the new data is decoded in full. A sample can thus be sent twice,
    // and the last data chunk counts.
    DropSampleData(sample);
    sample->data = data;
    return kNoErr;
}

short ProcessEnvelopeInfo(LoadState* state, TnByteCursor* cursor) {
    enum {
        kNumber,
        kSustainStart,
        kSustainEnd,
        kLoopStart,
        kLoopEnd,
        kFlags,
        kReserved,
        kPoints,
        kFieldCount
    };
    int32_t f[kFieldCount];
    short err = ReadFields(cursor, f, kFieldCount);
    if (err != kNoErr) return err;
    // The envelope's position jumps back to these starts; one below 0 would
    // send playback before the first point.
    if (f[kPoints] < 0) return kErrParam;
    // A start is checked only while its flag is on; with the flag off, any value is accepted and
    // stored.
    if ((f[kFlags] & kTnSTEnvSustainOn) && f[kSustainStart] < 0) return kErrParam;
    if ((f[kFlags] & kTnSTEnvLoopOn) && f[kLoopStart] < 0) return kErrParam;
    err = GrowListFor(state, kEnvelopes, f[kNumber]);
    if (err != kNoErr) return err;
    TnSoundTrack* track = state->track;
    if (track->envelopes[f[kNumber]] == nullptr) {
        track->envelopes[f[kNumber]] = TnSTNewEnvelope();
        if (track->envelopes[f[kNumber]] == nullptr) return TnSTError();
    }
    TnEnvelope* envelope = track->envelopes[f[kNumber]];
    DisposePtr(envelope->points);  // points of an earlier info no longer fit
    // Until the data chunk arrives, the envelope has a count but no points.
    // CheckEnvelopesHavePoints refuses the song if it stays that way.
    envelope->points = nullptr;
    envelope->sustainStart = f[kSustainStart];
    envelope->sustainEnd = f[kSustainEnd];
    envelope->envLoopStart = f[kLoopStart];
    envelope->envLoopEnd = f[kLoopEnd];
    envelope->envFlags = f[kFlags];
    envelope->envReserved = f[kReserved];
    envelope->pointCount = f[kPoints];
    return kNoErr;
}

short ProcessEnvelopeData(LoadState* state, TnByteCursor* cursor) {
    int32_t number;
    uint32_t codec;
    short err = ReadFields(cursor, &number, 1);
    if (err == kNoErr) err = ReadCodec(cursor, &codec);
    if (err != kNoErr) return err;
    if (!HasElement(*state, kEnvelopes, number)) return kErrParam;
    TnEnvelope* envelope = state->track->envelopes[number];
    // The point count comes from the envelope's info; the data chunk carries only the number, the
    // codec and the payload.
    const int32_t count = envelope->pointCount;
    const int64_t needed = TnEnvelopePayloadBytes(codec, count);
    // A payload size of 0 is refused for every codec except EC04, which goes on to the decoder.
    if (needed == 0 && codec != kTnCodecEC04) return kErrParam;  // unknown codec
    if (TnCursorLeft(*cursor) < needed) return kErrParam;
    int32_t* points = static_cast<int32_t*>(NewPtrClear(count * 4));
    if (points == nullptr) return kErrNoMem;
    err = TnDecodeEnvelope(codec, cursor, count, points);
    if (err != kNoErr) {
        DisposePtr(points);
        return err;
    }
    DisposePtr(envelope->points);
    envelope->points = points;
    return kNoErr;
}

short ProcessPatternInfo(LoadState* state, TnByteCursor* cursor) {
    int32_t f[2];  // pattern number, records to reserve
    short err = ReadFields(cursor, f, 2);
    if (err != kNoErr) return err;
    // At least one record, because the pattern needs a head even while it is empty.
    if (f[1] < 1 || f[1] > kTnMaxQueueRecords) return kErrParam;
    err = GrowListFor(state, kPatterns, f[0]);
    if (err != kNoErr) return err;
    // Allocated before the old pattern is disposed, so running out of memory leaves the slot with
    // what it had.
    TnSTQElem* records = TnSTNewQueue(f[1]);
    if (records == nullptr) return TnSTError();
    // Until its data arrives the pattern is a lone head owning the block.
    TnLinkQueue(records, 1);
    TnSTDisposeQueue(state->track->patterns[f[0]]);
    state->track->patterns[f[0]] = records;
    // The capacity of the block, which ProcessPatternData passes to the decoders as their limit.
    // The linked queue does not show it, since only the head is linked for now.
    state->reservedRecords.values[f[0]] = f[1];
    return kNoErr;
}

// Works in two passes: the first measures the expanded size, the second expands into a temporary
// block of exactly that size. The byte planes are then turned into records in the pattern's own
// block, and the temporary block is freed whether or not that worked.
short DecodePCT1(TnByteCursor* cursor, TnSTQElem* records, int32_t reserved, int32_t* written) {
    int32_t bytes;
    short err = TnMeasurePCT1(*cursor, &bytes);
    if (err != kNoErr) return err;
    // The expanded data must hold at least one whole record, and the next check keeps the number
    // of whole records within the reservation.
    if (bytes < kTnPCT1RecordBytes) return kErrFormat;
    if (bytes / kTnPCT1RecordBytes > reserved) return kErrParam;
    unsigned char* planes = static_cast<unsigned char*>(NewPtrClear(bytes));
    if (planes == nullptr) return kErrNoMem;
    err = TnExpandPCT1(*cursor, planes, bytes);
    if (err == kNoErr) err = TnPlanesToRecords(planes, bytes, records, reserved, written);
    DisposePtr(planes);
    return err;
}

short ProcessPatternData(LoadState* state, TnByteCursor* cursor) {
    int32_t number;
    uint32_t codec;
    short err = ReadFields(cursor, &number, 1);
    if (err == kNoErr) err = ReadCodec(cursor, &codec);
    if (err != kNoErr) return err;
    if (!HasElement(*state, kPatterns, number)) return kErrParam;
    if (codec != kTnCodecPCT0 && codec != kTnCodecPCT1) return kErrParam;
    // Decoding writes straight into the block reserved by the info, so a pattern is never
    // reallocated here and a second data chunk overwrites the first.
    TnSTQElem* records = state->track->patterns[number];
    const int32_t reserved = state->reservedRecords.values[number];
    int32_t written = 0;
    if (codec == kTnCodecPCT0) {
        err = TnDecodePCT0(cursor, gTnPCT0CommandTable, records, reserved, &written);
    } else {
        err = DecodePCT1(cursor, records, reserved, &written);
    }
    // A failed decode leaves a lone head again, so disposal frees one block.
    TnLinkQueue(records, err == kNoErr ? written : 1);
    return err;
}

short ProcessSequenceInfo(LoadState* state, TnByteCursor* cursor) {
    int32_t f[2];  // sequence number, positions
    short err = ReadFields(cursor, f, 2);
    if (err != kNoErr) return err;
    // A song has one sequence, number 0. Zero positions are accepted.
    if (f[0] != 0 || f[1] < 0 || f[1] > kTnMaxQueueRecords) return kErrParam;
    TnSTReshapePositionList(state->track, f[1]);
    return TnSTError();
}

short ProcessSequenceData(LoadState* state, TnByteCursor* cursor) {
    int32_t number;
    uint32_t codec;
    short err = ReadFields(cursor, &number, 1);
    if (err == kNoErr) err = ReadCodec(cursor, &codec);
    if (err != kNoErr) return err;
    if (number != 0 || codec != kTnCodecSCT0) return kErrParam;
    // Decodes as many positions as the sequence info set up, so that info has to come first.
    return TnDecodeSCT0(cursor, state->track->positionCount, state->track->positions);
}

// An unknown tag is no error: ReadChunks steps over the chunk by its size, so such a chunk costs
// nothing but the read. A processor may also leave bytes at the end of its chunk unread.
short ProcessChunk(LoadState* state, uint32_t id, TnByteCursor* cursor) {
    switch (id) {
    case TnFourCC('C', 'O', 'D', 'D'):
        return ProcessCodecData(cursor);
    case TnFourCC('I', 'N', 'S', 'G'):
        return ProcessGestalt(state, kInstruments, cursor);
    case TnFourCC('I', 'N', 'S', 'I'):
        return ProcessInstrumentInfo(state, cursor);
    case TnFourCC('I', 'N', 'S', 'M'):
        return ProcessInstrumentMap(state, cursor);
    case TnFourCC('S', 'M', 'P', 'G'):
        return ProcessGestalt(state, kSamples, cursor);
    case TnFourCC('S', 'M', 'P', 'I'):
        return ProcessSampleInfo(state, cursor);
    case TnFourCC('S', 'M', 'P', 'D'):
        return ProcessSampleData(state, cursor);
    case TnFourCC('E', 'N', 'V', 'G'):
        return ProcessGestalt(state, kEnvelopes, cursor);
    case TnFourCC('E', 'N', 'V', 'I'):
        return ProcessEnvelopeInfo(state, cursor);
    case TnFourCC('E', 'N', 'V', 'D'):
        return ProcessEnvelopeData(state, cursor);
    case TnFourCC('P', 'A', 'T', 'G'):
        return ProcessGestalt(state, kPatterns, cursor);
    case TnFourCC('P', 'A', 'T', 'I'):
        return ProcessPatternInfo(state, cursor);
    case TnFourCC('P', 'A', 'T', 'D'):
        return ProcessPatternData(state, cursor);
    case TnFourCC('S', 'E', 'Q', 'I'):
        return ProcessSequenceInfo(state, cursor);
    case TnFourCC('S', 'E', 'Q', 'D'):
        return ProcessSequenceData(state, cursor);
    default:
        return kNoErr;  // "SEQG" and chunks of later versions
    }
}

// ---------------------------------------------------------------------------
// Linking and preparation

TnEnvelope* EnvelopeByNumber(const TnSoundTrack* track, int32_t number) {
    // A number outside the list, such as -1, means that the instrument has no envelope of that
    // kind.
    if (number < 0 || number >= track->envelopeCount) return nullptr;
    return track->envelopes[number];
}

// The engine reads an envelope's points from the first tick on: an envelope
// whose data never came (or that has none) cannot be played.
short CheckEnvelopesHavePoints(const TnSoundTrack* track) {
    for (int32_t i = 0; i < track->envelopeCount; i++) {
        const TnEnvelope* envelope = track->envelopes[i];
        // Empty slots are fine, since EnvelopeByNumber gives null for them. An envelope that
        // exists must be complete, even if no instrument uses it.
        if (envelope != nullptr && (envelope->pointCount < 1 || envelope->points == nullptr)) {
            return kErrParam;
        }
    }
    return kNoErr;
}

// Has to run after the last chunk: a later gestalt chunk can dispose of elements and a later info
// can add them, so pointers taken earlier could dangle or be missing.
void LinkElements(LoadState* state) {
    TnSoundTrack* track = state->track;
    for (int32_t i = 0; i < track->instrumentCount; i++) {
        TnInstrument* instrument = track->instruments[i];
        if (instrument == nullptr) continue;
        for (int n = 0; n < kTnSTSampleMapSize; n++) {
            TnSampleMapEntry& entry = instrument->sampleMap[n];
            // With 5 samples the valid numbers are 0 to 4, so a map entry of 5 gets a null sample.
            // An empty slot within the list gives null as well.
            const bool inList = entry.sampleNumber >= 0 && entry.sampleNumber < track->sampleCount;
            entry.sample = inList ? track->samples[entry.sampleNumber] : nullptr;
        }
        const int32_t* refs = state->envelopeRefs.values + i * kEnvelopeRefs;
        instrument->volEnvelope = EnvelopeByNumber(track, refs[kRefVolume]);
        instrument->panEnvelope = EnvelopeByNumber(track, refs[kRefPan]);
        instrument->pitchEnvelope = EnvelopeByNumber(track, refs[kRefPitch]);
    }
}

short PrepareSamples(TnSoundTrack* track) {
    for (int32_t i = 0; i < track->sampleCount; i++) {
        if (track->samples[i] == nullptr) continue;
        // Works on the sample object in place, so the pointers that LinkElements has just stored
        // stay valid.
        const short err = TnSTOptimizeSampleFirstTime(track->samples[i]);
        if (err != kNoErr) return err;
    }
    return kNoErr;
}

// ---------------------------------------------------------------------------
// The chunk loop

short ReadChunks(const Source& source, int64_t songBytes, LoadState* state) {
    // Counted from the start of the song header, in 64 bits because the song size and a chunk size
    // can each come close to 4 GB.
    int64_t at = kTnTNF3HeaderBytes;
    // Stops at the song's stated size, not at the end of the input, so data may follow the song.
    while (at < songBytes) {
        unsigned char header[kTnChunkHeaderBytes];
        short err = ReadExactly(source, kTnChunkHeaderBytes, header);
        if (err != kNoErr) return err;
        at += kTnChunkHeaderBytes;
        const uint32_t id = ReadBE32(header);
        const uint32_t size = ReadBE32(header + 4);
        // A chunk reaching past the song's end is damaged: what follows the
        // song is not ours to read.
        if (size > static_cast<uint64_t>(songBytes - at > 0 ? songBytes - at : 0) ||
            size > static_cast<uint32_t>(INT_MAX - kTnChunkHeaderBytes)) {
            return kErrFormat;
        }
        unsigned char* data =
            static_cast<unsigned char*>(NewPtrClear(static_cast<int>(size) + kTnChunkHeaderBytes));
        if (data == nullptr) return kErrNoMem;
        err = ReadExactly(source, static_cast<long>(size), data);
        if (err == kNoErr) {
            TnByteCursor cursor = TnMakeCursor(data, static_cast<int32_t>(size));
            err = ProcessChunk(state, id, &cursor);
        }
        // Freed before the error is looked at, so both outcomes release it. Processors must copy
        // what they want to keep.
        DisposePtr(data);
        if (err != kNoErr) return err;
        // Moves on by the stated size, however much of the chunk its processor used.
        at += size;
    }
    return kNoErr;
}

short LoadSong(const Source& source, QString* text, TnSoundTrack** trackOut) {
    // Text is only emptied, even when the load then fails; nothing read from the song is put into
    // it.
    if (text != nullptr) text->Copy(nullptr, 0);
    unsigned char header[kTnTNF3HeaderBytes];
    short err = ReadExactly(source, kTnTNF3HeaderBytes, header);
    if (err != kNoErr) return err;
    const int32_t version = static_cast<int32_t>(ReadBE32(header + 8));
    // The version is compared as a signed number: 0 and below are accepted, anything above is
    // refused.
    if (ReadBE32(header) != kTnTNF3Magic || version > 0) return kErrFormat;
    // The size counts from the end of its own field: the song spans 8 + size.
    const int64_t songBytes = 8 + static_cast<int64_t>(ReadBE32(header + 4));
    // Without a place for the track, the call is just a check of the header.
    if (trackOut == nullptr) return kNoErr;

    LoadState state = {};
    state.track = TnSTNew();
    if (state.track == nullptr) return TnSTError();
    err = ReadChunks(source, songBytes, &state);
    // Comes before linking, so that no instrument is ever given an envelope without points.
    if (err == kNoErr) err = CheckEnvelopesHavePoints(state.track);
    if (err == kNoErr) {
        LinkElements(&state);
        err = PrepareSamples(state.track);
    }
    if (err != kNoErr) {
        DisposeLoadState(&state);
        return err;
    }
    *trackOut = state.track;
    state.track = nullptr;
    DisposeLoadState(&state);
    return kNoErr;
}

}  // namespace

// Reads from wherever the file stands; nothing here seeks. The Source points at this function's
// own copy of the handle, which lasts as long as the call.
short TnReadMusicCues(FIOHandle file, int32_t cues[kTnMusicCueSlots]) {
    if (cues == nullptr) return kErrParam;
    return ReadCues(FileSource(&file), cues, nullptr);
}

// A null block is allowed if length is 0; it then fails as an incomplete cue table rather than as
// a bad parameter. headerBytes may be null and is written only on success.
short TnReadMusicCuesFromMemory(const void* bytes, long length, int32_t cues[kTnMusicCueSlots],
                                long* headerBytes) {
    if (cues == nullptr || (bytes == nullptr && length > 0) || length < 0) return kErrParam;
    MemoryReader memory = {static_cast<const unsigned char*>(bytes), length, 0};
    return ReadCues(MemorySource(&memory), cues, headerBytes);
}

short TnSTLoadFromTNF(FIOHandle file, QString* text, TnSoundTrack** trackOut) {
    return LoadSong(FileSource(&file), text, trackOut);
}

// bytes must point at the song header itself, not at a cue table in front of it. The block is only
// read, and can be freed after the call because chunks are copied before they are processed.
short TnSTLoadFromTNFMemory(const void* bytes, long length, QString* text,
                            TnSoundTrack** trackOut) {
    if ((bytes == nullptr && length > 0) || length < 0) return kErrParam;
    MemoryReader memory = {static_cast<const unsigned char*>(bytes), length, 0};
    return LoadSong(MemorySource(&memory), text, trackOut);
}

// Expects the cue table with the song directly behind it: after 3 cues the song is read from byte
// 10, with length - 10 bytes to go. If the song then fails to load, cues has already been filled.
short TnLoadMusicFileFromMemory(const void* bytes, long length, int32_t cues[kTnMusicCueSlots],
                                TnSoundTrack** trackOut) {
    long headerBytes = 0;
    short err = TnReadMusicCuesFromMemory(bytes, length, cues, &headerBytes);
    if (err != kNoErr) return err;
    return TnSTLoadFromTNFMemory(static_cast<const unsigned char*>(bytes) + headerBytes,
                                 length - headerBytes, nullptr, trackOut);
}
