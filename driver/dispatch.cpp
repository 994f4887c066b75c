// CmmSpecific: the one export. Reads the opcode and runs its operation; the
// dispatcher itself keeps no state.
#include "dialogs/dialogs.h"
#include "driver/opcodes.h"
#include "link/trace.h"

namespace {

using Operation = int32_t (*)(union CmmRequest *request);

int32_t InterfaceMark(union CmmRequest *request)
{
    request->InterfaceMark.Mark = -513;
    return 1;
}

int32_t Dialog(union CmmRequest *request)
{
    return RunDialogOpcode(request->Opcode);
}

// Indexed by opcode; 7 and 8 have no operation.
const Operation kOperations[26] = {
    nullptr,
    Open,           // 1
    Close,          // 2
    GetArmInfo,     // 3 arm information
    GetProbeTable,  // 4 probe table
    StartDelivery,  // 5
    StopDelivery,   // 6
    nullptr,        // 7
    nullptr,        // 8
    Dialog,         // 9 probes
    Dialog,         // 10 probe length
    Dialog,         // 11 digitize, single hole
    Dialog,         // 12 digitize, sphere
    SelectProbe,    // 13
    MouseOn,        // 14
    MouseOff,       // 15
    KeysOn,         // 16
    KeysOff,        // 17
    Dialog,         // 18 settings
    Dialog,         // 19 temperature
    Dialog,         // 20 diagnostics
    Dialog,         // 21 terminal
    Help,           // 22
    SendD0,         // 23
    SendD1,         // 24
    InterfaceMark,  // 25
};

}  // namespace

// Exported through cmmarm.def alone, so nothing else leaks out of the DLL.
extern "C" int32_t __cdecl CmmSpecific(union CmmRequest *request)
{
    if (!request) {
        DRIVER_TRACE("CmmSpecific(null): 0");
        return 0;
    }
    int32_t opcode = request->Opcode;
    if (opcode < 1 || opcode > 25 || !kOperations[opcode]) {
        DRIVER_TRACE("CmmSpecific opcode %d: none, 0", static_cast<int>(opcode));
        return 0;
    }
    DRIVER_TRACE("CmmSpecific opcode %d", static_cast<int>(opcode));
    const int32_t result = kOperations[opcode](request);
    DRIVER_TRACE("CmmSpecific opcode %d: %d", static_cast<int>(opcode), static_cast<int>(result));
    return result;
}
