// The temperature and terminal dialogs' rules without a window: the clock
// and the five-minute verdicts run on made-up ticks, so hours of a
// measurement take no time; the terminal's filter and reply lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/temperature_math.h"
#include "dialogs/terminal_text.h"

namespace {

// Ticks are milliseconds, so this turns seconds into ticks.
constexpr uint32_t kSecond = 1000;

// Runs the two steps behind the clock, elapsed time and then its text, so that the cases can be
// given as plain tick values.
std::string Clock(uint32_t startTick, uint32_t nowTick)
{
    char text[32];
    FormatElapsed(text, sizeof text, ElapsedSince(startTick, nowTick));
    return text;
}

// Parts of a second are dropped, not rounded: 999 ticks still show 00:00:00. Hours have at least
// two digits and grow beyond them. The difference is taken in unsigned arithmetic, so from
// 0xFFFFFC18, which is 1000 before the wrap, to 1000 gives 2000 ticks, or two seconds.
TEST(TemperatureClock, ElapsedTimeAsShown)
{
    struct Case {
        uint32_t start, now;
        const char *shown;
    } const cases[] = {
        {5000, 5000, "00:00:00"},
        {5000, 5999, "00:00:00"},
        {0, 59 * kSecond + 999, "00:00:59"},
        {0, 60 * kSecond, "00:01:00"},
        {0, 3599 * kSecond, "00:59:59"},
        {0, 3600 * kSecond, "01:00:00"},
        {0, 100u * 3600 * kSecond, "100:00:00"},
        {0, 100u * 3600 * kSecond + 61 * kSecond, "100:01:01"},
        // The tick counter wraps between start and now.
        {0xFFFFFC18u, 0x000003E8u, "00:00:02"},
        {0xFFFFFFFFu, 3600 * kSecond - 1, "01:00:00"},
        // The largest span the counter holds: 49.7 days.
        {0, 0xFFFFFFFFu, "1193:02:47"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(Clock(c.start, c.now), c.shown);
    }
}

// Second 0 counts, so a measurement has a sample at its very start. Running to 129 crosses two
// minute boundaries and shows that 60 and 120 are sampled too.
TEST(TemperatureClock, SamplesAtEverySecondThatIsAMultipleOfTen)
{
    std::vector<uint32_t> sampled;
    for (uint32_t s = 0; s < 130; ++s)
        if (IsSampleSecond(ElapsedSince(0, s * kSecond)))
            sampled.push_back(s);
    EXPECT_EQ(sampled, (std::vector<uint32_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}));
}

// At least two whole digits and two rounded decimals: -3.256 reads -03.26. Larger values widen the
// text.
TEST(TemperatureTexts, TemperatureWithTheDegreeSignInWindows1252)
{
    struct Case {
        double celsius;
        const char *shown;
    } const cases[] = {
        {21.5, "+21.50\xB0" "C"}, {0.0, "+00.00\xB0" "C"}, {-3.256, "-03.26\xB0" "C"},
        {123.456, "+123.46\xB0" "C"}, {-1e11, "-100000000000.00\xB0" "C"},
    };
    for (const Case &c : cases) {
        char text[64];
        FormatTemperature(text, sizeof text, c.celsius);
        EXPECT_STREQ(text, c.shown);
    }
    EXPECT_STREQ(kNoTemperature, "+00.00\xB0" "C");
    // Five characters and the terminator fit, so the text is cut inside its decimals and still
    // ends properly.
    char cut[6];
    FormatTemperature(cut, sizeof cut, 21.5);
    EXPECT_STREQ(cut, "+21.5") << "never past the buffer";
}

// A `_F` reply as armsim writes it, 96 characters, temperature last.
std::string SampleReply(const char *temperature)
{
    // The fixed part is 84 characters, a six-digit field and seven numbers of ten with a space
    // after each. A ten-character temperature and the line end bring it to 96, so callers must
    // pass exactly ten characters.
    return std::string("000000 +0152.4000 -0038.1000 +0025.4000 +0000.0000 +0000.0000 +0000.0000 +0001.0000 ") +
           temperature + "\r\n";
}

TEST(TemperatureTexts, ReplyTemperatureOnlyFromAWholeSample)
{
    // The cases below rest on this length, so the test stops if the sample is not a whole reply.
    ASSERT_EQ(SampleReply("+0021.5000").size(), 96u);
    struct Case {
        std::string reply;
        bool taken;
        double celsius;
    } const cases[] = {
        {SampleReply("+0021.5000"), true, 21.5},
        {SampleReply("-0003.2500"), true, -3.25},
        // 95 characters: one short of a whole reply.
        {SampleReply("+0021.5000").substr(0, 95), false, 0},
        {SampleReply("+0021.5000") + std::string(4000, '#'), true, 21.5},  // longer: cut at 127
        {std::string(96, ' '), false, 0},
        {SampleReply("abcdefghij"), false, 0},
        {SampleReply("+0021.5C  "), true, 21.5},  // read from its start, as "%lf" reads
        {"", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 100));
        // A value that none of the replies contains, so that a write on a refused reply would
        // show.
        double celsius = -99;
        EXPECT_EQ(ReplyTemperature(c.reply.c_str(), &celsius), c.taken);
        EXPECT_DOUBLE_EQ(celsius, c.taken ? c.celsius : -99) << "left alone unless taken";
    }
    double untouched = -99;
    EXPECT_FALSE(ReplyTemperature(nullptr, &untouched));
}

// One measurement on made-up ticks: samples at given elapsed seconds; the
// verdicts it gave, as "mm:ss Stable" lines.
struct Sample {
    uint32_t second;
    double celsius;
};

// The window is the caller's and keeps its state between calls, so a test can feed one measurement
// in pieces. Seconds are used as given, without asking IsSampleSecond.
std::vector<std::string> Verdicts(TemperatureWindow &window, const std::vector<Sample> &samples)
{
    std::vector<std::string> given;
    for (const Sample &s : samples) {
        const ElapsedTime at = ElapsedSince(0, s.second * kSecond);
        // The sample goes in before the window is judged, so it counts toward a verdict given at
        // its own second.
        AddSample(window, s.celsius);
        const Verdict verdict = JudgeWindow(window, at);
        if (verdict == Verdict::None)
            continue;
        char line[64];
        std::snprintf(line, sizeof line, "%02u:%02u:%02u %s", at.Hours, at.Minutes, at.Seconds,
                      verdict == Verdict::Stable ? "Stable" : "Unstable");
        given.push_back(line);
    }
    return given;
}

// Every ten seconds from first to last, all at one temperature, except
// the values given for some seconds.
std::vector<Sample> Every10s(uint32_t first, uint32_t last, double celsius, std::vector<Sample> except = {})
{
    std::vector<Sample> samples;
    // The last second is included when the steps reach it: 0 to 359 ends at 350. A value in except
    // takes effect if its second is one of those generated; others are ignored.
    for (uint32_t s = first; s <= last; s += 10) {
        double value = celsius;
        for (const Sample &e : except)
            if (e.second == s)
                value = e.celsius;
        samples.push_back({s, value});
    }
    return samples;
}

TEST(TemperatureVerdict, EveryFiveMinutesOverTheWindowSinceThePreviousOne)
{
    struct Case {
        const char *name;
        std::vector<Sample> samples;
        std::vector<std::string> verdicts;
    } const cases[] = {
        {"21.0, 22.0, 23.9 within five minutes: stable",
         {{0, 21.0}, {100, 22.0}, {200, 23.9}, {300, 22.0}}, {"00:05:00 Stable"}},
        {"21.0 and 24.0: exactly 3.0 is unstable", {{0, 21.0}, {150, 24.0}, {300, 22.0}}, {"00:05:00 Unstable"}},
        {"the first minute's samples count", {{0, 20.0}, {50, 23.5}, {300, 21.0}}, {"00:05:00 Unstable"}},
        {"the sample at 05:00 joins the window it judges", {{0, 21.0}, {300, 24.5}}, {"00:05:00 Unstable"}},
        {"once per minute value", Every10s(0, 359, 21.0), {"00:05:00 Stable"}},
        {"each window on its own", Every10s(0, 900, 21.0, {{420, 25.0}}),
         {"00:05:00 Stable", "00:10:00 Unstable", "00:15:00 Stable"}},
        {"minute 0 of the next hour is a verdict minute", Every10s(3280, 3610, 21.0),
         {"00:55:00 Stable", "01:00:00 Stable"}},
        {"a skipped sample second: the next sample of the minute judges", {{0, 21.0}, {290, 21.0}, {310, 21.0}},
         {"00:05:10 Stable"}},
        {"no sample in a verdict minute: no verdict until the next one", {{0, 21.0}, {290, 26.0}, {610, 21.0}},
         {"00:10:10 Unstable"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, because the minute of the last verdict would otherwise carry
        // over and suppress the next one.
        TemperatureWindow window = OpenedWindow();
        EXPECT_EQ(Verdicts(window, c.samples), c.verdicts);
    }
}

TEST(TemperatureVerdict, AfterAVerdictTheWindowHoldsOnlyTheNewSamples)
{
    TemperatureWindow window = OpenedWindow();
    EXPECT_EQ(window.Max, kEmptyMax);
    EXPECT_EQ(window.Min, kEmptyMin);
    EXPECT_EQ(window.LastVerdictMinute, -5);
    // The verdict list is not needed here; the call is made for what it does to the window. The
    // sample at 300 falls in minute 5 and triggers the verdict that empties it.
    Verdicts(window, {{0, 21.0}, {300, 23.0}});
    EXPECT_EQ(window.Max, kEmptyMax) << "emptied by the verdict";
    EXPECT_EQ(window.Min, kEmptyMin);
    EXPECT_EQ(window.LastVerdictMinute, 5);
    // Second 310 is still in minute 5, which has had its verdict, so the sample stays in the
    // window. The temperatures used here are exact in binary, which allows comparing without a
    // tolerance.
    Verdicts(window, {{310, 22.25}});
    EXPECT_EQ(window.Min, 22.25f) << "the first sample of the new window is both";
    EXPECT_EQ(window.Max, 22.25f);
    Verdicts(window, {{320, 22.5}, {330, 22.0}});
    EXPECT_EQ(window.Min, 22.0f);
    EXPECT_EQ(window.Max, 22.5f);
}

TEST(TemperatureVerdict, ARestartKeepsTheMinuteOfTheLastVerdict)
{
    // A verdict at 00:05, a restart at 00:07: the new measurement's 00:05
    // is that minute value again, so its first verdict comes at 00:10.
    TemperatureWindow window = OpenedWindow();
    EXPECT_EQ(Verdicts(window, Every10s(0, 420, 21.0)), std::vector<std::string>{"00:05:00 Stable"});
    // Clears the extremes but not LastVerdictMinute, unlike OpenedWindow, which starts at -5.
    EmptyWindow(window);
    EXPECT_EQ(window.LastVerdictMinute, 5);
    // The 25.0 at 200 would have belonged to a verdict at 00:05. As that minute is passed over, it
    // is still in the window at 00:10 and makes the spread 4.0.
    EXPECT_EQ(Verdicts(window, Every10s(0, 610, 21.0, {{200, 25.0}})),
              std::vector<std::string>{"00:10:00 Unstable"})
        << "the new measurement's window runs from its start to 00:10";

    // A restart before any verdict keeps -5: the first comes at 00:05.
    TemperatureWindow fresh = OpenedWindow();
    Verdicts(fresh, Every10s(0, 120, 21.0));
    EmptyWindow(fresh);
    EXPECT_EQ(Verdicts(fresh, Every10s(0, 300, 21.0)), std::vector<std::string>{"00:05:00 Stable"});
}

// --- the terminal -------------------------------------------------------------

TEST(TerminalTexts, WhatMayBeSent)
{
    // Empty text is refused, and so is text with _G anywhere in it, not just at the start. Case
    // and order matter, so _g and G_ pass. Percent signs are ordinary characters.
    struct Case {
        const char *typed;
        bool sent;
    } const cases[] = {
        {"_I", true}, {"_F", true}, {"hello", true}, {"%s%n%x", true}, {"_g", true}, {"G_", true},
        {"", false}, {"_G", false}, {"_G STATS", false}, {"X_G1", false}, {"abc_G", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(IsSendable(c.typed), c.sent);
    }
    EXPECT_FALSE(IsSendable(nullptr));
}

// A reply that ends in a line feed is left as it is; any other gets a carriage return and line
// feed, even after a lone carriage return. Length counts the reply as received, so "OK" gives 2
// although four characters are shown.
TEST(TerminalTexts, RepliesEndWithOneLineEnd)
{
    struct Case {
        std::string reply;
        std::string shown;
        int32_t length;
    } const cases[] = {
        {"9600 n 8 1  \r\n", "9600 n 8 1  \r\n", 14},
        {"OK\r\n", "OK\r\n", 4},
        {"OK", "OK\r\n", 2},
        {"a\n", "a\n", 2},
        {"a\r", "a\r\r\n", 2},
        {"", "\r\n", 0},
        {"%s%n", "%s%n\r\n", 4},
        {std::string(512, 'x'), std::string(512, 'x') + "\r\n", 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 20));
        TerminalLines lines;
        // An ASSERT, because lines is not initialized and its fields can be read after a success
        // only.
        ASSERT_TRUE(TerminalReplyLines(c.reply.c_str(), &lines));
        EXPECT_EQ(std::string(lines.Text), c.shown);
        EXPECT_EQ(lines.Length, c.length);
    }
    TerminalLines untouched;
    // A length no reply can have, set once and checked after both refusals to show that neither
    // wrote to it.
    untouched.Length = -7;
    EXPECT_FALSE(TerminalReplyLines(std::string(513, 'x').c_str(), &untouched)) << "more than 512: not shown";
    EXPECT_FALSE(TerminalReplyLines(nullptr, &untouched));
    EXPECT_EQ(untouched.Length, -7);
}

TEST(TerminalTexts, LengthLabels)
{
    char text[32];
    FormatLength(text, sizeof text, "Length", 2);
    EXPECT_STREQ(text, "Length: 2");
    FormatLength(text, sizeof text, "%s%n", 0);
    EXPECT_STREQ(text, "%s%n: 0") << "the label is data";
}

}  // namespace
