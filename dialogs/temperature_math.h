// The temperature dialog's time rules and texts, without a window, so that
// five-minute verdicts and hundred-hour clocks are tested natively instead
// of by waiting: the elapsed time from two ticks, the sample seconds, the
// window's lowest and highest value and the verdict over it.
#pragma once

#include <cstddef>
#include <cstdint>

// The time since the start, split as the dialog shows it. Hours are not
// limited to two digits.
struct ElapsedTime {
    uint32_t Hours;
    uint32_t Minutes;  // within the hour, 0 to 59
    uint32_t Seconds;  // within the minute, 0 to 59
};
// From two readings of a millisecond tick counter; unsigned, so that the
// counter's wrap-around between them does not matter.
ElapsedTime ElapsedSince(uint32_t startTick, uint32_t nowTick);
// "00:00:00", "100:00:00": "%02lu:%02lu:%02lu".
void FormatElapsed(char *out, size_t size, const ElapsedTime &elapsed);
// A sample is taken at every second that is a multiple of 10.
bool IsSampleSecond(const ElapsedTime &elapsed);

// "+21.50\xB0C": a temperature in degrees Celsius, "%+06.2f" and the
// degree sign in Windows-1252.
void FormatTemperature(char *out, size_t size, double celsius);
// What the three temperature fields read before any sample.
constexpr const char *kNoTemperature = "+00.00\xB0" "C";

// The temperature of a `_F` reply: its ninth field. The reply is looked at
// through a 128-byte copy (a longer one is cut, never written past); one
// shorter than the 96 characters of a whole reply, or without nine fields,
// is no sample and leaves *celsius alone.
constexpr size_t kTemperatureReplyMin = 96;
bool ReplyTemperature(const char *reply, double *celsius);

// The measurement over the current window: its lowest and highest sample
// (float32, compared in double precision) and the minute of the last
// verdict, which survives a restart.
struct TemperatureWindow {
    float Max;  // kEmptyMax while the window holds no sample
    float Min;  // kEmptyMin likewise
    int32_t LastVerdictMinute;
};
constexpr float kEmptyMax = -1e11f;
constexpr float kEmptyMin = 1e11f;
constexpr int32_t kNoVerdictMinute = -5;
// The window at opening: empty, no verdict yet.
TemperatureWindow OpenedWindow();
// Restart: empty again; the minute of the last verdict is kept.
void EmptyWindow(TemperatureWindow &window);

enum class Verdict {
    None,      // no verdict with this sample
    Stable,    // the window spanned less than kStableSpan
    Unstable,  // kStableSpan or more
};
constexpr double kStableSpan = 3.0;
// Takes one sample into the window.
void AddSample(TemperatureWindow &window, double celsius);
// The verdict at the elapsed time of the last tick, given by the first
// sample of minute 5, 10, ... (never in the first minute, and never twice
// for one minute value, across restarts too): judges the window, with that
// sample in it, and empties it. Verdict::None otherwise, the window kept.
Verdict JudgeWindow(TemperatureWindow &window, const ElapsedTime &elapsed);
