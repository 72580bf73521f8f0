// Channel renderers and the output stage. One pair of renderers (plain and
// arpeggio) per resampling kind: none, linear, late linear, cubic, cubic
// with volume and pan ramps. Each adds frames [first, first + count) of a
// channel into the mix buffer and returns 1 when the voice is audible.
#ifndef VANTOR_MUSIC_TNRENDER_H
#define VANTOR_MUSIC_TNRENDER_H

#include <cstdint>

#include "music/tndataspace.h"

int TN_DBPROC_FILLCHANNEL(TnDataSpace* ds, TnChannel* ch, int32_t first, int32_t count);
int TN_DBPROC_FILLCHANNEL_ARPEGGIO(TnDataSpace* ds, TnChannel* ch, int32_t first, int32_t count);
int TN_DBPROC_FILLCHANNEL_INTERP1(TnDataSpace* ds, TnChannel* ch, int32_t first, int32_t count);
int TN_DBPROC_FILLCHANNEL_ARPEGGIO_INTERP1(TnDataSpace* ds, TnChannel* ch, int32_t first,
                                           int32_t count);
int TN_DBPROC_FILLCHANNEL_INTERP2(TnDataSpace* ds, TnChannel* ch, int32_t first, int32_t count);
int TN_DBPROC_FILLCHANNEL_ARPEGGIO_INTERP2(TnDataSpace* ds, TnChannel* ch, int32_t first,
                                           int32_t count);
int TN_DBPROC_FILLCHANNEL_INTERP3(TnDataSpace* ds, TnChannel* ch, int32_t first, int32_t count);
int TN_DBPROC_FILLCHANNEL_ARPEGGIO_INTERP3(TnDataSpace* ds, TnChannel* ch, int32_t first,
                                           int32_t count);
int TN_DBPROC_FILLCHANNEL_INTERP3_MRAMP(TnDataSpace* ds, TnChannel* ch, int32_t first,
                                        int32_t count);
int TN_DBPROC_FILLCHANNEL_ARPEGGIO_INTERP3_MRAMP(TnDataSpace* ds, TnChannel* ch, int32_t first,
                                                 int32_t count);
// The renderers for an interpolation setting (1, 2, 3, 7; plain otherwise).
TnFillProc TN_FILLPROC_NORMAL(int16_t interpolation);
TnFillProc TN_FILLPROC_ARPEGGIO(int16_t interpolation);

// The mix buffer to frames of 16-bit stereo in out: limited, through the
// surround ring when it is on, and copied to the capture buffer on request.
void TN_OUTPUT_STAGE(TnDataSpace* ds, int16_t* out, int32_t frames);

#endif
