// The sequencer and the block loop.
#ifndef VANTOR_MUSIC_TNSEQUENCER_H
#define VANTOR_MUSIC_TNSEQUENCER_H

#include <cstdint>

struct TnDataSpace;

// Back to the first position, at 125 bpm and 6 ticks a row, full song
// volume, no fade.
void TN_RESET_SEQUENCER(TnDataSpace* ds);
// One block: runs the pattern queues tick by tick while playing, renders
// the channels between tick boundaries and writes frames (at most one
// block) of 16-bit stereo to out.
void TN_DBPROC(TnDataSpace* ds, int16_t* out, int32_t frames);

#endif
