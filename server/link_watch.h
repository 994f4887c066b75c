// The link as the server judges it from the delivery block: fresh, lost
// (a copy marked stale, or none at all for a long while), back again, and
// a controller fault's spell, during which the driver's own handling (its
// status asked again, its error log read, its box shown) holds the stream
// still without the link being lost. Platform-free: fed with what each
// look at the block saw, tested with sample sequences.
#pragma once

namespace ipp {

// What one look at the delivery block saw.
struct SampleSeen {
    bool Fresh = false;        // the sample event was set: a copy came since the last look
    bool Stale = false;        // the copy is marked stale (a poll timed out)
    bool FaultFlag = false;    // the driver marked the copy as a fault's
    bool FaultStatus = false;  // the status word carries fault bits
    bool Front = false, Back = false;
};

// What the look means for the session.
struct LinkEvents {
    bool Fresh = false;         // a fresh position: the session hears of it
    bool FrontPressed = false, BackPressed = false;
    bool Lost = false, Back = false;
    bool FaultBegins = false;   // the first faulty sample of a spell
    bool SpellOver = false;     // a fresh sample without fault: the next box is news
};

class LinkWatch {
public:
    // The driver marks a copy stale within about a second of silence, and
    // that is how a lost link shows. No copy at all this long is a lost
    // link too: while the driver handles a controller fault before it shows
    // the fault's box, the stream stands still, for seconds on a loaded
    // machine.
    static constexpr double kLostAfterS = 10.0;
    // How long after the last sign of a controller fault (its status, its
    // copies, its box) a stale copy still counts as the driver's handling
    // of it rather than a lost link.
    static constexpr double kFaultGraceS = 10.0;

    void Start(double now) { lastFresh_ = now; }
    LinkEvents Look(const SampleSeen &seen, double now);
    // A box of the driver's was answered: a sign of a fault's handling.
    void BoxAnswered(double now) { lastFaultSign_ = now; }
    // The driver is in an exchange of the host's own (a probe change): the
    // stream stands still, and the copies it marks stale meanwhile, and
    // until the first poll after it, are no lost link.
    void DriverBusy(double now) { busyUntil_ = now + kBusyGraceS; }
    static constexpr double kBusyGraceS = 2.0;
    bool Lost() const { return lost_; }

private:
    bool lost_ = false, faulted_ = false;
    bool front_ = false, back_ = false;
    double lastFresh_ = 0;
    double lastFaultSign_ = -1e9;
    double busyUntil_ = -1e9;
};

}  // namespace ipp
