// The dialogs' number rules without a window: which texts an edit takes as
// a number and which it refuses, the formats a control map may name, and
// fields moved between a state struct and the texts its controls show.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "dialogs/numbers.h"

namespace {

// --- reading numbers ---------------------------------------------------------

struct DoubleCase {
    const char *text;
    NumberText status;
    double value;  // when NumberOk
};

TEST(ParseDoubleOf, TakesOneDecimalNumberAndRefusesTheRest)
{
    const std::string longest = std::string(kNumberTextMax - 3, '0') + "2.5";
    const std::string overlong = " " + longest;
    const DoubleCase cases[] = {
        {"0", NumberOk, 0},
        {"42", NumberOk, 42},
        {"-2.5", NumberOk, -2.5},
        {"+3", NumberOk, 3},
        {".5", NumberOk, 0.5},
        {"5.", NumberOk, 5},
        {"00012.5", NumberOk, 12.5},
        {"1e3", NumberOk, 1000},
        {"1.5E-2", NumberOk, 0.015},
        {"-4e+1", NumberOk, -40},
        {"  7.25\t", NumberOk, 7.25},
        {"1e-400", NumberOk, 0},  // below the smallest double: nearest value
        {longest.c_str(), NumberOk, 2.5},
        {"", NumberEmpty, 0},
        {" \t ", NumberEmpty, 0},
        {nullptr, NumberEmpty, 0},
        {"abc", NumberNotANumber, 0},
        {"12abc", NumberNotANumber, 0},
        {"1.2.3", NumberNotANumber, 0},
        {"1,5", NumberNotANumber, 0},
        {"0x10", NumberNotANumber, 0},
        {"inf", NumberNotANumber, 0},
        {"-infinity", NumberNotANumber, 0},
        {"nan", NumberNotANumber, 0},
        {"1e", NumberNotANumber, 0},
        {"1e+", NumberNotANumber, 0},
        {"e5", NumberNotANumber, 0},
        {"- 1", NumberNotANumber, 0},
        {"1 2", NumberNotANumber, 0},
        {"+", NumberNotANumber, 0},
        {".", NumberNotANumber, 0},
        {"-.e1", NumberNotANumber, 0},
        {"1\n", NumberNotANumber, 0},
        {"1e999", NumberOutOfRange, 0},
        {"-1e999", NumberOutOfRange, 0},
        {overlong.c_str(), NumberTooLong, 0},
    };
    for (const DoubleCase &c : cases) {
        SCOPED_TRACE(c.text ? std::string("\"") + c.text + "\"" : std::string("null"));
        double value = -777.0;
        EXPECT_EQ(ParseDouble(c.text, &value), c.status) << NumberTextName(ParseDouble(c.text, &value));
        EXPECT_EQ(value, c.status == NumberOk ? c.value : -777.0) << "a refused text writes nothing";
    }
}

TEST(ParseFloatOf, RefusesWhatNoFloatHolds)
{
    const DoubleCase cases[] = {
        {"3.4e38", NumberOk, static_cast<float>(3.4e38)},
        {"-3.4e38", NumberOk, static_cast<float>(-3.4e38)},
        {"0.1", NumberOk, 0.1f},
        {"1e-50", NumberOk, 0},
        {"3.5e38", NumberOutOfRange, 0},
        {"-1e39", NumberOutOfRange, 0},
        {"1e999", NumberOutOfRange, 0},
        {"1.5f", NumberNotANumber, 0},
    };
    for (const DoubleCase &c : cases) {
        SCOPED_TRACE(c.text);
        float value = -777.0f;
        EXPECT_EQ(ParseFloat(c.text, &value), c.status);
        EXPECT_EQ(value, c.status == NumberOk ? static_cast<float>(c.value) : -777.0f);
    }
}

struct IntCase {
    const char *text;
    NumberText status;
    int32_t value;
};

TEST(ParseIntOf, TakesDecimalDigitsWithinInt32)
{
    const std::string overlong = std::string(kNumberTextMax, '0') + "1";
    const IntCase cases[] = {
        {"0", NumberOk, 0},
        {"-42", NumberOk, -42},
        {" +000000042 ", NumberOk, 42},  // as "%+010d" writes it
        {"-0", NumberOk, 0},
        {"2147483647", NumberOk, INT32_MAX},
        {"-2147483648", NumberOk, INT32_MIN},
        {"00000000000000000000000000000000000000000000000000000000000007", NumberOk, 7},
        {"2147483648", NumberOutOfRange, 0},
        {"-2147483649", NumberOutOfRange, 0},
        {"99999999999999999999", NumberOutOfRange, 0},
        {"99999999999x", NumberNotANumber, 0},
        {"1.0", NumberNotANumber, 0},
        {"1e3", NumberNotANumber, 0},
        {"0x1f", NumberNotANumber, 0},
        {"12 3", NumberNotANumber, 0},
        {"--1", NumberNotANumber, 0},
        {"-", NumberNotANumber, 0},
        {"", NumberEmpty, 0},
        {"\t", NumberEmpty, 0},
        {overlong.c_str(), NumberTooLong, 0},
    };
    for (const IntCase &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        int32_t value = -777;
        EXPECT_EQ(ParseInt(c.text, &value), c.status);
        EXPECT_EQ(value, c.status == NumberOk ? c.value : -777);
    }
}

TEST(NumberTextNames, SayWhyInWords)
{
    EXPECT_STREQ(NumberTextName(NumberNotANumber), "not a number");
    EXPECT_STREQ(NumberTextName(NumberTooLong), "too long");
    EXPECT_STREQ(NumberTextName(static_cast<NumberText>(99)), "unknown");
}

// --- writing numbers ---------------------------------------------------------

TEST(NumberFormats, OneConversionOfTheFieldsKind)
{
    struct Case {
        const char *format;
        FormatArgument argument;
    } const cases[] = {
        {"%d", FormatArgument::Int},
        {"%+010d", FormatArgument::Int},
        {"%04x", FormatArgument::Int},
        {"_S%1d", FormatArgument::Int},
        {"%6.4f", FormatArgument::Double},
        {"%lf", FormatArgument::Double},
        {"%-+#0 12.3e", FormatArgument::Double},
        {"%.f", FormatArgument::Double},
        {"X: %+4.4f mm", FormatArgument::Double},
        {"100%% of %g", FormatArgument::Double},
        {"", FormatArgument::Invalid},
        {nullptr, FormatArgument::Invalid},
        {"no conversion", FormatArgument::Invalid},
        {"100%%", FormatArgument::Invalid},
        {"%f %f", FormatArgument::Invalid},
        {"%d%%%d", FormatArgument::Invalid},
        {"%*d", FormatArgument::Invalid},
        {"%.*f", FormatArgument::Invalid},
        {"%ld", FormatArgument::Invalid},
        {"%Lf", FormatArgument::Invalid},
        {"%llf", FormatArgument::Invalid},
        {"%s", FormatArgument::Invalid},
        {"%n", FormatArgument::Invalid},
        {"%c", FormatArgument::Invalid},
        {"%100d", FormatArgument::Invalid},
        {"%.100f", FormatArgument::Invalid},
        {"%------d", FormatArgument::Invalid},
        {"%5", FormatArgument::Invalid},
        {"50%", FormatArgument::Invalid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format ? c.format : "null");
        EXPECT_EQ(NumberFormatArgument(c.format), c.argument);
    }
}

TEST(FormatDoubleOf, WritesWholeOrNothing)
{
    struct Case {
        const char *format;
        double value;
        size_t size;
        const char *text;  // "" when refused
    } const cases[] = {
        {"%6.4f", 0.5, 64, "0.5000"},
        {"%+4.4f", 1.25, 64, "+1.2500"},
        {"X:%+4.4f", -0.125, 64, "X:-0.1250"},
        {"100%% %.1f%%", 2.0, 64, "100% 2.0%"},
        {"%g", 1e20, 64, "1e+20"},
        {"%+09.5f", 6.0, 64, "+06.00000"},
        {"%+09.5f", 123.456, 64, "+123.45600"},
        {"%6.4f", 0.5, 7, "0.5000"},   // exactly fits with its terminator
        {"%6.4f", 0.5, 6, ""},         // one short: not cut
        {"[%6.4f]", 0.5, 8, ""},       // the literal does not fit
        {"%.2f", 1e300, 64, ""},       // 301 digits
        {"%d", 0.5, 64, ""},           // the field's kind does not match
        {"%f and %f", 0.5, 64, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " size " + std::to_string(c.size));
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        int32_t length = FormatDouble(buffer, c.size, c.format, c.value);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(length, static_cast<int32_t>(std::strlen(c.text)));
        if (c.size < sizeof buffer) {
            EXPECT_EQ(buffer[c.size], '#') << "nothing beyond size";
        }
    }
    char untouched = '#';
    EXPECT_EQ(FormatDouble(&untouched, 0, "%f", 1.0), 0);
    EXPECT_EQ(untouched, '#');
}

TEST(FormatIntOf, WritesWholeOrNothingAndReadsBack)
{
    struct Case {
        const char *format;
        int32_t value;
        size_t size;
        const char *text;
    } const cases[] = {
        {"%d", 42, 16, "42"},
        {"%+010d", 42, 16, "+000000042"},
        {"%+010d", -7, 16, "-000000007"},
        {"%04d", 600, 16, "0600"},
        {"%d", INT32_MIN, 16, "-2147483648"},
        {"%d", INT32_MIN, 12, "-2147483648"},
        {"%d", INT32_MIN, 11, ""},
        {"%6.4f", 1, 16, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.value));
        char buffer[16];
        EXPECT_EQ(FormatInt(buffer, c.size, c.format, c.value), static_cast<int32_t>(std::strlen(c.text)));
        EXPECT_STREQ(buffer, c.text);
    }
    // What an edit shows reads back as the same number.
    for (int32_t value : {0, 1, -1, 99999, -99999, INT32_MAX, INT32_MIN}) {
        for (const char *format : {"%d", "%+010d", "%-8d", "% d"}) {
            SCOPED_TRACE(std::string(format) + " " + std::to_string(value));
            char buffer[32];
            ASSERT_GT(FormatInt(buffer, sizeof buffer, format, value), 0);
            int32_t back = 0;
            EXPECT_EQ(ParseInt(buffer, &back), NumberOk) << buffer;
            EXPECT_EQ(back, value);
        }
    }
}

// --- control maps ------------------------------------------------------------

struct Sample {
    int32_t Count;
    uint8_t On;
    float Scale;
    double Diameter;
    char Name[8];
};

const ControlField kSampleFields[] = {
    {101, offsetof(Sample, Count), FieldKind::Int32, 0, "%+06d"},
    {102, offsetof(Sample, On), FieldKind::Flag, 0, nullptr},
    {103, offsetof(Sample, Scale), FieldKind::Float, 0, "%.3f"},
    {104, offsetof(Sample, Diameter), FieldKind::Double, 0, "%6.4f"},
    {105, offsetof(Sample, Name), FieldKind::Text, sizeof(Sample::Name), nullptr},
};
constexpr int32_t kSampleCount = sizeof kSampleFields / sizeof kSampleFields[0];

TEST(ControlTables, RefuseEntriesThatCannotWork)
{
    EXPECT_EQ(CheckControlTable(kSampleFields, kSampleCount, sizeof(Sample)), -1);
    EXPECT_EQ(CheckControlTable(kSampleFields, kSampleCount, sizeof(Sample) - 1), 4)
        << "the name's last byte lies beyond a shorter state";
    struct Case {
        ControlField field;
        int32_t expected;
    } const cases[] = {
        {{1, 0, FieldKind::Int32, 0, "%d"}, -1},
        {{1, 0, FieldKind::Int32, 0, "%f"}, 0},
        {{1, 0, FieldKind::Int32, 0, nullptr}, 0},
        {{1, 0, FieldKind::Double, 0, "%d"}, 0},
        {{1, 0, FieldKind::Float, 0, "%.2f"}, -1},
        {{1, sizeof(Sample) - 8, FieldKind::Double, 0, "%f"}, -1},
        {{1, sizeof(Sample) - 4, FieldKind::Double, 0, "%f"}, 0},
        {{1, sizeof(Sample) - 1, FieldKind::Flag, 0, nullptr}, -1},
        {{1, sizeof(Sample), FieldKind::Flag, 0, nullptr}, 0},
        {{1, 0, FieldKind::Text, 0, nullptr}, 0},
        {{1, 0, FieldKind::Text, sizeof(Sample), nullptr}, -1},
        {{1, 0, FieldKind::Text, kTextFieldMax + 1, nullptr}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(&c - cases);
        size_t stateSize = c.field.Kind == FieldKind::Text && c.field.Size > sizeof(Sample)
                               ? c.field.Size
                               : sizeof(Sample);
        EXPECT_EQ(CheckControlTable(&c.field, 1, stateSize), c.expected);
    }
}

TEST(ControlTables, ShowEveryFieldThroughItsFormat)
{
    Sample sample = {-42, 1, 2.5f, 0.5, "probe"};
    struct Case {
        int32_t entry;
        const char *text;
    } const cases[] = {{0, "-00042"}, {2, "2.500"}, {3, "0.5000"}, {4, "probe"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(kSampleFields[c.entry].Control);
        char buffer[32];
        EXPECT_EQ(FieldText(kSampleFields[c.entry], &sample, buffer, sizeof buffer),
                  static_cast<int32_t>(std::strlen(c.text)));
        EXPECT_STREQ(buffer, c.text);
    }
    EXPECT_EQ(FieldFlag(kSampleFields[1], &sample), 1);
    sample.On = 0x80;
    EXPECT_EQ(FieldFlag(kSampleFields[1], &sample), 1);

    // A name filling its field without a terminator shows Size - 1 bytes.
    std::memcpy(sample.Name, "ABCDEFGH", 8);
    char buffer[32];
    EXPECT_EQ(FieldText(kSampleFields[4], &sample, buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "ABCDEFG");
    EXPECT_EQ(FieldText(kSampleFields[4], &sample, buffer, 7), 0) << "does not fit the buffer";
    EXPECT_EQ(FieldText(kSampleFields[1], &sample, buffer, sizeof buffer), 0) << "a flag has no text";
}

TEST(ControlTables, StoreOnlyWhatParses)
{
    struct Case {
        int32_t entry;
        const char *text;
        NumberText status;
    } const cases[] = {
        {0, " -7 ", NumberOk},
        {0, "7.5", NumberNotANumber},
        {2, "1e39", NumberOutOfRange},
        {2, "0.25", NumberOk},
        {3, "", NumberEmpty},
        {3, "2.5e-1", NumberOk},
        {4, "tip", NumberOk},
        {4, "much too long", NumberOk},
        {1, "1", NumberNotANumber},
    };
    const Sample before = {11, 1, 1.0f, 1.0, "old"};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " into " + std::to_string(kSampleFields[c.entry].Control));
        EXPECT_EQ(ReadFieldText(kSampleFields[c.entry], c.text, nullptr), c.status) << "checked only";
        Sample sample = before;
        std::memset(sample.Name + 4, '#', 4);
        const Sample unchanged = sample;
        EXPECT_EQ(ReadFieldText(kSampleFields[c.entry], c.text, &sample), c.status);
        if (c.status != NumberOk || c.entry == 1) {
            EXPECT_EQ(std::memcmp(&sample, &unchanged, sizeof sample), 0) << "nothing stored";
        }
    }

    Sample sample = before;
    ASSERT_EQ(ReadFieldText(kSampleFields[0], "+000000042", &sample), NumberOk);
    EXPECT_EQ(sample.Count, 42);
    ASSERT_EQ(ReadFieldText(kSampleFields[2], "0.1", &sample), NumberOk);
    EXPECT_EQ(sample.Scale, 0.1f);
    ASSERT_EQ(ReadFieldText(kSampleFields[3], "0.015", &sample), NumberOk);
    EXPECT_EQ(sample.Diameter, 0.015);

    std::memset(sample.Name, '#', sizeof sample.Name);
    ASSERT_EQ(ReadFieldText(kSampleFields[4], "tip", &sample), NumberOk);
    EXPECT_EQ(std::string(sample.Name, sizeof sample.Name), std::string("tip\0\0\0\0\0", 8))
        << "the rest of the field zero-filled";
    ASSERT_EQ(ReadFieldText(kSampleFields[4], "much too long", &sample), NumberOk);
    EXPECT_EQ(std::string(sample.Name, sizeof sample.Name), std::string("much to\0", 8))
        << "cut at Size - 1, always terminated";
    EXPECT_EQ(sample.Count, 42) << "neighbours untouched";
    EXPECT_EQ(sample.Diameter, 0.015);

    StoreFieldFlag(kSampleFields[1], 5, &sample);
    EXPECT_EQ(sample.On, 1);
    StoreFieldFlag(kSampleFields[1], 0, &sample);
    EXPECT_EQ(sample.On, 0);
}

}  // namespace
