/*
 * Turns song text into a song record with its cue positions, or on into an encoded music file.
 * ReadLines first flattens the text into trimmed lines with includes expanded, each keeping its
 * file and line number for messages. SongCompiler walks them once and collects definitions by
 * name; names are resolved afterwards, so a statement may refer to something further down.
 * Instruments and label positions must be settled before pattern rows are compiled, because cells
 * look both up. Errors stop the work at once, and the caller's result is filled only when the
 * whole song has compiled.
 */
#include "tools/databuild/songtext.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "common/kterrors.h"
#include "music/tnsoundtrack.h"
#include "tools/databuild/datasources.h"
#include "tools/databuild/songsynth.h"

namespace {

// ---------------------------------------------------------------------------
// Limits of the language (see docs/song-format.md).

const int kMaxIncludeDepth = 8;
// The counts of samples, instruments and patterns are tested before a new one is added, so 255
// samples pass and the 256th is refused.
const int kMaxSamples = 255;
const int kMaxInstruments = 255;
const int kMaxPatterns = 1024;
const int kMaxPositions = 4096;
const int kMaxRows = 1024;
const int kMaxChannels = 32;
const int kMaxEnvelopeTicks = 4096;
const int kLowestNote = 1;  // the engine keeps notes within 1..127
const int kHighestNote = 127;
const int kVolumeSteps = 64;  // text volumes run 0..64
const int kPanSteps = 64;     // text pans run -64..64
// 65536 / 64 = 1024 for each text step: v64 gives 65536 and v32 gives 32768.
const int32_t kVolumeUnit = 0x10000 / kVolumeSteps;
// 4096 / 64 = 64 for each text step, so a pan of -64 becomes -4096.
const int32_t kPanUnit = 4096 / kPanSteps;
// Pitches are counted in 256ths of a semitone: note 60 is sent as 15360.
const int32_t kSemitone = 256;
const int kCentsPerSemitone = 100;
const int32_t kFullSweep = 0x10000;
const int32_t kPhaseResetParams = 0x40000000;  // PhaseSet: also restart envelopes
// Or-ed into the position number in the parameter of each jump the compiler writes.
const int32_t kClearEffects = static_cast<int32_t>(kTnSTParamClearEffects);
// Both bits are set when a note starts. In a cell, "cut" clears both, while "off" clears only the
// key-held bit.
const int32_t kKeyOnBits = kTnSTActiveSounding | kTnSTActiveKeyHeld;

// One line of input after cleaning: text has no comment and no blanks at its ends. Lines count
// from 1 within their own file, and 0 stands for the song as a whole.
struct SourceLine {
    std::string file;
    int line;
    std::string text;
};

// "file:line: ", or "file: " for what concerns the whole song (line 0).
std::string Where(const SourceLine& line) {
    if (line.line == 0) return line.file + ": ";
    return line.file + ":" + std::to_string(line.line) + ": ";
}

// Every language error ends up here and returns kErrFormat. A null error is accepted and just
// drops the message.
short Fail(const SourceLine& line, const std::string& reason, std::string* error) {
    if (error != nullptr) *error = Where(line) + reason;
    return kErrFormat;
}

// Splits at any white space. The cast to unsigned char is needed because isspace is undefined for
// negative values, which bytes beyond ASCII can have as plain char.
std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) at++;
        const size_t start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) at++;
        if (at > start) words.push_back(text.substr(start, at - start));
    }
    return words;
}

// The second loop stops at first, so a line of nothing but blanks becomes an empty string.
std::string Trim(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) first++;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) last--;
    return text.substr(first, last - first);
}

// Cuts a comment: a '#' that begins a word (so that the sharp in "C#4"
// stays), unless it sits inside double quotes.
std::string StripComment(const std::string& text) {
    // In `C#4 v32 # lead` the first '#' follows a letter and stays, while the second follows a
    // blank and starts the comment. Inside quotes it stays too, so a file name may contain " #". A
    // quote that is never closed protects the rest of its line.
    bool quoted = false;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '"') quoted = !quoted;
        const bool wordStart = i == 0 || std::isspace(static_cast<unsigned char>(text[i - 1]));
        if (text[i] == '#' && wordStart && !quoted) return text.substr(0, i);
    }
    return text;
}

// Gives an empty string for a path without a slash; SongText_CompileFile replaces that with ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// ---------------------------------------------------------------------------
// Numbers, names and notes

bool ParseInt(const std::string& text, int64_t low, int64_t high, int32_t* value) {
    // Both bounds are inclusive and must lie within 32 bits, as the result is cast down. *value is
    // written only on success, and ApplySampleKey depends on that.
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    // Ten digits at most, which the 64-bit sum holds with ease, so the range test below sees the
    // true value. Leading zeros count as digits.
    if (at >= text.size() || text.size() - at > 10) return false;
    int64_t result = 0;
    for (; at < text.size(); at++) {
        if (!std::isdigit(static_cast<unsigned char>(text[at]))) return false;
        result = result * 10 + (text[at] - '0');
    }
    if (negative) result = -result;
    if (result < low || result > high) return false;
    *value = static_cast<int32_t>(result);
    return true;
}

// A decimal with up to four fraction digits, scaled by unit and rounded
// half away from zero, in integers only.
bool ParseScaledDecimal(const std::string& text, int32_t unit, int64_t low, int64_t high,
                        int32_t* value) {
    const size_t dot = text.find('.');
    int32_t whole = 0;
    const std::string wholeText = text.substr(0, dot);
    // Noted separately because the whole part cannot carry it: in "-0.5" that part reads as 0 and
    // the sign would be lost.
    const bool negative = !wholeText.empty() && wholeText[0] == '-';
    // A whole part that is missing or only a minus sign gets a 0, so ".5" and "-.5" are accepted.
    if (!ParseInt(wholeText == "-" || wholeText.empty() ? wholeText + "0" : wholeText, -1000000,
                  1000000, &whole)) {
        return false;
    }
    int64_t fraction = 0;
    int64_t scale = 1;
    if (dot != std::string::npos) {
        const std::string digits = text.substr(dot + 1);
        if (digits.empty() || digits.size() > 4) return false;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            fraction = fraction * 10 + (c - '0');
            scale *= 10;
        }
    }
    // The magnitude is scaled first and divided last, so only one rounding takes place. "-1.25"
    // with unit 256 gives (1 * 100 + 25) * 256 = 32000, then (32000 + 50) / 100 = 320, and with
    // the sign -320.
    const int64_t magnitude =
        (static_cast<int64_t>(whole < 0 ? -whole : whole) * scale + fraction) * unit;
    const int64_t rounded = (magnitude + scale / 2) / scale;
    const int64_t result = negative ? -rounded : rounded;
    if (result < low || result > high) return false;
    *value = static_cast<int32_t>(result);
    return true;
}

// Names cannot contain '=', ':' or '-', which lets order lines and cells tell them from settings,
// labels and notes such as C-4. Notes like Db4 and volumes like v32 do pass here;
// IsReservedCellWord deals with those.
bool IsName(const std::string& text) {
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) {
        return false;
    }
    for (char c : text) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    }
    return true;
}

// "C-4", "C#4", "Db4": MIDI numbering, C-4 = 60.
bool ParseNote(const std::string& text, int32_t* note) {
    static const int kSemitoneOf[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    // Exactly three characters with a capital letter first, so the octave is always a single
    // digit.
    if (text.size() != 3 || text[0] < 'A' || text[0] > 'G') return false;
    int semitone = kSemitoneOf[text[0] - 'A'];
    if (text[1] == '#') {
        semitone++;
    } else if (text[1] == 'b') {
        semitone--;
    } else if (text[1] != '-') {
        return false;
    }
    // With the octave added, Db4 is 12 * 5 + 1 = 61, the same as C#4. Accidentals may cross the
    // octave: Cb4 is 59 and B#4 is 72. The result can reach 132 for B#9, so callers check the
    // range themselves.
    if (!std::isdigit(static_cast<unsigned char>(text[2]))) return false;
    *note = 12 * (text[2] - '0' + 1) + semitone;
    return true;
}

// Looks at the form only: v99 counts as a volume here, so that ReadCell can report it as a bad one
// instead of taking it for an instrument name.
bool IsVolumeToken(const std::string& text) {
    if (text.size() < 2 || text[0] != 'v') return false;
    for (size_t i = 1; i < text.size(); i++) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// Names that a pattern cell would read as something else.
bool IsReservedCellWord(const std::string& text) {
    // ReadCell tries notes, off, cut and volumes before names, so an instrument with such a name
    // could never be chosen in a cell. ParseInstrument refuses it for that reason.
    int32_t note;
    return text == "off" || text == "cut" || IsVolumeToken(text) || ParseNote(text, &note);
}

// "key=value" pairs after the fixed words of a statement.
bool SplitKeyValue(const std::string& word, std::string* key, std::string* value) {
    // The first '=' separates the two. An empty key is refused, but an empty value passes and is
    // left to whoever parses it.
    const size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    *key = word.substr(0, equals);
    *value = word.substr(equals + 1);
    return true;
}

// ---------------------------------------------------------------------------
// Reading the text, with includes expanded in place.

short ReadLines(const std::string& text, const std::string& fileName, const std::string& folder,
                int depth, std::vector<SourceLine>* lines, std::string* error) {
    int number = 0;
    size_t at = 0;
    // Text without a final newline still yields its last line. After that line, at is one past the
    // size and the loop ends.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        number++;
        SourceLine line = {fileName, number, Trim(StripComment(text.substr(at, end - at)))};
        at = end + 1;
        // Dropping blank lines here guarantees that each stored line has at least one word, and
        // the code below and later uses words[0] without a test. The number has already been
        // counted, so messages still match the file.
        if (line.text.empty()) continue;
        const std::vector<std::string> words = SplitWords(line.text);
        if (words[0] != "include") {
            lines->push_back(line);
            continue;
        }
        // 7 is the length of "include"; the line is trimmed, so the keyword starts at its first
        // character.
        const std::string rest = Trim(line.text.substr(7));
        // Three characters are the least that leaves a name between the two quotes.
        if (rest.size() < 3 || rest.front() != '"' || rest.back() != '"') {
            return Fail(line, "include needs a file name in double quotes", error);
        }
        const std::string name = rest.substr(1, rest.size() - 2);
        // An empty folder means the caller gave no place to read from, so includes are refused
        // rather than looked up elsewhere.
        if (folder.empty()) return Fail(line, "includes are not available here", error);
        if (!DataSource_IsSafeRelativePath(name)) {
            return Fail(line, "include \"" + name + "\" must stay inside the song's folder", error);
        }
        // The main text has depth 0, so eight nested levels work and the ninth is refused. This is
        // also what ends a file that includes itself.
        if (depth >= kMaxIncludeDepth) {
            return Fail(line,
                        "includes nest deeper than " + std::to_string(kMaxIncludeDepth) +
                            " (an include loop?)",
                        error);
        }
        std::string included;
        std::string reason;
        // Names are resolved against the song's folder even inside an included file, since folder
        // is passed down unchanged.
        if (DataSource_ReadText(DataSource_JoinPath(folder, name), &included, &reason) != kNoErr) {
            return Fail(line, "cannot read include \"" + name + "\"", error);
        }
        // Appending to the same list puts the included lines where the include stood, so a file
        // may also supply rows or settings inside an open block.
        const short err =
            ReadLines(included, DataSource_JoinPath(folder, name), folder, depth + 1, lines, error);
        if (err != kNoErr) return err;
    }
    return kNoErr;
}

// ---------------------------------------------------------------------------
// What the statements define, before names are resolved.

struct SampleDef {
    // Stands at the same index as its sound data in song_.samples, because ParseSample adds to
    // both lists together. The index found by name is therefore the sample number.
    SourceLine where;
    std::string name;
};

// One range of MIDI notes, both ends included, with the sample it plays. The name is kept as text
// because the sample may be defined later.
struct MapAssignment {
    SourceLine where;
    int32_t first;
    int32_t last;
    std::string sample;
};

// The record is complete except for its sample map, which stays at -1 until ResolveInstruments
// fills it from the assignments.
struct InstrumentDef {
    SourceLine where;
    std::string name;
    std::vector<MapAssignment> map;
    TnfInstrumentRec record;
};

// Rows stay as text until CompilePattern, because cells need instruments and labels that may come
// later in the song.
struct PatternDef {
    SourceLine where;
    std::string name;
    std::vector<SourceLine> rows;
};

// Patterns and gotos each take up one position in the song; a label takes none and only names the
// next one.
enum OrderKind { kOrderPattern, kOrderLabel, kOrderGoto };

struct OrderEntry {
    SourceLine where;
    OrderKind kind;
    std::string name;
};

struct CueDef {
    SourceLine where;
    std::string label;
};

// One cell of a pattern row, read but not yet compiled.
struct Cell {
    int32_t note = -1;  // MIDI note, or -1
    bool keyOff = false;
    bool cut = false;
    std::string instrument;
    int32_t volume = -1;
    // Sorted by key, so the effects handled in CompileCell's loop are compiled in alphabetical
    // order and not in the order they were written.
    std::map<std::string, std::string> effects;
};

// Collects the statements of one song and then compiles them. An object serves for one Compile
// only, since that moves the finished song out of it.
class SongCompiler {
public:
    SongCompiler(const std::string& fileName, std::string* error)
        : error_(error), wholeSong_{fileName, 0, ""} {}

    short Compile(const std::vector<SourceLine>& lines, SongTextResultRec* result);

private:
    // Borrowed from the caller and possibly null.
    std::string* error_;
    SourceLine wholeSong_;  // where errors about the song as a whole point
    TnfSongRec song_;
    std::vector<SampleDef> samples_;
    std::vector<InstrumentDef> instruments_;
    std::vector<PatternDef> patterns_;
    std::vector<OrderEntry> order_;
    // Tells a song without an order block from one whose block is empty, and catches a second
    // block.
    bool orderSeen_ = false;
    // Ordered by cue number, so the last key gives the highest cue.
    std::map<int32_t, CueDef> cues_;
    // Filled by LayOutPositions. Goto effects in patterns, the jump patterns and the cues all read
    // it, so none of them can be compiled earlier.
    std::map<std::string, int32_t> labelPositions_;

    // Hides the free function of the same name and adds the stored error target. The :: in the
    // call is needed to reach the free one.
    short Fail(const SourceLine& line, const std::string& reason) {
        return ::Fail(line, reason, error_);
    }

    short ParseStatement(const std::vector<SourceLine>& lines, size_t* at);
    short CollectBlock(const std::vector<SourceLine>& lines, size_t* at,
                       std::vector<SourceLine>* body);
    short ParseSample(const SourceLine& line, const std::vector<std::string>& words);
    short ApplySampleKey(const SourceLine& line, const std::string& key, const std::string& value,
                         SynthParamsRec* params, TnfSampleRec* sample);
    short ParseInstrument(const SourceLine& head, const std::vector<SourceLine>& body);
    short ParseInstrumentLine(const SourceLine& line, InstrumentDef* instrument);
    short ParseEnvelope(const SourceLine& line, const std::vector<std::string>& words,
                        int32_t* number);
    short ParseModulation(const SourceLine& line, const std::vector<std::string>& words,
                          bool vibrato, TnfInstrumentRec* record);
    short ParseOrder(const std::vector<SourceLine>& body);
    short ParseCue(const SourceLine& line, const std::vector<std::string>& words);

    short ResolveInstruments();
    short LayOutPositions();
    short CompilePattern(const PatternDef& pattern, TnfPatternRec* out);
    short ReadCell(const SourceLine& line, int channel, const std::string& text, Cell* cell);
    short CompileCell(const SourceLine& line, int channel, int32_t row, const Cell& cell,
                      std::string* lastInstrument, int32_t* speed, std::vector<TnfCommandRec>* out);
    short CompileEffect(const SourceLine& line, int channel, int32_t time, const std::string& key,
                        const std::string& value, std::vector<TnfCommandRec>* out);
    short CheckCues(SongTextResultRec* result);

    template <typename T>
    int32_t FindByName(const std::vector<T>& defs, const std::string& name) const {
        // Gives the index of the first match, or -1. Indices serve directly as sample, instrument
        // and pattern numbers, so the lists must never be reordered.
        for (size_t i = 0; i < defs.size(); i++) {
            if (defs[i].name == name) return static_cast<int32_t>(i);
        }
        return -1;
    }
};

// Channels count from 0 in the code but from 1 in messages.
std::string CellLabel(int channel) { return "cell " + std::to_string(channel + 1) + ": "; }

// ---------------------------------------------------------------------------
// Statements

short SongCompiler::Compile(const std::vector<SourceLine>& lines, SongTextResultRec* result) {
    // ParseStatement moves at past whatever it used, one line or a whole block, so the loop has no
    // step of its own.
    for (size_t at = 0; at < lines.size();) {
        const short err = ParseStatement(lines, &at);
        if (err != kNoErr) return err;
    }
    short err = ResolveInstruments();
    if (err == kNoErr) err = LayOutPositions();
    if (err != kNoErr) return err;
    // Compiled in the order of definition, so a pattern's index in patterns_ is also its number in
    // the song. Jump patterns may only be added after this loop.
    for (const PatternDef& pattern : patterns_) {
        TnfPatternRec compiled;
        err = CompilePattern(pattern, &compiled);
        if (err != kNoErr) return err;
        song_.patterns.push_back(std::move(compiled));
    }
    // The goto positions come after the written patterns: one tiny pattern
    // per target, jumping as soon as it starts.
    std::map<std::string, int32_t> gotoPatterns;
    // With three written patterns, the order "a loop: b c goto loop" places loop at position 1,
    // creates jump pattern 3 and gives the positions 0, 1, 2, 3.
    for (const OrderEntry& entry : order_) {
        if (entry.kind == kOrderPattern) {
            // The name is certain to be found, because LayOutPositions refused unknown patterns.
            song_.positions.push_back(FindByName(patterns_, entry.name));
        } else if (entry.kind == kOrderGoto) {
            // Gotos to the same label share a single jump pattern.
            if (gotoPatterns.count(entry.name) == 0) {
                TnfPatternRec jump;
                jump.commands.push_back(
                    {0, 0, kTnSTCmdTimeSetPos, labelPositions_[entry.name] | kClearEffects});
                // The size before the push is the number the new pattern is about to get.
                gotoPatterns[entry.name] = static_cast<int32_t>(song_.patterns.size());
                song_.patterns.push_back(jump);
            }
            song_.positions.push_back(gotoPatterns[entry.name]);
        }
    }
    err = CheckCues(result);
    if (err != kNoErr) return err;
    result->song = std::move(song_);
    return kNoErr;
}

// Handles one statement and leaves *at on the line after it. Samples and cues are single lines;
// instrument, pattern and order run up to their "end".
short SongCompiler::ParseStatement(const std::vector<SourceLine>& lines, size_t* at) {
    const SourceLine& line = lines[*at];
    const std::vector<std::string> words = SplitWords(line.text);
    const std::string& keyword = words[0];
    if (keyword == "sample") {
        (*at)++;
        return ParseSample(line, words);
    }
    if (keyword == "cue") {
        (*at)++;
        return ParseCue(line, words);
    }
    if (keyword != "instrument" && keyword != "pattern" && keyword != "order") {
        return Fail(line, "unknown statement \"" + keyword + "\"");
    }
    const bool named = keyword != "order";
    if (words.size() != (named ? 2u : 1u)) {
        return Fail(
            line, named ? keyword + " needs a name and nothing else" : "order takes no arguments");
    }
    if (named && !IsName(words[1])) return Fail(line, "\"" + words[1] + "\" is not a name");
    std::vector<SourceLine> body;
    const short err = CollectBlock(lines, at, &body);
    if (err != kNoErr) return err;
    if (keyword == "instrument") return ParseInstrument(line, body);
    if (keyword == "order") {
        if (orderSeen_) return Fail(line, "a second order block");
        orderSeen_ = true;
        return ParseOrder(body);
    }
    if (FindByName(patterns_, words[1]) >= 0)
        return Fail(line, "pattern " + words[1] + " is defined twice");
    if (static_cast<int>(patterns_.size()) >= kMaxPatterns) return Fail(line, "too many patterns");
    // Rows are counted after blank and comment lines were dropped, so a pattern holding only
    // comments has none, and an empty row has to be written as "." or the like.
    if (body.empty()) return Fail(line, "pattern " + words[1] + " has no rows");
    if (static_cast<int>(body.size()) > kMaxRows) {
        return Fail(line,
                    "pattern " + words[1] + " has more than " + std::to_string(kMaxRows) + " rows");
    }
    patterns_.push_back({line, words[1], body});
    return kNoErr;
}

// The first line reading just "end" closes the block, so blocks cannot nest. When none follows,
// the error points at the head, since the search has run through the rest of the song.
short SongCompiler::CollectBlock(const std::vector<SourceLine>& lines, size_t* at,
                                 std::vector<SourceLine>* body) {
    const SourceLine& head = lines[*at];
    for (size_t i = *at + 1; i < lines.size(); i++) {
        if (lines[i].text == "end") {
            *at = i + 1;
            return kNoErr;
        }
        body->push_back(lines[i]);
    }
    return Fail(head, "block without \"end\"");
}

// ---------------------------------------------------------------------------
// Samples

bool ShapeByName(const std::string& name, SynthShape* shape, int32_t* forcedDuty) {
    // "square" is a pulse with its duty fixed at 50. A forced duty of 0 means none, which is free
    // to use because duties start at 1.
    static const struct {
        const char* name;
        SynthShape shape;
    } kShapes[] = {{"pulse", kSynthPulse}, {"square", kSynthPulse}, {"triangle", kSynthTriangle},
                   {"saw", kSynthSaw},     {"sine", kSynthSine},    {"noise", kSynthNoise},
                   {"kick", kSynthKick},   {"snare", kSynthSnare},  {"hat", kSynthHat}};
    for (const auto& entry : kShapes) {
        if (name == entry.name) {
            *shape = entry.shape;
            *forcedDuty = name == "square" ? 50 : 0;
            return true;
        }
    }
    return false;
}

short SongCompiler::ApplySampleKey(const SourceLine& line, const std::string& key,
                                   const std::string& value, SynthParamsRec* params,
                                   TnfSampleRec* sample) {
    const SynthShape shape = params->shape;
    const bool wave = SongSynth_IsWave(shape);
    const bool drum = shape == kSynthKick || shape == kSynthSnare || shape == kSynthHat;
    // One accepted setting: whether this shape has it, its inclusive range, and where the number
    // goes. Targets point into params or at the two locals below, so the table is built anew on
    // each call.
    struct KeyRule {
        const char* key;
        bool applies;
        int64_t low, high;
        int32_t* target;
    };
    // Stays at -1 unless this call parses a volume, which is how the code after the table tells.
    // Pan has no such spare value, so it is recognised by its key.
    int32_t volume = -1;
    int32_t pan = 0;
    const KeyRule rules[] = {
        {"volume", true, 0, kVolumeSteps, &volume},
        {"pan", true, -kPanSteps, kPanSteps, &pan},
        {"level", true, 1, 100, &params->level},
        {"duty", shape == kSynthPulse, 1, 99, &params->duty},
        {"cycle", wave, 8, 1024, &params->cycle},
        {"length", shape == kSynthNoise, 256, 65536, &params->length},
        {"length", drum, 10, 2000, &params->length},
        {"seed", shape == kSynthNoise || shape == kSynthSnare || shape == kSynthHat, 1, INT32_MAX,
         &params->seed},
        {"start", shape == kSynthKick, 20, 2000, &params->start},
        {"end", shape == kSynthKick, 20, 2000, &params->end},
        {"tone", shape == kSynthSnare, 50, 2000, &params->tone},
        {"snappy", shape == kSynthSnare, 0, 100, &params->snappy},
    };
    for (const KeyRule& rule : rules) {
        // A key that exists but does not fit the shape is skipped like an unknown one and gets the
        // same message. "length" stands in the table twice, as frames for noise and milliseconds
        // for drums, and at most one of the two applies.
        if (key != rule.key || !rule.applies) continue;
        if (!ParseInt(value, rule.low, rule.high, rule.target)) {
            return Fail(line, key + "=" + value + ": expected a whole number " +
                                  std::to_string(rule.low) + ".." + std::to_string(rule.high));
        }
        if (volume >= 0) sample->defaultVolume = volume * kVolumeUnit;
        if (key == "pan") sample->defaultPan = pan * kPanUnit;
        return kNoErr;
    }
    return Fail(line, "\"" + key + "\" is not a setting of this sample shape");
}

short SongCompiler::ParseSample(const SourceLine& line, const std::vector<std::string>& words) {
    if (words.size() < 3 || !IsName(words[1]))
        return Fail(line, "expected: sample NAME SHAPE [key=value ...]");
    if (FindByName(samples_, words[1]) >= 0)
        return Fail(line, "sample " + words[1] + " is defined twice");
    if (static_cast<int>(samples_.size()) >= kMaxSamples) return Fail(line, "too many samples");
    SynthShape shape;
    int32_t forcedDuty = 0;
    if (!ShapeByName(words[2], &shape, &forcedDuty)) {
        return Fail(line, "unknown sample shape \"" + words[2] +
                              "\" (pulse square triangle saw sine noise kick snare hat)");
    }
    // The shape's defaults come first, so the settings on the line override them.
    SynthParamsRec params = SongSynth_Defaults(shape);
    TnfSampleRec sample;
    // Full volume, 64 * 1024 = 65536, unless the line sets another. SongSynth_Make leaves volume
    // and pan alone, so they can be set before the sound is made.
    sample.defaultVolume = kVolumeSteps * kVolumeUnit;
    for (size_t i = 3; i < words.size(); i++) {
        std::string key;
        std::string value;
        if (!SplitKeyValue(words[i], &key, &value))
            return Fail(line, "expected key=value, not \"" + words[i] + "\"");
        // Refused openly, because the forced duty set after this loop would silently replace the
        // value.
        if (forcedDuty != 0 && key == "duty")
            return Fail(line, "a square has no duty setting; use pulse");
        const short err = ApplySampleKey(line, key, value, &params, &sample);
        if (err != kNoErr) return err;
    }
    if (forcedDuty != 0) params.duty = forcedDuty;
    SongSynth_Make(params, &sample);
    // These two additions must stay together: the position in samples_ is the number by which
    // instruments find the sound in song_.samples.
    samples_.push_back({line, words[1]});
    song_.samples.push_back(std::move(sample));
    return kNoErr;
}

// ---------------------------------------------------------------------------
// Instruments and envelopes

short SongCompiler::ParseInstrument(const SourceLine& head, const std::vector<SourceLine>& body) {
    // ParseStatement has already made sure that the head has exactly two words and that the second
    // is a name.
    const std::string name = SplitWords(head.text)[1];
    if (IsReservedCellWord(name))
        return Fail(head, "\"" + name + "\" would read as a note, volume or off/cut in a cell");
    if (FindByName(instruments_, name) >= 0)
        return Fail(head, "instrument " + name + " is defined twice");
    if (static_cast<int>(instruments_.size()) >= kMaxInstruments)
        return Fail(head, "too many instruments");
    InstrumentDef instrument;
    instrument.where = head;
    instrument.name = name;
    // -1 marks a note without a sample. Notes that no assignment covers keep it.
    for (int i = 0; i < kTnfSampleMapSize; i++) instrument.record.sampleMap[i] = -1;
    for (const SourceLine& line : body) {
        const short err = ParseInstrumentLine(line, &instrument);
        if (err != kNoErr) return err;
    }
    if (instrument.map.empty())
        return Fail(head, "instrument " + name + " plays no sample (add \"sample NAME\")");
    instruments_.push_back(std::move(instrument));
    return kNoErr;
}

// Applies one line of the block. Envelopes go into the song's shared list and leave their number
// in the record, while sample names wait for ResolveInstruments.
short SongCompiler::ParseInstrumentLine(const SourceLine& line, InstrumentDef* instrument) {
    const std::vector<std::string> words = SplitWords(line.text);
    const std::string& what = words[0];
    TnfInstrumentRec& record = instrument->record;
    if (what == "sample") {
        if (words.size() != 2 || !IsName(words[1])) return Fail(line, "expected: sample NAME");
        // Covers the whole map. Assignments are applied in the order written, so this line belongs
        // before the map lines that refine it; placed after them it overrides them all.
        instrument->map.push_back({line, 0, kTnfSampleMapSize - 1, words[1]});
        return kNoErr;
    }
    if (what == "map") {
        int32_t first;
        int32_t last;
        // ParseNote can return more than the map holds, so the upper end is tested before it is
        // used as an index.
        if (words.size() != 4 || !ParseNote(words[1], &first) || !ParseNote(words[2], &last) ||
            !IsName(words[3]) || first > last || last >= kTnfSampleMapSize) {
            return Fail(line,
                        "expected: map FIRST-NOTE LAST-NOTE SAMPLE (for example map C-0 B-3 bass)");
        }
        instrument->map.push_back({line, first, last, words[3]});
        return kNoErr;
    }
    if (what == "volume" || what == "pitch" || what == "pan") {
        int32_t* slot = what == "volume"  ? &record.volEnvelope
                        : what == "pitch" ? &record.pitchEnvelope
                                          : &record.panEnvelope;
        // A slot of 0 or more already holds an envelope number, so each kind can be given once per
        // instrument.
        if (*slot >= 0) return Fail(line, "a second " + what + " envelope");
        return ParseEnvelope(line, words, slot);
    }
    if (what == "fadeout") {
        if (words.size() != 2 || !ParseInt(words[1], 0, kFullSweep, &record.fadeOutSpeed)) {
            return Fail(line, "expected: fadeout 0..65536");
        }
        return kNoErr;
    }
    if (what == "vibrato" || what == "tremolo")
        return ParseModulation(line, words, what == "vibrato", &record);
    return Fail(line, "unknown instrument setting \"" + what + "\"");
}

// Linear steps between breakpoints, in integers.
void FillBreakpoints(const std::vector<std::pair<int32_t, int32_t>>& points,
                     std::vector<int32_t>* out) {
    // Makes one value per tick from 0 to the last point, both included. Points must not be empty,
    // must start at tick 0 and must rise strictly; both callers see to that.
    out->assign(static_cast<size_t>(points.back().first) + 1, 0);
    for (size_t i = 0; i < points.size(); i++) {
        const int32_t t0 = points[i].first;
        const int32_t v0 = points[i].second;
        (*out)[t0] = v0;
        if (i + 1 == points.size()) break;
        const int32_t t1 = points[i + 1].first;
        // 64 bits here make the multiplication below 64-bit as well. The volume points 0:0 4:64
        // fill in as 0, 16384, 32768, 49152, 65536.
        const int64_t v1 = points[i + 1].second;
        for (int32_t t = t0 + 1; t < t1; t++) {
            (*out)[t] = static_cast<int32_t>(v0 + (v1 - v0) * (t - t0) / (t1 - t0));
        }
    }
}

// A single tick such as "8" means 8..8. Both ends are inclusive here and may not pass the last
// point; ParseEnvelope adds 1 where it stores an end.
bool ParseTickRange(const std::string& text, int32_t last, int32_t* first, int32_t* end) {
    const size_t dots = text.find("..");
    const std::string a = text.substr(0, dots);
    const std::string b = dots == std::string::npos ? a : text.substr(dots + 2);
    return ParseInt(a, 0, last, first) && ParseInt(b, 0, last, end) && *first <= *end;
}

// adsr: attack to full, decay to the sustain level, hold it while the key
// is down, then release to silence.
void MakeAdsr(int32_t attack, int32_t decay, int32_t sustain, int32_t release,
              TnfEnvelopeRec* envelope) {
    // "adsr 2 4 32 10" gives the points 0:0, 2:65536, 6:32768 and 16:0, and the hold is at tick 6.
    // Attack, decay and release are at most 1000 ticks each, so the result is within the length
    // allowed for drawn envelopes.
    const int32_t full = kVolumeSteps * kVolumeUnit;
    const int32_t level = sustain * kVolumeUnit;
    std::vector<std::pair<int32_t, int32_t>> points;
    // Without an attack the envelope starts at full level, since a second point at tick 0 would
    // break the rising order.
    points.push_back({0, attack == 0 ? full : 0});
    if (attack > 0) points.push_back({attack, full});
    if (decay > 0) points.push_back({attack + decay, level});
    const int32_t hold = attack + decay;
    // Without a decay there is no tick left for the fall to the sustain level, so the peak itself
    // takes that level: "adsr 0 0 32 5" runs from 32768 at tick 0 to 0 at tick 5.
    if (decay == 0 && level != full) points.back().second = level;
    // A release of 0 still takes one tick, because the silent point has to lie after the hold
    // point.
    points.push_back({hold + (release > 0 ? release : 1), 0});
    FillBreakpoints(points, &envelope->points);
    // The hold is a single tick; the end is exclusive, as in ParseEnvelope.
    envelope->sustainStart = hold;
    envelope->sustainEnd = hold + 1;
    envelope->flags = kTnSTEnvSustainOn;
}

short SongCompiler::ParseEnvelope(const SourceLine& line, const std::vector<std::string>& words,
                                  int32_t* number) {
    const std::string& what = words[0];
    TnfEnvelopeRec envelope;
    // Only volume has the adsr form. For pitch and pan the word falls through to the other branch
    // and is refused there.
    if (what == "volume" && words.size() >= 2 && words[1] == "adsr") {
        int32_t a, d, s, r;
        if (words.size() != 6 || !ParseInt(words[2], 0, 1000, &a) ||
            !ParseInt(words[3], 0, 1000, &d) || !ParseInt(words[4], 0, kVolumeSteps, &s) ||
            !ParseInt(words[5], 0, 1000, &r)) {
            return Fail(line, "expected: volume adsr ATTACK DECAY SUSTAIN(0..64) RELEASE (ticks)");
        }
        MakeAdsr(a, d, s, r, &envelope);
    } else {
        if (words.size() < 3 || words[1] != "points") {
            return Fail(line, "expected: " + what +
                                  (what == "volume" ? " adsr ... or " + what : "") +
                                  " points T:V ... [sustain=T] [loop=A..B]");
        }
        // Point values are scaled to engine units while parsing: volume steps of 1024, pan steps
        // of 64, and pitch in semitones of 256, so a pitch of 0.5 becomes 128.
        const int32_t unit = what == "volume" ? kVolumeUnit : what == "pan" ? kPanUnit : kSemitone;
        // The limits apply to the scaled value, so pitch may move 48 semitones either way.
        const int64_t low = what == "volume" ? 0 : what == "pan" ? -4096 : -48 * kSemitone;
        const int64_t high = what == "volume" ? 0x10000 : what == "pan" ? 4096 : 48 * kSemitone;
        std::vector<std::pair<int32_t, int32_t>> points;
        std::vector<std::string> options;
        for (size_t i = 2; i < words.size(); i++) {
            const size_t colon = words[i].find(':');
            // A word without a colon is an option. Options are checked after the loop because they
            // must lie within the last point, which lets them stand anywhere among the points.
            if (colon == std::string::npos) {
                options.push_back(words[i]);
                continue;
            }
            int32_t tick;
            int32_t value;
            if (!ParseInt(words[i].substr(0, colon), 0, kMaxEnvelopeTicks - 1, &tick) ||
                !ParseScaledDecimal(words[i].substr(colon + 1), unit, low, high, &value) ||
                (!points.empty() && tick <= points.back().first)) {
                return Fail(
                    line, "bad point \"" + words[i] + "\": ticks rise from 0, values within range");
            }
            points.push_back({tick, value});
        }
        // FillBreakpoints writes from the first point on, so a later start would leave the ticks
        // before it undefined by the text.
        if (points.empty() || points[0].first != 0)
            return Fail(line, "the first point must be at tick 0");
        FillBreakpoints(points, &envelope.points);
        const int32_t last = points.back().first;
        for (const std::string& option : options) {
            std::string key;
            std::string value;
            int32_t first;
            int32_t end;
            if (!SplitKeyValue(option, &key, &value) || (key != "sustain" && key != "loop") ||
                !ParseTickRange(value, last, &first, &end)) {
                return Fail(line, "bad option \"" + option +
                                      "\": sustain=T, sustain=A..B or loop=A..B within the points");
            }
            if (key == "sustain") {
                envelope.sustainStart = first;
                // The text names the last tick held, and the record wants the one after it:
                // sustain=4..8 is stored as 4 and 9. The flags are or-ed, so an envelope can have
                // both a sustain and a loop.
                envelope.sustainEnd = end + 1;
                envelope.flags |= kTnSTEnvSustainOn;
            } else {
                envelope.loopStart = first;
                envelope.loopEnd = end + 1;
                envelope.flags |= kTnSTEnvLoopOn;
            }
        }
    }
    *number = static_cast<int32_t>(song_.envelopes.size());
    song_.envelopes.push_back(std::move(envelope));
    return kNoErr;
}

// Vibrato and tremolo share a grammar and differ in the unit of depth: cents up to 1200 for
// vibrato, volume steps up to 64 for tremolo.
short SongCompiler::ParseModulation(const SourceLine& line, const std::vector<std::string>& words,
                                    bool vibrato, TnfInstrumentRec* record) {
    static const char* kWaves[] = {"sine", "triangle", "rampup", "rampdown", "square"};
    // The index in the name list is stored as the wave number, so the order of the names is part
    // of the output.
    int32_t wave = -1;
    for (int i = 0; i < 5; i++) {
        if (words.size() > 1 && words[1] == kWaves[i]) wave = i;
    }
    int32_t depth, rate, sweep;
    const int64_t maxDepth = vibrato ? 1200 : kVolumeSteps;
    if (words.size() != 5 || wave < 0 || !ParseInt(words[2], 0, maxDepth, &depth) ||
        !ParseInt(words[3], 0, 1023, &rate) || !ParseInt(words[4], 0, kFullSweep, &sweep)) {
        return Fail(line,
                    std::string("expected: ") + words[0] +
                        " WAVE DEPTH RATE SWEEP (WAVE: sine triangle rampup rampdown square)");
    }
    // A sweep of 0 would hold the modulation at zero for ever: take it as
    // "at once", like 65536.
    if (sweep == 0) sweep = kFullSweep;
    if (vibrato) {
        record->vibratoOn = 1;
        record->vibratoWave = wave;
        // Cents are turned into 256ths of a semitone, rounded to the nearest: 50 cents give (12800
        // + 50) / 100 = 128.
        record->vibratoDepth = (depth * kSemitone + kCentsPerSemitone / 2) / kCentsPerSemitone;
        record->vibratoRate = rate;
        record->vibratoSweep = sweep;
    } else {
        record->tremoloOn = 1;
        record->tremoloWave = wave;
        record->tremoloDepth = depth * kVolumeUnit;
        record->tremoloRate = rate;
        record->tremoloSweep = sweep;
    }
    return kNoErr;
}

// Runs after all statements are read, so an instrument may use a sample defined below it. Records
// are added in the order of definition, which keeps instrument numbers equal to the indices in
// instruments_.
short SongCompiler::ResolveInstruments() {
    for (InstrumentDef& instrument : instruments_) {
        for (const MapAssignment& assignment : instrument.map) {
            const int32_t sample = FindByName(samples_, assignment.sample);
            if (sample < 0)
                return Fail(assignment.where, "unknown sample \"" + assignment.sample + "\"");
            // Later assignments overwrite earlier ones: "sample lead" followed by "map C-0 B-3
            // bass" leaves notes 12..59 to bass and the rest to lead.
            for (int32_t n = assignment.first; n <= assignment.last; n++)
                instrument.record.sampleMap[n] = sample;
        }
        song_.instruments.push_back(instrument.record);
    }
    return kNoErr;
}

// ---------------------------------------------------------------------------
// Order and cues

short SongCompiler::ParseOrder(const std::vector<SourceLine>& body) {
    // Only the form is checked here. Patterns and labels are looked up in LayOutPositions, once
    // the whole song is known.
    for (const SourceLine& line : body) {
        const std::vector<std::string> words = SplitWords(line.text);
        for (size_t i = 0; i < words.size(); i++) {
            const std::string& word = words[i];
            // Tested before names, so "goto" in an order is never read as a pattern.
            if (word == "goto") {
                if (i + 1 >= words.size() || !IsName(words[i + 1]))
                    return Fail(line, "goto needs a label");
                // The increment also consumes the label, which would otherwise be read as a
                // pattern on the next round.
                order_.push_back({line, kOrderGoto, words[++i]});
            } else if (word.size() > 1 && word.back() == ':' &&
                       IsName(word.substr(0, word.size() - 1))) {
                order_.push_back({line, kOrderLabel, word.substr(0, word.size() - 1)});
            } else if (IsName(word)) {
                order_.push_back({line, kOrderPattern, word});
            } else {
                return Fail(line, "\"" + word + "\" is neither a pattern, a LABEL: nor goto LABEL");
            }
        }
    }
    return kNoErr;
}

// Keeps the label as text; CheckCues turns it into a position once the order has been laid out.
short SongCompiler::ParseCue(const SourceLine& line, const std::vector<std::string>& words) {
    int32_t cue;
    if (words.size() != 3 || !ParseInt(words[1], 0, kTnfMaxCues - 1, &cue) || !IsName(words[2])) {
        return Fail(line, "expected: cue 0..31 LABEL");
    }
    if (cues_.count(cue) != 0) return Fail(line, "cue " + words[1] + " is given twice");
    cues_[cue] = {line, words[2]};
    return kNoErr;
}

short SongCompiler::LayOutPositions() {
    // An order block that is present but empty passes this test and is reported further down, by
    // the rule about the closing goto.
    if (order_.empty()) {
        if (!orderSeen_) return Fail(wholeSong_, "no order block");
    }
    int32_t position = 0;
    for (size_t i = 0; i < order_.size(); i++) {
        const OrderEntry& entry = order_[i];
        // A label gets the number of the position that follows it, so several labels in a row may
        // share one.
        if (entry.kind == kOrderLabel) {
            if (labelPositions_.count(entry.name) != 0)
                return Fail(entry.where, "label " + entry.name + " is defined twice");
            labelPositions_[entry.name] = position;
            continue;
        }
        if (entry.kind == kOrderPattern && FindByName(patterns_, entry.name) < 0) {
            return Fail(entry.where, "unknown pattern \"" + entry.name + "\"");
        }
        position++;
    }
    // A second pass is needed because a goto may point forward, to a label the first pass had not
    // yet reached. It also knows the total, which shows up a label with nothing after it.
    for (const OrderEntry& entry : order_) {
        if (entry.kind == kOrderLabel && labelPositions_[entry.name] >= position) {
            return Fail(entry.where,
                        "label " + entry.name + " names no position (nothing follows it)");
        }
        if (entry.kind == kOrderGoto && labelPositions_.count(entry.name) == 0) {
            return Fail(entry.where, "unknown label \"" + entry.name + "\"");
        }
    }
    if (order_.empty() || order_.back().kind != kOrderGoto) {
        const SourceLine where = order_.empty() ? wholeSong_ : order_.back().where;
        return Fail(
            where,
            "the order must end with a goto: past its end the music would fall silent for good");
    }
    // The order cannot be empty here, so its last entry can be used for the message.
    if (position > kMaxPositions) return Fail(order_.back().where, "too many positions");
    return kNoErr;
}

// Turns the cues into a list in which the index is the cue number, so the numbers must run from 0
// without a gap.
short SongCompiler::CheckCues(SongTextResultRec* result) {
    const int32_t count = cues_.empty() ? 0 : cues_.rbegin()->first + 1;
    // Here the cue numbered count is itself missing and below the required number, so the loop is
    // sure to find a gap and return. It exists to name the first one along with the range the game
    // needs.
    if (count < kSongRequiredCues) {
        for (int32_t cue = 0; cue < kSongRequiredCues; cue++) {
            if (cues_.count(cue) == 0) {
                return Fail(wholeSong_, "cue " + std::to_string(cue) +
                                            " is missing; the game plays cues 0.." +
                                            std::to_string(kSongRequiredCues - 1));
            }
        }
    }
    result->cuePositions.clear();
    for (int32_t cue = 0; cue < count; cue++) {
        const auto found = cues_.find(cue);
        // Reached for a gap in a longer list: with cues 0, 1 and 3 given, the search for 2 ends
        // here, provided the game needs no more than four.
        if (found == cues_.end())
            return Fail(wholeSong_, "cue " + std::to_string(cue) + " is missing");
        const CueDef& def = found->second;
        const auto label = labelPositions_.find(def.label);
        if (label == labelPositions_.end())
            return Fail(def.where, "unknown label \"" + def.label + "\"");
        if (label->second == 0) {
            return Fail(def.where, "cue " + std::to_string(cue) +
                                       " starts at position 0, which the game cannot "
                                       "start; put a boot piece or silence first");
        }
        result->cuePositions.push_back(label->second);
    }
    return kNoErr;
}

// ---------------------------------------------------------------------------
// Patterns

short SongCompiler::ReadCell(const SourceLine& line, int channel, const std::string& text,
                             Cell* cell) {
    const std::vector<std::string> words = SplitWords(text);
    // These three spellings of an empty cell are equal. A cell of blanks has no words at all and
    // comes out empty as well.
    if (words.size() == 1 && (words[0] == "." || words[0] == "..." || words[0] == "---"))
        return kNoErr;
    const std::string where = CellLabel(channel);
    for (const std::string& word : words) {
        // Worked out again for each word, so a second note, off or cut is caught whichever came
        // first.
        const bool hasEvent = cell->note >= 0 || cell->keyOff || cell->cut;
        int32_t note;
        std::string key;
        std::string value;
        // The order of these tests decides what a word means: notes, off, cut and volumes come
        // before settings, and a name is the last resort.
        if (ParseNote(word, &note) || word == "off" || word == "cut") {
            if (hasEvent) return Fail(line, where + "more than one note/off/cut");
            if (word == "off") {
                cell->keyOff = true;
            } else if (word == "cut") {
                cell->cut = true;
            } else if (note < kLowestNote || note > kHighestNote) {
                return Fail(line, where + "note " + word + " is out of range (C-0..G-9)");
            } else {
                cell->note = note;
            }
        } else if (IsVolumeToken(word)) {
            // The volume is still -1 as long as none has been given. The digits after the v are
            // checked here, so v65 is refused.
            if (cell->volume >= 0 || !ParseInt(word.substr(1), 0, kVolumeSteps, &cell->volume)) {
                return Fail(line, where + "bad volume \"" + word + "\" (v0..v64, once)");
            }
        } else if (SplitKeyValue(word, &key, &value)) {
            if (cell->effects.count(key) != 0) return Fail(line, where + key + " given twice");
            // Keys are stored unchecked; CompileCell and CompileEffect judge them.
            cell->effects[key] = value;
        } else if (IsName(word)) {
            // Only the form is checked; whether the instrument exists is decided in CompileCell.
            if (!cell->instrument.empty()) return Fail(line, where + "two instruments");
            cell->instrument = word;
        } else {
            return Fail(line, where + "cannot read \"" + word + "\"");
        }
    }
    return kNoErr;
}

short SongCompiler::CompilePattern(const PatternDef& pattern, TnfPatternRec* out) {
    std::vector<TnfCommandRec> commands;
    // Starts empty in each pattern, so the first struck note on a channel has to name its
    // instrument. A pattern thus never depends on the one played before it, which jumps can
    // change.
    std::string lastInstrument[kMaxChannels];
    int32_t speed = 0;  // ticks per row, once a cell of this pattern sets it
    for (size_t row = 0; row < pattern.rows.size(); row++) {
        const SourceLine& line = pattern.rows[row];
        std::vector<std::string> cells;
        size_t at = 0;
        // Splits at each bar and keeps empty pieces, since a cell's place decides its channel:
        // "C-4 lead | | off" is three cells, with the off on the third channel. A bar at the end
        // of a row adds one more empty cell.
        for (;;) {
            const size_t bar = line.text.find('|', at);
            cells.push_back(
                line.text.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        if (static_cast<int>(cells.size()) > kMaxChannels) {
            return Fail(line, "more than " + std::to_string(kMaxChannels) + " cells");
        }
        for (size_t channel = 0; channel < cells.size(); channel++) {
            Cell cell;
            short err = ReadCell(line, static_cast<int>(channel), cells[channel], &cell);
            if (err == kNoErr) {
                err = CompileCell(line, static_cast<int>(channel), static_cast<int32_t>(row), cell,
                                  &lastInstrument[channel], &speed, &commands);
            }
            if (err != kNoErr) return err;
        }
    }
    // Every pattern hands over to the next position when its rows are done;
    // a queue that simply ran out would end the song.
    commands.push_back({static_cast<int32_t>(pattern.rows.size()) * 256, 0, kTnSTCmdTimePatEnd, 0});
    // Delays can put a left cell's commands after those of cells further right, so the list is
    // sorted by time. The sort must be stable: commands with equal times have to stay in the order
    // written, such as instrument before note and target before flag.
    std::stable_sort(
        commands.begin(), commands.end(),
        [](const TnfCommandRec& a, const TnfCommandRec& b) { return a.time < b.time; });
    out->commands = std::move(commands);
    return kNoErr;
}

// Compiles one cell in a fixed order: song settings, delay, the note or volume, key changes, then
// the other effects. *lastInstrument and *speed carry over to later cells of the pattern.
short SongCompiler::CompileCell(const SourceLine& line, int channel, int32_t row, const Cell& cell,
                                std::string* lastInstrument, int32_t* speed,
                                std::vector<TnfCommandRec>* out) {
    const std::string where = CellLabel(channel);
    // Song settings first and at the row's start, so that they hold from
    // its first tick on, whatever the cell's delay.
    for (const char* key : {"tempo", "speed", "mvol"}) {
        const auto effect = cell.effects.find(key);
        if (effect == cell.effects.end()) continue;
        const short err = CompileEffect(line, channel, row * 256, key, effect->second, out);
        if (err != kNoErr) return err;
        // The command just added is the last in the list, and its parameter is the checked number.
        // It is stored before the delay is read, so a speed in the same cell already limits that
        // delay.
        if (std::string(key) == "speed") *speed = out->back().param;
    }
    // A delay at or past the row's ticks would fall between rows, where the
    // sequencer skips it.
    int32_t delay = 0;
    const auto delayEffect = cell.effects.find("delay");
    if (delayEffect != cell.effects.end()) {
        // With a speed of 6, delays of 0..5 are allowed. While the pattern has not set a speed,
        // the limit is 255, the most that stays below the next row's time.
        const int32_t limit = *speed > 0 ? *speed - 1 : 255;
        if (!ParseInt(delayEffect->second, 0, limit, &delay)) {
            return Fail(line, where + "delay must be 0.." + std::to_string(limit) +
                                  " (below the ticks per row)");
        }
    }
    // Each row spans 256 time units and the delay is added in ticks: row 3 with a delay of 2 is at
    // 770.
    const int32_t time = row * 256 + delay;
    auto add = [&](int32_t command, int32_t param) {
        out->push_back({time, channel, command, param});
    };

    // A cell without an instrument goes on with the last one named on this channel in this
    // pattern.
    std::string instrument = cell.instrument.empty() ? *lastInstrument : cell.instrument;
    if (!cell.instrument.empty() && FindByName(instruments_, cell.instrument) < 0) {
        return Fail(line, where + "unknown instrument \"" + cell.instrument + "\"");
    }
    // With porta the note is the target of a glide on the voice already sounding, so it must not
    // start a fresh one.
    const bool porta = cell.effects.count("porta") != 0;
    if (cell.note >= 0 && !porta) {
        if (instrument.empty())
            return Fail(line, where + "a note needs an instrument (none yet on this channel)");
        *lastInstrument = instrument;
        // A fresh voice: instrument, note, its sample from the start with
        // envelopes restarted, volume and pan, key down.
        add(kTnSTCmdInstrumentSet, FindByName(instruments_, instrument));
        add(kTnSTCmdNoteSet, cell.note * kSemitone);
        add(kTnSTCmdSampleSetByInstrument, 0);
        add(kTnSTCmdPhaseSet, kPhaseResetParams);
        if (cell.volume >= 0) {
            add(kTnSTCmdVolSet, cell.volume * kVolumeUnit);
        } else {
            add(kTnSTCmdVolSampleSet, 0);
        }
        // When the cell sets its own pan, the effects loop below sends it, so the sample's pan is
        // left out here.
        if (cell.effects.count("pan") == 0) add(kTnSTCmdPanSampleSet, 0);
        add(kTnSTCmdActiveSet, kKeyOnBits);
    } else {
        // Remembered for the next struck note, but nothing is sent: an instrument without a struck
        // note does not change the sounding voice.
        if (!cell.instrument.empty()) *lastInstrument = cell.instrument;
        if (cell.volume >= 0) add(kTnSTCmdVolSet, cell.volume * kVolumeUnit);
        if (porta && cell.note < 0) return Fail(line, where + "porta needs a note to glide to");
    }
    // ReadCell allows only one of note, off and cut, so these never undo a note started in the
    // same cell.
    if (cell.keyOff) add(kTnSTCmdActiveClear, kTnSTActiveKeyHeld);
    if (cell.cut) add(kTnSTCmdActiveClear, kKeyOnBits);

    for (const auto& effect : cell.effects) {
        const std::string& key = effect.first;
        // Already dealt with above. Passing them on would send the song settings twice, the second
        // time after the delay, and would report delay as an unknown effect.
        if (key == "tempo" || key == "speed" || key == "mvol" || key == "delay") continue;
        if (key == "porta") {
            int32_t cents;
            if (!ParseInt(effect.second, 1, 1200, &cents))
                return Fail(line, where + "porta=1..1200 (cents a tick)");
            // Target and speed are set before the flag that turns the slide on, so it starts with
            // its own values. With porta=50 the speed is (12800 + 50) / 100 = 128 a tick.
            add(kTnSTCmdNoteSPSetTP, cell.note * kSemitone);
            add(kTnSTCmdNoteSPSet, (cents * kSemitone + kCentsPerSemitone / 2) / kCentsPerSemitone);
            add(kTnSTCmdNoteSPSetFlags, kTnSTSlideToTarget);
            continue;
        }
        const short err = CompileEffect(line, channel, time, key, effect.second, out);
        if (err != kNoErr) return err;
    }
    return kNoErr;
}

// Needs exactly one comma, because a second would end up in the last number and be refused there.
// Both numbers share the same bounds, so a caller with a tighter one must test it again.
bool ParsePair(const std::string& text, int64_t low, int64_t high, int32_t* a, int32_t* b) {
    const size_t comma = text.find(',');
    return comma != std::string::npos && ParseInt(text.substr(0, comma), low, high, a) &&
           ParseInt(text.substr(comma + 1), low, high, b);
}

// Drops the sign and converts to 256ths of a semitone, rounded to the nearest: -150 cents give
// 384. The direction is up to the caller.
int32_t CentsToNote(int32_t cents) {
    const int32_t magnitude = cents < 0 ? -cents : cents;
    return (magnitude * kSemitone + kCentsPerSemitone / 2) / kCentsPerSemitone;
}

// Checks one effect and adds its commands at the given time. In the effects made of several
// commands, the one that switches the effect on comes last, after its parameters.
short SongCompiler::CompileEffect(const SourceLine& line, int channel, int32_t time,
                                  const std::string& key, const std::string& value,
                                  std::vector<TnfCommandRec>* out) {
    auto add = [&](int32_t command, int32_t param) {
        out->push_back({time, channel, command, param});
    };
    const std::string where = CellLabel(channel) + key + "=" + value + ": ";
    int32_t a = 0;
    int32_t b = 0;
    if (key == "tempo") {
        if (!ParseInt(value, 32, 255, &a))
            return Fail(line, where + "tempo is 32..255 beats per minute");
        add(kTnSTCmdBPMSet, a);
    } else if (key == "speed") {
        if (!ParseInt(value, 1, 31, &a)) return Fail(line, where + "speed is 1..31 ticks per row");
        add(kTnSTCmdTPSSet, a);
    } else if (key == "mvol") {
        if (!ParseInt(value, 0, kVolumeSteps, &a)) return Fail(line, where + "mvol is 0..64");
        add(kTnSTCmdMasterVolSet, a * kVolumeUnit);
    } else if (key == "pan") {
        if (!ParseInt(value, -kPanSteps, kPanSteps, &a))
            return Fail(line, where + "pan is -64..64");
        add(kTnSTCmdPanSet, a * kPanUnit);
    } else if (key == "arp") {
        if (value == "off") {
            add(kTnSTCmdArpeggioSetActive, 0);
        } else if (ParsePair(value, 0, 24, &a, &b)) {
            // arp=4,7 sends 1024 and 1792 and then turns the arpeggio on.
            add(kTnSTCmdArpeggioSetP0, a * kSemitone);
            add(kTnSTCmdArpeggioSetP1, b * kSemitone);
            add(kTnSTCmdArpeggioSetActive, 1);
        } else {
            return Fail(line, where + "arp=X,Y (semitones 0..24) or arp=off");
        }
    } else if (key == "vib") {
        if (value == "off") {
            // "off" clears the flags only and sends no new depth or rate.
            add(kTnSTCmdVibratoSetFlags, 0);
        } else if (ParsePair(value, 0, 1200, &a, &b) && b > 0 && b < 1024) {
            add(kTnSTCmdVibratoDepthSet, CentsToNote(a));
            add(kTnSTCmdVibratoFreqSet, b);
            add(kTnSTCmdVibratoSetFlags, 1);
        } else {
            return Fail(line, where + "vib=DEPTH,RATE (cents 0..1200, rate 1..1023) or vib=off");
        }
    } else if (key == "slide") {
        if (value == "off") {
            add(kTnSTCmdNoteSPSetFlags, 0);
        } else if (ParseInt(value, -1200, 1200, &a) && a != 0) {
            // The amount is always positive; the sign of the number picks both the command and the
            // matching flag.
            add(a > 0 ? kTnSTCmdNoteSPSetInc : kTnSTCmdNoteSPSetDec, CentsToNote(a));
            add(kTnSTCmdNoteSPSetFlags, a > 0 ? kTnSTSlideInc : kTnSTSlideDec);
        } else {
            return Fail(line, where + "slide=CENTS (-1200..1200, not 0) or slide=off");
        }
    } else if (key == "vslide") {
        if (value == "off") {
            add(kTnSTCmdVolumeSPSetFlags, 0);
        } else if (ParseInt(value, -kVolumeSteps, kVolumeSteps, &a) && a != 0) {
            // Turned into a slide towards a fixed end: full volume when the number is positive,
            // silence when it is negative. vslide=-2 moves by 2048 towards 0.
            add(kTnSTCmdVolumeSPSet, (a < 0 ? -a : a) * kVolumeUnit);
            add(kTnSTCmdVolumeSPSetTP, a > 0 ? kVolumeSteps * kVolumeUnit : 0);
            add(kTnSTCmdVolumeSPSetFlags, kTnSTSlideToTarget);
        } else {
            return Fail(line, where + "vslide=N (-64..64, not 0) or vslide=off");
        }
    } else if (key == "goto") {
        // Labels were placed before any pattern is compiled, so a goto can reach any position of
        // the order, also one further on.
        const auto label = labelPositions_.find(value);
        if (label == labelPositions_.end()) return Fail(line, where + "unknown label");
        add(kTnSTCmdTimeSetPosDel, label->second | kClearEffects);
    } else {
        return Fail(line, CellLabel(channel) + "unknown effect \"" + key + "\"");
    }
    return kNoErr;
}

}  // namespace

// The file name serves for messages only; includes are read from folder, and an empty folder
// switches them off.
short SongText_Compile(const std::string& text, const std::string& fileName,
                       const std::string& folder, SongTextResultRec* result, std::string* error) {
    if (result == nullptr) return kErrParam;
    std::vector<SourceLine> lines;
    short err = ReadLines(text, fileName, folder, 0, &lines, error);
    if (err != kNoErr) return err;
    SongCompiler compiler(fileName, error);
    // Compiled into a local record and moved out at the end, so a failure leaves *result as it
    // was.
    SongTextResultRec compiled;
    err = compiler.Compile(lines, &compiled);
    if (err != kNoErr) return err;
    *result = std::move(compiled);
    return kNoErr;
}

short SongText_CompileFile(const std::string& path, SongTextResultRec* result, std::string* error) {
    std::string text;
    const short err = DataSource_ReadText(path, &text, error);
    if (err != kNoErr) return err;
    // A bare file name has no folder part. Passing "" on would switch includes off, so the current
    // folder is named explicitly.
    return SongText_Compile(text, path, FolderOf(path).empty() ? "." : FolderOf(path), result,
                            error);
}

short SongText_BuildMusicFile(const std::string& path, std::vector<unsigned char>* musicFile,
                              std::string* error) {
    SongTextResultRec compiled;
    short err = SongText_CompileFile(path, &compiled, error);
    if (err != kNoErr) return err;
    // Kept separate so that the path can be put in front. Errors from the compile step above
    // already name their file and are passed on unchanged.
    std::string reason;
    err = TnfWriter_EncodeMusicFile(compiled.song, compiled.cuePositions, musicFile, &reason);
    if (err != kNoErr && error != nullptr) *error = path + ": " + reason;
    return err;
}
