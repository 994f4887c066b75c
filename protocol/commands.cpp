// Looking a command text up in the table, for traces and logs.
#include "protocol/commands.h"

#include <cstring>

namespace cmm {

const CommandSpec &CommandOf(const char *text)
{
    const CommandSpec *best = &Spec(Command::Typed);
    std::size_t bestLength = 0;
    if (!text)
        return *best;
    for (const CommandSpec &spec : kCommands) {
        if (spec.Id == Command::Typed)
            continue;
        const char *conversion = std::strchr(spec.Format, '%');
        if (!conversion) {
            // A fixed text names the command only when it is the whole text.
            const std::size_t length = std::strlen(spec.Format);
            if (std::strcmp(text, spec.Format) == 0 && length > bestLength) {
                best = &spec;
                bestLength = length;
            }
            continue;
        }
        const std::size_t literal = static_cast<std::size_t>(conversion - spec.Format);
        if (literal > bestLength && std::strncmp(text, spec.Format, literal) == 0) {
            best = &spec;
            bestLength = literal;
        }
    }
    return *best;
}

}  // namespace cmm
