// The approach direction of a manual point: the newest sample at least a
// stretch away from the touched point, past the stop at the surface.
#include "server/approach.h"

#include <cmath>

namespace ipp {

namespace {
double Distance(const csy::Vec3 &a, const csy::Vec3 &b)
{
    return std::sqrt((a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y) + (a.Z - b.Z) * (a.Z - b.Z));
}
}  // namespace

void ApproachTrack::Add(double at, const csy::Vec3 &position)
{
    samples_.push_back({at, position});
    while (!samples_.empty() && samples_.front().At < at - kLookBackS)
        samples_.pop_front();
}

bool ApproachTrack::OutOfMaterial(double now, const csy::Vec3 &touched, csy::Vec3 *ijk) const
{
    // Newest first: the stop at the surface, then the approach. The
    // direction comes from the approach's last stretch; an approach shorter
    // than a stretch gives its farthest sample.
    const Sample *from = nullptr;
    double farthest = kStillMm;
    for (auto s = samples_.rbegin(); s != samples_.rend() && s->At >= now - kLookBackS; ++s) {
        const double d = Distance(s->Position, touched);
        if (d >= kStretchMm) {
            from = &*s;
            break;
        }
        if (d > farthest) {
            farthest = d;
            from = &*s;
        }
    }
    if (!from)
        return false;
    const double d = Distance(from->Position, touched);
    *ijk = {(from->Position.X - touched.X) / d, (from->Position.Y - touched.Y) / d,
            (from->Position.Z - touched.Z) / d};
    return true;
}

}  // namespace ipp
