// The one number reader: its two rules over one decimal syntax, the
// reasons it gives for a refusal, and the scanner the reply parsers use.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "protocol/numbers.h"

namespace {

using namespace cmm;

// Whole wants the entire text to be one number, with blanks allowed around it; AsC takes the
// number at the start and ignores what follows. "12abc" is refused by the first and gives 12 by
// the second.
constexpr NumberRule kWhole = NumberRule::Whole;
constexpr NumberRule kAsC = NumberRule::AsC;

// --- Whole: command lines ------------------------------------------------------

struct DoubleCase {
    const char *text;
    NumberText status;
    double value;  // when NumberOk
};

// Besides the status, each row checks that the output changes only on NumberOk, so callers may
// preset a default and keep it after a refusal.
TEST(WholeDouble, TakesOneDecimalNumberAndRefusesTheRest)
{
    // The zeros and "2.5" add up to exactly kNumberTextMax characters, the longest text accepted.
    // One leading blank makes it too long, which shows that blanks count towards the limit.
    const std::string longest = std::string(kNumberTextMax - 3, '0') + "2.5";
    const std::string overlong = " " + longest;
    // Tabs and spaces may surround the number, but a line feed may not. Too small and too large
    // are treated differently: "1e-400" gives 0 as a good reading, while "1e999" is out of range.
    // A comma, a hexadecimal prefix and the words inf and nan are not number syntax at all.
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
        // A preset that no row expects reveals a stray write, even a write of 0 on a refused text.
        double value = -777.0;
        // The second call runs only when the comparison fails, to put the status in words.
        EXPECT_EQ(ReadDouble(c.text, kWhole, &value), c.status) << NumberTextName(ReadDouble(c.text, kWhole, &value));
        EXPECT_EQ(value, c.status == NumberOk ? c.value : -777.0) << "a refused text writes nothing";
    }
}

// The largest float is about 3.4028e38, so 3.4e38 is accepted and 3.5e38 is refused, though a
// double would hold it. Too small a number still reads as 0.
TEST(WholeFloat, RefusesWhatNoFloatHolds)
{
    // The expected values are already rounded to float and then widened to double, so casting them
    // back in the loop loses nothing and exact comparison works.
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
        EXPECT_EQ(ReadFloat(c.text, kWhole, &value), c.status);
        EXPECT_EQ(value, c.status == NumberOk ? static_cast<float>(c.value) : -777.0f);
    }
}

struct IntCase {
    const char *text;
    NumberText status;
    int32_t value;
};

TEST(WholeInt32, TakesDecimalDigitsWithinInt32)
{
    // Here the digits alone exceed the limit by one. The value would be 1, so only the length can
    // be the reason for the refusal.
    const std::string overlong = std::string(kNumberTextMax, '0') + "1";
    // Syntax is judged before range: "99999999999x" is not a number, although its digits alone
    // would be out of range. Leading zeros do not count as size, so a long run of them before 7
    // still gives 7.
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
        // The preset must survive each refusal, as in the double tests.
        int32_t value = -777;
        EXPECT_EQ(ReadInt32(c.text, kWhole, &value), c.status);
        EXPECT_EQ(value, c.status == NumberOk ? c.value : -777);
    }
}

TEST(NumberTextNames, SayWhyInWords)
{
    EXPECT_STREQ(NumberTextName(NumberNotANumber), "not a number");
    EXPECT_STREQ(NumberTextName(NumberTooLong), "too long");
    // A status outside the known ones still gets a printable word, so a message can be built from
    // whatever value arrives.
    EXPECT_STREQ(NumberTextName(static_cast<NumberText>(99)), "unknown");
}

TEST(WholeLong, KeepsToItsRange)
{
    // "-5" and "115201" are well-formed numbers beyond the limits given in the call, so they are
    // out of range and not bad syntax. The limits come from the caller, not from the type.
    struct Case {
        const char *text;
        NumberText status;
        long value;
    } const cases[] = {
        {"19200", NumberOk, 19200},
        {" 4800 ", NumberOk, 4800},
        {"19200x", NumberNotANumber, 0},
        {"abc", NumberNotANumber, 0},
        {"-5", NumberOutOfRange, 0},
        {"115201", NumberOutOfRange, 0},
        {"010", NumberOk, 10},  // decimal, never octal
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        long value = -777;
        EXPECT_EQ(ReadLong(c.text, kWhole, 0, 115200, &value), c.status);
        EXPECT_EQ(value, c.status == NumberOk ? c.value : -777);
    }
}

TEST(WholeUnsigned64, TakesSeedsAndHexadecimalWhereAsked)
{
    // Base 10 takes decimal digits only. Base 0 takes decimal, or hexadecimal after 0x. Base 16
    // takes hexadecimal with or without the prefix, so "10" gives 16 there and 10 in base 0. A
    // minus is refused as syntax and does not wrap, unlike Unsigned of the Scanner.
    struct Case {
        const char *text;
        int base;
        NumberText status;
        uint64_t value;
    } const cases[] = {
        {"18446744073709551615", 10, NumberOk, UINT64_MAX},
        {"18446744073709551616", 10, NumberOutOfRange, 0},
        {"+7", 10, NumberOk, 7},
        {"-1", 10, NumberNotANumber, 0},
        {"0x1f4", 10, NumberNotANumber, 0},
        {"0x1f4", 0, NumberOk, 500},
        {"010", 0, NumberOk, 10},  // never octal
        {"0XABCDEF01", 0, NumberOk, 0xABCDEF01u},
        {"0xffffffffffffffff", 0, NumberOk, UINT64_MAX},
        {"0x10000000000000000", 0, NumberOutOfRange, 0},
        {"0x", 0, NumberNotANumber, 0},
        {"12g", 0, NumberNotANumber, 0},
        {"", 0, NumberEmpty, 0},
        {"1f4", 16, NumberOk, 500},  // as "%lx" reads it
        {"0x1F4", 16, NumberOk, 500},
        {"10", 16, NumberOk, 16},
        {"1f4", 0, NumberNotANumber, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in base " + std::to_string(c.base));
        // No accepted row expects 777, so an unchanged value proves that a refusal wrote nothing.
        uint64_t value = 777;
        EXPECT_EQ(ReadUnsigned64(c.text, kWhole, c.base, &value), c.status);
        EXPECT_EQ(value, c.status == NumberOk ? c.value : 777u);
    }
}

// --- AsC: replies and edits, as "%d" and "%f" read them ------------------------------

TEST(AsCNumbers, ReadTheNumberAtTheStartAndLeaveTheRest)
{
    // An exponent belongs to the number only when digits follow it, so "1e" gives 1 and "1e3e"
    // gives 1000. Leading line feeds are skipped here. An empty text is not a number under this
    // rule, whereas a null pointer still reports NumberEmpty.
    const DoubleCase cases[] = {
        {"12abc", NumberOk, 12},
        {"  \n-3.5xyz", NumberOk, -3.5},
        {"21.25C", NumberOk, 21.25},
        {"1e3e", NumberOk, 1000},
        {"1e", NumberOk, 1},
        {"0x10", NumberOk, 0},  // decimal only: the 0, then "x10"
        {"5 6", NumberOk, 5},
        {"abc", NumberNotANumber, 0},
        {"inf", NumberNotANumber, 0},
        {"nan", NumberNotANumber, 0},
        {"", NumberNotANumber, 0},
        {nullptr, NumberEmpty, 0},
        {"1e999", NumberOutOfRange, 0},
    };
    for (const DoubleCase &c : cases) {
        SCOPED_TRACE(c.text ? std::string("\"") + c.text + "\"" : std::string("null"));
        double value = -777.0;
        EXPECT_EQ(ReadDouble(c.text, kAsC, &value), c.status);
        EXPECT_EQ(value, c.status == NumberOk ? c.value : -777.0);
    }
    int32_t whole = 0;
    // The integer reading ends at the point: nothing is rounded, and the rest is no error.
    EXPECT_EQ(ReadInt32("42.9", kAsC, &whole), NumberOk);
    EXPECT_EQ(whole, 42);
    // Too many digits are refused, not clamped to the largest integer.
    EXPECT_EQ(ReadInt32("99999999999", kAsC, &whole), NumberOutOfRange);
    long tone = 0;
    // The caller's lower bound of 0 applies under this rule too.
    EXPECT_EQ(ReadLong("-5", kAsC, 0, 99999, &tone), NumberOutOfRange);
}

TEST(AsCScanner, TakesConversionsInTurnAndStaysPutOnAFailure)
{
    // Each conversion starts where the last one ended, so the order of the calls below follows the
    // order of this text.
    Scanner scan("  461 4.61x SA08 -7");
    long version = 0;
    double number = 0;
    char word[3] = {};
    int32_t last = 0;
    EXPECT_TRUE(scan.Long(&version, 0, 999));
    EXPECT_EQ(version, 461);
    EXPECT_TRUE(scan.Double(&number));
    EXPECT_EQ(number, 4.61);
    // The number ends at the x without needing a blank; what is left starts exactly there.
    EXPECT_STREQ(scan.Rest(), "x SA08 -7");
    EXPECT_FALSE(scan.Int32(&last));
    EXPECT_STREQ(scan.Rest(), "x SA08 -7") << "a failed conversion leaves the position";
    // A null target skips the word "x", as "%*s" would. Without this step the next Word would take
    // "x" in place of "SA08".
    EXPECT_TRUE(scan.Word(nullptr, 0));
    // Three bytes hold two characters and the terminator. The "08" that does not fit is still
    // consumed, so the next conversion finds "-7".
    EXPECT_TRUE(scan.Word(word, sizeof word));
    EXPECT_STREQ(word, "SA") << "cut to its field, consumed whole";
    uint32_t wrapped = 0;
    EXPECT_TRUE(scan.Unsigned(&wrapped));
    EXPECT_EQ(wrapped, static_cast<uint32_t>(-7)) << "a minus wraps, as strtoul does";
    EXPECT_STREQ(scan.Rest(), "");

    // %1d takes one digit: "_S1 0 300 600" and "_S10 300 600" read alike.
    for (const char *sounds : {"1 0 300 600", "10 300 600"}) {
        SCOPED_TRACE(sounds);
        Scanner digits(sounds);
        int32_t endStop = -1, beeps = -1, back = 0, front = 0;
        // Digit skips blanks and then takes a single digit, so "10" serves two calls. The chain
        // ends at the first failure, and the presets of -1 would then show which value was missed.
        EXPECT_TRUE(digits.Digit(&endStop) && digits.Digit(&beeps) && digits.Int32(&back) && digits.Int32(&front));
        EXPECT_EQ(endStop, 1);
        EXPECT_EQ(beeps, 0);
        EXPECT_EQ(back, 300);
        EXPECT_EQ(front, 600);
    }
    // A width, as "%2d": "123" gives 12 and leaves 3; "-12" gives -1.
    Scanner narrow("123 -12");
    // The width counts the sign but not the blanks before it: from " -12" a width of 2 takes "-1".
    long first = 0, second = 0;
    EXPECT_TRUE(narrow.Long(&first, LONG_MIN, LONG_MAX, 2));
    EXPECT_EQ(first, 12);
    EXPECT_STREQ(narrow.Rest(), "3 -12");
    // The 3 left over from "123" is a number of its own to the next call, just as scanf would
    // treat it.
    EXPECT_TRUE(narrow.Long(&second, LONG_MIN, LONG_MAX, 1));
    EXPECT_EQ(second, 3);
    EXPECT_TRUE(narrow.Long(&second, LONG_MIN, LONG_MAX, 2));
    EXPECT_EQ(second, -1);
    EXPECT_FALSE(Scanner("-5").Long(&second, LONG_MIN, LONG_MAX, 1)) << "a sign alone is no number";

    Scanner sign("-1");
    int32_t digit = 7;
    // A single character has no room for a sign and a digit, so the call fails and digit keeps its
    // 7.
    EXPECT_FALSE(sign.Digit(&digit));
    EXPECT_EQ(digit, 7);
}

}  // namespace
