// The record line's number formats. Every branch divides the unsigned input
// down to values that fit an int, so "%u" prints them exactly and the texts
// never depend on the width of long.
#include "game/car.format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/frames.h"
#include "common/kterrors.h"

namespace {

constexpr uint32_t kMetresPerKm = 1000u;
constexpr uint32_t kMetresPerThousandKm = 1000000u;
constexpr uint32_t kMetresPerMillionKm = 1000000000u;

// snprintf that refuses a text that does not fit instead of cutting it: a
// record shown with its last digits missing would be a wrong record. The
// text is formed aside first, so a refused one leaves only an empty text.
__attribute__((format(printf, 3, 4))) int FormatInto(char* out, size_t size, const char* format,
                                                     ...) {
    if (out == nullptr || size == 0) return kErrParam;
    char text[kFormatTextSize];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0 || static_cast<size_t>(length) >= sizeof text ||
        static_cast<size_t>(length) >= size) {
        out[0] = '\0';
        return kErrParam;
    }
    std::memcpy(out, text, static_cast<size_t>(length) + 1);
    return length;
}

unsigned Hundredths(uint32_t frames) {
    return (frames % kFramesPerSecond) * 100u / kFramesPerSecond;
}

}  // namespace

int Format_Distance(uint32_t metres, char* out, size_t size) {
    if (metres >= kMetresPerMillionKm) {
        return FormatInto(out, size, "%u,%03u,%03ukm", metres / kMetresPerMillionKm,
                          (metres / kMetresPerThousandKm) % 1000u, (metres / kMetresPerKm) % 1000u);
    }
    if (metres >= kMetresPerThousandKm) {
        return FormatInto(out, size, "%u,%03ukm", metres / kMetresPerThousandKm,
                          (metres / kMetresPerKm) % 1000u);
    }
    if (metres >= kMetresPerKm) {
        return FormatInto(out, size, "%u,%03um", metres / kMetresPerKm, metres % kMetresPerKm);
    }
    return FormatInto(out, size, "%um", metres);
}

int Format_Time(uint32_t frames, char* out, size_t size) {
    const unsigned minutes = (frames / kFramesPerMinute) % 60u;
    const unsigned seconds = (frames / kFramesPerSecond) % 60u;
    if (frames >= kFramesPerDay) {
        return FormatInto(out, size, "%u days %u:%02u", frames / kFramesPerDay,
                          (frames / kFramesPerHour) % 24u, minutes);
    }
    if (frames >= kFramesPerHour) {
        return FormatInto(out, size, "%u:%02u'%02u.%02u", frames / kFramesPerHour, minutes, seconds,
                          Hundredths(frames));
    }
    return FormatInto(out, size, "%u'%02u.%02u", frames / kFramesPerMinute, seconds,
                      Hundredths(frames));
}
