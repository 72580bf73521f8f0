// The hall of fame and the game over screen.
//
// Initials are entered with the two game buttons only, the way arcade
// boards did it: button 0 walks through the alphabet (and repeats when
// held), button 1 takes the letter shown. Two extra "letters" at the end of
// the alphabet step back and finish early, so no third button is needed.
#include "game/car.hof.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/savereport.h"
#include "engine/ktcore.h"
#include "game/car.course.h"
#include "game/car.frame.h"
#include "game/car.init.h"
#include "game/car.music.h"
#include "game/car.replay.h"
#include "game/car.rundraw.h"
#include "game/car.sound.h"

namespace {

// ---- screen layout and colours ---------------------------------------------

constexpr int32_t kTitleX = 34;
constexpr int32_t kTitleY = 5;
constexpr int32_t kRowX = 10;
constexpr int32_t kRowY = 38;
constexpr int32_t kRowPitch = 20;     // the large font's height
constexpr int32_t kBackdropY = -240;  // the lower half of the background picture
constexpr int32_t kBoardX = 2;
constexpr int32_t kBoardY = -8;

constexpr unsigned char kColourText = 0x21;
constexpr unsigned char kColourHighlight = 0xF2;
constexpr unsigned char kColourCode = 0xF3;
constexpr unsigned char kColourCursor = 0xF5;
constexpr unsigned char kColourGameoverSad = 0xF1;
constexpr unsigned char kColourGameoverPlaced = 0xF6;
constexpr unsigned char kColourNoticeDetail = 0xFF;

// Blinking: on for 24 of every 32 frames.
constexpr uint32_t kBlinkPeriod = 32;
constexpr uint32_t kBlinkOn = 24;

// ---- timing ----------------------------------------------------------------

constexpr int kEnterWait = 10;
constexpr int kLeaveWait = 5;
constexpr int kRepeatDelay = 15;  // a held button 0 repeats from its 16th frame
constexpr int kRepeatEvery = 4;
constexpr int kTableFrames = 300;
constexpr int kTableFramesAfterEntry = 180;
// A press ends the table only once fewer frames than this are left, so the
// first 50 frames of a full display stand even when a button is pressed.
constexpr int kTableSkippableBelow = 250;
constexpr int kGameoverFramesSad = 155;
constexpr int kGameoverFramesPlaced = 120;

// ---- sounds ----------------------------------------------------------------

constexpr int kMusicTable = 0;
constexpr int kMusicEntry = 2;
constexpr int kMusicGameover = 3;
constexpr int kSoundLetter = 0;
constexpr int kSoundAccept = 1;

// ---- drawing ---------------------------------------------------------------

bool BlinkOn() { return kt.frameCount % kBlinkPeriod < kBlinkOn; }

bool DropPending() { return kt.window.dropPath[0] != '\0'; }

void ClearScreen() { kt.screen.FillPixels(0); }

int32_t RowTop(int row) { return kRowY + kRowPitch * row; }

// The background picture's lower half, with the route's board picture
// sticking in from the top left corner.
void DrawBackdrop(int routeIndex) {
    gLayer_Bkg.Copy(kt.screen, 0, 0, 0, kBackdropY, gLayer_Bkg.width, gLayer_Bkg.height);
    int32_t cellX = 0, cellY = 0;
    Mode_Game_RouteBoardCell(routeIndex, &cellX, &cellY);
    gLayer_Car.Plot(kt.screen, cellX, cellY, kBoardX, kBoardY, kRunBoardSize, kRunBoardSize);
}

using RowTexts = char[kHofShownPlaces][kHofRowBytes];

void BuildRows(int routeIndex, RowTexts rows) {
    const EERouteRec& route = gEE.routes[routeIndex];
    for (int place = 0; place < kHofShownPlaces; ++place) {
        Hof_FormatRow(place, route.entries[place], rows[place], kHofRowBytes);
    }
}

// The ten rows; `highlighted` (or -1 for none) in the highlight colour.
void DrawRows(const RowTexts rows, int highlighted) {
    for (int place = 0; place < kHofShownPlaces; ++place) {
        const unsigned char colour = place == highlighted ? kColourHighlight : kColourText;
        gFont20.Plot(kt.screen, rows[place], kRowX, RowTop(place), colour);
    }
}

// A double box around the slot being entered, shown on odd frames of the
// blink's on phase so it shimmers.
void DrawEntryCursor(const HofEntryRec& entry, int place) {
    if (!BlinkOn() || kt.frameCount % 2 == 0) return;
    const int32_t w = gFont20.cellWidth;
    const int32_t h = gFont20.cellHeight;
    const int32_t x = (entry.cursor + kHofInitialsColumn) * w + kRowX;
    const int32_t y = RowTop(place);
    kt.screen.FrameRect(x - 1, y - 1, x + w, y + h - 3, kColourCursor);
    kt.screen.FrameRect(x, y, x + w - 1, y + h - 4, kColourCursor);
}

bool IsControlCode(unsigned char code) { return code == kHofCodeBack || code == kHofCodeEnd; }

void DrawEntrySlots(const HofEntryRec& entry, int place) {
    const int32_t w = gFont20.cellWidth;
    for (int slot = 0; slot < kHofInitialsCount; ++slot) {
        const unsigned char code = entry.slots[slot];
        gFont20.Plot(kt.screen, code, (kHofInitialsColumn + slot) * w + kRowX, RowTop(place),
                     IsControlCode(code) ? kColourCode : kColourText);
    }
}

// The saves of the run that failed, under the "Game Over" line: a heading in
// the large font, then one line per file in the base font, the file's name
// and the system's reason.
void DrawSaveFailures(const std::vector<SaveFailureRec>& failures, int32_t top) {
    if (failures.empty()) return;
    const char kHeading[] = "Not Saved!";
    const int32_t w = gFont20.cellWidth;
    gFont20.Plot(kt.screen, kHeading, 160 - (static_cast<int32_t>(sizeof kHeading - 1) * w) / 2,
                 top, kColourHighlight);
    int32_t y = top + gFont20.cellHeight + 4;
    for (const SaveFailureRec& failure : failures) {
        const size_t slash = failure.path.rfind('/');
        const std::string name = slash == std::string::npos ? failure.path
                                                            : failure.path.substr(slash + 1);
        const std::string line = name + ": " + SaveReport_Reason(failure.error);
        const int32_t width = static_cast<int32_t>(line.size()) * kt.font.cellWidth;
        const int32_t x = width < 320 ? 160 - width / 2 : 0;
        kt.font.Plot(kt.screen, line.c_str(), x, y, kColourNoticeDetail);
        y += kt.font.cellHeight + 2;
    }
}

// ---- phases ----------------------------------------------------------------

// Runs the initials entry for `place` and returns the packed initials.
uint32_t EnterInitials(int routeIndex, int place, const RowTexts rows) {
    Bios_Music_Play(kMusicEntry);
    HofEntryRec entry;
    Hof_EntryStart(&entry);
    for (;;) {
        DrawBackdrop(routeIndex);
        gFont20.Plot(kt.screen, "Enter Your Initials", kTitleX, kTitleY, kColourHighlight);
        DrawRows(rows, BlinkOn() ? place : -1);
        const int complete = Hof_EntryInput(&entry, Bios_Button(0), Bios_Button(1));
        DrawEntryCursor(entry, place);
        DrawEntrySlots(entry, place);
        if (complete) break;
        Bios_Render();
        --entry.timeout;
        if (entry.timeout <= 0 || !kt.running) break;
    }
    return Hof_EntryInitials(&entry);
}

// The initials go into the table, the kept replay (when the run's replay is
// the route's kept one) and both record files.
void StoreInitials(int routeIndex, int place, uint32_t initials) {
    gEE.routes[routeIndex].entries[place].name = initials;
    Replay_NameKept(initials, static_cast<unsigned short>(routeIndex + kCourseNumberBase));
    SaveEEPROM();
}

void ShowTable(int routeIndex, const RowTexts rows, int frames) {
    char title[32];
    std::snprintf(title, sizeof title, "Route %d Records", routeIndex + kCourseNumberBase);
    int left = frames;
    while (kt.running && left > 0) {
        DrawBackdrop(routeIndex);
        gFont20.Plot(kt.screen, title, kTitleX, kTitleY, kColourText);
        DrawRows(rows, -1);
        Bios_Music_Fade(-1);
        Bios_Render();
        --left;
        const bool pressed = Bios_Button(0) == 1 || Bios_Button(1) == 1;
        if (left < kTableSkippableBelow && pressed) break;
        if (DropPending()) break;
    }
}

}  // namespace

// ---- initials entry ----------------------------------------------------------

void Hof_EntryStart(HofEntryRec* entry) {
    std::memset(entry->slots, 0, sizeof entry->slots);
    entry->cursor = 0;
    entry->letter = 0;
    entry->timeout = kHofEntryTimeout;
}

int Hof_EntryInput(HofEntryRec* entry, int button0, int button1) {
    if (entry->cursor >= kHofInitialsCount) return 1;

    const bool repeating = button0 > kRepeatDelay && button0 % kRepeatEvery == 0;
    if (button0 == 1 || repeating) {
        entry->letter = (entry->letter + 1) % kHofAlphabetSize;
        Bios_Sound_SE(kSoundLetter);
    }
    const unsigned char shown = kHofAlphabet[entry->letter];
    entry->slots[entry->cursor] = shown;

    if (button1 == 1) {
        Bios_Sound_SE(kSoundAccept);
        if (shown == kHofCodeBack) {
            entry->slots[entry->cursor] = ' ';
            if (entry->cursor > 0) --entry->cursor;
        } else if (shown == kHofCodeEnd) {
            entry->slots[entry->cursor] = ' ';
            entry->cursor = kHofInitialsCount;
        } else {
            ++entry->cursor;
        }
    }
    if (button0 > 0 || button1 == 1) entry->timeout = kHofEntryTimeout;
    return entry->cursor >= kHofInitialsCount ? 1 : 0;
}

uint32_t Hof_EntryInitials(const HofEntryRec* entry) {
    uint32_t initials = 0;
    for (int slot = 0; slot < kHofInitialsCount; ++slot) {
        unsigned char code = entry->slots[slot];
        // Only the slot under the cursor can still show a control code: one
        // the player accepted has already been turned into a space.
        if (IsControlCode(code)) code = ' ';
        initials |= static_cast<uint32_t>(code) << (24 - 8 * slot);
    }
    return initials;
}

// ---- screens -------------------------------------------------------------------

void Mode_HallOfFame(int routeIndex, int place) {
    if (!kt.running) return;
    if (routeIndex < 0 || routeIndex >= kEERouteCount) return;

    RowTexts rows;
    BuildRows(routeIndex, rows);
    Bios_Sound_Stop();
    ClearScreen();
    Bios_Wait(kEnterWait);
    Bios_Music_Activate(1);

    int frames = kTableFrames;
    if (place >= 0 && place < kHofShownPlaces) {
        const uint32_t initials = EnterInitials(routeIndex, place, rows);
        StoreInitials(routeIndex, place, initials);
        Hof_PutInitials(rows[place], kHofRowBytes, initials);
        frames = kTableFramesAfterEntry;
    } else {
        Bios_Music_Play(kMusicTable);
    }
    ShowTable(routeIndex, rows, frames);

    ClearScreen();
    Bios_Wait(kLeaveWait);
}

void Mode_Gameover(int place) {
    if (!kt.running) return;
    const bool placed = place >= 0;
    ClearScreen();
    Bios_Wait(kLeaveWait);
    Bios_Sound_Stop();
    if (!placed) {
        Bios_Music_Activate(1);
        Bios_Music_Play(kMusicGameover);
    }

    ClearScreen();
    const int32_t w = gFont20.cellWidth;
    const int32_t h = gFont20.cellHeight;
    gFont20.Plot(kt.screen, "Game Over", 160 - (9 * w) / 2, 115 - h / 2,
                 placed ? kColourGameoverPlaced : kColourGameoverSad);
    // Every save of the run is behind this screen: a failed one is told here,
    // once (standard error has had it already).
    DrawSaveFailures(SaveReport_Pending(), 115 + h);
    SaveReport_Shown();

    int left = placed ? kGameoverFramesPlaced : kGameoverFramesSad;
    for (;;) {
        if (--left <= 0 || !kt.running) break;
        if (placed) Bios_Music_Fade(-1);
        Bios_Render();
        if (DropPending()) break;
    }

    ClearScreen();
    Bios_Wait(kLeaveWait);
}
