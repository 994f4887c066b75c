// The tool methods: the arm's probes are the tools Probe0 to Probe3, beside
// the protocol's predefined RefTool, NoTool and BaseTool; their properties
// (Name, AvrRadius and the GoToPar and PtMeasPar blocks) are read, set and
// listed through one resolver of dotted names.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "server/session.h"

namespace ipp {

namespace {

constexpr double kMaxRadiusMm = 50;  // what SetProp takes for a tip radius
const char *const kToolNames[kTools] = {"Probe0", "Probe1", "Probe2", "Probe3", "RefTool", "NoTool", "BaseTool"};
const char *const kBlocks[] = {"GoToPar", "PtMeasPar"};

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }
std::string Pair(const std::string &name, const char *type) { return Quoted(name) + ", " + Quoted(type); }

}  // namespace

// A property of a tool, down to a parameter's field.
struct Session::PropRef {
    enum Kind { Whole, Name, Radius, Block, OneParam, OneField } What = Whole;
    int Of = 0;  // the tool
    const char *BlockName = nullptr;
    int Param = 0, Field = 0;  // which parameter, which of its fields
};

bool Session::ToolNamed(const Method &m, int *tool) const
{
    if (m.Args.size() != 1 || m.Args[0].Type != Argument::String)
        return false;
    const auto *name = std::find(std::begin(kToolNames), std::end(kToolNames), m.Args[0].Text);
    *tool = name == std::end(kToolNames) ? -1 : static_cast<int>(name - std::begin(kToolNames));
    return true;
}

// The probe in the driver, unless a predefined tool was chosen in its place.
int Session::ActiveTool()
{
    if (state_.Chosen == kNoTool || (state_.Chosen == kRefTool && arm_.CurrentProbe() == 0))
        return state_.Chosen;
    return arm_.CurrentProbe();
}

Outcome Session::DoEnumTools(const std::string &tag, const Method &, double)
{
    // BaseTool and UnDefTool are no tools to use: not listed. A lone name
    // is no data line of the grammar; each comes with what it is.
    for (int t = 0; t < kBaseTool; ++t)
        Data(tag, Pair(kToolNames[t], t < kProbeTools ? "Probe" : t == kRefTool ? "Reference" : "MoveOnly"));
    return Outcome::Done;
}

Outcome Session::DoTool(const std::string &, const Method &, double) { return Outcome::Done; }

Outcome Session::DoFindTool(const std::string &tag, const Method &m, double)
{
    int tool;
    if (!ToolNamed(m, &tool))
        Fail(tag, 502, m.Name);
    else if ((foundTool_ = tool) < 0)
        Fail(tag, 1502, m.Name);
    return Outcome::Done;
}

Outcome Session::DoFoundTool(const std::string &tag, const Method &m, double)
{
    if (foundTool_ < 0)
        Fail(tag, 1503, m.Name);
    return Outcome::Done;
}

// On an arm both select the probe in the driver: nothing moves, and the
// driver then knows which tip the position belongs to. RefTool is probe 0,
// the arm's reference tip; NoTool keeps the probe and measures nothing.
Outcome Session::SelectTool(const std::string &tag, const Method &m)
{
    int tool;
    if (!ToolNamed(m, &tool)) {
        Fail(tag, 502, m.Name);
        return Outcome::Done;
    }
    if (tool < 0) {
        Fail(tag, 1502, m.Name);
        return Outcome::Done;
    }
    if (tool == kBaseTool) {
        Fail(tag, 506, m.Name);  // a model of the others, not an instance
        return Outcome::Done;
    }
    const int probe = tool == kNoTool ? arm_.CurrentProbe() : tool == kRefTool ? 0 : tool;
    if (!linkUp_ && probe != arm_.CurrentProbe()) {
        // The driver's selection waits for the controller's answer for as
        // long as the port is open: never while it is silent.
        Fail(tag, 503, m.Name);
        return Outcome::Done;
    }
    if (probe != arm_.CurrentProbe()) {
        // The driver's selection takes seconds (the controller's answer to
        // _G among them): the server carries it out and says how it went,
        // serving the fast queue meanwhile.
        selection_ = {probe, tool, arm_.RadiusMm(probe), false};
        waiting_ = Wait::Selection;
        // The driver's stream stands still through it: a press then is no
        // sample, and an operator taking points hears so.
        if (state_.UserEnabled)
            Fail("E0000", 8003, m.Name);
        return Outcome::Waiting;
    }
    state_.Chosen = tool >= kProbeTools ? tool : kNoChoice;
    ForceReports();
    return Outcome::Done;
}

bool Session::SelectionWanted(int *probe, double *radiusMm)
{
    if (waiting_ != Wait::Selection || selection_.Asked)
        return false;
    selection_.Asked = true;
    *probe = selection_.Probe;
    *radiusMm = selection_.RadiusMm;
    return true;
}

void Session::SelectionDone(bool ok, double now)
{
    if (waiting_ != Wait::Selection)
        return;  // aborted meanwhile, or the link went
    const Command c = queue_.front();
    queue_.pop_front();
    waiting_ = Wait::Nothing;
    if (ok) {
        state_.Chosen = selection_.Tool >= kProbeTools ? selection_.Tool : kNoChoice;
    } else {
        state_.Chosen = kNoChoice;
        Fail(c.Tag, 511, c.Call.Name);
    }
    ForceReports();
    Done(c.Tag);
    if (abortAfter_)
        AbortPending();
    RunQueue(now);
}

Outcome Session::DoChangeTool(const std::string &tag, const Method &m, double) { return SelectTool(tag, m); }
Outcome Session::DoSetTool(const std::string &tag, const Method &m, double) { return SelectTool(tag, m); }

Outcome Session::DoGetChangeToolAction(const std::string &tag, const Method &m, double)
{
    int tool;
    if (!ToolNamed(m, &tool)) {
        Fail(tag, 502, m.Name);
    } else if (tool < 0 || tool == kBaseTool) {
        Fail(tag, 1502, m.Name);
    } else {
        const int probe = tool == kNoTool ? arm_.CurrentProbe() : tool == kRefTool ? 0 : tool;
        const csy::Vec3 to = arm_.TipOffset(probe), from = arm_.TipOffset(arm_.CurrentProbe());
        const csy::Vec3 d = ToActive({to.X - from.X, to.Y - from.Y, to.Z - from.Z}, true);
        Data(tag, "ChangeToolAction(Switch, X(" + Mm(d.X) + "), Y(" + Mm(d.Y) + "), Z(" + Mm(d.Z) + "))");
    }
    return Outcome::Done;
}

// ---- properties ----

// "Tool.PtMeasPar.Speed.Max" and the like, FoundTool in place of Tool.
bool Session::ResolveProperty(const std::string &name, PropRef *ref, int *error)
{
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
        const size_t dot = name.find('.', at);
        parts.push_back(name.substr(at, dot - at));
        if (dot == std::string::npos)
            break;
        at = dot + 1;
    }
    *error = 510;
    if (parts[0] == "Tool") {
        ref->Of = ActiveTool();
    } else if (parts[0] == "FoundTool") {
        if (foundTool_ < 0) {
            *error = 1503;
            return false;
        }
        ref->Of = foundTool_;
    } else {
        return false;
    }
    if (parts.size() == 1) {
        ref->What = PropRef::Whole;
        return true;
    }
    if (parts.size() == 2 && (parts[1] == "Name" || parts[1] == "AvrRadius")) {
        ref->What = parts[1] == "Name" ? PropRef::Name : PropRef::Radius;
        return true;
    }
    const auto block = std::find(std::begin(kBlocks), std::end(kBlocks), parts[1]);
    if (block == std::end(kBlocks) || parts.size() > 4)
        return false;
    ref->BlockName = *block;
    ref->What = PropRef::Block;
    if (parts.size() == 2)
        return true;
    for (ref->Param = 0; ref->Param < kParamCount; ++ref->Param)
        if (parts[1] == Param(ref->Param).Block && parts[2] == Param(ref->Param).Name)
            break;
    if (ref->Param == kParamCount)
        return false;
    ref->What = PropRef::OneParam;
    if (parts.size() == 3)
        return true;
    for (ref->Field = 0; ref->Field < kFieldCount; ++ref->Field)
        if (parts[3] == FieldName(ref->Field))
            break;
    ref->What = PropRef::OneField;
    return ref->Field < kFieldCount;
}

std::string Session::PropValue(const PropRef &ref)
{
    const ToolParams &p = ref.Of == kBaseTool ? ToolParams() : state_.Params[ref.Of];
    switch (ref.What) {
    case PropRef::Name: return Quoted(kToolNames[ref.Of]);
    case PropRef::Radius: return Mm(ref.Of < kProbeTools ? arm_.RadiusMm(ref.Of) : ref.Of == kRefTool ? arm_.RadiusMm(0) : 0);
    case PropRef::OneParam: return Mm(p.Act[ref.Param]);
    case PropRef::OneField: return Mm(p.Field(ref.Param, ref.Field));
    default: return std::string();  // a tool or a block has no value of its own
    }
}

// The children of a property as "name", "type" pairs: with all, every
// value below it, dotted from it.
void Session::Enumerate(const PropRef &ref, bool all, const std::string &prefix, std::vector<std::string> *out)
{
    if (ref.What == PropRef::Whole) {
        out->push_back(Pair(prefix + "Name", "String"));
        out->push_back(Pair(prefix + "AvrRadius", "Number"));
        for (const char *block : kBlocks) {
            if (!all) {
                out->push_back(Pair(prefix + block, "Property"));
                continue;
            }
            PropRef b = ref;
            b.What = PropRef::Block;
            b.BlockName = block;
            Enumerate(b, all, prefix + block + ".", out);
        }
    } else if (ref.What == PropRef::Block) {
        // Each parameter as its value in force, then as the block of its
        // fields (listed, with all, in full).
        for (int p = 0; p < kParamCount; ++p)
            if (std::strcmp(Param(p).Block, ref.BlockName) == 0)
                out->push_back(Pair(prefix + Param(p).Name, "Number"));
        for (int p = 0; p < kParamCount; ++p) {
            if (std::strcmp(Param(p).Block, ref.BlockName) != 0)
                continue;
            if (!all) {
                out->push_back(Pair(prefix + Param(p).Name, "Property"));
                continue;
            }
            for (int f = 0; f < kFieldCount; ++f)
                out->push_back(Pair(prefix + Param(p).Name + "." + FieldName(f), "Number"));
        }
    } else if (ref.What == PropRef::OneParam) {
        for (int f = 0; f < kFieldCount; ++f)
            out->push_back(Pair(prefix + FieldName(f), "Number"));
    }
}

// The grammar's property arguments are numbers only: a string property
// (a tool's name) is a line of its own, the property's name and its value
// as a String pair; the numbers come together in one line after them.
Outcome Session::DoGetProp(const std::string &tag, const Method &m, double)
{
    std::vector<std::string> strings;
    std::string numbers;
    for (const Argument &a : m.Args) {
        PropRef ref;
        int error = 0;
        if (a.Type != Argument::Property || !a.Numbers.empty()) {
            Fail(tag, 502, m.Name);
            return Outcome::Done;
        }
        if (!ResolveProperty(a.Text, &ref, &error)) {
            Fail(tag, error, m.Name);
            return Outcome::Done;
        }
        const std::string value = PropValue(ref);
        if (value.empty()) {
            Fail(tag, 510, m.Name);
            return Outcome::Done;
        }
        if (ref.What == PropRef::Name)
            strings.push_back(Quoted(a.Text) + ", " + value);
        else
            numbers += (numbers.empty() ? "" : ", ") + a.Text + "(" + value + ")";
    }
    if (strings.empty() && numbers.empty())
        Fail(tag, 502, m.Name);
    for (const std::string &line : strings)
        Data(tag, line);
    if (!numbers.empty())
        Data(tag, numbers);
    return Outcome::Done;
}

Outcome Session::DoGetPropE(const std::string &tag, const Method &m, double now) { return DoGetProp(tag, m, now); }

Outcome Session::DoSetProp(const std::string &tag, const Method &m, double)
{
    if (m.Args.empty()) {
        Fail(tag, 502, m.Name);
        return Outcome::Done;
    }
    for (const Argument &a : m.Args) {
        PropRef ref;
        int error = 0;
        if (a.Type != Argument::Property) {
            Fail(tag, 502, m.Name);
        } else if (!ResolveProperty(a.Text, &ref, &error)) {
            Fail(tag, error, m.Name);
        } else if (ref.What == PropRef::Whole || ref.What == PropRef::Block) {
            Fail(tag, 510, m.Name);
        } else if (a.Numbers.size() != 1) {
            Fail(tag, 502, m.Name);
        } else if (ref.What == PropRef::Name || ref.Of == kBaseTool ||
                   (ref.What == PropRef::OneField && ref.Field != kAct)) {
            // Names are fixed, BaseTool is the defaults, and a range is the
            // tool's own.
            Fail(tag, 506, m.Name);
        } else if (ref.What == PropRef::Radius) {
            // The driver takes a diameter only with the probe's selection.
            const int probe = ref.Of == kRefTool ? 0 : ref.Of;
            if (probe >= kProbeTools || probe != arm_.CurrentProbe()) {
                Fail(tag, 506, m.Name);
                return Outcome::Done;
            }
            double r = a.Numbers[0];
            if (r < 0 || r > kMaxRadiusMm) {
                r = std::min(std::max(r, 0.0), kMaxRadiusMm);
                Fail(tag, 504, m.Name);
            }
            if (!arm_.SelectProbe(probe, r))
                Fail(tag, 511, m.Name);
            continue;
        } else {
            const ParamInfo &info = Param(ref.Param);
            double v = a.Numbers[0];
            if (v < info.Min || v > info.Max) {
                v = std::min(std::max(v, info.Min), info.Max);
                Fail(tag, 504, m.Name);  // a warning: the nearest value in range is taken
            }
            state_.Params[ref.Of].Act[ref.Param] = v;
            continue;
        }
        return Outcome::Done;
    }
    return Outcome::Done;
}

Outcome Session::DoEnumProp(const std::string &tag, const Method &m, double)
{
    PropRef ref;
    int error = 0;
    std::vector<std::string> lines;
    if (m.Args.size() != 1 || m.Args[0].Type != Argument::Property || !m.Args[0].Numbers.empty()) {
        Fail(tag, 502, m.Name);
        return Outcome::Done;
    }
    if (!ResolveProperty(m.Args[0].Text, &ref, &error)) {
        Fail(tag, error, m.Name);
        return Outcome::Done;
    }
    Enumerate(ref, m.Name == "EnumAllProp", "", &lines);
    if (lines.empty())
        Fail(tag, 510, m.Name);  // a value has no children
    for (const std::string &line : lines)
        Data(tag, line);
    return Outcome::Done;
}

Outcome Session::DoEnumAllProp(const std::string &tag, const Method &m, double now) { return DoEnumProp(tag, m, now); }

}  // namespace ipp
