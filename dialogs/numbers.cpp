// Numbers as the dialogs' edits show and take them. The syntax is checked
// here, character by character; the C library only converts a text already
// known to be one number, so its laxness (hex, "inf", a prefix of the text)
// never reaches a user, and its locale's decimal point is mended both ways.
#include "dialogs/numbers.h"

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// strnlen, which not every C library of ours declares.
size_t BoundedLength(const char *text, size_t bound)
{
    size_t length = 0;
    while (length < bound && text[length])
        ++length;
    return length;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The number inside text without its surrounding blanks, or why there is
// none: too long, or nothing but blanks.
NumberText Trim(const char *text, const char **begin, const char **end)
{
    if (!text)
        return NumberEmpty;
    size_t length = BoundedLength(text, kNumberTextMax + 1);
    if (length > kNumberTextMax)
        return NumberTooLong;
    const char *b = text;
    const char *e = text + length;
    while (b < e && IsBlank(*b))
        ++b;
    while (e > b && IsBlank(e[-1]))
        --e;
    if (b == e)
        return NumberEmpty;
    *begin = b;
    *end = e;
    return NumberOk;
}

const char *SkipDigits(const char *p, const char *end)
{
    while (p < end && IsDigit(*p))
        ++p;
    return p;
}

// The C library's decimal point when it is not '.', else null.
const char *LocaleDecimalPoint()
{
    const lconv *conventions = std::localeconv();
    if (!conventions || !conventions->decimal_point || !conventions->decimal_point[0] ||
        std::strcmp(conventions->decimal_point, ".") == 0)
        return nullptr;
    return conventions->decimal_point;
}

// Replaces the first `from` in text (size bytes) by `to`; 0 when it does not fit.
int32_t ReplaceFirst(char *text, size_t size, const char *from, const char *to)
{
    char *at = std::strstr(text, from);
    if (!at)
        return 1;
    size_t fromLength = std::strlen(from);
    size_t toLength = std::strlen(to);
    size_t tail = std::strlen(at + fromLength);
    if (static_cast<size_t>(at - text) + toLength + tail + 1 > size)
        return 0;
    std::memmove(at + toLength, at + fromLength, tail + 1);
    std::memcpy(at, to, toLength);
    return 1;
}

// A checked decimal text [begin, end) as a double.
NumberText ConvertDouble(const char *begin, const char *end, double *value)
{
    char token[kNumberTextMax + 8];
    size_t length = static_cast<size_t>(end - begin);
    std::memcpy(token, begin, length);
    token[length] = 0;
    char *stop = nullptr;
    double converted = std::strtod(token, &stop);
    if (stop != token + length) {
        // The library reads its locale's decimal point instead of '.'.
        const char *point = LocaleDecimalPoint();
        if (!point || !ReplaceFirst(token, sizeof token, ".", point))
            return NumberNotANumber;
        converted = std::strtod(token, &stop);
        if (*stop != 0)
            return NumberNotANumber;
    }
    if (std::isinf(converted) || std::isnan(converted))
        return NumberOutOfRange;
    *value = converted;
    return NumberOk;
}

// One conversion of a format, located.
struct FormatParts {
    FormatArgument Argument;
    size_t ConversionBegin;  // its %
    size_t ConversionEnd;    // one past its letter
};

constexpr size_t kMaxFlags = 5;
constexpr size_t kMaxDigits = 2;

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

uint32_t FieldBytes(const ControlField &field)
{
    switch (field.Kind) {
    case FieldKind::Int32:
    case FieldKind::Float:
        return 4;
    case FieldKind::Flag:
        return 1;
    case FieldKind::Double:
        return 8;
    case FieldKind::Text:
        return field.Size;
    }
    return 0;
}

template <typename T>
T Load(const void *state, uint32_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const char *>(state) + offset, sizeof value);
    return value;
}

template <typename T>
void Store(void *state, uint32_t offset, T value)
{
    std::memcpy(static_cast<char *>(state) + offset, &value, sizeof value);
}

}  // namespace

const char *NumberTextName(NumberText status)
{
    switch (status) {
#define CMM_NUMBER_TEXT_NAME(name, text) \
    case name:                           \
        return text;
        CMM_NUMBER_TEXTS(CMM_NUMBER_TEXT_NAME)
#undef CMM_NUMBER_TEXT_NAME
    }
    return "unknown";
}

NumberText ParseDouble(const char *text, double *value)
{
    const char *begin = nullptr;
    const char *end = nullptr;
    NumberText trimmed = Trim(text, &begin, &end);
    if (trimmed != NumberOk)
        return trimmed;
    const char *p = begin;
    if (*p == '+' || *p == '-')
        ++p;
    const char *whole = p;
    p = SkipDigits(p, end);
    size_t digits = static_cast<size_t>(p - whole);
    if (p < end && *p == '.') {
        const char *fraction = ++p;
        p = SkipDigits(p, end);
        digits += static_cast<size_t>(p - fraction);
    }
    if (digits == 0)
        return NumberNotANumber;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        const char *exponent = p;
        p = SkipDigits(p, end);
        if (p == exponent)
            return NumberNotANumber;
    }
    if (p != end)
        return NumberNotANumber;
    return ConvertDouble(begin, end, value);
}

NumberText ParseFloat(const char *text, float *value)
{
    double parsed = 0;
    NumberText status = ParseDouble(text, &parsed);
    if (status != NumberOk)
        return status;
    if (std::fabs(parsed) > FLT_MAX)
        return NumberOutOfRange;
    *value = static_cast<float>(parsed);
    return NumberOk;
}

NumberText ParseInt(const char *text, int32_t *value)
{
    const char *begin = nullptr;
    const char *end = nullptr;
    NumberText trimmed = Trim(text, &begin, &end);
    if (trimmed != NumberOk)
        return trimmed;
    const char *p = begin;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    if (p == end)
        return NumberNotANumber;
    // Syntax first, so "99999999999x" is not a number rather than too big.
    int64_t magnitude = 0;
    bool tooBig = false;
    for (; p < end; ++p) {
        if (!IsDigit(*p))
            return NumberNotANumber;
        if (!tooBig)
            magnitude = magnitude * 10 + (*p - '0');
        tooBig = tooBig || magnitude > int64_t{INT32_MAX} + 1;
    }
    if (tooBig || magnitude > int64_t{INT32_MAX} + (negative ? 1 : 0))
        return NumberOutOfRange;
    *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return NumberOk;
}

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
    char piece[512];
    int written = std::snprintf(piece, sizeof piece, conversion, value);
    if (written < 0 || static_cast<size_t>(written) >= sizeof piece)
        return 0;
    if (const char *point = LocaleDecimalPoint())
        if (!ReplaceFirst(piece, sizeof piece, point, "."))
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
    char piece[128];
    int written = std::snprintf(piece, sizeof piece, conversion, static_cast<int>(value));
    if (written < 0 || static_cast<size_t>(written) >= sizeof piece)
        return 0;
    return Assemble(buffer, size, format, parts, piece);
}

int32_t CheckControlTable(const ControlField *table, int32_t count, size_t stateSize)
{
    for (int32_t i = 0; i < count; ++i) {
        const ControlField &field = table[i];
        uint64_t last = uint64_t{field.Offset} + FieldBytes(field);
        bool works = FieldBytes(field) > 0 && last <= stateSize;
        switch (field.Kind) {
        case FieldKind::Int32:
            works = works && NumberFormatArgument(field.Format) == FormatArgument::Int;
            break;
        case FieldKind::Float:
        case FieldKind::Double:
            works = works && NumberFormatArgument(field.Format) == FormatArgument::Double;
            break;
        case FieldKind::Text:
            works = works && field.Size <= kTextFieldMax;
            break;
        case FieldKind::Flag:
            break;
        }
        if (!works)
            return i;
    }
    return -1;
}

int32_t FieldText(const ControlField &field, const void *state, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    switch (field.Kind) {
    case FieldKind::Int32:
        return FormatInt(buffer, size, field.Format, Load<int32_t>(state, field.Offset));
    case FieldKind::Float:
        return FormatDouble(buffer, size, field.Format, Load<float>(state, field.Offset));
    case FieldKind::Double:
        return FormatDouble(buffer, size, field.Format, Load<double>(state, field.Offset));
    case FieldKind::Text: {
        if (field.Size == 0)
            return 0;
        const char *text = static_cast<const char *>(state) + field.Offset;
        size_t length = BoundedLength(text, field.Size - 1);
        if (length >= size)
            return 0;
        std::memcpy(buffer, text, length);
        buffer[length] = 0;
        return static_cast<int32_t>(length);
    }
    case FieldKind::Flag:
        break;
    }
    return 0;
}

NumberText ReadFieldText(const ControlField &field, const char *text, void *state)
{
    switch (field.Kind) {
    case FieldKind::Int32: {
        int32_t value = 0;
        NumberText status = ParseInt(text, &value);
        if (status == NumberOk && state)
            Store(state, field.Offset, value);
        return status;
    }
    case FieldKind::Float: {
        float value = 0;
        NumberText status = ParseFloat(text, &value);
        if (status == NumberOk && state)
            Store(state, field.Offset, value);
        return status;
    }
    case FieldKind::Double: {
        double value = 0;
        NumberText status = ParseDouble(text, &value);
        if (status == NumberOk && state)
            Store(state, field.Offset, value);
        return status;
    }
    case FieldKind::Text: {
        if (!state || field.Size == 0)
            return NumberOk;
        char *destination = static_cast<char *>(state) + field.Offset;
        size_t length = text ? BoundedLength(text, field.Size - 1) : 0;
        if (length)
            std::memcpy(destination, text, length);
        std::memset(destination + length, 0, field.Size - length);
        return NumberOk;
    }
    case FieldKind::Flag:
        break;
    }
    return NumberNotANumber;
}

int32_t FieldFlag(const ControlField &field, const void *state)
{
    return Load<uint8_t>(state, field.Offset) != 0;
}

void StoreFieldFlag(const ControlField &field, int32_t checked, void *state)
{
    Store<uint8_t>(state, field.Offset, checked ? 1 : 0);
}
