// Reply parsers. Each works on a bounded copy of the text and converts it
// as C's conversions would, so a long, short or garbled reply can only end
// the parse early.
#include "protocol/parse.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "protocol/formats.h"
#include "protocol/numbers.h"

namespace cmm {

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A bounded, terminated copy of a reply.
void CopyBounded(const char *text, char *buffer, std::size_t size)
{
    std::size_t n = 0;
    if (text)
        while (n + 1 < size && text[n] != '\0')
            ++n;
    std::memcpy(buffer, text ? text : "", n);
    buffer[n] = '\0';
}

// The start of the next white-space separated field, terminated in place;
// null at the end of the text.
char *NextField(char **at)
{
    char *p = *at;
    while (IsSpace(*p))
        ++p;
    if (*p == '\0')
        return nullptr;
    char *start = p;
    while (*p != '\0' && !IsSpace(*p))
        ++p;
    if (*p != '\0')
        *p++ = '\0';
    *at = p;
    return start;
}

// A field converted as C's decimal conversions read it: the number at its
// start, whatever follows in the field ignored.
bool FieldDouble(const char *field, double *value)
{
    if (!field)
        return false;
    Scanner scan(field);
    return scan.Double(value);
}

bool FieldUnsigned(const char *field, uint32_t *value)
{
    if (!field)
        return false;
    Scanner scan(field);
    return scan.Unsigned(value);
}

}  // namespace

bool ParseLinkReply(const char *text, LinkReply *out)
{
    // "%ld %c %d %d": the blanks between the conversions skip any white
    // space, none included, and %c takes whatever character comes next.
    char buffer[33];
    CopyBounded(text, buffer, sizeof buffer);
    Scanner scan(buffer);
    long baud = 0, bits = 0, stop = 0;
    char parity = 0;
    if (!scan.Long(&baud, 0, 100000000))
        return false;
    scan.SkipSpace();
    if (!scan.Char(&parity) || !scan.Long(&bits, 0, 99) || !scan.Long(&stop, 0, 9))
        return false;
    out->Baud = baud;
    out->Parity = parity;
    out->DataBits = static_cast<int>(bits);
    out->StopBits = static_cast<int>(stop);
    return true;
}

int ParseSampleReply(const char *text, SampleReply *out)
{
    char buffer[kSampleTextMax + 1];
    CopyBounded(text, buffer, sizeof buffer);
    char *at = buffer;
    *out = SampleReply{};
    if (!FieldUnsigned(NextField(&at), &out->Status))
        return 0;
    double *fields[] = {&out->X, &out->Y, &out->Z, &out->Value4, &out->Value5, &out->Value6};
    int count = 1;
    for (double *field : fields) {
        if (!FieldDouble(NextField(&at), field))
            return count;
        ++count;
    }
    // Field 8 is skipped unread: any word will do.
    if (!NextField(&at))
        return count;
    ++count;
    if (!FieldDouble(NextField(&at), &out->Temperature))
        return count;
    return count + 1;
}

const char *FrameSampleReply(const char *text, char *line)
{
    const std::size_t length = kSampleReplyLength;
    const std::size_t n = text ? std::strlen(text) : 0;
    if (n < length) {
        std::memcpy(line, text ? text : "", n);
        line[n] = '\0';
        return line;
    }
    // lastBreak: one past the last CR or LF before the one being looked at.
    std::size_t lastBreak = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (text[i] == '\n' && text[i - 1] == '\r' && i + 1 >= length && i + 1 - length >= lastBreak) {
            std::memcpy(line, text + i + 1 - length, length);
            line[length] = '\0';
            return line;
        }
        if (text[i - 1] == '\r' || text[i - 1] == '\n')
            lastBreak = i;
    }
    return nullptr;
}

int ParseArmInfoReply(const char *text, ArmInfoReply *io)
{
    // "%u %*s %*s %*s %*s %*s %f %*s %*s %s %*s %*s %s %d %f %f %f..." read
    // straight into the fields, one conversion after the other.
    char buffer[kArmInfoTextMax + 1];
    CopyBounded(text, buffer, sizeof buffer);
    Scanner scan(buffer);
    int count = 0;
    auto take = [&count](bool converted) {
        if (converted)
            ++count;
        return converted;
    };
    // Tokens 2 to 6, 8, 9, 11 and 12 are words the driver skips.
    auto skip = [&](int n) {
        for (int i = 0; i < n; ++i)
            if (!take(scan.Word(nullptr, 0)))
                return false;
        return true;
    };

    if (!take(scan.Unsigned(&io->Status)) || !skip(5) || !take(scan.Float(&io->VersionNumber)) ||
        !skip(2) || !take(scan.Word(io->Identity, sizeof io->Identity)) || !skip(2) ||
        !take(scan.Word(io->CalibrationDate, sizeof io->CalibrationDate)) ||
        !take(scan.Int32(&io->SwitchFlags)) || !take(scan.Float(&io->UnitScale)) ||
        !take(scan.Float(&io->Discarded)))
        return count;
    for (auto &probe : io->ProbeTips)
        for (float &axis : probe)
            if (!take(scan.Float(&axis)))
                return count;
    if (!take(scan.Int32(&io->CurrentProbe)) || !take(scan.Float(&io->CalibrationError)))
        return count;
    for (float &value : io->Further)
        if (!take(scan.Float(&value)))
            return count;
    return count;
}

int ParseAngleReply(const char *text, int axes, AngleReply *out)
{
    // "%c %d %f %f ...": %c takes the first character whatever it is.
    *out = AngleReply{};
    char buffer[kAngleTextMax + 1];
    CopyBounded(text, buffer, sizeof buffer);
    Scanner scan(buffer);
    if (!scan.Char(&out->Marker))
        return 0;
    int count = 1;
    if (!scan.Int32(&out->Buttons))
        return count;
    ++count;
    float *fields[3 + 7 + 1] = {&out->X, &out->Y, &out->Z};
    int n = 3;
    for (int axis = 0; axis < (axes == 7 ? 7 : 6); ++axis)
        fields[n++] = &out->Angles[axis];
    fields[n++] = &out->Temperature;
    for (int i = 0; i < n; ++i) {
        if (!scan.Float(fields[i]))
            return count;
        ++count;
    }
    return count;
}

int AngleReportAxes(const char *text)
{
    std::size_t n = 0;
    if (text)
        while (text[n] != '\0' && text[n] != '\n' && n <= kSixAxisLineLimit)
            ++n;
    return n > kSixAxisLineLimit ? 7 : 6;
}

std::size_t AngleMarkerOffset(const char *text, std::size_t length)
{
    if (!text)
        return length;
    for (std::size_t i = 0; i < length && text[i] != '\0'; ++i)
        if (text[i] == 'H' || text[i] == 'U')
            return i;
    return length;
}

int ParseStatsReply(const char *text, StatsReply *io)
{
    std::size_t n = 0;
    if (text)
        while (n < kStatsTextMax && text[n] != '\0')
            ++n;
    // What follows the last blank may be a field cut short: it is dropped.
    while (n > 0 && !IsSpace(text[n - 1]))
        --n;
    char buffer[kStatsTextMax + 1];
    CopyBounded(text, buffer, n + 1);
    char *at = buffer;
    const char *status = NextField(&at);
    if (!status)
        return 0;
    Scanner scan(status);
    int32_t value;
    if (!scan.Int32(&value))
        return 0;
    io->Status = value;
    int count = 1;
    for (uint32_t &counter : io->Counters) {
        // %lx, the whole field: hexadecimal digits, at most 32 bits.
        const char *field = NextField(&at);
        if (!field)
            return count;
        uint64_t v = 0;
        if (field[0] == '+' || ReadUnsigned64(field, NumberRule::Whole, 16, &v) != NumberOk ||
            v > 0xFFFFFFFFu)
            return count;
        counter = static_cast<uint32_t>(v);
        ++count;
    }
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
    // "SA" then "%*2d-%2d", or "%*1s%*2d-%2d": the two digits after the
    // first dash.
    const bool sa = std::strncmp(text, "SA", 2) == 0;
    Scanner scan(sa ? text + 2 : text);
    long skipped = 0, value = 0;
    char letter = 0, dash = 0;
    if (!sa) {
        scan.SkipSpace();
        if (!scan.Char(&letter))
            return false;
    }
    if (!scan.Long(&skipped, LONG_MIN, LONG_MAX, 2) || !scan.Char(&dash) || dash != '-' ||
        !scan.Long(&value, INT32_MIN, INT32_MAX, 2))
        return false;
    *model = static_cast<int32_t>(value);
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
    char work[kCalibrationTextMax + 1];
    CopyBounded(text, work, sizeof work);
    // "%u" for the status, then "%*d %f %f %f %f" from the start again.
    Scanner status(work);
    if (!status.Unsigned(&out->Status))
        return -1;
    Scanner scan(work);
    int32_t skipped;
    if (!scan.Int32(&skipped))
        return 0;
    float *fields[] = {&out->Error, &out->Tip[0], &out->Tip[1], &out->Tip[2]};
    int read = 0;
    for (float *field : fields) {
        if (!scan.Float(field))
            break;
        ++read;
    }
    return read;
}

}  // namespace cmm
