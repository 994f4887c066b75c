// The settings dialog's arithmetic and texts: the tracking speed under every
// scroll code, the tones as typed, the sound and link commands to the
// character, and the entries the two link lists select.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dialogs/settings_math.h"

namespace {

// Each row hands a speed, a scroll code and a thumb position to AdjustTrackingSpeed. A line code
// moves by 10 and is clamped: 895 goes to 900, not 905. A page code moves by 100 only if the whole
// step fits, so 800 becomes 900 while 850 stays at 850.
TEST(TrackingSpeed, EachCodeMovesWithinTheEnds)
{
    struct Case {
        const char *what;
        // `track` counts for thumb tracking alone; the rows with codes 4 and 8 pass 700 there and
        // still keep 500.
        int32_t speed, code, track;
        int32_t expected;
        // Not the same as "the speed changed": 950 with code 4 is clamped to 900 and the thumb
        // stays, while 20 with line right ends at 100 and moves it.
        bool moved;
    } const cases[] = {
        {"line right", 500, kTrackLineRight, 0, 510, true},
        {"line right stops at 900", 895, kTrackLineRight, 0, 900, true},
        {"line right at 900: no change, thumb stays", 900, kTrackLineRight, 0, 900, false},
        {"line left", 500, kTrackLineLeft, 0, 490, true},
        {"line left stops at 100", 105, kTrackLineLeft, 0, 100, true},
        {"line left at 100", 100, kTrackLineLeft, 0, 100, false},
        {"page right", 500, kTrackPageRight, 0, 600, true},
        {"page right at 800", 800, kTrackPageRight, 0, 900, true},
        {"page right above 800: unchanged", 850, kTrackPageRight, 0, 850, false},
        {"page left", 500, kTrackPageLeft, 0, 400, true},
        {"page left at 200", 200, kTrackPageLeft, 0, 100, true},
        {"page left below 200: unchanged", 150, kTrackPageLeft, 0, 150, false},
        {"thumb", 500, kTrackThumbTracking, 733, 733, true},
        {"thumb at the bar's end, 901: 900", 500, kTrackThumbTracking, 901, 900, true},
        {"thumb below 100", 500, kTrackThumbTracking, 40, 100, true},
        {"thumb where the speed is", 640, kTrackThumbTracking, 640, 640, false},
        {"thumb position (4) does nothing", 500, 4, 700, 500, false},
        {"end scroll (8) does nothing", 500, 8, 700, 500, false},
        // The clamp holds for every code, also for one that does not act.
        {"a speed above 900 from the file, code 4", 950, 4, 0, 900, false},
        {"a speed below 100, line right", 20, kTrackLineRight, 0, 100, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TrackingStep step = AdjustTrackingSpeed(c.speed, c.code, c.track);
        EXPECT_EQ(step.Speed, c.expected);
        EXPECT_EQ(step.MoveThumb, c.moved);
    }
}

// A leading blank, a plus sign and trailing text such as "Hz" are accepted, and the value must lie
// within 0 to 99999. Reading stops after nine characters, before the range is checked, so ten
// typed digits can lose their last one.
TEST(Tones, AsTypedOrKept)
{
    struct Case {
        const char *text;
        bool taken;
        // Unused where `taken` is false; those rows repeat the 7 that must survive.
        int32_t tone;
    } const cases[] = {
        {"440", true, 440},
        {" 600", true, 600},
        {"+300", true, 300},
        {"440Hz", true, 440},
        {"0", true, 0},
        {"99999", true, 99999},
        {"0000000440", true, 44},  // 9 characters read: "000000044"
        {"1234567890", false, 7},  // 123456789: more than `_S` carries
        {"100000", false, 7},
        {"-5", false, 7},
        {"abc", false, 7},
        {"", false, 7},
        {"- 5", false, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // No accepted row yields 7, so a refused text that wrote to the output would show.
        int32_t tone = 7;
        EXPECT_EQ(ReadTone(c.text, &tone), c.taken);
        EXPECT_EQ(tone, c.taken ? c.tone : 7);
    }
    // The same text is accepted above; here the null output alone makes the call return false.
    EXPECT_EQ(ReadTone("0000000440", nullptr), false);
}

TEST(Commands, SoundsAndLink)
{
    char text[64];
    // The two flags come out as 0 or 1 in argument order, then the tones padded to four digits.
    // Four is a minimum width: 20000 below keeps its five digits and 20 becomes 0020.
    SoundCommand(text, sizeof text, false, false, 600, 440);
    EXPECT_STREQ(text, "_S0 0 0600 0440");
    SoundCommand(text, sizeof text, false, true, 600, 300);
    EXPECT_STREQ(text, "_S0 1 0600 0300");
    SoundCommand(text, sizeof text, true, false, 20000, 20);
    EXPECT_STREQ(text, "_S1 0 20000 0020");

    // The rate is padded to six digits, and the flag picks the whole format: true gives e 7 1,
    // false gives n 8 1.
    LinkCommand(text, sizeof text, 38400, true);
    EXPECT_STREQ(text, "_A038400 e 7 1");
    LinkCommand(text, sizeof text, 115200, false);
    EXPECT_STREQ(text, "_A115200 n 8 1");
    LinkCommand(text, sizeof text, 4800, false);
    EXPECT_STREQ(text, "_A004800 n 8 1");

    // Unlike the command, this text takes parity and bits one by one and leaves the rate unpadded.
    DescribeLine(text, sizeof text, 38400, 'e', 7, 1);
    EXPECT_STREQ(text, "38400 baud, e 7 1");
}

TEST(LinkLists, EntriesByValue)
{
    // The position in this array is the list index BaudChoice must return. The loop runs to
    // kBaudChoiceCount, so a rate added to kBaudChoices needs its place here too.
    const uint32_t listed[] = {115200, 57600, 38400, 19200, 9600, 4800};
    for (int32_t i = 0; i < kBaudChoiceCount; ++i) {
        EXPECT_EQ(kBaudChoices[i], listed[i]);
        EXPECT_EQ(BaudChoice(listed[i]), i);
    }
    // Only a whole rate selects: 960 is no entry, not the start of "9600".
    for (uint32_t other : {0u, 960u, 1152u, 2400u, 230400u})
        EXPECT_EQ(BaudChoice(other), -1) << other;

    EXPECT_STREQ(kFormatChoices[0].Text, "n, 8, 1");
    EXPECT_EQ(kFormatChoices[0].Parity, 'n');
    EXPECT_EQ(kFormatChoices[0].DataBits, 8);
    EXPECT_STREQ(kFormatChoices[1].Text, "e, 7, 1");
    EXPECT_EQ(kFormatChoices[1].Parity, 'e');
    EXPECT_EQ(kFormatChoices[1].DataBits, 7);
    EXPECT_EQ(FormatChoice('e'), 1);
    EXPECT_EQ(FormatChoice('n'), 0);
    // A parity outside the list falls back to entry 0, whereas an unlisted rate gives -1.
    EXPECT_EQ(FormatChoice('o'), 0);
    EXPECT_EQ(FormatChoice(0x100 | 'e'), 1) << "the low byte holds the parity";
}

}  // namespace
