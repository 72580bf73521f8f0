// Runs the real engine and game code without a window, for end-to-end tests:
// the headless platform back end, a script of keys, controller buttons and
// window messages per frame, a frame limit that ends the run through the quit
// message, and copies of the presented frames (palette indices plus the
// palette in force) for assertions.
//
// A session also gives the run a private data folder (XDG_DATA_HOME) that
// holds only the built game archive, so no test reads or writes the user's
// settings, records or replays, and it puts back the current directory,
// which GameMain changes.
//
//     HeadlessSession session;
//     ASSERT_TRUE(session.LoadScript("10 key 0x2D down\n60 keydown 27\n"));
//     int code = session.RunGameMain(300);
//     EXPECT_FALSE(session.limitReached);
//     const HeadlessFrameCopy& last = session.frames.back();
#ifndef VANTOR_TESTS_HEADLESS_SESSION_H
#define VANTOR_TESTS_HEADLESS_SESSION_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/ktcore.h"
#include "engine/ldaloader.h"
#include "game/car.course.h"
#include "game/car.ee.h"
#include "game/car.frame.h"
#include "game/car.ini.h"
#include "game/car.init.h"
#include "game/car.main.h"
#include "platform/i_headless.h"
#include "platform/i_input.h"
#include "platform/i_system.h"
#include "tests/temp_dir.h"

// One presented frame, rows packed without padding.
struct HeadlessFrameCopy {
    uint32_t number = 0;  // 0 for the first presented frame
    int32_t width = 0;
    int32_t height = 0;
    std::vector<unsigned char> pixels;         // width x height palette indices
    std::array<unsigned char, 768> palette{};  // 256 RGB triples

    unsigned char At(int32_t x, int32_t y) const {
        return pixels[static_cast<size_t>(y) * width + x];
    }
};

// Loads from the built archive what the boot would leave for a mode: the
// images, font and palette (graphics) and the route table (routes).
inline ::testing::AssertionResult LoadBootData(bool graphics, bool routes) {
    LDALoader archive;
    short err = archive.Open(VANTOR_CAR_DAT_PATH, 0, 0, 0, 0, 0);
    if (err == 0 && graphics) err = Mode_Init_LoadGraphics(archive);
    if (err == 0 && routes) err = Course_SetupTable(archive);
    if (err != 0) return ::testing::AssertionFailure() << "loading car.dat: " << err;
    return ::testing::AssertionSuccess();
}

class HeadlessSession {
public:
    // The exit code of the quit message the session posts at the frame limit;
    // a run that ends on its own reports its own code instead.
    static constexpr int kFrameLimitExitCode = 124;

    HeadlessSession() {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) savedCwd_ = cwd;
        if (!dataHomePath.empty()) dataHomeEnv_.Set(dataHomePath.c_str());

        ok_ = !dataHomePath.empty() && InstallGameData() && I_SystemInit(1) == 0;
        // A new data folder: what an earlier session's load found does not
        // hold for it.
        EE_ForgetLoadStatus();
        // Keys and controller buttons left down by an earlier session of the
        // same process must not leak into this one.
        if (ok_) I_InputHeadlessReset();
    }

    ~HeadlessSession() {
        kt.Dispose();
        I_SystemShutdown();
        if (!savedCwd_.empty() && chdir(savedCwd_.c_str()) != 0) {
            ADD_FAILURE() << "cannot return to " << savedCwd_;
        }
        // The members then restore XDG_DATA_HOME and remove the folder.
    }

    HeadlessSession(const HeadlessSession&) = delete;
    HeadlessSession& operator=(const HeadlessSession&) = delete;

    bool Ok() const { return ok_; }

    ::testing::AssertionResult LoadScript(const std::string& text) {
        std::string error;
        if (I_HeadlessLoadScript(text, &error) != 0) {
            return ::testing::AssertionFailure() << "script rejected: " << error;
        }
        return ::testing::AssertionSuccess();
    }

    // Which presented frames are copied into `frames` (all by default).
    void KeepFrames(std::function<bool(uint32_t frameNumber)> which) { keep_ = std::move(which); }

    // Brings the engine up as the game does, in a 320x240 window, for tests
    // that drive modes themselves rather than through GameMain.
    short InitEngine() {
        kt.inputDevices = 1;
        return kt.Init(nullptr, "Vantor", 320, 240, 0, 0, 1, 1024);
    }

    // The start of a test that drives modes itself, as the boot leaves the
    // game: default settings, both buttons up with no replay recorder in
    // their path, the engine up (InitEngine), the boot's data loaded as
    // LoadBootData(graphics, routes) does, and an empty record store.
    ::testing::AssertionResult PrepareForModes(bool graphics, bool routes) {
        if (!ok_) return ::testing::AssertionFailure() << "the session did not start";
        DefaultIni(&gIni);
        Bios_ResetButtons();
        gBiosReplayProcess = nullptr;
        const short err = InitEngine();
        if (err != 0) return ::testing::AssertionFailure() << "kt.Init: " << err;
        const ::testing::AssertionResult loaded = LoadBootData(graphics, routes);
        if (!loaded) return loaded;
        ClearEEPROM();
        return ::testing::AssertionSuccess();
    }

    // Runs body with presented frames observed and limited: once frameLimit
    // frames have been presented, the quit message (kFrameLimitExitCode) is
    // posted, so every loop that watches kt.running ends.
    void Run(const std::function<void()>& body, uint32_t frameLimit) {
        framesPresented = 0;
        limitReached = false;
        I_HeadlessSetFrameObserver([this, frameLimit](const I_HeadlessFrame& frame) {
            Observe(frame);
            if (++framesPresented == frameLimit) {
                limitReached = true;
                I_PostQuitMessage(kFrameLimitExitCode);
            }
        });
        body();
        I_HeadlessSetFrameObserver(nullptr);
    }

    // Runs the whole game program as `vantor [arguments...]`; returns its
    // result.
    int RunGameMain(uint32_t frameLimit, const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> storage = {"vantor"};
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        int result = -1;
        Run([&] { result = GameMain(static_cast<int>(storage.size()), argv.data()); }, frameLimit);
        return result;
    }

    // The path of a file in the session's vendor folder (settings, records).
    std::string PrefsFile(const char* name) const { return dataHomePath + "/vantor/" + name; }

private:
    TestTempDir dataHomeDir_;
    ScopedEnv dataHomeEnv_{"XDG_DATA_HOME", nullptr};

public:
    const std::string dataHomePath = dataHomeDir_.path;  // the session's XDG_DATA_HOME
    uint32_t framesPresented = 0;
    bool limitReached = false;
    std::vector<HeadlessFrameCopy> frames;

private:
    // The game finds its archive in the data folder as an installed game
    // would: the freshly built car.dat is linked into the session's folder.
    bool InstallGameData() {
        const std::string folder = dataHomePath + "/vantor";
        if (mkdir(folder.c_str(), 0700) != 0) return false;
        return symlink(VANTOR_CAR_DAT_PATH, (folder + "/car.dat").c_str()) == 0;
    }

    void Observe(const I_HeadlessFrame& frame) {
        if (keep_ && !keep_(frame.frameNumber)) return;
        HeadlessFrameCopy copy;
        copy.number = frame.frameNumber;
        copy.width = frame.width;
        copy.height = frame.height;
        copy.pixels.resize(static_cast<size_t>(frame.width) * frame.height);
        for (int32_t y = 0; y < frame.height; ++y) {
            std::memcpy(&copy.pixels[static_cast<size_t>(y) * frame.width],
                        frame.pixels + static_cast<size_t>(y) * frame.pitch, frame.width);
        }
        if (frame.paletteRGB != nullptr) {
            std::memcpy(copy.palette.data(), frame.paletteRGB, copy.palette.size());
        }
        frames.push_back(std::move(copy));
    }

    bool ok_ = false;
    std::string savedCwd_;
    std::function<bool(uint32_t)> keep_;
};

#endif
