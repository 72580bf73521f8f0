// The replay recorder and replay files. A replay is the route seed plus the
// two game buttons of every frame: the run is deterministic, so that is all
// it takes to reproduce it. The recorder sits in the per-frame button path
// (Bios_Render hands every frame's raw buttons to Replay_Process).
//
// Input stream: a byte with bit 7 set is a button change (bits 0 and 1 the new
// buttons) for the frame it is read in; a byte c with bit 7 clear holds the
// current buttons for its frame and c further frames. Buttons start up.
//
// Replay file (numbers unsigned 32-bit big-endian): "VNTR", time, distance,
// course, colour, name, seven reserved words, seed, check value, stream
// length N, then the N stream bytes; exactly 64 + N bytes.
#ifndef VANTOR_GAME_CAR_REPLAY_H
#define VANTOR_GAME_CAR_REPLAY_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/autoarray.h"
#include "common/fioif.h"

// ---------------------------------------------------------------------------
// CHECK VALUE CONSTANTS -- shared with the score server.
// The server recomputes the check value of every uploaded replay, so these
// three values must be identical everywhere replays are written or checked.
// Never change them: every replay file already written would stop loading.
const uint32_t kReplayCheckKey0 = 0x3C6EF372u;  // seed bit clear
const uint32_t kReplayCheckKey1 = 0xA54FF53Au;  // seed bit set
const int kReplayCheckSelectBit = 11;           // bit of the seed that chooses
// ---------------------------------------------------------------------------

// The replay folder inside the vendor folder, and the file name of a slot.
extern const char kReplayFolderName[];  // "vntr_rep"
extern const char kReplayNameFormat[];  // "r%03d.replay"

enum : int {
    kReplayHeaderSize = 64,
    // A recording stops growing at this many bytes (about 4.4 years of
    // steady buttons; a real run never gets near it).
    kReplayStreamLimit = 67108864,
    // The longest stream a recording can reach: at the limit one frame may
    // still add a count and a change byte, and stopping adds a pending count.
    kReplayStreamMaxLoad = kReplayStreamLimit + 2,
    kReplayFirstTempSlot = 0,
    kReplayLastTempSlot = 9,
};

// Recorder modes.
enum : int { kReplayIdle = 0, kReplayPlaying = 1, kReplayRecording = 2 };

// Result codes of loading and saving (besides 0, the file layer's own error
// numbers when a file cannot be opened, -1 when the folder cannot be
// prepared, and kErrNoMem when a stream cannot be allocated).
enum : int {
    kReplayErrHeaderWrite = -1,   // save: a header field could not be written
    kReplayErrWrongCourse = -1,   // load by slot: the file's course is not the slot
    kReplayErrStream = -2,        // the stream could not be read or written in full,
                                  // or its length cannot fit in the file
    kReplayErrSignature = -4,     // not "VNTR"
    kReplayErrCheck = -8,         // stored check value differs from the computed one
    kReplayErrShortHeader = -16,  // the file ends inside the header
};

// Recorder state.
extern AutoArray<unsigned char> gReplayData;  // the input stream; count = length
extern int gReplayMode;                       // kReplayIdle / Playing / Recording
extern int gReplayPos;                        // next stream byte to read or write
extern int gReplayStill;                      // recording: unchanged frames not yet written;
                                              // playing: frames still to repeat the current buttons
extern int gReplayBtn;                        // current buttons: bit 0 = button 0, bit 1 = button 1
extern uint32_t gReplaySeed;
extern uint32_t gReplayTime;    // frames
extern uint32_t gReplayDist;    // metres
extern uint32_t gReplayCourse;  // route number, or the slot last saved in
extern uint32_t gReplayColor;   // colour theme 0 to 4
extern uint32_t gReplayName;    // initials in bits 31-24, 23-16, 15-8

// Empties the stream and sets the recorder idle.
void Replay_Reset();

// Empties the stream, keeps the seed and starts recording. Returns 0.
int Replay_StartRecord(uint32_t seed);

// Starts playing the stream in memory from its beginning; writes the stored
// seed through seed when it is not null. Returns 0.
int Replay_StartPlayback(uint32_t* seed);

// The per-frame step; its signature matches Bios_ReplayProcessFn. On entry
// the ints hold the raw states (non-zero = down); while playing they are
// replaced by the recorded ones (0 or 1). Returns 0.
int Replay_Process(int* button0, int* button1);

// Ends recording or playback: 0 when already idle, else the stream length.
int Replay_Stop();

void Replay_SetParams(uint32_t time, uint32_t dist, uint32_t course);
uint32_t Replay_SetColor(uint32_t color);
uint32_t Replay_SetName(uint32_t name);
uint32_t Replay_GetTime();
uint32_t Replay_GetDist();
uint32_t Replay_GetCourse();
uint32_t Replay_GetColor();

// The check value of the stream in memory, tied to the seed and the course.
uint32_t Replay_Checksum();

// ----- Replays held by the caller ---------------------------------------------
// The same file format and stream rules without the recorder's globals, for
// a program that checks many replays at once (the score server).

// The check value of any stream, tied to the seed and the course.
uint32_t Replay_CheckValue(uint32_t seed, uint32_t course, const unsigned char* stream,
                           size_t length);

// The header fields of a replay file.
struct ReplayHeaderRec {
    uint32_t time;  // frames
    uint32_t dist;  // metres
    uint32_t course;
    uint32_t color;
    uint32_t name;
    uint32_t seed;
    uint32_t check;         // the stored check value
    uint32_t streamLength;  // N: the file holds exactly 64 + N bytes
};

// Reads the kReplayHeaderSize bytes of a file's header. Returns 0, or
// kReplayErrSignature when they do not begin with "VNTR".
int Replay_DecodeHeader(const unsigned char* bytes, ReplayHeaderRec* header);

// Writes the kReplayHeaderSize bytes of a file's header from the fields
// (the reserved words are zero); the inverse of Replay_DecodeHeader.
void Replay_EncodeHeader(const ReplayHeaderRec& header, unsigned char* bytes);

// Recording a stream: the recording rules of Replay_Process, one frame at a
// time, into bytes the caller holds. Any stream that plays the same buttons
// frame by frame encodes to the same bytes here.
struct ReplayEncoderRec {
    std::vector<unsigned char>* out;
    int still;    // frames since the last change not yet written
    int buttons;  // bit 0 = button 0, bit 1 = button 1
};

void Replay_EncoderStart(ReplayEncoderRec* encoder, std::vector<unsigned char>* out);
// One frame's buttons (non-zero down).
void Replay_EncoderFrame(ReplayEncoderRec* encoder, int button0, int button1);
// Writes the frames still pending, as Replay_Stop does.
void Replay_EncoderFinish(ReplayEncoderRec* encoder);

// Playing back a stream: the playback rules of Replay_Process on a stream
// the caller holds (and keeps alive while it plays).
struct ReplayPlayerRec {
    const unsigned char* stream;
    size_t length;
    size_t pos;   // next byte to read
    int still;    // frames still to repeat the current buttons
    int buttons;  // bit 0 = button 0, bit 1 = button 1
};

void Replay_PlayerStart(ReplayPlayerRec* player, const unsigned char* stream, size_t length);

// One frame. Returns false when the stream has run out on this frame (the
// buttons are left alone: the player's own would take over); else sets the
// two buttons to the recorded ones (0 or 1) and returns true.
bool Replay_PlayerStep(ReplayPlayerRec* player, int* button0, int* button1);

// Forms the path of a slot's file in the replay folder (created when
// missing). Returns 0, or -1 when the folder cannot be prepared or the path
// does not fit in outSize bytes.
int Replay_SlotPath(unsigned short slot, char* out, size_t outSize);

// Saving replaces the file whole or not at all (FIOReplaceBegin), and a
// failure is reported (common/savereport.h).
// Save by slot: the course field becomes the slot number first.
int Replay_Save(unsigned short slot);
// An int slot (a plain literal) would be ambiguous between the slot and the
// handle forms; out-of-range values are refused with kErrParam.
int Replay_Save(int slot);
int Replay_Save(const char* path);
int Replay_Save(FIOHandle file);

// Load by slot fails with kReplayErrWrongCourse when the file's course is not
// the slot (the contents are loaded all the same); the path form accepts any
// course. After any failed load the recorder's contents are invalid.
int Replay_Load(unsigned short slot);
int Replay_Load(int slot);
int Replay_Load(const char* path);
int Replay_Load(FIOHandle file);

// Removes the temporary files that saves cut short by a crash left in the
// replay folder (FIORemoveLeftoverTemps). Returns how many, or -1 when the
// folder cannot be prepared or read.
int Replay_RemoveLeftoverTemps();

// Deletes the files of the temporary slots 0 to 9. Returns 0, or -1 when the
// folder cannot be prepared.
int Replay_DeleteTemporary();

// ----- Keeping policy of the route run --------------------------------------

// An attempt ended: stops the recorder, stores its time, distance and route
// number and saves it to the temporary slot of the attempt (0 to 9).
int Replay_SaveAttempt(int attempt, uint32_t time, uint32_t dist, uint32_t routeNumber);

// True when a run of candidate time/distance beats the kept one: farther, or
// as far in strictly fewer frames.
bool Replay_IsBetter(uint32_t candTime, uint32_t candDist, uint32_t keptTime, uint32_t keptDist);

// The candidate replay in memory is kept as the route's replay when
// alwaysSave is set or it beats the route's kept replay (or none exists);
// otherwise its meta fields are cleared to mark it as not kept. Returns 1
// kept, 0 not kept, or a negative error (nothing is overwritten then).
int Replay_KeepCandidate(unsigned short routeNumber, bool alwaysSave);

// The player entered initials: stores them and, when the replay in memory was
// kept (distance not 0), saves it again to the route's slot. Returns 0 or the
// error of saving. Once that save has succeeded the named-replay hook, if
// one is set, hears of it.
int Replay_NameKept(uint32_t name, unsigned short routeNumber);

// Told when a kept replay has been saved with the initials just entered:
// the route number and the packed initials. The game page offers that run
// to the score server from here; the desktop sets none (the tool uploads).
typedef void (*ReplayNamedHookFn)(unsigned short routeNumber, uint32_t name);
// Null removes the hook.
void Replay_SetNamedHook(ReplayNamedHookFn hook);

#endif
