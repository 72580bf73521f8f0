// Text helpers for reading HTTP header values. ASCII only: header names and
// the tokens the server compares are ASCII, and the C library's own case
// functions would follow the process's locale.
#ifndef VANTOR_SERVER_SCORED_TEXT_H
#define VANTOR_SERVER_SCORED_TEXT_H

#include <string>

// The text without the spaces and tabs at either end.
std::string Scored_TrimBlanks(const std::string& text);
// The text with A-Z made a-z; every other byte as it is.
std::string Scored_AsciiLower(std::string text);
// Whether a equals b when case in A-Z and a-z is ignored.
bool Scored_EqualsIgnoringCase(const std::string& a, const char* b);

#endif
