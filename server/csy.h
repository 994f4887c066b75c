// Coordinate systems of a CartCMM: the chain machine -> MultipleArmCsy ->
// MoveableMachineCsy -> PartCsy, each link x' = M (x - x0) with M built
// from the Euler angles Theta, Psi, Phi (degrees) as the protocol defines.
// Platform-free.
#pragma once

namespace csy {

struct Vec3 {
    double X, Y, Z;
};

struct Transformation {
    double X0 = 0, Y0 = 0, Z0 = 0;
    double Theta = 0, Psi = 0, Phi = 0;
};

// The rotation of a transformation, row by row.
void Matrix(const Transformation &t, double m[3][3]);

// A point (with the shift) and a direction (rotation only) through one link.
Vec3 ApplyPoint(const Transformation &t, Vec3 p);
Vec3 ApplyDirection(const Transformation &t, Vec3 d);

// Psi and Phi taken modulo 360 into [0, 360); Theta is the caller's to
// check (0 to 180).
double Normalized(double degrees);

}  // namespace csy
