/*
 * Turns the text sources of the data build into checked records: a GIMP palette into RGB bytes,
 * the manifest into archive entries, and the cell list into rectangles on images.
 * DataBuild_LoadSources reads a whole file, then hands its text to the matching parser, which
 * works line by line and stops at the first bad one. Each parser fills a local result and swaps it
 * out last, so a failed parse leaves the caller's data as it was. Messages from the parsers don't
 * name the file; the caller puts the path in front.
 */
#include "tools/databuild/datasources.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "common/kterrors.h"

namespace {

std::string LineError(int line, const std::string& reason) {
    return "line " + std::to_string(line) + ": " + reason;
}

void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}

// Splits text into lines (LF or CRLF), numbered from 1.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (char c : text) {
        if (c == '\n') {
            // Only a CR right before the LF is dropped; one elsewhere in the line stays in the
            // text.
            if (!current.empty() && current.back() == '\r') current.pop_back();
            lines.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // A last line without a newline still counts, while text that ends in a newline gives no extra
    // empty line. Blank lines are kept, so index + 1 is the number an editor shows.
    if (!current.empty()) {
        if (current.back() == '\r') current.pop_back();
        lines.push_back(current);
    }
    return lines;
}

// Splits at runs of whitespace and skips it at both ends, so no word is empty and a blank line
// gives an empty list. Callers rely on this when they look at words[0][0].
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// Cuts at the first # wherever it stands, so no manifest or cell field can contain one. The
// palette parser doesn't use this, because a colour's name may hold a #.
std::string WithoutComment(const std::string& line) {
    const size_t hash = line.find('#');
    return hash == std::string::npos ? line : line.substr(0, hash);
}

// A whole decimal number in [low, high], nothing else.
bool ParseInt(const std::string& word, long low, long high, long* value) {
    // Ten characters hold every range asked for here, sign included. Ten digits can still exceed a
    // 32-bit long, but strtol then returns the largest long, which the range check below refuses.
    if (word.empty() || word.size() > 10) return false;
    size_t i = (word[0] == '-' || word[0] == '+') ? 1 : 0;
    // A sign with no digits after it is not a number.
    if (i == word.size()) return false;
    for (size_t k = i; k < word.size(); k++) {
        if (word[k] < '0' || word[k] > '9') return false;
    }
    const long v = std::strtol(word.c_str(), nullptr, 10);
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

bool IsPlainName(const std::string& name) {
    if (name.empty() || name.size() > 63) return false;
    for (unsigned char c : name) {
        if (c <= ' ' || c >= 0x7F || c == '/' || c == '\\') return false;
    }
    // These two would pass the character test, but as path components they mean the current and
    // the parent folder.
    return name != "." && name != "..";
}

// The text after the three colour numbers of a .gpl line, trimmed.
std::string NameAfterComponents(const std::string& line) {
    size_t at = 0;
    // Each round skips the blanks before a number and then the number itself. For "12 0 255 Deep
    // blue", at ends on the blank after 255 and the result is "Deep blue". A line that ends with
    // its third number has no name.
    for (int word = 0; word < 3; word++) {
        at = line.find_first_not_of(" \t", at);
        at = line.find_first_of(" \t", at);
        if (at == std::string::npos) return std::string();
    }
    const size_t begin = line.find_first_not_of(" \t", at);
    if (begin == std::string::npos) return std::string();
    const size_t end = line.find_last_not_of(" \t");
    return line.substr(begin, end - begin + 1);
}

}  // namespace

// True for the entries that hold the themes in store, not for the active ones that pictures draw
// with. A theme has one block of kThemeSize entries and one extra entry kept elsewhere, hence two
// ranges.
bool Palette_IsThemeStorage(int index) {
    const bool inThemes = index >= kThemeFirst && index < kThemeFirst + kThemeCount * kThemeSize;
    const bool inExtras = index >= kThemeExtraFirst && index < kThemeExtraFirst + kThemeCount;
    return inThemes || inExtras;
}

// Copies a stored theme over the active entries, 3 bytes an entry. Theme 2 takes entries 112-127
// to 64-79 and entry 195 to 192. The stored themes stay intact, so another can be applied to the
// same palette later. A palette of the wrong size or a theme out of range changes nothing.
void Palette_ApplyTheme(std::vector<unsigned char>* rgb, int theme) {
    if (rgb == nullptr || rgb->size() != static_cast<size_t>(kPaletteBytes)) return;
    if (theme < 0 || theme >= kThemeCount) return;
    unsigned char* entries = rgb->data();
    std::memmove(entries + 3 * kThemeActive, entries + 3 * (kThemeFirst + kThemeSize * theme),
                 3 * kThemeSize);
    std::memmove(entries + 3 * kThemeActiveExtra, entries + 3 * (kThemeExtraFirst + theme), 3);
}

short Palette_ParseGpl(const std::string& text, std::vector<unsigned char>* rgb, std::string* error,
                       std::vector<std::string>* names) {
    if (rgb == nullptr) return kErrParam;
    const std::vector<std::string> lines = SplitLines(text);
    // Only the first 12 characters are compared, so text after them is accepted; a shorter line
    // fails.
    if (lines.empty() || lines[0].compare(0, 12, "GIMP Palette") != 0) {
        SetError(error, LineError(1, "not a GIMP palette (expected \"GIMP Palette\")"));
        return kErrFormat;
    }
    std::vector<unsigned char> colours;
    std::vector<std::string> colourNames;
    for (size_t n = 1; n < lines.size(); n++) {
        const int line = static_cast<int>(n + 1);
        const std::vector<std::string> words = Words(lines[n]);
        // Here # starts a comment only as the first character of the first word.
        if (words.empty() || words[0][0] == '#') continue;
        if (words[0] == "Name:" || words[0] == "Columns:") continue;
        if (words.size() < 3) {
            SetError(error, LineError(line, "expected \"red green blue [name]\""));
            return kErrFormat;
        }
        for (int c = 0; c < 3; c++) {
            long value = 0;
            if (!ParseInt(words[c], 0, 255, &value)) {
                SetError(error, LineError(line, "colour component \"" + words[c] +
                                                    "\" is not a number from 0 to 255"));
                return kErrFormat;
            }
            colours.push_back(static_cast<unsigned char>(value));
        }
        colourNames.push_back(NameAfterComponents(lines[n]));
        // Checked after every colour, so the message names the line of the 257th, when 771 bytes
        // exceed 768.
        if (colours.size() > static_cast<size_t>(kPaletteBytes)) {
            SetError(error, LineError(line, "more than 256 colours"));
            return kErrFormat;
        }
    }
    if (colours.size() != static_cast<size_t>(kPaletteBytes)) {
        SetError(error, "the palette holds " + std::to_string(colours.size() / 3) +
                            " colours; it must hold exactly 256");
        return kErrFormat;
    }
    rgb->swap(colours);
    // One name per colour in the same order, empty where the line gives none: names[i] belongs to
    // the three bytes at 3 * i.
    if (names != nullptr) names->swap(colourNames);
    return kNoErr;
}

// Accepts a path only if every part between slashes is a plain name, which rules out a leading
// slash, "..", backslashes and doubled slashes.
bool DataSource_IsSafeRelativePath(const std::string& path) {
    if (path.empty() || path[0] == '/' || path.size() > 255) return false;
    size_t begin = 0;
    // The <= matters for a trailing slash: in "art/", begin reaches 4, the size, and the empty
    // last part is refused. Without a trailing slash, begin ends at size + 1 and the loop stops.
    while (begin <= path.size()) {
        size_t slash = path.find('/', begin);
        if (slash == std::string::npos) slash = path.size();
        if (!IsPlainName(path.substr(begin, slash - begin))) return false;
        begin = slash + 1;
    }
    return true;
}

// Keeps the entries in the order of their lines, which becomes the archive's order. Text with no
// entries is not an error here; DataBuild_MakeArchive refuses the empty list.
short Manifest_Parse(const std::string& text, std::vector<ManifestEntryRec>* entries,
                     std::string* error) {
    if (entries == nullptr) return kErrParam;
    std::vector<ManifestEntryRec> result;
    std::set<std::string> names;
    const std::vector<std::string> lines = SplitLines(text);
    for (size_t n = 0; n < lines.size(); n++) {
        const int line = static_cast<int>(n + 1);
        const std::vector<std::string> words = Words(WithoutComment(lines[n]));
        if (words.empty()) continue;
        if (words.size() != 3) {
            SetError(error, LineError(line, "expected \"<entry name> <source file> <kind>\""));
            return kErrFormat;
        }
        ManifestEntryRec entry;
        entry.name = words[0];
        entry.source = words[1];
        entry.line = line;
        if (!IsPlainName(entry.name)) {
            SetError(error, LineError(line, "entry name \"" + entry.name +
                                                "\" must be a plain name of 1 to 63 characters"));
            return kErrFormat;
        }
        // insert reports false when the name is already in the set; names that differ only in case
        // count as different.
        if (!names.insert(entry.name).second) {
            SetError(error, LineError(line, "entry \"" + entry.name + "\" is listed twice"));
            return kErrFormat;
        }
        if (!DataSource_IsSafeRelativePath(entry.source)) {
            SetError(error, LineError(line, "source \"" + entry.source +
                                                "\" must be a path inside the data folder"));
            return kErrFormat;
        }
        if (words[2] == "image") {
            entry.kind = kManifestImage;
        } else if (words[2] == "font") {
            entry.kind = kManifestFont;
        } else if (words[2] == "route") {
            entry.kind = kManifestRoute;
        } else if (words[2] == "music") {
            entry.kind = kManifestMusic;
        } else {
            SetError(error, LineError(line, "unknown kind \"" + words[2] +
                                                "\" (image, font, route or music)"));
            return kErrFormat;
        }
        result.push_back(entry);
    }
    entries->swap(result);
    return kNoErr;
}

// Checks each line by itself, without opening the image, so a rectangle that reaches past its
// image's edge still parses.
short Cells_Parse(const std::string& text, std::vector<CellRec>* cells, std::string* error) {
    if (cells == nullptr) return kErrParam;
    std::vector<CellRec> result;
    const std::vector<std::string> lines = SplitLines(text);
    for (size_t n = 0; n < lines.size(); n++) {
        const int line = static_cast<int>(n + 1);
        const std::vector<std::string> words = Words(WithoutComment(lines[n]));
        if (words.empty()) continue;
        if (words.size() != 6) {
            SetError(error, LineError(line, "expected \"<cell name> <image> <x> <y> <w> <h>\""));
            return kErrFormat;
        }
        CellRec cell;
        cell.name = words[0];
        cell.image = words[1];
        cell.line = line;
        if (!IsPlainName(cell.name) || !DataSource_IsSafeRelativePath(cell.image)) {
            SetError(error, LineError(line, "cell and image must be plain names"));
            return kErrFormat;
        }
        long v[4];
        for (int k = 0; k < 4; k++) {
            // The first two numbers are a position and may be 0; the last two are a size and start
            // at 1, so no cell is empty.
            const long low = k < 2 ? 0 : 1;
            if (!ParseInt(words[2 + k], low, 32767, &v[k])) {
                SetError(error, LineError(line, "\"" + words[2 + k] + "\" is not a " +
                                                    (k < 2 ? "coordinate (0 to 32767)"
                                                           : "size (1 to 32767)")));
                return kErrFormat;
            }
        }
        cell.x = static_cast<int32_t>(v[0]);
        cell.y = static_cast<int32_t>(v[1]);
        cell.w = static_cast<int32_t>(v[2]);
        cell.h = static_cast<int32_t>(v[3]);
        result.push_back(cell);
    }
    cells->swap(result);
    return kNoErr;
}

std::string DataSource_JoinPath(const std::string& folder, const std::string& name) {
    // With an empty folder, adding the slash would turn the name into a path from the root.
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

short DataSource_ReadText(const std::string& path, std::string* text, std::string* error) {
    // Binary mode keeps the bytes as they are on every platform; SplitLines deals with CRLF.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        SetError(error, path + ": cannot open (" + std::strerror(errno) + ")");
        return kErrNotFound;
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) {
        SetError(error, path + ": cannot read");
        return kErrNotFound;
    }
    *text = contents.str();
    return kNoErr;
}
