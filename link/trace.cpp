// The trace's one writer: formats a line with its area and level, cut to
// the line's room, and hands it to the sink.
#include "link/trace.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

std::atomic<int32_t> TraceLevelOn;
std::atomic<TraceSink> TraceSinkFn;

void TraceWrite(int32_t level, const char *area, const char *format, ...)
{
    char line[256];
    const char *mark = level == kTraceError ? "error: " : level == kTraceWarn ? "warn: " : "";
    int prefix = std::snprintf(line, sizeof line, "cmmarm %s: %s", area, mark);
    if (prefix < 0 || prefix >= static_cast<int>(sizeof line) - 2)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + prefix, sizeof line - prefix - 1, format, args);
    va_end(args);
    size_t end = 0;
    while (line[end])
        ++end;
    line[end] = '\n';
    line[end + 1] = 0;
    if (TraceSink sink = TraceSinkFn.load())
        sink(line);
    else
        OutputDebugStringA(line);
}
