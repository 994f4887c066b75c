// The link's watch: one look at the block at a time.
#include "server/link_watch.h"

namespace ipp {

LinkEvents LinkWatch::Look(const SampleSeen &s, double now)
{
    LinkEvents e;
    // A poll that timed out while the driver handles a controller fault
    // (it reads the controller's error log then, for a second or more) is
    // a busy controller, not a lost one.
    if (s.Stale && s.FaultFlag)
        lastFaultSign_ = now;
    const bool handling = now - lastFaultSign_ < kFaultGraceS || now < busyUntil_;
    if (handling)
        lastFresh_ = now;
    const bool fresh = s.Fresh && !s.Stale;
    if (fresh) {
        lastFresh_ = now;
        e.Fresh = true;
        e.FrontPressed = s.Front && !front_;
        e.BackPressed = s.Back && !back_;
        front_ = s.Front;
        back_ = s.Back;
        if (lost_) {
            lost_ = false;
            e.Back = true;
        }
    } else if (!lost_ && ((s.Stale && !handling) || now - lastFresh_ > kLostAfterS)) {
        lost_ = true;
        e.Lost = true;
    }
    const bool fault = s.Fresh && (s.FaultStatus || s.FaultFlag);
    if (fault)
        lastFaultSign_ = now;
    else if (fresh)
        lastFaultSign_ = -1e9;  // the spell is over
    e.FaultBegins = fault && !faulted_;
    if (fresh) {
        faulted_ = fault;
        e.SpellOver = !fault;
    }
    return e;
}

}  // namespace ipp
