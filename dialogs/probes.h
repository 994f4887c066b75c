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

// The open probes dialog, none otherwise. The dialog writes it (host
// thread); the calibration reply reads it on the receiver and posts it
// kCalibrationArrived, after which the dialog shows the new calibration.
extern std::atomic<HWND> ProbesWindow;
constexpr UINT kCalibrationArrived = WM_APP + 2;

// Runs the dialog and returns its result: 0, 1, 10, 11 or 12; -1 when it
// cannot be created.
int32_t RunProbesDialog(HWND owner);

// The arm information copy of the open probes dialog, or null. Host thread
// only: the copy belongs to the dialog running on it.
ArmInfo *HeldArmInfoCopy();
