// One fuzzing step for the song text, shared by the libFuzzer target and the
// regression test that replays every input that ever failed.
//
// The input is a song file for the data build's song compiler. Its includes
// are looked up in a private folder that holds one small song part
// ("part.song"). A text that fails must say which file and line; a song
// that compiles goes through the music file writer, and the music file that
// comes out must load in the game's music loader with the song's cues and
// play like any music file (the music fuzzer's checks).
#ifndef VANTOR_TESTS_FUZZ_SONGTEXT_FUZZ_STEP_H
#define VANTOR_TESTS_FUZZ_SONGTEXT_FUZZ_STEP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "music/tnfile.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/music_fuzz_step.h"
#include "tools/databuild/songtext.h"
#include "tools/datawriters/tnfwriter.h"

const char kSongFuzzFileName[] = "fuzz.song";
const char kSongFuzzPart[] =
    "sample tri triangle level=80\n"
    "instrument bass\n"
    "  sample tri\n"
    "end\n";

// The include folder, made once per process.
inline std::string SongFuzzIncludeFolder() {
    static const std::string folder = [] {
        const std::string made = FuzzMakePrivateFolder();
        const std::string part = kSongFuzzPart;
        if (made.empty() ||
            !FuzzWriteFile(made + "/part.song", reinterpret_cast<const uint8_t*>(part.data()),
                           part.size())) {
            return std::string();
        }
        return made;
    }();
    return folder;
}

// "file:line: reason" with a file the song could have read, or
// "fuzz.song: reason" for the song as a whole.
inline bool SongFuzzNamesItsLine(const std::string& error, const std::string& folder) {
    const std::string whole = std::string(kSongFuzzFileName) + ": ";
    if (error.compare(0, whole.size(), whole) == 0) return true;
    const size_t colon = error.find(':');
    if (colon == std::string::npos) return false;
    const std::string file = error.substr(0, colon);
    if (file != kSongFuzzFileName && file.compare(0, folder.size() + 1, folder + "/") != 0) {
        return false;
    }
    size_t digits = colon + 1;
    while (digits < error.size() && error[digits] >= '0' && error[digits] <= '9') ++digits;
    return digits > colon + 1 && error[colon + 1] != '0' && error.compare(digits, 2, ": ") == 0;
}

inline std::string SongFuzzPlay(const SongTextResultRec& result) {
    std::vector<unsigned char> file;
    std::string reason;
    if (TnfWriter_EncodeMusicFile(result.song, result.cuePositions, &file, &reason) != kNoErr) {
        return "the writer refused a compiled song: " + reason;
    }
    int32_t cues[kTnMusicCueSlots] = {};
    TnSoundTrack* track = nullptr;
    const short loaded =
        TnLoadMusicFileFromMemory(file.data(), static_cast<long>(file.size()), cues, &track);
    if (loaded != kNoErr || track == nullptr) {
        TnSTDispose(track);
        return "the written music file does not load: " + std::to_string(loaded);
    }
    std::string problem;
    for (size_t i = 0; i < result.cuePositions.size() && i < size_t(kTnMusicCueSlots); ++i) {
        if (cues[i] != result.cuePositions[i]) problem = "a cue moved in the music file";
    }
    if (problem.empty()) problem = MusicFuzzCheckTrack(track);
    if (problem.empty()) problem = MusicFuzzPlay(track, cues);
    TnSTDispose(track);
    return problem;
}

// Returns an empty text when every promise held, else what went wrong.
inline std::string SongFuzzStep(const uint8_t* data, size_t size) {
    const std::string folder = SongFuzzIncludeFolder();
    if (folder.empty()) return "cannot prepare the include folder";
    const std::string text(reinterpret_cast<const char*>(data), size);
    SongTextResultRec result;
    std::string error;
    const short code = SongText_Compile(text, kSongFuzzFileName, folder, &result, &error);
    if (code != kNoErr) {
        if (code != kErrFormat) return "compile returned code " + std::to_string(code);
        return SongFuzzNamesItsLine(error, folder) ? std::string()
                                                   : "an error without its line: " + error;
    }
    if (result.cuePositions.size() < static_cast<size_t>(kSongRequiredCues)) {
        return "a song compiled without its cues";
    }
    return SongFuzzPlay(result);
}

#endif
