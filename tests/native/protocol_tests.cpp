// The reply parsers the driver uses, on the texts armsim writes and on the
// texts a faulty line or controller can produce.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/parse.h"
#include "protocol/replies.h"

namespace {

using namespace cmm;

// A round trip through the simulator's writer and the driver's parser keeps the two sides agreed
// on the format and on its length.
TEST(LinkReplyParse, ReadsWhatTheControllerWrites)
{
    char text[32];
    ASSERT_EQ(FormatLinkReply({19200, 'e', 7, 1}, text, sizeof text), kLinkReplyLength);
    LinkReply reply{};
    ASSERT_TRUE(ParseLinkReply(text, &reply));
    EXPECT_EQ(reply.Baud, 19200);
    EXPECT_EQ(reply.Parity, 'e');
    EXPECT_EQ(reply.DataBits, 7);
    EXPECT_EQ(reply.StopBits, 1);
}

TEST(LinkReplyParse, ReadsTheFormsThatCsConversionsRead)
{
    // Blanks between the fields are optional where the next character cannot belong to the number,
    // so "9600n8 1" reads whole. Parity is whatever single character comes next, even a comma; the
    // parser does not check that it is a known parity. Text after the stop bits is ignored.
    struct Case {
        const char *text;
        LinkReply expected;
    } const cases[] = {
        {"009600 n 8 1  \r\n", {9600, 'n', 8, 1}},
        {"9600n8 1", {9600, 'n', 8, 1}},
        {"  +38400\te\r\n7\n1", {38400, 'e', 7, 1}},
        {"19200 e 7 1junk", {19200, 'e', 7, 1}},
        {"4800 ,8 1", {4800, ',', 8, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        LinkReply reply{};
        ASSERT_TRUE(ParseLinkReply(c.text, &reply));
        EXPECT_EQ(reply.Baud, c.expected.Baud);
        EXPECT_EQ(reply.Parity, c.expected.Parity);
        EXPECT_EQ(reply.DataBits, c.expected.DataBits);
        EXPECT_EQ(reply.StopBits, c.expected.StopBits);
    }
}

TEST(LinkReplyParse, RefusesAnythingShortOfFourValues)
{
    // In "9600 n 81" the 81 is one number, so the fourth value is missing. A negative rate and one
    // too large to hold are refused, although both are made of digits.
    for (const char *text : std::initializer_list<const char *>{
             "", "009600", "009600 n 8", "009600 nn 8 1", "x 9600 n 8 1", "9600 n 81",
             "9600.0 n 8 1", "-9600 n 8 1", "99999999999 n 8 1", "\xB0\xB9\xB6 n 8 1", nullptr}) {
        SCOPED_TRACE(text ? text : "(null)");
        LinkReply reply{};
        EXPECT_FALSE(ParseLinkReply(text, &reply));
    }
}

TEST(SampleReplyParse, TableOfReplies)
{
    // The result counts conversions in order and stops at the first that fails. The eighth field
    // counts too although it is not stored, so "x21" in ninth place gives 8. In "2 1 2 x" the
    // status, X and Y make 3.
    struct Case {
        const char *text;
        int fields;
        SampleReply expected;
    } const cases[] = {
        {"3 1.5 2.5 3.5 10 20 30 0 21.25", 9, {3, 1.5, 2.5, 3.5, 10, 20, 30, 21.25}},
        {"  0   -1.25  2 3\t4 5 6 7 8\r\n", 9, {0, -1.25, 2, 3, 4, 5, 6, 8}},
        {"65535 1 2 3 4 5 6 7 8 9 10", 9, {65535, 1, 2, 3, 4, 5, 6, 8}},
        {"2 1 2 3", 4, {2, 1, 2, 3, 0, 0, 0, 0}},
        {"2 1 2 x 4 5 6 7 8", 3, {2, 1, 2, 0, 0, 0, 0, 0}},
        {"", 0, {}},
        // Each field is read from its start; field 8 is never read.
        {"3 1.5abc 2.5 3.5 10 20 30 -- 21.25C", 9, {3, 1.5, 2.5, 3.5, 10, 20, 30, 21.25}},
        {"007 +1. .5 -2e1 1e 1E+2x 0x10 ? 08", 9, {7, 1, 0.5, -20, 1, 100, 0, 8}},
        {"2x 1 2 3 4 5 6 7 8", 9, {2, 1, 2, 3, 4, 5, 6, 8}},
        // A minus wraps, as the C conversion into an unsigned word does.
        {"-1 1 2 3 4 5 6 7 8", 9, {0xFFFFFFFFu, 1, 2, 3, 4, 5, 6, 8}},
        {"4294967296 1 2 3 4 5 6 7 8", 0, {}},
        {"+ 1 2 3 4 5 6 7 8", 0, {}},
        {"1 . 2 3 4 5 6 7 8", 1, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"1 nan 2 3 4 5 6 7 8", 1, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"1 inf 2 3 4 5 6 7 8", 1, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"1 1e999 2 3 4 5 6 7 8", 1, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"1 2 3 4 5 6 7 8 x21", 8, {1, 2, 3, 4, 5, 6, 7, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SampleReply reply;
        // The filler makes sure the parser itself sets the fields it could not read to 0 and does
        // not leave them to the caller.
        std::memset(&reply, 0x5A, sizeof reply);
        EXPECT_EQ(ParseSampleReply(c.text, &reply), c.fields);
        EXPECT_EQ(reply.Status, c.expected.Status);
        EXPECT_EQ(reply.X, c.expected.X);
        EXPECT_EQ(reply.Y, c.expected.Y);
        EXPECT_EQ(reply.Z, c.expected.Z);
        EXPECT_EQ(reply.Value4, c.expected.Value4);
        EXPECT_EQ(reply.Value5, c.expected.Value5);
        EXPECT_EQ(reply.Value6, c.expected.Value6);
        EXPECT_EQ(reply.Temperature, c.expected.Temperature);
    }
}

TEST(SampleReplyParse, LooksOnlyAtTheFirst127Characters)
{
    // The ninth field starts at character 125: it is cut to "12".
    std::string text = "1 2 3 4 5 6 7 8 ";
    // The text has 16 characters, 108 blanks bring it to 124, and the blank before "1234" is the
    // last at index 124. The digits start at index 125, so only "1" and "2" fall within the first
    // 127 characters.
    text += std::string(125 - text.size() - 1, ' ') + " 1234";
    SampleReply reply;
    ASSERT_EQ(ParseSampleReply(text.c_str(), &reply), 9);
    EXPECT_EQ(reply.Temperature, 12);
}

TEST(SampleReplyParse, ReadsWhatTheControllerWrites)
{
    char text[128];
    // The report has nine values, but the eighth has no field in SampleReply, so 21.5 must land in
    // Temperature.
    SampleReport report{2, -12.3456, 7.5, 300.125, 45, -30, 1, 0, 21.5};
    ASSERT_EQ(FormatSampleReply(report, text, sizeof text), kSampleReplyLength);
    SampleReply reply;
    ASSERT_EQ(ParseSampleReply(text, &reply), 9);
    EXPECT_EQ(reply.Status, 2u);
    // The value has passed through decimal text, so it is compared with a tolerance.
    EXPECT_NEAR(reply.X, -12.3456, 1e-4);
    EXPECT_NEAR(reply.Z, 300.125, 1e-4);
    EXPECT_NEAR(reply.Value5, -30, 1e-9);
    EXPECT_NEAR(reply.Temperature, 21.5, 1e-9);
}

// What the receiver collects around one `_F` reply when bytes of others or
// strays share the read: the sample is read from the whole reply line only.
TEST(SampleReplyFrame, FindsTheOneWholeReplyLine)
{
    // Replies differ only in X, enough to tell whose line was found. The format call fills the
    // buffer and returns its length before the string constructor copies from it.
    auto reply = [](double x) {
        char text[128];
        SampleReport report{0, x, 2, 3, 4, 5, 6, 0, 21.5};
        return std::string(text, FormatSampleReply(report, text, sizeof text));
    };
    const std::string a = reply(1), b = reply(7);
    ASSERT_EQ(a.size(), kSampleReplyLength);
    // The two pieces are cut to make 96 characters together, so they have the bulk of a reply but
    // no whole line of either one.
    const std::string tailOfA = a.substr(60), headOfB = b.substr(0, 96 - tailOfA.size());
    // The expected lines point into a and b, which outlive the table. A line end in the middle or
    // a missing end must give no sample, because numbers from two replies could otherwise be mixed
    // into one plausible position.
    struct Case {
        const char *name;
        std::string text;
        const char *line;  // null: no sample
    } const cases[] = {
        {"one reply", a, a.c_str()},
        {"followed by noise", a + "12 34\r\n##", a.c_str()},
        {"followed by the next", a + b, a.c_str()},
        {"after the tail of another", tailOfA + b, b.c_str()},
        {"after stray digits", "5" + b, b.c_str()},
        {"after stray digits, its end still coming", "5" + b.substr(0, 95), nullptr},
        {"a tail and the next one's head", tailOfA + headOfB, nullptr},
        {"noise of a reply's length", std::string(120, '7'), nullptr},
        {"a line end inside", a.substr(0, 40) + "\r\n" + a.substr(40), nullptr},
        // Shorter than any collected reply: taken as it is.
        {"a short text", "3 1.5 2.5 3.5 10 20 30 0 21.25", "3 1.5 2.5 3.5 10 20 30 0 21.25"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One byte more than a reply, for the terminator.
        char line[kSampleReplyLength + 1];
        const char *framed = FrameSampleReply(c.text.c_str(), line);
        if (!c.line) {
            EXPECT_EQ(framed, nullptr);
            // Nothing further to compare: a null result is the whole expectation for this row.
            continue;
        }
        ASSERT_NE(framed, nullptr);
        EXPECT_STREQ(framed, c.line);
    }
}

// Fills every probe coordinate with a different number so that a swapped index shows: probe 3,
// axis 2 holds 3 * 10 + 2 + 0.5 = 32.5. The further values run from 0.25 to 5.25 in the same way.
ArmInfoReport Report(int version, const char *identity)
{
    ArmInfoReport r{};
    r.status = 0;
    r.version = version;
    r.identity = identity;
    r.calDate = "12/01/2026";
    r.switchFlags = ArmSwitchFlags(version, true, false, true);
    r.unitScale = 25.4;
    r.probeLength = 150;
    for (int p = 0; p < 4; ++p)
        for (int a = 0; a < 3; ++a)
            r.probes[p][a] = p * 10 + a + 0.5;
    r.currentProbe = 2;
    r.calError = 0.012;
    for (int i = 0; i < 6; ++i)
        r.further[i] = i + 0.25;
    return r;
}

TEST(ArmInfoReplyParse, ReadsEveryTokenOfAWholeReply)
{
    char text[400];
    ASSERT_EQ(FormatArmInfoReply(Report(461, "SA08-01-03-01234"), text, sizeof text),
              kArmInfoReplyLength);
    ArmInfoReply info{};
    // The count covers tokens that are read and thrown away as well as those stored, so 36 means
    // the parser reached the very last token.
    EXPECT_EQ(ParseArmInfoReply(text, &info), 36);
    EXPECT_EQ(ControllerVersion(info.VersionNumber), 461);
    EXPECT_STREQ(info.Identity, "SA08-01-03-01234");
    EXPECT_STREQ(info.CalibrationDate, "12/01/2026");
    // The report was built with two of its three switches on, and these are the bits they set.
    EXPECT_EQ(info.SwitchFlags, (1 << 15) | (1 << 13));
    EXPECT_FLOAT_EQ(info.UnitScale, 25.4f);
    EXPECT_FLOAT_EQ(info.ProbeTips[3][2], 32.5f);
    EXPECT_EQ(info.CurrentProbe, 2);
    EXPECT_NEAR(info.CalibrationError, 0.012f, 1e-6);
    EXPECT_FLOAT_EQ(info.Further[5], 5.25f);
}

TEST(ArmInfoReplyParse, AnUnmatchedTokenLeavesEveryLaterFieldAsItWas)
{
    char text[400];
    ASSERT_GT(FormatArmInfoReply(Report(461, "U08-05-03-01234"), text, sizeof text), 0u);
    // Cut after token 30: the six further values keep their values.
    std::string whole = text;
    // Searching from size - 3 passes over the line end that closes the text and finds the one
    // before it. Keeping two characters from there drops exactly the last line, which holds the
    // six further values.
    size_t cut = whole.rfind("\r\n", whole.size() - 3);
    std::string shorter = whole.substr(0, cut + 2);
    ArmInfoReply info{};
    // The preset tells a field that was left alone from one that was set to zero.
    for (float &v : info.Further)
        v = -7;
    EXPECT_EQ(ParseArmInfoReply(shorter.c_str(), &info), 30);
    EXPECT_NEAR(info.CalibrationError, 0.012f, 1e-6);
    EXPECT_EQ(info.Further[0], -7);

    // A word where the unit scale belongs stops the parse there.
    ArmInfoReply garbled{};
    garbled.UnitScale = 3;
    garbled.CurrentProbe = 1;
    std::string bad = whole;
    size_t scale = bad.find("25.4");
    ASSERT_NE(scale, std::string::npos);
    // The replacement has the same length and is still one word, so nothing else in the reply
    // moves.
    bad.replace(scale, 4, "abcd");
    // Fourteen tokens come before the unit scale. Everything after it keeps the caller's value,
    // while the identity, read earlier, is filled as usual.
    EXPECT_EQ(ParseArmInfoReply(bad.c_str(), &garbled), 14);
    EXPECT_EQ(garbled.UnitScale, 3);
    EXPECT_EQ(garbled.CurrentProbe, 1);
    EXPECT_STREQ(garbled.Identity, "U08-05-03-01234");
}

TEST(ArmInfoReplyParse, ANumberLeavesTheRestOfItsWordToTheNextConversion)
{
    // "0abc": %u reads 0 and the first %*s "abc"; "4.61x" leaves "x" as
    // token 8; the switch flags "7," leave "," where the unit scale's %f
    // fails, so the parse ends after 14 conversions.
    const char *text = "0abc b c d e 4.61x g SA08-01-03-01234 h i 12/01/2026 7, 2.0 0";
    // The caller's unit scale of 3 must outlast the failed conversion.
    ArmInfoReply info{};
    info.UnitScale = 3;
    EXPECT_EQ(ParseArmInfoReply(text, &info), 14);
    EXPECT_EQ(ControllerVersion(info.VersionNumber), 461);
    EXPECT_STREQ(info.Identity, "SA08-01-03-01234");
    EXPECT_STREQ(info.CalibrationDate, "12/01/2026");
    EXPECT_EQ(info.SwitchFlags, 7);
    EXPECT_EQ(info.UnitScale, 3);

    const std::string joined = "0 a b c d e 4.61 f g ID h i DATE 7 2.0 0 1 2 3 4 5 6 7 8 9 10 11 "
                               "12 3 0.5 1 2 3 4 5 6\r\n";
    std::string glued = joined;
    // A plus sign cannot continue "2.0", so it starts the next number. The token count stays at 36
    // and the later fields keep their places.
    glued.replace(glued.find(" 2.0 0 "), 7, " 2.0+0 ");  // "2.0+0": two numbers, one word
    ArmInfoReply same{};
    EXPECT_EQ(ParseArmInfoReply(glued.c_str(), &same), 36);
    EXPECT_FLOAT_EQ(same.UnitScale, 2.0f);
    EXPECT_EQ(same.CurrentProbe, 3);
    EXPECT_FLOAT_EQ(same.Further[5], 6.0f);
}

TEST(ArmInfoReplyParse, LongWordsAreCutAndDoNotShiftTheTokens)
{
    // Both words are longer than the 31 characters their fields keep. The switch flags and the
    // probe number after them prove that the surplus was consumed and not read as further tokens.
    std::string identity(60, 'Q');
    std::string text = "0 a b c d e 4.61 f g " + identity + " h i " + std::string(40, 'D') +
                       " 7 2.0 0 1 2 3 4 5 6 7 8 9 10 11 12 3 0.5 1 2 3 4 5 6\r\n";
    ArmInfoReply info{};
    EXPECT_EQ(ParseArmInfoReply(text.c_str(), &info), 36);
    EXPECT_EQ(std::string(info.Identity), identity.substr(0, 31));
    EXPECT_EQ(std::string(info.CalibrationDate), std::string(31, 'D'));
    EXPECT_EQ(info.SwitchFlags, 7);
    EXPECT_EQ(info.CurrentProbe, 3);
}

TEST(CalibrationReplyParse, StatusThenErrorAndTipAsCReadsThem)
{
    // Only the work buffer's 63 characters are read, however long the text.
    const std::string padding(50, ' ');
    // The read value counts the numbers after the status: 4 for the error and three tip
    // coordinates, 0 when the status stands alone, and -1 when even the status is missing.
    // Thirteen characters and fifty blanks fill the 63 read, so that row ends before the first tip
    // coordinate.
    struct Case {
        std::string text;
        int read;
        CalibrationReply expected;
    } const cases[] = {
        {"00000 +0.0012 +1.0000 +2.0000 +3.0000\r\n", 4, {0, 0.0012f, {1, 2, 3}}},
        {"00000 +0.0012 +1.0000 +2.0000 +3.0000 " + std::string(300, '9'), 4, {0, 0.0012f, {1, 2, 3}}},
        {"00000 +0.0012" + padding + "+1.0000 +2.0000 +3.0000", 1, {0, 0.0012f, {0, 0, 0}}},
        {"00000 +0.0012 +1.0000 +2.0000 +3." + std::string(200, '1'), 4, {0, 0.0012f, {1, 2, 3.11111111f}}},
        {"00040+0.5 1 2 3", 4, {40, 0.5f, {1, 2, 3}}},
        {"00001 +0.0012 +1.0000", 2, {1, 0.0012f, {1, 0, 0}}},
        {"7 x 1 2 3", 0, {7, 0, {0, 0, 0}}},
        {"ERR", -1, {0, 0, {0, 0, 0}}},
        {"", -1, {0, 0, {0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Left uninitialised on purpose for the checks below: the parser must set every field,
        // even when it returns -1.
        CalibrationReply reply;
        EXPECT_EQ(ParseCalibrationReply(c.text.c_str(), &reply), c.read);
        EXPECT_EQ(reply.Status, c.expected.Status);
        EXPECT_FLOAT_EQ(reply.Error, c.expected.Error);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_FLOAT_EQ(reply.Tip[axis], c.expected.Tip[axis]);
    }
}

TEST(ControllerVersionOf, TwoDecimalsGiveExactlyTheirHundreds)
{
    EXPECT_EQ(ControllerVersion(4.61f), 461);
    EXPECT_EQ(ControllerVersion(1.02f), 102);
    EXPECT_EQ(ControllerVersion(1.01f), 101);
    EXPECT_EQ(ControllerVersion(4.60f), 460);
    // Covers every version from 1.00 to 9.99. Many of these have no exact float: 1.02f is about
    // 1.01999998, so multiplying by 100 and cutting off the decimals would give 101. Rounding is
    // needed to get 102.
    for (int v = 100; v < 1000; ++v)
        ASSERT_EQ(ControllerVersion(static_cast<float>(v / 100.0)), v) << v;
    // A number whose hundredfold is too large to be a version gives 0 and is not converted to an
    // integer blindly.
    EXPECT_EQ(ControllerVersion(3e38f), 0);
}

TEST(ModelNumberOf, IdentityTexts)
{
    // The model is the number after the first dash, whatever the letters before it. "SA0801" has
    // the digits but no dash and is refused.
    struct Case {
        const char *identity;
        bool read;
        int model;
    } const cases[] = {
        {"SA08-01-03-01234", true, 1},
        {"U08-05-03-01234", true, 5},
        {"I08-05-03-01234", true, 5},
        {"X8-12-03-01234", true, 12},
        {"SA0801", false, 0},
        {"", false, 0},
        {"garbage", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.identity);
        // A refused identity must leave the caller's number alone.
        int32_t model = -1;
        EXPECT_EQ(ParseModelNumber(c.identity, &model), c.read);
        EXPECT_EQ(model, c.read ? c.model : -1);
    }
}

}  // namespace

namespace {

TEST(FaultLogTexts, ErrorRecordKeepsItsFirst61Characters)
{
    char answer[80];
    // Seventy characters go in, but the record has a fixed length, so its text is cut to fit.
    ASSERT_EQ(FormatErrorRecord(std::string(70, 'e').c_str(), answer, sizeof answer), kErrorRecordLength);
    char out[100];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(ErrorLogText(answer, kErrorRecordLength, out, sizeof out), 61u);
    EXPECT_EQ(std::string(out), std::string(61, 'e'));

    ASSERT_EQ(FormatErrorRecord("E07 transducer 3", answer, sizeof answer), kErrorRecordLength);
    ErrorLogText(answer, kErrorRecordLength, out, sizeof out);
    // The sixteen characters are followed by 45 blanks: the record's padding is kept in the log
    // text and counts towards the 61.
    EXPECT_EQ(std::string(out), "E07 transducer 3" + std::string(61 - 16, ' '));
}

TEST(FaultLogTexts, StatsAnswersOfEveryShape)
{
    char whole[100];
    StatsReport report{};
    report.status = 12;
    // The counters run from 0x10 to 0x18, so each has its own text and a missing or moved one is
    // visible.
    for (int i = 0; i < 9; ++i)
        report.counters[i] = 0x10 + i;
    ASSERT_EQ(FormatStatsReply(report, whole, sizeof whole), kStatsReplyLength);
    const std::string counters =
        "00000010 00000011 00000012 00000013 00000014 00000015 00000016 00000017 00000018";
    // The log text is what follows the first blank, taken from at most the first 87 characters.
    // Six status digits, a blank and nine counters with eight blanks between them make exactly 87.
    // From 30 characters the first seven go, leaving 23. The row with a NUL gives its length
    // explicitly, because a plain literal would end there.
    struct Case {
        std::string answer;
        std::string logged;
    } const cases[] = {
        {std::string(whole, kStatsReplyLength), counters},  // the LF is the 88th: cut
        {std::string(whole, 30), "00000010 00000011 00000"},
        {"000012 ", ""},
        {"00001", "00001"},                                   // no blank: whole
        {std::string(87, 'x') + " tail", std::string(87, 'x')},  // blank past 87
        {std::string("12 a\0b c", 8), "a"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        char out[100];
        std::memset(out, '#', sizeof out);
        // The answer is passed with its length, as received bytes need not end in a NUL. The
        // result is the number of characters written, without the terminator.
        EXPECT_EQ(StatsLogText(c.answer.data(), c.answer.size(), out, sizeof out), c.logged.size());
        EXPECT_EQ(std::string(out), c.logged);
    }
}

TEST(FaultLogTexts, NeverWritePastTheirOutput)
{
    const std::string answer(64, 'r');
    char out[12];
    std::memset(out, '#', sizeof out);
    // The size given is 8 although the array has 12 bytes, so the bytes behind it can show an
    // overrun. Seven characters and the terminator fill it.
    EXPECT_EQ(ErrorLogText(answer.data(), answer.size(), out, 8), 7u);
    EXPECT_EQ(std::string(out), "rrrrrrr");
    EXPECT_EQ(out[8], '#');
    // The status and its blank are dropped before the text is cut, so the three characters that
    // fit are the first of the remainder.
    EXPECT_EQ(StatsLogText("1 abcdefghij", 12, out, 4), 3u);
    EXPECT_EQ(std::string(out), "abc");
    EXPECT_EQ(ErrorLogText(answer.data(), answer.size(), nullptr, 0), 0u);
    // A null answer counts as empty whatever length comes with it, and the output is still
    // terminated.
    EXPECT_EQ(StatsLogText(nullptr, 5, out, sizeof out), 0u);
    EXPECT_EQ(out[0], '\0');
}

// --- _O, the angle report -----------------------------------------------------

std::string AngleText(int axes, int buttons, char marker = 'H')
{
    // All seven angles are set, but axes decides how many belong in the text. The angles run
    // 10.1234, 20.1234 and so on, so a shifted field shows at once.
    AngleReport report{};
    report.marker = marker;
    report.buttons = buttons;
    report.axes = axes;
    report.x = 12.3456;
    report.y = -1.5;
    report.z = 1000;
    for (int i = 0; i < 7; ++i)
        report.angles[i] = 10 * (i + 1) + 0.1234;
    report.temperature = 21.5;
    char text[200];
    const std::size_t n = FormatAngleReport(report, text, sizeof text);
    // The returned length, not a search for the terminator, sets the size of the string, so the
    // tests can compare it with the fixed reply lengths.
    return std::string(text, n);
}

TEST(AngleReplyParse, ReadsSixAndSevenAxisReports)
{
    for (int axes : {6, 7}) {
        SCOPED_TRACE(axes);
        const std::string text = AngleText(axes, 3, 'U');
        ASSERT_EQ(text.size(), axes == 7 ? kAngleReplyLength7 : kAngleReplyLength6);
        // Not initialised, so the zero expected below for the seventh angle must come from the
        // parser.
        AngleReply reply;
        ASSERT_EQ(ParseAngleReply(text.c_str(), axes, &reply), axes == 7 ? kAngleFields7 : kAngleFields6);
        EXPECT_EQ(reply.Marker, 'U');
        EXPECT_EQ(reply.Buttons, 3);
        EXPECT_FLOAT_EQ(reply.X, 12.3456f);
        EXPECT_FLOAT_EQ(reply.Y, -1.5f);
        EXPECT_FLOAT_EQ(reply.Z, 1000.0f);
        for (int i = 0; i < axes; ++i)
            EXPECT_FLOAT_EQ(reply.Angles[i], 10 * (i + 1) + 0.1234f) << i;
        // A six-axis report has no seventh angle; the temperature follows the sixth directly and
        // must not end up here.
        if (axes == 6) {
            EXPECT_EQ(reply.Angles[6], 0.0f);
        }
        EXPECT_FLOAT_EQ(reply.Temperature, 21.5f);
        EXPECT_EQ(AngleReportAxes(text.c_str()), axes);
    }
}

TEST(AngleReplyParse, CountsTheFieldsThatConverted)
{
    const std::string six = AngleText(6, 0);
    // A six-axis report has 12 fields: marker, buttons, three coordinates, six angles and the
    // temperature. Read as seven axes it also gives 12, one less than needed, because the
    // temperature is taken as the seventh angle. The count is therefore what tells a caller that
    // the axes were wrong.
    struct Case {
        std::string text;
        int axes;
        int fields;
    } const cases[] = {
        {six, 7, 12},                          // a six-axis report read for seven: one short
        {six.substr(0, 48), 6, 5},             // up to z
        {"H0003 1 2 3 4 5 6 7 8 9 10", 6, 12}, // the bits may follow the marker at once
        {"H x", 6, 1},
        {"", 6, 0},
        {"U 1 2 3 nan 5", 6, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        AngleReply reply;
        EXPECT_EQ(ParseAngleReply(c.text.c_str(), c.axes, &reply), c.fields);
    }
    AngleReply reply;
    EXPECT_EQ(ParseAngleReply(nullptr, 6, &reply), 0);
}

TEST(AngleReplyParse, AxesFromTheFirstLineAndTheMarker)
{
    // The number of axes follows from the length of the first line: 131 characters mean seven, 130
    // mean six. The fifty characters after the line feed do not count, or the second text would be
    // taken for seven.
    EXPECT_EQ(AngleReportAxes((std::string(131, 'a') + "\nH").c_str()), 7);
    EXPECT_EQ(AngleReportAxes((std::string(130, 'a') + "\n" + std::string(50, 'a')).c_str()), 6);
    EXPECT_EQ(AngleReportAxes(std::string(131, 'a').c_str()), 7);  // no line feed: the text
    EXPECT_EQ(AngleReportAxes(""), 6);
    EXPECT_EQ(AngleReportAxes(nullptr), 6);

    // The result is the index of the first H or U, or the given length when there is none. Null
    // behaves as a text without a marker and returns its length.
    EXPECT_EQ(AngleMarkerOffset("xxH 0", 5), 2u);
    EXPECT_EQ(AngleMarkerOffset("aU", 2), 1u);
    EXPECT_EQ(AngleMarkerOffset("xxxxH", 4), 4u);  // beyond the length: none
    EXPECT_EQ(AngleMarkerOffset("x\0H", 3), 3u);   // beyond a NUL: none
    EXPECT_EQ(AngleMarkerOffset(nullptr, 9), 9u);
}

// --- _G STATS -----------------------------------------------------------------

TEST(StatsReplyParse, WholeFieldsReplaceTheirsAndTheRestStay)
{
    char whole[100];
    StatsReport report{};
    report.status = 7;
    for (int i = 0; i < 9; ++i)
        report.counters[i] = 0x1F4 + i;
    // The last counter has all 32 bits set, the largest value a field may hold.
    report.counters[8] = 0xFFFFFFFFu;
    ASSERT_EQ(FormatStatsReply(report, whole, sizeof whole), kStatsReplyLength);
    const std::string text(whole, kStatsReplyLength);

    // A field counts only once the blank or line end after it has arrived, since a cut "00000"
    // would otherwise pass for a real zero. Thirty characters hold the status, two finished
    // counters and five digits that are dropped. Parsing stops at the first bad field, so the 1f4
    // after "zz" is not taken.
    struct Case {
        std::string text;
        int fields;
        int replaced;  // counters taken from the reply; the rest keep 0xAAAA
    } const cases[] = {
        {text, 10, 9},
        {text.substr(0, 87), 9, 8},     // the last counter without its LF may be cut
        {text.substr(0, 30), 3, 2},     // "000007 000001f4 000001f5 00000"
        {text.substr(0, 7), 1, 0},      // the status and its blank
        {text.substr(0, 5), 0, 0},      // the first five bytes: nothing whole
        {"", 0, 0},
        {"12 zz 1f4 ", 1, 0},
        {"12 -1 ", 1, 0},
        {"12 100000000 ", 1, 0},        // beyond 32 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        StatsReply stats;
        // Presets unlike any reply value show which fields were left as they were.
        stats.Status = -5;
        for (uint32_t &counter : stats.Counters)
            counter = 0xAAAA;
        EXPECT_EQ(ParseStatsReply(c.text.c_str(), &stats), c.fields);
        // The expected status is chosen by the first character: the rows starting with 1 send 12,
        // the others are cut from the report with status 7. With no whole field the preset stays.
        EXPECT_EQ(stats.Status, c.fields > 0 ? (c.text[0] == '1' ? 12 : 7) : -5);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(stats.Counters[i], i < c.replaced ? report.counters[i] : 0xAAAAu) << i;
    }
    StatsReply stats{};
    EXPECT_EQ(ParseStatsReply(nullptr, &stats), 0);
}

}  // namespace
