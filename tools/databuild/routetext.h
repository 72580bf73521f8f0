// Route text: the editable source form of a fixed route and its compiler to
// the binary route data the game loads ("r8xx.dat": an entry count and that
// many 32-bit entries, all big-endian). One statement per line:
//
//   road climb=<value> len=<metres>   a segment: for len metres the road
//                                     steers towards a slope of -value
//                                     (positive climbs; 256 = one pixel of
//                                     rise per column); len 1..65535
//   sign kind=<kind>                  a road sign put up as the next segment
//                                     is fetched (an entry of length 0)
//   repeat <n>  ...  end              the enclosed lines n times (nestable)
//
// Values are decimal, -32768..32767; fields may come in any order, each
// exactly once. '#' starts a comment that runs to the end of the line.
// Every possible entry has exactly one spelling, so any binary route can be
// turned back into text (RouteText_Decompile) and compiled to the same bytes.
#ifndef VANTOR_TOOLS_DATABUILD_ROUTETEXT_H
#define VANTOR_TOOLS_DATABUILD_ROUTETEXT_H

#include <string>
#include <vector>

// Limits that keep a compiled route sound in the game: the total length must
// fit the run's counters with plenty to spare, and a runaway `repeat` must
// not eat the builder's memory. Both lie far beyond any hand-made route.
enum : long {
    kRouteTextMaxEntries = 65536,
    kRouteTextMaxMetres = 1000000,
};

// Compiles route text into binary route data (replacing *binary). Returns 0;
// kErrParam for a null output, a value out of its range or a route beyond the
// limits above; kErrFormat for anything that is not the grammar (unknown
// keyword or field, missing or repeated field, trailing words, unbalanced
// repeat/end). On failure *error (when not null) reads "line N: reason" and
// *binary is left empty.
short RouteText_Compile(const std::string& text, std::vector<unsigned char>* binary,
                        std::string* error);

// Turns binary route data back into route text, one `road` or `sign` line per
// entry (no `repeat`), headed by a comment with the entry count and length.
// Returns 0, kErrParam for a null output, or kErrFormat when the data is not
// exactly a count followed by that many entries (*error says why).
short RouteText_Decompile(const std::vector<unsigned char>& binary, std::string* text,
                          std::string* error);

#endif
