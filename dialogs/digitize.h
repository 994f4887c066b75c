// The digitize dialog (opcodes 11 and 12): the point capture of a probe
// calibration, driven by the arm's buttons alone. FRONT takes a point, BACK
// confirms it; when the count is reached the calibration command goes out
// and the dialog closes. The controller's answer arrives later, through
// OnCalibrationReply.
#pragma once

#include <windows.h>

#include <cstdint>

#include "dialogs/runner.h"

// The single-hole and the 1" sphere variant, for the runner (runner.h):
// their result is 1 when the count was reached or OK pressed, 0 for Cancel
// and when the calibration command could not go out.
extern const DialogKind HoleDialog;
extern const DialogKind SphereDialog;

// The ReplyHandler of `_B` and `_W`, on the receiver thread: the outcome is
// stored in the arm information (or shown as a controller fault), and an
// open probes dialog is told.
int32_t OnCalibrationReply(char *reply);
