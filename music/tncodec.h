// Decoders for the element payloads of the music file: variable-length
// numbers, the instrument map (IMC0), sample data (PCM1, PCM2), envelope
// points (EC01..EC04), pattern queues (PCT0, PCT1) and the position list
// (SCT0).
//
// Every decoder works on one bounded byte range (a chunk's payload) and
// writes into storage whose size it is told. Running out of input, a number
// that does not fit 32 bits, or a back-reference before the start of the
// output is damaged data (kErrFormat); input that is well formed but does
// not fit what the info chunk promised or reserved is kErrParam. Neither
// ever reads or writes outside the given ranges.
#ifndef VANTOR_MUSIC_TNCODEC_H
#define VANTOR_MUSIC_TNCODEC_H

#include <cstdint>

#include "music/tnsoundtrack.h"

// A cursor over one payload: bytes [at, size) are still to be read.
struct TnByteCursor {
    const unsigned char* data;
    int32_t size;
    int32_t at;
};

inline TnByteCursor TnMakeCursor(const unsigned char* data, int32_t size) {
    TnByteCursor cursor = {data, size < 0 ? 0 : size, 0};
    return cursor;
}

inline int32_t TnCursorLeft(const TnByteCursor& cursor) { return cursor.size - cursor.at; }

// Four-letter ids, as they sit in the file (first letter in the high byte).
constexpr uint32_t TnFourCC(char a, char b, char c, char d) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(d));
}

constexpr uint32_t kTnCodecPCT0 = TnFourCC('P', 'C', 'T', '0');
constexpr uint32_t kTnCodecPCT1 = TnFourCC('P', 'C', 'T', '1');
constexpr uint32_t kTnCodecIMC0 = TnFourCC('I', 'M', 'C', '0');
constexpr uint32_t kTnCodecPCM1 = TnFourCC('P', 'C', 'M', '1');
constexpr uint32_t kTnCodecPCM2 = TnFourCC('P', 'C', 'M', '2');
constexpr uint32_t kTnCodecEC01 = TnFourCC('E', 'C', '0', '1');
constexpr uint32_t kTnCodecEC02 = TnFourCC('E', 'C', '0', '2');
constexpr uint32_t kTnCodecEC03 = TnFourCC('E', 'C', '0', '3');
constexpr uint32_t kTnCodecEC04 = TnFourCC('E', 'C', '0', '4');
constexpr uint32_t kTnCodecSCT0 = TnFourCC('S', 'C', 'T', '0');

// PCT0 byte values with a meaning of their own.
constexpr unsigned char kTnPCT0RowEnd = 0x80;
constexpr unsigned char kTnPCT0GroupEnd = 0xFF;
constexpr unsigned char kTnPCT0ExplicitCode = 0xFE;
// Entries of the pattern command table; bytes 0..0xFD reach entries 0..253.
constexpr int kTnPCT0TableSize = 255;
constexpr int kTnPCT0ReachableEntries = 0xFE;

// PCT1 token heads.
constexpr unsigned char kTnPCT1Literal = 0x00;
constexpr unsigned char kTnPCT1Run = 0xFF;
// Bytes per PCT1 record: time (3), channel (1), command (2), parameter (4).
constexpr int kTnPCT1RecordBytes = 10;

// Variable-length numbers -------------------------------------------------

// The MIDI quantity: 7 bits a byte, high bit set on all but the last byte.
// kErrFormat when the input ends inside the number or it exceeds 32 bits.
short TnReadVLQ(TnByteCursor* cursor, uint32_t* value);
// The signed form: 6 value bits and a sign bit in the first byte.
// kErrFormat when the input ends or the value does not fit 32 bits.
short TnReadSignedVLQ(TnByteCursor* cursor, int32_t* value);

// Instrument map ------------------------------------------------------------

// Fills the 128 sample numbers of an instrument map from IMC0 runs. Runs
// past the 128th number are cut (the rest is ignored). kErrParam when the
// payload ends before 128 numbers; kErrFormat for a damaged number.
short TnDecodeIMC0(TnByteCursor* cursor, int32_t sampleNumbers[kTnSTSampleMapSize]);

// Sample data -----------------------------------------------------------------

// Bytes of payload the codec needs for frames frames (0 for an unknown
// codec or a count that does not fit).
int64_t TnPCMPayloadBytes(uint32_t codec, int32_t frames);
// Decodes frames values of PCM1 (8-bit, scaled to 16) or PCM2 (16-bit
// little-endian) into out. kErrParam for another codec or a short payload.
short TnDecodePCM(uint32_t codec, TnByteCursor* cursor, int32_t frames, int16_t* out);

// Envelope points -------------------------------------------------------------

int64_t TnEnvelopePayloadBytes(uint32_t codec, int32_t points);
// Decodes count points of EC01..EC04. kErrParam for another codec or a
// short payload.
short TnDecodeEnvelope(uint32_t codec, TnByteCursor* cursor, int32_t count, int32_t* out);

// Pattern queues --------------------------------------------------------------

// The command table PCT0 bytes index: set by the song's codec chunk and
// kept for every later song (entries not set keep earlier values).
extern int32_t gTnPCT0CommandTable[kTnPCT0TableSize];

// Decodes a PCT0 stream into records[0..reserved), head first. *written is
// the number of records used (head included; 2 for a pattern without
// commands). kErrParam when more records than reserved would be needed;
// kErrFormat when the stream ends inside a row.
short TnDecodePCT0(TnByteCursor* cursor, const int32_t* commandTable, TnSTQElem* records,
                   int32_t reserved, int32_t* written);

// Number of bytes a PCT1 token stream expands to. kErrFormat for a token cut
// short or an expansion beyond 2^31 bytes.
short TnMeasurePCT1(TnByteCursor cursor, int32_t* outputBytes);
// Expands a PCT1 stream into output (outputBytes from TnMeasurePCT1).
// kErrFormat for a copy that reaches before the start of the output.
short TnExpandPCT1(TnByteCursor cursor, unsigned char* output, int32_t outputBytes);
// Turns expanded PCT1 planes into records[0..reserved). kErrFormat when the
// planes hold no record; kErrParam when they hold more than reserved.
short TnPlanesToRecords(const unsigned char* planes, int32_t planeBytes, TnSTQElem* records,
                        int32_t reserved, int32_t* written);

// Links records[0..written) in order, ends the chain and marks the head as
// the owner of the single allocation.
void TnLinkQueue(TnSTQElem* records, int32_t written);

// Position list ---------------------------------------------------------------

// Decodes count VLQ pattern numbers. kErrParam when the payload ends early;
// kErrFormat for a number that exceeds 32 bits.
short TnDecodeSCT0(TnByteCursor* cursor, int32_t count, int32_t* positions);

#endif
