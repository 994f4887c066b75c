// The probe dialogs' numbers and commands, to the character: what the
// controller receives and what the user reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/probe_math.h"

namespace {

TEST(ProbeMath, SphereCommandIsTheCentreDistanceInArmUnits)
{
    struct Case {
        float diameter, scale;
        const char *command;
    } const cases[] = {
        {0.25f, 1.0f, "_B00.6250"},
        {6.0f, 1.0f, "_B03.5000"},
        {0.25f, 25.4f, "_B15.8750"},
        {0.0f, 1.0f, "_B00.5000"},
    };
    for (const Case &c : cases) {
        char text[32];
        SphereCommand(text, sizeof text, c.diameter, c.scale);
        EXPECT_STREQ(text, c.command) << c.diameter << " x " << c.scale;
    }
}

// The number is sent with its sign, at least two digits before the point and five after it. Text
// after the number is ignored, so "7mm" sends 7. The long row shows the first thirty digits
// rounded to the nearest float.
TEST(ProbeMath, LengthCommandReadsALeadingNumberOfAtMostThirtyCharacters)
{
    struct Case {
        const char *typed;
        const char *command;  // nullptr: nothing is sent
    } const cases[] = {
        {"6", "_J+06.00000"},
        {"-2.5", "_J-02.50000"},
        {"123.456", "_J+123.45600"},
        {"  7mm", "_J+07.00000"},
        {"0", "_J+00.00000"},
        // 31 characters: the 31st digit is not read.
        {"1234567890123456789012345678901", "_J+123456789012345677877719597056.00000"},
        {"", nullptr},
        {"abc", nullptr},
        {"-", nullptr},
        {"1e999", nullptr},
        {"nan", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        char text[64] = "untouched";
        const bool sent = LengthCommand(c.typed, text, sizeof text);
        // A null command in the table means the call must return false; text is compared only when
        // something was sent.
        EXPECT_EQ(sent, c.command != nullptr);
        if (c.command) {
            EXPECT_STREQ(text, c.command);
        }
    }
}

TEST(ProbeMath, DiametersBetweenUserAndControllerUnits)
{
    // The stored value is the typed one divided by the scale: "2.5abc" with scale 2 stores 1.25.
    // Reading stops after nine characters, so the final 0 of "1234567890" is lost. A scale of 0 is
    // refused before the division.
    struct Case {
        const char *typed;
        float scale;
        bool stored;
        float value;
    } const cases[] = {
        {"0.5", 1.0f, true, 0.5f},
        {"0.5", 25.4f, true, 0.5f / 25.4f},
        {"1234567890", 1.0f, true, 123456789.0f},  // 9 characters are read
        {"2.5abc", 2.0f, true, 1.25f},
        {"abc", 1.0f, false, 0},
        {"", 1.0f, false, 0},
        {"0.5", 0.0f, false, 0},  // a unit scale of 0 never divides
        {"inf", 1.0f, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        float stored = -7.0f;
        EXPECT_EQ(StoredDiameter(c.typed, c.scale, &stored), c.stored);
        // Both sides are floats made by the same rounding, so exact comparison holds. After a
        // refusal the preset of -7 must remain.
        EXPECT_EQ(stored, c.stored ? c.value : -7.0f);
    }
    // Typed with unit scale 25.4, shown again as typed.
    float stored = 0;
    ASSERT_TRUE(StoredDiameter("0.5", 25.4f, &stored));
    char text[32];
    // ShownDiameter multiplies by the scale that StoredDiameter divided by. Four decimals hide any
    // float rounding from the two steps.
    FormatMeasure(text, sizeof text, ShownDiameter(25.4f, stored));
    EXPECT_STREQ(text, "0.5000");
}

TEST(ProbeMath, TextsOfOffsetsErrorsAndCapturedPoints)
{
    char text[64];
    FormatOffset(text, sizeof text, "X:", 1.5f);
    EXPECT_STREQ(text, "X:+1.5000");
    FormatOffset(text, sizeof text, "Z:", -12.25f);
    EXPECT_STREQ(text, "Z:-12.2500");
    FormatMeasure(text, sizeof text, 0.0012f);
    EXPECT_STREQ(text, "0.0012");
    // Captured points are padded to four digits before the point, while offsets take only the
    // digits they need.
    FormatCaptured(text, sizeof text, "X:", 12.3456);
    EXPECT_STREQ(text, "X:+0012.3456");
    FormatCaptured(text, sizeof text, "Y:", -1.5);
    EXPECT_STREQ(text, "Y:-0001.5000");
}

TEST(ProbeMath, CalibrationsInBaseUnitsFromVersions300To399)
{
    // Versions just outside both ends are tested, so the range must include 300 and 399 but
    // neither 299 nor 400.
    for (int version : {0, 299, 400, 461})
        EXPECT_FALSE(ReportsBaseUnits(version)) << version;
    for (int version : {300, 350, 399})
        EXPECT_TRUE(ReportsBaseUnits(version)) << version;
}

TEST(ProbeMath, FrontTakesAPointAndBackConfirmsIt)
{
    // One sample of the two buttons, the step it must return, and the count and pending values
    // expected after it.
    struct Press {
        bool front, back;
        PointStep step;
        int32_t count, pending;
    };
    struct Case {
        const char *what;
        std::vector<Press> presses;
    } const cases[] = {
        {"FRONT, FRONT, BACK counts one",
         {{true, false, PointStep::Taken, 0, 1},
          {true, false, PointStep::Taken, 0, 1},
          {false, true, PointStep::Confirmed, 1, 0}}},
        {"BACK with nothing pending counts nothing",
         {{false, true, PointStep::Confirmed, 0, 0}}},
        {"FRONT and BACK in one sample act as FRONT",
         {{true, true, PointStep::Taken, 0, 1}, {false, true, PointStep::Confirmed, 1, 0}}},
        {"no edge, no step", {{false, false, PointStep::None, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The counters start at zero for each case and carry over from press to press, so the
        // order of the presses within a row matters.
        PointCount points = {};
        for (const Press &p : c.presses) {
            // A second FRONT leaves Pending at 1, and BACK moves the pending point into Count.
            // BACK returns Confirmed even with nothing pending, so a caller must look at Count to
            // learn whether a point was added.
            EXPECT_EQ(StepPoint(points, p.front, p.back), p.step);
            EXPECT_EQ(points.Count, p.count);
            EXPECT_EQ(points.Pending, p.pending);
        }
    }
}

}  // namespace
