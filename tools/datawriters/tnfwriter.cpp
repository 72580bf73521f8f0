/*
 * Encodes a song held in memory as a TNF3 stream of chunks, and can put a list of cue positions in
 * front of it. The song is first checked for loop bounds, references, order and ranges; the chunk
 * writers rely on those checks and do not repeat them. One table of frequent command codes is then
 * chosen for the whole song, and the PCT0 patterns refer to it by index. Samples, envelopes,
 * instruments, patterns and the sequence each become an info chunk and a data chunk, the latter
 * opening with the element's number and a codec id. Output is built in local buffers, so a failure
 * leaves the caller's vector unchanged.
 */
#include "tools/datawriters/tnfwriter.h"

#include <algorithm>
#include <map>

#include "common/bytes.h"
#include "common/kterrors.h"

namespace {

typedef std::vector<unsigned char> ByteVec;

const int kPCT0TableEntries = 0xFE;  // command bytes 0..0xFD index the table
// Stands where a channel step would otherwise begin. TnfWriter_PutVLQ gives no number a first byte
// of 0x80, because the top group is non-zero whenever more than one byte is needed, so the two
// cannot be confused.
const unsigned char kPCT0RowEnd = 0x80;
// This mark and 0xFE below take the place of a command byte, which is why table indexes must stop
// at 0xFD.
const unsigned char kPCT0GroupEnd = 0xFF;
const unsigned char kPCT0ExplicitCode = 0xFE;
const int kPCT1RecordBytes = 10;
const int kPCT1MaxLength = 255;
// A distance shares its byte with two marks, 0x00 for a literal and 0xFF for a run, so only 1 to
// 0xFE is left for it.
const int kPCT1MaxDistance = 0xFE;
// Cues count from 1 and are stored less 1 in 16 bits: 65536 becomes 0xFFFF, the largest value that
// fits.
const int32_t kMaxCuePosition = 65536;

void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

void PutBE32(ByteVec* out, uint32_t value) {
    unsigned char bytes[4];
    WriteBE32(bytes, value);
    out->insert(out->end(), bytes, bytes + 4);
}

// Negative values go out in two's complement, so -1 becomes FF FF FF FF.
void PutSigned(ByteVec* out, int32_t value) { PutBE32(out, static_cast<uint32_t>(value)); }

void PutId(ByteVec* out, const char* id) { out->insert(out->end(), id, id + 4); }

// The size field counts the payload alone, without the eight bytes of id and size, and an odd
// payload gets no padding.
void PutChunk(ByteVec* out, const char* id, const ByteVec& payload) {
    PutId(out, id);
    PutBE32(out, static_cast<uint32_t>(payload.size()));
    out->insert(out->end(), payload.begin(), payload.end());
}

// -1 passes whatever the count, even for an empty list. Other negative numbers are ruled out
// before the cast, which would turn them into huge unsigned values.
bool IsReference(int32_t number, size_t count) {
    return number == -1 || (number >= 0 && static_cast<size_t>(number) < count);
}

// ---------------------------------------------------------------------------
// Checks: everything the loader would refuse, said in words.

short CheckSamples(const TnfSongRec& song, std::string* error) {
    for (size_t i = 0; i < song.samples.size(); i++) {
        const TnfSampleRec& sample = song.samples[i];
        const int64_t frames = static_cast<int64_t>(sample.frames.size());
        // Loop bounds are checked only when one of the two low flag bits is set. The end is
        // exclusive: with 100 frames, 0..100 passes, while 100..100 and 0..101 are refused.
        const bool looped = (sample.loopFlags & 3) != 0;
        // The SMPD payload is 8 bytes of number and codec id plus up to 2 bytes per frame; this
        // limit keeps that total within a signed 32-bit size.
        if (frames > (INT32_MAX - 8) / 2 ||
            (looped && (sample.loopStart < 0 || sample.loopStart >= sample.loopEnd ||
                        sample.loopEnd > frames))) {
            SetError(error, "sample " + std::to_string(i) + ": loop " +
                                std::to_string(sample.loopStart) + ".." +
                                std::to_string(sample.loopEnd) + " does not lie within its " +
                                std::to_string(frames) + " frames");
            return kErrParam;
        }
    }
    return kNoErr;
}

short CheckEnvelopes(const TnfSongRec& song, std::string* error) {
    for (size_t i = 0; i < song.envelopes.size(); i++) {
        const TnfEnvelopeRec& envelope = song.envelopes[i];
        // A start is tested only when its flag is on (0x10 for sustain, 1 for loop); with the flag
        // off, a negative start passes and is written as it is.
        const bool badSustain = (envelope.flags & 0x10) && envelope.sustainStart < 0;
        const bool badLoop = (envelope.flags & 1) && envelope.loopStart < 0;
        // PutEnvelope reads the smallest point without testing for an empty list, so at least one
        // point is a precondition for it.
        if (envelope.points.empty() || badSustain || badLoop) {
            SetError(error, "envelope " + std::to_string(i) +
                                ": needs at least one point and sustain/loop starts from 0");
            return kErrParam;
        }
    }
    return kNoErr;
}

short CheckInstruments(const TnfSongRec& song, std::string* error) {
    const size_t envelopes = song.envelopes.size();
    for (size_t i = 0; i < song.instruments.size(); i++) {
        const TnfInstrumentRec& instrument = song.instruments[i];
        bool valid = IsReference(instrument.volEnvelope, envelopes) &&
                     IsReference(instrument.panEnvelope, envelopes) &&
                     IsReference(instrument.pitchEnvelope, envelopes);
        for (int n = 0; n < kTnfSampleMapSize; n++) {
            valid = valid && IsReference(instrument.sampleMap[n], song.samples.size());
        }
        if (!valid) {
            SetError(error, "instrument " + std::to_string(i) +
                                " refers to a sample or envelope the song does not have");
            return kErrParam;
        }
    }
    return kNoErr;
}

// PutPCT0 writes times as unsigned steps from the previous row, so times may repeat but must not
// fall. The column codec has fixed widths instead: 3 bytes for the time, 1 for the channel and 2
// for the command, and values beyond them would lose their high bits.
short CheckPatterns(const TnfSongRec& song, std::string* error) {
    for (size_t i = 0; i < song.patterns.size(); i++) {
        const TnfPatternRec& pattern = song.patterns[i];
        // Starting from 0 also refuses a negative time on the first command.
        int32_t previous = 0;
        for (const TnfCommandRec& command : pattern.commands) {
            const bool fitsColumns = command.time < (1 << 24) && command.channel < 256 &&
                                     command.command >= 0 && command.command < 0x10000;
            if (command.time < previous || command.channel < 0 ||
                (pattern.columnCodec && !fitsColumns)) {
                SetError(error, "pattern " + std::to_string(i) + ": command at time " +
                                    std::to_string(command.time) + ", channel " +
                                    std::to_string(command.channel) +
                                    " is out of order or out of range");
                return kErrParam;
            }
            previous = command.time;
        }
    }
    // PutSequence casts positions to unsigned, so a negative one has to be stopped here.
    for (size_t i = 0; i < song.positions.size(); i++) {
        if (song.positions[i] < 0 ||
            static_cast<size_t>(song.positions[i]) >= song.patterns.size()) {
            SetError(error, "position " + std::to_string(i) + " plays pattern " +
                                std::to_string(song.positions[i]) + ", which does not exist");
            return kErrParam;
        }
    }
    return kNoErr;
}

// Stops at the first failed check, so the error text describes a single problem.
short CheckSong(const TnfSongRec& song, std::string* error) {
    short err = CheckSamples(song, error);
    if (err == kNoErr) err = CheckEnvelopes(song, error);
    if (err == kNoErr) err = CheckInstruments(song, error);
    if (err == kNoErr) err = CheckPatterns(song, error);
    return err;
}

// ---------------------------------------------------------------------------
// Element chunks

void PutGestalt(ByteVec* out, const char* id, size_t count) {
    // The chunk holds the highest element number, not the count: 3 samples store 2. An empty list
    // gets no chunk at all.
    if (count == 0) return;
    ByteVec payload;
    PutSigned(&payload, static_cast<int32_t>(count) - 1);
    PutChunk(out, id, payload);
}

// True when the low byte of each frame is zero, so that dropping it loses nothing. An empty sample
// also counts as fitting and takes the PCM1 form with no data bytes.
bool FitsEightBits(const std::vector<int16_t>& frames) {
    for (int16_t value : frames) {
        if (value % 256 != 0) return false;
    }
    return true;
}

void PutSample(ByteVec* out, int32_t number, const TnfSampleRec& sample) {
    const int32_t frames = static_cast<int32_t>(sample.frames.size());
    ByteVec info;
    PutSigned(&info, number);
    PutSigned(&info, frames);
    PutBE32(&info, sample.loopFlags);
    PutSigned(&info, sample.loopStart);
    PutSigned(&info, sample.loopEnd);
    PutSigned(&info, sample.defaultVolume);
    PutSigned(&info, sample.defaultPan);
    PutBE32(&info, sample.rate);
    PutSigned(&info, sample.baseNote);
    PutChunk(out, "SMPI", info);

    ByteVec data;
    PutSigned(&data, number);
    if (FitsEightBits(sample.frames)) {
        PutId(&data, "PCM1");
        // The division is exact here, since FitsEightBits has passed: 0x1200 gives 0x12 and -32768
        // gives -128, stored as 0x80.
        for (int16_t value : sample.frames) data.push_back(static_cast<unsigned char>(value / 256));
    } else {
        // 16-bit sample data is the format's little-endian exception.
        PutId(&data, "PCM2");
        for (int16_t value : sample.frames) {
            const uint16_t bits = static_cast<uint16_t>(value);
            data.push_back(static_cast<unsigned char>(bits));
            data.push_back(static_cast<unsigned char>(bits >> 8));
        }
    }
    PutChunk(out, "SMPD", data);
}

void PutEnvelope(ByteVec* out, int32_t number, const TnfEnvelopeRec& envelope) {
    ByteVec info;
    PutSigned(&info, number);
    PutSigned(&info, envelope.sustainStart);
    PutSigned(&info, envelope.sustainEnd);
    PutSigned(&info, envelope.loopStart);
    PutSigned(&info, envelope.loopEnd);
    PutSigned(&info, envelope.flags);
    PutSigned(&info, envelope.reserved);
    PutSigned(&info, static_cast<int32_t>(envelope.points.size()));
    PutChunk(out, "ENVI", info);

    // The smallest point as the base, and the narrowest width that holds
    // every difference from it.
    const int32_t base = *std::min_element(envelope.points.begin(), envelope.points.end());
    // Kept in 64 bits because two 32-bit points can lie up to 2^32 - 1 apart, more than int32_t
    // can hold.
    int64_t spread = 0;
    for (int32_t point : envelope.points) spread = std::max<int64_t>(spread, int64_t(point) - base);
    // For points 1000 and 1300 the base is 1000 and the spread 300, so the width is 2: EC02, the
    // base, then 00 00 and 01 2C.
    int width = spread <= 0xFF ? 1 : spread <= 0xFFFF ? 2 : spread <= 0xFFFFFF ? 3 : 4;

    ByteVec data;
    PutSigned(&data, number);
    // Differences of four bytes would save nothing over the points themselves, so EC04 stores the
    // points directly and has no base.
    if (width == 4) {
        PutId(&data, "EC04");
        for (int32_t point : envelope.points) PutSigned(&data, point);
    } else {
        const char* ids[] = {"EC01", "EC02", "EC03"};
        PutId(&data, ids[width - 1]);
        PutSigned(&data, base);
        for (int32_t point : envelope.points) {
            const uint32_t difference = static_cast<uint32_t>(int64_t(point) - base);
            // Writes the high byte first, and only as many bytes as the width chosen for the whole
            // envelope.
            for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
                data.push_back(static_cast<unsigned char>(difference >> shift));
            }
        }
    }
    PutChunk(out, "ENVD", data);
}

void PutInstrument(ByteVec* out, int32_t number, const TnfInstrumentRec& instrument) {
    ByteVec info;
    // The array order is the order in the chunk, so moving an entry here changes the file layout.
    const int32_t fields[] = {
        number,
        instrument.fadeOutSpeed,
        instrument.vibratoOn,
        instrument.vibratoWave,
        instrument.vibratoDepth,
        instrument.vibratoRate,
        instrument.vibratoSweep,
        instrument.tremoloOn,
        instrument.tremoloWave,
        instrument.tremoloDepth,
        instrument.tremoloRate,
        instrument.tremoloSweep,
        instrument.volEnvelope,
        instrument.panEnvelope,
        instrument.pitchEnvelope,
        0,
    };
    for (int32_t field : fields) PutSigned(&info, field);
    PutChunk(out, "INSI", info);

    ByteVec map;
    PutSigned(&map, number);
    PutId(&map, "IMC0");
    TnfWriter_PutIMC0(instrument.sampleMap, &map);
    PutChunk(out, "INSM", map);
}

// ---------------------------------------------------------------------------
// Patterns

// The codes the command table holds: the most used first, so that the
// common commands cost one byte.
std::vector<int32_t> ChooseCommandTable(const TnfSongRec& song) {
    std::map<int32_t, long> uses;
    for (const TnfPatternRec& pattern : song.patterns) {
        // Column patterns store the command code itself and never look at the table, so their
        // commands must not take up entries.
        if (pattern.columnCodec) continue;
        for (const TnfCommandRec& command : pattern.commands) uses[command.command]++;
    }
    std::vector<std::pair<long, int32_t>> ranked;
    // Negated counts make the ascending sort put the most used code first. Equal counts fall back
    // to the lower code, which keeps the table the same for the same song.
    for (const auto& entry : uses) ranked.push_back({-entry.second, entry.first});
    std::sort(ranked.begin(), ranked.end());
    std::vector<int32_t> table;
    // Codes ranked beyond the limit are not lost; PutPCT0 writes them out in full behind
    // kPCT0ExplicitCode.
    for (size_t i = 0; i < ranked.size() && i < size_t(kPCT0TableEntries); i++) {
        table.push_back(ranked[i].second);
    }
    return table;
}

void PutCommandTable(ByteVec* out, const std::vector<int32_t>& table) {
    if (table.empty()) return;
    ByteVec payload;
    PutId(&payload, "PCT0");
    // The count fits one byte because ChooseCommandTable stops at 254 entries.
    payload.push_back(static_cast<unsigned char>(table.size()));
    for (int32_t code : table) {
        unsigned char bytes[4];
        // The codes are little-endian, unlike the numbers written with PutBE32.
        WriteLE32(bytes, static_cast<uint32_t>(code));
        payload.insert(payload.end(), bytes, bytes + 4);
    }
    PutChunk(out, "CODD", payload);
}

// Rows are runs of commands at one time; inside a row, groups are runs on
// one channel. A channel lower than the last one opens a new row at the
// same time (delta 0), which keeps the commands in their given order.
void PutPCT0(const TnfPatternRec& pattern, const std::map<int32_t, int>& tableIndex, ByteVec* out) {
    // Example: two commands at time 0, channel 2 with table entry 0 and parameter 5, then channel
    // 1 with entry 1 and parameter 0. The bytes are 00 02 00 05 FF 80 for the first row and 00 01
    // 01 00 FF 80 for the second, which opens because channel 1 is below 2.
    bool rowOpen = false;
    bool groupOpen = false;
    int32_t rowTime = 0;
    int32_t channel = 0;
    for (const TnfCommandRec& command : pattern.commands) {
        if (!rowOpen || command.time != rowTime || command.channel < channel) {
            if (groupOpen) out->push_back(kPCT0GroupEnd);
            if (rowOpen) out->push_back(kPCT0RowEnd);
            // The first step counts from time 0, later ones from the previous row. CheckPatterns
            // has made sure that it is not negative.
            TnfWriter_PutVLQ(static_cast<uint32_t>(command.time - rowTime), out);
            rowTime = command.time;
            // Channel steps restart from 0 in each row, so the first one is the channel number
            // itself.
            channel = 0;
            rowOpen = true;
            groupOpen = false;
        }
        // The groupOpen test matters for channel 0: it equals the reset value, yet its group still
        // needs a channel step in front.
        if (!groupOpen || command.channel != channel) {
            if (groupOpen) out->push_back(kPCT0GroupEnd);
            TnfWriter_PutVLQ(static_cast<uint32_t>(command.channel - channel), out);
            channel = command.channel;
            groupOpen = true;
        }
        const auto entry = tableIndex.find(command.command);
        if (entry != tableIndex.end()) {
            out->push_back(static_cast<unsigned char>(entry->second));
        } else {
            out->push_back(kPCT0ExplicitCode);
            TnfWriter_PutVLQ(static_cast<uint32_t>(command.command), out);
        }
        // The parameter may be negative, so it takes the signed form, whose first byte carries the
        // sign.
        TnfWriter_PutSignedVLQ(command.param, out);
    }
    // Closes what the last command left open, group before row. A pattern without commands opened
    // neither and writes nothing.
    if (groupOpen) out->push_back(kPCT0GroupEnd);
    if (rowOpen) out->push_back(kPCT0RowEnd);
}

// Ten planes of one byte per record: time (3), channel, command (2),
// parameter (4), the head record first.
ByteVec ColumnPlanes(const TnfPatternRec& pattern) {
    std::vector<TnfCommandRec> records;
    records.push_back({0, 0, 0, 0});
    records.insert(records.end(), pattern.commands.begin(), pattern.commands.end());
    const size_t count = records.size();
    // Bytes of the same kind lie next to each other, so slowly changing columns form long runs and
    // repeats for TnfWriter_PutPCT1. With 3 records, the low time byte of record 1 is at 2 * 3 + 1
    // = 7.
    ByteVec planes(count * kPCT1RecordBytes);
    for (size_t i = 0; i < count; i++) {
        const uint32_t time = static_cast<uint32_t>(records[i].time);
        const uint32_t code = static_cast<uint32_t>(records[i].command);
        const uint32_t param = static_cast<uint32_t>(records[i].param);
        const uint32_t values[kPCT1RecordBytes] = {
            time >> 16, time >> 8, time,        static_cast<uint32_t>(records[i].channel),
            code >> 8,  code,      param >> 24, param >> 16,
            param >> 8, param,
        };
        for (int plane = 0; plane < kPCT1RecordBytes; plane++) {
            // The cast keeps only the low byte, which is why the shifted values above need no
            // masks.
            planes[plane * count + i] = static_cast<unsigned char>(values[plane]);
        }
    }
    return planes;
}

void PutPattern(ByteVec* out, int32_t number, const TnfPatternRec& pattern,
                const std::map<int32_t, int>& tableIndex) {
    // The loader adds the head; a pattern without commands still takes a
    // second, idle record.
    const size_t records = pattern.commands.size() + 1;
    ByteVec info;
    PutSigned(&info, number);
    PutSigned(&info, static_cast<int32_t>(std::max<size_t>(records, 2)));
    PutChunk(out, "PATI", info);

    ByteVec data;
    PutSigned(&data, number);
    // The codec is the caller's choice for each pattern. CheckPatterns applies the narrower column
    // ranges on the same flag, so the two tests must stay in step.
    if (pattern.columnCodec) {
        PutId(&data, "PCT1");
        TnfWriter_PutPCT1(ColumnPlanes(pattern), &data);
    } else {
        PutId(&data, "PCT0");
        PutPCT0(pattern, tableIndex, &data);
    }
    PutChunk(out, "PATD", data);
}

// Writes a single sequence, number 0. Its length is in SEQI and SCT0 has no end mark, so the two
// chunks must agree.
void PutSequence(ByteVec* out, const std::vector<int32_t>& positions) {
    ByteVec info;
    PutSigned(&info, 0);
    PutSigned(&info, static_cast<int32_t>(positions.size()));
    PutChunk(out, "SEQI", info);
    ByteVec data;
    PutSigned(&data, 0);
    PutId(&data, "SCT0");
    for (int32_t pattern : positions) TnfWriter_PutVLQ(static_cast<uint32_t>(pattern), &data);
    PutChunk(out, "SEQD", data);
}

}  // namespace

// Splits the value into groups of 7 bits, highest first, with the top bit set on each byte but the
// last. 300 is 2 * 128 + 44 and becomes 82 2C; 0 still takes one byte. Leading zero groups are
// never written, and the 0x80 marks of PCT0 and IMC0 depend on that.
void TnfWriter_PutVLQ(uint32_t value, ByteVec* out) {
    unsigned char groups[5];
    int count = 0;
    do {
        groups[count++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) out->push_back(static_cast<unsigned char>(groups[--count] | 0x80));
    out->push_back(groups[0]);
}

// Bit 6 of the first byte is the sign, so -64 to 63 fit one byte. 64 needs a second one and
// becomes 80 40, as 40 alone would read as negative; -65 becomes FF 3F.
void TnfWriter_PutSignedVLQ(int32_t value, ByteVec* out) {
    // n further bytes hold values of -2^(6+7n) .. 2^(6+7n) - 1.
    int extra = 0;
    // Four further bytes reach 2^34, beyond 32-bit values, so the loop can end there without
    // another test.
    while (extra < 4) {
        const int64_t limit = int64_t(1) << (6 + 7 * extra);
        if (value >= -limit && value < limit) break;
        extra++;
    }
    const int64_t wide = value;
    unsigned char first = static_cast<unsigned char>((wide >> (7 * extra)) & 0x7F);
    out->push_back(static_cast<unsigned char>(first | (extra > 0 ? 0x80 : 0)));
    for (int i = extra - 1; i >= 0; i--) {
        const unsigned char group = static_cast<unsigned char>((wide >> (7 * i)) & 0x7F);
        out->push_back(static_cast<unsigned char>(group | (i > 0 ? 0x80 : 0)));
    }
}

// Packs the map as VLQ numbers, with 0x80, value, length for a run. The mark is unambiguous
// because no VLQ number begins with 0x80. An entry of -1 is cast to 0xFFFFFFFF and takes five
// bytes: 8F FF FF FF 7F.
void TnfWriter_PutIMC0(const int32_t sampleMap[kTnfSampleMapSize], ByteVec* out) {
    const unsigned char kRun = 0x80;
    const int kShortestRun = 3;
    for (int at = 0; at < kTnfSampleMapSize;) {
        int length = 1;
        while (at + length < kTnfSampleMapSize && sampleMap[at + length] == sampleMap[at]) length++;
        const uint32_t value = static_cast<uint32_t>(sampleMap[at]);
        // Three equal one-byte values cost three bytes either way, while a pair would grow from
        // two bytes to three, so shorter runs are written out.
        if (length >= kShortestRun) {
            out->push_back(kRun);
            TnfWriter_PutVLQ(value, out);
            TnfWriter_PutVLQ(static_cast<uint32_t>(length), out);
        } else {
            for (int i = 0; i < length; i++) TnfWriter_PutVLQ(value, out);
        }
        at += length;
    }
}

// Greedy packing into three forms: 00 and a byte, FF with length and byte, or distance and length
// for a copy of earlier output. The bytes 41 42 41 42 41 42 become 00 41, 00 42, 02 04: two
// literals, then four bytes copied from two back.
void TnfWriter_PutPCT1(const ByteVec& bytes, ByteVec* out) {
    const size_t size = bytes.size();
    for (size_t at = 0; at < size;) {
        size_t run = 1;
        while (at + run < size && run < size_t(kPCT1MaxLength) && bytes[at + run] == bytes[at])
            run++;
        size_t bestLength = 0;
        size_t bestDistance = 0;
        for (size_t distance = 1; distance <= at && distance <= size_t(kPCT1MaxDistance);
             distance++) {
            // A match may run past the current position and repeat bytes it has itself produced,
            // as a length above the distance shows. A reader must therefore copy byte by byte,
            // from front to back.
            size_t length = 0;
            while (at + length < size && length < size_t(kPCT1MaxLength) &&
                   bytes[at + length] == bytes[at + length - distance]) {
                length++;
            }
            // Strictly longer only, so the nearest of several equally long matches wins.
            if (length > bestLength) {
                bestLength = length;
                bestDistance = distance;
            }
        }
        // On equal length the copy is preferred, because it takes two bytes where a run takes
        // three.
        if (bestLength >= 2 && bestLength >= run) {
            out->push_back(static_cast<unsigned char>(bestDistance));
            out->push_back(static_cast<unsigned char>(bestLength));
            at += bestLength;
        } else if (run >= 2) {
            out->push_back(0xFF);
            out->push_back(static_cast<unsigned char>(run));
            out->push_back(bytes[at]);
            at += run;
        } else {
            out->push_back(0x00);
            out->push_back(bytes[at]);
            at++;
        }
    }
}

// Returns kErrParam for a null out or a song that fails a check; error receives text only in the
// second case, and only when it is not null.
short TnfWriter_EncodeSong(const TnfSongRec& song, ByteVec* out, std::string* error) {
    if (out == nullptr) return kErrParam;
    short err = CheckSong(song, error);
    if (err != kNoErr) return err;

    ByteVec chunks;
    const std::vector<int32_t> table = ChooseCommandTable(song);
    std::map<int32_t, int> tableIndex;
    // Reverses the table so that PutPCT0 finds the index of a code. Both must come from the same
    // table, or the command bytes would name other codes.
    for (size_t i = 0; i < table.size(); i++) tableIndex[table[i]] = static_cast<int>(i);
    PutCommandTable(&chunks, table);
    PutGestalt(&chunks, "INSG", song.instruments.size());
    PutGestalt(&chunks, "SMPG", song.samples.size());
    PutGestalt(&chunks, "ENVG", song.envelopes.size());
    PutGestalt(&chunks, "PATG", song.patterns.size());
    for (size_t i = 0; i < song.samples.size(); i++) {
        PutSample(&chunks, static_cast<int32_t>(i), song.samples[i]);
    }
    for (size_t i = 0; i < song.envelopes.size(); i++) {
        PutEnvelope(&chunks, static_cast<int32_t>(i), song.envelopes[i]);
    }
    for (size_t i = 0; i < song.instruments.size(); i++) {
        PutInstrument(&chunks, static_cast<int32_t>(i), song.instruments[i]);
    }
    for (size_t i = 0; i < song.patterns.size(); i++) {
        PutPattern(&chunks, static_cast<int32_t>(i), song.patterns[i], tableIndex);
    }
    PutSequence(&chunks, song.positions);

    // Magic, the size of everything after the size field, version 0.
    ByteVec result;
    PutId(&result, "TNF3");
    // The 4 is the version field that follows: 100 bytes of chunks give a size of 104 and a file
    // of 112 bytes.
    PutBE32(&result, static_cast<uint32_t>(4 + chunks.size()));
    PutSigned(&result, 0);
    result.insert(result.end(), chunks.begin(), chunks.end());
    *out = std::move(result);
    return kNoErr;
}

// The output is a 32-bit cue count, 16 bits per cue, then the song directly behind. With 3 cues
// the song starts at byte 10, so a reader finds it from the count alone.
short TnfWriter_EncodeMusicFile(const TnfSongRec& song, const std::vector<int32_t>& cuePositions,
                                ByteVec* out, std::string* error) {
    if (out == nullptr) return kErrParam;
    if (cuePositions.size() > size_t(kTnfMaxCues)) {
        SetError(error, std::to_string(cuePositions.size()) + " cues; the game takes at most " +
                            std::to_string(kTnfMaxCues));
        return kErrParam;
    }
    ByteVec result;
    PutSigned(&result, static_cast<int32_t>(cuePositions.size()));
    for (size_t i = 0; i < cuePositions.size(); i++) {
        const int32_t position = cuePositions[i];
        // Must come before the subtraction below, where position 0 would wrap to 0xFFFF and look
        // like cue 65536.
        if (position < 1 || position > kMaxCuePosition) {
            SetError(error, "cue " + std::to_string(i) + " starts at position " +
                                std::to_string(position) + "; it must be 1.." +
                                std::to_string(kMaxCuePosition));
            return kErrParam;
        }
        unsigned char bytes[2];
        WriteBE16(bytes, static_cast<uint16_t>(position - 1));
        result.insert(result.end(), bytes, bytes + 2);
    }
    // The song goes into its own buffer, so a failed check returns before the caller's vector is
    // replaced.
    ByteVec songBytes;
    const short err = TnfWriter_EncodeSong(song, &songBytes, error);
    if (err != kNoErr) return err;
    result.insert(result.end(), songBytes.begin(), songBytes.end());
    *out = std::move(result);
    return kNoErr;
}
