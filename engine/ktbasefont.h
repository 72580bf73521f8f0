// The engine's built-in console font: 256 character cells of 6x8 pixels laid
// out as a 16x16 grid in one 96x128 byte image, ready to be cut into glyphs
// by KtFont. Character code c sits in cell (c mod 16, c div 16).
//
// The glyphs are drawn in a 5x7 box (capitals and digits in rows 0-6, the
// descenders of g, j, p, q, y and the underscore in row 7); column 5 of every
// cell stays blank so that characters set side by side keep one pixel apart.
// Codes 0x21-0x7F are ASCII (0x7F is a small house), 0xA1-0xDF the half-width
// katakana of JIS X 0201, 0xFD a heart, 0xFE a note and 0xFF the solid block
// the console uses as its cursor. Every other cell is blank.
#ifndef VANTOR_ENGINE_KTBASEFONT_H
#define VANTOR_ENGINE_KTBASEFONT_H

constexpr int kKtBaseFontImageWidth = 96;
constexpr int kKtBaseFontImageHeight = 128;
constexpr int kKtBaseFontCellWidth = 6;
constexpr int kKtBaseFontCellHeight = 8;
constexpr int kKtBaseFontCodeCount = 256;

constexpr unsigned char kKtBaseFontInk = 255;
constexpr unsigned char kKtBaseFontBackground = 0;

// Fills all 96x128 bytes of the image (row-major, 96 bytes per row):
// kKtBaseFontInk where a glyph has ink, kKtBaseFontBackground elsewhere.
void KtBaseFont_BuildImage(unsigned char image[kKtBaseFontImageWidth * kKtBaseFontImageHeight]);

#endif
