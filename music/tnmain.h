// The engine's life cycle (initialise, reset, prepare, start, stop,
// dispose), the worker step that feeds the sound output, and the host
// settings that rebuild what depends on them.
#ifndef VANTOR_MUSIC_TNMAIN_H
#define VANTOR_MUSIC_TNMAIN_H

#include <cstdint>

class KtSound;
struct TnDataSpace;

// Builds a state block into *space, which must be null. sound null selects
// host-pulled output; channels 1..kTnMaxChannels, blockFrames a positive
// multiple of 16.
short TN_INIT(TnDataSpace** space, KtSound* sound, int32_t channels, int32_t blockFrames);
// Stops, releases the output and the worker, frees *space and nulls it.
void TN_DISPOSE(TnDataSpace** space);
void TN_RESET(TnDataSpace* ds);
short TN_PREPARE(TnDataSpace* ds, short bits, short stereo, uint32_t rate);
short TN_START(TnDataSpace* ds);
void TN_STOP(TnDataSpace* ds);
// Notices start and stop and fills the next segment once the device has
// moved past it. Returns the segments filled.
int TN_WORKER_STEP(TnDataSpace* ds);
// The renderers for the current interpolation setting.
void TN_SELECT_RENDERERS(TnDataSpace* ds);
// A new tuning: the relSpeed tables are rebuilt now, or by the worker at
// its next block while it plays.
void TN_SET_A4FREQ(TnDataSpace* ds, uint32_t freq);

#endif
