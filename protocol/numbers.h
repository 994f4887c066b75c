// The one reader of numbers in the tree: the controller's replies, the
// dialogs' edits, the control channel and the command lines of cmmhost,
// armsim and armsimctl all read through it. Platform-free.
//
// Two rules, on one syntax. A number is decimal: an optional sign, digits
// with at most one '.' (".5" and "5." included) and, for a fraction, an
// optional exponent ("1e3", "1.5E-2"); always '.', whatever the C library's
// locale; never hexadecimal, "inf" or "nan". A value out of its type's range
// (or not finite) is refused under both rules.
//  - AsC: as C's "%d" and "%f" read it, where the behaviour described is
//    theirs (the controller's replies, the dialogs' edits): leading white
//    space skipped, as many characters as form a number, the rest left for
//    whatever reads next ("12abc" is 12).
//  - Whole: the whole text is one number, blanks (spaces and tabs) around
//    it allowed and nothing else (command lines: "12abc", "" and "1 2" are
//    refused), at most kNumberTextMax characters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cmm {

enum class NumberRule { AsC, Whole };

// Longest text Whole reads; a longer one is refused rather than cut.
constexpr std::size_t kNumberTextMax = 63;

// Why a text was taken or refused.
#define CMM_NUMBER_TEXTS(X)             \
    X(NumberOk, "a number")             \
    X(NumberEmpty, "empty")             \
    X(NumberNotANumber, "not a number") \
    X(NumberOutOfRange, "out of range") \
    X(NumberTooLong, "too long")

enum NumberText : int32_t {
#define CMM_NUMBER_TEXT_ENUM(name, text) name,
    CMM_NUMBER_TEXTS(CMM_NUMBER_TEXT_ENUM)
#undef CMM_NUMBER_TEXT_ENUM
};

// What a NumberText says, in words ("not a number").
const char *NumberTextName(NumberText status);

// The length of the decimal number at the start of text (no white space
// skipped): [sign] digits [. digits] and, with fraction, [e [sign] digits];
// at least one digit before the exponent. 0 when there is none.
std::size_t DecimalLength(const char *text, bool fraction);

// Mends a number text in text (size bytes) between '.' and the C library's
// locale, whose conversions read and write its own decimal point: with
// toLocale the first '.' becomes the locale's point, else the locale's
// point becomes '.'. False when the mended text would not fit; true when
// it fits or nothing needs mending.
bool MendDecimalPoint(char *text, std::size_t size, bool toLocale);

// Reads numbers, characters and words from a terminated text the way
// sscanf's conversions do (the AsC rule): each skips leading white space
// (except Char, like %c), reads as much as its conversion takes and leaves
// the rest for the next one. A conversion that fails leaves the position
// where it was. On top of C: a value out of its type's range, or not
// finite, is refused, and a word is cut to its field but consumed whole.
class Scanner {
public:
    explicit Scanner(const char *text) : at_(text) {}

    void SkipSpace();
    // What is left.
    const char *Rest() const { return at_; }

    // %ld / %d / %u: decimal, never octal; a sign is taken as C takes it
    // (for %u a minus wraps, as strtoul does). Magnitudes above 0xFFFFFFFF
    // are refused, whatever the type. A width takes at most that many
    // characters, as "%2d" does.
    bool Long(long *value, long low, long high, std::size_t width = 0)
    {
        return ReadLong(value, low, high, width) == NumberOk;
    }
    bool Int32(int32_t *value);
    bool Unsigned(uint32_t *value);
    // %lf / %f.
    bool Double(double *value) { return ReadDouble(value) == NumberOk; }
    bool Float(float *value) { return ReadFloat(value) == NumberOk; }
    // %1d: white space skipped, then one decimal digit.
    bool Digit(int32_t *value);
    // %c: the next character, white space included.
    bool Char(char *value);
    // %s into a field of size characters with its NUL (null: %*s). A word
    // longer than the field is cut, never spilled into what follows.
    bool Word(char *field, std::size_t size);

    // The same conversions, saying why one failed.
    NumberText ReadLong(long *value, long low, long high, std::size_t width = 0);
    NumberText ReadDouble(double *value);
    NumberText ReadFloat(float *value);
    // An unsigned number of up to 64 bits, no sign, in base: 10; 16,
    // hexadecimal digits with or without "0x" (as "%lx" reads them); or 0,
    // decimal, or hexadecimal after "0x" (never octal).
    NumberText ReadUnsigned64(uint64_t *value, int base);

private:
    NumberText Integer(long long *value, std::size_t width);

    const char *at_;
};

// One number from text under a rule; value is written only when NumberOk.
// A null text is NumberEmpty.
NumberText ReadDouble(const char *text, NumberRule rule, double *value);
NumberText ReadFloat(const char *text, NumberRule rule, float *value);
NumberText ReadLong(const char *text, NumberRule rule, long low, long high, long *value);
NumberText ReadInt32(const char *text, NumberRule rule, int32_t *value);
NumberText ReadUnsigned64(const char *text, NumberRule rule, int base, uint64_t *value);

}  // namespace cmm
