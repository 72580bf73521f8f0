/*
 * Turns the packed payloads of a music file into sample maps, 16-bit samples, envelope points,
 * pattern records and position lists. Most decoders advance the caller's TnByteCursor past what
 * they read, while the first two PCT1 stages work on a copy. A PCT1 pattern goes through
 * TnMeasurePCT1, TnExpandPCT1 and TnPlanesToRecords in that order; TnDecodePCT0 writes its records
 * directly. Either way the records stay unchained until TnLinkQueue runs over them. Some decoders
 * have already written part of their output when they report an error, so the result must be
 * checked before the output is used.
 */
#include "music/tncodec.h"

#include "common/bytes.h"
#include "common/kterrors.h"

// Starts as zeros, being a global. TnDecodePCT0 does not read it by itself but uses whichever
// table its caller passes.
int32_t gTnPCT0CommandTable[kTnPCT0TableSize];

namespace {

bool TakeByte(TnByteCursor* cursor, unsigned char* byte) {
    if (cursor->at >= cursor->size) return false;
    *byte = cursor->data[cursor->at++];
    return true;
}

// Five bytes carry 35 bits, enough for any 32-bit value; a longer number is
// damage, not a value.
const int kVLQMaxBytes = 5;

}  // namespace

// Collects seven bits a byte, highest group first: 0x81 0x00 gives 1 * 128 + 0 = 128. On an error
// *value is untouched, but the bytes already taken stay consumed.
short TnReadVLQ(TnByteCursor* cursor, uint32_t* value) {
    uint64_t result = 0;
    for (int i = 0; i < kVLQMaxBytes; i++) {
        unsigned char byte;
        if (!TakeByte(cursor, &byte)) return kErrFormat;
        result = (result << 7) | (byte & 0x7F);
        // Five bytes can hold more than 32 bits, hence the 64-bit result. 8F FF FF FF 7F just fits
        // as 0xFFFFFFFF, while 90 80 80 80 00 would be 2^32 and is refused.
        if (result > 0xFFFFFFFFu) return kErrFormat;
        if ((byte & 0x80) == 0) {
            *value = static_cast<uint32_t>(result);
            return kNoErr;
        }
    }
    return kErrFormat;
}

short TnReadSignedVLQ(TnByteCursor* cursor, int32_t* value) {
    unsigned char byte;
    if (!TakeByte(cursor, &byte)) return kErrFormat;
    // The first byte's bit 6 is the sign: a set bit fills every higher bit.
    int64_t result = (byte & 0x40) ? static_cast<int64_t>(byte & 0x3F) - 64 : (byte & 0x3F);
    for (int i = 1; (byte & 0x80) != 0; i++) {
        if (i >= kVLQMaxBytes || !TakeByte(cursor, &byte)) return kErrFormat;
        // Later bytes add seven plain bits below the signed start: FF 3F begins at -1 and gives
        // -128 + 63 = -65. A multiplication is used because result may be negative.
        result = result * 128 + (byte & 0x7F);
        if (result < INT32_MIN || result > INT32_MAX) return kErrFormat;
    }
    *value = static_cast<int32_t>(result);
    return kNoErr;
}

// ---------------------------------------------------------------------------

short TnDecodeIMC0(TnByteCursor* cursor, int32_t sampleNumbers[kTnSTSampleMapSize]) {
    // A run is this byte, then the sample number, then the count: 80 05 03 stands for sample 5
    // three times. As the start of a number 0x80 would only be a leading zero, so a number in its
    // shortest form cannot be mistaken for it.
    const unsigned char kRun = 0x80;
    int filled = 0;
    while (filled < kTnSTSampleMapSize) {
        if (TnCursorLeft(*cursor) <= 0) return kErrParam;
        uint32_t number = 0;
        uint32_t count = 1;
        if (cursor->data[cursor->at] == kRun) {
            cursor->at++;
            short err = TnReadVLQ(cursor, &number);
            if (err == kNoErr) err = TnReadVLQ(cursor, &count);
            if (err != kNoErr) return err;
        } else {
            const short err = TnReadVLQ(cursor, &number);
            if (err != kNoErr) return err;
        }
        // Numbers past the 128th are dropped, never written.
        const uint32_t room = static_cast<uint32_t>(kTnSTSampleMapSize - filled);
        // A count of 0 adds nothing, yet the outer loop still ends because each pass consumes at
        // least one byte.
        if (count > room) count = room;
        for (uint32_t i = 0; i < count; i++) {
            sampleNumbers[filled++] = static_cast<int32_t>(number);
        }
    }
    return kNoErr;
}

// ---------------------------------------------------------------------------

int64_t TnPCMPayloadBytes(uint32_t codec, int32_t frames) {
    if (frames < 0) return 0;
    if (codec == kTnCodecPCM1) return frames;
    if (codec == kTnCodecPCM2) return static_cast<int64_t>(frames) * 2;
    return 0;
}

short TnDecodePCM(uint32_t codec, TnByteCursor* cursor, int32_t frames, int16_t* out) {
    // The codec must be checked first: TnPCMPayloadBytes returns 0 for an unknown one, which would
    // pass the length test below.
    if (codec != kTnCodecPCM1 && codec != kTnCodecPCM2) return kErrParam;
    if (frames < 0 || TnCursorLeft(*cursor) < TnPCMPayloadBytes(codec, frames)) return kErrParam;
    const unsigned char* in = cursor->data + cursor->at;
    if (codec == kTnCodecPCM1) {
        for (int32_t i = 0; i < frames; i++) {
            // Widens signed bytes to the 16-bit range: 0x80 becomes -32768 and 0x7F becomes 32512.
            out[i] = static_cast<int16_t>(static_cast<int8_t>(in[i]) * 256);
        }
    } else {
        for (int32_t i = 0; i < frames; i++) {
            out[i] = static_cast<int16_t>(static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8)));
        }
    }
    cursor->at += static_cast<int32_t>(TnPCMPayloadBytes(codec, frames));
    return kNoErr;
}

// ---------------------------------------------------------------------------

namespace {

// Bytes per point of the based codecs; 0 for the plain 32-bit one.
int BasedPointBytes(uint32_t codec) {
    switch (codec) {
    case kTnCodecEC01:
        return 1;
    case kTnCodecEC02:
        return 2;
    case kTnCodecEC03:
        return 3;
    default:
        return 0;
    }
}

// Needed beside BasedPointBytes, which returns 0 both for EC04 and for an unknown codec.
bool IsEnvelopeCodec(uint32_t codec) {
    return BasedPointBytes(codec) != 0 || codec == kTnCodecEC04;
}

uint32_t ReadUnsigned(const unsigned char* p, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; i++) value = (value << 8) | p[i];
    return value;
}

}  // namespace

int64_t TnEnvelopePayloadBytes(uint32_t codec, int32_t points) {
    if (points < 0 || !IsEnvelopeCodec(codec)) return 0;
    if (codec == kTnCodecEC04) return static_cast<int64_t>(points) * 4;
    // The base takes four bytes even when there are no points. Ten EC02 points need 4 + 20 = 24
    // bytes.
    return 4 + static_cast<int64_t>(points) * BasedPointBytes(codec);
}

short TnDecodeEnvelope(uint32_t codec, TnByteCursor* cursor, int32_t count, int32_t* out) {
    if (!IsEnvelopeCodec(codec) || count < 0) return kErrParam;
    const int64_t needed = TnEnvelopePayloadBytes(codec, count);
    if (TnCursorLeft(*cursor) < needed) return kErrParam;
    const unsigned char* in = cursor->data + cursor->at;
    if (codec == kTnCodecEC04) {
        for (int32_t i = 0; i < count; i++) out[i] = static_cast<int32_t>(ReadBE32(in + 4 * i));
    } else {
        // Base plus an unsigned difference; the sum wraps like the 32-bit
        // arithmetic the values were made with.
        const uint32_t base = ReadBE32(in);
        const int width = BasedPointBytes(codec);
        for (int32_t i = 0; i < count; i++) {
            // With base 0x1000 an EC01 byte of 0x20 gives 0x1020; with base 0xFFFFFFFF a
            // difference of 2 wraps to 1.
            out[i] = static_cast<int32_t>(base + ReadUnsigned(in + 4 + width * i, width));
        }
    }
    cursor->at += static_cast<int32_t>(needed);
    return kNoErr;
}

// ---------------------------------------------------------------------------

namespace {

// Borrowed record storage and its fill level. written never exceeds reserved, because AppendRecord
// is the one place that raises it and it checks first.
struct QueueFill {
    TnSTQElem* records;
    int32_t reserved;
    int32_t written;
};

short AppendRecord(QueueFill* fill, uint32_t time, uint32_t channel, int32_t command,
                   int32_t param) {
    if (fill->written >= fill->reserved) return kErrParam;
    TnSTQElem* record = &fill->records[fill->written++];
    record->next = nullptr;
    record->time = static_cast<int32_t>(time);
    record->channel = static_cast<int32_t>(channel);
    record->command = command;
    record->param = param;
    return kNoErr;
}

// One channel group: commands until the group end byte.
short DecodePCT0Group(TnByteCursor* cursor, const int32_t* commandTable, uint32_t time,
                      uint32_t channel, QueueFill* fill) {
    for (;;) {
        unsigned char byte;
        if (!TakeByte(cursor, &byte)) return kErrFormat;
        if (byte == kTnPCT0GroupEnd) return kNoErr;
        int32_t command;
        if (byte == kTnPCT0ExplicitCode) {
            uint32_t code;
            const short err = TnReadVLQ(cursor, &code);
            if (err != kNoErr) return err;
            command = static_cast<int32_t>(code);
        } else {
            // The two special bytes are handled above, so byte is at most 0xFD and the table must
            // have at least 254 entries.
            command = commandTable[byte];
        }
        int32_t param;
        short err = TnReadSignedVLQ(cursor, &param);
        if (err == kNoErr) err = AppendRecord(fill, time, channel, command, param);
        if (err != kNoErr) return err;
    }
}

// One row: a time delta, then channel groups until the row end byte. Times
// and channels accumulate with 32-bit wrap-around: a damaged delta gives an
// odd time, never undefined arithmetic.
short DecodePCT0Row(TnByteCursor* cursor, const int32_t* commandTable, uint32_t* time,
                    QueueFill* fill) {
    uint32_t delta;
    short err = TnReadVLQ(cursor, &delta);
    if (err != kNoErr) return err;
    *time += delta;
    // Channels start again at 0 in each row, while the time carries on from row to row. Groups
    // with deltas 1 and 2 land on channels 1 and 3.
    uint32_t channel = 0;
    for (;;) {
        if (TnCursorLeft(*cursor) <= 0) return kErrFormat;
        // Peeked at rather than taken, since any other value is the first byte of the next channel
        // delta.
        if (cursor->data[cursor->at] == kTnPCT0RowEnd) {
            cursor->at++;
            return kNoErr;
        }
        err = TnReadVLQ(cursor, &delta);
        if (err != kNoErr) return err;
        channel += delta;
        err = DecodePCT0Group(cursor, commandTable, *time, channel, fill);
        if (err != kNoErr) return err;
    }
}

}  // namespace

// The stream may end only between rows. The bytes 00 01 05 03 FF 80 mean time +0, channel 1, the
// command in table entry 5 with parameter 3, end of group, end of row; with the head that makes
// two records. At least two must be reserved even for an empty stream, and *written is set only on
// success.
short TnDecodePCT0(TnByteCursor* cursor, const int32_t* commandTable, TnSTQElem* records,
                   int32_t reserved, int32_t* written) {
    QueueFill fill = {records, reserved, 0};
    short err = AppendRecord(&fill, 0, 0, kTnSTCmdIdle, 0);
    uint32_t time = 0;
    while (err == kNoErr && TnCursorLeft(*cursor) > 0) {
        err = DecodePCT0Row(cursor, commandTable, &time, &fill);
    }
    // A pattern without commands still gets one idle record after the head.
    if (err == kNoErr && fill.written == 1) err = AppendRecord(&fill, 0, 0, kTnSTCmdIdle, 0);
    if (err != kNoErr) return err;
    *written = fill.written;
    return kNoErr;
}

// ---------------------------------------------------------------------------

short TnMeasurePCT1(TnByteCursor cursor, int32_t* outputBytes) {
    int64_t total = 0;
    while (TnCursorLeft(cursor) > 0) {
        const unsigned char head = cursor.data[cursor.at];
        // A run has three bytes (head, count, value); a literal and a copy have two. The stream 00
        // 41 FF 04 00 02 03 measures 1 + 4 + 3 = 8 bytes.
        const int tokenBytes = head == kTnPCT1Run ? 3 : 2;
        if (TnCursorLeft(cursor) < tokenBytes) return kErrFormat;
        total += head == kTnPCT1Literal ? 1 : cursor.data[cursor.at + 1];
        if (total > INT32_MAX) return kErrFormat;
        cursor.at += tokenBytes;
    }
    *outputBytes = static_cast<int32_t>(total);
    return kNoErr;
}

short TnExpandPCT1(TnByteCursor cursor, unsigned char* output, int32_t outputBytes) {
    int32_t done = 0;
    while (TnCursorLeft(cursor) > 0) {
        const unsigned char head = cursor.data[cursor.at];
        const int tokenBytes = head == kTnPCT1Run ? 3 : 2;
        if (TnCursorLeft(cursor) < tokenBytes) return kErrFormat;
        const unsigned char second = cursor.data[cursor.at + 1];
        const int32_t length = head == kTnPCT1Literal ? 1 : second;
        // Checked before the token writes anything, so output is never overrun even if outputBytes
        // does not match the stream.
        if (length > outputBytes - done) return kErrParam;
        if (head == kTnPCT1Literal) {
            output[done++] = second;
        } else if (head == kTnPCT1Run) {
            for (int32_t i = 0; i < length; i++) output[done++] = cursor.data[cursor.at + 2];
        } else {
            // A copy from head bytes back, byte by byte so that an overlap
            // repeats what it has just written.
            if (head > done) return kErrFormat;
            // After the bytes 41 42, the token 02 03 copies from two back and appends 41 42 41.
            for (int32_t i = 0; i < length; i++, done++) output[done] = output[done - head];
        }
        cursor.at += tokenBytes;
    }
    return done == outputBytes ? kNoErr : kErrParam;
}

short TnPlanesToRecords(const unsigned char* planes, int32_t planeBytes, TnSTQElem* records,
                        int32_t reserved, int32_t* written) {
    // Bytes left over after the last whole record are ignored: 25 bytes give two records.
    const int32_t count = planeBytes / kTnPCT1RecordBytes;
    if (count < 1) return kErrFormat;
    if (count > reserved) return kErrParam;
    // The planes hold the first byte of every record, then every second byte, and so on. With
    // three records, record 1 gathers bytes 1, 4, 7 and so on up to 28.
    for (int32_t i = 0; i < count; i++) {
        unsigned char b[kTnPCT1RecordBytes];
        for (int plane = 0; plane < kTnPCT1RecordBytes; plane++)
            b[plane] = planes[plane * count + i];
        TnSTQElem* record = &records[i];
        record->next = nullptr;
        record->time = static_cast<int32_t>(ReadUnsigned(b, 3));
        record->channel = b[3];
        record->command = static_cast<int32_t>(ReadUnsigned(b + 4, 2));
        record->param = static_cast<int32_t>(ReadBE32(b + 6));
    }
    *written = count;
    return kNoErr;
}

// The links point into the array itself, so the records must not be moved afterwards. The head's
// param is overwritten with the ownership mark, so a value decoded there is lost.
void TnLinkQueue(TnSTQElem* records, int32_t written) {
    if (records == nullptr || written < 1) return;
    for (int32_t i = 0; i + 1 < written; i++) records[i].next = &records[i + 1];
    records[written - 1].next = nullptr;
    records[0].param = static_cast<int32_t>(kTnSTQueueSingleBlock);
}

// ---------------------------------------------------------------------------

short TnDecodeSCT0(TnByteCursor* cursor, int32_t count, int32_t* positions) {
    for (int32_t i = 0; i < count; i++) {
        // Running out between two numbers is kErrParam; running out inside one is kErrFormat from
        // TnReadVLQ. A count of 0 reads nothing and succeeds.
        if (TnCursorLeft(*cursor) <= 0) return kErrParam;
        uint32_t pattern;
        const short err = TnReadVLQ(cursor, &pattern);
        if (err != kNoErr) return err;
        positions[i] = static_cast<int32_t>(pattern);
    }
    return kNoErr;
}
