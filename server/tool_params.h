// The tools' parameter blocks, GoToPar and PtMeasPar, as the protocol's
// object model has them: each parameter a value in force (Act) with its
// default and range (Def, Min, Max). On an arm the operator is the motor,
// so they change nothing in the motion; a client sets them before it
// measures and reads back what it set. Platform-free.
#pragma once

namespace ipp {

// The tools: the arm's four probes, then the protocol's predefined ones.
constexpr int kProbeTools = 4;
constexpr int kRefTool = 4;
constexpr int kNoTool = 5;
constexpr int kBaseTool = 6;  // the defaults; no instance for use
constexpr int kTools = 7;
constexpr int kNoChoice = -1;

// Name (dotted below its tool), unit, default and range of each parameter.
#define IPP_TOOL_PARAMS(X)                         \
    X(GoToSpeed, "GoToPar", "Speed", 100, 1, 500)  \
    X(GoToAccel, "GoToPar", "Accel", 200, 1, 2000) \
    X(MeasSpeed, "PtMeasPar", "Speed", 10, 1, 500) \
    X(MeasAccel, "PtMeasPar", "Accel", 50, 1, 2000) \
    X(Approach, "PtMeasPar", "Approach", 2, 0, 100) \
    X(Search, "PtMeasPar", "Search", 4, 0, 100)    \
    X(Retract, "PtMeasPar", "Retract", 2, -1, 100)

enum ToolParam : int {
#define IPP_PARAM_ENUM(id, block, name, def, min, max) k##id,
    IPP_TOOL_PARAMS(IPP_PARAM_ENUM)
#undef IPP_PARAM_ENUM
    kParamCount
};

struct ParamInfo {
    const char *Block, *Name;
    double Def, Min, Max;
};
const ParamInfo &Param(int param);

// The fields of a parameter, in the order EnumAllProp lists them.
enum ParamField : int { kMax, kMin, kAct, kDef, kFieldCount };
const char *FieldName(int field);

// One tool's values in force; the defaults and ranges are the same for all.
struct ToolParams {
    double Act[kParamCount];
    ToolParams();
    double Field(int param, int field) const;
};

}  // namespace ipp
