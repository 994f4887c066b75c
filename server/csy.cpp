// The transformation of a coordinate system link, as the protocol's Euler
// angle convention writes its matrix.
#include "server/csy.h"

#include <cmath>

namespace csy {

namespace {
constexpr double kRadians = 3.14159265358979323846 / 180.0;
}

// Composes three axis turns: Psi about Z, then Theta about the new X, then Phi about the new Z.
// They turn the axes, not the point: with Psi = 90 alone, (1, 0, 0) becomes (0, -1, 0).
void Matrix(const Transformation &t, double m[3][3])
{
    const double c1 = std::cos(t.Theta * kRadians), s1 = std::sin(t.Theta * kRadians);
    const double c2 = std::cos(t.Psi * kRadians), s2 = std::sin(t.Psi * kRadians);
    const double c3 = std::cos(t.Phi * kRadians), s3 = std::sin(t.Phi * kRadians);
    m[0][0] = c2 * c3 - c1 * s2 * s3;
    m[0][1] = s2 * c3 + c1 * c2 * s3;
    m[0][2] = s1 * s3;
    m[1][0] = -c2 * s3 - c1 * s2 * c3;
    m[1][1] = -s2 * s3 + c1 * c2 * c3;
    m[1][2] = s1 * c3;
    m[2][0] = s1 * s2;
    m[2][1] = -s1 * c2;
    m[2][2] = c1;
}

Vec3 ApplyDirection(const Transformation &t, Vec3 d)
{
    double m[3][3];
    Matrix(t, m);
    return {m[0][0] * d.X + m[0][1] * d.Y + m[0][2] * d.Z, m[1][0] * d.X + m[1][1] * d.Y + m[1][2] * d.Z,
            m[2][0] * d.X + m[2][1] * d.Y + m[2][2] * d.Z};
}

Vec3 ApplyPoint(const Transformation &t, Vec3 p)
{
    // The shift comes off before rotating because X0, Y0, Z0 are in the incoming system's
    // coordinates.
    return ApplyDirection(t, {p.X - t.X0, p.Y - t.Y0, p.Z - t.Z0});
}

double Normalized(double degrees)
{
    double d = std::fmod(degrees, 360.0);
    // fmod keeps the dividend's sign: -90 stays -90, then becomes 270.
    if (d < 0)
        d += 360.0;
    // A tiny negative such as -1e-20 rounds to exactly 360 in the addition above.
    return d >= 360.0 ? 0.0 : d;
}

}  // namespace csy
