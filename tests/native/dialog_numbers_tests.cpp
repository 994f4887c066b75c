// The dialogs' number texts without a window: the formats an edit may be
// written through, and what they write.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "dialogs/numbers.h"

namespace {

// --- writing numbers ---------------------------------------------------------

TEST(NumberFormats, OneConversionOfTheFieldsKind)
{
    // A format passes only with exactly one conversion, of a kind the caller can supply, and with
    // no star, since a star would take a second argument. An escaped percent counts as literal
    // text: "100%% of %g" has one conversion, "%d%%%d" has two, and "100%%" has none. Size
    // prefixes are refused except the l in "%lf", which changes nothing for a double.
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
        // One row has a null format, so the trace needs a word to show in its place.
        SCOPED_TRACE(c.format ? c.format : "null");
        EXPECT_EQ(NumberFormatArgument(c.format), c.argument);
    }
}

TEST(FormatDoubleOf, WritesWholeOrNothing)
{
    // The size includes the terminator: "0.5000" is six characters, so 7 takes it and 6 refuses
    // it. "[0.5000]" is eight characters and would need 9.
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
        // The filler shows two things later: whether a terminator was written at all, and whether
        // the byte just past the given size was touched.
        std::memset(buffer, '#', sizeof buffer);
        int32_t length = FormatDouble(buffer, c.size, c.format, c.value);
        // A refusal must leave an empty string and return 0, never a shortened number that could
        // be read as a different value.
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(length, static_cast<int32_t>(std::strlen(c.text)));
        // Rows with size 64 use the whole buffer, so they have no byte at that index to look at.
        if (c.size < sizeof buffer) {
            EXPECT_EQ(buffer[c.size], '#') << "nothing beyond size";
        }
    }
    // With a size of 0 there is no room even for a terminator, so the result is 0 and the byte
    // keeps its filler.
    char untouched = '#';
    EXPECT_EQ(FormatDouble(&untouched, 0, "%f", 1.0), 0);
    EXPECT_EQ(untouched, '#');
}

TEST(FormatIntOf, WritesWholeOrNothingAndReadsBack)
{
    // INT32_MIN prints as eleven characters, so size 12 is the smallest that holds it and 11 is
    // refused. A floating conversion is refused for an integer argument.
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
        // The buffer starts uninitialised, so a refused row passes only if FormatInt itself writes
        // the empty string.
        EXPECT_EQ(FormatInt(buffer, c.size, c.format, c.value), static_cast<int32_t>(std::strlen(c.text)));
        EXPECT_STREQ(buffer, c.text);
    }
    // What an edit shows reads back as the same number.
    for (int32_t value : {0, 1, -1, 99999, -99999, INT32_MAX, INT32_MIN}) {
        // These formats add what the reader must put up with: a plus sign and leading zeros,
        // trailing blanks from "%-8d", and a leading blank from "% d". For 1 they give
        // "+000000001", "1" with seven blanks, and " 1".
        for (const char *format : {"%d", "%+010d", "%-8d", "% d"}) {
            SCOPED_TRACE(std::string(format) + " " + std::to_string(value));
            char buffer[32];
            // A fatal check, because after a refusal there would be no number in the buffer to
            // read back.
            ASSERT_GT(FormatInt(buffer, sizeof buffer, format, value), 0);
            int32_t back = 0;
            EXPECT_EQ(cmm::ReadInt32(buffer, cmm::NumberRule::Whole, &back), cmm::NumberOk) << buffer;
            EXPECT_EQ(back, value);
        }
    }
}

}  // namespace
