// The live view's topics from what the server's turn sees.
#include "server/view/live_view.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace view {

// Used for the time stamps shown with faults, boxes, clients, lines and points. The wall clock can
// be set back or forward, so intervals in Sample are measured with the caller's now instead.
double WallMs()
{
    using namespace std::chrono;
    return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// now is in seconds on the caller's clock, the unit of kSilentS, kLinkEveryS and the rate.
void LiveView::Sample(const ArmSample &s, const ipp::LinkEvents &e, bool lost, double now)
{
    // Silence and the rate are counted from the first look. Left at 0, lastFresh_ would make a
    // large first now read as silent at once.
    if (!started_) {
        started_ = true;
        lastFresh_ = rateFrom_ = now;
    }
    if (e.Fresh) {
        ++link_.Fresh;
        lastFresh_ = now;
        feed_.SetPosition({s.X, s.Y, s.Z, s.Value4, s.Value5});
    }
    if (s.Flags & CMM_SAMPLE_STALE)
        ++link_.Stale;
    if (e.FaultBegins) {
        char text[96];
        // The code is bits 2 to 7 and the subcode bits 8 to 15: status 0A14 gives code 5, subcode
        // 10.
        std::snprintf(text, sizeof text, "status %04X: code %u, subcode %u", s.Status & 0xFFFF,
                      (s.Status >> 2) & 0x3F, (s.Status >> 8) & 0xFF);
        link_.Fault = text;
        link_.FaultAt = WallMs();
    }
    // Divided by the window's real length, as looks seldom fall on the full second: 45 fresh
    // samples in 1.5 s give 30. Until a window is full the previous rate stands.
    if (now - rateFrom_ >= 1.0) {
        link_.FreshPerSecond = static_cast<double>(link_.Fresh - rateFresh_) / (now - rateFrom_);
        rateFresh_ = link_.Fresh;
        rateFrom_ = now;
    }
    const char *state = lost ? "lost" : now - lastFresh_ > kSilentS ? "silent" : "connected";
    // Must be worked out before link_.State is overwritten below.
    const bool changed = state != link_.State || e.FaultBegins;
    link_.State = state;
    // An urgent send restarts the quarter second too, so the plain counts don't follow right
    // behind it.
    if (changed || now - lastLinkSent_ >= kLinkEveryS) {
        lastLinkSent_ = now;
        feed_.SetLink(link_, changed);
    }
}

void LiveView::Box(const std::string &text, const char *answer)
{
    link_.Box = text + " (answered " + answer + ")";
    link_.BoxAt = WallMs();
    feed_.SetLink(link_, true);
}

void LiveView::ClientConnected(const std::string &address)
{
    // A fresh Client drops the previous one's lines and outcomes.
    client_ = Client();
    client_.Connected = true;
    client_.Address = address;
    client_.Since = WallMs();
    feed_.SetClient(client_, true);
}

void LiveView::ClientGone()
{
    // Only the flag changes: address and recent lines stay until the next client connects.
    client_.Connected = false;
    feed_.SetClient(client_, true);
}

void LiveView::Turn(int probe, double radiusMm, const ipp::ServerState &state)
{
    Probe p;
    p.Index = probe;
    p.RadiusMm = radiusMm;
    p.Tool = state.Chosen == ipp::kRefTool  ? "RefTool"
             : state.Chosen == ipp::kNoTool ? "NoTool"
                                            : "Probe" + std::to_string(probe);
    // probeSent_ gets the first turn's probe sent even if it equals the defaults in probe_.
    if (!probeSent_ || p.Index != probe_.Index || p.RadiusMm != probe_.RadiusMm || p.Tool != probe_.Tool) {
        probe_ = p;
        probeSent_ = true;
        feed_.SetProbe(p);
    }
    // The active system as an origin and three axes in machine
    // coordinates: x' = A x + b, so axis i is row i of A and the origin
    // is -A^T b.
    Csy c;
    c.Name = ipp::SystemName(state.Active);
    // The zero point mapped as a point gives b; the unit vectors mapped as directions, without the
    // shift, give A's columns.
    const csy::Vec3 b = ipp::InActive(state, {0, 0, 0}, false);
    const csy::Vec3 columns[3] = {ipp::InActive(state, {1, 0, 0}, true), ipp::InActive(state, {0, 1, 0}, true),
                                  ipp::InActive(state, {0, 0, 1}, true)};
    for (int j = 0; j < 3; ++j) {
        // Column j is spread over the three rows, so that Axes[i] ends up as row i of A.
        c.Axes[0][j] = columns[j].X;
        c.Axes[1][j] = columns[j].Y;
        c.Axes[2][j] = columns[j].Z;
    }
    const double bb[3] = {b.X, b.Y, b.Z};
    bool same = csySent_ && c.Name == csy_.Name;
    for (int i = 0; i < 3; ++i) {
        // The transpose serves as the inverse, which holds only while A is a pure rotation. With
        // rows (0,1,0), (-1,0,0), (0,0,1) and b = (-20,10,0) the origin is (10,20,0).
        c.Origin[i] = -(c.Axes[0][i] * bb[0] + c.Axes[1][i] * bb[1] + c.Axes[2][i] * bb[2]);
        // Compared with the last system sent, not the last turn's: rounding is ignored, yet a slow
        // drift is sent once it adds up to the tolerance.
        same = same && std::fabs(c.Origin[i] - csy_.Origin[i]) < 1e-9;
        for (int j = 0; j < 3; ++j)
            same = same && std::fabs(c.Axes[i][j] - csy_.Axes[i][j]) < 1e-12;
    }
    if (!same) {
        csy_ = c;
        csySent_ = true;
        feed_.SetCsy(c);
    }
    feed_.Deliver();
}

// The pointer leads into client_.Recent, so use it before that list changes. Null when the tag is
// unknown or its line has already been dropped.
Command *LiveView::Find(const std::string &tag)
{
    // The newest line of that tag: a client may use a tag again.
    for (auto it = client_.Recent.rbegin(); it != client_.Recent.rend(); ++it)
        if (it->Tag == tag)
            return &*it;
    return nullptr;
}

void LiveView::LineReceived(const std::string &tag, const std::string &text)
{
    Command c;
    c.Tag = tag;
    // A line of 200 characters is kept whole; one of 250 becomes its first 200 and three dots.
    c.Text = text.size() > kCommandText ? text.substr(0, kCommandText) + "..." : text;
    c.At = WallMs();
    client_.Recent.push_back(c);
    if (client_.Recent.size() > Feed::kCommands)
        client_.Recent.pop_front();
    // Not urgent: a client's lines come by the thousand a second, and the
    // page takes them with its next update.
    feed_.SetClient(client_, false);
}

void LiveView::Outcome(const std::string &tag, const std::string &outcome)
{
    Command *c = Find(tag);
    // After Failed, a later Completed for the same line changes nothing.
    if (!c || !c->Outcome.empty())
        return;  // an event of the server's own, or the line's first error stands
    c->Outcome = outcome;
    feed_.SetClient(client_, false);
}

void LiveView::Failed(const std::string &tag, int number, int errorClass)
{
    // A number without an entry still gets its line, with the text left empty.
    const ipp::ErrorInfo *info = ipp::FindError(number);
    char text[160];
    std::snprintf(text, sizeof text, "error %04d (class %d) %s", number, errorClass, info ? info->Text : "");
    Outcome(tag, text);
}

void LiveView::Completed(const std::string &tag) { Outcome(tag, "done"); }

void LiveView::PointTaken(const ipp::TakenPoint &t)
{
    Point p;
    // The two arrays pair up by index, so their order must match. The targets point into p, which
    // is therefore filled before AddPoint gets it.
    const csy::Vec3 *from[3] = {&t.Machine, &t.Active, &t.Ijk};
    double *to[3] = {p.Machine, p.Active, p.Ijk};
    for (int k = 0; k < 3; ++k) {
        to[k][0] = from[k]->X;
        to[k][1] = from[k]->Y;
        to[k][2] = from[k]->Z;
    }
    p.Probe = t.Probe;
    p.RadiusMm = t.RadiusMm;
    p.Csy = csy_.Name;
    p.Source = t.Source;
    p.At = WallMs();
    feed_.AddPoint(p);
}

}  // namespace view
