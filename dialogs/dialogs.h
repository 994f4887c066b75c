// The driver's modal dialogs, opened by the dialog opcodes, and the host's
// help function that their Help buttons call.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "include/cmmarm.h"

// Runs the dialog of a dialog opcode (9, 10, 11, 12, 18 to 21) and returns
// its result: the value given to EndDialog, or -1 when it cannot be created.
int32_t RunDialogOpcode(int32_t opcode);

// The host's help function, given at open (host thread writes and reads).
using HostNotifyFn = void(__stdcall *)(HWND);
extern std::atomic<HostNotifyFn> HostNotify;  // zero at load, kept at attach
// Calls it, when there is one, with window.
void CallHostNotify(HWND window);
