// The replay recorder and replay files.
#include "game/car.replay.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/kterrors.h"
#include "common/preffiles.h"
#include "common/savereport.h"

// Turns two buttons per frame into a compact byte stream, plays such a stream back, and stores it
// in files with a checked header. The current replay lives in the globals below, shared by
// recorder, player and file code, so loading a file replaces whatever was recorded. A start call
// sets the mode, Replay_Process runs once per frame, and Replay_Stop must come before saving,
// because it writes out the last pending run. The keeping policy at the end uses slot files to
// compare a new replay with the one already kept.
const char kReplayFolderName[] = "vntr_rep";
// At least three digits: slot 5 gives r005.replay, slot 65535 gives r65535.replay.
const char kReplayNameFormat[] = "r%03d.replay";

AutoArray<unsigned char> gReplayData;
int gReplayMode = kReplayIdle;
// Next byte to write while recording, next byte to read while playing.
int gReplayPos = 0;
// While recording, unchanged frames not yet written to the stream; while playing, frames the
// current run still has to deliver.
int gReplayStill = 0;
// Bit 0 is button 0, bit 1 is button 1. Recorder and player both start from 0, so a stream needs
// no leading byte for released buttons.
int gReplayBtn = 0;
uint32_t gReplaySeed = 0;
uint32_t gReplayTime = 0;
uint32_t gReplayDist = 0;
uint32_t gReplayCourse = 0;
uint32_t gReplayColor = 0;
uint32_t gReplayName = 0;

namespace {

const unsigned char kSignature[4] = {'V', 'N', 'T', 'R'};
const int kReservedWords = 7;

ReplayNamedHookFn gNamedHook = nullptr;

// ----- Recording and playback ----------------------------------------------

// Stores one byte at the write position. A byte that cannot be stored for
// want of memory leaves the array's sticky failure flag set, which ends the
// recording: the stream then stays an exact record of the frames before it.
void AppendByte(int value) {
    // Indexing at the write position is what may need memory, so the failure flag can only be
    // tested after it.
    unsigned char& slot = gReplayData[gReplayPos];
    if (gReplayData.Failed()) return;
    slot = static_cast<unsigned char>(value);
    ++gReplayPos;
}

// A stream that hit its size limit or lost a byte takes no more frames.
bool RecordingClosed() { return gReplayData.count >= kReplayStreamLimit || gReplayData.Failed(); }

// The recording rules, shared by the recorder and by encoders of callers'
// own: a change byte for every change, counts for the frames between.
template <typename Append>
void EncodeFrame(int buttons, int* still, int* current, Append append) {
    if (buttons == *current) {
        ++*still;
        while (*still >= 128) {
            append(127);
            *still -= 128;
        }
        return;
    }
    *current = buttons;
    if (*still > 0) {
        append(*still - 1);
        *still = 0;
    }
    append(0x80 | buttons);
}

int ButtonBits(int button0, int button1) { return (button0 != 0 ? 1 : 0) | (button1 != 0 ? 2 : 0); }

void RecordFrame(int button0, int button1) {
    if (RecordingClosed()) return;
    EncodeFrame(ButtonBits(button0, button1), &gReplayStill, &gReplayBtn, AppendByte);
}

// Copies the globals into a player record and back, so the current replay and streams held by a
// caller are decoded by the same code.
void PlayFrame(int* button0, int* button1) {
    ReplayPlayerRec player;
    player.stream = gReplayData.storage;
    player.length = static_cast<size_t>(gReplayData.count);
    player.pos = static_cast<size_t>(gReplayPos);
    player.still = gReplayStill;
    player.buttons = gReplayBtn;
    const bool played = Replay_PlayerStep(&player, button0, button1);
    gReplayPos = static_cast<int>(player.pos);
    gReplayStill = player.still;
    gReplayBtn = player.buttons;
    // Past the end the player's own buttons take over.
    if (!played) gReplayMode = kReplayIdle;
}

// ----- Files -----------------------------------------------------------------

bool WriteWord(FIOHandle file, uint32_t value) {
    unsigned char bytes[4];
    // Words are stored high byte first, matching ReadBE32 in Replay_DecodeHeader.
    WriteBE32(bytes, value);
    return FIOWrite(file, 4, bytes) == 4;
}

// The length field comes from the file: it is believed only when the file
// can hold that many bytes and a recording could have produced them, so a
// damaged header never makes us allocate or read a huge block. A file that
// cannot tell its size relies on the absolute limit alone.
bool StreamLengthPlausible(FIOHandle file, uint32_t length) {
    if (length > static_cast<uint32_t>(kReplayStreamMaxLoad)) return false;
    const long remaining = FIOBytesRemaining(file);
    return remaining < 0 || static_cast<uint64_t>(length) <= static_cast<uint64_t>(remaining);
}

int LoadStream(FIOHandle file, uint32_t length) {
    if (!StreamLengthPlausible(file, length)) return kReplayErrStream;
    // The plausibility check has capped the length, and the buffer must have its full size before
    // the read fills it. From here on the previous stream is gone, even if the read fails.
    if (gReplayData.SetCount(static_cast<int>(length)) != kNoErr) return kErrNoMem;
    if (length > 0 && FIORead(file, static_cast<long>(length), gReplayData.storage) !=
                          static_cast<long>(length)) {
        return kReplayErrStream;
    }
    return kNoErr;
}

}  // namespace

// ----- Recorder ---------------------------------------------------------------

void Replay_Reset() {
    // The seed and the values for time, distance, course, colour and name are left as they were.
    gReplayData.Clear();
    gReplayMode = kReplayIdle;
    gReplayPos = 0;
    gReplayStill = 0;
    gReplayBtn = 0;
}

int Replay_StartRecord(uint32_t seed) {
    gReplayData.Clear();
    gReplaySeed = seed;
    gReplayPos = 0;
    gReplayStill = 0;
    gReplayBtn = 0;
    gReplayMode = kReplayRecording;
    return 0;
}

int Replay_StartPlayback(uint32_t* seed) {
    gReplayPos = 0;
    gReplayStill = 0;
    gReplayBtn = 0;
    gReplayMode = kReplayPlaying;
    // Returns the seed stored with the stream, from the recording or from the loaded file.
    if (seed != nullptr) *seed = gReplaySeed;
    return 0;
}

// Takes the live buttons by pointer: recording only reads them, playback overwrites them, and idle
// mode leaves them alone.
int Replay_Process(int* button0, int* button1) {
    if (gReplayMode == kReplayRecording) {
        RecordFrame(*button0, *button1);
    } else if (gReplayMode == kReplayPlaying) {
        PlayFrame(button0, button1);
    }
    return 0;
}

int Replay_Stop() {
    if (gReplayMode == kReplayIdle) return 0;
    // A pending run is written like one inside the stream; not after a lost
    // byte, though, since the frames it counts would no longer line up.
    if (gReplayMode == kReplayRecording && gReplayStill > 0 && !gReplayData.Failed()) {
        AppendByte(gReplayStill - 1);
        gReplayStill = 0;
    }
    gReplayMode = kReplayIdle;
    // The stream's length in bytes, not frames. A call in idle mode returns 0 even when a stream
    // is loaded.
    return gReplayData.count;
}

void Replay_SetParams(uint32_t time, uint32_t dist, uint32_t course) {
    gReplayTime = time;
    gReplayDist = dist;
    gReplayCourse = course;
}

uint32_t Replay_SetColor(uint32_t color) {
    gReplayColor = color;
    return color;
}

uint32_t Replay_SetName(uint32_t name) {
    gReplayName = name;
    return name;
}

uint32_t Replay_GetTime() { return gReplayTime; }
uint32_t Replay_GetDist() { return gReplayDist; }
uint32_t Replay_GetCourse() { return gReplayCourse; }
uint32_t Replay_GetColor() { return gReplayColor; }

// Covers seed, course and stream only; time, distance, colour and name can change without changing
// the result.
uint32_t Replay_Checksum() {
    return Replay_CheckValue(gReplaySeed, gReplayCourse, gReplayData.storage,
                             static_cast<size_t>(gReplayData.count));
}

// ----- Replays held by the caller ---------------------------------------------

uint32_t Replay_CheckValue(uint32_t seed, uint32_t course, const unsigned char* stream,
                           size_t length) {
    // One bit of the seed picks which of two constants is mixed with the seed to form the key.
    const uint32_t selected =
        ((seed >> kReplayCheckSelectBit) & 1) ? kReplayCheckKey1 : kReplayCheckKey0;
    const uint32_t key = seed ^ selected;
    // Starting from the course ties the check to it; an empty stream gives the course itself.
    uint32_t value = course;
    for (size_t i = 0; i < length; ++i) {
        value ^= stream[i];
        for (int bit = 0; bit < 8; ++bit) {
            const uint32_t top = value >> 31;
            // Rotates left by one, then mixes in the key if the bit carried round was set:
            // 0x80000001 becomes 3, then 3 ^ key.
            value = (value << 1) | top;
            if (top) value ^= key;
        }
    }
    return value;
}

// Expects the full 64 bytes. Offsets 24 to 51 are the seven reserved words and are skipped. On a
// wrong signature the record is left untouched.
int Replay_DecodeHeader(const unsigned char* bytes, ReplayHeaderRec* header) {
    if (std::memcmp(bytes, kSignature, 4) != 0) return kReplayErrSignature;
    header->time = ReadBE32(bytes + 4);
    header->dist = ReadBE32(bytes + 8);
    header->course = ReadBE32(bytes + 12);
    header->color = ReadBE32(bytes + 16);
    header->name = ReadBE32(bytes + 20);
    header->seed = ReadBE32(bytes + 52);
    header->check = ReadBE32(bytes + 56);
    header->streamLength = ReadBE32(bytes + 60);
    return 0;
}

void Replay_EncodeHeader(const ReplayHeaderRec& header, unsigned char* bytes) {
    std::memset(bytes, 0, kReplayHeaderSize);
    std::memcpy(bytes, kSignature, 4);
    WriteBE32(bytes + 4, header.time);
    WriteBE32(bytes + 8, header.dist);
    WriteBE32(bytes + 12, header.course);
    WriteBE32(bytes + 16, header.color);
    WriteBE32(bytes + 20, header.name);
    WriteBE32(bytes + 52, header.seed);
    WriteBE32(bytes + 56, header.check);
    WriteBE32(bytes + 60, header.streamLength);
}

void Replay_EncoderStart(ReplayEncoderRec* encoder, std::vector<unsigned char>* out) {
    encoder->out = out;
    encoder->still = 0;
    encoder->buttons = 0;
    out->clear();
}

void Replay_EncoderFrame(ReplayEncoderRec* encoder, int button0, int button1) {
    std::vector<unsigned char>* out = encoder->out;
    EncodeFrame(ButtonBits(button0, button1), &encoder->still, &encoder->buttons,
                [out](int value) { out->push_back(static_cast<unsigned char>(value)); });
}

void Replay_EncoderFinish(ReplayEncoderRec* encoder) {
    if (encoder->still > 0) encoder->out->push_back(static_cast<unsigned char>(encoder->still - 1));
    encoder->still = 0;
}

void Replay_PlayerStart(ReplayPlayerRec* player, const unsigned char* stream, size_t length) {
    // Only the pointer is kept, so the caller's bytes must outlive the player.
    player->stream = stream;
    player->length = length;
    player->pos = 0;
    player->still = 0;
    player->buttons = 0;
}

bool Replay_PlayerStep(ReplayPlayerRec* player, int* button0, int* button1) {
    // Tested before the end of the stream, because the last run still has frames to deliver once
    // its byte has been read. Code 2 yields this frame and two more.
    if (player->still > 0) {
        --player->still;
    } else if (player->pos >= player->length) {
        // The outputs are not written here, so the caller's own button values survive.
        return false;
    } else {
        const unsigned char code = player->stream[player->pos++];
        if (code & 0x80) {
            player->buttons = code & 0x7F;
        } else {
            player->still = code;
        }
    }
    *button0 = player->buttons & 1;
    *button1 = (player->buttons >> 1) & 1;
    return true;
}

// ----- Files -----------------------------------------------------------------

int Replay_SlotPath(unsigned short slot, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0) return kErrPlatform;
    out[0] = '\0';
    char vendor[kPrefsPathSize];
    if (PreparePrefsFile(kVantorVendorFolder, "", vendor, sizeof vendor) != 0) return kErrPlatform;
    const size_t length = std::strlen(vendor);
    // Avoids a double slash when the folder name is joined on; a lone "/" is kept.
    if (length > 1 && vendor[length - 1] == '/') vendor[length - 1] = '\0';
    char folder[kPrefsPathSize];
    if (PrepareDeeperDir(vendor, kReplayFolderName, folder, sizeof folder) != 0) {
        return kErrPlatform;
    }
    // A path that does not fit is refused, never cut: a shortened path would
    // name some other place.
    char name[16];
    std::snprintf(name, sizeof name, kReplayNameFormat, static_cast<int>(slot));
    const int written = std::snprintf(out, outSize, "%s/%s", folder, name);
    if (written < 0 || static_cast<size_t>(written) >= outSize) {
        out[0] = '\0';
        return kErrPlatform;
    }
    return 0;
}

int Replay_Save(FIOHandle file) {
    // Signature 4, five words 20, reserved 28, trailing words 12: the 64 bytes that
    // Replay_DecodeHeader reads back.
    const uint32_t check = Replay_Checksum();
    if (FIOWrite(file, 4, kSignature) != 4) return kReplayErrHeaderWrite;
    const uint32_t leading[] = {gReplayTime, gReplayDist, gReplayCourse, gReplayColor, gReplayName};
    for (uint32_t word : leading) {
        if (!WriteWord(file, word)) return kReplayErrHeaderWrite;
    }
    for (int i = 0; i < kReservedWords; ++i) {
        if (!WriteWord(file, 0)) return kReplayErrHeaderWrite;
    }
    const uint32_t length = static_cast<uint32_t>(gReplayData.count);
    const uint32_t trailing[] = {gReplaySeed, check, length};
    for (uint32_t word : trailing) {
        if (!WriteWord(file, word)) return kReplayErrHeaderWrite;
    }
    if (length > 0 && FIOWrite(file, static_cast<long>(length), gReplayData.storage) !=
                          static_cast<long>(length)) {
        return kReplayErrStream;
    }
    return 0;
}

int Replay_Load(FIOHandle file) {
    unsigned char header[kReplayHeaderSize];
    if (FIORead(file, 4, header) != 4) return kReplayErrShortHeader;
    // Checked before the rest is read, so a short file of another kind reports a wrong signature
    // instead of a short header.
    if (std::memcmp(header, kSignature, 4) != 0) return kReplayErrSignature;
    if (FIORead(file, kReplayHeaderSize - 4, header + 4) != kReplayHeaderSize - 4) {
        return kReplayErrShortHeader;
    }
    ReplayHeaderRec fields;
    Replay_DecodeHeader(header, &fields);
    // The globals change before the stream is read and checked, so after an error they may mix old
    // and new data and must not be saved.
    gReplayTime = fields.time;
    gReplayDist = fields.dist;
    gReplayCourse = fields.course;
    gReplayColor = fields.color;
    gReplayName = fields.name;
    gReplaySeed = fields.seed;

    const int result = LoadStream(file, fields.streamLength);
    if (result != kNoErr) return result;
    return Replay_Checksum() == fields.check ? 0 : kReplayErrCheck;
}

int Replay_Save(const char* path) {
    // Into a temporary file renamed over the old one: a kept replay is
    // either the old run or the new one, never a stub of either.
    FIOReplaceRec replace;
    if (FIOReplaceBegin(path, &replace) == kFIOInvalidHandle) {
        const int error = FIOErrorOr(kErrPlatform);
        SaveReport_Failed(path, FIOSystemError());
        return error;
    }
    int result = Replay_Save(replace.file);
    if (result != 0) {
        const int reason = FIOSystemError();
        FIOReplaceAbandon(&replace);
        SaveReport_Failed(path, reason);
        return result;
    }
    result = FIOReplaceCommit(&replace);
    if (result != 0) SaveReport_Failed(path, FIOSystemError());
    return result;
}

int Replay_Load(const char* path) {
    const FIOHandle file = FIOOpen(path, kFIOModeRead);
    if (file == kFIOInvalidHandle) return FIOErrorOr(kErrPlatform);
    const int result = Replay_Load(file);
    FIOClose(file);
    return result;
}

int Replay_Save(unsigned short slot) {
    gReplayCourse = slot;
    char path[kPrefsPathSize];
    if (Replay_SlotPath(slot, path, sizeof path) != 0) {
        char name[16];
        std::snprintf(name, sizeof name, kReplayNameFormat, static_cast<int>(slot));
        SaveReport_Failed((std::string(kReplayFolderName) + "/" + name).c_str(), ENOENT);
        return kErrPlatform;
    }
    return Replay_Save(static_cast<const char*>(path));
}

int Replay_Load(unsigned short slot) {
    char path[kPrefsPathSize];
    if (Replay_SlotPath(slot, path, sizeof path) != 0) return kErrPlatform;
    const int result = Replay_Load(static_cast<const char*>(path));
    if (result != 0) return result;
    return gReplayCourse == slot ? 0 : kReplayErrWrongCourse;
}

int Replay_Save(int slot) {
    // Without the range test, 65536 would narrow to slot 0, which Replay_KeepCandidate uses for
    // parking.
    if (slot < 0 || slot > 0xFFFF) return kErrParam;
    return Replay_Save(static_cast<unsigned short>(slot));
}

int Replay_Load(int slot) {
    if (slot < 0 || slot > 0xFFFF) return kErrParam;
    return Replay_Load(static_cast<unsigned short>(slot));
}

int Replay_DeleteTemporary() {
    char path[kPrefsPathSize];
    for (int slot = kReplayFirstTempSlot; slot <= kReplayLastTempSlot; ++slot) {
        if (Replay_SlotPath(static_cast<unsigned short>(slot), path, sizeof path) != 0) {
            return kErrPlatform;
        }
        // Slots never used have no file; that is not a failure.
        std::remove(path);
    }
    return 0;
}

int Replay_RemoveLeftoverTemps() {
    char path[kPrefsPathSize];
    if (Replay_SlotPath(0, path, sizeof path) != 0) return -1;
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return -1;
    *slash = '\0';
    return FIORemoveLeftoverTemps(path);
}

// ----- Keeping policy ----------------------------------------------------------

int Replay_SaveAttempt(int attempt, uint32_t time, uint32_t dist, uint32_t routeNumber) {
    if (attempt < kReplayFirstTempSlot || attempt > kReplayLastTempSlot) return kErrParam;
    // Writes the pending run first, so the saved stream includes the final frames.
    Replay_Stop();
    Replay_SetParams(time, dist, routeNumber);
    return Replay_Save(static_cast<unsigned short>(attempt));
}

bool Replay_IsBetter(uint32_t candTime, uint32_t candDist, uint32_t keptTime, uint32_t keptDist) {
    // Distance decides first and time only breaks a tie: 500 in 3000 beats 500 in 3100, but loses
    // to 501 in any time. Equal results keep the old replay.
    return candDist > keptDist || (candDist == keptDist && candTime < keptTime);
}

int Replay_KeepCandidate(unsigned short routeNumber, bool alwaysSave) {
    bool better = true;
    if (!alwaysSave) {
        const uint32_t candTime = gReplayTime;
        const uint32_t candDist = gReplayDist;
        // The comparison loads the kept replay over the candidate, so the
        // candidate is parked in slot 0 first; without that copy nothing may
        // be loaded, and without getting it back nothing may be saved, or a
        // mixture of both replays would replace the kept one.
        int result = Replay_Save(static_cast<unsigned short>(0));
        if (result != 0) return result;
        // If no kept replay can be loaded, the candidate counts as better and is saved.
        if (Replay_Load(routeNumber) == 0) {
            better = Replay_IsBetter(candTime, candDist, gReplayTime, gReplayDist);
        }
        result = Replay_Load(static_cast<unsigned short>(0));
        if (result != 0) return result;
    }
    if (!better) {
        // A distance of 0 tells Replay_NameKept that there is nothing to name.
        Replay_SetParams(0, 0, 0);
        return 0;
    }
    const int result = Replay_Save(routeNumber);
    // 1 means the candidate was saved, 0 that the kept replay stayed; other values are errors.
    return result != 0 ? result : 1;
}

void Replay_SetNamedHook(ReplayNamedHookFn hook) { gNamedHook = hook; }

int Replay_NameKept(uint32_t name, unsigned short routeNumber) {
    Replay_SetName(name);
    if (gReplayDist == 0) return 0;
    const int result = Replay_Save(routeNumber);
    // Only a replay that is in its file, with its initials, can be handed on.
    if (result == 0 && gNamedHook != nullptr) gNamedHook(routeNumber, name);
    return result;
}
