// The arithmetic and texts of the probe dialogs, without a window, so that
// what a user reads and what the controller receives is tested natively:
// diameters between user and controller units, the numbers shown, the
// commands built from typed text, the calibration's scaling and the point
// count of the digitize dialog.
#pragma once

#include <cstddef>
#include <cstdint>

// A diameter as typed (read as "%f" from at most its first 9 characters)
// in controller units: divided by the unit scale. False, and *stored left,
// when the text does not begin with a finite number or the scale cannot
// divide (0, or not a number).
bool StoredDiameter(const char *text, float unitScale, float *stored);
// A stored diameter in user units, in double precision.
double ShownDiameter(float unitScale, float stored);

// "X:+1.5000": a label and a tip offset ("%s%+4.4f").
void FormatOffset(char *out, size_t size, const char *label, float value);
// "0.0012": a diameter or a calibration error ("%6.4f").
void FormatMeasure(char *out, size_t size, double value);
// "X:+0012.3456": a captured coordinate ("%s%+010.4lf").
void FormatCaptured(char *out, size_t size, const char *label, double value);

// The sphere calibration's command: "_B%07.4f" of the distance between the
// centres of the probe's ball and the 1" sphere, in the arm's units.
void SphereCommand(char *out, size_t size, float diameter, float unitScale);
// The probe length command "_J%+09.5f" from a typed text, read as "%lf"
// from at most its first 30 characters. False when it does not begin with a
// finite number: nothing is to be sent.
bool LengthCommand(const char *text, char *out, size_t size);

// Controllers of versions 300 to 399 report a calibration in base units.
bool ReportsBaseUnits(int32_t version);

// The point count of a digitize dialog: FRONT takes a point, BACK confirms
// the one taken.
struct PointCount {
    int32_t Count;
    int32_t Pending;  // 1 while a taken point awaits BACK
};
enum class PointStep {
    None,       // neither button went down
    Taken,      // FRONT: a point is shown and awaits BACK
    Confirmed,  // BACK: the count may have grown
};
// FRONT wins when both went down in the same sample.
PointStep StepPoint(PointCount &points, bool front, bool back);

constexpr int32_t kSpherePoints = 27;
constexpr int32_t kHoleHalfPoints = 10;  // then the probe is swivelled
constexpr int32_t kHolePoints = 20;
