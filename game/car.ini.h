// The settings record and its file "vntr.ini", shared with the companion
// tool: 144 bytes, the four header words big-endian in the file and in host
// order in memory.
#ifndef VANTOR_GAME_CAR_INI_H
#define VANTOR_GAME_CAR_INI_H

#include <cstdint>

struct CarIniRec {
    uint32_t magic;       // "VNTI"
    uint32_t size;        // bytes after the first 8: 136 (never examined)
    uint32_t flags;       // kIni... bits
    uint32_t proxyPort;   // TCP port of the web proxy
    char proxyHost[128];  // host name of the web proxy, zero-terminated
};
static_assert(sizeof(CarIniRec) == 144, "the settings file is exactly the record");

constexpr uint32_t kIniMagic = 0x564E5449;  // 'V' 'N' 'T' 'I'
constexpr uint32_t kIniSize = 136;
constexpr long kIniFileSize = sizeof(CarIniRec);
constexpr char kIniFileName[] = "vntr.ini";

// Bits of flags. The tool offers the screen as three choices: full screen
// (neither bit), a 320x240 window (kIniWindowed) and a 640x480 window (both).
enum : uint32_t {
    kIniWindowed = 0x01,
    kIniDoubleSize = 0x02,
    kIniAlwaysSaveReplay = 0x04,
    kIniAutoDownload = 0x08,
    kIniUseProxy = 0x10,
    kIniSwapButtons = 0x20,
};

extern CarIniRec gIni;

// Reads the settings file. Returns 0; the file layer's error when the file
// cannot be opened; -39 when it holds fewer than 144 bytes; -1 when the
// signature is wrong. Every failure leaves the defaults in *ini.
short LoadIni(const char* path, CarIniRec* ini);

// All zero, then the signature and the size: full screen, replays kept only
// when better, no download at start, no proxy, buttons not swapped.
void DefaultIni(CarIniRec* ini);

// Converts the four header words between host and file order (a byte
// reversal on little-endian machines). Applying it twice restores the record.
void ConvertIni(CarIniRec* ini);

// Writes the settings file, replacing it whole or not at all
// (FIOReplaceWhole). Returns 0, or the file layer's error when it cannot be
// written; the failure is reported (common/savereport.h).
short SaveIni(const char* path, const CarIniRec* ini);

#endif
