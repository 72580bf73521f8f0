// QString: a growable zero-terminated text, built piece by piece for the
// route selection, the hall of fame and the replay upload. The block grows
// in steps of 256 bytes and always has room for the terminating zero.
//
// Running out of memory keeps the old text: Copy and Cat then return
// kErrNoMem and set the sticky Failed() flag (the operators, which cannot
// return a code, set the flag alone). A successful Copy replaces the whole
// text and clears the flag. Sizes are ints: a text that would need a block
// beyond INT_MAX bytes is refused the same way.
//
// The source of Copy and Cat may point into the string's own text (s += s,
// s.Copy(s + 1, n)): the old block is released only after the bytes have
// been taken from it.
#ifndef VANTOR_COMMON_QSTRING_H
#define VANTOR_COMMON_QSTRING_H

#include <cstdint>

class QString {
public:
    int32_t capacity;  // size of the text block in bytes; 0 while there is none
    char* text;        // the zero-terminated text, owned; null while empty
    char empty;        // a zero byte, handed out while there is no block

    QString();
    QString(const QString& other);
    virtual ~QString();

    // Replaces the text with `length` bytes of `source` (a null source or a
    // negative length counts as 0). Returns 0 or kErrNoMem.
    short Copy(const char* source, int length);
    // Appends `length` bytes of `source`; nothing for a null source or a
    // length below 1. Returns 0 or kErrNoMem.
    short Cat(const char* source, int length);

    QString& operator=(const char* source);
    QString& operator=(const QString& other);
    QString& operator+=(const char* source);
    QString& operator+=(const QString& other);

    // The text; never null (the empty byte stands in while there is no block).
    operator const char*() const { return text != nullptr ? text : &empty; }

    bool Failed() const { return failed; }

private:
    bool failed;

    int CurrentLength() const;
    // Installs a new block of `newCapacity` bytes holding `keep` bytes of the
    // current text followed by `length` bytes of `source` and a zero.
    short Rebuild(int32_t newCapacity, int keep, const char* source, int length);
};

#endif
