// The session's side of the live view: a point taken, told as the client
// heard it, in machine coordinates beside.
#include "server/session.h"

namespace ipp {

void Session::Observed(const Reading &r, double now, const std::string &source) const
{
    if (!observer_)
        return;
    TakenPoint p;
    p.Machine = {r.X, r.Y, r.Z};
    p.Active = ToActive(p.Machine, false);
    p.Ijk = ToActive(Direction(r, now), true);
    p.Probe = arm_.CurrentProbe();
    p.RadiusMm = arm_.RadiusMm(p.Probe);
    p.Source = source;
    observer_->PointTaken(p);
}

}  // namespace ipp
