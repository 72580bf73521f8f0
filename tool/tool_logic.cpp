// The tool's run and the dialog's logic. Everything here works on gTool and
// plain texts, so the dialog stays a thin layer of signal handlers.
#include "tool/tool_logic.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/savereport.h"
#include "game/car.hofrow.h"
#include "game/car.replay.h"

// Carries one run of the tool from default settings through loading, editing and saving, and lists
// the kept replays. Tool_Main fills gTool before it starts the dialog. From then on the control
// functions translate between widget values and settings, and the filter functions decide what the
// two proxy fields may hold. Edits land in gTool at once, but Tool_Main writes them to disk after
// the dialog has ended with OK. Tool_RebuildReplayList has to run before Tool_ReplayLine has any
// lines to give.
ToolStateRec gTool;

const char kToolHostChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.";

// The members of a radio group must stay next to each other, because only consecutive ones share a
// stop. An entry left out would leave a 0 at the end, which is no control's id.
const int kToolTabOrder[kToolTabOrderCount] = {
    kToolCtlOK,         kToolCtlCancel,     kToolCtlDownload,    kToolCtlAutoDownload,
    kToolCtlReplayList, kToolCtlUpload,     kToolCtlUseProxy,    kToolCtlProxyHost,
    kToolCtlProxyPort,  kToolCtlFullscreen, kToolCtlWindowSmall, kToolCtlWindowLarge,
    kToolCtlBetterOnly, kToolCtlAlwaysSave, kToolCtlDestroy,     kToolCtlSwapButtons,
};

namespace {

constexpr uint32_t kScreenBits = kIniWindowed | kIniDoubleSize;
constexpr uint32_t kFirstTypedCode = 32;
constexpr uint32_t kDeleteCode = 127;

constexpr char kCreateFailed[] =
    "Failed to create preferences file.\nPreferences will be reset on exit.";
constexpr char kReadFailed[] = "Failed to read preferences file.\nDefaults will be used.";
constexpr char kSaveFailed[] = "Failed to save preferences file.\nPreferences are reset.";
constexpr char kNoProxyHost[] =
    "You've specified to use a proxy but you haven't enter the host name.";
constexpr char kBadProxyPort[] =
    "Invalid proxy port number.\nYou must specify a port number between 1 and 65535.";

// Codes below 32 (backspace, the editing shortcuts) and 127 are not
// characters a field could take; they are never refused.
bool IsEditingCode(uint32_t code) { return code < kFirstTypedCode || code == kDeleteCode; }

// Both range checks are needed before strchr. It would find code 0 at the string's terminator, and
// it narrows the code to a char, so U+0161 would turn into 0x61 and pass as the letter a.
bool IsHostChar(uint32_t code) {
    return code != 0 && code < 128 &&
           std::strchr(kToolHostChars, static_cast<int>(code)) != nullptr;
}

bool IsContinuationByte(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }

// The text split into its characters (UTF-8 sequences).
std::vector<std::string> Characters(const std::string& text) {
    std::vector<std::string> characters;
    for (size_t i = 0; i < text.size();) {
        size_t end = i + 1;
        while (end < text.size() && IsContinuationByte(static_cast<unsigned char>(text[end])))
            ++end;
        characters.push_back(text.substr(i, end - i));
        i = end;
    }
    return characters;
}

// The decimal value at the start of text the way atoi reads it: optional
// blanks, an optional sign, then digits. The callers read at most 7
// characters, so the value always fits.
long DecimalValue(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

std::string FirstCharacters(const std::string& text, int count) {
    const std::vector<std::string> characters = Characters(text);
    std::string kept;
    for (int i = 0; i < count && i < static_cast<int>(characters.size()); ++i)
        kept += characters[i];
    return kept;
}

}  // namespace

// ---- The program ------------------------------------------------------------

int Tool_Main(ToolUi& ui, const std::function<int()>& runDialog) {
    SaveReport_SetProgram("vantor-tool");
    // What saves cut short by a crash left behind is never read; it goes.
    EE_RemoveLeftoverTemps();
    Replay_RemoveLeftoverTemps();
    DefaultIni(&gTool.settings);
    gTool.settingsPath[0] = '\0';
    gTool.replayCount = 0;
    if (PreparePrefsFile(kVantorVendorFolder, kIniFileName, gTool.settingsPath,
                         sizeof gTool.settingsPath) != 0) {
        // The path stays empty, so the save at the end fails and says so.
        gTool.settingsPath[0] = '\0';
        ui.Message(kToolCaption, kCreateFailed, ToolIcon::kError);
    } else {
        const short loaded = LoadIni(gTool.settingsPath, &gTool.settings);
        // No settings file yet is the normal first start.
        if (loaded != 0 && loaded != ENOENT)
            ui.Message(kToolCaption, kReadFailed, ToolIcon::kInformation);
    }
    gTool.startSettings = gTool.settings;

    const int ended = runDialog();
    if (ended == kToolCtlOK &&
        std::memcmp(&gTool.settings, &gTool.startSettings, sizeof gTool.settings) != 0) {
        if (SaveIni(gTool.settingsPath, &gTool.settings) != 0) {
            ui.Message(kToolCaption, kSaveFailed, ToolIcon::kError);
            return -1;
        }
    }
    return 0;
}

// ---- Controls and settings --------------------------------------------------

int Tool_RadioGroup(int control) {
    switch (control) {
    case kToolCtlFullscreen:
    case kToolCtlWindowSmall:
    case kToolCtlWindowLarge:
        return kToolCtlFullscreen;
    case kToolCtlBetterOnly:
    case kToolCtlAlwaysSave:
        return kToolCtlBetterOnly;
    default:
        return 0;
    }
}

// Clearing both bits first keeps a stale kIniDoubleSize from surviving a switch to full screen or
// to the small window. With neither button checked the result is the small window.
uint32_t Tool_ScreenModeFlags(uint32_t flags, bool fullscreenChecked, bool largeChecked) {
    flags &= ~kScreenBits;
    if (!fullscreenChecked)
        flags |= largeChecked ? kScreenBits : static_cast<uint32_t>(kIniWindowed);
    return flags;
}

uint32_t Tool_WithFlag(uint32_t flags, uint32_t bit, bool on) {
    return on ? (flags | bit) : (flags & ~bit);
}

ToolControlStates Tool_ControlStates(uint32_t flags) {
    ToolControlStates states;
    // Exactly one of the three screen states comes out true for any flags: kIniDoubleSize without
    // kIniWindowed still shows as full screen only.
    states.fullscreen = (flags & kIniWindowed) == 0;
    states.windowSmall = (flags & kScreenBits) == kIniWindowed;
    states.windowLarge = (flags & kScreenBits) == kScreenBits;
    states.alwaysSave = (flags & kIniAlwaysSaveReplay) != 0;
    states.betterOnly = !states.alwaysSave;
    states.autoDownload = (flags & kIniAutoDownload) != 0;
    states.useProxy = (flags & kIniUseProxy) != 0;
    states.swapButtons = (flags & kIniSwapButtons) != 0;
    return states;
}

void Tool_SetProxyHost(CarIniRec* settings, const char* text) {
    const size_t room = sizeof settings->proxyHost - 1;
    size_t length = strnlen(text, room + 1);
    // After the cut, text[length] is the first byte left out. If a two-byte character sits at
    // offsets 126 and 127 and the room is 127, that byte is a continuation byte, so length drops
    // to 126 and the whole character goes.
    if (length > room) {
        length = room;
        // Step back to the start of a character rather than keep half of it.
        while (length > 0 && IsContinuationByte(static_cast<unsigned char>(text[length]))) --length;
    }
    // The bytes after the text are zero, so equal hosts are equal records.
    std::memset(settings->proxyHost, 0, sizeof settings->proxyHost);
    std::memcpy(settings->proxyHost, text, length);
}

// A negative entry wraps in the unsigned field: "-5" is stored as 4294967291, which
// Tool_CheckProxy then refuses as above 65535. An empty field gives 0, which it refuses too.
void Tool_SetProxyPort(CarIniRec* settings, const char* text) {
    settings->proxyPort =
        static_cast<uint32_t>(DecimalValue(FirstCharacters(text, kToolPortReadChars)));
}

std::string Tool_PortText(uint32_t port) { return std::to_string(port); }

// The host is checked before the port and the first failure returns, so the player sees one
// message at a time.
bool Tool_CheckProxy(ToolUi& ui, const char* caption) {
    if ((gTool.settings.flags & kIniUseProxy) == 0) return true;
    if (gTool.settings.proxyHost[0] == '\0') {
        ui.Message(caption, kNoProxyHost, ToolIcon::kError);
        return false;
    }
    if (gTool.settings.proxyPort == 0 ||
        gTool.settings.proxyPort > static_cast<uint32_t>(kToolPortMax)) {
        ui.Message(caption, kBadProxyPort, ToolIcon::kError);
        return false;
    }
    return true;
}

// ---- The filtered fields -----------------------------------------------------

int Tool_CharCount(const std::string& text) {
    // Counts the bytes that start a character, which for valid UTF-8 equals the number of pieces
    // Characters gives.
    int count = 0;
    for (unsigned char byte : text) count += IsContinuationByte(byte) ? 0 : 1;
    return count;
}

bool Tool_HostKeyAccepted(int fieldChars, uint32_t code) {
    if (IsEditingCode(code)) return true;
    return fieldChars < kToolHostTypedLimit && IsHostChar(code);
}

// Five digits still allow values up to 99999; Tool_FixPortText brings those down to the maximum
// afterwards.
bool Tool_PortKeyAccepted(int fieldChars, uint32_t code) {
    if (IsEditingCode(code)) return true;
    return fieldChars < kToolPortTypedLimit && code >= '0' && code <= '9';
}

// Walks the characters once, copying the allowed ones and moving the caret for each one dropped
// before it. For "a b" with the caret at 3, the blank at index 1 goes, giving "ab" with the caret
// at 2.
ToolFieldFix Tool_FixHostText(const std::string& text, int caret) {
    const std::vector<std::string> characters = Characters(text);
    const int held = static_cast<int>(characters.size());
    const int read = held < kToolHostMaxChars ? held : static_cast<int>(kToolHostMaxChars);
    ToolFieldFix fix{false, std::string(), caret};
    int removed = 0;
    for (int i = 0; i < read; ++i) {
        const std::string& c = characters[i];
        if (c.size() == 1 && IsHostChar(static_cast<unsigned char>(c[0]))) {
            fix.text += c;
        } else {
            ++removed;
            if (i < caret) --fix.caret;
        }
    }
    // Text that is merely too long counts as changed even when no character was refused.
    fix.changed = removed > 0 || held > kToolHostMaxChars;
    if (!fix.changed) return ToolFieldFix{false, text, caret};
    const int length = static_cast<int>(fix.text.size());
    // The caret may have stood beyond the 127 characters kept, so it is pulled back to the end of
    // the new text.
    if (fix.caret > length) fix.caret = length;
    if (fix.caret < 0) fix.caret = 0;
    return fix;
}

// "99999" becomes "65535" and "-5" becomes "0", while an accepted text is returned as typed,
// leading zeros included. For an unchanged result the caret is just 0 and says nothing about the
// field.
ToolFieldFix Tool_FixPortText(const std::string& text) {
    const std::string read = FirstCharacters(text, kToolPortReadChars);
    if (read.empty()) return ToolFieldFix{false, text, 0};
    const long value = DecimalValue(read);
    if (value >= 0 && value <= kToolPortMax) return ToolFieldFix{false, text, 0};
    const long clamped = value < 0 ? 0 : static_cast<long>(kToolPortMax);
    return ToolFieldFix{true, std::to_string(clamped), kToolPortCaretAfterClamp};
}

// ---- The replay list ---------------------------------------------------------

void Tool_RebuildReplayList() {
    gTool.replayCount = 0;
    for (int route = 0; route < kToolReplaySlots; ++route) {
        if (Replay_Load(static_cast<unsigned short>(route + kToolFirstRouteNumber)) != 0) continue;
        const int i = gTool.replayCount++;
        gTool.replayRoute[i] = route;
        gTool.replayTime[i] = Replay_GetTime();
        gTool.replayDist[i] = Replay_GetDist();
    }
    // The streams are not needed for the list; do not hold on to the last one.
    Replay_Reset();
}

std::string Tool_ReplayLine(int i) {
    if (i < 0 || i >= gTool.replayCount) return std::string();
    // Both formatted texts come from 16-byte buffers, so the longest line stays well below 64
    // bytes.
    char line[64];
    const std::string distance = Tool_FormatDist(gTool.replayDist[i]);
    std::snprintf(line, sizeof line, "R %d:  %s %s", gTool.replayRoute[i] + kToolFirstRouteNumber,
                  distance.c_str(), Tool_FormatTime(gTool.replayTime[i]));
    return line;
}

const char* Tool_FormatDist(uint32_t metres) {
    static char text[16];
    Hof_FormatDistance(metres, text, sizeof text);  // "" if it cannot be written
    return text;
}

const char* Tool_FormatTime(uint32_t frames) {
    static char text[16];
    Hof_FormatTime(frames, text, sizeof text);  // "" if it cannot be written
    return text;
}
