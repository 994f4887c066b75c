// The session and DME methods: a session's start and end, the arm as a
// machine (version, class, homing, the user) and PtMeas, which on an arm
// waits for the operator's point.
#include <algorithm>

#include "server/session.h"

namespace ipp {

Outcome Session::DoStartSession(const std::string &tag, const Method &m, double)
{
    if (inSession_) {
        Fail(tag, 8, m.Name);
    } else {
        Reset();
        inSession_ = true;
    }
    return Outcome::Done;
}

Outcome Session::DoEndSession(const std::string &, const Method &, double)
{
    // Nothing may follow its completion: the daemons end first.
    StopDaemons();
    inSession_ = false;
    errorState_ = false;
    held_.clear();
    return Outcome::Done;
}

Outcome Session::DoGetDMEVersion(const std::string &tag, const Method &, double)
{
    Data(tag, "DMEVersion(\"1.4.3\")");
    return Outcome::Done;
}

Outcome Session::DoGetMachineClass(const std::string &tag, const Method &, double)
{
    Data(tag, "GetMachineClass(CartCMM)");
    return Outcome::Done;
}

// An arm has no home position to move to: it knows where it is.
Outcome Session::DoHome(const std::string &, const Method &, double) { return Outcome::Done; }

Outcome Session::DoIsHomed(const std::string &tag, const Method &, double)
{
    Data(tag, linkUp_ ? "IsHomed(1)" : "IsHomed(0)");
    return Outcome::Done;
}

Outcome Session::DoEnableUser(const std::string &, const Method &, double)
{
    state_.UserEnabled = true;
    return Outcome::Done;
}

Outcome Session::DoDisableUser(const std::string &, const Method &, double)
{
    state_.UserEnabled = false;
    return Outcome::Done;
}

Outcome Session::DoIsUserEnabled(const std::string &tag, const Method &, double)
{
    Data(tag, state_.UserEnabled ? "IsUserEnabled(1)" : "IsUserEnabled(0)");
    return Outcome::Done;
}

Outcome Session::DoPtMeas(const std::string &tag, const Method &m, double)
{
    if (waiting_ == Wait::Point)
        return Outcome::Waiting;  // asked again while it waits
    // The nominal is no motion target on an arm: it is checked and the
    // operator's next point answers. Each argument once, as everywhere.
    bool linear = false, ok = !m.Args.empty();
    std::vector<std::string> seen;
    for (const Argument &a : m.Args) {
        const size_t numbers = a.Text == "IJK" ? 3 : 1;
        const bool known = a.Type == Argument::Property && a.Numbers.size() == numbers &&
                           (a.Text == "X" || a.Text == "Y" || a.Text == "Z" || a.Text == "IJK");
        if (!known || std::find(seen.begin(), seen.end(), a.Text) != seen.end()) {
            ok = false;
            break;
        }
        seen.push_back(a.Text);
        if (a.Text != "IJK") {
            linear = true;
        } else if (a.Numbers[0] == 0 && a.Numbers[1] == 0 && a.Numbers[2] == 0) {
            Fail(tag, 1010, m.Name);
            return Outcome::Done;
        }
    }
    if (!ok || !linear) {
        Fail(tag, 502, m.Name);
    } else if (!Measures()) {
        Fail(tag, 2002, m.Name);  // NoTool moves but does not measure
    } else if (!linkUp_) {
        Fail(tag, 503, m.Name);
    } else {
        waiting_ = Wait::Point;
        return Outcome::Waiting;
    }
    return Outcome::Done;
}

}  // namespace ipp
