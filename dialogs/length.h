// The probe length entry (opcode 10): one number, sent to the controller as
// the current probe's length.
#pragma once

#include <windows.h>

#include <cstdint>

// Runs the dialog and returns its result: 1 after OK, 0 after Cancel; -1
// when it cannot be created.
int32_t RunLengthDialog(HWND owner);
