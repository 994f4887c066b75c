// Transactions: what each line becomes, in the order the protocol demands
// (Ack, data and errors, Transaction complete; a transaction's lines never
// before the earlier one's completion), the method table checked in one
// place, the error state and its methods, and the abort of what is pending.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "server/session.h"

namespace ipp {

namespace {

constexpr size_t kHeldErrors = 16;

// Methods of the protocol a manual arm cannot carry out: it has no motors,
// its probe is a fixed ball, and the part is wherever the operator holds
// the arm to it.
const char *const kUnsupported[] = {
    "GoTo", "AlignTool", "AlignPart", "CenterPart", "TiltPart", "TiltCenterPart", "ReQualify", "OnScanReport",
    "ScanOnCircle", "ScanOnCircleHint", "ScanOnLine", "ScanOnLineHint", "ScanOnCurve", "ScanOnCurveHint",
    "ScanOnCurveDensity", "ScanOnHelix", "ScanUnknown", "ScanUnknownHint", "ScanUnknownDensity",
    "ScanInCylEndIsSphere", "ScanInCylEndIsPlane", "ScanInPlaneEndIsSphere", "ScanInPlaneEndIsPlane",
    "ScanInPlaneEndIsCyl", "ScanInCylEndIsCyl", "LockAxis", "SetProp2",
};

}  // namespace

const Session::Entry *Session::Find(const std::string &name)
{
    static const Entry kTable[] = {
#define IPP_ENTRY(name, flags) {#name, flags, &Session::Do##name},
        IPP_METHODS(IPP_ENTRY)
#undef IPP_ENTRY
    };
    for (const Entry &e : kTable)
        if (name == e.Name)
            return &e;
    return nullptr;
}

void Session::Received(const std::string &line, LineSplitter::Problem problem, double now)
{
    const TagKind kind = ReadTag(line);
    const std::string tag = kind == TagKind::Bad ? "E0000" : line.substr(0, 5);
    if (observer_)
        observer_->LineReceived(tag, kind == TagKind::Bad || line.size() < 6 ? line : line.substr(6));
    // Lines that are no command are answered with one error line, with
    // their tag when they have one: there is no transaction to acknowledge.
    if (problem == LineSplitter::TooLong) {
        Refuse(tag, 8, "ReadLine");
    } else if (problem == LineSplitter::BareLf ||
               std::any_of(line.begin(), line.end(), [](char c) { return c < 32 || c > 126; })) {
        Refuse(tag, 7, "ReadLine");
    } else if (kind == TagKind::Bad) {
        Refuse("E0000", 1, "ReadTag");
    } else if (line.size() < 6 || line[5] != ' ') {
        Refuse(tag, 2, "ReadLine");
    } else {
        Method m;
        if (!ParseMethod(line.substr(6), &m)) {
            Refuse(tag, 8, "ParseMethod");
        } else if ((kind == TagKind::Event) != (m.Name.back() == 'E')) {
            // Only fast-queue methods take an event tag, and they only it.
            Refuse("E0000", 1, m.Name);
        } else {
            out_.Send(tag + " &");
            if (kind == TagKind::Event) {
                Execute(tag, m, now);
            } else {
                queue_.push_back({tag, m, 0});
                if (queue_.size() == 1)
                    RunQueue(now);
            }
        }
    }
}

// A command tag's error waits for the transactions acknowledged before it:
// only lines with an event tag may come at any point.
void Session::Refuse(const std::string &tag, int number, const std::string &method)
{
    if (tag[0] != 'E' && !queue_.empty()) {
        Command held{tag, Method(), number};
        held.Call.Name = method;
        queue_.push_back(held);
        return;
    }
    Fail(tag, number, method);
    if (abortAfter_)
        AbortPending();
}

void Session::RunQueue(double now)
{
    while (!queue_.empty() && waiting_ == Wait::Nothing) {
        const Command c = queue_.front();
        if (c.HeldError) {
            queue_.pop_front();
            Fail(c.Tag, c.HeldError, c.Call.Name);
        } else if (Execute(c.Tag, c.Call, now) == Outcome::Waiting) {
            return;  // the handler said what it waits for
        } else if (!queue_.empty()) {
            queue_.pop_front();
        }
        if (abortAfter_)
            AbortPending();
    }
}

Outcome Session::Execute(const std::string &tag, const Method &m, double now)
{
    const Entry *e = Find(m.Name);
    if (!e) {
        const bool known = std::any_of(std::begin(kUnsupported), std::end(kUnsupported),
                                       [&](const char *n) { return m.Name == n; });
        Fail(tag, known ? 501 : 507, m.Name);
    } else if (!inSession_ && !(e->Flags & kOutside)) {
        Fail(tag, 8, m.Name);
    } else if (errorState_ && !(e->Flags & kInError)) {
        Fail(tag, 514, m.Name);
    } else if ((e->Flags & kNoArgs) && !m.Args.empty()) {
        Fail(tag, 502, m.Name);
    } else if ((this->*e->Handler)(tag, m, now) == Outcome::Waiting) {
        return Outcome::Waiting;
    }
    Done(tag);
    if (abortAfter_ && tag[0] == 'E')
        AbortPending();
    return Outcome::Done;
}

void Session::Fail(const std::string &tag, int number, const std::string &method, int errorClass)
{
    const ErrorInfo *info = FindError(number);
    const int c = errorClass >= 0 ? errorClass : info ? info->Class : 3;
    out_.Send(ErrorLine(tag, number, method, c));
    if (observer_)
        observer_->Failed(tag, number, c);
    Record(c, number, method);
}

// What an error leaves: class 2 and above is held for GetXtdErrStatus and
// aborts what is pending, class 3 and above is the error state.
void Session::Record(int errorClass, int number, const std::string &method)
{
    if (errorClass >= 2) {
        if (held_.size() == kHeldErrors)
            held_.erase(held_.begin());
        held_.push_back({errorClass, number, method});
        abortAfter_ = true;
    }
    if (errorClass >= 3)
        errorState_ = true;
}

// A class 2 error aborts the transactions acknowledged and not complete,
// a waiting PtMeas among them; the one that erred has completed already.
// An error held for its turn goes out as it is.
void Session::AbortPending()
{
    abortAfter_ = false;
    std::deque<Command> aborted;
    aborted.swap(queue_);
    waiting_ = Wait::Nothing;
    for (const Command &c : aborted) {
        if (c.HeldError) {
            const ErrorInfo *info = FindError(c.HeldError);
            out_.Send(ErrorLine(c.Tag, c.HeldError, c.Call.Name));
            Record(info ? info->Class : 3, c.HeldError, c.Call.Name);
            continue;
        }
        out_.Send(ErrorLine(c.Tag, 6, c.Call.Name, 2));
        if (observer_)
            observer_->Failed(c.Tag, 6, 2);
        Done(c.Tag);
    }
    abortAfter_ = false;
}

// The server stops: each pending transaction is answered as aborted, which
// every client already meets after AbortE, and no daemon reports again.
void Session::Stop()
{
    AbortPending();
    StopDaemons();
}

void Session::Reset()
{
    StopDaemons();
    held_.clear();
    errorState_ = abortAfter_ = false;
    foundTool_ = -1;
    ptMeasReport_ = {{Item::X}, {Item::Y}, {Item::Z}};
}

// ---- the error methods ----

Outcome Session::DoAbortE(const std::string &, const Method &, double)
{
    AbortPending();
    errorState_ = true;  // the next command must be ClearAllErrors
    return Outcome::Done;
}

Outcome Session::DoGetErrorInfo(const std::string &tag, const Method &m, double)
{
    // Error numbers have four digits: a number beyond is none, and is not
    // converted to an int it cannot be.
    const bool number = m.Args.size() == 1 && m.Args[0].Type == Argument::Number &&
                        m.Args[0].Value == std::floor(m.Args[0].Value) && std::fabs(m.Args[0].Value) <= 9999;
    const ErrorInfo *e = number ? FindError(static_cast<int>(m.Args[0].Value)) : nullptr;
    if (!e) {
        Fail(tag, m.Args.size() == 1 ? 509 : 502, m.Name);
        return Outcome::Done;
    }
    // The text is the data; a lone String is no data line of the grammar,
    // so it comes as a pair with the number and class the text is of.
    char about[48];
    std::snprintf(about, sizeof about, "%04d, class %d", e->Number, e->Class);
    Data(tag, "\"" + std::string(e->Text) + "\", \"" + about + "\"");
    return Outcome::Done;
}

Outcome Session::DoClearAllErrors(const std::string &, const Method &, double)
{
    errorState_ = abortAfter_ = false;
    held_.clear();
    return Outcome::Done;
}

Outcome Session::DoGetErrStatusE(const std::string &tag, const Method &, double)
{
    Data(tag, errorState_ ? "ErrStatus(1)" : "ErrStatus(0)");
    return Outcome::Done;
}

Outcome Session::DoGetXtdErrStatus(const std::string &tag, const Method &, double)
{
    Data(tag, linkUp_ ? "IsHomed(1)" : "IsHomed(0)");
    Data(tag, state_.UserEnabled ? "IsUserEnabled(1)" : "IsUserEnabled(0)");
    Data(tag, errorState_ ? "ErrStatus(1)" : "ErrStatus(0)");
    // Each held error as the error line wrote it, whatever its length.
    for (const HeldError &h : held_) {
        const std::string line = ErrorLine("E0000", h.Number, h.Method, h.Class);
        Data(tag, line.substr(line.find("Error(")));
    }
    return Outcome::Done;
}

}  // namespace ipp
