// vantor-music: plays a music cue of a data archive into a WAV file, with
// the engine set up exactly as the game sets it up at boot, but pulled by
// this program instead of a sound device.
//
//   vantor-music render ARCHIVE --cue N --seconds S -o OUT.wav
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "engine/ldaloader.h"
#include "music/tnentry.h"
#include "music/tnfile.h"
#include "music/tnsoundtrack.h"

namespace {

const int32_t kOutputRate = 44100;
const int32_t kChannels = 256;      // as the game
const int32_t kBlockFrames = 1024;  // as the game
// Caps the length so the later sums stay in range: 3600 s is 158,760,000 frames, which fits
// int32_t, and 635,040,000 bytes of samples, which fits the 32-bit sizes in the WAV header.
const int32_t kMaxSeconds = 3600;

// Cue 0 is a valid choice, so -1 marks a number not given yet; ParseOptions tests for it at the
// end.
struct Options {
    std::string archive;
    std::string output;
    int cue = -1;
    int seconds = -1;
};

int Usage() {
    std::fprintf(stderr, "usage: vantor-music render ARCHIVE --cue N --seconds S -o OUT.wav\n");
    return 2;
}

// Accepts only a whole decimal number from low to high, and leaves *value alone on failure. Empty
// text stops at end == text and "12x" at the leftover character; a number too big for long comes
// back from strtol clamped, and the range test then rejects it.
bool ParseNumber(const char* text, int low, int high, int* value) {
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || number < low || number > high) return false;
    *value = static_cast<int>(number);
    return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
    if (argc < 3 || std::strcmp(argv[1], "render") != 0) return false;
    options->archive = argv[2];
    for (int i = 3; i < argc; i++) {
        if (i + 1 >= argc) return false;
        // Each option takes exactly one value, so the loop steps in pairs: after the increment
        // argv[i - 1] is the name and argv[i] its value. A repeated option overwrites the earlier
        // one.
        const char* value = argv[++i];
        if (std::strcmp(argv[i - 1], "--cue") == 0) {
            if (!ParseNumber(value, 0, kTnMusicCueSlots - 1, &options->cue)) return false;
        } else if (std::strcmp(argv[i - 1], "--seconds") == 0) {
            if (!ParseNumber(value, 1, kMaxSeconds, &options->seconds)) return false;
        } else if (std::strcmp(argv[i - 1], "-o") == 0) {
            options->output = value;
        } else {
            return false;
        }
    }
    return options->cue >= 0 && options->seconds > 0 && !options->output.empty();
}

// The code is only printed; the exit status is 1 whatever it holds, while Usage gives 2.
int Fail(const std::string& message, int code) {
    std::fprintf(stderr, "vantor-music: %s (code %d)\n", message.c_str(), code);
    return 1;
}

// Lowest byte first whatever the host's byte order: 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00.
void PutLE(std::vector<unsigned char>* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A canonical 44-byte RIFF header for 16-bit stereo PCM.
std::vector<unsigned char> WavHeader(uint32_t frames) {
    const uint32_t dataBytes = frames * 4;
    std::vector<unsigned char> header;
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 leading bytes, hence 44 - 8 = 36 plus the samples.
    PutLE(&header, 36 + dataBytes, 4);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLE(&header, 16, 4);
    PutLE(&header, 1, 2);  // PCM
    PutLE(&header, 2, 2);  // stereo
    PutLE(&header, kOutputRate, 4);
    // Bytes per second, then bytes per frame (2 channels of 2 bytes), then bits per sample; these
    // must agree with the 4 used for dataBytes.
    PutLE(&header, kOutputRate * 4, 4);
    PutLE(&header, 4, 2);
    PutLE(&header, 16, 2);
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    PutLE(&header, dataBytes, 4);
    return header;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const std::vector<unsigned char> header = WavHeader(static_cast<uint32_t>(samples.size() / 2));
    std::vector<unsigned char> data;
    data.reserve(samples.size() * 2);
    for (int16_t value : samples) PutLE(&data, static_cast<uint16_t>(value), 2);
    const bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
                         std::fwrite(data.data(), 1, data.size(), file) == data.size();
    // fclose comes first so that the file is closed even after a short write, and so that an error
    // in flushing buffered data also counts as failure.
    return std::fclose(file) == 0 && written;
}

short LoadMusic(const std::string& archivePath, int32_t cues[kTnMusicCueSlots],
                TnSoundTrack** track) {
    LDALoader loader;
    // Default checksum parameters, no whole-file check: any archive the
    // data build wrote; each entry is still checked when it is looked up.
    short err = loader.Open(archivePath.c_str(), 0, 0, 0, 0, 0);
    FIOHandle handle = kFIOInvalidHandle;
    // Each step runs only if the one before succeeded, so the first error is the one returned.
    if (err == kNoErr) err = loader.SeekData("music.ixm", &handle);
    if (err == kNoErr) err = TnReadMusicCues(handle, cues);
    if (err == kNoErr) err = TnSTLoadFromTNF(handle, nullptr, track);
    return err;
}

// The game's bring-up, then the cue's position; frames are pulled block by
// block exactly as the device would take them.
short Render(TnSoundTrack* track, int32_t position, int seconds, std::vector<int16_t>* out) {
    TnParamBlock pb;
    short err = TnInit(&pb, nullptr, nullptr, kChannels, kBlockFrames);
    if (err != kNoErr) return err;
    TnSTLock(track);
    err = TnSndTrkInsert(&pb, track);
    if (err == kNoErr) {
        TnSetA4Freq(&pb, 443 << 16);
        TnSetSpeedPercent(&pb, 100 << 16);
        TnSetMVolFadeAmount(&pb, 0);
        TnSetSurroundType(&pb, 1);
        // 44100 << 16 is 2,890,137,600, too large for int32_t, so the rate is made unsigned before
        // the shift.
        err = TnPrepare(&pb, 16, 1, static_cast<uint32_t>(kOutputRate) << 16, 0);
    }
    if (err == kNoErr) {
        TnSetMasterVol(&pb, 0x8000);
        err = TnStart(&pb);
    }
    if (err == kNoErr) {
        TnSetPosRequest(&pb, position);
        const int32_t frames = seconds * kOutputRate;
        out->assign(static_cast<size_t>(frames) * 2, 0);
        for (int32_t done = 0; done < frames && err == kNoErr; done += kBlockFrames) {
            // The last block is cut to what remains: one second is 43 full blocks (44,032 frames)
            // and one of 68, so the render never writes past the buffer.
            const int32_t count = frames - done < kBlockFrames ? frames - done : kBlockFrames;
            err = TnRender(&pb, out->data() + static_cast<size_t>(done) * 2, count);
        }
    }
    // Every path after a successful TnInit ends here, errors included; the track itself stays with
    // the caller.
    TnDispose(&pb);
    return err;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) return Usage();

    int32_t cues[kTnMusicCueSlots] = {};
    TnSoundTrack* track = nullptr;
    short err = LoadMusic(options.archive, cues, &track);
    if (err != kNoErr) return Fail(options.archive + ": cannot load music.ixm", err);
    // Usable positions start at 1, so a slot left at its initial 0 counts as having no cue.
    if (cues[options.cue] < 1) {
        TnSTDispose(track);
        return Fail("cue " + std::to_string(options.cue) + " has no position in this music",
                    kErrParam);
    }
    std::vector<int16_t> samples;
    err = Render(track, cues[options.cue], options.seconds, &samples);
    // Released only once Render has finished with it, and before err is tested so that both
    // outcomes free it.
    TnSTDispose(track);
    if (err != kNoErr) return Fail("rendering failed", err);
    if (!WriteWav(options.output, samples))
        return Fail(options.output + ": cannot write", kErrPlatform);
    return 0;
}
