// Record rows. Every format divides the unsigned input down to values that
// fit its column, so each text has exactly its column's width.
#include "game/car.hofrow.h"

#include <cstdio>
#include <cstring>

#include "common/frames.h"
#include "common/kterrors.h"

namespace {

// A text that does not fit leaves none at all.
int Refused(char* text, size_t size) {
    if (text != nullptr && size > 0) text[0] = '\0';
    return kErrParam;
}

// What snprintf's result n means for the convention: the length when the
// whole text fitted, else refused.
int Fitted(int n, char* text, size_t size) {
    // snprintf reports the length the whole text needed, without its zero byte, so n equal to size
    // is already a cut text: 23 characters fit 24 bytes but not 23.
    return n >= 0 && static_cast<size_t>(n) < size ? n : Refused(text, size);
}

}  // namespace

// Hof_EntryInput steps through this by index and wraps, so the order is the order on screen: index
// 0 is the letter an entry starts on, and one step past the last code returns to it.
const unsigned char kHofAlphabet[kHofAlphabetSize] = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L',          'M',         'N', 'O',
    'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '0',          '1',         '2', '3',
    '4', '5', '6', '7', '8', '9', '&', '-', '.', '/', ' ', kHofCodeBack, kHofCodeEnd,
};

int Hof_FormatDistance(uint32_t d, char* text, size_t size) {
    if (text == nullptr || size == 0) return kErrParam;
    int n;
    // The ranges run from large to small and digits are cut, never rounded up, so no value spills
    // out of its column: 123456 gives "123.4km", 12345678 gives "12345km".
    if (d >= 100000000u) {
        n = std::snprintf(text, size, "%5uMm", d / 1000000u);
    } else if (d >= 10000000u) {
        n = std::snprintf(text, size, "%5ukm", d / 1000u);
    } else if (d >= 1000000u) {
        n = std::snprintf(text, size, "%1u,%03ukm", d / 1000000u, (d / 1000u) % 1000u);
    } else if (d >= 100000u) {
        n = std::snprintf(text, size, "%3u.%1ukm", d / 1000u, (d / 100u) % 10u);
    } else if (d >= 1000u) {
        n = std::snprintf(text, size, "%2u,%03um", d / 1000u, d % 1000u);
    } else {
        n = std::snprintf(text, size, "%6um", d);
    }
    return Fitted(n, text, size);
}

int Hof_FormatTime(uint32_t t, char* text, size_t size) {
    if (text == nullptr || size == 0) return kErrParam;
    const uint32_t days = t / kFramesPerDay;
    const uint32_t hours = (t / kFramesPerHour) % 24u;
    const uint32_t minutes = (t / kFramesPerMinute) % 60u;
    const uint32_t seconds = (t / kFramesPerSecond) % 60u;
    int n;
    if (t >= 100u * kFramesPerDay) {
        n = std::snprintf(text, size, "%4ud%2uh", days, hours);
    } else if (t >= 4u * kFramesPerDay) {
        n = std::snprintf(text, size, "%2ud%2u:%02u", days, hours, minutes);
    } else if (t >= kFramesPerHour) {
        // Total hours, not the hour of the day: this range reaches just under 4 days, so 30 hours
        // must read "30:00'00".
        n = std::snprintf(text, size, "%2u:%02u'%02u", t / kFramesPerHour, minutes, seconds);
    } else {
        // Multiplied before dividing, or the integer division would always give 0.
        const uint32_t hundredths = (t % kFramesPerSecond) * 100u / kFramesPerSecond;
        n = std::snprintf(text, size, "%2u'%02u.%02u", t / kFramesPerMinute, seconds, hundredths);
    }
    return Fitted(n, text, size);
}

int Hof_FormatRow(int place, const EEEntryRec& entry, char* text, size_t size) {
    if (text == nullptr || size == 0) return kErrParam;
    int n = Fitted(std::snprintf(text, size, "%2d ", place + 1), text, size);
    if (n < 0 || entry.time == 0) return n;
    // The place alone may fit a smaller buffer, but a filled entry needs the full row, so the
    // place already written is wiped too.
    if (size < kHofRowBytes) return Refused(text, size);

    char distance[16];
    char time[16];
    Hof_FormatDistance(entry.dist, distance, sizeof distance);
    Hof_FormatTime(entry.time, time, sizeof time);
    // The four trailing spaces are the separator and the three initials' slots: 3 + 7 + 1 + 8 + 4
    // = 23.
    n = std::snprintf(text, size, "%2d %s %s    ", place + 1, distance, time);
    // A place above 99 or a refused column changes the length and would shift the initials.
    if (n != kHofRowChars) return Refused(text, size);
    Hof_PutInitials(text, size, entry.name);
    return kHofRowChars;
}

void Hof_PutInitials(char* row, size_t size, uint32_t name) {
    if (row == nullptr || size < kHofRowBytes) return;
    size_t length = strnlen(row, size);
    while (length < kHofInitialsColumn) row[length++] = ' ';
    for (int slot = 0; slot < kHofInitialsCount; ++slot) {
        const char c = static_cast<char>((name >> (24 - 8 * slot)) & 0xFFu);
        row[kHofInitialsColumn + slot] = c != '\0' ? c : ' ';
    }
    // Initials may have overwritten the old end: a 3-character row is padded to 20, then needs its
    // zero at 23. A longer text keeps its own end.
    if (length <= kHofInitialsColumn + kHofInitialsCount) row[kHofRowChars] = '\0';
}
