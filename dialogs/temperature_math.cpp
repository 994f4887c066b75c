// The temperature dialog's rules, to the second and to the character.
#include "dialogs/temperature_math.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "protocol/parse.h"

// Turns tick readings and `_F` replies into the dialog's texts and its stability verdict, with no
// state beyond the window the caller passes in. A reply's value goes through ReplyTemperature,
// AddSample and then JudgeWindow, so the sample that brings a verdict counts in it. Judging
// empties the window, so Min and Max must be read before.
ElapsedTime ElapsedSince(uint32_t startTick, uint32_t nowTick)
{
    // Start 0xFFFFFC18 and now 1000 differ by 2000 ms across the wrap: 2 s.
    const uint32_t s = (nowTick - startTick) / 1000;
    ElapsedTime elapsed;
    elapsed.Hours = s / 3600;
    elapsed.Minutes = (s / 60) % 60;
    elapsed.Seconds = s % 60;
    return elapsed;
}

void FormatElapsed(char *out, size_t size, const ElapsedTime &elapsed)
{
    std::snprintf(out, size, "%02lu:%02lu:%02lu", static_cast<unsigned long>(elapsed.Hours),
                  static_cast<unsigned long>(elapsed.Minutes), static_cast<unsigned long>(elapsed.Seconds));
}

bool IsSampleSecond(const ElapsedTime &elapsed)
{
    return elapsed.Seconds % 10 == 0;
}

void FormatTemperature(char *out, size_t size, double celsius)
{
    // The literal is split because the hex escape would otherwise take the C as another digit.
    std::snprintf(out, size, "%+06.2f\xB0" "C", celsius);
}

bool ReplyTemperature(const char *reply, double *celsius)
{
    char copy[128] = {};
    if (!reply)
        return false;
    std::strncpy(copy, reply, sizeof copy - 1);
    if (std::strlen(copy) < kTemperatureReplyMin)
        return false;
    cmm::SampleReply sample;
    // A NaN would fail both comparisons in AddSample; an infinity would stay an extreme until the
    // window is emptied.
    if (cmm::ParseSampleReply(copy, &sample) != 9 || !std::isfinite(sample.Temperature))
        return false;
    *celsius = sample.Temperature;
    return true;
}

TemperatureWindow OpenedWindow()
{
    TemperatureWindow window;
    window.LastVerdictMinute = kNoVerdictMinute;
    EmptyWindow(window);
    return window;
}

void EmptyWindow(TemperatureWindow &window)
{
    window.Max = kEmptyMax;
    window.Min = kEmptyMin;
}

void AddSample(TemperatureWindow &window, double celsius)
{
    if (static_cast<double>(window.Max) < celsius)
        window.Max = static_cast<float>(celsius);
    // No else: the first sample must replace both empty marks.
    if (static_cast<double>(window.Min) > celsius)
        window.Min = static_cast<float>(celsius);
}

Verdict JudgeWindow(TemperatureWindow &window, const ElapsedTime &elapsed)
{
    const bool firstMinute = elapsed.Minutes == 0 && elapsed.Hours == 0;
    // Minute 0 counts again from 1:00:00 on.
    if (firstMinute || elapsed.Minutes % 5 != 0 ||
        static_cast<int32_t>(elapsed.Minutes) == window.LastVerdictMinute)
        return Verdict::None;
    // Exactly kStableSpan is unstable.
    const double span = std::fabs(static_cast<double>(window.Min) - static_cast<double>(window.Max));
    EmptyWindow(window);
    window.LastVerdictMinute = static_cast<int32_t>(elapsed.Minutes);
    return span < kStableSpan ? Verdict::Stable : Verdict::Unstable;
}
