// Writer of the music file: a song held in plain records becomes the cue
// header and the chunked TNF3 song the game's music loader reads.
//
// The records mirror the sound track's elements without any of its
// pointers: elements refer to each other by number (an index into the
// song's vectors, -1 for none). The writer chooses the codecs: the
// narrowest envelope codec that holds the points, 8-bit PCM when no
// precision is lost, and the command-table pattern codec (or, per pattern,
// the column codec). The same song always gives the same bytes.
#ifndef VANTOR_TOOLS_DATAWRITERS_TNFWRITER_H
#define VANTOR_TOOLS_DATAWRITERS_TNFWRITER_H

#include <cstdint>
#include <string>
#include <vector>

const int kTnfSampleMapSize = 128;
const int kTnfMaxCues = 32;

struct TnfSampleRec {
    std::vector<int16_t> frames;  // mono PCM
    uint32_t loopFlags = 0;       // 1 forward, 2 ping-pong, 0 none
    int32_t loopStart = 0;        // frames
    int32_t loopEnd = 0;          // frames; the first frame after the loop
    int32_t defaultVolume = 0x10000;
    int32_t defaultPan = 0;
    uint32_t rate = 44100u << 16;  // 16.16 Hz
    int32_t baseNote = 0x3C00;     // 1/256 semitones
};

struct TnfEnvelopeRec {
    int32_t sustainStart = 0;
    int32_t sustainEnd = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    int32_t flags = 0;  // bit 0 loop, bit 4 sustain
    int32_t reserved = 0;
    std::vector<int32_t> points;  // at least one
};

struct TnfInstrumentRec {
    int32_t sampleMap[kTnfSampleMapSize] = {};  // sample number per semitone
    int32_t volEnvelope = -1;
    int32_t panEnvelope = -1;
    int32_t pitchEnvelope = -1;
    int32_t fadeOutSpeed = 0;
    int32_t vibratoOn = 0;
    int32_t vibratoWave = 0;
    int32_t vibratoDepth = 0;
    int32_t vibratoRate = 0;
    int32_t vibratoSweep = 0;
    int32_t tremoloOn = 0;
    int32_t tremoloWave = 0;
    int32_t tremoloDepth = 0;
    int32_t tremoloRate = 0;
    int32_t tremoloSweep = 0;
};

struct TnfCommandRec {
    int32_t time;     // row x 256 + tick
    int32_t channel;  // 0..255 (a register number for register commands)
    int32_t command;
    int32_t param;
};

struct TnfPatternRec {
    // In playing order: times never decrease. The queue's head is added by
    // the loader and is not listed.
    std::vector<TnfCommandRec> commands;
    bool columnCodec = false;  // store as PCT1 instead of PCT0
};

struct TnfSongRec {
    std::vector<TnfInstrumentRec> instruments;
    std::vector<TnfSampleRec> samples;
    std::vector<TnfEnvelopeRec> envelopes;
    std::vector<TnfPatternRec> patterns;
    std::vector<int32_t> positions;  // pattern number per position
};

// The TNF3 song alone. Returns 0, or kErrParam with a message for a song the
// format cannot hold (times out of order, an empty envelope, a reference
// to a missing element, a value out of a codec's range).
short TnfWriter_EncodeSong(const TnfSongRec& song, std::vector<unsigned char>* out,
                           std::string* error);

// The whole music file: the cue header (cue i starts at cuePositions[i],
// which must be 1..65536: the game stores position - 1 in 16 bits) and the
// song.
short TnfWriter_EncodeMusicFile(const TnfSongRec& song, const std::vector<int32_t>& cuePositions,
                                std::vector<unsigned char>* out, std::string* error);

// The pieces, for tests and other writers ---------------------------------

void TnfWriter_PutVLQ(uint32_t value, std::vector<unsigned char>* out);
void TnfWriter_PutSignedVLQ(int32_t value, std::vector<unsigned char>* out);
// Instrument map in IMC0 runs.
void TnfWriter_PutIMC0(const int32_t sampleMap[kTnfSampleMapSize], std::vector<unsigned char>* out);
// PCT1 token stream for the given bytes (plain run / copy / literal tokens).
void TnfWriter_PutPCT1(const std::vector<unsigned char>& bytes, std::vector<unsigned char>* out);

#endif
