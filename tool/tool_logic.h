// Vantor Tool's state and the dialog's logic without any toolkit: the
// program's run from loading the settings to saving them, the control ids,
// what each control does to the settings and how the settings show in the
// controls, the two filtered proxy fields, and the list of kept replays.
// tool_dialog.cpp connects these to the GTK widgets.
#ifndef VANTOR_TOOL_TOOL_LOGIC_H
#define VANTOR_TOOL_TOOL_LOGIC_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/preffiles.h"
#include "game/car.ee.h"
#include "game/car.ini.h"
#include "tool/tool_ui.h"

// Control ids of the dialog; the widgets are named "ctl" + id.
enum : int {
    kToolCtlOK = 1,
    kToolCtlCancel = 2,
    kToolCtlFullscreen = 1000,
    kToolCtlReplayList = 1003,
    kToolCtlDownload = 1006,
    kToolCtlAutoDownload = 1011,
    kToolCtlBetterOnly = 1013,
    kToolCtlAlwaysSave = 1014,
    kToolCtlUseProxy = 1015,
    kToolCtlProxyHost = 1016,
    kToolCtlProxyPort = 1017,
    kToolCtlWindowLarge = 1018,
    kToolCtlWindowSmall = 1019,
    kToolCtlUpload = 1020,
    kToolCtlDestroy = 1021,
    kToolCtlSwapButtons = 1022,
};

// The keyboard focus order of the controls (Tab forward, Shift+Tab back).
// Consecutive radio buttons of one group take one stop, at the checked one.
constexpr int kToolTabOrderCount = 16;
extern const int kToolTabOrder[kToolTabOrderCount];
// The radio group a control belongs to (its first member), or 0.
int Tool_RadioGroup(int control);

constexpr char kToolCaption[] = "Vantor Tool";
constexpr char kToolDialogTitle[] = "Vantor Tool for Vantor v.2b";
constexpr char kToolUserAgent[] = "VantorTool/050723;en";

enum : int {
    kToolReplaySlots = kEERouteCount,
    kToolFirstRouteNumber = 800,
    kToolHostMaxChars = 127,    // what the host field keeps
    kToolHostTypedLimit = 126,  // typing stops at this many characters
    kToolPortTypedLimit = 5,
    kToolPortReadChars = 7,  // the port field is read this far
    kToolPortMax = 65535,
    kToolPortCaretAfterClamp = 5,
};

// Letters, digits, hyphen and full stop: what a host name is made of.
extern const char kToolHostChars[];

// The tool's state while it runs.
struct ToolStateRec {
    CarIniRec settings;       // being edited; the controls change it at once
    CarIniRec startSettings;  // as the dialog opened
    char settingsPath[kPrefsPathSize];
    int replayCount;                    // kept replays listed
    int replayRoute[kToolReplaySlots];  // route index of each line
    uint32_t replayTime[kToolReplaySlots];
    uint32_t replayDist[kToolReplaySlots];
};
extern ToolStateRec gTool;

// ---- The program ------------------------------------------------------------

// The tool's run: defaults, the preferences folder, the settings file (a
// missing one is no error), then runDialog, which returns 1 for OK; after OK
// with changed settings they are saved. The failures are reported through
// ui. Returns 0, or -1 when the settings could not be saved.
int Tool_Main(ToolUi& ui, const std::function<int()>& runDialog);

// ---- Controls and settings --------------------------------------------------

// flags with the screen mode of the three radio buttons: full screen clears
// both screen bits, otherwise the window is 640x480 (both bits) when
// largeChecked, else 320x240 (kIniWindowed alone).
uint32_t Tool_ScreenModeFlags(uint32_t flags, bool fullscreenChecked, bool largeChecked);

// flags with bit set or cleared.
uint32_t Tool_WithFlag(uint32_t flags, uint32_t bit, bool on);

// What the controls show for a settings record.
struct ToolControlStates {
    bool fullscreen;    // 1000: kIniWindowed clear (whatever kIniDoubleSize says)
    bool windowSmall;   // 1019: the two screen bits exactly kIniWindowed
    bool windowLarge;   // 1018: both screen bits
    bool betterOnly;    // 1013
    bool alwaysSave;    // 1014
    bool autoDownload;  // 1011
    bool useProxy;      // 1015; also whether 1016 and 1017 take input
    bool swapButtons;   // 1022
};
ToolControlStates Tool_ControlStates(uint32_t flags);

// The host field's text into proxyHost: at most 127 bytes, never cutting a
// character in two, always terminated.
void Tool_SetProxyHost(CarIniRec* settings, const char* text);

// The port field's text, read up to 7 characters, as a decimal number (the
// way atoi reads it: 0 for an empty field or one without digits).
void Tool_SetProxyPort(CarIniRec* settings, const char* text);

// The port as the field shows it: unsigned decimal.
std::string Tool_PortText(uint32_t port);

// With the proxy on in gTool's settings, whether its host is given and its
// port is 1 to 65535; a failed check shows its message under caption first.
// True when the proxy is off.
bool Tool_CheckProxy(ToolUi& ui, const char* caption);

// ---- The filtered fields -----------------------------------------------------
// Texts are UTF-8; lengths and the caret count characters.

// Whether a typed character (a code of 32 or more other than 127; other
// codes always pass) may go into a field that holds fieldChars characters.
bool Tool_HostKeyAccepted(int fieldChars, uint32_t code);
bool Tool_PortKeyAccepted(int fieldChars, uint32_t code);

// After text was inserted other than by typing (a paste): the field's text
// and caret, and whether the field must change (with a beep).
struct ToolFieldFix {
    bool changed;
    std::string text;
    int caret;
};
// Keeps the host's first 127 characters, without the ones outside
// kToolHostChars; the caret moves back by one for each character removed
// before it.
ToolFieldFix Tool_FixHostText(const std::string& text, int caret);
// After typing or a paste: a value above 65535 (or below 0) becomes the
// nearest of the two, caret at 5. The first 7 characters are read.
ToolFieldFix Tool_FixPortText(const std::string& text);

// Characters in a UTF-8 text.
int Tool_CharCount(const std::string& text);

// ---- The replay list ---------------------------------------------------------

// Lists the kept replays of routes 800 to 839 that load and belong to their
// slot, in route order, into gTool.
void Tool_RebuildReplayList();

// Line i of the list: "R %d:  %s %s" with the route number, distance and time.
std::string Tool_ReplayLine(int i);

// The hall of fame's distance (7 characters) and time (8 characters) texts.
// Each returns its own static buffer, which its next call overwrites.
const char* Tool_FormatDist(uint32_t metres);
const char* Tool_FormatTime(uint32_t frames);

#endif
