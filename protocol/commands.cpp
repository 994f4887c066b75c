// Looking a command text up in the table, for traces and logs: the text is
// read against each entry's printf format, so that entries alike up to
// their first conversion (LinkPlain, LinkEven) stay apart.
#include "protocol/commands.h"

#include <cstring>

#include "protocol/numbers.h"

namespace cmm {
namespace {

// Moves *text past a number that %d or %f could have written (the reader's
// syntax: a sign, digits and, for %f, a fraction). 0 when there is none.
int SkipNumber(const char **text, bool fraction)
{
    const std::size_t n = DecimalLength(*text, fraction);
    *text += n;
    return n != 0;
}

// 1 when format could have written text, with *literal the count of its
// characters that the format fixes.
int Writes(const char *format, const char *text, std::size_t *literal)
{
    std::size_t count = 0;
    for (const char *f = format; *f; ++f) {
        if (*f != '%') {
            if (*text != *f)
                return 0;
            ++text;
            ++count;
            continue;
        }
        f += 1 + std::strspn(f + 1, "+-#0123456789.l");  // flags, width, precision
        if ((*f != 'd' && *f != 'f') || !SkipNumber(&text, *f == 'f'))
            return 0;
    }
    *literal = count;
    return *text == '\0';
}

}  // namespace

const CommandEntry &CommandOf(const char *text)
{
    const CommandEntry *best = &Entry(Command::Typed);
    std::size_t bestLiteral = 0;
    if (!text)
        return *best;
    for (const CommandEntry &entry : kCommands) {
        if (entry.Id == Command::Typed)
            continue;
        std::size_t literal = 0;
        if (Writes(entry.Format, text, &literal) && literal > bestLiteral) {
            best = &entry;
            bestLiteral = literal;
        }
    }
    return *best;
}

}  // namespace cmm
