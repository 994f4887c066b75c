// The tools' parameter table.
#include "server/tool_params.h"

namespace ipp {

namespace {
// Expands IPP_TOOL_PARAMS, the list that also makes the ToolParam enum, so a ToolParam value is
// its row's index here and in each tool's Act values.
const ParamInfo kParams[] = {
#define IPP_PARAM_INFO(id, block, name, def, min, max) {block, name, def, min, max},
    IPP_TOOL_PARAMS(IPP_PARAM_INFO)
#undef IPP_PARAM_INFO
};
// Indexed by ParamField: the order must stay kMax, kMin, kAct, kDef.
const char *const kFields[] = {"Max", "Min", "Act", "Def"};
}  // namespace

const ParamInfo &Param(int param) { return kParams[param]; }
const char *FieldName(int field) { return kFields[field]; }

ToolParams::ToolParams()
{
    for (int p = 0; p < kParamCount; ++p)
        Act[p] = kParams[p].Def;
}

double ToolParams::Field(int param, int field) const
{
    const ParamInfo &info = kParams[param];
    return field == kAct ? Act[param] : field == kDef ? info.Def : field == kMin ? info.Min : info.Max;
}

}  // namespace ipp
