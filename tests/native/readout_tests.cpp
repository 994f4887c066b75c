// The diagnostics and statistics readouts: what a user reads in each static
// and which statics a report rewrites.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/readouts.h"
#include "resources/ids.h"

namespace {

// Pins the sign, the zero padding, the four decimals and the unit of three formatters. An angle
// has at least three whole digits, so 45.1234 reads +045.1234, while coordinates and temperatures
// have at least four. Rounding may carry into the whole digits: -179.99995 reads -180.0000.
TEST(DiagnosticsTexts, FormatsOfTheReadouts)
{
    struct Case {
        void (*format)(char *, size_t, float);
        float value;
        // In the temperature texts the literal is split before the C, because C is a hex digit and
        // would otherwise be taken as part of the \xB0 escape.
        const char *text;
    } const cases[] = {
        {FormatJointAngle, 45.1234f, "+045.1234\xB0"},
        {FormatJointAngle, -0.5f, "-000.5000\xB0"},
        {FormatJointAngle, 0.0f, "+000.0000\xB0"},
        {FormatJointAngle, -179.99995f, "-180.0000\xB0"},
        {FormatMachineCoordinate, 12.3456f, "+0012.3456"},
        {FormatMachineCoordinate, -1234.5f, "-1234.5000"},
        {FormatMachineCoordinate, 123456.0f, "+123456.0000"},  // wider, never cut
        {FormatDiagTemperature, 21.5f, "+0021.5000\xB0" "C"},
        {FormatDiagTemperature, -3.25f, "-0003.2500\xB0" "C"},
    };
    for (const Case &c : cases) {
        char out[24];
        c.format(out, sizeof out, c.value);
        EXPECT_EQ(std::string(out), c.text) << c.value;
    }
}

// With base 1 the coordinates are 1.5, 2.5 and 3.5 and the angles run 11, 21 and so on to 71. None
// of them is zero, so negating Z is a real change.
cmm::AngleReply Report(int buttons, float base)
{
    cmm::AngleReply report{};
    report.Marker = 'H';
    report.Buttons = buttons;
    report.X = base + 0.5f;
    report.Y = base + 1.5f;
    report.Z = base + 2.5f;
    for (int i = 0; i < 7; ++i)
        report.Angles[i] = base + 10 * (i + 1);
    report.Temperature = 21.5f;
    return report;
}

// Keeps the order in which StepDiagnostics listed the texts, so a comparison checks order as well
// as content. Entries from Count on are not read, since they may be left from an earlier step.
std::vector<int32_t> Controls(const DiagChanges &changes)
{
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < changes.Count; ++i)
        ids.push_back(changes.Texts[i].Control);
    return ids;
}

TEST(DiagnosticsSteps, TheFirstReportWritesEverythingEvenZeros)
{
    cmm::AngleReply zeros{};
    zeros.Marker = 'U';
    for (int axes : {6, 7}) {
        SCOPED_TRACE(axes);
        // A fresh DiagShown for each axis count makes the next call a first report; one kept from
        // the six-axis round would already hold the zeros.
        DiagShown shown{};
        DiagChanges changes;
        StepDiagnostics(shown, zeros, axes, &changes);
        // The seventh angle comes last, after the temperature, so the indexes 0, 6 and 9 used
        // below mean the same controls with six and with seven axes.
        std::vector<int32_t> expected = {IDC_DIAG_ANGLE1, IDC_DIAG_ANGLE2, IDC_DIAG_ANGLE3, IDC_DIAG_ANGLE4,
                                         IDC_DIAG_ANGLE5, IDC_DIAG_ANGLE6, IDC_DIAG_X,      IDC_DIAG_Y,
                                         IDC_DIAG_Z,      IDC_DIAG_TEMPERATURE};
        if (axes == 7)
            expected.push_back(IDC_DIAG_ANGLE7);
        EXPECT_EQ(Controls(changes), expected);
        EXPECT_EQ(std::string(changes.Texts[0].Text), "+000.0000\xB0");
        EXPECT_EQ(std::string(changes.Texts[6].Text), "+0000.0000");
        EXPECT_EQ(std::string(changes.Texts[9].Text), "+0000.0000\xB0" "C");
        EXPECT_EQ(changes.Back, -1);  // up, as shown at opening
        EXPECT_EQ(changes.Front, -1);
        // The same report again rewrites nothing.
        StepDiagnostics(shown, zeros, axes, &changes);
        // The same changes object held the full list a moment ago, so a Count of 0 also shows that
        // StepDiagnostics starts its list anew.
        EXPECT_EQ(changes.Count, 0);
    }
}

TEST(DiagnosticsSteps, OnlyChangedValuesAndButtonEdges)
{
    struct Step {
        int buttons;
        void (*change)(cmm::AngleReply &);
        std::vector<int32_t> written;
        int back, front;  // -1 stays, 0 disable, 1 enable
    };
    // Each step builds on the report and the shown state left by the one before, so their order
    // matters. Button value 1 drives Back and value 2 drives Front: going from 3 to 1 disables
    // Front and leaves Back at -1.
    const Step steps[] = {
        {0, nullptr, {}, -1, -1},
        {3, nullptr, {}, 1, 1},                      // both down: both enabled
        {3, [](cmm::AngleReply &r) { r.Angles[2] += 0.0001f; }, {IDC_DIAG_ANGLE3}, -1, -1},
        {1, [](cmm::AngleReply &r) { r.Z = -r.Z; r.Temperature = 22; }, {IDC_DIAG_Z, IDC_DIAG_TEMPERATURE}, -1, 0},
        {0, [](cmm::AngleReply &r) { r.Angles[6] = 1; }, {IDC_DIAG_ANGLE7}, 0, -1},
        {2, nullptr, {}, -1, 1},
        {0, nullptr, {}, -1, 0},
    };
    DiagShown shown{};
    DiagChanges changes;
    cmm::AngleReply report = Report(0, 1);
    // The full list from this call is dropped; it fills shown, so that the steps are compared with
    // known values.
    StepDiagnostics(shown, report, 7, &changes);
    for (const Step &step : steps) {
        SCOPED_TRACE(step.buttons);
        report.Buttons = step.buttons;
        if (step.change)
            step.change(report);
        StepDiagnostics(shown, report, 7, &changes);
        EXPECT_EQ(Controls(changes), step.written);
        EXPECT_EQ(changes.Back, step.back);
        EXPECT_EQ(changes.Front, step.front);
    }
    // Six axes never write the seventh.
    report.Angles[6] = 99;
    // Angle 1 changes in the same report to show that values were compared and that the axis count
    // alone kept the seventh out.
    report.Angles[0] = 99;
    StepDiagnostics(shown, report, 6, &changes);
    EXPECT_EQ(Controls(changes), std::vector<int32_t>{IDC_DIAG_ANGLE1});
}

// Points per second is 100000 divided by the counter with the fraction dropped: 0x1F4 is 500 and
// gives 200, 300000 gives 0. Taken as signed, 0xFFFFFFFF would be -1 and give -100000. The other
// counters show their 32 bits as a signed number, padded to at least nine digits.
TEST(StatisticsFigures, CountersAsSignedWordsAndPointsPerSecond)
{
    struct Case {
        int32_t k;
        uint32_t counter;
        const char *text;
    } const cases[] = {
        {0, 123, "+000000123"},
        {0, 0, "+000000000"},
        {3, 0xFFFFFFFFu, "-000000001"},
        {8, 0x7FFFFFFFu, "+2147483647"},
        {6, 0x80000000u, "-2147483648"},
        {kPointsPerSecondCounter, 0x1F4, "+000000200"},
        {kPointsPerSecondCounter, 0, "+000000000"},  // never divides by 0
        {kPointsPerSecondCounter, 1, "+000100000"},
        {kPointsPerSecondCounter, 0xFFFFFFFFu, "+000000000"},  // unsigned division
        {kPointsPerSecondCounter, 300000, "+000000000"},
    };
    for (const Case &c : cases) {
        char out[16];
        FormatStatsFigure(out, sizeof out, c.k, c.counter);
        EXPECT_EQ(std::string(out), c.text) << c.k << " " << c.counter;
    }
}

}  // namespace
