// The tool's dialog logic without a display: the screen-mode radio buttons
// and the flags both ways, the two filtered proxy fields for typed and
// pasted text, the list of kept replays with the hall of fame's texts, the
// keyboard order, and the program's run from loading to saving the settings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "game/car.ini.h"
#include "game/car.replay.h"
#include "temp_dir.h"
#include "tool/tool_logic.h"
#include "tool_test_support.h"
#include "tool_test_ui.h"

namespace {

// ---- Screen mode and the other flags --------------------------------------------

TEST(ToolControls, SettingsShowInTheScreenModeButtons) {
    struct {
        uint32_t flags;
        bool fullscreen, windowSmall, windowLarge;
    } const cases[] = {
        {0x00, true, false, false},       {0x01, false, true, false}, {0x03, false, false, true},
        {0x02, true, false, false},  // never written by the tool; shown as full screen
        {0x3D, false, true, false},  // the other bits do not matter
        {0xFFFFFFFE, true, false, false},
    };
    for (const auto& c : cases) {
        const ToolControlStates states = Tool_ControlStates(c.flags);
        EXPECT_EQ(states.fullscreen, c.fullscreen) << std::hex << c.flags;
        EXPECT_EQ(states.windowSmall, c.windowSmall) << std::hex << c.flags;
        EXPECT_EQ(states.windowLarge, c.windowLarge) << std::hex << c.flags;
        // Exactly one of the three is checked.
        EXPECT_EQ(states.fullscreen + states.windowSmall + states.windowLarge, 1)
            << std::hex << c.flags;
    }
}

TEST(ToolControls, ChoosingAScreenModeRewritesBothBits) {
    struct {
        uint32_t flags;
        bool fullscreen, large;
        uint32_t expected;
    } const cases[] = {
        {0x00, false, true, 0x03},   // "Windowed (640x480, may be blurry)"
        {0x00, false, false, 0x01},  // "Windowed (320x240)"
        {0x03, true, false, 0x00},   // "Fullscreen"
        {0x02, true, false, 0x00},   // a lone 0x02 goes when full screen is chosen again
        {0x02, false, false, 0x01}, {0x3C, false, true, 0x3F},  // the other settings stay
        {0x3F, true, false, 0x3C},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Tool_ScreenModeFlags(c.flags, c.fullscreen, c.large), c.expected)
            << std::hex << c.flags;
    }
}

TEST(ToolControls, EveryMappingOfTheScreenModeRoundTrips) {
    // What the buttons show, chosen again, gives the flags the tool writes.
    for (uint32_t screen : {0x00u, 0x01u, 0x03u}) {
        const ToolControlStates states = Tool_ControlStates(screen | kIniSwapButtons);
        EXPECT_EQ(Tool_ScreenModeFlags(kIniSwapButtons, states.fullscreen, states.windowLarge),
                  screen | kIniSwapButtons);
    }
}

TEST(ToolControls, CheckBoxesAndTheSavePolicyFollowTheirBits) {
    struct {
        uint32_t bit;
        bool ToolControlStates::*shown;
    } const cases[] = {
        {kIniAlwaysSaveReplay, &ToolControlStates::alwaysSave},
        {kIniAutoDownload, &ToolControlStates::autoDownload},
        {kIniUseProxy, &ToolControlStates::useProxy},
        {kIniSwapButtons, &ToolControlStates::swapButtons},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Tool_ControlStates(c.bit).*c.shown) << c.bit;
        EXPECT_FALSE(Tool_ControlStates(~c.bit).*c.shown) << c.bit;
        EXPECT_EQ(Tool_WithFlag(0x01, c.bit, true), 0x01u | c.bit);
        EXPECT_EQ(Tool_WithFlag(0x3F, c.bit, false), 0x3Fu & ~c.bit);
    }
    EXPECT_TRUE(Tool_ControlStates(0).betterOnly);
    EXPECT_FALSE(Tool_ControlStates(kIniAlwaysSaveReplay).betterOnly);
}

TEST(ToolControls, DefaultsShowFullscreenBetterScoresNoDownloadNoProxyPortZero) {
    CarIniRec defaults;
    DefaultIni(&defaults);
    const ToolControlStates states = Tool_ControlStates(defaults.flags);
    EXPECT_TRUE(states.fullscreen);
    EXPECT_TRUE(states.betterOnly);
    EXPECT_FALSE(states.autoDownload);
    EXPECT_FALSE(states.useProxy);
    EXPECT_FALSE(states.swapButtons);
    EXPECT_EQ(Tool_PortText(defaults.proxyPort), "0");
}

TEST(ToolControls, ProxyFieldsIntoTheSettings) {
    CarIniRec settings;
    DefaultIni(&settings);
    std::memset(settings.proxyHost, 'x', sizeof settings.proxyHost);
    Tool_SetProxyHost(&settings, "proxy.example");
    EXPECT_STREQ(settings.proxyHost, "proxy.example");
    // The rest of the field is cleared: equal hosts make equal records.
    for (size_t i = std::strlen("proxy.example"); i < sizeof settings.proxyHost; ++i) {
        ASSERT_EQ(settings.proxyHost[i], '\0') << i;
    }
    const std::string longest(127, 'h');
    Tool_SetProxyHost(&settings, (longest + "tail").c_str());
    EXPECT_EQ(std::string(settings.proxyHost), longest);

    struct {
        const char* text;
        uint32_t port;
    } const ports[] = {
        {"", 0},     {"8080", 8080},   {"65535", 65535},      {"0", 0},
        {"abc", 0},  {"99999", 99999}, {"12345678", 1234567},  // read up to 7 characters
        {"80x", 80},
    };
    for (const auto& c : ports) {
        Tool_SetProxyPort(&settings, c.text);
        EXPECT_EQ(settings.proxyPort, c.port) << c.text;
    }
}

// ---- The filtered fields --------------------------------------------------------

// Types text into a field the way the dialog does: each character is
// offered to the key filter, and an accepted one is inserted at the end.
struct TypedField {
    std::string text;
    int beeps = 0;
};

TypedField TypeInto(bool host, const std::string& keys, std::string start = "") {
    TypedField field{std::move(start), 0};
    for (unsigned char key : keys) {
        const int held = Tool_CharCount(field.text);
        const bool accepted =
            host ? Tool_HostKeyAccepted(held, key) : Tool_PortKeyAccepted(held, key);
        if (!accepted) {
            ++field.beeps;
            continue;
        }
        std::string after = field.text + static_cast<char>(key);
        // The port field checks its value after every typed character.
        if (!host) {
            const ToolFieldFix fix = Tool_FixPortText(after);
            if (fix.changed) {
                ++field.beeps;
                after = fix.text;
            }
        }
        field.text = after;
    }
    return field;
}

TEST(ToolFields, TypingIntoTheHostField) {
    struct {
        const char* keys;
        const char* text;
        int beeps;
    } const cases[] = {
        {"my proxy", "myproxy", 1},  // the blank is refused
        {"proxy-1.example.org", "proxy-1.example.org", 0},
        {"a_b.c", "ab.c", 1},
        {"p:8080", "p8080", 1},
        {"h\xC3\xA9", "h", 2},  // bytes of a character outside the set
    };
    for (const auto& c : cases) {
        const TypedField field = TypeInto(true, c.keys);
        EXPECT_EQ(field.text, c.text) << c.keys;
        EXPECT_EQ(field.beeps, c.beeps) << c.keys;
    }
}

TEST(ToolFields, TheHostFieldTakesTypedCharactersUpTo126) {
    EXPECT_TRUE(Tool_HostKeyAccepted(125, 'a'));
    EXPECT_FALSE(Tool_HostKeyAccepted(126, 'a'));
    EXPECT_FALSE(Tool_HostKeyAccepted(127, 'a'));
    // Editing keys always pass: backspace, the paste shortcut, delete.
    for (uint32_t code : {8u, 22u, 127u, 13u}) EXPECT_TRUE(Tool_HostKeyAccepted(200, code)) << code;
    for (uint32_t code : {32u, uint32_t{'_'}, uint32_t{'/'}, uint32_t{':'}, 0xE9u, 0x3042u}) {
        EXPECT_FALSE(Tool_HostKeyAccepted(0, code)) << code;
    }
    for (char c : std::string(kToolHostChars)) {
        EXPECT_TRUE(Tool_HostKeyAccepted(0, static_cast<unsigned char>(c))) << c;
    }
}

TEST(ToolFields, TypingIntoThePortField) {
    struct {
        const char* start;
        const char* keys;
        const char* text;
        int beeps;
    } const cases[] = {
        {"", "8080", "8080", 0},   {"", "123456", "12345", 1},  // a sixth digit
        {"", "99999", "65535", 1},                              // above 65535: clamped
        {"", "65535", "65535", 0}, {"", "65536", "65535", 1},  {"", "80a", "80", 1},  // not a digit
        {"0", "8", "08", 0},
    };
    for (const auto& c : cases) {
        const TypedField field = TypeInto(false, c.keys, c.start);
        EXPECT_EQ(field.text, c.text) << c.keys;
        EXPECT_EQ(field.beeps, c.beeps) << c.keys;
    }
}

TEST(ToolFields, PastingIntoTheHostField) {
    struct {
        const char* text;  // the field after the paste
        int caret;         // after the pasted text
        bool changed;
        const char* fixed;
        int fixedCaret;
    } const cases[] = {
        {"a_b.c", 5, true, "ab.c", 4},
        {"proxy.example", 13, false, "proxy.example", 13},
        {"ab x y|cd", 6, true, "abxycd", 4},  // pasted "x y|" between ab and cd
        {"http://p", 8, true, "httpp", 5},
        {"h\xC3\xA9llo", 5, true, "hllo", 4},  // one character of two bytes
        {"", 0, false, "", 0},
        // A bad character after the caret does not move it.
        {"ab_c", 1, true, "abc", 1},
    };
    for (const auto& c : cases) {
        const ToolFieldFix fix = Tool_FixHostText(c.text, c.caret);
        EXPECT_EQ(fix.changed, c.changed) << c.text;
        EXPECT_EQ(fix.text, c.fixed) << c.text;
        EXPECT_EQ(fix.caret, c.fixedCaret) << c.text;
    }
}

TEST(ToolFields, APasteBeyond127CharactersKeepsTheFirst127) {
    const std::string pasted = std::string(130, 'a');
    const ToolFieldFix fix = Tool_FixHostText(pasted, 130);
    EXPECT_TRUE(fix.changed);
    EXPECT_EQ(fix.text, std::string(127, 'a'));
    EXPECT_EQ(fix.caret, 127);
    // Exactly 127 is allowed by a paste, though typing stops at 126.
    EXPECT_FALSE(Tool_FixHostText(std::string(127, 'a'), 127).changed);
    // Filtering counts only the first 127 characters.
    const ToolFieldFix mixed = Tool_FixHostText(std::string(126, 'a') + "__b", 129);
    EXPECT_EQ(mixed.text, std::string(126, 'a'));
}

TEST(ToolFields, PastingIntoThePortField) {
    struct {
        const char* text;
        bool changed;
        const char* fixed;
    } const cases[] = {
        {"8080", false, ""},
        {"99999", true, "65535"},
        {"1234567890", true, "65535"},  // the first seven characters are read
        {"-5", true, "0"},
        {"", false, ""},
        {"65535", false, ""},
        {"abc", false, ""},  // no digits: the value is 0, which is in range
    };
    for (const auto& c : cases) {
        const ToolFieldFix fix = Tool_FixPortText(c.text);
        EXPECT_EQ(fix.changed, c.changed) << c.text;
        if (c.changed) {
            EXPECT_EQ(fix.text, c.fixed) << c.text;
            EXPECT_EQ(fix.caret, 5) << c.text;
        }
    }
}

// ---- Replay list and its texts ----------------------------------------------------

TEST(ToolTexts, DistancesAndTimesUseTheHallOfFameColumns) {
    struct {
        uint32_t metres;
        const char* text;
    } const distances[] = {
        {999, "   999m"},     {1000, " 1,000m"},     {123456, "123.4km"},
        {1234567, "1,234km"}, {12345678, "12345km"}, {123456789, "  123Mm"},
    };
    for (const auto& c : distances) EXPECT_STREQ(Tool_FormatDist(c.metres), c.text) << c.metres;
    struct {
        uint32_t frames;
        const char* text;
    } const times[] = {
        {59, " 0'00.98"},       {3599, " 0'59.98"}, {216000, " 1:00'00"},
        {20736000, " 4d 0:00"}, {2250, " 0'37.50"},
    };
    for (const auto& c : times) EXPECT_STREQ(Tool_FormatTime(c.frames), c.text) << c.frames;
}

TEST(ToolTexts, EachFormatKeepsItsOwnBuffer) {
    const char* distance = Tool_FormatDist(1500);
    const char* time = Tool_FormatTime(2250);
    EXPECT_STREQ(distance, " 1,500m");
    EXPECT_STREQ(time, " 0'37.50");
    EXPECT_EQ(Tool_FormatDist(999), distance);  // the same buffer, overwritten
    EXPECT_STREQ(distance, "   999m");
}

using ToolReplayListTest = ToolTest;

TEST_F(ToolReplayListTest, ListsTheKeptReplaysInRouteOrder) {
    KeepReplay(804, 3600, 2100);
    KeepReplay(800, 2250, 1500);
    Tool_RebuildReplayList();
    ASSERT_EQ(gTool.replayCount, 2);
    EXPECT_EQ(gTool.replayRoute[0], 0);
    EXPECT_EQ(gTool.replayRoute[1], 4);
    EXPECT_EQ(Tool_ReplayLine(0), "R 800:   1,500m  0'37.50");
    EXPECT_EQ(Tool_ReplayLine(1), "R 804:   2,100m  1'00.00");
    EXPECT_EQ(Tool_ReplayLine(2), "");
}

TEST_F(ToolReplayListTest, LeavesOutReplaysThatDoNotLoadOrBelongElsewhere) {
    KeepGolden(800);
    // A replay of route 800 kept under route 802's name.
    WriteWholeFile(ReplayPath(802), GoldenReplay(800));
    // A damaged one: cut inside the header, and one with a wrong check value.
    std::vector<unsigned char> cut = GoldenReplay(801);
    cut.resize(40);
    WriteWholeFile(ReplayPath(801), cut);
    std::vector<unsigned char> tampered = GoldenReplay(803);
    tampered.back() ^= 0x01;
    WriteWholeFile(ReplayPath(803), tampered);
    // Temporary replays are not route replays.
    WriteWholeFile(ReplayPath(3), GoldenReplay(804));

    Tool_RebuildReplayList();
    ASSERT_EQ(gTool.replayCount, 1);
    EXPECT_EQ(gTool.replayRoute[0], 0);
    const std::vector<unsigned char> golden = GoldenReplay(800);
    EXPECT_EQ(gTool.replayTime[0], ReadBE32(golden.data() + 4));
    EXPECT_EQ(gTool.replayDist[0], ReadBE32(golden.data() + 8));
}

TEST_F(ToolReplayListTest, EmptyWithoutKeptReplays) {
    gTool.replayCount = 5;
    Tool_RebuildReplayList();
    EXPECT_EQ(gTool.replayCount, 0);
}

// ---- Keyboard order ----------------------------------------------------------------

TEST(ToolControls, TabOrderFollowsTheControlListWithRadioGroups) {
    const std::vector<int> order(kToolTabOrder, kToolTabOrder + kToolTabOrderCount);
    const std::vector<int> expected = {1,    2,    1006, 1011, 1003, 1020, 1015, 1016,
                                       1017, 1000, 1019, 1018, 1013, 1014, 1021, 1022};
    EXPECT_EQ(order, expected);
    for (int id : {1000, 1019, 1018}) EXPECT_EQ(Tool_RadioGroup(id), 1000) << id;
    for (int id : {1013, 1014}) EXPECT_EQ(Tool_RadioGroup(id), 1013) << id;
    for (int id : {1, 2, 1006, 1011, 1003, 1020, 1015, 1016, 1017, 1021, 1022}) {
        EXPECT_EQ(Tool_RadioGroup(id), 0) << id;
    }
}

// ---- The program's run ----------------------------------------------------------------

class ToolMainTest : public ToolTest {
protected:
    std::string SettingsPath() const { return vendor + kIniFileName; }

    // The settings file as the game reads it.
    CarIniRec ReadSettings() const {
        CarIniRec read;
        EXPECT_EQ(LoadIni(SettingsPath().c_str(), &read), 0);
        return read;
    }

    void WriteSettings(uint32_t flags, const char* host = "", uint32_t port = 0) const {
        CarIniRec settings;
        DefaultIni(&settings);
        settings.flags = flags;
        std::strncpy(settings.proxyHost, host, sizeof settings.proxyHost - 1);
        settings.proxyPort = port;
        ASSERT_EQ(SaveIni(SettingsPath().c_str(), &settings), 0);
    }

    bool SettingsFileExists() const {
        struct stat st;
        return stat(SettingsPath().c_str(), &st) == 0;
    }
};

TEST_F(ToolMainTest, WithoutASettingsFileStartsSilentlyWithTheDefaults) {
    ScriptedToolUi ui;
    CarIniRec shown;
    const int result = Tool_Main(ui, [&] {
        shown = gTool.settings;
        return kToolCtlOK;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(ui.shown.empty());
    CarIniRec defaults;
    DefaultIni(&defaults);
    EXPECT_EQ(std::memcmp(&shown, &defaults, sizeof shown), 0);
    // OK without a change writes nothing.
    EXPECT_FALSE(SettingsFileExists());
}

TEST_F(ToolMainTest, OKWithANewScreenModeWritesTheFlags) {
    ScriptedToolUi ui;
    const int result = Tool_Main(ui, [] {
        gTool.settings.flags = Tool_ScreenModeFlags(gTool.settings.flags, false, true);
        return kToolCtlOK;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(ui.shown.empty());
    ASSERT_TRUE(SettingsFileExists());
    EXPECT_EQ(ReadSettings().flags, 0x03u);
    EXPECT_EQ(ReadWholeFile(SettingsPath()).size(), 144u);
}

TEST_F(ToolMainTest, CancelKeepsTheFileAsItWas) {
    WriteSettings(kIniWindowed | kIniUseProxy, "proxy", 3128);
    const std::vector<unsigned char> before = ReadWholeFile(SettingsPath());
    ScriptedToolUi ui;
    CarIniRec shown;
    const int result = Tool_Main(ui, [&] {
        shown = gTool.settings;
        gTool.settings.flags = 0;
        Tool_SetProxyHost(&gTool.settings, "other");
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shown.flags, static_cast<uint32_t>(kIniWindowed | kIniUseProxy));
    EXPECT_STREQ(shown.proxyHost, "proxy");
    EXPECT_EQ(shown.proxyPort, 3128u);
    EXPECT_EQ(ReadWholeFile(SettingsPath()), before);
}

TEST_F(ToolMainTest, OKUnchangedLeavesAnExistingFileUntouched) {
    WriteSettings(kIniDoubleSize);
    struct stat before;
    ASSERT_EQ(stat(SettingsPath().c_str(), &before), 0);
    // Changed and changed back: the record is the same, so nothing is written.
    ScriptedToolUi ui;
    const int result = Tool_Main(ui, [] {
        const ToolControlStates states = Tool_ControlStates(gTool.settings.flags);
        EXPECT_TRUE(states.fullscreen);
        gTool.settings.flags = Tool_WithFlag(gTool.settings.flags, kIniSwapButtons, true);
        gTool.settings.flags = Tool_WithFlag(gTool.settings.flags, kIniSwapButtons, false);
        return kToolCtlOK;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(ui.shown.empty());
    struct stat after;
    ASSERT_EQ(stat(SettingsPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(ToolMainTest, AnUnreadableSettingsFileGivesTheDefaultsWithANotice) {
    WriteTextFile(SettingsPath(), "VNTI");  // cut short
    ScriptedToolUi ui;
    uint32_t shownFlags = 99;
    EXPECT_EQ(Tool_Main(ui,
                        [&] {
                            shownFlags = gTool.settings.flags;
                            return 0;
                        }),
              0);
    EXPECT_EQ(shownFlags, 0u);
    const std::vector<ToolShown> expected = {
        Message("Vantor Tool", "Failed to read preferences file.\nDefaults will be used.",
                ToolIcon::kInformation)};
    EXPECT_EQ(ui.shown, expected);
}

TEST_F(ToolMainTest, WithoutAPreferencesFolderChangesCannotBeSaved) {
    // The data folder is a file: no vendor folder can be made in it.
    WriteTextFile(temp.File("not-a-folder"), "x");
    dataHome.Set(temp.File("not-a-folder").c_str());
    ScriptedToolUi ui;
    const int result = Tool_Main(ui, [] {
        gTool.settings.flags = kIniWindowed;
        return kToolCtlOK;
    });
    EXPECT_EQ(result, -1);
    const std::vector<ToolShown> expected = {
        Message("Vantor Tool",
                "Failed to create preferences file.\nPreferences will be reset on exit.",
                ToolIcon::kError),
        Message("Vantor Tool", "Failed to save preferences file.\nPreferences are reset.",
                ToolIcon::kError),
    };
    EXPECT_EQ(ui.shown, expected);

    // Nothing changed: nothing to save, no second message.
    ScriptedToolUi quiet;
    EXPECT_EQ(Tool_Main(quiet, [] { return kToolCtlOK; }), 0);
    EXPECT_EQ(quiet.shown.size(), 1u);
}

}  // namespace

namespace {

// The proxy settings the download and the upload both check first, with
// both edges of the port's range.
TEST(ToolProxyCheck, TakesAHostAndAPortFrom1To65535) {
    const char* const kNoHost =
        "You've specified to use a proxy but you haven't enter the host name.";
    const char* const kBadPort =
        "Invalid proxy port number.\nYou must specify a port number between 1 and 65535.";
    struct {
        bool useProxy;
        const char* host;
        uint32_t port;
        const char* message;  // null: usable
    } const cases[] = {
        {false, "", 0, nullptr},          // no proxy: nothing to check
        {true, "", 3128, kNoHost},        //
        {true, "proxy", 0, kBadPort},     //
        {true, "proxy", 1, nullptr},      // the lowest port
        {true, "proxy", 65535, nullptr},  // the highest
        {true, "proxy", 65536, kBadPort},
    };
    const CarIniRec saved = gTool.settings;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
        gTool.settings.flags = c.useProxy ? static_cast<uint32_t>(kIniUseProxy) : 0u;
        Tool_SetProxyHost(&gTool.settings, c.host);
        gTool.settings.proxyPort = c.port;
        ScriptedToolUi ui;
        EXPECT_EQ(Tool_CheckProxy(ui, "Check"), c.message == nullptr);
        std::vector<ToolShown> expected;
        if (c.message != nullptr) expected.push_back(Message("Check", c.message, ToolIcon::kError));
        EXPECT_EQ(ui.shown, expected);
    }
    gTool.settings = saved;
}

}  // namespace
