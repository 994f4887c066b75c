// The driver's modal dialogs, opened by the dialog opcodes.
#pragma once

#include <cstdint>

#include "include/cmmarm.h"

// Runs the dialog of a dialog opcode (9, 10, 11, 12, 18 to 21) and returns
// its result: the value given to EndDialog, or -1 when it cannot be created.
int32_t RunDialogOpcode(int32_t opcode);
