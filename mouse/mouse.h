// The arm-controlled mouse: the probe tip's movement, seen in the plane
// across the probe's direction and the arm's up axis, becomes relative
// pointer moves; FRONT is the left button, BACK centres the pointer or is
// the right or middle button. One system call per sample.
#pragma once

#include <windows.h>

#include <cstdint>

#include "include/cmmarm.h"

// Three float64 components; the only class-like type of the driver.
struct Vec3 {
    double x, y, z;
};
Vec3 operator-(const Vec3 &a, const Vec3 &b);
Vec3 operator/(const Vec3 &a, double divisor);
double Dot(const Vec3 &a, const Vec3 &b);    // summed x, y, z in that order
Vec3 Cross(const Vec3 &a, const Vec3 &b);

// What BACK does, the settings' MouseBackMode byte.
enum MouseBackMode : uint8_t { kBackCentres = 0, kBackRight = 1, kBackMiddle = 2 };
// The settings' MouseAxisFlags bits.
enum MouseAxisFlag : uint8_t { kFlipHorizontal = 1, kFlipVertical = 2, kSwapAxes = 4 };

// What the mouse needs of the driver's records for one sample; the stream
// fills it, so the mouse depends on nothing but the sample.
struct MouseSetup {
    double UnitScale;   // of the arm information
    bool ZUp;           // the arm's up axis is z (an "SA" identity), else y
    int32_t Speed;      // tracking speed of the settings
    uint8_t BackMode;   // a MouseBackMode
    uint8_t AxisFlags;  // MouseAxisFlag bits
    bool BackPressed;   // BACK went down with this sample
};

// Called for every stored sample while the mouse is enabled and key
// emulation is off; runs on the thread that completed the poll. A sample
// whose unit scale is 0, or whose counts do not fit an int32, is skipped:
// no call, no change of the state below.
void EmulateMouse(const ArmSample &sample, const MouseSetup &setup);

// State of EmulateMouse alone, between samples: the thread that completed
// the poll writes and reads it; tests reset it.
extern Vec3 PrevMousePosition;        // unit-scaled tip of the previous call
extern bool PrevMousePositionSet;     // false until the first call
extern uint8_t LeftButtonHeld;        // left sent down, not yet up
extern uint8_t BackButtonHeld;        // right or middle sent down, not yet up

// The system call, replaceable so a white-box test can see each call as
// made (the system applies its own pointer acceleration to moves).
using MouseEventFn = void(WINAPI *)(DWORD flags, DWORD dx, DWORD dy, DWORD data, ULONG_PTR extra);
extern MouseEventFn MouseEvent;
