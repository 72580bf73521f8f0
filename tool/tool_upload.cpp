// The replay upload. The request's lines end in bare line feeds and the
// body is a multipart form with one fixed boundary; the score server reads
// exactly this form, so its bytes never change.
#include "tool/tool_upload.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/preffiles.h"
#include "game/car.replay.h"
#include "net/httpclient.h"
#include "net/tcpsocket.h"
#include "tool/tool_logic.h"

namespace {

// The answer is read into these two module buffers, and the pointers handed to callers point into
// them. Each upload overwrites them, so an identifier must be used or copied before the next
// upload starts.
char gIdLine[kToolAnswerLineSize];
char gStatusLine[kToolAnswerLineSize];
const char kTooBigMarker[] = "";

constexpr char kUploadCaption[] = "Upload";
constexpr char kAskUpload[] =
    "This will connect to the Internet and will upload your replay record.\n"
    "Your replay record will be released public.";
constexpr char kTooBig[] = "Replay record is too big to be uploaded. Sorry...";
constexpr char kUploadFailed[] = "Error occurred while uploading.";
constexpr char kUploadComplete[] =
    "Upload complete.\n"
    "Your web browser will be launched for further procedures. Press OK and wait several seconds.";
constexpr char kLaunchFailed[] = "Error occurred when launching your web browser.\n-- %s";

// Two dashes longer than the boundary named in the Content-Type header, as multipart requires; the
// closing line adds two more at its end. Change all three together.
constexpr char kBoundaryLine[] = "--------AaXx00\n";
constexpr char kClosingBoundary[] = "--------AaXx00--";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A full piece of 240 bytes is 80 groups, or five lines of 64 characters. Being a multiple of
// three, it never needs '=' padding in the middle of the text.
constexpr long kReadPiece = 240;  // whole groups of three bytes
constexpr unsigned char kFirstPrintable = 32;

// The Base64 text's length for `bytes` bytes: four characters per started
// group, and a line feed between lines of 64.
long long Base64Length(long long bytes) {
    // Rounds up to whole groups: 48 bytes give 64 characters, 49 give 68.
    const long long characters = (bytes + 2) / 3 * 4;
    if (characters == 0) return 0;
    // Subtracting one keeps a line feed from being counted after a full last line: 64 characters
    // stay 64, while 68 become 69.
    return characters + (characters - 1) / kToolBase64LineChars;
}

// One group of up to three bytes as four characters.
void AppendGroup(const unsigned char* group, long count, std::string* out) {
    // Missing bytes count as zero and are never read from group. The single byte 0x41 becomes
    // 0x410000, whose first two six-bit values are both 16, so the text is "QQ==".
    const uint32_t bits = (static_cast<uint32_t>(group[0]) << 16) |
                          (count > 1 ? static_cast<uint32_t>(group[1]) << 8 : 0u) |
                          (count > 2 ? static_cast<uint32_t>(group[2]) : 0u);
    out->push_back(kBase64Alphabet[(bits >> 18) & 63u]);
    out->push_back(kBase64Alphabet[(bits >> 12) & 63u]);
    out->push_back(count > 1 ? kBase64Alphabet[(bits >> 6) & 63u] : '=');
    out->push_back(count > 2 ? kBase64Alphabet[bits & 63u] : '=');
}

// The multipart body around the Base64 text, in a QString as the rest of
// the request's text is.
bool BuildBody(const char* base64, QString* body) {
    body->Copy(kBoundaryLine, static_cast<int>(std::strlen(kBoundaryLine)));
    *body += "Content-Disposition: form-data; name=\"MAX_FILE_SIZE\"\n";
    *body += "\n";
    *body += "1048576\n";
    *body += kBoundaryLine;
    *body += "Content-Disposition: form-data; name=\"frep\"; filename=\"tmp.vnr\"\n";
    *body += "Content-Type: application/octet-stream; Encoding: base64\n";
    *body += "\n";
    *body += base64;
    *body += "\n";
    *body += kClosingBoundary;
    // The appends above are not checked one by one; this single test decides whether the body may
    // be used.
    return !body->Failed();
}

std::string HeaderLines(const EEDLServer& server, const char* userAgent, bool viaProxy,
                        size_t bodyLength) {
    const std::string host = server.hostField;
    std::string header = "POST ";
    // A proxy needs the server's full address in the request line, while a direct request carries
    // just the path.
    if (viaProxy) header += "http://" + host;
    header += std::string(kToolUploadPath) + " HTTP/1.1\n";
    header += "Host: " + host + "\n";
    if (userAgent != nullptr) header += std::string("User-Agent: ") + userAgent + "\n";
    header += "Connection: close\n";
    header += "Content-Type: multipart/form-data; boundary=------AaXx00\n";
    // Counts the body alone. The two line feeds that callers send after it are left out, so
    // bodyLength must not include them.
    header += "Content-Length: " + std::to_string(bodyLength) + "\n";
    header += "\n";
    return header;
}

// Removes control bytes from the end (bytes from 128 up count as control
// bytes: the identifier is plain text), then the "**ID:" in front.
void KeepIdentifier(char* line) {
    size_t length = std::strlen(line);
    // The loop stops at the prefix at the latest, since its characters are all printable. The
    // caller has checked that the line starts with it, so the subtraction below cannot go under
    // zero.
    while (length > 0 && (static_cast<unsigned char>(line[length - 1]) < kFirstPrintable ||
                          static_cast<unsigned char>(line[length - 1]) >= 128)) {
        line[--length] = '\0';
    }
    const size_t prefix = std::strlen(kToolIdPrefix);
    // The ranges overlap, hence memmove; the extra byte is the terminator. "**ID:ab12" followed by
    // CR and LF is first cut to 9 characters, then 5 bytes move to the front, leaving "ab12".
    std::memmove(line, line + prefix, length - prefix + 1);
}

// The answer: status line, header, then lines up to the identifier. Returns
// the identifier or null.
const char* ReadAnswer(TCPSocket& socket) {
    if (HTTPClient_ReadStatusLine(socket, gStatusLine, sizeof gStatusLine) != 0) return nullptr;
    // The answer's length is not used: the identifier line ends the reading.
    HTTPHeaderRec header;
    if (HTTPClient_ReadHeader(socket, 0, &header) != 0) return nullptr;

    unsigned char* id = reinterpret_cast<unsigned char*>(gIdLine);
    for (;;) {
        const long got = socket.RecvTill('\n', id, sizeof gIdLine);
        if (got < 0) return nullptr;
        // Closed without an identifier: the upload went through all the same.
        if (got == 0) {
            // Clears the last line read, which was not an identifier. The empty string means
            // success without an identifier, whereas null means failure.
            gIdLine[0] = '\0';
            return gIdLine;
        }
        if (HTTPClient_StartsWith(gIdLine, kToolIdPrefix)) break;
    }
    KeepIdentifier(gIdLine);
    return gIdLine;
}

// Percent-encodes everything but the unreserved characters of an address.
std::string EncodeParameter(const char* text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Reads unsigned bytes, so that the shift by four below gives a table index of 0 to 15 even
    // for bytes from 128 up. A space becomes "%20" and "/" becomes "%2F".
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        const unsigned char c = *p;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15u]);
        }
    }
    return out;
}

}  // namespace

// Callers recognise this result by its address, not by its characters, so it must stay a separate
// object from gIdLine.
const char* const kToolUploadTooBig = kTooBigMarker;

int Tool_ReplayFolder(char* path, int size) {
    // The size check comes first because the next line writes a terminator, and because a negative
    // size would turn huge in the cast to size_t.
    if (path == nullptr || size < 1) return -1;
    path[0] = '\0';
    char vendor[kPrefsPathSize];
    if (PreparePrefsFile(kVantorVendorFolder, "", vendor, sizeof vendor) != 0) return -1;
    return PrepareDeeperDir(vendor, kReplayFolderName, path, static_cast<size_t>(size)) == 0 ? 0
                                                                                             : -1;
}

int Tool_Base64File(FIOHandle file, QString* text) {
    text->Copy(nullptr, 0);
    std::string encoded;
    // The remaining length serves just to reserve memory; the loop reads until no more bytes come,
    // whatever was announced.
    const long long remaining = FIOBytesRemaining(file);
    if (remaining > 0) encoded.reserve(static_cast<size_t>(Base64Length(remaining)));
    unsigned char piece[kReadPiece];
    // Characters in the current line, carried over from one piece to the next so that line breaks
    // do not depend on how the file is read.
    int line = 0;
    for (;;) {
        const long got = FIORead(file, kReadPiece, piece);
        if (FIOError() != 0) return -1;
        if (got <= 0) break;
        for (long at = 0; at < got; at += 3) {
            // The line feed is written when another group follows a full line, not when the line
            // fills up, so the text never ends in one.
            if (line >= kToolBase64LineChars) {
                encoded.push_back('\n');
                line = 0;
            }
            AppendGroup(piece + at, got - at < 3 ? got - at : 3, &encoded);
            line += 4;
        }
        // Keeps the size within an int for the casts below. One piece adds 320 characters and a
        // few line feeds, well under the 512 held back.
        if (encoded.size() > static_cast<size_t>(INT32_MAX) - 512) return -1;
    }
    if (text->Copy(encoded.data(), static_cast<int>(encoded.size())) != 0) return -1;
    return static_cast<int>(encoded.size());
}

// Builds the bytes that Tool_PostReplayFile sends in pieces, from the same two helpers. A change
// to the framing in one has to be made in the other.
std::string Tool_UploadRequest(const EEDLServer& server, const char* userAgent, bool viaProxy,
                               const char* base64) {
    QString body;
    if (!BuildBody(base64, &body)) return std::string();
    const size_t bodyLength = std::strlen(body);
    return HeaderLines(server, userAgent, viaProxy, bodyLength) + std::string(body, bodyLength) +
           "\n\n";
}

const char* Tool_PostReplayFile(FIOHandle file, const char* userAgent, const char* proxyHost,
                                int proxyPort) {
    // Cleared first, so that an upload failing before the answer does not leave the previous one's
    // status line for Tool_UploadStatusLine.
    gIdLine[0] = '\0';
    gStatusLine[0] = '\0';
    // A file whose text would be too long is refused before it is read.
    const long long remaining = FIOBytesRemaining(file);
    // The limit applies to the text with its line feeds, so the largest file that passes has
    // 3097332 bytes (4194303 characters). A negative count skips this test and leaves the decision
    // to the one after encoding.
    if (remaining >= 0 && Base64Length(remaining) > kToolBase64Limit) return kToolUploadTooBig;

    QString base64;
    const int n = Tool_Base64File(file, &base64);
    // An empty file encodes to length 0 and is treated as a failure like a read error, before any
    // connection is made.
    if (n < 1) return nullptr;
    if (n > kToolBase64Limit) return kToolUploadTooBig;

    EEDLServer server;
    if (EEDL_ScoreServer(&server) != 0) return nullptr;
    const bool viaProxy = proxyHost != nullptr;
    TCPSocket socket;
    if (HTTPClient_Connect(socket, server.name, server.port, proxyHost, proxyPort) != 0)
        return nullptr;

    QString body;
    if (!BuildBody(base64, &body)) return nullptr;
    const long bodyLength = static_cast<long>(std::strlen(body));
    // The body has to exist before the header, which states its length.
    const std::string header =
        HeaderLines(server, userAgent, viaProxy, static_cast<size_t>(bodyLength));
    // Two more line feeds after the body, which its length does not count.
    if (HTTPClient_SendPieces(socket, {{header.data(), static_cast<long>(header.size())},
                                       {body, bodyLength},
                                       {"\n\n", 2}}) != 0) {
        return nullptr;
    }
    return ReadAnswer(socket);
}

const char* Tool_PostReplay(int routeNumber, const char* userAgent, const char* proxyHost,
                            int proxyPort) {
    // Must precede the cast to unsigned short: 65536 would otherwise wrap to 0 and select another
    // route's replay.
    if (routeNumber < 0 || routeNumber > 0xFFFF) return nullptr;
    char path[kPrefsPathSize];
    if (Replay_SlotPath(static_cast<unsigned short>(routeNumber), path, sizeof path) != 0)
        return nullptr;
    const FIOHandle file = FIOOpen(path, kFIOModeRead);
    if (file == kFIOInvalidHandle) return nullptr;
    const char* id = Tool_PostReplayFile(file, userAgent, proxyHost, proxyPort);
    // The result stays valid after closing, as it never points into the file's data.
    FIOClose(file);
    return id;
}

const char* Tool_UploadStatusLine() { return gStatusLine; }

const char* Tool_Upload(ToolUi& ui, int routeNumber) {
    // Runs outside RunBlocked because it may show messages, which the blocked work must not do.
    if (!Tool_CheckProxy(ui, kUploadCaption)) return nullptr;
    const bool viaProxy = (gTool.settings.flags & kIniUseProxy) != 0;
    // The work may run on another thread while the dialog keeps redrawing, so it reads this copy
    // and not gTool. Capturing locals by reference works because RunBlocked returns only after the
    // work has.
    const CarIniRec settings = gTool.settings;
    const char* id = nullptr;
    ui.RunBlocked([&] {
        id = Tool_PostReplay(routeNumber, kToolUserAgent, viaProxy ? settings.proxyHost : nullptr,
                             viaProxy ? static_cast<int>(settings.proxyPort) : 0);
    });
    return id;
}

std::string Tool_BrowserAddress(const char* id) {
    EEDLServer server;
    // Falls back to the built-in host when the score server cannot be determined, so an address is
    // always produced.
    std::string host = EEDL_ScoreServer(&server) == 0 ? server.hostField : kEEDLBuiltInScoreHost;
    return "http://" + host + kToolEntryPagePath + "&UNIQUE_ID=" + EncodeParameter(id);
}

std::string Tool_BrowserErrorText(int result) {
    switch (result) {
    case 0:
    case 8:
        return "Out of memory.";
    case 2:
        return "File not found.";
    case 3:
        return "Path not found.";
    case 5:
        return "File access denied.";
    case 11:
        return "Inconsistent executable file.";
    case 26:
        return "Mutex error.";
    case 27:
        return "There is no default web browser specified or default association is incomplete.";
    case 28:
        return "DDE transaction timed out.";
    case 29:
        return "DDE transaction failed.";
    case 30:
        return "DDE transaction busy.";
    case 31:
        return "There is no default web browser specified.";
    case 32:
        return "Required DLL file(s) not found.";
    default:
        break;
    }
    // Values above 32 mean the browser started and give an empty text, which Tool_BrowserError
    // takes as nothing to show. Other values without a text are shown by number: 12 gives "Error
    // 12".
    if (result > kToolLaunchHighestError) return std::string();
    return "Error " + std::to_string(result);
}

void Tool_BrowserError(ToolUi& ui, int result) {
    const std::string text = Tool_BrowserErrorText(result);
    if (text.empty()) return;
    char message[512];
    std::snprintf(message, sizeof message, kLaunchFailed, text.c_str());
    ui.Message(kUploadCaption, message, ToolIcon::kError);
}

void Tool_UploadRecord(ToolUi& ui, int selected) {
    if (gTool.replayCount < 1 || selected < 0 || selected >= gTool.replayCount) return;
    // The list holds route indices, while the upload takes route numbers, which start at
    // kToolFirstRouteNumber.
    const int routeNumber = gTool.replayRoute[selected] + kToolFirstRouteNumber;
    if (!ui.Ask(kUploadCaption, kAskUpload, ToolIcon::kInformation)) return;
    const char* id = Tool_Upload(ui, routeNumber);
    // Compared as a pointer, since an empty identifier is a valid result. Both this and the null
    // test must come before id is used as text.
    if (id == kToolUploadTooBig) {
        ui.Message(kUploadCaption, kTooBig, ToolIcon::kError);
        return;
    }
    if (id == nullptr) {
        ui.Message(kUploadCaption, kUploadFailed, ToolIcon::kError);
        return;
    }
    // Copies the identifier out of the module's buffer before the message box waits for the
    // player.
    const std::string address = Tool_BrowserAddress(id);
    ui.Message(kUploadCaption, kUploadComplete, ToolIcon::kInformation);
    Tool_BrowserError(ui, ui.LaunchUri(address.c_str()));
}
