// Song state the engine's lower steps share: the values derived from the
// tempo and volume settings, the random source, and moving to a song
// position. Built on the state block alone, so that the channels, the
// commands and the sequencer can all use it and nothing here calls back up.
#ifndef VANTOR_MUSIC_TNSTATE_H
#define VANTOR_MUSIC_TNSTATE_H

#include <cstdint>

#include "music/tndataspace.h"

// effectiveRate, samplesPerTick and arpFrames from the song's bpm, the
// host's speed percentage and the output rate.
void TN_RECOMPUTE_TEMPO(TnDataSpace* ds);
// mixerActual and masterActual from the host's mixer volume, the fade level
// and the song's own volume.
void TN_RECOMPUTE_MASTER(TnDataSpace* ds);

// Starts the random sequence that random waveform choices draw from.
void TN_SEED_RANDOM(TnDataSpace* ds, int32_t seed);
// The next value of that sequence, 0..0xFFFFFF.
int32_t TN_RANDOM(TnDataSpace* ds);

// The pattern queue at a position within the position list, or null when
// the position names no pattern of the track.
TnSTQElem* TN_PATTERN_OF_POSITION(const TnSoundTrack* track, int32_t position);
// Moves to ds->position: the pattern of that position, or the end of the
// song past the last one.
void TN_ENTER_POSITION(TnDataSpace* ds);
// Ends every channel's slides, arpeggio, vibratos and tremolo.
void TN_CLEAR_EFFECTS(TnDataSpace* ds);

inline bool TnSongEnded(const TnDataSpace* ds) {
    return (TnLoad(ds->engineFlags) & kTnFlagEnded) != 0;
}

inline void TnMarkSongEnded(TnDataSpace* ds) {
    ds->engineFlags.fetch_or(kTnFlagEnded, std::memory_order_relaxed);
}

#endif
