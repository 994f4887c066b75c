// Report formats and daemons: the items of Get, OnPtMeasReport and
// OnMoveReportE, a position turned into the active system, the probing
// direction of a point, and the daemons' timing.
#include <algorithm>
#include <cmath>

#include "server/session.h"

namespace ipp {

namespace {

constexpr double kMinReportS = 0.1;  // never more than 10 reports a second
constexpr double kRadians = 3.14159265358979323846 / 180.0;

double Distance(const csy::Vec3 &a, const csy::Vec3 &b)
{
    return std::sqrt((a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y) + (a.Z - b.Z) * (a.Z - b.Z));
}

}  // namespace

csy::Vec3 InActive(const ServerState &state, csy::Vec3 p, bool direction)
{
    // The chain from the machine outwards, as far as the active system.
    const char *chain[] = {"MultipleArmCsy", "MoveableMachineCsy", "PartCsy"};
    int links = state.Active == CoordSystem::Machine           ? 0
                : state.Active == CoordSystem::MultipleArm     ? 1
                : state.Active == CoordSystem::MoveableMachine ? 2
                                                               : 3;
    for (int i = 0; i < links; ++i) {
        auto t = state.Transformations.find(chain[i]);
        if (t == state.Transformations.end())
            continue;
        p = direction ? csy::ApplyDirection(t->second, p) : csy::ApplyPoint(t->second, p);
    }
    return p;
}

csy::Vec3 Session::ToActive(csy::Vec3 p, bool direction) const { return InActive(state_, p, direction); }

// One rule for every enumeration: each item once, the item's own error
// outside the contexts it belongs to.
bool Session::ReadItems(const Method &m, Context context, std::vector<Item> *items, int *error) const
{
    static const struct {
        const char *Name;
        Item::Kind What;
        bool PointOnly;  // a property of a measured point, not of a position
    } kItems[] = {{"X", Item::X, false},    {"Y", Item::Y, false},   {"Z", Item::Z, false},
                  {"IJK", Item::IJK, true}, {"ER", Item::ER, true}, {"Q", Item::Q, true}};
    items->clear();
    const int unknown = context == Context::PtMeasReport || context == Context::MoveReport ? 510 : 509;
    bool time = false, dis = false;
    for (const Argument &a : m.Args) {
        if (context == Context::MoveReport && a.Type == Argument::Property && (a.Text == "Time" || a.Text == "Dis")) {
            bool &seen = a.Text == "Time" ? time : dis;
            if (seen) {
                *error = 502;
                return false;
            }
            seen = true;
            continue;
        }
        if (a.Type != Argument::Property || !a.Numbers.empty()) {
            *error = unknown;
            return false;
        }
        const auto k = std::find_if(std::begin(kItems), std::end(kItems),
                                    [&](const auto &i) { return a.Text == i.Name; });
        if (k == std::end(kItems)) {
            *error = unknown;
            return false;
        }
        if (k->PointOnly && context != Context::PtMeasReport) {
            // IJK is a matter of context; ER and Q are no arguments of a position.
            *error = k->What == Item::IJK ? 508 : 509;
            return false;
        }
        if (std::any_of(items->begin(), items->end(), [&](const Item &i) { return i.What == k->What; })) {
            *error = 502;
            return false;
        }
        items->push_back({k->What});
    }
    if (items->empty()) {
        *error = 502;
        return false;
    }
    return true;
}

std::string Session::Format(const std::vector<Item> &items, const Reading &r, const csy::Vec3 *ijk) const
{
    const csy::Vec3 p = ToActive({r.X, r.Y, r.Z}, false);
    std::string text;
    for (const Item &i : items) {
        if (!text.empty())
            text += ", ";
        switch (i.What) {
        case Item::X: text += "X(" + Mm(p.X) + ")"; break;
        case Item::Y: text += "Y(" + Mm(p.Y) + ")"; break;
        case Item::Z: text += "Z(" + Mm(p.Z) + ")"; break;
        case Item::IJK: {
            const csy::Vec3 a = ToActive(ijk ? *ijk : csy::Vec3{0, 0, 0}, true);  // only points carry IJK
            text += "IJK(" + Unit(a.X) + ", " + Unit(a.Y) + ", " + Unit(a.Z) + ")";
            break;
        }
        case Item::ER: text += "ER(" + Mm(arm_.RadiusMm(arm_.CurrentProbe())) + ")"; break;
        case Item::Q: text += "Q(0)"; break;
        }
    }
    return text;
}

csy::Vec3 Session::Direction(const Reading &r, double now) const
{
    csy::Vec3 ijk;
    if (approach_.OutOfMaterial(now, {r.X, r.Y, r.Z}, &ijk))
        return ijk;
    // Without an approach, the probe's axis from its direction angles,
    // pointing back up the shaft.
    const double phi = r.Phi * kRadians, theta = r.Theta * kRadians;
    return {-std::sin(theta) * std::sin(phi), std::sin(theta) * std::cos(phi), -std::cos(theta)};
}

std::string Session::Point(const Reading &r, double now) const
{
    const csy::Vec3 ijk = Direction(r, now);
    return Format(ptMeasReport_, r, &ijk);
}

void Session::Report(Daemon &d, const Reading &r, double at, double now)
{
    if (d.Every > 0) {
        d.DueAt = at + d.Every;
        if (d.DueAt <= now)
            d.DueAt = now + d.Every;  // far behind: start afresh rather than catch up
    }
    // Skipped for a client that does not read: the next report carries the
    // position all the same, and the movement since the last one sent
    // still counts.
    if (out_.Congested())
        return;
    d.Forced = false;
    Data(d.Tag, Format(d.Items, r));
    d.LastAt = at;
    d.LastAtPosition = ToActive({r.X, r.Y, r.Z}, false);
}

void Session::ForceReports()
{
    for (Daemon &d : daemons_)
        d.Forced = true;
}

void Session::Tick(double now)
{
    for (Daemon &d : daemons_) {
        if (d.Every <= 0 || now < d.DueAt)
            continue;
        Reading r;
        if (arm_.Position(&r))
            Report(d, r, d.DueAt, now);
        else
            d.DueAt = now + d.Every;  // stale: nothing to report, the error went out
    }
}

double Session::NextDue(double now) const
{
    double next = -1;
    for (const Daemon &d : daemons_)
        if (d.Every > 0 && (next < 0 || d.DueAt - now < next))
            next = std::max(0.0, d.DueAt - now);
    return next;
}

// The daemons' part of a fresh sample: a move beyond the distance asked,
// or a report forced by a change of system or probe.
void Session::MoveReports(const Reading &r, double now)
{
    const csy::Vec3 p = ToActive({r.X, r.Y, r.Z}, false);
    for (Daemon &d : daemons_) {
        const bool spaced = d.LastAt < 0 || now - d.LastAt >= kMinReportS;
        if (spaced && (d.Forced || (d.Distance >= 0 && Distance(p, d.LastAtPosition) > d.Distance)))
            Report(d, r, now, now);
    }
}

// ---- the methods ----

Outcome Session::DoOnPtMeasReport(const std::string &tag, const Method &m, double)
{
    std::vector<Item> items;
    int error = 0;
    if (!ReadItems(m, Context::PtMeasReport, &items, &error))
        Fail(tag, error, m.Name);
    else
        ptMeasReport_ = items;
    return Outcome::Done;
}

Outcome Session::DoGet(const std::string &tag, const Method &m, double)
{
    std::vector<Item> items;
    int error = 0;
    Reading r;
    if (!ReadItems(m, Context::Get, &items, &error))
        Fail(tag, error, m.Name);
    else if (!linkUp_ || !arm_.Position(&r))
        Fail(tag, 503, m.Name);  // a stale sample is no position
    else
        Data(tag, Format(items, r));
    return Outcome::Done;
}

Outcome Session::DoOnMoveReportE(const std::string &tag, const Method &m, double now)
{
    Daemon d;
    d.Tag = tag;
    d.Distance = -1;  // no distance asked
    int error = 0;
    if (!ReadItems(m, Context::MoveReport, &d.Items, &error)) {
        Fail(tag, error, m.Name);
        return Outcome::Done;
    }
    bool timed = false;
    for (const Argument &a : m.Args) {
        if (a.Type != Argument::Property || (a.Text != "Time" && a.Text != "Dis"))
            continue;
        if (a.Numbers.size() != 1 || a.Numbers[0] < 0) {
            Fail(tag, 502, m.Name);
            return Outcome::Done;
        }
        if (a.Text == "Time") {
            d.Every = a.Numbers[0];
            timed = true;
        } else {
            d.Distance = a.Numbers[0];
        }
    }
    if (!daemons_.empty()) {
        Fail(tag, 515, m.Name);
        return Outcome::Done;
    }
    // Neither asked: as often as reports may come.
    if (!timed && d.Distance < 0)
        d.Every = kMinReportS;
    if (timed && d.Every < kMinReportS) {
        Fail(tag, 504, m.Name);  // a warning: it runs at the fastest allowed
        d.Every = kMinReportS;
    }
    d.DueAt = now + d.Every;
    daemons_.push_back(d);
    return Outcome::Done;
}

Outcome Session::DoStopDaemon(const std::string &tag, const Method &m, double)
{
    if (m.Args.size() != 1 || m.Args[0].Type != Argument::EventTag) {
        Fail(tag, 502, m.Name);
        return Outcome::Done;
    }
    auto d = std::find_if(daemons_.begin(), daemons_.end(), [&](const Daemon &x) { return x.Tag == m.Args[0].Text; });
    if (d == daemons_.end())
        Fail(tag, 513, m.Name);
    else
        daemons_.erase(d);
    return Outcome::Done;
}

Outcome Session::DoStopAllDaemons(const std::string &tag, const Method &m, double)
{
    if (daemons_.empty())
        Fail(tag, 512, m.Name);
    StopDaemons();
    return Outcome::Done;
}

}  // namespace ipp
