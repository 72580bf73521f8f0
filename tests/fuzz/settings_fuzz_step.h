// One fuzzing step for the settings file, shared by the libFuzzer target and
// the regression test that replays every input that ever failed.
//
// The input is a whole settings file. The game's reader (LoadIni) must
// answer exactly as the format says; then the companion tool runs on it as
// it does at start (Tool_Main, with a scripted desktop): the dialog shows
// the settings in its controls and fields, checks the proxy, and on OK
// saves a changed record, which must read back the same. XDG_DATA_HOME must
// name a private folder (the tool keeps its settings in the vendor folder).
#ifndef VANTOR_TESTS_FUZZ_SETTINGS_FUZZ_STEP_H
#define VANTOR_TESTS_FUZZ_SETTINGS_FUZZ_STEP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "common/bytes.h"
#include "common/kterrors.h"
#include "game/car.ini.h"
#include "tests/fuzz/fuzz_files.h"
#include "tool/tool_logic.h"
#include "tool/tool_ui.h"

// A desktop that answers OK to everything and counts the messages shown.
class SettingsFuzzUi : public ToolUi {
public:
    void Message(const char*, const char*, ToolIcon) override { ++messages; }
    bool Ask(const char*, const char*, ToolIcon) override { return true; }
    void Beep() override {}
    void RunBlocked(const std::function<void()>& work) override { work(); }
    int LaunchUri(const char*) override { return kToolLaunchStarted; }

    int messages = 0;
};

// The record LoadIni must hand out for these bytes, and its result.
inline short SettingsFuzzExpected(const uint8_t* data, size_t size, CarIniRec* ini) {
    DefaultIni(ini);
    if (size < static_cast<size_t>(kIniFileSize)) return kErrEOF;
    if (ReadBE32(data) != kIniMagic) return kErrPlatform;
    ini->magic = kIniMagic;
    ini->size = ReadBE32(data + 4);
    ini->flags = ReadBE32(data + 8);
    ini->proxyPort = ReadBE32(data + 12);
    std::memcpy(ini->proxyHost, data + 16, sizeof ini->proxyHost - 1);
    ini->proxyHost[sizeof ini->proxyHost - 1] = '\0';
    return kNoErr;
}

inline bool SettingsFuzzSame(const CarIniRec& a, const CarIniRec& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline std::string SettingsFuzzGameLoad(const uint8_t* data, size_t size, CarIniRec* expected,
                                        short* code) {
    static FuzzMemoryFile file;
    if (!file.Fill(data, size)) return "cannot prepare the in-memory file";
    CarIniRec ini;
    std::memset(&ini, 0xA5, sizeof ini);
    *code = SettingsFuzzExpected(data, size, expected);
    const short loaded = LoadIni(file.Path(), &ini);
    if (loaded != *code) return "LoadIni returned " + std::to_string(loaded);
    if (!SettingsFuzzSame(ini, *expected)) return "LoadIni handed out another record";
    return std::string();
}

// What the dialog shows for the settings, and the proxy check.
inline std::string SettingsFuzzShow(SettingsFuzzUi& ui) {
    const CarIniRec& settings = gTool.settings;
    const ToolControlStates states = Tool_ControlStates(settings.flags);
    const uint32_t screen = settings.flags & (kIniWindowed | kIniDoubleSize);
    if (states.fullscreen == ((settings.flags & kIniWindowed) != 0) ||
        states.windowSmall != (screen == kIniWindowed) ||
        states.windowLarge != (screen == (kIniWindowed | kIniDoubleSize)) ||
        states.betterOnly == states.alwaysSave ||
        states.useProxy != ((settings.flags & kIniUseProxy) != 0)) {
        return "the controls do not show the flags";
    }
    if (Tool_PortText(settings.proxyPort) != std::to_string(settings.proxyPort)) {
        return "the port field shows another number";
    }
    const std::string host = settings.proxyHost;
    const ToolFieldFix fixed = Tool_FixHostText(host, Tool_CharCount(host));
    // Changed or not, the field ends up holding only what it accepts.
    if (Tool_CharCount(fixed.text) > kToolHostMaxChars ||
        fixed.text.find_first_not_of(kToolHostChars) != std::string::npos) {
        return "the host field kept characters it refuses";
    }
    if (fixed.caret < 0 || fixed.caret > Tool_CharCount(fixed.text)) return "caret outside";

    const int before = ui.messages;
    const bool usable =
        !states.useProxy ||
        (settings.proxyHost[0] != '\0' && settings.proxyPort >= 1 && settings.proxyPort <= 65535);
    if (Tool_CheckProxy(ui, "Check") != usable) return "the proxy check is wrong";
    if ((ui.messages > before) == usable) return "the proxy check said the wrong thing";
    return std::string();
}

// The tool's run over the file as its settings file: opened, shown,
// changed, OK, saved.
inline std::string SettingsFuzzTool(const uint8_t* data, size_t size, short code,
                                    const CarIniRec& expected) {
    char path[kPrefsPathSize];
    if (PreparePrefsFile(kVantorVendorFolder, kIniFileName, path, sizeof path) != 0 ||
        !FuzzWriteFile(path, data, size)) {
        return "cannot write the settings file";
    }
    SettingsFuzzUi ui;
    std::string problem;
    CarIniRec changed;
    const int result = Tool_Main(ui, [&] {
        if (ui.messages != (code == kNoErr ? 0 : 1)) problem = "wrong messages at start";
        if (!SettingsFuzzSame(gTool.settings, expected)) problem = "the tool read another record";
        if (problem.empty()) problem = SettingsFuzzShow(ui);
        // The player ticks "swap buttons" and types the host again.
        gTool.settings.flags = Tool_WithFlag(gTool.settings.flags, kIniSwapButtons,
                                             (gTool.settings.flags & kIniSwapButtons) == 0);
        const std::string host = gTool.settings.proxyHost;
        Tool_SetProxyHost(&gTool.settings, host.c_str());
        changed = gTool.settings;
        return static_cast<int>(kToolCtlOK);
    });
    if (!problem.empty()) return problem;
    if (result != 0) return "the tool could not save the settings";
    CarIniRec back;
    if (LoadIni(path, &back) != kNoErr || !SettingsFuzzSame(back, changed)) {
        return "the saved settings do not read back";
    }
    return std::string();
}

// Returns an empty text when every promise held, else what went wrong.
inline std::string SettingsFuzzStep(const uint8_t* data, size_t size) {
    CarIniRec expected;
    short code = 0;
    std::string problem = SettingsFuzzGameLoad(data, size, &expected, &code);
    if (problem.empty()) problem = SettingsFuzzTool(data, size, code, expected);
    return problem;
}

#endif
