// The readouts of the diagnostics and statistics dialogs without a window:
// which statics one angle report rewrites and with what text, and how a
// statistics counter reads. Platform-free, tested natively.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/parse.h"

// --- diagnostics ------------------------------------------------------------

// The values a diagnostics display shows, in this order: joint angles 1 to
// 6, x, y, z, the temperature, joint angle 7.
constexpr int32_t kDiagValues = 11;
constexpr int32_t kDiagTemperature = 9;
constexpr int32_t kDiagAngle7 = 10;

// What the display shows now. Starts zeroed at every opening (an empty
// display, both buttons shown up, as the template has them).
struct DiagShown {
    float Values[kDiagValues];
    int32_t Written;  // 0 until the first report has been shown
    int32_t Back;     // 1 while BACK is shown down
    int32_t Front;    // 2 while FRONT is shown down
};

// One static to rewrite.
struct DiagText {
    int32_t Control;
    char Text[24];
};

// What one report changes: the statics whose value changed (all of them for
// the first report), and each button's text to enable (1) or disable (0),
// -1 when it stays.
struct DiagChanges {
    int32_t Count;
    DiagText Texts[kDiagValues];
    int32_t Back;
    int32_t Front;
};

// Compares a parsed report with what is shown, fills changes and makes
// shown the report's. axes: 7 writes joint angle 7 as well.
void StepDiagnostics(DiagShown &shown, const cmm::AngleReply &report, int32_t axes,
                     DiagChanges *changes);

// "+045.1234°" (Windows-1252 degree sign), "+0012.3456", "+0021.5000°C".
void FormatJointAngle(char *out, size_t size, float degrees);
void FormatMachineCoordinate(char *out, size_t size, float value);
void FormatDiagTemperature(char *out, size_t size, float celsius);

// --- statistics -------------------------------------------------------------

// The figure counter k (0 to 8) shows: the counter read as a signed word,
// except the points per second (k 7), 100000 divided by the counter, and 0
// for a counter of 0.
constexpr int32_t kPointsPerSecondCounter = 7;
int32_t StatsFigure(int32_t k, uint32_t counter);
// "%+010d" of the figure: 123 shows as +000000123, 0xffffffff as -000000001.
void FormatStatsFigure(char *out, size_t size, int32_t k, uint32_t counter);
