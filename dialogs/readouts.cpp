// Readouts of the diagnostics and statistics dialogs: texts and the rule of
// which statics a report rewrites, so that unchanged figures never flicker.
#include "dialogs/readouts.h"

#include <cstdio>

#include "resources/ids.h"

namespace {

// Turns report values and counters into signed, zero-padded texts. StepDiagnostics compares a
// report with the figures kept in DiagShown, lists only the texts and button changes that differ,
// and then stores the report as the new basis, so the caller must pass the same DiagShown from one
// report to the next. The single-value functions share Format with it and so give identical texts.
enum class Readout { Angle, Coordinate, Temperature };

struct DiagField {
    int32_t Control;
    Readout Kind;
};

// In the order of DiagShown::Values.
constexpr DiagField kDiagFields[kDiagValues] = {
    {IDC_DIAG_ANGLE1, Readout::Angle},      {IDC_DIAG_ANGLE2, Readout::Angle},
    {IDC_DIAG_ANGLE3, Readout::Angle},      {IDC_DIAG_ANGLE4, Readout::Angle},
    {IDC_DIAG_ANGLE5, Readout::Angle},      {IDC_DIAG_ANGLE6, Readout::Angle},
    {IDC_DIAG_X, Readout::Coordinate},      {IDC_DIAG_Y, Readout::Coordinate},
    {IDC_DIAG_Z, Readout::Coordinate},      {IDC_DIAG_TEMPERATURE, Readout::Temperature},
    {IDC_DIAG_ANGLE7, Readout::Angle},
};

void Format(char *out, size_t size, Readout kind, float value)
{
    // Indexed by Readout, so the order must follow the enum. 1.5 becomes +001.5000 as an angle and
    // +0001.5000 as a coordinate, before any unit. "C" is a literal of its own because the \xB0
    // escape would otherwise take it as a further hex digit.
    static const char *const formats[] = {"%+09.4f\xB0", "%+010.4f", "%+010.4f\xB0" "C"};
    std::snprintf(out, size, formats[static_cast<int>(kind)], static_cast<double>(value));
}

}  // namespace

void StepDiagnostics(DiagShown &shown, const cmm::AngleReply &report, int32_t axes,
                     DiagChanges *changes)
{
    // Same order as kDiagFields, since one index picks both the value and its control.
    const float values[kDiagValues] = {
        report.Angles[0], report.Angles[1], report.Angles[2], report.Angles[3],
        report.Angles[4], report.Angles[5], report.X,         report.Y,
        report.Z,         report.Temperature, report.Angles[6],
    };
    changes->Count = 0;
    for (int32_t i = 0; i < kDiagValues; ++i) {
        if (i == kDiagAngle7 && axes != 7)
            continue;
        // Exact comparison: any change of the controller's figure shows.
        if (shown.Written && values[i] == shown.Values[i])
            continue;
        DiagText &text = changes->Texts[changes->Count++];
        text.Control = kDiagFields[i].Control;
        Format(text.Text, sizeof text.Text, kDiagFields[i].Kind, values[i]);
    }
    const int32_t back = report.Buttons & 1;
    const int32_t front = report.Buttons & 2;
    // -1 means no change, otherwise the new state as 0 or 1. With neither button held before,
    // Buttons 2 gives Back -1 and Front 1.
    changes->Back = back != shown.Back ? back != 0 : -1;
    changes->Front = front != shown.Front ? front != 0 : -1;
    for (int32_t i = 0; i < kDiagValues; ++i)
        shown.Values[i] = values[i];
    shown.Back = back;
    shown.Front = front;
    shown.Written = 1;
}

void FormatJointAngle(char *out, size_t size, float degrees)
{
    Format(out, size, Readout::Angle, degrees);
}

void FormatMachineCoordinate(char *out, size_t size, float value)
{
    Format(out, size, Readout::Coordinate, value);
}

void FormatDiagTemperature(char *out, size_t size, float celsius)
{
    Format(out, size, Readout::Temperature, celsius);
}

int32_t StatsFigure(int32_t k, uint32_t counter)
{
    // The division rounds down: a counter of 250 gives 400. A counter of 0 gives 0 instead of
    // dividing by zero.
    if (k == kPointsPerSecondCounter)
        return counter ? static_cast<int32_t>(100000u / counter) : 0;
    return static_cast<int32_t>(counter);
}

void FormatStatsFigure(char *out, size_t size, int32_t k, uint32_t counter)
{
    std::snprintf(out, size, "%+010d", static_cast<int>(StatsFigure(k, counter)));
}
