// The terminal dialog's texts. The typed command is only ever data: it is
// compared and copied, never used as a format.
#include "dialogs/terminal_text.h"

#include <cstdio>
#include <cstring>

bool IsSendable(const char *typed)
{
    return typed && typed[0] != '\0' && std::strstr(typed, "_G") == nullptr;
}

bool TerminalReplyLines(const char *reply, TerminalLines *out)
{
    if (!reply)
        return false;
    const size_t length = ::strnlen(reply, kTerminalReplyMax + 1);
    if (length > kTerminalReplyMax)
        return false;
    std::memcpy(out->Text, reply, length);
    size_t end = length;
    if (length == 0 || reply[length - 1] != '\n') {
        out->Text[end++] = '\r';
        out->Text[end++] = '\n';
    }
    out->Text[end] = '\0';
    out->Length = static_cast<int32_t>(length);
    return true;
}

void FormatLength(char *out, size_t size, const char *label, int32_t length)
{
    std::snprintf(out, size, "%s: %d", label ? label : "", static_cast<int>(length));
}
