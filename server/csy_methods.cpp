// The coordinate-system methods: which system positions are given in, and
// the transformations of the chain (and of the systems kept, not applied).
#include <algorithm>
#include <cmath>

#include "server/session.h"

namespace ipp {

namespace {

struct CsyName {
    const char *Name;
    CoordSystem System;
};
const CsyName kSystems[] = {{"MachineCsy", CoordSystem::Machine},
                            {"MoveableMachineCsy", CoordSystem::MoveableMachine},
                            {"MultipleArmCsy", CoordSystem::MultipleArm},
                            {"PartCsy", CoordSystem::Part}};
constexpr double kMaxOriginMm = 1e9;
// MachineCsy is left out: it is the start of the chain and has no link of its own, so naming it in
// either transformation method gets 509.
const char *const kTransformations[] = {"PartCsy",   "JogDisplayCsy",      "JogMoveCsy",
                                        "SensorCsy", "MoveableMachineCsy", "MultipleArmCsy"};

}  // namespace

// Reads the table by its enum value, the reverse of the lookup in DoSetCoordSystem. A value
// without a row falls back to MachineCsy rather than a null pointer, so DoGetCoordSystem can build
// its reply without a check.
const char *SystemName(CoordSystem system)
{
    for (const CsyName &s : kSystems)
        if (s.System == system)
            return s.Name;
    return "MachineCsy";
}

Outcome Session::DoSetCoordSystem(const std::string &tag, const Method &m, double)
{
    // A wrong count gets 502, one argument of the wrong kind 509: a quoted "PartCsy" arrives as a
    // String, not a Name, and is refused with 509.
    if (m.Args.size() != 1 || m.Args[0].Type != Argument::Name) {
        Fail(tag, m.Args.size() == 1 ? 509 : 502, m.Name);
        return Outcome::Done;
    }
    for (const CsyName &s : kSystems)
        if (m.Args[0].Text == s.Name) {
            // Set before ForceReports, so that reports made from here on find the new system. An
            // unknown name never gets here and leaves the active one as it was.
            state_.Active = s.System;
            ForceReports();
            return Outcome::Done;
        }
    Fail(tag, 509, m.Name);
    return Outcome::Done;
}

Outcome Session::DoGetCoordSystem(const std::string &tag, const Method &, double)
{
    Data(tag, std::string("CoordSystem(") + SystemName(state_.Active) + ")");
    return Outcome::Done;
}

Outcome Session::DoGetCsyTransformation(const std::string &tag, const Method &m, double)
{
    if (m.Args.size() != 1 || m.Args[0].Type != Argument::Name) {
        Fail(tag, m.Args.size() == 1 ? 509 : 502, m.Name);
        return Outcome::Done;
    }
    if (std::none_of(std::begin(kTransformations), std::end(kTransformations),
                     [&](const char *n) { return m.Args[0].Text == n; })) {
        Fail(tag, 509, m.Name);
        return Outcome::Done;
    }
    const csy::Transformation t = state_.Transformations[m.Args[0].Text];
    Data(tag, "GetCsyTransformation(" + Unit(t.X0) + ", " + Unit(t.Y0) + ", " + Unit(t.Z0) + ", " + Unit(t.Theta) +
                  ", " + Unit(t.Psi) + ", " + Unit(t.Phi) + ")");
    return Outcome::Done;
}

Outcome Session::DoSetCsyTransformation(const std::string &tag, const Method &m, double)
{
    // The count is tested first: with ok false the loop below does not run, so no index goes past
    // the arguments.
    bool ok = m.Args.size() == 7 && m.Args[0].Type == Argument::Name;
    for (size_t i = 1; ok && i < 7; ++i)
        ok = m.Args[i].Type == Argument::Number;
    if (!ok) {
        Fail(tag, 502, m.Name);
        return Outcome::Done;
    }
    if (std::none_of(std::begin(kTransformations), std::end(kTransformations),
                     [&](const char *n) { return m.Args[0].Text == n; })) {
        Fail(tag, 509, m.Name);
        return Outcome::Done;
    }
    // An origin beyond a thousand kilometres is nothing an arm measures in,
    // and would carry positions past what a reply's numbers hold.
    for (size_t i = 1; i <= 3; ++i) {
        if (std::fabs(m.Args[i].Value) > kMaxOriginMm) {
            Fail(tag, 509, m.Name);
            return Outcome::Done;
        }
    }
    // Filled apart from the stored one, which is replaced after the last check: a refused call
    // leaves the old transformation whole.
    csy::Transformation t;
    t.X0 = m.Args[1].Value;
    t.Y0 = m.Args[2].Value;
    t.Z0 = m.Args[3].Value;
    t.Theta = m.Args[4].Value;
    // Theta is refused, not wrapped: -10 gets 1007, while a Psi or Phi of -10 becomes 350. Both
    // ends, 0 and 180, are accepted.
    if (t.Theta < 0 || t.Theta > 180) {
        Fail(tag, 1007, m.Name);
        return Outcome::Done;
    }
    t.Psi = csy::Normalized(m.Args[5].Value);
    t.Phi = csy::Normalized(m.Args[6].Value);
    state_.Transformations[m.Args[0].Text] = t;
    ForceReports();
    return Outcome::Done;
}

}  // namespace ipp
