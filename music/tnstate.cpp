// Song state shared by the engine's lower steps: derived tempo and volume
// values, the random source, and the move to a song position.
#include "music/tnstate.h"

#include <climits>
#include <cmath>

#include "music/tndataspace.h"

namespace {

constexpr int32_t kRandomStep = 0x2021;

}  // namespace

// ---- derived values ---------------------------------------------------------

void TN_RECOMPUTE_TEMPO(TnDataSpace* ds) {
    int32_t percent = TnLoad(ds->speedPercent);
    if (percent < 1) percent = 1;
    int32_t bpm = TnLoad(ds->bpm);
    if (bpm <= 0) bpm = 125;
    double rate = TnLoad(ds->outputRate) / 65536.0 * 100.0 / (percent / 65536.0);
    double rounded = std::floor(rate + 0.5);
    int64_t effective = rounded > INT32_MAX ? INT32_MAX : static_cast<int64_t>(rounded);
    // A tick of at least one frame keeps the block loop moving at any tempo.
    int64_t tick = effective * 5 / (static_cast<int64_t>(bpm) * 2);
    int64_t arp = effective / 50;
    ds->effectiveRate.store(static_cast<int32_t>(effective), std::memory_order_relaxed);
    ds->samplesPerTick.store(static_cast<uint32_t>(tick < 1           ? 1
                                                   : tick > INT32_MAX ? INT32_MAX
                                                                      : tick),
                             std::memory_order_relaxed);
    ds->arpFrames.store(static_cast<uint32_t>(arp < 1 ? 1 : arp), std::memory_order_relaxed);
}

void TN_RECOMPUTE_MASTER(TnDataSpace* ds) {
    int32_t mixer = TnVolumeProduct(TnLoad(ds->mixerVolume), TnLoad(ds->fadeLevel));
    ds->mixerActual.store(mixer, std::memory_order_relaxed);
    ds->masterActual.store(TnVolumeProduct(TnLoad(ds->songVolume), mixer),
                           std::memory_order_relaxed);
}

// ---- random source ----------------------------------------------------------

void TN_SEED_RANDOM(TnDataSpace* ds, int32_t seed) {
    ds->randomSeed = seed;
    ds->randomStep = kRandomStep;
}

int32_t TN_RANDOM(TnDataSpace* ds) {
    uint32_t next =
        static_cast<uint32_t>(ds->randomSeed) * 257u + static_cast<uint32_t>(ds->randomStep);
    // The seed moves on, so that each random waveform choice is a new one.
    ds->randomSeed = static_cast<int32_t>(next);
    return static_cast<int32_t>((next >> 4) & 0xFFFFFF);
}

// ---- song position ----------------------------------------------------------

TnSTQElem* TN_PATTERN_OF_POSITION(const TnSoundTrack* track, int32_t position) {
    int32_t pattern = track->positions[position];
    if (pattern < 0 || pattern >= track->patternCount) return nullptr;
    return track->patterns[pattern];
}

void TN_ENTER_POSITION(TnDataSpace* ds) {
    TnSoundTrack* track = ds->soundTrack;
    if (track != nullptr && ds->position >= 0 && ds->position < track->positionCount) {
        ds->patternHead = TN_PATTERN_OF_POSITION(track, ds->position);
    } else {
        TnMarkSongEnded(ds);
        ds->position = 0;
    }
}

void TN_CLEAR_EFFECTS(TnDataSpace* ds) {
    for (int32_t c = 0; c < ds->channelCount; c++) {
        TnChannel* ch = ds->channels[c];
        ch->volSlideFlags = ch->periodSlideFlags = ch->noteSlideFlags = ch->panSlideFlags = 0;
        ch->arpOn = 0;
        ch->vibOn = ch->pvibOn = ch->tremOn = 0;
    }
}
