// The direction a manual point was probed from. An operator's touch is an
// approach, a stop at the surface (up to about half a second), then the
// press; the probing direction is the approach's, and IJK, which points
// out of the material, is its reverse. Fed with every fresh sample in
// machine coordinates. Platform-free.
#pragma once

#include <deque>

#include "server/csy.h"

namespace ipp {

class ApproachTrack {
public:
    // How far back a press looks for its approach, how close to the
    // touched point a sample counts as the stop at the surface, and how
    // long a stretch of the approach gives its direction.
    static constexpr double kLookBackS = 2.0;
    static constexpr double kStillMm = 0.5;
    static constexpr double kStretchMm = 2.0;

    void Add(double at, const csy::Vec3 &position);
    void Clear() { samples_.clear(); }
    // The unit vector from the touched point back along the approach
    // (out of the material), from the samples of the last kLookBackS; false
    // when the probe stayed within kStillMm of the point all that time.
    bool OutOfMaterial(double now, const csy::Vec3 &touched, csy::Vec3 *ijk) const;

private:
    struct Sample {
        double At;
        csy::Vec3 Position;
    };
    std::deque<Sample> samples_;
};

}  // namespace ipp
