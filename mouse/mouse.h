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

// Called for every stored sample while MouseEnabled is set and key
// emulation is off; runs on the thread that completed the poll. A sample
// whose unit scale is 0, or whose counts do not fit an int32, is skipped:
// no call, no change of the state below.
void EmulateMouse(const struct ArmSample &sample);

// State of EmulateMouse alone, between samples.
extern Vec3 PrevMousePosition;        // unit-scaled tip of the previous call
extern bool PrevMousePositionSet;     // false until the first call
extern uint8_t LeftButtonHeld;        // left sent down, not yet up
extern uint8_t BackButtonHeld;        // right or middle sent down, not yet up

// The system call, replaceable so a white-box test can see each call as
// made (the system applies its own pointer acceleration to moves).
using MouseEventFn = void(WINAPI *)(DWORD flags, DWORD dx, DWORD dy, DWORD data, ULONG_PTR extra);
extern MouseEventFn MouseEvent;
