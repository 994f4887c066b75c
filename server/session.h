// One client's I++ session over the arm: the normal queue (executed in
// order, a PtMeas waiting for the operator's point at its head), the fast
// queue (E tags, executed at once), daemons, the error state, and the
// events the arm raises. Platform-free: the arm and the connection are
// interfaces the Win32 server fills in. Everything runs on the server's
// one thread. The implementation is split by mechanism: transactions.cpp
// (receipt, queues, errors), reports.cpp (formats, daemons), arm_events.cpp,
// and the methods by object: dme.cpp, tool.cpp, csy_methods.cpp.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "server/approach.h"
#include "server/csy.h"
#include "server/ipp.h"
#include "server/tool_params.h"
#include "server/view/session_observer.h"

namespace ipp {

// Where a method may run beyond a session without errors, and its arity.
enum MethodFlags : unsigned {
    kPlain = 0,
    kOutside = 1,  // also outside a session
    kInError = 2,  // also in the error state
    kNoArgs = 4,   // takes no arguments
};

// The methods this server carries out, each X(name, flags).
#define IPP_METHODS(X)                                                                                          \
    X(StartSession, kOutside | kInError | kNoArgs) X(EndSession, kOutside | kInError | kNoArgs)                 \
    X(StopDaemon, kInError) X(StopAllDaemons, kInError | kNoArgs) X(AbortE, kInError | kNoArgs)                 \
    X(GetErrorInfo, kInError) X(ClearAllErrors, kInError | kNoArgs) X(GetProp, kPlain) X(GetPropE, kPlain)     \
    X(SetProp, kPlain) X(EnumProp, kPlain) X(EnumAllProp, kPlain) X(GetDMEVersion, kNoArgs) X(Home, kNoArgs)   \
    X(IsHomed, kNoArgs) X(EnableUser, kNoArgs) X(DisableUser, kNoArgs) X(IsUserEnabled, kNoArgs)               \
    X(OnPtMeasReport, kPlain) X(OnMoveReportE, kPlain) X(GetMachineClass, kNoArgs)                             \
    X(GetErrStatusE, kInError | kNoArgs) X(GetXtdErrStatus, kInError | kNoArgs) X(Get, kPlain)                 \
    X(PtMeas, kPlain) X(Tool, kNoArgs) X(FindTool, kPlain) X(FoundTool, kNoArgs) X(ChangeTool, kPlain)         \
    X(SetTool, kPlain) X(GetChangeToolAction, kPlain) X(EnumTools, kNoArgs) X(SetCoordSystem, kPlain)          \
    X(GetCoordSystem, kNoArgs) X(GetCsyTransformation, kPlain) X(SetCsyTransformation, kPlain)

// A fresh sample, in the controller's units (millimetres) and degrees.
struct Reading {
    double X = 0, Y = 0, Z = 0;
    double Phi = 0, Theta = 0;  // the probe's first two direction angles
};

// What the session needs of the arm, answered from the driver.
class Arm {
public:
    virtual ~Arm() = default;
    virtual bool Position(Reading *reading) = 0;  // false: no fresh sample (stale, lost)
    virtual int CurrentProbe() = 0;               // 0 to 3
    virtual double RadiusMm(int probe) = 0;
    virtual csy::Vec3 TipOffset(int probe) = 0;
    virtual bool SelectProbe(int probe, double radiusMm) = 0;
};

// Where response lines go; Congested while the client is not reading.
class Output {
public:
    virtual ~Output() = default;
    virtual void Send(const std::string &line) = 0;
    virtual bool Congested() = 0;
};

enum class CoordSystem { Machine, MoveableMachine, MultipleArm, Part };

// What outlives a client: the active coordinate system, the
// transformations, whether the user is enabled, the tools' parameters and
// the predefined tool chosen in place of a probe.
struct ServerState {
    CoordSystem Active = CoordSystem::Machine;
    std::map<std::string, csy::Transformation> Transformations;
    bool UserEnabled = false;
    ToolParams Params[kTools];
    int Chosen = kNoChoice;  // kRefTool or kNoTool while one is the tool
};

// A position or a direction from machine coordinates into the active system.
csy::Vec3 InActive(const ServerState &state, csy::Vec3 p, bool direction);
const char *SystemName(CoordSystem system);

// What a method handler did: answered in full, or waiting for the arm
// (a PtMeas for the operator's point).
enum class Outcome { Done, Waiting };

class Session {
public:
    Session(Arm &arm, Output &out, ServerState &state) : arm_(arm), out_(out), state_(state) {}

    // A line from the client (without its CR LF), with what the splitter saw.
    void Received(const std::string &line, LineSplitter::Problem problem, double now);
    // The live view, told of lines, outcomes and points; null for none.
    void Observe(SessionObserver *observer) { observer_ = observer; }
    // False while the normal queue is full: lines with a command tag wait.
    bool Accepting() const { return queue_.size() < kMaxQueued; }
    // No transaction acknowledged and not complete.
    bool Idle() const { return queue_.empty(); }
    // The server stops: what is pending is aborted, the daemons end.
    void Stop();

    // The arm, as the server sees it.
    void FreshSample(const Reading &reading, bool frontPressed, bool backPressed, double now);
    void LinkLost();
    void LinkBack();
    void ProbeChanged(int probe);  // not by this session's ChangeTool/SetTool
    // A sample whose status word carries a fault (once per spell of them),
    // and a message box the driver raised, in the box's own words.
    void StatusFault();
    void ControllerFault(int errorClass, const std::string &text);
    // A probe selection the session waits for: true once per selection,
    // which the server then carries out through the driver and reports.
    bool SelectionWanted(int *probe, double *radiusMm);
    void SelectionDone(bool ok, double now);
    // Daemons due: call at the time NextDue says (seconds from now, or a
    // negative value for none).
    void Tick(double now);
    double NextDue(double now) const;

    static constexpr size_t kMaxQueued = 64;

private:
    struct Item {
        enum Kind { X, Y, Z, IJK, ER, Q } What;
    };
    // A queued line: a command to execute, or the error of a line that was
    // no command, held until the transactions before it are complete.
    struct Command {
        std::string Tag;
        Method Call;
        int HeldError = 0;
    };
    struct Daemon {
        std::string Tag;
        double Every = 0, Distance = 0;  // 0: that condition not asked
        std::vector<Item> Items;
        double LastAt = -1, DueAt = 0;
        csy::Vec3 LastAtPosition = {0, 0, 0};
        bool Forced = true;       // report at the next fresh sample
        bool ErrorSent = false;   // the outage's error already went out
    };
    struct HeldError {
        int Class, Number;
        std::string Method;
    };
    struct Entry {
        const char *Name;
        unsigned Flags;
        Outcome (Session::*Handler)(const std::string &, const Method &, double);
    };

    // transactions.cpp
    static const Entry *Find(const std::string &name);
    void Refuse(const std::string &tag, int number, const std::string &method);
    Outcome Execute(const std::string &tag, const Method &m, double now);
    void RunQueue(double now);
    void Fail(const std::string &tag, int number, const std::string &method, int errorClass = -1);
    void Record(int errorClass, int number, const std::string &method);
    void Done(const std::string &tag)
    {
        out_.Send(tag + " %");
        if (observer_)
            observer_->Completed(tag);
    }
    void Data(const std::string &tag, const std::string &data) { out_.Send(tag + " # " + data); }
    void AbortPending();
    void Reset();

    // reports.cpp
    enum class Context { Get, PtMeasReport, MoveReport };
    bool ReadItems(const Method &m, Context context, std::vector<Item> *items, int *error) const;
    std::string Format(const std::vector<Item> &items, const Reading &r, const csy::Vec3 *ijk = nullptr) const;
    // A point in the PtMeas report's format, probed from its approach.
    std::string Point(const Reading &r, double now) const;
    // The probing direction in machine coordinates: the approach's reverse,
    // else the probe's axis back up the shaft.
    csy::Vec3 Direction(const Reading &r, double now) const;
    void Observed(const Reading &r, double now, const std::string &source) const;
    csy::Vec3 ToActive(csy::Vec3 p, bool direction) const;
    void Report(Daemon &d, const Reading &r, double at, double now);
    void ForceReports();
    void MoveReports(const Reading &r, double now);
    void StopDaemons() { daemons_.clear(); }

    // tool.cpp
    bool ToolNamed(const Method &m, int *tool) const;
    int ActiveTool();
    bool Measures() { return ActiveTool() != kNoTool; }
    Outcome SelectTool(const std::string &tag, const Method &m);
    struct PropRef;
    bool ResolveProperty(const std::string &name, PropRef *ref, int *error);
    std::string PropValue(const PropRef &ref);
    void Enumerate(const PropRef &ref, bool all, const std::string &prefix, std::vector<std::string> *out);

    // The methods, one handler each.
#define IPP_DECLARE(name, flags) Outcome Do##name(const std::string &tag, const Method &m, double now);
    IPP_METHODS(IPP_DECLARE)
#undef IPP_DECLARE

    Arm &arm_;
    Output &out_;
    ServerState &state_;
    bool inSession_ = false;
    bool linkUp_ = true;
    // What the queue's head waits for: the operator's point (PtMeas), or the
    // driver's probe selection (ChangeTool, SetTool), which the server
    // carries out.
    enum class Wait { Nothing, Point, Selection } waiting_ = Wait::Nothing;
    struct Selection {
        int Probe = 0, Tool = 0;
        double RadiusMm = 0;
        bool Asked = false;  // handed to the server
    } selection_;
    bool errorState_ = false;  // class 3 or more, or AbortE: only ClearAllErrors helps
    bool abortAfter_ = false;  // a class 2 error: abort the queue after this command
    std::vector<HeldError> held_;
    std::deque<Command> queue_;  // acknowledged (or held errors), waiting for execution
    std::vector<Item> ptMeasReport_;
    std::vector<Daemon> daemons_;
    int foundTool_ = -1;  // -1: UnDefTool
    ApproachTrack approach_;
    SessionObserver *observer_ = nullptr;
};

}  // namespace ipp
