// Numbers as the dialogs' edits show them: one conversion of a checked
// format, with the C library's locale's decimal point mended back to '.'.
#include "dialogs/numbers.h"

#include <cstdio>
#include <cstring>

namespace {

// Writes one number through a printf format that may carry literal text around it, and refuses
// rather than truncates. FormatDouble and FormatInt first let SplitFormat locate the single
// conversion and name the argument it takes; a mismatch ends there with an empty buffer. The
// conversion's own text alone goes to snprintf, and Assemble then sets the result between the
// format's literal parts. No state is kept between calls.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One conversion of a format, located.
struct FormatParts {
    FormatArgument Argument;
    size_t ConversionBegin;  // its %
    size_t ConversionEnd;    // one past its letter
};

// With these limits the longest accepted conversion has 13 characters: %, five flags, two width
// digits, a point, two precision digits, l and the letter. The 16-byte conversion buffers rely on
// that.
constexpr size_t kMaxFlags = 5;
constexpr size_t kMaxDigits = 2;

// Argument stays Invalid on every early return and is set only once the whole format has been
// scanned, so callers check it before using the positions. "X: %4.1f mm" gives Double with begin 3
// and end 8.
FormatParts SplitFormat(const char *format)
{
    FormatParts parts = {FormatArgument::Invalid, 0, 0};
    if (!format)
        return parts;
    int32_t conversions = 0;
    FormatArgument argument = FormatArgument::Invalid;
    size_t i = 0;
    while (format[i]) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        if (format[i + 1] == '%') {
            i += 2;
            continue;
        }
        size_t begin = i++;
        size_t count = 0;
        // Reads up to one flag more than allowed, so that the check below can tell six from five.
        // strchr also finds the terminator, hence the test of format[i] first.
        while (format[i] && std::strchr("-+ #0", format[i]) && count < kMaxFlags + 1)
            ++i, ++count;
        if (count > kMaxFlags)
            return parts;
        for (count = 0; IsDigit(format[i]); ++i)
            ++count;
        if (count > kMaxDigits)
            return parts;
        if (format[i] == '.') {
            ++i;
            for (count = 0; IsDigit(format[i]); ++i)
                ++count;
            if (count > kMaxDigits)
                return parts;
        }
        bool longModifier = format[i] == 'l';
        if (longModifier)
            ++i;
        char letter = format[i];
        // FormatInt passes a plain int, so 'l' before an integer letter is refused; before a
        // floating letter it changes nothing.
        if (letter && std::strchr("diuxXo", letter) && !longModifier)
            argument = FormatArgument::Int;
        else if (letter && std::strchr("fFeEgGaA", letter))
            argument = FormatArgument::Double;
        else
            return parts;
        ++i;
        if (++conversions > 1)
            return parts;
        parts.ConversionBegin = begin;
        parts.ConversionEnd = i;
    }
    if (conversions == 1)
        parts.Argument = argument;
    return parts;
}

// Appends the literal text [from, to) of a format, "%%" as '%'.
bool AppendLiteral(char *buffer, size_t size, size_t *at, const char *from, const char *to)
{
    while (from < to) {
        if (*from == '%')
            ++from;  // the first of "%%"; a lone '%' never reaches here
        if (*at + 1 >= size)
            return false;
        buffer[(*at)++] = *from++;
    }
    return true;
}

// The whole format with the conversion's own text replaced by piece.
int32_t Assemble(char *buffer, size_t size, const char *format, const FormatParts &parts,
                 const char *piece)
{
    size_t at = 0;
    size_t pieceLength = std::strlen(piece);
    bool fits = AppendLiteral(buffer, size, &at, format, format + parts.ConversionBegin);
    if (fits && at + pieceLength < size) {
        std::memcpy(buffer + at, piece, pieceLength);
        at += pieceLength;
    } else {
        fits = false;
    }
    fits = fits && AppendLiteral(buffer, size, &at, format + parts.ConversionEnd,
                                 format + std::strlen(format));
    // Part of the text may already be in the buffer, so it is emptied again.
    if (!fits) {
        buffer[0] = 0;
        return 0;
    }
    buffer[at] = 0;
    return static_cast<int32_t>(at);
}

// The conversion of format alone, as a format of its own.
bool CopyConversion(const char *format, const FormatParts &parts, char *conversion, size_t size)
{
    size_t length = parts.ConversionEnd - parts.ConversionBegin;
    if (length + 1 > size)
        return false;
    std::memcpy(conversion, format + parts.ConversionBegin, length);
    conversion[length] = 0;
    return true;
}

}  // namespace

FormatArgument NumberFormatArgument(const char *format)
{
    return SplitFormat(format).Argument;
}

int32_t FormatDouble(char *buffer, size_t size, const char *format, double value)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    FormatParts parts = SplitFormat(format);
    char conversion[16];
    if (parts.Argument != FormatArgument::Double || !CopyConversion(format, parts, conversion, sizeof conversion))
        return 0;
    // Room for the longest case: the largest double under "%+.99f" takes a sign, 309 digits, the
    // point and 99 decimals, 410 characters.
    char piece[512];
    int written = std::snprintf(piece, sizeof piece, conversion, value);
    if (written < 0 || static_cast<size_t>(written) >= sizeof piece)
        return 0;
    // Mended before assembly, so that the format's literal text is left alone.
    if (!cmm::MendDecimalPoint(piece, sizeof piece, false))
        return 0;
    return Assemble(buffer, size, format, parts, piece);
}

int32_t FormatInt(char *buffer, size_t size, const char *format, int32_t value)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    FormatParts parts = SplitFormat(format);
    char conversion[16];
    if (parts.Argument != FormatArgument::Int || !CopyConversion(format, parts, conversion, sizeof conversion))
        return 0;
    // Width and precision end at 99, so a sign or a 0x prefix still fits.
    char piece[128];
    int written = std::snprintf(piece, sizeof piece, conversion, static_cast<int>(value));
    if (written < 0 || static_cast<size_t>(written) >= sizeof piece)
        return 0;
    return Assemble(buffer, size, format, parts, piece);
}
