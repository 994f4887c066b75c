// The diagnostics display (opcode 20): the arm's joint angles, machine
// coordinates, buttons and temperature, live from the controller's angle
// report `_O`. Unlike every other dialog it holds the link for as long as it
// is open (link/exchange.h, HoldLink) and polls on its own 10 ms timer; its
// Statistics button gives the link back while the statistics dialog is open.
#pragma once

#include <windows.h>

#include <cstdint>

#include "dialogs/runner.h"

// The dialog's kind for the runner (runner.h): its result is 0 on every way
// out, and however it ends, the link is given back.
extern const DialogKind DiagnosticsDialog;

// Controllers from this version on answer `_G STATS`.
constexpr int32_t kFirstStatsVersion = 460;
