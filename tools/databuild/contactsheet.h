// The contact sheet: one PNG for reviewing the game's art. It shows every
// image of the archive at 1x and at 2x (the 2x view with the named cells of
// data/cells.txt outlined and labelled), each of the five colour themes as
// swatches and as a run's scenery drawn the way the game draws it, and the
// whole palette with its indices.
#ifndef VANTOR_TOOLS_DATABUILD_CONTACTSHEET_H
#define VANTOR_TOOLS_DATABUILD_CONTACTSHEET_H

#include <string>

// Reads the sources under dataDir and writes the sheet to outPath (RGB
// PNG). Problems that do not stop the sheet (a cell outside its image, a
// cell of an image not in the manifest, no cells.txt) are collected in
// *warnings, one line each. Returns 0 or the failing step's code with a
// message in *error.
short ContactSheet_Write(const std::string& dataDir, const std::string& outPath,
                         std::string* warnings, std::string* error);

#endif
