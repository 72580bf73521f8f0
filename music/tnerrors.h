// The music engine's result codes besides the shared ones
// (common/kterrors.h), and the channel limit one of them reports. Set-up
// returns them and hosts test for them, so they sit below both.
#ifndef VANTOR_MUSIC_TNERRORS_H
#define VANTOR_MUSIC_TNERRORS_H

#include <cstdint>

enum : short {
    kTnErrTooManyChannels = -42,
    kTnErrNoConstData = -43,
    kTnErrNotPrepared = -47,
    kTnErrNoTrack = -109,
    kTnErrTrackNotLocked = -623,
};

constexpr int32_t kTnMaxChannels = 256;

#endif
