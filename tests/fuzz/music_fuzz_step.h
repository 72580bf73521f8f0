// One fuzzing step for the music file, shared by the libFuzzer target and
// the regression test that replays every input that ever failed. The input
// is a whole music file (cue header and song): it is loaded from memory,
// and a song that loads is played the way the game plays it: prepared,
// rendered in blocks of odd sizes, sent to other positions, rendered again.
#ifndef VANTOR_TESTS_FUZZ_MUSIC_FUZZ_STEP_H
#define VANTOR_TESTS_FUZZ_MUSIC_FUZZ_STEP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "music/tnentry.h"
#include "music/tnfile.h"
#include "music/tnsoundtrack.h"

// The codes the music loader may return.
inline bool MusicFuzzIsLoadCode(short code) {
    return code == kNoErr || code == kTnErrTooManyCues || code == kTnErrCuesIncomplete ||
           code == kErrEOF || code == kErrParam || code == kErrNoMem || code == kErrFormat;
}

// A loaded track must hold what its lists claim.
inline std::string MusicFuzzCheckTrack(const TnSoundTrack* track) {
    if (track->instrumentCount < 0 || track->sampleCount < 0 || track->envelopeCount < 0 ||
        track->patternCount < 0 || track->positionCount < 0) {
        return "negative list count";
    }
    for (int32_t i = 0; i < track->sampleCount; i++) {
        const TnSample* sample = track->samples[i];
        if (sample == nullptr || sample->length <= 0) continue;
        if (sample->block == nullptr || sample->data == nullptr)
            return "sample data not in its block";
        if ((sample->loopFlags & 3) != 0 &&
            (sample->loopStart < 0 || sample->loopStart > sample->loopEnd ||
             sample->loopEnd > sample->length)) {
            return "loop outside its sample";
        }
    }
    for (int32_t i = 0; i < track->envelopeCount; i++) {
        const TnEnvelope* envelope = track->envelopes[i];
        if (envelope != nullptr && (envelope->pointCount < 1 || envelope->points == nullptr)) {
            return "envelope without points";
        }
    }
    for (int32_t i = 0; i < track->patternCount; i++) {
        const TnSTQElem* head = track->patterns[i];
        if (head != nullptr && (static_cast<uint32_t>(head->param) & kTnSTQueueSingleBlock) == 0) {
            return "pattern head without its ownership mark";
        }
    }
    return std::string();
}

inline std::string MusicFuzzRender(TnParamBlock* pb, int32_t frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
    const short code = TnRender(pb, out.data(), frames);
    return code == kNoErr ? std::string() : "render returned code " + std::to_string(code);
}

// Plays a loaded track with the game's settings. Block sizes and positions
// are chosen to reach the edges: a block shorter than a tick, one that is
// not a multiple of 16, requests for the first, a middle and a missing
// position.
inline std::string MusicFuzzPlay(TnSoundTrack* track, const int32_t cues[kTnMusicCueSlots]) {
    TnParamBlock pb;
    short code = TnInit(&pb, nullptr, nullptr, kTnMaxChannels, 1024);
    if (code != kNoErr) return "init returned code " + std::to_string(code);
    TnSTLock(track);
    std::string problem;
    code = TnSndTrkInsert(&pb, track);
    if (code == kNoErr) {
        TnSetA4Freq(&pb, 443 << 16);
        TnSetSpeedPercent(&pb, 100 << 16);
        TnSetMVolFadeAmount(&pb, 0);
        TnSetSurroundType(&pb, 1);
        code = TnPrepare(&pb, 16, 1, 44100u << 16, 0);
    }
    if (code == kNoErr) {
        TnSetMasterVol(&pb, 0x8000);
        code = TnStart(&pb);
        const int32_t requests[] = {cues[0], 1, track->positionCount / 2 + 1,
                                    track->positionCount + 3};
        const int32_t blocks[] = {1000, 17, 2500};
        problem = MusicFuzzRender(&pb, 1024);
        for (int32_t request : requests) {
            if (!problem.empty()) break;
            TnSetPosRequest(&pb, request);
            for (int32_t frames : blocks) {
                if (problem.empty()) problem = MusicFuzzRender(&pb, frames);
            }
        }
    } else if (code != kErrParam && code != kErrNoMem) {
        // A track without positions or patterns cannot be prepared; nothing
        // else may go wrong.
        problem = "prepare returned code " + std::to_string(code);
    }
    TnDispose(&pb);
    return problem;
}

// Returns an empty text when everything went as promised, else what went
// wrong.
inline std::string MusicFuzzStep(const uint8_t* data, size_t size) {
    int32_t cues[kTnMusicCueSlots] = {};
    TnSoundTrack* track = nullptr;
    const short code = TnLoadMusicFileFromMemory(data, static_cast<long>(size), cues, &track);
    if (!MusicFuzzIsLoadCode(code)) return "load returned code " + std::to_string(code);
    if (code != kNoErr) {
        return track == nullptr ? std::string() : "failed load handed out a track";
    }
    if (track == nullptr) return "successful load handed out no track";
    std::string problem = MusicFuzzCheckTrack(track);
    if (problem.empty()) problem = MusicFuzzPlay(track, cues);
    TnSTDispose(track);
    return problem;
}

#endif
