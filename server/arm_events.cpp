// The arm's events as the session hears of them: fresh samples (a FRONT
// press is a point, BACK the Done key), the link lost and back, a probe
// changed at the arm, and the controller's faults.
#include "server/session.h"

namespace ipp {

void Session::FreshSample(const Reading &reading, bool frontPressed, bool backPressed, double now)
{
    approach_.Add(now, {reading.X, reading.Y, reading.Z});
    if (!inSession_)
        return;
    if (frontPressed && Measures()) {
        if (waiting_ == Wait::Point) {
            const Command c = queue_.front();
            queue_.pop_front();
            waiting_ = Wait::Nothing;
            Data(c.Tag, Point(reading, now));
            Observed(reading, now, "PtMeas " + c.Tag);
            Done(c.Tag);
            RunQueue(now);
        } else if (state_.UserEnabled) {
            Data("E0000", "PtMeas(" + Point(reading, now) + ")");
            Observed(reading, now, "manual");
        }
    }
    if (backPressed && state_.UserEnabled)
        Data("E0000", "KeyPress(\"Done\")");
    MoveReports(reading, now);
}

void Session::LinkLost()
{
    if (!linkUp_)
        return;
    linkUp_ = false;
    if (!inSession_)
        return;
    // The error goes to the command being executed: a waiting PtMeas, or a
    // probe change (the driver's selection ends on its own; its outcome is
    // then no longer anybody's).
    if (waiting_ != Wait::Nothing) {
        const Command c = queue_.front();
        queue_.pop_front();
        waiting_ = Wait::Nothing;
        Fail(c.Tag, 503, c.Call.Name);
        Done(c.Tag);
    } else {
        Fail("E0000", 503, "Link");
    }
    for (Daemon &d : daemons_) {
        if (!d.ErrorSent)
            Fail(d.Tag, 503, "OnMoveReportE");
        d.ErrorSent = true;
    }
    AbortPending();
}

void Session::LinkBack()
{
    if (linkUp_)
        return;
    linkUp_ = true;
    if (!inSession_)
        return;
    out_.Send(ErrorLine("E0000", 8001, "Link", 0));
    for (Daemon &d : daemons_)
        d.ErrorSent = false;
    ForceReports();
}

// A probe changed at the arm, whichever it is: the driver's own change for
// this session's ChangeTool is read back before it could be seen here.
void Session::ProbeChanged(int probe)
{
    state_.Chosen = kNoChoice;
    if (!inSession_)
        return;
    Data("E0000", "ChangeTool(\"Probe" + std::to_string(probe) + "\")");
    ForceReports();
}

void Session::StatusFault()
{
    if (inSession_)
        Fail("E0000", 1000, "ControllerStatus");
    AbortPending();
}

void Session::ControllerFault(int errorClass, const std::string &text)
{
    if (!inSession_)
        return;
    out_.Send(ErrorLine("E0000", 8002, "ControllerFault", errorClass, text));
    Record(errorClass, 8002, "ControllerFault");
    if (abortAfter_)
        AbortPending();
}

}  // namespace ipp
