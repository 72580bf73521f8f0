// The boot's score download. It runs on the main thread and blocks it, so
// no frame is presented while the server is asked; the network time limit
// keeps a silent server from holding the boot.
#include "game/car.eedownld.h"

#include <ctime>

#include "common/savereport.h"
#include "engine/ktcore.h"
#include "game/car.ee.h"
#include "game/car.frame.h"
#include "game/car.ini.h"
#include "net/httpclient.h"

const char kEEDLGameUserAgent[] = "Vantor/2b";

namespace {

constexpr int kWaitAfterHeading = 5;
constexpr int kWaitAfterError = 5;
constexpr int kWaitAtEnd = 10;

bool LocalDay(uint32_t seconds, std::tm* day) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    return localtime_r(&t, day) != nullptr;
}

}  // namespace

const char* Mode_Init_DownloadErrorText(long result) {
    switch (result) {
    case kEEDLHostNotFound:
        return "Host not found.\n";
    case kEEDLConnectFailed:
        return "Connect failed.\n";
    case kEEDLBadResponse:
        return "Host returned an invalid responce.\n";
    case kEEDLNoData:
        return "No data.\n";
    case kEEDLCannotWrite:
        return "Cannot write to backup file.\n";
    case kEEDLBadProxy:
        return "Invalid proxy settings.\n";
    case kEEDLCannotSend:
        return "Cannot send HTTP requests.\n";
    case kEEDLRecvFailed:
        return "Connection reset by peer.\n";
    case kEEDLTimedOut:
        return "Connection timed out.\n";
    case kEEDLBadScoreFile:
        return "Host returned an invalid score file.\n";
    case kEEDLCutShort:
        return "Download cut short.\n";
    default:
        return nullptr;
    }
}

bool Mode_Init_SameLocalDay(uint32_t a, uint32_t b) {
    std::tm dayA, dayB;
    if (!LocalDay(a, &dayA) || !LocalDay(b, &dayB)) return false;
    return dayA.tm_year == dayB.tm_year && dayA.tm_yday == dayB.tm_yday;
}

void Mode_Init_DownloadEE() {
    if ((gIni.flags & kIniAutoDownload) == 0) return;
    // Every save of the store writes the score file too, so this also skips
    // a day on which the game has already saved.
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    if (Mode_Init_SameLocalDay(now, GetEEScoreFileModDate())) return;

    kt.console.Printf("Downloading Records... ");
    Bios_BootWait(kWaitAfterHeading);
    const bool viaProxy = (gIni.flags & kIniUseProxy) != 0;
    // A stored port beyond 65535 is out of range, whatever an int makes of it.
    const int proxyPort = gIni.proxyPort <= static_cast<uint32_t>(kHTTPHighestPort)
                              ? static_cast<int>(gIni.proxyPort)
                              : -1;
    const long result = EEDownload(kEEDLGameUserAgent, viaProxy ? gIni.proxyHost : nullptr,
                                   viaProxy ? proxyPort : 0);

    if (result == 0) {
        kt.console.Printf("OK.\n");
    } else {
        kt.console.Printf("Error:\n");
        Bios_BootWait(kWaitAfterError);
        kt.console.Printf("  ** ");
        if (result == kEEDLHTTPError) {
            kt.console.Printf("%s", EEDL_HTTPResponceLine());
        } else {
            const char* text = Mode_Init_DownloadErrorText(result);
            if (text != nullptr) kt.console.Printf("%s", text);
        }
        // A score file that could not be written has now been told on the
        // console; the screen after the first run need not tell it again.
        SaveReport_Shown();
    }
    Bios_BootWait(kWaitAtEnd);
}
