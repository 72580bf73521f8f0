// Route text compiler and decompiler. The text is read line by line; each
// `road` or `sign` becomes exactly one route entry (value in the high 16
// bits, length in metres in the low 16 bits), and `repeat` blocks are
// written out in place when their `end` is reached, so nesting needs nothing
// more than a stack of block starts.
#include "tools/databuild/routetext.h"

#include <cstdint>

#include "common/bytes.h"
#include "common/kterrors.h"

namespace {

// The value half of an entry is a signed 16-bit number, so these bounds are exactly what MakeEntry
// can pack and EntryValue can give back.
const long kValueMin = -32768;
const long kValueMax = 32767;
const long kLengthMax = 65535;
const long kRepeatMax = 65535;

// An open repeat. Its body is compiled once, straight into the entry list, so the block is
// whatever lies from firstEntry to the end of the list when its end arrives.
struct RepeatBlock {
    size_t firstEntry;  // index of the block's first entry
    long times;
    int line;  // where the block was opened, for an unclosed one
};

// The state of one compilation, passed to each statement handler. metres is the sum of the lengths
// in entries: CheckGrowth adds to it just before the matching entries are appended.
struct Compiler {
    std::vector<uint32_t> entries;
    std::vector<RepeatBlock> blocks;
    long long metres = 0;
    int line = 0;
    std::string message;

    // Stores the message and hands the code back, so that a handler can report and leave in one
    // return statement. The number comes from line, which must be current when this is called.
    short Fail(short code, const std::string& reason) {
        message = "line " + std::to_string(line) + ": " + reason;
        return code;
    }
};

// A field or count: decimal digits with an optional sign. Anything else
// (hex, exponents, stray characters) is not a number. Values beyond
// +/-999999999 are reported as that bound, which every range check rejects,
// so a long run of digits can never overflow.
bool ParseNumber(const std::string& word, long* value) {
    size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
        negative = word[i] == '-';
        i++;
    }
    // An empty word or a lone sign has no digits. This is what refuses a field written as "len=".
    if (i == word.size()) return false;
    long magnitude = 0;
    for (; i < word.size(); i++) {
        // Tested for each character even when the bound has been reached, so "99999999999x" is
        // still refused as a number.
        if (word[i] < '0' || word[i] > '9') return false;
        if (magnitude < 999999999) magnitude = magnitude * 10 + (word[i] - '0');
        if (magnitude > 999999999) magnitude = 999999999;
    }
    *value = negative ? -magnitude : magnitude;
    return true;
}

// Only blanks and tabs separate words. A carriage return would stay glued to the last word, which
// is why CompileLine removes it first.
std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::string RangeText(long lo, long hi) {
    return "(" + std::to_string(lo) + ".." + std::to_string(hi) + ")";
}

// Packs one entry; length must already lie in 0..65535, or it would spill into the value half.
// Climb -256 over 300 metres becomes 0xFF00 above 0x012C, that is 0xFF00012C.
uint32_t MakeEntry(long value, long length) {
    return (static_cast<uint32_t>(static_cast<uint16_t>(value)) << 16) |
           static_cast<uint32_t>(length);
}

long EntryLength(uint32_t entry) { return static_cast<long>(entry & 0xFFFF); }

// The cast through a signed 16-bit type restores the sign: a high half of 0xFF00 comes back as
// -256, not 65280.
long EntryValue(uint32_t entry) {
    return static_cast<long>(static_cast<int16_t>(static_cast<uint16_t>(entry >> 16)));
}

// Counts entries and metres about to be added against the route limits and,
// when they fit, adds the metres to the running total.
short CheckGrowth(Compiler* c, size_t addedEntries, long long addedMetres) {
    // Reaching a limit exactly is allowed. The total is changed only after both tests pass, and
    // the caller must then append the entries it announced.
    if (c->entries.size() + addedEntries > static_cast<size_t>(kRouteTextMaxEntries))
        return c->Fail(kErrParam,
                       "route has more than " + std::to_string(kRouteTextMaxEntries) + " entries");
    if (c->metres + addedMetres > kRouteTextMaxMetres)
        return c->Fail(kErrParam,
                       "route is longer than " + std::to_string(kRouteTextMaxMetres) + " metres");
    c->metres += addedMetres;
    return 0;
}

// Reads the `name=value` fields of a statement into `values`. `specs` lists
// the fields the statement takes (all required) with each one's bounds.
struct FieldSpec {
    const char* name;
    // Both bounds are inclusive.
    long lo;
    long hi;
};

// Values are stored in the order of specs, not in the order of the text, so callers can rely on
// fixed indices. On failure some of them may already be written and must not be used.
short ParseFields(Compiler* c, const std::vector<std::string>& words, const FieldSpec* specs,
                  size_t specCount, long* values) {
    std::vector<bool> seen(specCount, false);
    for (size_t w = 1; w < words.size(); w++) {
        const std::string& word = words[w];
        // The first '=' splits the word, so "len=3=4" fails as a number and "=5" fails as a field
        // with an empty name.
        size_t eq = word.find('=');
        if (eq == std::string::npos)
            return c->Fail(kErrFormat, "unexpected '" + word + "' after " + words[0]);
        std::string name = word.substr(0, eq);
        size_t k = 0;
        while (k < specCount && name != specs[k].name) k++;
        if (k == specCount) return c->Fail(kErrFormat, words[0] + " has no field '" + name + "'");
        if (seen[k]) return c->Fail(kErrFormat, "field '" + name + "' given twice");
        long value = 0;
        if (!ParseNumber(word.substr(eq + 1), &value))
            return c->Fail(kErrFormat, "'" + word + "' is not a whole number");
        if (value < specs[k].lo || value > specs[k].hi)
            return c->Fail(kErrParam,
                           word + " is out of range " + RangeText(specs[k].lo, specs[k].hi));
        seen[k] = true;
        values[k] = value;
    }
    // Completeness can only be judged after the last word, because fields may come in any order.
    // The message names the first missing one in the order of specs.
    for (size_t k = 0; k < specCount; k++) {
        if (!seen[k]) return c->Fail(kErrFormat, words[0] + " needs " + specs[k].name + "=");
    }
    return 0;
}

// The length starts at 1 because an entry of length 0 is how a sign is stored; a road of length 0
// would turn into one.
short CompileRoad(Compiler* c, const std::vector<std::string>& words) {
    static const FieldSpec kRoadFields[] = {
        {"climb", kValueMin, kValueMax},
        {"len", 1, kLengthMax},
    };
    long values[2] = {0, 0};
    short err = ParseFields(c, words, kRoadFields, 2, values);
    if (err) return err;
    err = CheckGrowth(c, 1, values[1]);
    if (err) return err;
    c->entries.push_back(MakeEntry(values[0], values[1]));
    return 0;
}

// A sign counts as an entry but adds no metres.
short CompileSign(Compiler* c, const std::vector<std::string>& words) {
    static const FieldSpec kSignFields[] = {
        {"kind", kValueMin, kValueMax},
    };
    long kind = 0;
    short err = ParseFields(c, words, kSignFields, 1, &kind);
    if (err) return err;
    err = CheckGrowth(c, 1, 0);
    if (err) return err;
    c->entries.push_back(MakeEntry(kind, 0));
    return 0;
}

// Writes no entry itself; it only notes where the block begins and leaves the copying to
// CompileEnd.
short CompileRepeat(Compiler* c, const std::vector<std::string>& words) {
    if (words.size() < 2) return c->Fail(kErrFormat, "repeat needs a count");
    long times = 0;
    if (!ParseNumber(words[1], &times))
        return c->Fail(kErrFormat, "repeat count '" + words[1] + "' is not a whole number");
    if (times < 1 || times > kRepeatMax)
        return c->Fail(kErrParam,
                       "repeat count " + words[1] + " is out of range " + RangeText(1, kRepeatMax));
    if (words.size() > 2)
        return c->Fail(kErrFormat, "unexpected '" + words[2] + "' after repeat " + words[1]);
    // The current size is the index the next entry will get, so it marks the start of the body
    // even while the body is still empty.
    c->blocks.push_back(RepeatBlock{c->entries.size(), times, c->line});
    return 0;
}

// Closes the innermost open block. Inner blocks are already written out by then and count as part
// of the outer body: repeat 3 around repeat 2 around one road gives 2 entries at the inner end,
// and 4 more at the outer one.
short CompileEnd(Compiler* c, const std::vector<std::string>& words) {
    if (words.size() > 1) return c->Fail(kErrFormat, "unexpected '" + words[1] + "' after end");
    if (c->blocks.empty()) return c->Fail(kErrFormat, "end without repeat");
    RepeatBlock block = c->blocks.back();
    c->blocks.pop_back();
    size_t blockEnd = c->entries.size();
    size_t blockSize = blockEnd - block.firstEntry;
    long long blockMetres = 0;
    for (size_t i = block.firstEntry; i < blockEnd; i++) blockMetres += EntryLength(c->entries[i]);
    // The body already stands in the list once, so only the remaining rounds are copied. The count
    // is at least 1, so this cannot go below zero; repeat 1 adds nothing.
    size_t copies = static_cast<size_t>(block.times - 1);
    // Refused before anything is appended (and by division, so that a huge
    // block times a huge count cannot wrap around).
    if (copies > 0 && blockSize > static_cast<size_t>(kRouteTextMaxEntries) / copies)
        return c->Fail(kErrParam,
                       "route has more than " + std::to_string(kRouteTextMaxEntries) + " entries");
    short err = CheckGrowth(c, blockSize * copies, blockMetres * static_cast<long long>(copies));
    if (err) return err;
    // blockEnd was taken before the first append, so each round copies the original body and not
    // the copies made before it.
    for (size_t n = 0; n < copies; n++)
        for (size_t i = block.firstEntry; i < blockEnd; i++) c->entries.push_back(c->entries[i]);
    return 0;
}

// Takes the line by value because it cuts it down. The comment goes first, along with a carriage
// return behind it; the next step handles a carriage return on a line without a comment, where
// "end" would otherwise not be recognised.
short CompileLine(Compiler* c, std::string line) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words = SplitWords(line);
    if (words.empty()) return 0;
    const std::string& keyword = words[0];
    if (keyword == "road") return CompileRoad(c, words);
    if (keyword == "sign") return CompileSign(c, words);
    if (keyword == "repeat") return CompileRepeat(c, words);
    if (keyword == "end") return CompileEnd(c, words);
    return c->Fail(kErrFormat, "unknown keyword '" + keyword + "'");
}

// The count comes first, then the entries, 4 bytes each: two entries make 12 bytes, with the
// entries at offsets 4 and 8.
void WriteBinary(const std::vector<uint32_t>& entries, std::vector<unsigned char>* binary) {
    binary->assign(4 + 4 * entries.size(), 0);
    unsigned char* out = binary->data();
    WriteBE32(out, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); i++) WriteBE32(out + 4 + 4 * i, entries[i]);
}

void SetError(std::string* error, const std::string& message) {
    if (error) *error = message;
}

}  // namespace

short RouteText_Compile(const std::string& text, std::vector<unsigned char>* binary,
                        std::string* error) {
    if (!binary) {
        SetError(error, "no output buffer");
        return kErrParam;
    }
    // Cleared before any work, so that each failing return below leaves the output empty without
    // further care.
    binary->clear();
    Compiler c;
    size_t start = 0;
    while (start <= text.size()) {
        size_t newline = text.find('\n', start);
        size_t stop = newline == std::string::npos ? text.size() : newline;
        c.line++;
        short err = CompileLine(&c, text.substr(start, stop - start));
        if (err) {
            SetError(error, c.message);
            return err;
        }
        // Needed to stop: npos plus one wraps to 0, and the loop would begin again at the top of
        // the text.
        if (newline == std::string::npos) break;
        start = newline + 1;
    }
    // Blocks still on the stack were never closed. The innermost is reported, with the line
    // counter set back to where it was opened, since the end of the text would tell the reader
    // nothing.
    if (!c.blocks.empty()) {
        c.line = c.blocks.back().line;
        c.Fail(kErrFormat, "repeat without end");
        SetError(error, c.message);
        return kErrFormat;
    }
    WriteBinary(c.entries, binary);
    SetError(error, "");
    return 0;
}

short RouteText_Decompile(const std::vector<unsigned char>& binary, std::string* text,
                          std::string* error) {
    if (!text) {
        SetError(error, "no output text");
        return kErrParam;
    }
    text->clear();
    if (binary.size() < 4) {
        SetError(error, "route data shorter than its entry count");
        return kErrFormat;
    }
    uint32_t count = ReadBE32(binary.data());
    size_t payload = binary.size() - 4;
    // The remainder is tested as well as the quotient: 9 bytes after a count of 2 would otherwise
    // pass, since 9 / 4 is also 2. Dividing the size also avoids multiplying a count read from the
    // data.
    if (payload % 4 != 0 || payload / 4 != count) {
        SetError(error, "route data holds " + std::to_string(payload / 4) + " whole entries (" +
                            std::to_string(payload) + " bytes) but counts " +
                            std::to_string(count));
        return kErrFormat;
    }
    // Built apart from the output because the heading needs the total of metres, which is known
    // only after the last entry.
    std::string body;
    long long metres = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t entry = ReadBE32(binary.data() + 4 + 4 * static_cast<size_t>(i));
        long length = EntryLength(entry);
        long value = EntryValue(entry);
        metres += length;
        // Length 0 marks a sign, matching what CompileRoad and CompileSign produce.
        if (length == 0)
            body += "sign kind=" + std::to_string(value) + "\n";
        else
            body += "road climb=" + std::to_string(value) + " len=" + std::to_string(length) + "\n";
    }
    *text = "# " + std::to_string(count) + " entries, " + std::to_string(metres) +
            " m of road; the finish lies at " + std::to_string(metres + 16) + " m\n" + body;
    SetError(error, "");
    return 0;
}
