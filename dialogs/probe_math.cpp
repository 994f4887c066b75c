// The probe dialogs' arithmetic and texts, as the controller and the user
// expect them to the character.
#include "dialogs/probe_math.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "protocol/numbers.h"

namespace {

cmm::NumberText ReadAsC(const char *text, float *value)
{
    return cmm::ReadFloat(text, cmm::NumberRule::AsC, value);
}

cmm::NumberText ReadAsC(const char *text, double *value)
{
    return cmm::ReadDouble(text, cmm::NumberRule::AsC, value);
}

// Reads a leading number the way "%f" and "%lf" do, from at most max
// characters of text.
template <typename Number>
bool LeadingNumber(const char *text, size_t max, Number *value)
{
    char bounded[64] = {};
    if (!text || max >= sizeof bounded)
        return false;
    std::strncpy(bounded, text, max);
    return ReadAsC(bounded, value) == cmm::NumberOk;
}

}  // namespace

bool StoredDiameter(const char *text, float unitScale, float *stored)
{
    float typed = 0;
    if (!LeadingNumber(text, 9, &typed))
        return false;
    if (unitScale == 0.0f || !std::isfinite(unitScale))
        return false;
    *stored = typed / unitScale;
    return true;
}

double ShownDiameter(float unitScale, float stored)
{
    return static_cast<double>(unitScale) * static_cast<double>(stored);
}

void FormatOffset(char *out, size_t size, const char *label, float value)
{
    std::snprintf(out, size, "%s%+4.4f", label, static_cast<double>(value));
}

void FormatMeasure(char *out, size_t size, double value)
{
    std::snprintf(out, size, "%6.4f", value);
}

void FormatCaptured(char *out, size_t size, const char *label, double value)
{
    std::snprintf(out, size, "%s%+010.4lf", label, value);
}

void SphereCommand(char *out, size_t size, float diameter, float unitScale)
{
    const double distance =
        (static_cast<double>(diameter) + 1.0) * 0.5 * static_cast<double>(unitScale);
    std::snprintf(out, size, "_B%07.4f", distance);
}

bool LengthCommand(const char *text, char *out, size_t size)
{
    double length = 0;
    // "1e999" is out of range and "nan" no number at all: neither is a
    // length a controller can take.
    if (!LeadingNumber(text, 30, &length))
        return false;
    std::snprintf(out, size, "_J%+09.5f", length);
    return true;
}

bool ReportsBaseUnits(int32_t version)
{
    return version >= 300 && version < 400;
}

PointStep StepPoint(PointCount &points, bool front, bool back)
{
    if (front) {
        points.Pending = 1;
        return PointStep::Taken;
    }
    if (!back)
        return PointStep::None;
    if (points.Pending) {
        points.Pending = 0;
        ++points.Count;
    }
    return PointStep::Confirmed;
}
