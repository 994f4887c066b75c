// The arm-controlled mouse. The screen's vertical axis is the arm's up axis
// and its horizontal axis is D x Up, left unnormalised so that the sideways
// response fades as the probe turns towards Up. Counts are truncated and
// nothing is carried over: a dead band of one count drops small moves.
#include "mouse/mouse.h"

#include <cmath>


Vec3 PrevMousePosition;
bool PrevMousePositionSet;
uint8_t LeftButtonHeld;
uint8_t BackButtonHeld;
MouseEventFn MouseEvent = ::mouse_event;

Vec3 operator-(const Vec3 &a, const Vec3 &b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vec3 operator/(const Vec3 &a, double divisor)
{
    return {a.x / divisor, a.y / divisor, a.z / divisor};
}

double Dot(const Vec3 &a, const Vec3 &b)
{
    double sum = 0;
    sum += a.x * b.x;
    sum += a.y * b.y;
    sum += a.z * b.z;
    return sum;
}

Vec3 Cross(const Vec3 &a, const Vec3 &b)
{
    return {a.y * b.z - b.y * a.z, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kCountsPerSpeed = 0.15259021896696423;  // 10000 / 65535
constexpr DWORD kCentre = 32767;

// Button flags by BACK mode 1 and 2: down, up.
constexpr DWORD kBackButtonFlags[3][2] = {
    {0, 0},
    {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP},
    {MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP},
};

// Truncation toward zero; false when the value has no int32 (NaN included).
bool ToCount(double value, int32_t *count)
{
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return false;
    *count = static_cast<int32_t>(value);
    return true;
}

// Negation that cannot overflow: -INT32_MIN stays INT32_MIN, as the two's
// complement wrap the system call would see anyway.
int32_t Negated(int32_t value)
{
    return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

}  // namespace

void EmulateMouse(const ArmSample &sample, const MouseSetup &setup)
{
    const double scale = setup.UnitScale;
    if (scale == 0.0)
        return;
    const Vec3 p = Vec3{sample.X, sample.Y, sample.Z} / scale;
    const Vec3 previous = PrevMousePositionSet ? PrevMousePosition : p;

    const double phi = sample.Value4 * kRadiansPerDegree;
    const double theta = sample.Value5 * kRadiansPerDegree;
    const Vec3 direction = {std::sin(theta) * std::sin(phi), -std::sin(theta) * std::cos(phi),
                            std::cos(theta)};
    const Vec3 up = setup.ZUp ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
    const Vec3 horizontal = Cross(direction, up);

    const Vec3 delta = p - previous;
    const double k = setup.Speed * kCountsPerSpeed;
    int32_t dx, dy;
    if (!ToCount(Dot(horizontal, delta) * k, &dx) || !ToCount(-(Dot(up, delta) * k), &dy))
        return;
    PrevMousePosition = p;
    PrevMousePositionSet = true;

    const bool front = sample.Buttons[0] != 0;
    const bool back = sample.Buttons[1] != 0;
    const uint8_t mode = setup.BackMode;
    DWORD flags = 0;
    if (mode == kBackCentres) {
        if (setup.BackPressed) {
            MouseEvent(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, kCentre, kCentre, 0, 0);
            return;
        }
    } else if (mode == kBackRight || mode == kBackMiddle) {
        if (back && !BackButtonHeld) {
            flags = kBackButtonFlags[mode][0];
            BackButtonHeld = 1;
        } else if (!back && BackButtonHeld) {
            flags = kBackButtonFlags[mode][1];
            BackButtonHeld = 0;
        }
    }

    // A FRONT change drops this sample's movement.
    if (front && !LeftButtonHeld) {
        flags |= MOUSEEVENTF_LEFTDOWN;
        LeftButtonHeld = 1;
    } else if (!front && LeftButtonHeld) {
        flags |= MOUSEEVENTF_LEFTUP;
        LeftButtonHeld = 0;
    } else if (dx > 1 || dx < -1 || dy > 1 || dy < -1) {
        flags |= MOUSEEVENTF_MOVE;
    }

    const uint8_t axes = setup.AxisFlags;
    int32_t h, v;
    if (axes & kSwapAxes) {
        h = axes & kFlipHorizontal ? dy : Negated(dy);
        v = axes & kFlipVertical ? Negated(dx) : dx;
    } else {
        h = axes & kFlipHorizontal ? Negated(dx) : dx;
        v = axes & kFlipVertical ? Negated(dy) : dy;
    }
    MouseEvent(flags, static_cast<DWORD>(h), static_cast<DWORD>(v), 0, 0);
}
