// The host's help function: given at open, called by opcode 22 with no
// window and by every dialog's Help button with the dialog's, through the
// hook the dialogs call (registered at attach).
#include <cstdint>

#include "driver/opcodes.h"

std::atomic<HostNotifyFn> HostNotify;

namespace {

// The host's help function may be declared either __cdecl or __stdcall:
// the stack pointer is restored from a saved copy, so both return safely.
void CallThunk(HostNotifyFn notify, HWND window)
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

}  // namespace

void CallHostNotify(HWND window)
{
    if (HostNotifyFn notify = HostNotify.load())
        CallThunk(notify, window);
}

int32_t Help(union CmmRequest *)
{
    CallHostNotify(nullptr);
    return 1;
}
