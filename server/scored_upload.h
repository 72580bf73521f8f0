// Reading what clients post to the score server: the replay upload (a
// multipart form whose "frep" part carries the replay file as Base64 text),
// the entry form (URL-encoded fields) and the initials typed into it.
//
// Everything here works on bytes that came from the network, so every
// reader is strict, checks every length against the bytes it has, and
// stops at its limits instead of growing without bound.
#ifndef VANTOR_SERVER_SCORED_UPLOAD_H
#define VANTOR_SERVER_SCORED_UPLOAD_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

enum : size_t {
    // The companion tool refuses a replay whose Base64 text (with its line
    // feeds) is longer than this; nothing longer is ever uploaded.
    kScoredBase64Limit = 4194304,
    kScoredBoundaryMax = 70,  // the longest boundary multipart allows
    kScoredFormPartsMax = 8,  // the upload form has two
    kScoredPartHeaderMax = 1024,
};

enum ScoredUploadError : int {
    kScoredUploadOk = 0,
    kScoredUploadNotMultipart,   // the request is not multipart/form-data
    kScoredUploadNoBoundary,     // no usable boundary parameter
    kScoredUploadMalformed,      // the body does not follow the multipart rules
    kScoredUploadNoReplay,       // no "frep" part, or more than one
    kScoredUploadBase64TooLong,  // the replay's text is over the limit
    kScoredUploadBadBase64,      // the replay's text is not Base64
};

// A text for the refusal, for the answer and the log.
const char* ScoredUpload_ErrorText(ScoredUploadError error);

// The boundary of a Content-Type header value of the form
// "multipart/form-data; boundary=..." (type and parameter names in any case,
// the value plain or quoted). Empty text when there is none, or it is not a
// valid boundary (1 to 70 characters, no line breaks).
ScoredUploadError ScoredUpload_Boundary(const std::string& contentType, std::string* boundary);

// Decodes standard Base64 (RFC 4648 alphabet, "=" padding) split into lines
// by LF or CR LF anywhere between characters. Any other character, padding
// that is not at the end, or a length that is not a multiple of four is
// refused. Returns false and leaves *bytes unspecified on refusal.
bool ScoredUpload_DecodeBase64(const char* text, size_t size, std::string* bytes);

// Reads the upload form: finds the "frep" part and decodes its Base64 text
// into *replay. Lines may end with LF (as the game's tool sends them) or
// CR LF. base64Limit bounds the part's text.
ScoredUploadError ScoredUpload_ParseForm(const std::string& contentType, const char* body,
                                         size_t size, size_t base64Limit, std::string* replay);

// Reads application/x-www-form-urlencoded fields ("a=1&b=%41+c"). A name
// given twice keeps its first value. Returns false for a bad percent escape
// or more than maxFields fields.
bool ScoredUpload_ParseUrlEncoded(const std::string& text, size_t maxFields,
                                  std::map<std::string, std::string>* fields);

// Initials as the entry form takes them: one to three characters of the
// hall of fame's alphabet (letters, digits, "&-./" and the space; lower case
// letters count as upper case), packed like a record's name: first in bits
// 31..24, untyped places zero. Returns false for anything else.
bool ScoredUpload_ParseInitials(const std::string& text, uint32_t* name);

// The initials of a packed name as text, zero bytes as spaces ("AB " for
// 0x41420000), the way the hall of fame shows them.
std::string ScoredUpload_InitialsText(uint32_t name);

#endif
