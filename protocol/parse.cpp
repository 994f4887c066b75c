// Reply parsers. Each works on a bounded copy of the text and converts one
// white-space separated token at a time, so a long, short or garbled reply
// can only end the parse early.
#include "protocol/parse.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cmm {

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Walks the tokens of a text held in a bounded, terminated buffer.
class Tokens {
public:
    Tokens(const char *text, char *buffer, std::size_t size)
    {
        std::size_t n = 0;
        if (text)
            while (n + 1 < size && text[n] != '\0')
                ++n;
        std::memcpy(buffer, text ? text : "", n);
        buffer[n] = '\0';
        at_ = buffer;
    }

    // The next token, terminated in place; null at the end of the text.
    char *Next()
    {
        while (IsSpace(*at_))
            ++at_;
        if (*at_ == '\0')
            return nullptr;
        char *start = at_;
        while (*at_ != '\0' && !IsSpace(*at_))
            ++at_;
        if (*at_ != '\0')
            *at_++ = '\0';
        return start;
    }

private:
    char *at_;
};

bool ToDouble(const char *token, double *value)
{
    if (!token)
        return false;
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(token, &end);
    if (end == token || *end != '\0' || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

bool ToFloat(const char *token, float *value)
{
    double v;
    if (!ToDouble(token, &v) || std::fabs(v) > 3.4e38)
        return false;
    *value = static_cast<float>(v);
    return true;
}

bool ToLong(const char *token, long *value, long low, long high)
{
    if (!token)
        return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(token, &end, 10);
    if (end == token || *end != '\0' || errno == ERANGE || v < low || v > high)
        return false;
    *value = v;
    return true;
}

bool ToInt32(const char *token, int32_t *value)
{
    long v;
    if (!ToLong(token, &v, INT32_MIN, INT32_MAX))
        return false;
    *value = static_cast<int32_t>(v);
    return true;
}

bool ToUnsigned(const char *token, uint32_t *value)
{
    if (!token || *token == '-')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(token, &end, 10);
    if (end == token || *end != '\0' || errno == ERANGE || v > 0xFFFFFFFFull)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// A word longer than the field is cut, never spilled into what follows.
void ToText(const char *token, char (&field)[kArmTextSize])
{
    std::size_t n = std::strlen(token);
    if (n >= kArmTextSize)
        n = kArmTextSize - 1;
    std::memcpy(field, token, n);
    field[n] = '\0';
}

}  // namespace

bool ParseLinkReply(const char *text, LinkReply *out)
{
    char buffer[33];
    Tokens tokens(text, buffer, sizeof buffer);
    long baud = 0, bits = 0, stop = 0;
    char *parity;
    if (!ToLong(tokens.Next(), &baud, 0, 100000000))
        return false;
    parity = tokens.Next();
    if (!parity || parity[1] != '\0')
        return false;
    if (!ToLong(tokens.Next(), &bits, 0, 99) || !ToLong(tokens.Next(), &stop, 0, 9))
        return false;
    out->Baud = baud;
    out->Parity = parity[0];
    out->DataBits = static_cast<int>(bits);
    out->StopBits = static_cast<int>(stop);
    return true;
}

int ParseSampleReply(const char *text, SampleReply *out)
{
    char buffer[kSampleTextMax + 1];
    Tokens tokens(text, buffer, sizeof buffer);
    *out = SampleReply{};
    if (!ToUnsigned(tokens.Next(), &out->Status))
        return 0;
    double *fields[] = {&out->X, &out->Y, &out->Z, &out->Value4, &out->Value5, &out->Value6};
    int count = 1;
    for (double *field : fields) {
        if (!ToDouble(tokens.Next(), field))
            return count;
        ++count;
    }
    double skipped;
    if (!ToDouble(tokens.Next(), &skipped))
        return count;
    ++count;
    if (!ToDouble(tokens.Next(), &out->Temperature))
        return count;
    return count + 1;
}

int ParseArmInfoReply(const char *text, ArmInfoReply *io)
{
    char buffer[kArmInfoTextMax + 1];
    Tokens tokens(text, buffer, sizeof buffer);
    int count = 0;
    // Tokens 2 to 6, 8, 9, 11 and 12 are words the driver skips.
    auto skip = [&](int n) {
        for (int i = 0; i < n; ++i) {
            if (!tokens.Next())
                return false;
            ++count;
        }
        return true;
    };
    auto take = [&](bool converted) {
        if (converted)
            ++count;
        return converted;
    };

    if (!take(ToUnsigned(tokens.Next(), &io->Status)) || !skip(5) ||
        !take(ToFloat(tokens.Next(), &io->VersionNumber)) || !skip(2))
        return count;
    char *identity = tokens.Next();
    if (!identity)
        return count;
    ToText(identity, io->Identity);
    ++count;
    if (!skip(2))
        return count;
    char *date = tokens.Next();
    if (!date)
        return count;
    ToText(date, io->CalibrationDate);
    ++count;
    if (!take(ToInt32(tokens.Next(), &io->SwitchFlags)) ||
        !take(ToFloat(tokens.Next(), &io->UnitScale)) ||
        !take(ToFloat(tokens.Next(), &io->Discarded)))
        return count;
    for (auto &probe : io->ProbeTips)
        for (float &axis : probe)
            if (!take(ToFloat(tokens.Next(), &axis)))
                return count;
    if (!take(ToInt32(tokens.Next(), &io->CurrentProbe)) ||
        !take(ToFloat(tokens.Next(), &io->CalibrationError)))
        return count;
    for (float &value : io->Further)
        if (!take(ToFloat(tokens.Next(), &value)))
            return count;
    return count;
}

int32_t ControllerVersion(float number)
{
    double scaled = std::ceil(static_cast<double>(number) * 99.9);
    if (!(scaled >= INT32_MIN && scaled <= INT32_MAX))
        return 0;
    return static_cast<int32_t>(scaled);
}

bool ParseModelNumber(const char *identity, int32_t *model)
{
    char text[kArmTextSize];
    std::size_t n = 0;
    while (identity && n + 1 < sizeof text && identity[n] != '\0')
        ++n;
    std::memcpy(text, identity ? identity : "", n);
    text[n] = '\0';
    int value = 0;
    int read = std::strncmp(text, "SA", 2) == 0 ? std::sscanf(text + 2, "%*2d-%2d", &value)
                                                : std::sscanf(text, "%*1s%*2d-%2d", &value);
    if (read != 1)
        return false;
    *model = value;
    return true;
}

namespace {

// The text of answer within its first limit bytes, up to a NUL.
std::size_t BoundedLength(const char *answer, std::size_t length, std::size_t limit)
{
    std::size_t n = 0;
    const std::size_t end = length < limit ? length : limit;
    if (answer)
        while (n < end && answer[n] != '\0')
            ++n;
    return n;
}

std::size_t CopyOut(const char *from, std::size_t n, char *out, std::size_t size)
{
    if (!out || size == 0)
        return 0;
    if (n > size - 1)
        n = size - 1;
    if (n)
        std::memcpy(out, from, n);
    out[n] = '\0';
    return n;
}

}  // namespace

std::size_t ErrorLogText(const char *answer, std::size_t length, char *out, std::size_t size)
{
    return CopyOut(answer, BoundedLength(answer, length, kErrorLogChars), out, size);
}

std::size_t StatsLogText(const char *answer, std::size_t length, char *out, std::size_t size)
{
    const std::size_t n = BoundedLength(answer, length, kStatsLogChars);
    const void *blank = n ? std::memchr(answer, ' ', n) : nullptr;
    if (!blank)
        return CopyOut(answer, n, out, size);
    const std::size_t after = static_cast<const char *>(blank) - answer + 1;
    return CopyOut(answer + after, n - after, out, size);
}

int ParseCalibrationReply(const char *text, CalibrationReply *out)
{
    *out = CalibrationReply{};
    if (!text)
        return -1;
    char work[kCalibrationTextMax + 1] = {};
    std::strncpy(work, text, kCalibrationTextMax);
    if (std::sscanf(work, "%u", &out->Status) != 1)
        return -1;
    const int read =
        std::sscanf(work, "%*d %f %f %f %f", &out->Error, &out->Tip[0], &out->Tip[1], &out->Tip[2]);
    return read < 0 ? 0 : read;
}

}  // namespace cmm
