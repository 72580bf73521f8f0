// Headless back end: reading the input script. Only reads: the input back
// end runs the events, frame by frame.
#include "platform/i_headless_script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "platform/i_input.h"
#include "platform/i_system.h"

namespace {

// Turns the text of an input script into events sorted by frame, without running them.
// I_ReadHeadlessScript cuts the text into lines, drops comments and blank lines, and gives each
// remaining line to a LineReader, which parses the frame number and command word and then fills
// one event from the arguments. The first bad line ends the reading with a message naming it, and
// the caller's list changes only after every line has parsed. The ranges checked here matter
// later: the input back end indexes arrays and shifts bits by these numbers without checking them
// again.
constexpr size_t kMaxPathBytes = sizeof(I_Message::path);  // with the terminating zero

// A '#' that begins a word starts a comment; one inside a word (a path such
// as "take#2.replay") does not.
std::string WithoutComment(const std::string& line) {
    // The character before the '#' decides, so in "5 close # stop" the tail goes. This runs before
    // any command is known, so a dropped path holding a word that begins with '#' is cut there as
    // well.
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            return line.substr(0, i);
        }
    }
    return line;
}

std::string Trimmed(const std::string& text) {
    // getline leaves the carriage return of a CR LF line in place; unless it is stripped here, a
    // dropped path would end in one.
    const size_t first = text.find_first_not_of(" \t\r");
    // Text of blanks alone gives an empty string; substr with npos as its start would throw.
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    std::string word;
    while (stream >> word) words.push_back(word);
    return words;
}

// Whole-word integer in [low, high]: decimal, or hexadecimal with 0x.
bool ParseInteger(const std::string& word, long low, long high, bool allowHex, long* value) {
    if (word.empty()) return false;
    // A bare "0x" is too short to count as hexadecimal. It goes on as decimal, where strtol stops
    // at the 'x' and the word is refused.
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    if (hex && !allowHex) return false;
    const char* start = word.c_str() + (hex ? 2 : 0);
    // strtol would also take a '+', or a sign after the 0x.
    const bool negative = !hex && *start == '-';
    // Refuses what strtol would skip or accept by itself: leading blanks, "+5", "0x-5" and a lone
    // "-". A letter such as "a" passes here even in decimal and is caught below, where strtol
    // consumes nothing.
    if (!std::isxdigit(static_cast<unsigned char>(start[negative ? 1 : 0]))) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and never clears it, so a stale value would make
    // a good number fail.
    errno = 0;
    const long parsed = std::strtol(start, &end, hex ? 16 : 10);
    // The whole word must be used up: "12x" stops at the 'x' and fails, while "0x1F" gives 31.
    if (errno != 0 || end == start || *end != '\0') return false;
    if (parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

bool ParseUpDown(const std::string& word, int* down) {
    if (word == "down")
        *down = 1;
    else if (word == "up")
        *down = 0;
    else
        return false;
    return true;
}

// Parses one line. It holds the line number and the caller's error string, which it does not own,
// so that each failure can name its line.
class LineReader {
public:
    LineReader(int number, std::string* error) : number_(number), error_(error) {}

    // Returns false in every case, so a caller can report and leave in one statement. The message
    // is dropped when the caller gave no error string.
    bool Fail(const std::string& reason) {
        if (error_ != nullptr) *error_ = "line " + std::to_string(number_) + ": " + reason;
        return false;
    }

    // The text must hold at least one word, since words[0] is read before the count is checked. On
    // failure the event may be partly filled; I_ReadHeadlessScript then discards it.
    bool Read(const std::string& text, I_ScriptEvent* event) {
        const std::vector<std::string> words = Words(text);
        long frame = 0;
        if (!ParseInteger(words[0], 0, static_cast<long>(UINT32_MAX), false, &frame)) {
            return Fail("bad frame number '" + words[0] + "'");
        }
        event->frame = static_cast<uint32_t>(frame);
        if (words.size() < 2) return Fail("command missing");
        const std::string& command = words[1];
        const size_t arguments = words.size() - 2;

        if (command == "key") return ReadKey(words, arguments, event);
        if (command == "button") return ReadButton(words, arguments, event);
        if (command == "axis") return ReadAxis(words, arguments, event);
        if (command == "close") {
            if (arguments != 0) return Fail("close takes no arguments");
            event->kind = I_ScriptEventKind::kClose;
            return true;
        }
        if (command == "keydown" || command == "syskeydown") {
            long key = 0;
            if (arguments != 1) return Fail(command + " needs a virtual-key code");
            // Virtual-key codes end up as the parameter of a window message, whereas the scan
            // codes of "key" change the device state that keyboard reads return.
            if (!ParseInteger(words[2], 0, 255, true, &key)) return Fail("bad virtual-key code");
            event->kind =
                command == "keydown" ? I_ScriptEventKind::kKeyDown : I_ScriptEventKind::kSysKeyDown;
            event->device = static_cast<int>(key);
            return true;
        }
        if (command == "unplug" || command == "plug") {
            long joystick = 0;
            if (arguments != 1) return Fail(command + " needs a joystick");
            // The device number later indexes an array of kIMaxJoysticks entries unchecked, so
            // this range keeps it inside.
            if (!ParseInteger(words[2], 0, kIMaxJoysticks - 1, false, &joystick)) {
                return Fail("bad joystick number");
            }
            event->kind = command == "plug" ? I_ScriptEventKind::kPlug : I_ScriptEventKind::kUnplug;
            event->device = static_cast<int>(joystick);
            return true;
        }
        if (command == "drop") return ReadDrop(text, arguments, event);
        if (command == "quit") {
            long code = 0;
            if (arguments != 1) return Fail("quit needs an exit code");
            if (!ParseInteger(words[2], INT_MIN, INT_MAX, false, &code))
                return Fail("bad exit code");
            event->kind = I_ScriptEventKind::kQuit;
            event->device = static_cast<int>(code);
            return true;
        }
        return Fail("unknown command '" + command + "'");
    }

private:
    bool ReadKey(const std::vector<std::string>& words, size_t arguments, I_ScriptEvent* event) {
        long scanCode = 0;
        if (arguments != 2) return Fail("key needs a scan code and down or up");
        if (!ParseInteger(words[2], 0, 255, true, &scanCode)) return Fail("bad scan code");
        if (!ParseUpDown(words[3], &event->value)) return Fail("expected down or up");
        event->kind = I_ScriptEventKind::kKey;
        event->device = static_cast<int>(scanCode);
        return true;
    }

    bool ReadButton(const std::vector<std::string>& words, size_t arguments, I_ScriptEvent* event) {
        long joystick = 0;
        long button = 0;
        if (arguments != 3) return Fail("button needs a joystick, a button and down or up");
        if (!ParseInteger(words[2], 0, kIMaxJoysticks - 1, false, &joystick)) {
            return Fail("bad joystick number");
        }
        // Buttons become bits of a 16-bit mask, bit 0 to bit 15, so 16 would fall outside it.
        if (!ParseInteger(words[3], 0, 15, false, &button)) return Fail("bad button number");
        if (!ParseUpDown(words[4], &event->value)) return Fail("expected down or up");
        event->kind = I_ScriptEventKind::kButton;
        event->device = static_cast<int>(joystick);
        event->index = static_cast<int>(button);
        return true;
    }

    bool ReadAxis(const std::vector<std::string>& words, size_t arguments, I_ScriptEvent* event) {
        long joystick = 0;
        long direction = 0;
        if (arguments != 3) return Fail("axis needs a joystick, x, y or z, and -1, 0 or 1");
        if (!ParseInteger(words[2], 0, kIMaxJoysticks - 1, false, &joystick)) {
            return Fail("bad joystick number");
        }
        const std::string& axis = words[3];
        // The index selects the axis field when the event runs: 0, 1 and 2 are the only values its
        // table of three has.
        if (axis == "x")
            event->index = 0;
        else if (axis == "y")
            event->index = 1;
        else if (axis == "z")
            event->index = 2;
        else
            return Fail("expected axis x, y or z");
        if (!ParseInteger(words[4], -1, 1, false, &direction)) return Fail("expected -1, 0 or 1");
        event->kind = I_ScriptEventKind::kAxis;
        event->device = static_cast<int>(joystick);
        event->value = static_cast<int>(direction);
        return true;
    }

    // The path is the rest of the line, so it may hold blanks.
    bool ReadDrop(const std::string& text, size_t arguments, I_ScriptEvent* event) {
        if (arguments == 0) return Fail("drop needs a path");
        // The word before the command is a plain decimal number, so the first "drop" found is the
        // command itself. In "12 drop my take.replay" it is at 3, the rest starts at 7, and
        // trimming leaves "my take.replay". Joining the split words instead would lose runs of
        // blanks.
        const size_t command = text.find("drop");
        const std::string path = Trimmed(text.substr(command + 4));
        // A path as long as the whole buffer is refused too, because the terminating zero is
        // copied into the message with it.
        if (path.size() >= kMaxPathBytes) return Fail("path longer than 519 bytes");
        event->kind = I_ScriptEventKind::kDrop;
        event->path = path;
        return true;
    }

    int number_;
    std::string* error_;
};

}  // namespace

bool I_ReadHeadlessScript(const std::string& text, std::vector<I_ScriptEvent>* events,
                          std::string* error) {
    // Events collect here first, so a bad line further down leaves *events as it was.
    std::vector<I_ScriptEvent> read;
    std::istringstream stream(text);
    std::string line;
    int number = 0;
    while (std::getline(stream, line)) {
        // Counted before blank and comment lines are skipped, so that the number in an error
        // matches the script as written.
        ++number;
        const std::string content = Trimmed(WithoutComment(line));
        if (content.empty()) continue;
        I_ScriptEvent event;
        if (!LineReader(number, error).Read(content, &event)) return false;
        read.push_back(std::move(event));
    }

    // Lines may come in any order; within one frame they keep theirs.
    std::stable_sort(read.begin(), read.end(), [](const I_ScriptEvent& a, const I_ScriptEvent& b) {
        // Playback looks only at the next event and compares its frame with the counter for
        // equality, so an event out of order would hold up the ones behind it.
        return a.frame < b.frame;
    });
    *events = std::move(read);
    return true;
}
