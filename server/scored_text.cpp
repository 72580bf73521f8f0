// Text helpers for reading HTTP header values (see scored_text.h).
#include "server/scored_text.h"

#include <cstring>

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string Scored_TrimBlanks(const std::string& text) {
    // For text that is all blanks, begin runs up to end, the second loop stops at once and the
    // result is empty.
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string Scored_AsciiLower(std::string text) {
    for (char& c : text) c = AsciiLower(c);
    return text;
}

bool Scored_EqualsIgnoringCase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    // Equal lengths keep both indexes in range below. A zero byte inside a counts towards its
    // size, so it cannot cut the comparison short.
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}
