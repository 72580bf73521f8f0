// One fuzzing step for the data archive loader, shared by the libFuzzer
// target and the regression test that replays every input that ever failed.
// The input becomes an in-memory file; the loader opens it without a
// whole-file check, looks every entry up by index and a few by name, and
// reads each entry it is given back through the file layer.
#ifndef VANTOR_TESTS_FUZZ_LDALOADER_FUZZ_STEP_H
#define VANTOR_TESTS_FUZZ_LDALOADER_FUZZ_STEP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/fioif.h"
#include "common/kterrors.h"
#include "engine/ldaloader.h"
#include "tests/fuzz/fuzz_files.h"

// The codes Open may return (the path always opens here, so -1 is out).
inline bool LDAFuzzIsOpenCode(short code) {
    return code == kNoErr || code == kErrEOF || code == kErrParam || code == kErrNoMem ||
           code == kErrFormat;
}

inline bool LDAFuzzIsLookupCode(short code) {
    return code == kNoErr || code == kErrEOF || code == kErrNotFound || code == kErrParam ||
           code == kErrFormat;
}

// Looks up one entry and reads it back. Returns an empty text when all went
// as the loader promises, else what went wrong.
inline std::string LDAFuzzCheckLookup(LDALoader& loader, short code, FIOHandle file, int entry) {
    if (!LDAFuzzIsLookupCode(code)) return "lookup returned code " + std::to_string(code);
    if (code != kNoErr) {
        if (file != kFIOInvalidHandle) return "failed lookup handed out a handle";
        return std::string();
    }
    if (file != loader.file) return "lookup handed out a foreign handle";
    if (entry < 0 || entry >= loader.count) return "lookup succeeded for an entry out of range";
    if (FIOTell(file) != loader.offsets[entry]) return "handle not at the entry's first byte";

    unsigned char buffer[1024];
    long left = loader.lengths[entry];
    while (left > 0) {
        long want =
            left < static_cast<long>(sizeof buffer) ? left : static_cast<long>(sizeof buffer);
        long got = FIORead(file, want, buffer);
        if (got != want) return "a checked entry could not be read in full";
        left -= got;
    }
    return std::string();
}

// Runs the loader over the archive at `path`.
inline std::string LDAFuzzStepOnPath(const char* path) {
    LDALoader loader;
    short code = loader.Open(path, 0, 0, 0, 0, 0);
    if (!LDAFuzzIsOpenCode(code)) return "Open returned code " + std::to_string(code);
    if (code != kNoErr) {
        if (loader.file != kFIOInvalidHandle || loader.count != 0 || loader.index != nullptr) {
            return "a failed Open left the loader open";
        }
        return std::string();
    }
    if (loader.count < 1) return "Open accepted an archive without entries";

    for (int entry = -1; entry <= loader.count; ++entry) {
        FIOHandle file = kFIOInvalidHandle;
        short lookup = loader.SeekData(entry, &file);
        if ((entry < 0 || entry == loader.count) && lookup != kErrParam) {
            return "out-of-range index gave " + std::to_string(lookup);
        }
        std::string problem = LDAFuzzCheckLookup(loader, lookup, file, entry);
        if (!problem.empty()) return problem;
    }

    // The first entry's own name must find an entry at or before it; the
    // others exercise the miss path.
    const char* names[] = {loader.names[0], "car.pxl", "music.ixm", "r800.dat", ""};
    for (const char* name : names) {
        FIOHandle file = kFIOInvalidHandle;
        short lookup = loader.SeekData(name, &file);
        int found = -1;
        for (int i = 0; i < loader.count && found < 0; ++i) {
            if (std::string(loader.names[i]) == name) found = i;
        }
        if (found < 0 && lookup != kErrNotFound) return "lookup of a missing name did not say so";
        if (found >= 0 && lookup == kErrNotFound) return "lookup missed a present name";
        std::string problem = LDAFuzzCheckLookup(loader, lookup, file, found);
        if (!problem.empty()) return problem;
    }

    loader.Close();
    if (loader.file != kFIOInvalidHandle || loader.count != 0 || loader.shift != kLDADefaultShift) {
        return "Close did not restore the closed state";
    }
    return std::string();
}

// Runs one input through the loader via an in-memory file.
inline std::string LDAFuzzStep(const uint8_t* data, size_t size) {
    static FuzzMemoryFile memoryFile;
    if (!memoryFile.Fill(data, size)) return "cannot prepare the in-memory file";
    return LDAFuzzStepOnPath(memoryFile.Path());
}

#endif
