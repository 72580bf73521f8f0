// The game page's side of the online tables (the page's play_online.js holds
// the rest): the page's first settings, which ask for the boot's score
// download; the news of a run whose replay the game has just kept with the
// player's initials; and that replay's upload request, made by the companion
// tool's own code, for the page to send.
//
// The upload itself is the page's: it sends the request with fetch while the
// game goes on, where an exchange through the game's blocking client would
// stop the game (and its music) until the server had verified the run.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>

#include "common/fioif.h"
#include "common/preffiles.h"
#include "common/qstring.h"
#include "engine/ktcore.h"
#include "game/car.ini.h"
#include "game/car.replay.h"
#include "net/eedownload.h"
#include "tool/tool_logic.h"
#include "tool/tool_upload.h"
#include "web/play_online.h"

namespace {

// The request for the last PlayOnline_UploadRequest.
std::string gUploadRequest;
// The boot console's text for the last PlayOnline_ConsoleText.
std::string gConsoleText;

// The page's script gets the game's module: its exports and its memory.
EM_JS(void, PlayOnline_Attach, (), {
    if (Module.vantorOnline && typeof Module.vantorOnline.attach === "function") {
        Module.vantorOnline.attach(Module);
    }
});

// The page learns of the kept run: its route and its initials, packed as in
// the record store (first initial in the top byte).
EM_JS(void, PlayOnline_RunKept, (int routeNumber, uint32_t initials), {
    if (Module.vantorOnline && typeof Module.vantorOnline.runKept === "function") {
        Module.vantorOnline.runKept(routeNumber, initials >>> 0);
    }
});

void TellRunKept(unsigned short routeNumber, uint32_t name) {
    PlayOnline_RunKept(routeNumber, name);
}

bool FileExists(const char* path) {
    const FIOHandle file = FIOOpen(path, kFIOModeRead);
    if (file == kFIOInvalidHandle) return false;
    FIOClose(file);
    return true;
}

}  // namespace

void PlayOnline_Start() {
    // A page comes from the score server: on its first start it asks for
    // the online records at every boot (once a day, as the game does).
    // Settings already kept are the player's and stay as they are.
    char path[kPrefsPathSize];
    if (PreparePrefsFile(kVantorVendorFolder, kIniFileName, path, sizeof path) == 0 &&
        !FileExists(path)) {
        CarIniRec settings;
        DefaultIni(&settings);
        settings.flags |= kIniAutoDownload;
        SaveIni(path, &settings);
    }
    Replay_SetNamedHook(TellRunKept);
    PlayOnline_Attach();
}

extern "C" {

EMSCRIPTEN_KEEPALIVE int PlayOnline_UploadRequest(int routeNumber) {
    gUploadRequest.clear();
    if (routeNumber < 0 || routeNumber > 0xFFFF) return kPlayOnlineNoReplay;
    char path[kPrefsPathSize];
    if (Replay_SlotPath(static_cast<unsigned short>(routeNumber), path, sizeof path) != 0)
        return kPlayOnlineNoReplay;
    const FIOHandle file = FIOOpen(path, kFIOModeRead);
    if (file == kFIOInvalidHandle) return kPlayOnlineNoReplay;
    // A file whose text would be too long is refused before it is read
    // (its Base64 text is a third longer than the file).
    const long size = FIOBytesRemaining(file);
    if (size > kToolBase64Limit) {
        FIOClose(file);
        return kPlayOnlineTooBig;
    }
    QString base64;
    const int length = Tool_Base64File(file, &base64);
    FIOClose(file);
    if (length > kToolBase64Limit) return kPlayOnlineTooBig;
    if (length < 1) return kPlayOnlineNoReplay;
    EEDLServer server;
    if (EEDL_ScoreServer(&server) != 0) return kPlayOnlineNoReplay;
    gUploadRequest = Tool_UploadRequest(server, kToolUserAgent, false, base64);
    if (gUploadRequest.empty()) return kPlayOnlineNoReplay;
    return static_cast<int>(gUploadRequest.size());
}

EMSCRIPTEN_KEEPALIVE const char* PlayOnline_UploadRequestBytes() { return gUploadRequest.data(); }

EMSCRIPTEN_KEEPALIVE const char* PlayOnline_EntryPath() { return kToolEntryPagePath; }

EMSCRIPTEN_KEEPALIVE const char* PlayOnline_ConsoleText() {
    gConsoleText.clear();
    const KtConsole& console = kt.console;
    if (console.text == nullptr || console.columns < 1 || console.rows < 1) return "";
    for (int32_t row = 0; row < console.rows; ++row) {
        const unsigned char* cells = console.text + static_cast<size_t>(row) * console.columns;
        std::string line;
        for (int32_t column = 0; column < console.columns; ++column) {
            const unsigned char c = cells[column];
            line.push_back(c >= 32 && c < 127 ? static_cast<char>(c) : ' ');
        }
        line.erase(line.find_last_not_of(' ') + 1);
        gConsoleText += line;
        gConsoleText += '\n';
    }
    return gConsoleText.c_str();
}

}  // extern "C"
