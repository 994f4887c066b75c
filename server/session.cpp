// The I++ session: what each line becomes, in the order the protocol
// demands (Ack, data and errors, Transaction complete; a transaction's
// lines never before the earlier one's completion), and the arm's events.
#include "server/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ipp {

namespace {

// The tools are Probe0 to Probe3; ToolNamed and EnumTools both count up to this.
constexpr int kProbes = 4;
constexpr double kMinReportS = 0.1;  // never more than 10 reports a second
constexpr double kMaxRadiusMm = 50;  // what SetProp takes for a tip radius
// Once this many errors are held, the oldest makes room for the new one.
constexpr size_t kHeldErrors = 16;
constexpr double kRadians = 3.14159265358979323846 / 180.0;

// With none of these bits a method runs only in a session free of the error state, and its handler
// checks its own arguments.
enum Allowed : unsigned {
    kOutside = 1,  // also outside a session
    kInError = 2,  // also in the error state
    kNoArgs = 4,   // takes no arguments
};

// Methods of the protocol a manual arm cannot carry out: it has no motors,
// and its probe is a fixed ball.
const char *const kUnsupported[] = {
    "GoTo", "AlignTool", "AlignPart", "ReQualify", "OnScanReport", "ScanOnCircle", "ScanOnCircleHint",
    "ScanOnLine", "ScanOnLineHint", "ScanOnCurve", "ScanOnCurveHint", "ScanOnCurveDensity", "ScanOnHelix",
    "ScanUnknown", "ScanUnknownHint", "ScanUnknownDensity", "ScanInCylEndIsSphere", "ScanInCylEndIsPlane",
    "ScanInPlaneEndIsSphere", "ScanInPlaneEndIsPlane", "ScanInPlaneEndIsCyl", "ScanInCylEndIsCyl",
    "LockAxis", "SetProp2",
};

struct CsyName {
    const char *Name;
    CoordSystem System;
};
// Read both ways: SetCoordSystem looks up the name, GetCoordSystem the system.
const CsyName kSystems[] = {{"MachineCsy", CoordSystem::Machine},
                            {"MoveableMachineCsy", CoordSystem::MoveableMachine},
                            {"MultipleArmCsy", CoordSystem::MultipleArm},
                            {"PartCsy", CoordSystem::Part}};
// Names that the Csy transformation methods accept. ToActive applies three of them, PartCsy,
// MoveableMachineCsy and MultipleArmCsy; the jog and sensor ones are stored and given back but
// move no position.
const char *const kTransformations[] = {"PartCsy",   "JogDisplayCsy",      "JogMoveCsy",
                                        "SensorCsy", "MoveableMachineCsy", "MultipleArmCsy"};

std::string ProbeName(int probe) { return "Probe" + std::to_string(probe); }

// Six decimals. What would round to zero is printed as plain zero, so -0.0000003 gives "0.000000"
// and not "-0.000000".
std::string Num(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", std::fabs(value) < 5e-7 ? 0.0 : value);
    return text;
}

// The count must match exactly: X(1) passes for one number, X and X(1, 2) do not.
bool IsProperty(const Argument &a, const char *name, size_t numbers)
{
    return a.Type == Argument::Property && a.Text == name && a.Numbers.size() == numbers;
}

}  // namespace

// One row of the method table. A handler returns true when its transaction may complete, also
// after it has sent an error, and false when the command must stay open and wait.
struct Session::Entry {
    const char *Name;
    unsigned Allowed;
    bool (Session::*Handler)(const std::string &, const Method &, double);
};

// The first call copies the rows and adds their Allowed bits; later calls just search. An unknown
// name gives nullptr, which Execute turns into error 501 or 507.
const Session::Entry *Session::Find(const std::string &name)
{
    static const Entry kTable[] = {
#define IPP_ENTRY(name) {#name, 0, &Session::Do##name},
        IPP_METHODS(IPP_ENTRY)
#undef IPP_ENTRY
    };
    static bool flagged = false;
    static Entry table[sizeof kTable / sizeof kTable[0]];
    if (!flagged) {
        // Where each may run beyond a session without errors.
        for (size_t i = 0; i < sizeof kTable / sizeof kTable[0]; ++i) {
            table[i] = kTable[i];
            const std::string n = table[i].Name;
            // Both must be reachable in the error state too: ending the session is one way out of
            // it, as DoEndSession clears it.
            if (n == "StartSession" || n == "EndSession")
                table[i].Allowed |= kOutside | kInError;
            // Execute refuses arguments to these with 502 before the handler is called, so their
            // handlers need not look at them. A new method without arguments belongs in this list.
            static const char *const kBare[] = {
                "StartSession", "EndSession", "StopAllDaemons", "AbortE", "ClearAllErrors", "GetDMEVersion",
                "Home", "IsHomed", "EnableUser", "DisableUser", "IsUserEnabled", "GetMachineClass",
                "GetErrStatusE", "GetXtdErrStatus", "Tool", "FoundTool", "EnumTools", "GetCoordSystem"};
            for (const char *bare : kBare)
                if (n == bare)
                    table[i].Allowed |= kNoArgs;
            // What reads or clears errors, or stops reports and pending commands, must still work
            // in the error state; the rest answers 514 there.
            if (n == "ClearAllErrors" || n == "GetErrStatusE" || n == "GetXtdErrStatus" ||
                n == "GetErrorInfo" || n == "StopDaemon" || n == "StopAllDaemons" || n == "AbortE")
                table[i].Allowed |= kInError;
        }
        flagged = true;
    }
    for (const Entry &e : table)
        if (name == e.Name)
            return &e;
    return nullptr;
}

// Checks run from the line's form to its meaning, and the first that fails decides the error. A
// good line is acknowledged, then run at once if it has an event tag, or queued behind the
// commands before it.
void Session::Received(const std::string &line, LineSplitter::Problem problem, double now)
{
    // The tag is read before the line's problem is looked at, so that even an overlong or garbled
    // line is answered under its own tag where it has one.
    const TagKind kind = ReadTag(line);
    const std::string tag = kind == TagKind::Bad ? "E0000" : line.substr(0, 5);
    // Lines that are no command are answered with one error line, with
    // their tag when they have one: there is no transaction to acknowledge.
    if (problem == LineSplitter::TooLong) {
        Fail(tag, 8, "ReadLine");
    } else if (problem == LineSplitter::BareLf ||
               std::any_of(line.begin(), line.end(), [](char c) { return c < 32 || c > 126; })) {
        // Bytes of 128 and above fail whether char is signed or not: as negatives they are below
        // 32, otherwise above 126.
        Fail(tag, 7, "ReadLine");
    } else if (kind == TagKind::Bad) {
        Fail("E0000", 1, "ReadTag");
    } else if (line.size() < 6 || line[5] != ' ') {
        // The tag takes the first five characters and a space must be the sixth: in "00012 Home()"
        // the call starts at index 6.
        Fail(tag, 2, "ReadLine");
    } else {
        Method m;
        if (!ParseMethod(line.substr(6), &m)) {
            Fail(tag, 8, "ParseMethod");
        } else if ((kind == TagKind::Event) != (m.Name.back() == 'E')) {
            // Only fast-queue methods take an event tag, and they only it.
            Fail("E0000", 1, m.Name);
        } else {
            // The Ack goes out before the command runs, since the handler may send data, errors
            // and completion straight away.
            out_.Send(tag + " &");
            if (kind == TagKind::Event) {
                Execute(tag, m, now);
            } else {
                // If the queue held something already, its head is waiting for the operator. The
                // new command then stays behind it until FreshSample or an abort frees the queue.
                queue_.push_back({tag, m});
                if (queue_.size() == 1)
                    RunQueue(now);
            }
            return;
        }
    }
    // A refused line has no transaction of its own, so the abort its error may have asked for can
    // happen right here.
    if (abortAfter_)
        AbortPending();
}

// Runs commands from the front until the queue is empty or the head has to wait. Calling it while
// the head waits does nothing, so headWaiting_ must be cleared first to go on.
void Session::RunQueue(double now)
{
    while (!queue_.empty()) {
        if (headWaiting_)
            return;
        // A copy, so that the tag and arguments stay valid whatever happens to the queue during
        // Execute; the emptiness check before the pop is there for the same reason.
        const Command c = queue_.front();
        // The waiting command stays at the front with its transaction open, which holds back the
        // later ones and keeps completions in order.
        if (!Execute(c.Tag, c.Call, now)) {
            headWaiting_ = true;
            return;
        }
        // The pop comes before the abort: this command has sent its completion, and left in the
        // queue it would be aborted and completed a second time.
        if (!queue_.empty())
            queue_.pop_front();
        if (abortAfter_)
            AbortPending();
    }
}

// Returns false only when the handler wants to wait. Each other way out, refusals included, sends
// the completion, so neither handlers nor callers may call Done for it.
bool Session::Execute(const std::string &tag, const Method &m, double now)
{
    const Entry *e = Find(m.Name);
    if (!e) {
        // An unknown name is judged before the session is, so GoTo answers 501 and a made-up name
        // 507 even before StartSession.
        const bool known = std::any_of(std::begin(kUnsupported), std::end(kUnsupported),
                                       [&](const char *n) { return m.Name == n; });
        Fail(tag, known ? 501 : 507, m.Name);
    } else if (!inSession_ && !(e->Allowed & kOutside)) {
        Fail(tag, 8, m.Name);
    } else if (errorState_ && !(e->Allowed & kInError)) {
        Fail(tag, 514, m.Name);
    } else if ((e->Allowed & kNoArgs) && !m.Args.empty()) {
        Fail(tag, 502, m.Name);
    } else if (!(this->*e->Handler)(tag, m, now)) {
        return false;
    }
    Done(tag);
    // Event commands are never in the queue, so the abort can follow their completion here. For
    // queued ones RunQueue does it, after taking the command off the queue.
    if (abortAfter_ && tag[0] == 'E')
        AbortPending();
    return true;
}

// Sends the error line and keeps the books, but never completes the transaction. A negative
// errorClass takes the class from the error table, and a number the table lacks counts as class 3.
void Session::Fail(const std::string &tag, int number, const std::string &method, int errorClass)
{
    const ErrorInfo *info = FindError(number);
    const int c = errorClass >= 0 ? errorClass : info ? info->Class : 3;
    out_.Send(ErrorLine(tag, number, method, c));
    if (c >= 2) {
        if (held_.size() == kHeldErrors)
            held_.erase(held_.begin());
        held_.push_back({c, number, method});
        // Only noted here: the transaction that erred must complete before the pending ones are
        // aborted, so the callers run AbortPending afterwards.
        abortAfter_ = true;
    }
    if (c >= 3)
        errorState_ = true;
}

// A class 2 error aborts the transactions acknowledged and not complete,
// a waiting PtMeas among them; the one that erred has completed already.
void Session::AbortPending()
{
    abortAfter_ = false;
    // The queue is emptied before a line is sent, so each command is completed once and nothing
    // finds a half-aborted queue.
    std::deque<Command> aborted;
    aborted.swap(queue_);
    headWaiting_ = false;
    for (const Command &c : aborted) {
        // Sent directly and not through Fail, which would hold an error for each aborted command
        // and ask for another abort.
        out_.Send(ErrorLine(c.Tag, 6, c.Call.Name, 2));
        Done(c.Tag);
    }
}

void Session::StopDaemons() { daemons_.clear(); }

// Gives a new session a clean start. It leaves state_ alone, so the active system, the
// transformations and UserEnabled carry over from before.
void Session::Reset()
{
    StopDaemons();
    held_.clear();
    errorState_ = abortAfter_ = false;
    foundTool_ = -1;
    // Points are reported as X, Y, Z until OnPtMeasReport asks for something else.
    ptMeasReport_ = {{Item::X}, {Item::Y}, {Item::Z}};
}

// ---- positions ----

csy::Vec3 Session::ToActive(csy::Vec3 p, bool direction) const
{
    // The chain from the machine outwards, as far as the active system.
    const char *chain[] = {"MultipleArmCsy", "MoveableMachineCsy", "PartCsy"};
    // How many of the chain's links apply. With MoveableMachine active it is 2: MultipleArmCsy
    // first, then MoveableMachineCsy, and PartCsy is left out. With Machine active the point comes
    // back unchanged.
    int links = state_.Active == CoordSystem::Machine       ? 0
                : state_.Active == CoordSystem::MultipleArm ? 1
                : state_.Active == CoordSystem::MoveableMachine ? 2
                                                             : 3;
    for (int i = 0; i < links; ++i) {
        auto t = state_.Transformations.find(chain[i]);
        // A link without a stored transformation changes nothing, and the chain goes on with the
        // next.
        if (t == state_.Transformations.end())
            continue;
        p = direction ? csy::ApplyDirection(t->second, p) : csy::ApplyPoint(t->second, p);
    }
    return p;
}

// Turns arguments into items in the order asked, which is the order Format prints. On failure it
// returns false with the error number in *error; on success it leaves *error untouched, which
// DoOnMoveReportE relies on.
bool Session::ReadItems(const Method &m, Context context, std::vector<Item> *items, int *error) const
{
    items->clear();
    const int bad = context == Context::Get ? 509 : 510;
    for (const Argument &a : m.Args) {
        // The triggers of a move report stand among its items; DoOnMoveReportE has read them
        // already.
        if (context == Context::MoveReport && a.Type == Argument::Property &&
            (a.Text == "Time" || a.Text == "Dis"))
            continue;
        // An item is a bare name here: X is one, X(5) is refused.
        if (a.Type != Argument::Property || !a.Numbers.empty()) {
            *error = bad;
            return false;
        }
        static const struct {
            const char *Name;
            Item::Kind What;
            bool ReportOnly;
        } kItems[] = {{"X", Item::X, false},  {"Y", Item::Y, false},   {"Z", Item::Z, false},
                      {"IJK", Item::IJK, true}, {"ER", Item::ER, true}, {"Q", Item::Q, true}};
        bool found = false;
        for (const auto &k : kItems) {
            if (a.Text != k.Name)
                continue;
            if (k.ReportOnly && context != Context::PtMeasReport) {
                *error = 508;  // a property of a measured point, not of a position
                return false;
            }
            if (std::any_of(items->begin(), items->end(), [&](const Item &i) { return i.What == k.What; })) {
                *error = 502;  // an enumeration names each item once
                return false;
            }
            items->push_back({k.What});
            found = true;
        }
        if (!found) {
            *error = bad;
            return false;
        }
    }
    // Nothing to report is an argument error, also when a move report names only Time or Dis.
    if (items->empty()) {
        *error = 502;
        return false;
    }
    return true;
}

std::string Session::Format(const std::vector<Item> &items, const Reading &r) const
{
    // The position goes through the chain once for all items, so X, Y and Z of one line belong to
    // the same system.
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
            // The probe's axis from its direction angles, pointing back up
            // the shaft: away from the surface, as IJK must.
            const double phi = r.Phi * kRadians, theta = r.Theta * kRadians;
            // A unit vector by construction. Theta 0 gives (0, 0, -1), Theta 180 gives (0, 0, 1),
            // and Theta 90 with Phi 0 gives (0, 1, 0). It is turned as a direction, not moved as a
            // point.
            const csy::Vec3 d = ToActive({-std::sin(theta) * std::sin(phi), std::sin(theta) * std::cos(phi),
                                          -std::cos(theta)},
                                         true);
            text += "IJK(" + Unit(d.X) + ", " + Unit(d.Y) + ", " + Unit(d.Z) + ")";
            break;
        }
        // The radius is that of the probe current at the time of formatting; the reading does not
        // carry it.
        case Item::ER: text += "ER(" + Mm(arm_.RadiusMm(arm_.CurrentProbe())) + ")"; break;
        case Item::Q: text += "Q(0)"; break;
        }
    }
    return text;
}

// ---- the arm's events ----

void Session::FreshSample(const Reading &reading, bool frontPressed, bool backPressed, double now)
{
    if (!inSession_)
        return;
    if (frontPressed) {
        // A waiting PtMeas takes the point first, whether or not the user is enabled. Only a press
        // that no command waits for becomes an unasked PtMeas event.
        if (headWaiting_ && !queue_.empty()) {
            const Command c = queue_.front();
            // The command must be off the queue and headWaiting_ cleared before RunQueue, or that
            // would return at once and the commands behind would never run. If the next one is a
            // PtMeas as well, it waits for another press.
            queue_.pop_front();
            headWaiting_ = false;
            Data(c.Tag, Format(ptMeasReport_, reading));
            Done(c.Tag);
            RunQueue(now);
        } else if (state_.UserEnabled) {
            Data("E0000", "PtMeas(" + Format(ptMeasReport_, reading) + ")");
        }
    }
    if (backPressed && state_.UserEnabled)
        Data("E0000", "KeyPress(\"Done\")");
    for (Daemon &d : daemons_) {
        // Distance is measured in the active system, as is LastAtPosition. When the system
        // changes, ForceReports brings a new report, which also renews that stored position.
        const csy::Vec3 p = ToActive({reading.X, reading.Y, reading.Z}, false);
        const double moved = std::sqrt((p.X - d.LastAtPosition.X) * (p.X - d.LastAtPosition.X) +
                                       (p.Y - d.LastAtPosition.Y) * (p.Y - d.LastAtPosition.Y) +
                                       (p.Z - d.LastAtPosition.Z) * (p.Z - d.LastAtPosition.Z));
        // A report held back by the spacing is not lost: Forced stays set, and the distance is
        // measured again on the next sample. With Dis(5) and a report at 10.00 s, a 6 mm move seen
        // at 10.05 s waits, and one at 10.12 s is reported.
        const bool spaced = d.LastAt < 0 || now - d.LastAt >= kMinReportS;
        if (spaced && (d.Forced || (d.Distance > 0 && moved > d.Distance)))
            Report(d, reading, now, now);
    }
}

// Sends one report and sets up the next. The time at is the one the report counts for: the due
// time from Tick, the current time from FreshSample.
void Session::Report(Daemon &d, const Reading &r, double at, double now)
{
    d.Forced = false;
    // When congested the line is dropped, but times and position are updated as if it had gone
    // out, so no backlog builds up.
    if (!out_.Congested())  // the next report carries the position all the same
        Data(d.Tag, Format(d.Items, r));
    d.LastAt = at;
    d.LastAtPosition = ToActive({r.X, r.Y, r.Z}, false);
    if (d.Every > 0) {
        // Counting from the due time keeps the pace free of drift. With Every 0.5 and a report due
        // at 10.0, a tick at 10.02 gives 10.5 next; a tick at 10.7 finds 10.5 already past and
        // gives 11.2.
        d.DueAt = at + d.Every;
        if (d.DueAt <= now)
            d.DueAt = now + d.Every;  // far behind: start afresh rather than catch up
    }
}

// For changes that make the same arm position read differently, such as a new probe or system. It
// only marks the daemons; the report goes out with a later sample, once the spacing allows.
void Session::ForceReports()
{
    for (Daemon &d : daemons_)
        d.Forced = true;
}

// Serves the timed reports, which must come even when the arm rests. Distance and forced reports
// are left to FreshSample.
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

// Seconds until the earliest timed report, 0 when one is overdue, and -1 when no daemon runs on
// time, which a caller must not take for a delay.
double Session::NextDue(double now) const
{
    double next = -1;
    for (const Daemon &d : daemons_)
        if (d.Every > 0 && (next < 0 || d.DueAt - now < next))
            next = std::max(0.0, d.DueAt - now);
    return next;
}

// Acts once per loss, however often it is called until LinkBack.
void Session::LinkLost()
{
    if (!linkUp_)
        return;
    // Noted outside a session too, as a later session's IsHomed, Get and PtMeas go by it.
    linkUp_ = false;
    if (!inSession_)
        return;
    Fail("E0000", 503, "Link");
    for (Daemon &d : daemons_) {
        // Each daemon gets one error per loss. It stays in the list and resumes after LinkBack has
        // cleared ErrorSent.
        if (!d.ErrorSent)
            Fail(d.Tag, 503, "OnMoveReportE");
        d.ErrorSent = true;
    }
    // A waiting PtMeas can get no point now. The call also uses up the abort that the errors above
    // may have asked for.
    AbortPending();
}

void Session::LinkBack()
{
    if (linkUp_)
        return;
    linkUp_ = true;
    if (!inSession_)
        return;
    // Class 0 and sent directly, so it is not held. LinkBack does not end the error state either:
    // that takes ClearAllErrors or a new session.
    out_.Send(ErrorLine("E0000", 8001, "Link", 0));
    for (Daemon &d : daemons_)
        d.ErrorSent = false;
    ForceReports();
}

void Session::ProbeChanged(int probe)
{
    // The answer to SelectTool's own selection is swallowed once. After that expectedProbe_ is -1
    // again, so a later change to the same probe made at the arm is reported.
    if (probe == expectedProbe_) {
        expectedProbe_ = -1;
        return;
    }
    if (!inSession_)
        return;
    Data("E0000", "ChangeTool(\"" + ProbeName(probe) + "\")");
    ForceReports();
}

// The fault belongs to no command, so there is no completion to wait for and the pending ones are
// aborted at once.
void Session::StatusFault()
{
    if (inSession_)
        Fail("E0000", 1000, "ControllerStatus");
    AbortPending();
}

// Keeps the same books as Fail, but with the class and text given by the caller. Only class and
// number are held, so GetXtdErrStatus later shows the table's text for 8002, not this one. Below
// class 2 the fault is just reported.
void Session::ControllerFault(int errorClass, const std::string &text)
{
    if (!inSession_)
        return;
    out_.Send(ErrorLine("E0000", 8002, "ControllerFault", errorClass, text));
    if (errorClass >= 2) {
        if (held_.size() == kHeldErrors)
            held_.erase(held_.begin());
        held_.push_back({errorClass, 8002, "ControllerFault"});
        AbortPending();
    }
    if (errorClass >= 3)
        errorState_ = true;
}

// ---- server methods ----

bool Session::DoStartSession(const std::string &tag, const Method &m, double)
{
    // A second start is an error and leaves the running session as it is.
    if (inSession_) {
        Fail(tag, 8, m.Name);
    } else {
        Reset();
        inSession_ = true;
    }
    return true;
}

bool Session::DoEndSession(const std::string &, const Method &, double)
{
    // Nothing may follow its completion: the daemons end first.
    StopDaemons();
    // Commands queued behind EndSession still run, but outside the session, so those that need one
    // answer error 8.
    inSession_ = false;
    errorState_ = false;
    held_.clear();
    return true;
}

bool Session::DoStopDaemon(const std::string &tag, const Method &m, double)
{
    // The argument is the event tag of the OnMoveReportE that started the daemon; its reports
    // carry the same tag.
    if (m.Args.size() != 1 || m.Args[0].Type != Argument::EventTag) {
        Fail(tag, 502, m.Name);
        return true;
    }
    auto d = std::find_if(daemons_.begin(), daemons_.end(),
                          [&](const Daemon &x) { return x.Tag == m.Args[0].Text; });
    if (d == daemons_.end())
        Fail(tag, 513, m.Name);
    else
        daemons_.erase(d);
    return true;
}

bool Session::DoStopAllDaemons(const std::string &tag, const Method &m, double)
{
    // Having nothing to stop is reported, yet the command completes like the others.
    if (daemons_.empty())
        Fail(tag, 512, m.Name);
    StopDaemons();
    return true;
}

bool Session::DoAbortE(const std::string &, const Method &, double)
{
    AbortPending();
    errorState_ = true;  // the next command must be ClearAllErrors
    return true;
}

bool Session::DoGetErrorInfo(const std::string &tag, const Method &m, double)
{
    // Without exactly one number there is no lookup, so the test below may read Args[0] once e is
    // set.
    const ErrorInfo *e = m.Args.size() == 1 && m.Args[0].Type == Argument::Number
                             ? FindError(static_cast<int>(m.Args[0].Value))
                             : nullptr;
    // The cast drops the fraction, so 503.5 would find error 503; comparing with floor refuses it.
    if (!e || m.Args[0].Value != std::floor(m.Args[0].Value)) {
        Fail(tag, m.Args.size() == 1 ? 509 : 502, m.Name);
        return true;
    }
    char text[160];
    // The number is padded to four digits, so error 8 reads 0008.
    std::snprintf(text, sizeof text, "ErrorInfo(%04d, %d, \"%s\")", e->Number, e->Class, e->Text);
    Data(tag, text);
    return true;
}

bool Session::DoClearAllErrors(const std::string &, const Method &, double)
{
    errorState_ = abortAfter_ = false;
    held_.clear();
    return true;
}

bool Session::DoGetDMEVersion(const std::string &tag, const Method &, double)
{
    Data(tag, "DMEVersion(\"1.4.3\")");
    return true;
}

// As an event command it is answered at once, even while a PtMeas waits at the head of the queue.
bool Session::DoGetErrStatusE(const std::string &tag, const Method &, double)
{
    Data(tag, errorState_ ? "ErrStatus(1)" : "ErrStatus(0)");
    return true;
}

bool Session::DoGetXtdErrStatus(const std::string &tag, const Method &, double)
{
    Data(tag, linkUp_ ? "IsHomed(1)" : "IsHomed(0)");
    Data(tag, state_.UserEnabled ? "IsUserEnabled(1)" : "IsUserEnabled(0)");
    Data(tag, errorState_ ? "ErrStatus(1)" : "ErrStatus(0)");
    // Oldest first, one data line for each held error, after the three status lines.
    for (const HeldError &h : held_) {
        const ErrorInfo *e = FindError(h.Number);
        char text[200];
        std::snprintf(text, sizeof text, "Error(%d, %04d, %s, \"%s\")", h.Class, h.Number, h.Method.c_str(),
                      e ? e->Text : "");
        Data(tag, text);
    }
    return true;
}

// ---- the arm as a DME ----

// An arm has no home position to move to: it knows where it is.
bool Session::DoHome(const std::string &, const Method &, double) { return true; }

bool Session::DoIsHomed(const std::string &tag, const Method &, double)
{
    Data(tag, linkUp_ ? "IsHomed(1)" : "IsHomed(0)");
    return true;
}

// Lets points and key presses that no command asked for through to the client; a waiting PtMeas
// does not depend on it.
bool Session::DoEnableUser(const std::string &, const Method &, double)
{
    state_.UserEnabled = true;
    return true;
}

bool Session::DoDisableUser(const std::string &, const Method &, double)
{
    state_.UserEnabled = false;
    return true;
}

bool Session::DoIsUserEnabled(const std::string &tag, const Method &, double)
{
    Data(tag, state_.UserEnabled ? "IsUserEnabled(1)" : "IsUserEnabled(0)");
    return true;
}

bool Session::DoGetMachineClass(const std::string &tag, const Method &, double)
{
    Data(tag, "GetMachineClass(CartCMM)");
    return true;
}

bool Session::DoOnPtMeasReport(const std::string &tag, const Method &m, double)
{
    // Read into a local list, so a refused enumeration leaves the report format in force as it
    // was.
    std::vector<Item> items;
    int error = 0;
    if (!ReadItems(m, Context::PtMeasReport, &items, &error))
        Fail(tag, error, m.Name);
    else
        ptMeasReport_ = items;
    return true;
}

bool Session::DoGet(const std::string &tag, const Method &m, double)
{
    std::vector<Item> items;
    int error = 0;
    Reading r;
    // The arguments are judged before the link, so a wrong item gets its own error even when the
    // arm is silent.
    if (!ReadItems(m, Context::Get, &items, &error))
        Fail(tag, error, m.Name);
    else if (!linkUp_ || !arm_.Position(&r))
        Fail(tag, 503, m.Name);  // a stale sample is no position
    else
        Data(tag, Format(items, r));
    return true;
}

bool Session::DoPtMeas(const std::string &tag, const Method &m, double)
{
    if (headWaiting_)
        return false;  // asked again while it waits
    // The nominal is no motion target on an arm: it is checked and the
    // operator's next point answers.
    bool linear = false, ok = !m.Args.empty();
    // One coordinate is enough: X(1), IJK(0, 0, 1) passes, while IJK(0, 0, 1) alone is refused
    // with 502. A zero IJK has no direction and answers 1010 at once, even if an earlier argument
    // was wrong.
    for (const Argument &a : m.Args) {
        if (IsProperty(a, "X", 1) || IsProperty(a, "Y", 1) || IsProperty(a, "Z", 1)) {
            linear = true;
        } else if (IsProperty(a, "IJK", 3)) {
            if (a.Numbers[0] == 0 && a.Numbers[1] == 0 && a.Numbers[2] == 0) {
                Fail(tag, 1010, m.Name);
                return true;
            }
        } else {
            ok = false;
        }
    }
    if (!ok || !linear) {
        Fail(tag, 502, m.Name);
        return true;
    }
    if (!linkUp_) {
        Fail(tag, 503, m.Name);
        return true;
    }
    // Accepted and waiting: RunQueue keeps it at the front, and FreshSample answers it on the next
    // front press.
    return false;
}

bool Session::DoOnMoveReportE(const std::string &tag, const Method &m, double now)
{
    Daemon d;
    d.Tag = tag;
    int error = 0;
    for (const Argument &a : m.Args) {
        if (a.Type == Argument::Property && (a.Text == "Time" || a.Text == "Dis")) {
            // Zero is accepted here but triggers nothing; the check below wants at least one of
            // the two above zero. If one is given twice, the later value counts.
            if (a.Numbers.size() != 1 || a.Numbers[0] < 0) {
                Fail(tag, 502, m.Name);
                return true;
            }
            (a.Text == "Time" ? d.Every : d.Distance) = a.Numbers[0];
        }
    }
    if (!ReadItems(m, Context::MoveReport, &d.Items, &error) || (d.Every <= 0 && d.Distance <= 0)) {
        // The error is still 0 when the items were fine and only the trigger is missing, and that
        // becomes 502.
        Fail(tag, error ? error : 502, m.Name);
        return true;
    }
    // One move report at a time: the running one must be stopped before another can start.
    if (!daemons_.empty()) {
        Fail(tag, 515, m.Name);
        return true;
    }
    if (d.Every > 0 && d.Every < kMinReportS) {
        Fail(tag, 504, m.Name);  // a warning: it runs at the fastest allowed
        d.Every = kMinReportS;
    }
    // The first timed report comes a full interval after the command, not at once.
    d.DueAt = now + d.Every;
    daemons_.push_back(d);
    return true;
}

// ---- tools ----

bool Session::ToolNamed(const Method &m, int *probe)
{
    // False means the arguments are not a single string, which callers answer with 502. True with
    // *probe at -1 means a well-formed name that no probe has, answered with 1502.
    if (m.Args.size() != 1 || m.Args[0].Type != Argument::String)
        return false;
    for (int p = 0; p < kProbes; ++p)
        if (m.Args[0].Text == ProbeName(p)) {
            *probe = p;
            return true;
        }
    *probe = -1;
    return true;
}

bool Session::DoEnumTools(const std::string &tag, const Method &, double)
{
    for (int p = 0; p < kProbes; ++p)
        Data(tag, "\"" + ProbeName(p) + "\"");
    return true;
}

bool Session::DoTool(const std::string &, const Method &, double) { return true; }

// Only remembers the probe for FoundTool and its properties; nothing is selected. An unknown name
// stores -1, so a failed search also forgets the earlier find.
bool Session::DoFindTool(const std::string &tag, const Method &m, double)
{
    int probe;
    if (!ToolNamed(m, &probe))
        Fail(tag, 502, m.Name);
    else if ((foundTool_ = probe) < 0)
        Fail(tag, 1502, m.Name);
    return true;
}

bool Session::DoFoundTool(const std::string &tag, const Method &m, double)
{
    if (foundTool_ < 0)
        Fail(tag, 1503, m.Name);
    return true;
}

// Choosing the probe already in use does nothing and completes, even with the link down.
bool Session::SelectTool(const std::string &tag, const Method &m)
{
    int probe;
    if (!ToolNamed(m, &probe)) {
        Fail(tag, 502, m.Name);
    } else if (probe < 0) {
        Fail(tag, 1502, m.Name);
    } else if (!linkUp_ && probe != arm_.CurrentProbe()) {
        // The driver's selection waits for the controller's answer for as
        // long as the port is open: never while it is silent.
        Fail(tag, 503, m.Name);
    } else if (probe != arm_.CurrentProbe()) {
        // Set before the driver is asked, so that ProbeChanged knows the change as the session's
        // own, however early it is called.
        expectedProbe_ = probe;
        if (!arm_.SelectProbe(probe, arm_.RadiusMm(probe)))
            Fail(tag, 511, m.Name);
        ForceReports();
    }
    return true;
}

// On an arm both select the probe in the driver: nothing moves, and the
// driver then knows which tip the position belongs to.
bool Session::DoChangeTool(const std::string &tag, const Method &m, double) { return SelectTool(tag, m); }
bool Session::DoSetTool(const std::string &tag, const Method &m, double) { return SelectTool(tag, m); }

bool Session::DoGetChangeToolAction(const std::string &tag, const Method &m, double)
{
    int probe;
    if (!ToolNamed(m, &probe)) {
        Fail(tag, 502, m.Name);
    } else if (probe < 0) {
        Fail(tag, 1502, m.Name);
    } else {
        // The tip's shift is the difference of the two offsets, turned as a direction. With Z
        // offsets of -100 now and -120 for the new probe, and the machine system active, Z is -20.
        const csy::Vec3 to = arm_.TipOffset(probe), from = arm_.TipOffset(arm_.CurrentProbe());
        const csy::Vec3 d = ToActive({to.X - from.X, to.Y - from.Y, to.Z - from.Z}, true);
        Data(tag, "ChangeToolAction(Switch, X(" + Mm(d.X) + "), Y(" + Mm(d.Y) + "), Z(" + Mm(d.Z) + "))");
    }
    return true;
}

// Splits at the first dot: "Tool.AvrRadius" gives the current probe and "AvrRadius", plain "Tool"
// an empty property. *probe is set only on success and *error only on failure; whether the
// property exists is for the caller to check.
bool Session::PropertyOf(const std::string &name, int *probe, std::string *prop, int *error) const
{
    const size_t dot = name.find('.');
    const std::string owner = name.substr(0, dot);
    *prop = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (owner == "Tool") {
        *probe = arm_.CurrentProbe();
    } else if (owner == "FoundTool") {
        if (foundTool_ < 0) {
            *error = 1503;
            return false;
        }
        *probe = foundTool_;
    } else {
        *error = 510;
        return false;
    }
    return true;
}

bool Session::DoGetProp(const std::string &tag, const Method &m, double)
{
    // The answers are gathered into one data line and sent at the end, so one bad argument means
    // an error and no data.
    std::string data;
    for (const Argument &a : m.Args) {
        int probe, error = 0;
        std::string prop;
        if (a.Type != Argument::Property || !a.Numbers.empty()) {
            Fail(tag, 502, m.Name);
            return true;
        }
        if (!PropertyOf(a.Text, &probe, &prop, &error)) {
            Fail(tag, error, m.Name);
            return true;
        }
        if (!data.empty())
            data += ", ";
        if (prop == "Name") {
            data += a.Text + "(\"" + ProbeName(probe) + "\")";
        } else if (prop == "AvrRadius") {
            data += a.Text + "(" + Mm(arm_.RadiusMm(probe)) + ")";
        } else {
            Fail(tag, 510, m.Name);
            return true;
        }
    }
    if (data.empty())
        Fail(tag, 502, m.Name);
    else
        Data(tag, data);
    return true;
}

// The fast-queue form: the same answer, but not held up by a waiting PtMeas.
bool Session::DoGetPropE(const std::string &tag, const Method &m, double now) { return DoGetProp(tag, m, now); }

bool Session::DoSetProp(const std::string &tag, const Method &m, double)
{
    if (m.Args.empty()) {
        Fail(tag, 502, m.Name);
        return true;
    }
    // Arguments take effect one by one, so when the second is refused the first has already been
    // set. A refusal leaves the loop through the return at its end.
    for (const Argument &a : m.Args) {
        int probe, error = 0;
        std::string prop;
        if (a.Type != Argument::Property) {
            Fail(tag, 502, m.Name);
        } else if (!PropertyOf(a.Text, &probe, &prop, &error)) {
            Fail(tag, error, m.Name);
        } else if (prop == "Name") {
            Fail(tag, 506, m.Name);  // the probes' names are fixed
        } else if (prop != "AvrRadius") {
            Fail(tag, 510, m.Name);
        } else if (a.Numbers.size() != 1) {
            Fail(tag, 502, m.Name);
        } else if (probe != arm_.CurrentProbe()) {
            // The driver takes a diameter only with the probe's selection.
            Fail(tag, 506, m.Name);
        } else {
            double r = a.Numbers[0];
            // Out of range is clamped and still applied: 60 becomes 50 and -1 becomes 0, each with
            // error 504.
            if (r < 0 || r > kMaxRadiusMm) {
                r = std::min(std::max(r, 0.0), kMaxRadiusMm);
                Fail(tag, 504, m.Name);
            }
            // The radius travels with a new selection of the probe that is already current.
            if (!arm_.SelectProbe(probe, r))
                Fail(tag, 511, m.Name);
            continue;
        }
        return true;
    }
    return true;
}

bool Session::DoEnumProp(const std::string &tag, const Method &m, double)
{
    int probe, error = 0;
    std::string prop;
    // Asks about the tool itself: plain Tool or FoundTool, without numbers.
    if (m.Args.size() != 1 || m.Args[0].Type != Argument::Property || !m.Args[0].Numbers.empty()) {
        Fail(tag, 502, m.Name);
    } else if (!PropertyOf(m.Args[0].Text, &probe, &prop, &error)) {
        Fail(tag, error, m.Name);
    } else if (!prop.empty()) {
        Fail(tag, 510, m.Name);  // the tool's properties have no children
    } else {
        Data(tag, "\"Name\", \"String\"");
        Data(tag, "\"AvrRadius\", \"Number\"");
    }
    return true;
}

bool Session::DoEnumAllProp(const std::string &tag, const Method &m, double now)
{
    return DoEnumProp(tag, m, now);
}

// ---- coordinate systems ----

bool Session::DoSetCoordSystem(const std::string &tag, const Method &m, double)
{
    // A wrong count is 502; a single argument of the wrong type is 509, like an unknown name.
    if (m.Args.size() != 1 || m.Args[0].Type != Argument::Name) {
        Fail(tag, m.Args.size() == 1 ? 509 : 502, m.Name);
        return true;
    }
    for (const CsyName &s : kSystems)
        if (m.Args[0].Text == s.Name) {
            // Only the choice of system changes. The stored transformations stay, and ToActive
            // uses more or fewer of them from now on.
            state_.Active = s.System;
            ForceReports();
            return true;
        }
    Fail(tag, 509, m.Name);
    return true;
}

bool Session::DoGetCoordSystem(const std::string &tag, const Method &, double)
{
    for (const CsyName &s : kSystems)
        if (s.System == state_.Active)
            Data(tag, std::string("CoordSystem(") + s.Name + ")");
    return true;
}

bool Session::DoGetCsyTransformation(const std::string &tag, const Method &m, double)
{
    if (m.Args.size() != 1 || m.Args[0].Type != Argument::Name) {
        Fail(tag, m.Args.size() == 1 ? 509 : 502, m.Name);
        return true;
    }
    if (std::none_of(std::begin(kTransformations), std::end(kTransformations),
                     [&](const char *n) { return m.Args[0].Text == n; })) {
        Fail(tag, 509, m.Name);
        return true;
    }
    // Asking for a name not set before also stores a default transformation under it, and ToActive
    // finds that entry from then on.
    const csy::Transformation t = state_.Transformations[m.Args[0].Text];
    Data(tag, "GetCsyTransformation(" + Num(t.X0) + ", " + Num(t.Y0) + ", " + Num(t.Z0) + ", " + Num(t.Theta) +
                  ", " + Num(t.Psi) + ", " + Num(t.Phi) + ")");
    return true;
}

bool Session::DoSetCsyTransformation(const std::string &tag, const Method &m, double)
{
    // The name, then X0, Y0, Z0, Theta, Psi, Phi. The loop runs only while ok holds, so it never
    // reads past a short list.
    bool ok = m.Args.size() == 7 && m.Args[0].Type == Argument::Name;
    for (size_t i = 1; ok && i < 7; ++i)
        ok = m.Args[i].Type == Argument::Number;
    if (!ok) {
        Fail(tag, 502, m.Name);
        return true;
    }
    if (std::none_of(std::begin(kTransformations), std::end(kTransformations),
                     [&](const char *n) { return m.Args[0].Text == n; })) {
        Fail(tag, 509, m.Name);
        return true;
    }
    csy::Transformation t;
    t.X0 = m.Args[1].Value;
    t.Y0 = m.Args[2].Value;
    t.Z0 = m.Args[3].Value;
    t.Theta = m.Args[4].Value;
    // Theta is refused outside 0 to 180, while Psi and Phi go through Normalized instead. As t is
    // local, a refusal leaves the stored transformation as it was.
    if (t.Theta < 0 || t.Theta > 180) {
        Fail(tag, 1007, m.Name);
        return true;
    }
    t.Psi = csy::Normalized(m.Args[5].Value);
    t.Phi = csy::Normalized(m.Args[6].Value);
    state_.Transformations[m.Args[0].Text] = t;
    ForceReports();
    return true;
}

}  // namespace ipp
