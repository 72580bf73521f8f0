// The song text: the game's music written as reviewable text (samples
// described, not stored; instruments; patterns as rows of cells; the order
// of positions and the cue table), compiled into a song for the music file
// writer. docs/song-format.md describes the language.
//
// Every error names the file and line: "soundtrack.song:42: ..."; one about
// the song as a whole (no order block, a missing cue) names the song's file
// alone: "soundtrack.song: ...".
#ifndef VANTOR_TOOLS_DATABUILD_SONGTEXT_H
#define VANTOR_TOOLS_DATABUILD_SONGTEXT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/datawriters/tnfwriter.h"

// The number of cues the game plays (title and run, route selection,
// initials entry, game over, run ended, replay selection).
const int kSongRequiredCues = 6;

struct SongTextResultRec {
    TnfSongRec song;
    std::vector<int32_t> cuePositions;  // song position of cue 0, 1, ...
};

// Reads text (named fileName in messages) whose includes are looked up in
// folder (empty: includes are refused) and compiles it. Returns 0, or
// kErrFormat with "file:line: reason" in *error.
short SongText_Compile(const std::string& text, const std::string& fileName,
                       const std::string& folder, SongTextResultRec* result, std::string* error);

// Reads and compiles a song file; includes are found beside it.
short SongText_CompileFile(const std::string& path, SongTextResultRec* result, std::string* error);

// A song file to the bytes of the music file (cue header and song).
short SongText_BuildMusicFile(const std::string& path, std::vector<unsigned char>* musicFile,
                              std::string* error);

#endif
