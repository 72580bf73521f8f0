// Reading uploads and entry forms (see scored_upload.h).
#include "server/scored_upload.h"

#include <cstring>
#include <vector>

#include "game/car.hof.h"
#include "server/scored_text.h"

namespace {

const char kFormData[] = "multipart/form-data";
// Compared byte for byte in ScoredUpload_ParseForm, so "FREP" is a different field. The error text
// for a form without a replay repeats this name.
const char kReplayField[] = "frep";

// ---- header parameters ------------------------------------------------------

// One "name=value" or "name="value"" parameter of a header value, from *pos
// up to the next ';' outside quotes. Returns false on an unterminated quote.
bool NextParameter(const std::string& text, size_t* pos, std::string* name, std::string* value) {
    size_t i = *pos;
    std::string key;
    while (i < text.size() && text[i] != '=' && text[i] != ';') key.push_back(text[i++]);
    *name = Scored_TrimBlanks(key);
    // A parameter without '=' is still accepted and keeps this empty value.
    value->clear();
    if (i < text.size() && text[i] == '=') {
        ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i < text.size() && text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                // A backslash makes the next byte literal, so "a\"b" in quotes yields a"b and the
                // inner quote does not end the value.
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                value->push_back(text[i++]);
            }
            if (i >= text.size()) return false;
            ++i;  // closing quote
            while (i < text.size() && text[i] != ';') {
                if (text[i] != ' ' && text[i] != '\t') return false;
                ++i;
            }
        } else {
            std::string raw;
            while (i < text.size() && text[i] != ';') raw.push_back(text[i++]);
            *value = Scored_TrimBlanks(raw);
        }
    }
    // Each successful call moves *pos on by at least one byte, be it a name character, the '=' or
    // this ';'. The loop in Parameters relies on that to end.
    if (i < text.size()) ++i;  // the ';'
    *pos = i;
    return true;
}

// The parameters of a header value after its first ';' (names in lower case).
bool Parameters(const std::string& text, std::string* first,
                std::map<std::string, std::string>* parameters) {
    const size_t semicolon = text.find(';');
    *first = Scored_TrimBlanks(text.substr(0, semicolon));
    size_t pos = semicolon == std::string::npos ? text.size() : semicolon + 1;
    while (pos < text.size()) {
        std::string name, value;
        if (!NextParameter(text, &pos, &name, &value)) return false;
        name = Scored_AsciiLower(name);
        // The first of several parameters with the same name wins. Nameless ones, as left by ";;",
        // are skipped without an error.
        if (!name.empty() && parameters->find(name) == parameters->end()) {
            (*parameters)[name] = value;
        }
    }
    return true;
}

bool ValidBoundary(const std::string& boundary) {
    if (boundary.empty() || boundary.size() > kScoredBoundaryMax) return false;
    for (char c : boundary) {
        // FindDelimiter looks for the boundary right after a single line feed, so a boundary must
        // not contain line ends of its own.
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

// ---- multipart body ---------------------------------------------------------

// A cursor over the body that only ever looks at bytes it has.
struct BodyReader {
    // The body is borrowed, not copied. Every method relies on pos <= size: otherwise size - pos
    // would wrap around to a huge count and the reads would leave the buffer.
    const char* data;
    size_t size;
    size_t pos;

    bool StartsWith(const std::string& text) const {
        return size - pos >= text.size() && std::memcmp(data + pos, text.data(), text.size()) == 0;
    }

    // Takes a line end (LF or CR LF) at the cursor.
    bool LineEnd() {
        if (pos < size && data[pos] == '\n') {
            pos += 1;
            return true;
        }
        if (size - pos >= 2 && data[pos] == '\r' && data[pos + 1] == '\n') {
            pos += 2;
            return true;
        }
        return false;
    }

    // Takes a line up to its end (LF or CR LF), at most maxLength bytes.
    bool Line(size_t maxLength, std::string* line) {
        // Without a line feed in the rest of the body this fails and leaves the cursor where it
        // was; a last line that is cut off is never returned.
        const void* found = std::memchr(data + pos, '\n', size - pos);
        if (found == nullptr) return false;
        size_t end = static_cast<size_t>(static_cast<const char*>(found) - data);
        // Taken before a CR is dropped from the line, so that the cursor still lands behind the
        // LF. The length limit below counts neither of the two.
        const size_t next = end + 1;
        if (end > pos && data[end - 1] == '\r') --end;
        if (end - pos > maxLength) return false;
        line->assign(data + pos, end - pos);
        pos = next;
        return true;
    }
};

// content points into the request body, so the body has to stay alive and unchanged for as long as
// the parts are used.
struct FormPart {
    std::string name;
    const char* content;
    size_t size;
};

// The headers of a part, up to the empty line; only the field name matters.
bool ReadPartHeaders(BodyReader* reader, std::string* fieldName) {
    bool haveDisposition = false;
    for (int count = 0;; ++count) {
        // Counts 0 to 16 allow sixteen header lines plus the empty line that ends them; a part
        // with more is refused.
        if (count > 16) return false;
        std::string line;
        if (!reader->Line(kScoredPartHeaderMax, &line)) return false;
        if (line.empty()) break;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return false;
        if (!Scored_EqualsIgnoringCase(Scored_TrimBlanks(line.substr(0, colon)),
                                       "Content-Disposition"))
            continue;
        // A second Content-Disposition could give the part another name, so it is refused instead
        // of one of the two being picked.
        if (haveDisposition) return false;
        haveDisposition = true;
        std::string kind;
        std::map<std::string, std::string> parameters;
        if (!Parameters(line.substr(colon + 1), &kind, &parameters)) return false;
        if (!Scored_EqualsIgnoringCase(kind, "form-data")) return false;
        const auto name = parameters.find("name");
        if (name == parameters.end()) return false;
        *fieldName = name->second;
    }
    return haveDisposition;
}

// Where the delimiter that ends a part begins: the line end before
// "--boundary". npos when there is none.
size_t FindDelimiter(const BodyReader& reader, const std::string& delimiter) {
    // Starting the marker with the line feed alone finds both kinds of line end; a CR in front is
    // handled on a match. In "QUJD\r\n--b" with boundary "b" the LF is at 5 and the CR at 4, so 4
    // is returned and the part is exactly "QUJD".
    const std::string marker = "\n" + delimiter;
    size_t from = reader.pos;
    while (from < reader.size) {
        const void* found = std::memchr(reader.data + from, '\n', reader.size - from);
        if (found == nullptr) return std::string::npos;
        const size_t at = static_cast<size_t>(static_cast<const char*>(found) - reader.data);
        if (reader.size - at >= marker.size() &&
            std::memcmp(reader.data + at, marker.data(), marker.size()) == 0) {
            // The test against reader.pos keeps a CR from before the part's content out of it; an
            // empty part gives the cursor itself, hence size 0.
            return (at > reader.pos && reader.data[at - 1] == '\r') ? at - 1 : at;
        }
        from = at + 1;
    }
    return std::string::npos;
}

// Walks the body delimiter by delimiter: headers, then content up to the next delimiter, until the
// closing one. The body has to begin with the delimiter, so text before the first part is refused.
// On failure *parts may already hold some parts, which the caller must not use.
bool ReadParts(const char* body, size_t size, const std::string& boundary,
               std::vector<FormPart>* parts) {
    const std::string delimiter = "--" + boundary;
    BodyReader reader = {body, size, 0};
    if (!reader.StartsWith(delimiter)) return false;
    reader.pos += delimiter.size();
    if (!reader.LineEnd()) return false;
    for (;;) {
        if (parts->size() >= kScoredFormPartsMax) return false;
        FormPart part;
        if (!ReadPartHeaders(&reader, &part.name)) return false;
        const size_t end = FindDelimiter(reader, delimiter);
        if (end == std::string::npos) return false;
        part.content = body + reader.pos;
        part.size = end - reader.pos;
        parts->push_back(part);
        reader.pos = end;
        if (!reader.LineEnd()) return false;
        // FindDelimiter has already matched these bytes after the line end, so the jump stays
        // within the body. What follows tells the two cases apart: "--" closes the form, a line
        // end opens another part.
        reader.pos += delimiter.size();
        if (reader.StartsWith("--")) {
            reader.pos += 2;
            // Nothing may follow the closing delimiter but line ends.
            while (reader.pos < reader.size) {
                if (!reader.LineEnd()) return false;
            }
            return true;
        }
        if (!reader.LineEnd()) return false;
    }
}

// ---- Base64 -----------------------------------------------------------------

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool PercentDecode(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out->push_back(' ');
        } else if (c == '%') {
            // Both digits must be there: "%4" has size 2 and fails at once, while "%41" has size 3
            // and becomes 'A'.
            if (i + 2 >= text.size()) return false;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return false;
            out->push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out->push_back(c);
        }
    }
    return true;
}

}  // namespace

const char* ScoredUpload_ErrorText(ScoredUploadError error) {
    switch (error) {
    case kScoredUploadOk:
        return "ok";
    case kScoredUploadNotMultipart:
        return "the upload is not a multipart form";
    case kScoredUploadNoBoundary:
        return "the form has no boundary";
    case kScoredUploadMalformed:
        return "the form is malformed";
    case kScoredUploadNoReplay:
        return "the form carries no replay (one part named frep)";
    case kScoredUploadBase64TooLong:
        return "the replay is too big";
    case kScoredUploadBadBase64:
        return "the replay is not valid Base64";
    }
    return "the upload is refused";
}

ScoredUploadError ScoredUpload_Boundary(const std::string& contentType, std::string* boundary) {
    boundary->clear();
    std::string type;
    std::map<std::string, std::string> parameters;
    // This comes before the type check, so a header with an unterminated quote is reported as
    // having no boundary, whatever its type.
    if (!Parameters(contentType, &type, &parameters)) return kScoredUploadNoBoundary;
    if (!Scored_EqualsIgnoringCase(type, kFormData)) return kScoredUploadNotMultipart;
    const auto found = parameters.find("boundary");
    if (found == parameters.end() || !ValidBoundary(found->second)) return kScoredUploadNoBoundary;
    *boundary = found->second;
    return kScoredUploadOk;
}

// Gathers four 6-bit values into a 24-bit group and writes it out as three bytes, less one for
// each '='. "QUI=" has the values 16, 20 and 8 and one pad, which makes 0x414200 and yields "AB".
// After a failure *bytes may hold the groups decoded so far.
bool ScoredUpload_DecodeBase64(const char* text, size_t size, std::string* bytes) {
    bytes->clear();
    bytes->reserve(size / 4 * 3 + 3);
    uint32_t group = 0;
    int inGroup = 0;
    int padding = 0;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') continue;
        if (c == '\r') {
            // A CR counts only as the first half of CR LF; the LF is then skipped on the next
            // pass.
            if (i + 1 >= size || text[i + 1] != '\n') return false;
            continue;
        }
        if (c == '=') {
            // Padding fills the last one or two places of the last group.
            if (inGroup < 2) return false;
            ++padding;
            group <<= 6;
            ++inGroup;
        } else {
            const int value = Base64Value(c);
            // With padding begun, only another '=' may complete the group, so "QQ=Q" fails here.
            if (value < 0 || padding > 0) return false;
            group = (group << 6) | static_cast<uint32_t>(value);
            ++inGroup;
        }
        if (inGroup == 4) {
            bytes->push_back(static_cast<char>((group >> 16) & 0xFF));
            if (padding < 2) bytes->push_back(static_cast<char>((group >> 8) & 0xFF));
            if (padding < 1) bytes->push_back(static_cast<char>(group & 0xFF));
            group = 0;
            inGroup = 0;
            if (padding > 0) {
                // Only line ends may follow the padded group.
                for (size_t j = i + 1; j < size; ++j) {
                    if (text[j] != '\n' && text[j] != '\r') return false;
                }
                return true;
            }
        }
    }
    // A group left open means cut-off input. Empty text has no group at all and succeeds with no
    // bytes.
    return inGroup == 0;
}

ScoredUploadError ScoredUpload_ParseForm(const std::string& contentType, const char* body,
                                         size_t size, size_t base64Limit, std::string* replay) {
    replay->clear();
    std::string boundary;
    const ScoredUploadError typeError = ScoredUpload_Boundary(contentType, &boundary);
    if (typeError != kScoredUploadOk) return typeError;

    std::vector<FormPart> parts;
    if (body == nullptr || !ReadParts(body, size, boundary, &parts)) return kScoredUploadMalformed;
    const FormPart* replayPart = nullptr;
    for (const FormPart& part : parts) {
        if (part.name != kReplayField) continue;
        // Two replay parts are refused with the same error as none, as the form does not say which
        // one counts.
        if (replayPart != nullptr) return kScoredUploadNoReplay;
        replayPart = &part;
    }
    if (replayPart == nullptr) return kScoredUploadNoReplay;
    // The limit applies to the encoded text, line ends included, and is checked before anything is
    // decoded or reserved for it.
    if (replayPart->size > base64Limit) return kScoredUploadBase64TooLong;
    if (!ScoredUpload_DecodeBase64(replayPart->content, replayPart->size, replay)) {
        replay->clear();
        return kScoredUploadBadBase64;
    }
    return kScoredUploadOk;
}

bool ScoredUpload_ParseUrlEncoded(const std::string& text, size_t maxFields,
                                  std::map<std::string, std::string>* fields) {
    fields->clear();
    size_t pos = 0;
    size_t count = 0;
    // The "<=" lets a trailing '&' end cleanly: for "a=1&" pos becomes 4, the size, and the empty
    // pair found there breaks the loop.
    while (pos <= text.size()) {
        size_t end = text.find('&', pos);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(pos, end - pos);
        pos = end + 1;
        if (pair.empty()) {
            if (end == text.size()) break;
            continue;
        }
        // Repeated names count towards the limit even though only the first is kept; empty pairs,
        // as in "a=1&&b=2", do not.
        if (++count > maxFields) return false;
        const size_t equals = pair.find('=');
        std::string name, value;
        // Without an '=' the whole pair is the name and the value stays empty. Splitting comes
        // before decoding, so "%3D" and "%26" can stand inside a name or value.
        if (!PercentDecode(pair.substr(0, equals), &name)) return false;
        if (equals != std::string::npos && !PercentDecode(pair.substr(equals + 1), &value)) {
            return false;
        }
        fields->emplace(name, value);
        if (end == text.size()) break;
    }
    return true;
}

bool ScoredUpload_ParseInitials(const std::string& text, uint32_t* name) {
    if (text.empty() || text.size() > static_cast<size_t>(kHofInitialsCount)) return false;
    uint32_t packed = 0;
    // The first letter goes into the top byte and places not typed stay zero: "ab" is raised to
    // capitals and packed as 0x41420000, provided the alphabet has both letters.
    int shift = 24;
    for (char typed : text) {
        unsigned char c = static_cast<unsigned char>(typed);
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        bool known = false;
        for (unsigned char letter : kHofAlphabet) {
            // These two codes are not letters, so they are refused even where the alphabet lists
            // them.
            if (letter == kHofCodeBack || letter == kHofCodeEnd) continue;
            if (letter == c) known = true;
        }
        if (!known) return false;
        packed |= static_cast<uint32_t>(c) << shift;
        shift -= 8;
    }
    *name = packed;
    return true;
}

std::string ScoredUpload_InitialsText(uint32_t name) {
    std::string text;
    // Reads the top three bytes and leaves the lowest one out. A zero byte shows as a space, so
    // 0x41420000 becomes "AB " and the text is always three characters long.
    for (int shift = 24; shift >= 8; shift -= 8) {
        const char c = static_cast<char>((name >> shift) & 0xFF);
        text.push_back(c == '\0' ? ' ' : c);
    }
    return text;
}
