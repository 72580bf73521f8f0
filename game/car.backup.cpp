// The data folder's files as a stored zip, and the checked way back in (see
// car.backup.h). The archive is the plainest zip there is: no compression,
// no encryption, no zip64, one disk; what Debian's unzip, bsdtar and
// Python's zipfile read, and what zip -0 writes.
#include "game/car.backup.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/fioif.h"
#include "common/kterrors.h"
#include "common/preffiles.h"
#include "game/car.ee.h"
#include "game/car.ini.h"
#include "game/car.replay.h"

namespace {

// Both ends count, which makes 40 routes. KeptNames walks this range to list the replay files and
// ParseName refuses numbers outside it, so the two move together when a bound changes.
constexpr uint32_t kFirstRoute = 800;
constexpr uint32_t kLastRoute = 839;
constexpr char kSettingsName[] = "vntr.ini";
// Compared as four bytes against the start of the settings file; the terminating zero of the
// literal takes no part.
constexpr char kIniSignature[] = "VNTI";

// ---- Names --------------------------------------------------------------------

enum class Kind { kUnknown, kSettings, kRecords, kReplay };

// The defaults are the refusal: ParseName returns a fresh record as it stands for a name it does
// not accept, and fills in the route together with the kind once every test has passed.
struct NameRec {
    Kind kind = Kind::kUnknown;
    uint32_t route = 0;  // for a replay
};

// Forms the one accepted spelling of a route's file, such as r800.replay inside the replay folder.
// ParseName compares against this result, so a change of format here changes which names are
// accepted there.
std::string ReplayName(uint32_t route) {
    char name[32];
    std::snprintf(name, sizeof name, "%s/r%03u.replay", kReplayFolderName,
                  static_cast<unsigned>(route));
    return name;
}

// Decides by exact, case-sensitive comparison whether a name is one the game keeps. Reading an
// archive, checking a file and forming a path all go through it, so a name with another folder, a
// leading "./" or different capitals ends as kUnknown and never becomes a path.
NameRec ParseName(const std::string& name) {
    NameRec parsed;
    if (name == kSettingsName) {
        parsed.kind = Kind::kSettings;
    } else if (name == kEEStoreFileName || name == kEEScoreFileName) {
        parsed.kind = Kind::kRecords;
    } else {
        // "vntr_rep/r" three digits ".replay", and nothing else: the digits
        // are compared back with the name formed from them.
        const std::string prefix = std::string(kReplayFolderName) + "/r";
        // Three digits plus the seven characters of ".replay". With the length fixed here, the
        // digit loop below cannot run past the end of the name.
        if (name.size() != prefix.size() + 3 + 7 || name.compare(0, prefix.size(), prefix) != 0)
            return parsed;
        uint32_t route = 0;
        for (size_t i = prefix.size(); i < prefix.size() + 3; ++i) {
            if (name[i] < '0' || name[i] > '9') return parsed;
            route = route * 10 + static_cast<uint32_t>(name[i] - '0');
        }
        // Forming the name again is what tests the ending: a name with the right length and digits
        // 812 but ending in ".replax" gets this far and fails the comparison.
        if (route < kFirstRoute || route > kLastRoute || ReplayName(route) != name) return parsed;
        parsed.kind = Kind::kReplay;
        parsed.route = route;
    }
    return parsed;
}

// A name as the player may see it in a message: printable ASCII only, cut.
std::string Shown(const std::string& name) {
    std::string shown;
    for (char c : name) {
        if (shown.size() >= 60) {
            shown += "...";
            break;
        }
        shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return "\"" + shown + "\"";
}

// Lets a check store its message and return the error in one expression. A null why is accepted,
// and the result is kErrFormat for every refusal.
int Refuse(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
    return kErrFormat;
}

// The size a file of this kind must have, or the bound of a replay's.
bool SizeFits(Kind kind, size_t size) {
    // The decoders called later take a bare pointer without a length, so this test has to come
    // before them. Settings and record files have one exact size; a replay may be anything from a
    // bare header up to the limit, both ends included.
    switch (kind) {
    case Kind::kSettings:
        return size == static_cast<size_t>(kIniFileSize);
    case Kind::kRecords:
        return size == static_cast<size_t>(kEEFileSize);
    case Kind::kReplay:
        return size >= kReplayHeaderSize &&
               size <= static_cast<size_t>(kReplayHeaderSize + kBackupReplayLimit);
    case Kind::kUnknown:
        break;
    }
    return false;
}

// ---- Little-endian fields of the zip format -------------------------------------

uint32_t Get16(const unsigned char* at) { return static_cast<uint32_t>(at[0] | (at[1] << 8)); }
// Each byte is widened to unsigned before the shift; as a plain int, a byte of 0x80 or more moved
// up 24 bits would not fit the signed type.
uint32_t Get32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}
// Stores the low 16 bits, low byte first, and drops anything above them. Put32 builds on it, so
// 0x04034b50 comes out as the bytes 50 4b 03 04, the "PK" start of a zip entry.
void Put16(std::vector<unsigned char>* out, uint32_t value) {
    out->push_back(static_cast<unsigned char>(value));
    out->push_back(static_cast<unsigned char>(value >> 8));
}
void Put32(std::vector<unsigned char>* out, uint32_t value) {
    Put16(out, value & 0xFFFFu);
    Put16(out, value >> 16);
}

// The CRC-32 that zip uses, in its reflected form: the register starts as all ones, takes in bytes
// at the low end and is inverted at the end. No bytes at all give 0, and the text "123456789"
// gives 0xCBF43926.
uint32_t Crc32(const unsigned char* bytes, size_t size) {
    // Built on the first call and kept. Entry n is what eight single-bit steps make of the byte n,
    // so the loop below can take a whole byte at a time.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> made{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            made[n] = c;
        }
        return made;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

constexpr uint32_t kLocalSignature = 0x04034b50u;
constexpr uint32_t kCentralSignature = 0x02014b50u;
constexpr uint32_t kEndSignature = 0x06054b50u;
// These three sizes are the fixed parts of the records, without the name, extra field or comment
// that may follow. The reader checks that this many bytes are present before it reads fields out
// of a record.
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
// The end record gives its comment length in 16 bits, so this is how far before its latest
// possible place the record can begin.
constexpr size_t kLongestComment = 0xFFFF;
constexpr uint32_t kVersionNeeded = 10;                    // 1.0: stored entries
constexpr uint32_t kVersionMadeBy = (3u << 8) | 20;        // Unix, 2.0
constexpr uint32_t kUnixFileMode = 0100644u;               // rw-r--r--
// The packed form has the years since 1980 from bit 9 up, the month from bit 5 and the day in the
// low five bits, here 0x0021. With a fixed date the same files give the same archive byte for
// byte.
constexpr uint32_t kDosDate = (0u << 9) | (1u << 5) | 1u;  // 1980-01-01: no clock in the bytes
constexpr uint32_t kFlagEncrypted = 0x0001u;
constexpr uint32_t kFlagUtf8 = 0x0800u;

// ---- Contents ------------------------------------------------------------------------

int CheckReplay(const BackupFileRec& file, uint32_t route, std::string* why) {
    ReplayHeaderRec header;
    if (Replay_DecodeHeader(file.bytes.data(), &header) != 0)
        return Refuse(why, Shown(file.name) + " is not a replay (no VNTR signature).");
    // The subtraction cannot wrap because SizeFits demands at least a header. Equality also keeps
    // Replay_CheckValue within the buffer, since it is given the length from the header.
    if (header.streamLength != file.bytes.size() - kReplayHeaderSize)
        return Refuse(why, Shown(file.name) + " is cut short or has bytes after its end.");
    // The check value is computed from the course in the header, so it would not notice a renamed
    // file. A replay of route 805 stored under r812.replay is caught here.
    if (header.course != route)
        return Refuse(why, Shown(file.name) + " holds a replay of route " +
                               std::to_string(header.course) + ", not of its own.");
    const uint32_t check = Replay_CheckValue(
        header.seed, header.course, file.bytes.data() + kReplayHeaderSize, header.streamLength);
    if (check != header.check)
        return Refuse(why, Shown(file.name) + " is damaged (its check value is wrong).");
    return kNoErr;
}

// Accepts both kinds of slash, because the name may come from a system other than the one running
// this: "C:\saves\vntr.ini" and "saves/vntr.ini" both give "vntr.ini". A path ending in a slash
// gives an empty name.
std::string FileNameOfPath(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path in the data folder the game itself forms for a kept name (the
// folders are made when missing).
int PathOf(const std::string& name, std::string* path) {
    char formed[kPrefsPathSize];
    const NameRec parsed = ParseName(name);
    // Stays in force for a name ParseName does not know, so such a name yields an error and *path
    // is left as it was.
    int result = kErrParam;
    if (parsed.kind == Kind::kReplay) {
        result = Replay_SlotPath(static_cast<unsigned short>(parsed.route), formed, sizeof formed);
    } else if (parsed.kind != Kind::kUnknown) {
        result = MakeEEFilePath(name.c_str(), formed, sizeof formed);
    }
    if (result != 0) return result;
    *path = formed;
    return kNoErr;
}

}  // namespace

// Reads a whole file in blocks without first asking for its size. A file that cannot be opened
// gives kErrNotFound, one longer than limit gives kErrParam; after a failure part way, bytes may
// hold the beginning of the file and should not be used.
int Backup_ReadBounded(const std::string& path, size_t limit, std::vector<unsigned char>* bytes) {
    const FIOHandle file = FIOOpen(path.c_str(), kFIOModeRead);
    if (file == kFIOInvalidHandle) return kErrNotFound;
    bytes->clear();
    unsigned char block[16384];
    int result = kNoErr;
    for (;;) {
        const long got = FIORead(file, sizeof block, block);
        if (got < 0) {
            result = FIOErrorOr(kErrEOF);
            break;
        }
        if (got == 0) break;
        // Tested before the block is appended, so the vector never holds more than limit bytes. A
        // file of exactly limit bytes passes; one byte more stops the reading.
        if (bytes->size() + static_cast<size_t>(got) > limit) {
            result = kErrParam;
            break;
        }
        bytes->insert(bytes->end(), block, block + got);
    }
    FIOClose(file);
    return result;
}

namespace {

// Lists the 43 possible files: three fixed names and 40 replays. Backup_Collect goes through them
// in this order, which therefore becomes the order of the collected list.
std::vector<std::string> KeptNames() {
    std::vector<std::string> names;
    names.push_back(kSettingsName);
    // The score file before the store: the order the game saves them in.
    names.push_back(kEEScoreFileName);
    names.push_back(kEEStoreFileName);
    for (uint32_t route = kFirstRoute; route <= kLastRoute; ++route)
        names.push_back(ReplayName(route));
    return names;
}

// Writing order: replays, settings, then the record files as SaveEEPROM
// writes them, the score file first.
int WriteRank(const std::string& name) {
    // A name that is not kept would fall through to the last rank, so callers check names first,
    // as Backup_Restore does.
    const NameRec parsed = ParseName(name);
    if (parsed.kind == Kind::kReplay) return 0;
    if (parsed.kind == Kind::kSettings) return 1;
    return name == kEEScoreFileName ? 2 : 3;
}

}  // namespace

bool Backup_IsKeptName(const std::string& name) { return ParseName(name).kind != Kind::kUnknown; }

// Tests name, then size, then content, and that order matters: the name selects the expected size,
// and the size must be right before fixed-size data is read from the buffer. On success why is
// left untouched.
int Backup_CheckFile(const BackupFileRec& file, std::string* why) {
    const NameRec parsed = ParseName(file.name);
    if (parsed.kind == Kind::kUnknown)
        return Refuse(why, Shown(file.name) + " is not a file of the game's data folder.");
    if (!SizeFits(parsed.kind, file.bytes.size()))
        return Refuse(why, Shown(file.name) + " has the wrong size (" +
                               std::to_string(file.bytes.size()) + " bytes).");
    switch (parsed.kind) {
    case Kind::kSettings:
        if (std::memcmp(file.bytes.data(), kIniSignature, 4) != 0)
            return Refuse(why, Shown(file.name) + " is not the game's settings.");
        return kNoErr;
    case Kind::kRecords: {
        // The decoded record is thrown away; the decoding is done for its verdict on the check
        // value.
        EEDataRec record;
        if (EE_DecodeFile(file.bytes.data(), &record) != kNoErr)
            return Refuse(why, Shown(file.name) + " is damaged (its check value is wrong).");
        return kNoErr;
    }
    case Kind::kReplay:
        return CheckReplay(file, parsed.route, why);
    case Kind::kUnknown:
        break;
    }
    return kErrFormat;
}

// Builds the archive in one pass: each file's header and bytes go to out while its directory entry
// collects in central, which is appended at the end. One file named vntr.ini with S bytes takes 30
// + 8 + S, then 46 + 8 for the directory and 22 for the end record, 114 + S in all. Nothing is
// checked here; an empty list gives a bare end record, which Backup_ReadArchive refuses.
std::vector<unsigned char> Backup_WriteArchive(const std::vector<BackupFileRec>& files) {
    std::vector<unsigned char> out;
    std::vector<unsigned char> central;
    for (const BackupFileRec& file : files) {
        // Taken before the header is appended, so it is the position of the entry's signature,
        // which the directory entry must point to.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t crc = Crc32(file.bytes.data(), file.bytes.size());
        const uint32_t size = static_cast<uint32_t>(file.bytes.size());
        const uint32_t nameLength = static_cast<uint32_t>(file.name.size());
        Put32(&out, kLocalSignature);
        Put16(&out, kVersionNeeded);
        Put16(&out, 0);  // flags
        Put16(&out, 0);  // stored
        Put16(&out, 0);  // time
        Put16(&out, kDosDate);
        Put32(&out, crc);
        // Packed and plain size, equal because the bytes are stored as they are.
        // Backup_ReadArchive insists on that equality.
        Put32(&out, size);
        Put32(&out, size);
        Put16(&out, nameLength);
        Put16(&out, 0);  // extra
        out.insert(out.end(), file.name.begin(), file.name.end());
        out.insert(out.end(), file.bytes.begin(), file.bytes.end());

        Put32(&central, kCentralSignature);
        Put16(&central, kVersionMadeBy);
        Put16(&central, kVersionNeeded);
        Put16(&central, 0);
        Put16(&central, 0);
        Put16(&central, 0);
        Put16(&central, kDosDate);
        Put32(&central, crc);
        Put32(&central, size);
        Put32(&central, size);
        Put16(&central, nameLength);
        Put16(&central, 0);  // extra
        Put16(&central, 0);  // comment
        Put16(&central, 0);  // disk
        Put16(&central, 0);  // internal attributes
        // Readers that see Unix as the maker take the file mode from the upper half of this field.
        Put32(&central, kUnixFileMode << 16);
        Put32(&central, offset);
        central.insert(central.end(), file.name.begin(), file.name.end());
    }
    // Must be read before central is appended; afterwards out.size() would be the end of the
    // directory, not its start.
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    Put32(&out, kEndSignature);
    Put16(&out, 0);
    Put16(&out, 0);
    Put16(&out, static_cast<uint32_t>(files.size()));
    Put16(&out, static_cast<uint32_t>(files.size()));
    Put32(&out, static_cast<uint32_t>(central.size()));
    Put32(&out, centralOffset);
    Put16(&out, 0);
    return out;
}

// Follows the directory at the end of the archive and uses each entry's local header to find and
// cross-check the data. Entries collect in a local list that is handed over after the last one has
// passed, so a refusal leaves *files empty, not half filled.
int Backup_ReadArchive(const unsigned char* bytes, size_t size, std::vector<BackupFileRec>* files,
                       std::string* why) {
    files->clear();
    if (size > static_cast<size_t>(kBackupArchiveLimit))
        return Refuse(why, "The archive is too large to be a backup of the game's records.");
    // Has to come before the search below, whose size - kEndSize would wrap round for a shorter
    // input.
    if (size < kEndSize) return Refuse(why, "The archive is cut short (no end record).");
    // The end record: the last signature whose comment runs exactly to the
    // end of the file.
    size_t end = size;
    // The lowest place where the end record can start. For 100 bytes that is 0; for 100000 bytes
    // it is 100000 - 22 - 65535 = 34443.
    const size_t lowest = size - kEndSize > kLongestComment ? size - kEndSize - kLongestComment : 0;
    // Starts one too high because the step down happens in the condition: the first place looked
    // at is size - 22 and the last is lowest. This form also ends properly when lowest is 0, where
    // an unsigned "at >= lowest" would always hold.
    for (size_t at = size - kEndSize + 1; at-- > lowest;) {
        // The signature alone could also occur inside a comment or a file's data, so the stated
        // comment length must also lead exactly to the end of the input.
        if (Get32(bytes + at) == kEndSignature && Get16(bytes + at + 20) == size - at - kEndSize) {
            end = at;
            break;
        }
    }
    // A record that was found starts at size - 22 or earlier, so end still being size means there
    // was none.
    if (end == size) return Refuse(why, "This is not a zip archive, or it is cut short.");
    const unsigned char* record = bytes + end;
    const uint32_t count = Get16(record + 10);
    const uint32_t centralSize = Get32(record + 12);
    const uint32_t centralOffset = Get32(record + 16);
    if (Get16(record + 4) != 0 || Get16(record + 6) != 0 || Get16(record + 8) != count)
        return Refuse(why, "The archive spans several disks.");
    if (count > static_cast<uint32_t>(kBackupEntryLimit))
        return Refuse(why, "The archive lists more files than the game keeps.");
    // Compared by subtraction because the sum of the two 32-bit fields could wrap: 0xFFFFFFF0 +
    // 0x20 would come out as 0x10 and look small. The first half makes sure the subtraction in the
    // second does not go below zero.
    if (centralOffset > end || centralSize > end - centralOffset)
        return Refuse(why, "The archive is cut short or damaged (its directory is outside it).");

    std::vector<BackupFileRec> found;
    size_t at = centralOffset;
    const size_t centralEnd = static_cast<size_t>(centralOffset) + centralSize;
    for (uint32_t n = 0; n < count; ++n) {
        // Relies on at never passing centralEnd, which the test of entrySize below maintains for
        // each entry. The difference is therefore never negative and the fixed part can be read.
        if (centralEnd - at < kCentralSize || Get32(bytes + at) != kCentralSignature)
            return Refuse(why, "The archive's directory is damaged.");
        const unsigned char* entry = bytes + at;
        const uint32_t flags = Get16(entry + 8);
        const uint32_t method = Get16(entry + 10);
        const uint32_t crc = Get32(entry + 16);
        const uint32_t packed = Get32(entry + 20);
        const uint32_t plain = Get32(entry + 24);
        const size_t nameLength = Get16(entry + 28);
        const size_t extraLength = Get16(entry + 30);
        const size_t commentLength = Get16(entry + 32);
        const uint32_t localOffset = Get32(entry + 42);
        const size_t entrySize = kCentralSize + nameLength + extraLength + commentLength;
        if (centralEnd - at < entrySize) return Refuse(why, "The archive's directory is damaged.");
        const std::string name(reinterpret_cast<const char*>(entry + kCentralSize), nameLength);
        // Moved on before the entry is judged, so that the continue for the folder entry goes to
        // the next one.
        at += entrySize;

        if (flags & kFlagEncrypted) return Refuse(why, Shown(name) + " is encrypted.");
        // Bit 3 (0x0008) says the sizes and CRC follow the data and may be missing from the local
        // header. It is tolerated because those values are taken from the directory; any flag
        // besides this one and the UTF-8 mark is refused.
        if ((flags & ~(kFlagUtf8 | 0x0008u)) != 0 || method != 0 || packed != plain)
            return Refuse(why, Shown(name) + " is compressed; make the archive with zip -0.");
        const bool folder = !name.empty() && name.back() == '/';
        // Zip tools that pack a folder add an empty entry for the folder itself. The replay
        // folder's entry is passed over, as it carries no data; any other folder fails the name
        // test below.
        if (folder && name == std::string(kReplayFolderName) + "/" && plain == 0) continue;
        const NameRec parsed = ParseName(name);
        if (parsed.kind == Kind::kUnknown)
            return Refuse(why, Shown(name) + " is not a file of the game's data folder.");
        // Judges the size the directory states, before the data is located, summed or copied.
        if (!SizeFits(parsed.kind, plain))
            return Refuse(
                why, Shown(name) + " has the wrong size (" + std::to_string(plain) + " bytes).");
        for (const BackupFileRec& earlier : found) {
            if (earlier.name == name) return Refuse(why, Shown(name) + " is in the archive twice.");
        }
        // The entry's own header and bytes, all before the directory.
        if (localOffset > centralOffset || centralOffset - localOffset < kLocalSize ||
            Get32(bytes + localOffset) != kLocalSignature)
            return Refuse(why, Shown(name) + " is cut short or damaged.");
        const unsigned char* local = bytes + localOffset;
        const size_t localName = Get16(local + 26);
        const size_t localExtra = Get16(local + 28);
        // The extra field's length comes from the local header, since it may differ from the one
        // in the directory. Using the directory's could put the start of the data in the wrong
        // place.
        const size_t dataOffset = localOffset + kLocalSize + localName + localExtra;
        // Besides the data, this bounds the local name, which lies before dataOffset, so the
        // comparison below must stay after it.
        if (dataOffset > centralOffset || centralOffset - dataOffset < plain)
            return Refuse(why, Shown(name) + " is cut short.");
        if (localName != nameLength ||
            std::memcmp(local + kLocalSize, name.data(), nameLength) != 0)
            return Refuse(why, Shown(name) + " is damaged (two different names).");
        if (Crc32(bytes + dataOffset, plain) != crc)
            return Refuse(why, Shown(name) + " is damaged (its CRC is wrong).");
        BackupFileRec file;
        file.name = name;
        file.bytes.assign(bytes + dataOffset, bytes + dataOffset + plain);
        found.push_back(std::move(file));
    }
    // Reached by an archive with no entries, or with nothing but the replay folder's own entry.
    if (found.empty()) return Refuse(why, "The archive holds none of the game's files.");
    *files = std::move(found);
    return kNoErr;
}

// Gathers whatever the data folder holds of the kept files. A missing file is passed over without
// a word and a damaged one is named in why, both with kNoErr, so callers should look at why on
// success too and expect that files may be empty.
int Backup_Collect(std::vector<BackupFileRec>* files, std::string* why) {
    files->clear();
    std::string skipped;
    for (const std::string& name : KeptNames()) {
        std::string path;
        if (PathOf(name, &path) != kNoErr)
            return Refuse(why, "The game's data folder cannot be found.");
        BackupFileRec file;
        file.name = name;
        // One bound, the largest replay, serves for each kind of file; the exact size is tested by
        // Backup_CheckFile just after.
        const int read = Backup_ReadBounded(
            path, static_cast<size_t>(kReplayHeaderSize + kBackupReplayLimit), &file.bytes);
        if (read == kErrNotFound) continue;
        std::string refusal;
        // The check runs only on a file that was read completely. One that grew past the bound is
        // reported as left out, like a damaged one.
        if (read != kNoErr || Backup_CheckFile(file, &refusal) != kNoErr) {
            // A damaged file is left out: an archive with it could never be
            // loaded back, and the game would not read it either.
            skipped += (skipped.empty() ? "" : ", ") + name;
            continue;
        }
        files->push_back(std::move(file));
    }
    if (why != nullptr)
        *why = skipped.empty() ? std::string() : "Left out as unreadable: " + skipped + ".";
    return kNoErr;
}

// Works in two passes: every file is checked, and the list searched for repeated names, before the
// first is written. A refusal thus leaves the data folder unchanged, while a failed write stops at
// that file and the ones written before it stay.
int Backup_Restore(const std::vector<BackupFileRec>& files, std::string* why) {
    if (files.empty()) return Refuse(why, "There is nothing to load.");
    for (size_t i = 0; i < files.size(); ++i) {
        const int checked = Backup_CheckFile(files[i], why);
        if (checked != kNoErr) return checked;
        for (size_t j = 0; j < i; ++j) {
            if (files[j].name == files[i].name)
                return Refuse(why, Shown(files[i].name) + " is given twice.");
        }
    }
    // One round for each value of WriteRank. Given the settings, r805 and r801 in that order, it
    // writes r805, r801 and then the settings; within a rank the order of the list remains.
    for (int rank = 0; rank <= 3; ++rank) {
        for (const BackupFileRec& file : files) {
            if (WriteRank(file.name) != rank) continue;
            std::string path;
            short result = static_cast<short>(PathOf(file.name, &path));
            if (result == kNoErr)
                result = FIOReplaceWhole(path.c_str(), file.bytes.data(),
                                         static_cast<long>(file.bytes.size()));
            if (result != kNoErr) {
                if (why != nullptr)
                    *why = Shown(file.name) + " could not be written (" + std::to_string(result) +
                           ").";
                return result;
            }
        }
    }
    return kNoErr;
}

// Takes one uploaded file, either a single kept file or a zip of several, turns it into a list and
// passes that to Backup_Restore, so both routes meet the same checks before anything is written.
// The pointer written must not be null; it is set to 0 at once and gets the number of files after
// complete success.
int Backup_RestoreUpload(const unsigned char* bytes, size_t size, const std::string& fileName,
                         int* written, std::string* why) {
    *written = 0;
    std::vector<BackupFileRec> files;
    // The folder the upload came from does not count. A replay arrives without the game's folder
    // in its name, so r812.replay has the replay folder put in front to match the form ParseName
    // accepts; "r.replay" gets the same prefix but is then refused there.
    const std::string base = FileNameOfPath(fileName);
    // A file named as the folder keeps it is that file, whatever its bytes
    // begin with (a record file's scrambled bytes may look like a zip's).
    const std::string single =
        base.size() > 7 && base[0] == 'r' && base.compare(base.size() - 7, 7, ".replay") == 0
            ? std::string(kReplayFolderName) + "/" + base
            : base;
    const bool zipName = base.size() > 4 && base.compare(base.size() - 4, 4, ".zip") == 0;
    // The length is tested first so that Get32 has four bytes to read. An archive without entries
    // begins directly with the end signature; it is sent to the reader too, which gives the
    // fitting message.
    const bool zipBytes =
        size >= 4 && (Get32(bytes) == kLocalSignature || Get32(bytes) == kEndSignature);
    if (Backup_IsKeptName(single)) {
        // Refuses a wrong size before the upload is copied. Content is not examined here;
        // Backup_Restore does that for this file as it does for those from an archive.
        if (!SizeFits(ParseName(single).kind, size))
            return Refuse(
                why, Shown(base) + " has the wrong size (" + std::to_string(size) + " bytes).");
        BackupFileRec file;
        file.name = single;
        file.bytes.assign(bytes, bytes + size);
        files.push_back(std::move(file));
    } else if (zipName || zipBytes) {
        const int read = Backup_ReadArchive(bytes, size, &files, why);
        if (read != kNoErr) return read;
    } else {
        return Refuse(why, Shown(base) +
                               " is not a file the game keeps (vntr.ini, vntrb.ee, vntrc.ee,"
                               " r800.replay to r839.replay, or a .zip of them).");
    }
    const int restored = Backup_Restore(files, why);
    if (restored == kNoErr) *written = static_cast<int>(files.size());
    return restored;
}
