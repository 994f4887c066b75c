// What every dialog of the driver stands on: its state handed over through
// DialogBoxParamA and kept with the window, number edits, timers stopped on
// every way out, and the one host exchange a dialog makes. Host thread (the dialog's own) only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dialogs/numbers.h"

// --- state ------------------------------------------------------------------

constexpr int32_t kDialogTimerCapacity = 8;

// The frame's part of a dialog's state: the first member, named Frame, of
// every dialog's state struct. Holds the timers the dialog has running.
struct DialogFrame {
    UINT_PTR Timers[kDialogTimerCapacity];
    int32_t TimerCount;
};

// Keeps frame (the start of a state struct, or null) with the dialog and
// clears its timer record. KeepDialogState is the typed way in.
void KeepFrame(HWND dialog, DialogFrame *frame);

// At WM_INITDIALOG: keeps the state the opcode gave DialogBoxParamA
// (parameter is lParam) with the window and returns it typed.
template <typename State>
State *KeepDialogState(HWND dialog, LPARAM parameter)
{
    static_assert(std::is_standard_layout<State>::value, "a dialog state is a plain struct");
    static_assert(offsetof(State, Frame) == 0, "a dialog state begins with its DialogFrame Frame");
    State *state = reinterpret_cast<State *>(parameter);
    KeepFrame(dialog, state ? &state->Frame : nullptr);
    return state;
}

// The state kept at WM_INITDIALOG; null before it (WM_SETFONT comes first)
// and for a dialog that keeps none.
template <typename State>
State *DialogState(HWND dialog)
{
    return reinterpret_cast<State *>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// --- controls ---------------------------------------------------------------

// Puts the keyboard focus on control id with its text selected, so the user
// can type it again after a refusal.
void AskAgain(HWND dialog, int32_t id);

// A number written into edit id through a format, by the rules of
// numbers.h: 1, or 0 and an empty edit when the format refuses.
int32_t WriteIntEdit(HWND dialog, int32_t id, const char *format, int32_t value);

// --- timers -----------------------------------------------------------------

// Starts (or restarts) the dialog's timer id through SetTimer and records
// it. 1 on success; 0 for id 0, a dialog that keeps no state, a full record
// (kDialogTimerCapacity) or a failing SetTimer, and then no timer runs.
int32_t StartDialogTimer(HWND dialog, UINT_PTR id, UINT periodMs);
// Stops one recorded timer; one never started is left alone.
void StopDialogTimer(HWND dialog, UINT_PTR id);
// Stops every timer the dialog has running. Called on every way out: OK,
// Cancel (also Esc and the close box) and WM_DESTROY, for a dialog that
// ends some other way (its owner destroyed).
void StopDialogTimers(HWND dialog);
// The way out of OK and Cancel: stops the timers, then EndDialog(result).
void EndFrameDialog(HWND dialog, INT_PTR result);

// --- the controller ---------------------------------------------------------

// Of link/exchange.h; a dialog that calls DialogExchange includes it.
struct HostCommand;
enum class AfterExchange;

// The host exchange of every dialog: HostExchange of link/exchange.h with
// the wait cursor shown meanwhile (its bound is HostExchange's). Returns the
// bytes written, 0 when nothing could be sent. Defined in frame_exchange.cpp.
int32_t DialogExchange(const HostCommand &command, AfterExchange after);
