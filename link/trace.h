// The driver's trace: compiled in, silent unless a level is switched on (by
// a test or a debugger), one line per event into a replaceable sink that
// goes to the debugger through OutputDebugStringA by default, never to the
// host's console or working folder. Levels: error for the unexpected, warn
// for what the driver recovers from, trace for the flow.
#pragma once

#include <atomic>
#include <cstdint>

enum TraceLevel : int32_t {
    kTraceOff = 0,
    kTraceError = 1,
    kTraceWarn = 2,
    kTraceFlow = 3,
};

// The highest level written; kTraceOff at load.
extern std::atomic<int32_t> TraceLevelOn;
// Receives each finished line, "cmmarm AREA: text\n" (warnings and errors
// carry "warn: " or "error: " after the area). Null: OutputDebugStringA.
using TraceSink = void (*)(const char *line);
extern std::atomic<TraceSink> TraceSinkFn;

void TraceWrite(int32_t level, const char *area, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#define CMM_TRACE_AT(level, area, ...)                 \
    do {                                               \
        if (TraceLevelOn.load() >= (level))            \
            TraceWrite((level), (area), __VA_ARGS__);  \
    } while (0)

#define LINK_TRACE(...) CMM_TRACE_AT(kTraceFlow, "link", __VA_ARGS__)
#define LINK_WARN(...) CMM_TRACE_AT(kTraceWarn, "link", __VA_ARGS__)
#define ARM_TRACE(...) CMM_TRACE_AT(kTraceFlow, "arm", __VA_ARGS__)
#define ARM_ERROR(...) CMM_TRACE_AT(kTraceError, "arm", __VA_ARGS__)
#define DIALOG_TRACE(...) CMM_TRACE_AT(kTraceFlow, "dialog", __VA_ARGS__)
#define DIALOG_ERROR(...) CMM_TRACE_AT(kTraceError, "dialog", __VA_ARGS__)
#define DRIVER_TRACE(...) CMM_TRACE_AT(kTraceFlow, "driver", __VA_ARGS__)
