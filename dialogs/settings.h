// The general hardware settings dialog (opcode 18): the controller's sounds,
// the arm-controlled mouse, the serial link's speed and format, the beeper's
// volume, and a controller reset. The mouse's axis options and tracking
// speed act at once, so the pointer follows while the user tries them;
// everything else waits for OK.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "dialogs/runner.h"

// The open settings dialog, none otherwise. The dialog writes and reads it
// (host thread).
extern std::atomic<HWND> SettingsWindow;

// The dialog's kind for the runner (runner.h): its result is 0 on every way
// out. The runner registers the trackbar's window class first, so that the
// dialog opens in every host.
extern const DialogKind SettingsDialog;
