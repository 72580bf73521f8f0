// The music file: a cue header (which song position each of the game's
// music cues starts at) followed by a song in the chunked TNF3 format, read
// into a new sound track.
//
// The loader reads strictly front to back, so the same code serves an open
// file (the game's archive stream) and a block of memory (tests, the
// fuzzer, tools). Every count, size and element number in the file is
// checked before it is used; a damaged file is refused with an error code
// and leaves nothing behind.
#ifndef VANTOR_MUSIC_TNFILE_H
#define VANTOR_MUSIC_TNFILE_H

#include <cstdint>

#include "common/fioif.h"
#include "music/tnsoundtrack.h"

class QString;

// Cue header --------------------------------------------------------------

constexpr int kTnMusicCueSlots = 32;
constexpr short kTnErrTooManyCues = -3;     // more than kTnMusicCueSlots cues
constexpr short kTnErrCuesIncomplete = -1;  // the cue header is cut short

// Reads the cue count and entries from the stream's current position and
// stores entry + 1 (the song position) for cue i in cues[i]; slots past the
// count keep what they held. On error no slot changes.
short TnReadMusicCues(FIOHandle file, int32_t cues[kTnMusicCueSlots]);
// The same from memory; *headerBytes gets the size of the cue header (where
// the song begins).
short TnReadMusicCuesFromMemory(const void* bytes, long length, int32_t cues[kTnMusicCueSlots],
                                long* headerBytes);

// TNF3 song ---------------------------------------------------------------

// The header's magic, and its size (magic, size field, version).
constexpr uint32_t kTnTNF3Magic = 0x544E4633;  // "TNF3"
constexpr int kTnTNF3HeaderBytes = 12;
constexpr int kTnChunkHeaderBytes = 8;

// Sizes beyond which the loader refuses a list or a pattern (kErrParam),
// so a few bytes of damaged file can never ask for gigabytes. Real songs
// stay far below them.
constexpr int32_t kTnMaxListSlots = 65536;       // instruments, samples, envelopes, patterns
constexpr int32_t kTnMaxQueueRecords = 1 << 20;  // records reserved for one pattern

// Reads a TNF3 song from the stream's current position. A non-null text is
// emptied. With a null trackOut only the header is checked. On success the
// new track is stored in *trackOut and 0 returned; on failure nothing is
// stored and the error is returned: kErrFormat (wrong magic, version above
// 0, damaged data), kErrParam (an element, codec or size the song does not
// support), kErrNoMem, or the file layer's code for a failed read.
short TnSTLoadFromTNF(FIOHandle file, QString* text, TnSoundTrack** trackOut);
// The same from length bytes of memory; a read past the end gives kErrEOF.
short TnSTLoadFromTNFMemory(const void* bytes, long length, QString* text, TnSoundTrack** trackOut);

// A whole music file in memory: cue header, then the song.
short TnLoadMusicFileFromMemory(const void* bytes, long length, int32_t cues[kTnMusicCueSlots],
                                TnSoundTrack** trackOut);

#endif
