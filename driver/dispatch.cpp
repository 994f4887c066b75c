// CmmSpecific: the one export. Reads the opcode and runs its operation; the
// dispatcher itself keeps no state.
#include "arm/arm.h"
#include "dialogs/dialogs.h"
#include "driver/opcodes.h"
#include "driver/state.h"

namespace {

using Operation = int32_t (*)(union CmmRequest *request);

// The host's help function may be declared either __cdecl or __stdcall:
// the stack pointer is restored from a saved copy, so both return safely.
void CallHostNotify(HostNotifyFn notify, HWND window)
{
#if defined(__i386__)
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl $12, %%esp\n\t"
        "pushl %1\n\t"
        "call *%0\n\t"
        "movl %%esi, %%esp\n\t"
        :
        : "r"(notify), "r"(window)
        : "esi", "eax", "ecx", "edx", "memory", "cc");
#else
    notify(window);
#endif
}

int32_t Help(union CmmRequest *)
{
    if (HostNotifyFn notify = HostNotify.load())
        CallHostNotify(notify, nullptr);
    return 1;
}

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
    if (!request)
        return 0;
    int32_t opcode = request->Opcode;
    if (opcode < 1 || opcode > 25 || !kOperations[opcode])
        return 0;
    return kOperations[opcode](request);
}
