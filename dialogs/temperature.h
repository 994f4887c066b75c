// The temperature dialog (opcode 19): the arm's temperature sampled every
// ten seconds while the position stream runs, the lowest and highest value
// of each five-minute window, the time since the start, and every five
// minutes a verdict on whether the temperature has settled.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "link/link.h"
#include "dialogs/runner.h"

// The open temperature dialog, none otherwise. The dialog writes it (host
// thread); the sample reply reads it on the receiver and posts the dialog
// kTemperatureArrived with the temperature's 64 bits in wParam (low half)
// and lParam (high half). The receiver never touches the dialog's state.
extern std::atomic<HWND> TempWindow;
constexpr UINT kTemperatureArrived = WM_APP + 4;

// The dialog's clock, GetTickCount unless a test stands in for it. Host
// thread only; replaced before the dialog opens.
extern TickSource TemperatureTicks;

// The dialog's kind for the runner (runner.h): its result is 0.
extern const DialogKind TemperatureDialog;

// The ReplyHandler of the dialog's `_F` exchanges, on the receiver: -1 for
// a reply that is no whole sample, else 0.
int32_t OnTempReply(char *reply);
