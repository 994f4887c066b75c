// The link's trace: one line per event (command sent, reply collected,
// time-out, re-issue), compiled in and silent unless switched on. It goes
// to the debugger through OutputDebugStringA, never to the host's console.
#include <cstdarg>
#include <cstdio>

#include "link/link.h"

std::atomic<int32_t> LinkTraceOn;

void LinkTraceWrite(const char *format, ...)
{
    char line[256] = "cmmarm link: ";
    const size_t prefix = sizeof "cmmarm link: " - 1;
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + prefix, sizeof line - prefix - 1, format, args);
    va_end(args);
    size_t end = 0;
    while (line[end])
        ++end;
    line[end] = '\n';
    line[end + 1] = 0;
    OutputDebugStringA(line);
}
