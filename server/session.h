// One client's I++ session over the arm: the normal queue (executed in
// order, a PtMeas waiting for the operator's point at its head), the fast
// queue (E tags, executed at once), daemons, the error state, and the
// events the arm raises. Platform-free: the arm and the connection are
// interfaces the Win32 server fills in. Everything runs on the server's
// one thread.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "server/csy.h"
#include "server/ipp.h"

namespace ipp {

// The methods this server carries out; X(name) each.
#define IPP_METHODS(X)                                                                              \
    X(StartSession) X(EndSession) X(StopDaemon) X(StopAllDaemons) X(AbortE) X(GetErrorInfo)       \
    X(ClearAllErrors) X(GetProp) X(GetPropE) X(SetProp) X(EnumProp) X(EnumAllProp) X(GetDMEVersion) \
    X(Home) X(IsHomed) X(EnableUser) X(DisableUser) X(IsUserEnabled) X(OnPtMeasReport)             \
    X(OnMoveReportE) X(GetMachineClass) X(GetErrStatusE) X(GetXtdErrStatus) X(Get) X(PtMeas)       \
    X(Tool) X(FindTool) X(FoundTool) X(ChangeTool) X(SetTool) X(GetChangeToolAction) X(EnumTools)  \
    X(SetCoordSystem) X(GetCoordSystem) X(GetCsyTransformation) X(SetCsyTransformation)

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
// transformations, whether the user is enabled.
struct ServerState {
    CoordSystem Active = CoordSystem::Machine;
    std::map<std::string, csy::Transformation> Transformations;
    bool UserEnabled = false;
};

class Session {
public:
    Session(Arm &arm, Output &out, ServerState &state) : arm_(arm), out_(out), state_(state) {}

    // A line from the client (without its CR LF), with what the splitter saw.
    void Received(const std::string &line, LineSplitter::Problem problem, double now);
    // False while the normal queue is full: read no more lines.
    bool Accepting() const { return queue_.size() < kMaxQueued; }

    // The arm, as the server sees it.
    void FreshSample(const Reading &reading, bool frontPressed, bool backPressed, double now);
    void LinkLost();
    void LinkBack();
    void ProbeChanged(int probe);  // not by this session's ChangeTool/SetTool
    // A sample whose status word carries a fault (once per spell of them),
    // and a message box the driver raised, in the box's own words.
    void StatusFault();
    void ControllerFault(int errorClass, const std::string &text);
    // Daemons due: call at the time NextDue says (seconds from now, or a
    // negative value for none).
    void Tick(double now);
    double NextDue(double now) const;

    static constexpr size_t kMaxQueued = 64;

private:
    struct Item {
        enum Kind { X, Y, Z, IJK, ER, Q } What;
    };
    struct Command {
        std::string Tag;
        Method Call;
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

    struct Entry;
    static const Entry *Find(const std::string &name);
    bool Execute(const std::string &tag, const Method &m, double now);  // false: waits (PtMeas)
    void RunQueue(double now);
    void Fail(const std::string &tag, int number, const std::string &method, int errorClass = -1);
    void Done(const std::string &tag) { out_.Send(tag + " %"); }
    void Data(const std::string &tag, const std::string &data) { out_.Send(tag + " # " + data); }
    void AbortPending();
    void StopDaemons();
    void Reset();

    enum class Context { Get, PtMeasReport, MoveReport };
    bool ReadItems(const Method &m, Context context, std::vector<Item> *items, int *error) const;
    std::string Format(const std::vector<Item> &items, const Reading &r) const;
    csy::Vec3 ToActive(csy::Vec3 p, bool direction) const;
    void Report(Daemon &d, const Reading &r, double at, double now);
    void ForceReports();
    static bool ToolNamed(const Method &m, int *probe);
    // "Tool.Prop" or "FoundTool.Prop": the probe and the property's name.
    bool PropertyOf(const std::string &name, int *probe, std::string *prop, int *error) const;

    // The methods, one handler each: false while it waits (PtMeas).
#define IPP_DECLARE(name) bool Do##name(const std::string &tag, const Method &m, double now);
    IPP_METHODS(IPP_DECLARE)
#undef IPP_DECLARE
    bool SelectTool(const std::string &tag, const Method &m);

    Arm &arm_;
    Output &out_;
    ServerState &state_;
    bool inSession_ = false;
    bool linkUp_ = true;
    bool headWaiting_ = false;  // the queue's head is a PtMeas waiting for a point
    bool errorState_ = false;  // class 3 or more, or AbortE: only ClearAllErrors helps
    bool abortAfter_ = false;  // a class 2 error: abort the queue after this command
    std::vector<HeldError> held_;
    std::deque<Command> queue_;  // acknowledged, waiting for execution
    std::vector<Item> ptMeasReport_;
    std::vector<Daemon> daemons_;
    int foundTool_ = -1;  // -1: UnDefTool
    int expectedProbe_ = -1;  // a change this session asked for
};

}  // namespace ipp
