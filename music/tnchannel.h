// Mixing channels: set-up, sample loading, the per-tick slides and
// modulations that turn a channel's settings into its effective note,
// volume and pan, the playback step, and the samples' relSpeed tables.
#ifndef VANTOR_MUSIC_TNCHANNEL_H
#define VANTOR_MUSIC_TNCHANNEL_H

#include <cstdint>

struct TnChannel;
struct TnDataSpace;
struct TnEnvelope;
struct TnSample;

// Every field to its resting value: silent, no sample, sine modulations.
void TN_RESET_CHANNEL(TnDataSpace* ds, TnChannel* ch);
// Puts sample (its number in the track: number) on the channel from its
// start; a missing or unusable sample leaves the channel without data.
void TN_LOAD_SAMPLE(TnDataSpace* ds, TnChannel* ch, int32_t number, TnSample* sample);
// One tick of the channel's volume, pan, period and note slides.
void TN_CHANNEL_SLIDES(TnDataSpace* ds, TnChannel* ch);
// One tick of vibrato, tremolo and envelopes: the effective note, volume
// and pan the renderers play, and the playback step.
void TN_CHANNEL_MODULATIONS(TnDataSpace* ds, TnChannel* ch);
// One tick of the song volume's slide.
void TN_SONG_VOLUME_SLIDE(TnDataSpace* ds);
// The resampling step for the effective note (plus the arpeggio's offset).
void TN_PLAYBACK_STEP(TnChannel* ch);
// Fills every sample's relSpeed table for the output rate and tuning.
void TN_BUILD_RELSPEED(TnDataSpace* ds);
// The envelope point after position, following the sustain and loop.
int32_t TN_ENVELOPE_NEXT(const TnEnvelope* env, int32_t position, int keyHeld);

#endif
