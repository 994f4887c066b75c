// The probes dialog (opcode 9): the user picks one of four probes, edits
// the chosen probe's diameter, switches the aux output, and asks for a
// calibration (results 11 and 12) or a length entry (result 10), which the
// host then opens. It works on copies of the records and writes them back
// on every exit but Cancel.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "arm/arm.h"
#include "dialogs/runner.h"

// The open probes dialog, none otherwise. The dialog writes it (host
// thread); the calibration reply reads it on the receiver and posts it
// kCalibrationArrived, after which the dialog shows the new calibration.
extern std::atomic<HWND> ProbesWindow;
constexpr UINT kCalibrationArrived = WM_APP + 2;

// The dialog's kind for the runner (runner.h): its result is 0 (Cancel), 1
// (OK), 10, 11 or 12.
extern const DialogKind ProbesDialog;

// The arm information copy of the open probes dialog, or null. Host thread
// only: the copy belongs to the dialog running on it.
ArmInfo *HeldArmInfoCopy();
