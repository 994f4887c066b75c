// The probe length entry (opcode 10): one number, sent to the controller as
// the current probe's length.
#pragma once

#include <windows.h>

#include <cstdint>

#include "dialogs/runner.h"

// The dialog's kind for the runner (runner.h): its result is 1 after OK, 0
// after Cancel.
extern const DialogKind LengthDialog;
