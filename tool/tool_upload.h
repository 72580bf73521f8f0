// The replay upload: a kept replay, Base64-encoded, posted as a multipart
// form to the score server (directly or through the web proxy); the
// server's answer carries an entry identifier, and the player's browser is
// then opened on the entry page with it.
#ifndef VANTOR_TOOL_TOOL_UPLOAD_H
#define VANTOR_TOOL_TOOL_UPLOAD_H

#include <cstddef>
#include <string>

#include "common/fioif.h"
#include "common/qstring.h"
#include "net/eedownload.h"
#include "tool/tool_ui.h"

constexpr char kToolUploadPath[] = "/sw/vntr/hsentry/0/";
constexpr char kToolEntryPagePath[] = "/sw/vntr/hsentry/1/?LANG=en";
constexpr char kToolIdPrefix[] = "**ID:";

enum : int {
    kToolBase64LineChars = 64,
    kToolBase64Limit = 4194304,  // longest Base64 text uploaded (a replay of about 3 MiB)
    kToolAnswerLineSize = 1024,
};

// Tool_Upload's result for a replay too big to upload; distinct from every
// identifier and from null.
extern const char* const kToolUploadTooBig;

// The replay folder's path (created when missing), at most size - 1
// characters. Returns 0, or -1 when the folder cannot be prepared or the
// path does not fit.
int Tool_ReplayFolder(char* path, int size);

// Sets text to the Base64 text of the file from its current position to
// its end: the standard alphabet with '=' padding, in lines of 64
// characters separated by single line feeds, no line feed at the end.
// Returns the text's length (0 for an empty file), or -1 when the file
// cannot be read or the text cannot be held.
int Tool_Base64File(FIOHandle file, QString* text);

// The whole request that carries base64: header lines and multipart body,
// every line ending in a bare line feed, and two more line feeds after the
// body that its Content-Length does not count. Through a proxy the request
// line names the server's full address.
std::string Tool_UploadRequest(const EEDLServer& server, const char* userAgent, bool viaProxy,
                               const char* base64);

// The exchange for an open replay file. proxyHost null means a direct
// connection. Returns the identifier the server answered with (a buffer of
// this module, valid until the next upload; empty when the server closed
// without one), null on any failure, or kToolUploadTooBig before connecting
// when the Base64 text would exceed kToolBase64Limit characters.
const char* Tool_PostReplayFile(FIOHandle file, const char* userAgent, const char* proxyHost,
                                int proxyPort);

// The same for the kept replay of a route number; null when the replay
// folder cannot be prepared or the file cannot be opened.
const char* Tool_PostReplay(int routeNumber, const char* userAgent, const char* proxyHost,
                            int proxyPort);

// The status line of the last upload's answer as received.
const char* Tool_UploadStatusLine();

// The checked upload of a route's kept replay with the settings in gTool:
// the proxy settings are checked first (each failure has its message), then
// the exchange runs with the dialog blocked. Results as Tool_PostReplayFile.
const char* Tool_Upload(ToolUi& ui, int routeNumber);

// The entry page's address for an identifier. The identifier is the
// server's text, so it is percent-encoded: it stays one parameter value.
std::string Tool_BrowserAddress(const char* id);

// The text for a browser start result: empty for a start (above 32).
std::string Tool_BrowserErrorText(int result);
// Shows the browser start error, if any.
void Tool_BrowserError(ToolUi& ui, int result);

// "Upload the record above" with line `selected` of the replay list chosen:
// ask, upload, report, and open the browser on the entry page. Nothing
// happens while the list is empty.
void Tool_UploadRecord(ToolUi& ui, int selected);

#endif
