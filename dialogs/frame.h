// What every dialog of the driver stands on, whoever runs it: its state
// kept with its window, its timers stopped on every way out, number edits,
// the controls every dialog uses alike, the wait cursor, and the one host
// exchange a dialog makes. The runner (runner.h) opens the driver's dialogs
// on this. Host thread (the dialog's own) only.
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

// A dialog's state from its frame: the frame is the first member of a
// standard-layout State, so the two addresses are one.
template <typename State>
State &StateOf(DialogFrame &frame)
{
    static_assert(std::is_standard_layout<State>::value, "a dialog state is a plain struct");
    static_assert(offsetof(State, Frame) == 0, "a dialog state begins with its DialogFrame Frame");
    return *reinterpret_cast<State *>(&frame);
}

// Keeps frame (the start of a state struct, or null) with the dialog and
// clears its timer record. KeepDialogState is the typed way in.
void KeepFrame(HWND dialog, DialogFrame *frame);

// At WM_INITDIALOG of a procedure of its own: keeps the state given to
// DialogBoxParamA (parameter is lParam) with the window and returns it
// typed. The runner keeps its dialogs' states itself.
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

// --- controls shared by every dialog --------------------------------------

inline void Enable(HWND dialog, int32_t id, bool enabled)
{
    EnableWindow(GetDlgItem(dialog, id), enabled ? TRUE : FALSE);
}

inline void Check(HWND dialog, int32_t id, bool checked)
{
    CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

inline bool Checked(HWND dialog, int32_t id)
{
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

// The system's wait cursor for as long as it lives. The host's thread
// handles no messages while it waits for the controller, so the cursor
// stays as set until it is put back.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

private:
    HCURSOR previous_;
};

// --- the controller ---------------------------------------------------------

// Of link/exchange.h; a dialog that calls DialogExchange includes it.
struct HostCommand;
enum class AfterExchange;

// The host exchange of every dialog: HostExchange of link/exchange.h with
// the wait cursor shown meanwhile (its bound is HostExchange's). Returns the
// bytes written, 0 when nothing could be sent.
int32_t DialogExchange(const HostCommand &command, AfterExchange after);
