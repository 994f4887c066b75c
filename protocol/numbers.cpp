// The number reader. The syntax is checked here, character by character;
// the C library only converts a text already known to be one decimal
// number, so its laxness (hexadecimal, "inf", its locale's decimal point)
// never reaches a reply, an edit or a command line.
#include "protocol/numbers.h"

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace cmm {
namespace {

// Spelled out rather than taken from isspace, so that the set does not change with the C library's
// locale.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Narrower than IsSpace: WholeText trims only these two, so under Whole " 5 " is a number while
// "5\n" is not.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The value 0 to 15, or -1 for any other character, the terminating NUL included; ReadUnsigned64
// relies on that to stop at the end of the text.
int HexDigit(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A longer decimal text is out of every range read here.
constexpr std::size_t kDecimalMax = 400;

// Replaces the first `from` in text (size bytes) by `to`; false when it
// does not fit.
bool ReplaceFirst(char *text, std::size_t size, const char *from, const char *to)
{
    char *at = std::strstr(text, from);
    // Nothing to replace counts as success: a number such as "42" has no point to change.
    if (!at)
        return true;
    const std::size_t fromLength = std::strlen(from);
    const std::size_t toLength = std::strlen(to);
    const std::size_t tail = std::strlen(at + fromLength);
    // What must fit is the part before the match, the new text, the part after it and the NUL.
    if (static_cast<std::size_t>(at - text) + toLength + tail + 1 > size)
        return false;
    // The tail moves first, its NUL included, because a longer replacement would otherwise
    // overwrite its start; the two ranges may overlap, hence memmove.
    std::memmove(at + toLength, at + fromLength, tail + 1);
    std::memcpy(at, to, toLength);
    return true;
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

// The n characters at text, known to be one decimal number, as a double.
NumberText Convert(const char *text, std::size_t n, double *value)
{
    // The caller keeps n within kDecimalMax; the spare bytes take the NUL and a locale's decimal
    // point that is longer than one byte.
    char number[kDecimalMax + 8];
    std::memcpy(number, text, n);
    number[n] = '\0';
    char *stop = nullptr;
    double converted = std::strtod(number, &stop);
    if (stop != number + n) {
        // The library reads its locale's decimal point instead of '.'.
        if (!LocaleDecimalPoint() || !MendDecimalPoint(number, sizeof number, true))
            return NumberNotANumber;
        converted = std::strtod(number, &stop);
        // The mended text may differ in length from n, so the end is recognised by its NUL: with a
        // decimal comma "3.5" first stops after the 3, then is read whole as "3,5".
        if (*stop != '\0')
            return NumberNotANumber;
    }
    // strtod gives an infinity for a number too large, such as "1e999"; one too small, such as
    // "1e-999", passes as zero or nearly zero.
    if (!std::isfinite(converted))
        return NumberOutOfRange;
    *value = converted;
    return NumberOk;
}

// Whole: the text without the blanks around it, copied into buffer, or
// why there is no number in it.
NumberText WholeText(const char *text, char (&buffer)[kNumberTextMax + 1])
{
    if (!text)
        return NumberEmpty;
    std::size_t length = 0;
    // Counting stops one past the limit, so an overlong text is not walked to its end. Surrounding
    // blanks count towards the length.
    while (length <= kNumberTextMax && text[length] != '\0')
        ++length;
    if (length > kNumberTextMax)
        return NumberTooLong;
    const char *begin = text;
    const char *end = text + length;
    while (begin < end && IsBlank(*begin))
        ++begin;
    while (end > begin && IsBlank(end[-1]))
        --end;
    if (begin == end)
        return NumberEmpty;
    // Other white space is no blank: the scanner must not skip it.
    if (IsSpace(*begin))
        return NumberNotANumber;
    std::memcpy(buffer, begin, static_cast<std::size_t>(end - begin));
    buffer[end - begin] = '\0';
    return NumberOk;
}

// One conversion of the scanner over text under rule, into value only when
// it succeeds. Under Whole the syntax is checked first (so "99999999999x"
// is not a number rather than too big), then the conversion must take the
// whole text.
template <typename Number, typename Read>
NumberText ReadOne(const char *text, NumberRule rule, int syntax, Number *value, Read read)
{
    Number v{};
    NumberText status = NumberOk;
    char buffer[kNumberTextMax + 1];
    // AsC reads from the front and leaves the rest unexamined: "12abc" gives 12, which Whole
    // refuses.
    if (rule == NumberRule::AsC) {
        if (!text)
            return NumberEmpty;
        Scanner scan(text);
        status = read(scan, &v);
    } else {
        status = WholeText(text, buffer);
        if (status != NumberOk)
            return status;
        if (syntax >= 0 && DecimalLength(buffer, syntax != 0) != std::strlen(buffer))
            return NumberNotANumber;
        Scanner scan(buffer);
        status = read(scan, &v);
        // For kOwnSyntax this is the only check that nothing follows the number, as the syntax
        // check above is skipped.
        if (status == NumberOk && *scan.Rest() != '\0')
            status = NumberNotANumber;
    }
    if (status == NumberOk)
        *value = v;
    return status;
}

// The first two become DecimalLength's fraction argument; the negative one skips that check, since
// hexadecimal digits would fail it.
constexpr int kIntegerSyntax = 0, kFractionSyntax = 1, kOwnSyntax = -1;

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

// Measures the longest number at the very start of text, without skipping space. One digit on
// either side of the point is enough: ".5" and "5." count whole, while "-" and "." give 0.
std::size_t DecimalLength(const char *text, bool fraction)
{
    std::size_t n = 0;
    if (text[n] == '+' || text[n] == '-')
        ++n;
    std::size_t digits = 0;
    while (IsDigit(text[n]))
        ++n, ++digits;
    if (fraction && text[n] == '.') {
        ++n;
        while (IsDigit(text[n]))
            ++n, ++digits;
    }
    if (digits == 0)
        return 0;
    // An exponent belongs to the number only if it has a digit: "2e+3" has length 4, but "2e+" has
    // length 1 and leaves "e+" unread.
    if (fraction && (text[n] == 'e' || text[n] == 'E')) {
        std::size_t e = n + 1;
        if (text[e] == '+' || text[e] == '-')
            ++e;
        if (IsDigit(text[e])) {
            while (IsDigit(text[e]))
                ++e;
            n = e;
        }
    }
    return n;
}

bool MendDecimalPoint(char *text, std::size_t size, bool toLocale)
{
    const char *point = LocaleDecimalPoint();
    if (!point)
        return true;
    return toLocale ? ReplaceFirst(text, size, ".", point) : ReplaceFirst(text, size, point, ".");
}

// --- Scanner ----------------------------------------------------------------

void Scanner::SkipSpace()
{
    while (IsSpace(*at_))
        ++at_;
}

// The width counts the sign but not the space before it, and 0 means no limit: width 3 reads
// "12345" as 123 and leaves "45".
NumberText Scanner::Integer(long long *value, std::size_t width)
{
    SkipSpace();
    std::size_t n = DecimalLength(at_, false);
    if (width > 0 && n > width)
        n = width;
    // The width may have cut the number down to its sign, as "-5" with width 1.
    if (n == 0 || !IsDigit(at_[n - 1]))
        return NumberNotANumber;
    const bool negative = *at_ == '-';
    long long v = 0;
    for (const char *c = at_ + (*at_ == '+' || *at_ == '-'); c < at_ + n; ++c) {
        v = v * 10 + (*c - '0');
        // Tested after each digit, so v cannot overflow however many digits follow. The bound is
        // on the magnitude, so both signs reach 4294967295 and callers narrow the range
        // themselves.
        if (v > 0xFFFFFFFFll)
            return NumberOutOfRange;
    }
    at_ += n;
    *value = negative ? -v : v;
    return NumberOk;
}

NumberText Scanner::ReadLong(long *value, long low, long high, std::size_t width)
{
    const char *start = at_;
    long long v;
    const NumberText status = Integer(&v, width);
    if (status != NumberOk)
        return status;
    if (v < low || v > high) {
        // Integer has already moved past the number; going back leaves it, and the space before
        // it, to be read again.
        at_ = start;
        return NumberOutOfRange;
    }
    *value = static_cast<long>(v);
    return NumberOk;
}

bool Scanner::Int32(int32_t *value)
{
    long v;
    if (!Long(&v, INT32_MIN, INT32_MAX))
        return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// Accepts a minus sign and wraps modulo 2^32: "-1" gives 4294967295.
bool Scanner::Unsigned(uint32_t *value)
{
    long long v;
    if (Integer(&v, 0) != NumberOk)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

NumberText Scanner::ReadDouble(double *value)
{
    SkipSpace();
    const std::size_t n = DecimalLength(at_, true);
    if (n == 0)
        return NumberNotANumber;
    // Must precede Convert, which copies n characters into a fixed buffer without checking.
    if (n > kDecimalMax)
        return NumberOutOfRange;
    const NumberText status = Convert(at_, n, value);
    if (status == NumberOk)
        at_ += n;
    return status;
}

NumberText Scanner::ReadFloat(float *value)
{
    const char *start = at_;
    double v;
    const NumberText status = ReadDouble(&v);
    if (status != NumberOk)
        return status;
    // Tested before the cast, because converting a double beyond float's range is undefined.
    if (std::fabs(v) > FLT_MAX) {
        at_ = start;
        return NumberOutOfRange;
    }
    *value = static_cast<float>(v);
    return NumberOk;
}

NumberText Scanner::ReadUnsigned64(uint64_t *value, int base)
{
    SkipSpace();
    const char *p = at_;
    // "0x" is a prefix only with a hexadecimal digit after it; otherwise the 0 is read as a number
    // and the x stays.
    const bool prefixed = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0;
    unsigned radix = 10;
    // Base 16 needs no prefix and base 10 ignores one, reading "0x1F" as 0; with another base the
    // prefix decides.
    if (base != 10 && (prefixed || base == 16))
        radix = 16;
    if (radix == 16 && prefixed)
        p += 2;
    else if (*p == '+')
        ++p;
    uint64_t v = 0;
    const char *digits = p;
    for (int d; (d = HexDigit(*p)) >= 0 && static_cast<unsigned>(d) < radix; ++p) {
        // Tested before multiplying, as the product itself could wrap. In decimal,
        // 1844674407370955161 may still take a 5, which gives UINT64_MAX, but not a 6.
        if (v > (UINT64_MAX - static_cast<unsigned>(d)) / radix)
            return NumberOutOfRange;
        v = v * radix + static_cast<unsigned>(d);
    }
    if (p == digits)
        return NumberNotANumber;
    at_ = p;
    *value = v;
    return NumberOk;
}

// Takes a single digit even when more follow: "12" gives 1 and leaves "2".
bool Scanner::Digit(int32_t *value)
{
    SkipSpace();
    if (!IsDigit(*at_))
        return false;
    *value = *at_++ - '0';
    return true;
}

// Skips no space, unlike the other readers: a blank is returned as the character.
bool Scanner::Char(char *value)
{
    if (*at_ == '\0')
        return false;
    *value = *at_++;
    return true;
}

// A null field skips the word. Otherwise size must be at least 1, for the NUL.
bool Scanner::Word(char *field, std::size_t size)
{
    SkipSpace();
    if (*at_ == '\0')
        return false;
    std::size_t n = 0;
    while (at_[n] != '\0' && !IsSpace(at_[n]))
        ++n;
    if (field) {
        const std::size_t kept = n < size ? n : size - 1;
        std::memcpy(field, at_, kept);
        field[kept] = '\0';
    }
    // The whole word is consumed even when field kept only its first size - 1 characters, so the
    // next read does not start inside it.
    at_ += n;
    return true;
}

// --- one number under a rule --------------------------------------------------

NumberText ReadDouble(const char *text, NumberRule rule, double *value)
{
    return ReadOne(text, rule, kFractionSyntax, value,
                   [](Scanner &scan, double *v) { return scan.ReadDouble(v); });
}

NumberText ReadFloat(const char *text, NumberRule rule, float *value)
{
    return ReadOne(text, rule, kFractionSyntax, value,
                   [](Scanner &scan, float *v) { return scan.ReadFloat(v); });
}

NumberText ReadLong(const char *text, NumberRule rule, long low, long high, long *value)
{
    return ReadOne(text, rule, kIntegerSyntax, value,
                   [=](Scanner &scan, long *v) { return scan.ReadLong(v, low, high); });
}

NumberText ReadInt32(const char *text, NumberRule rule, int32_t *value)
{
    // Read into a local long, so that *value stays untouched on failure.
    long v = 0;
    const NumberText status = ReadLong(text, rule, INT32_MIN, INT32_MAX, &v);
    if (status == NumberOk)
        *value = static_cast<int32_t>(v);
    return status;
}

NumberText ReadUnsigned64(const char *text, NumberRule rule, int base, uint64_t *value)
{
    return ReadOne(text, rule, kOwnSyntax, value,
                   [=](Scanner &scan, uint64_t *v) { return scan.ReadUnsigned64(v, base); });
}

}  // namespace cmm
