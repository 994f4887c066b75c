// What every dialog of the driver stands on: the runner that opens it with
// its state and answers what every dialog answers alike (the state kept,
// timers stopped on every way out, Cancel, Esc and the close box, Help, the
// arm information's listener, the wait cursor), number edits, and the one
// host exchange a dialog makes. Host thread (the dialog's own) only.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dialogs/numbers.h"

// --- state ------------------------------------------------------------------

constexpr int32_t kDialogTimerCapacity = 8;

struct DialogKind;

// The frame's part of a dialog's state: the first member, named Frame, of
// every dialog's state struct. Holds the timers the dialog has running, the
// dialog's kind (null for a dialog the runner did not open) and whether it
// has taken a way out.
struct DialogFrame {
    UINT_PTR Timers[kDialogTimerCapacity];
    int32_t TimerCount;
    const DialogKind *Kind;
    int32_t Left;
};

// A dialog's state from the frame the runner hands its handlers: the frame
// is the first member of a standard-layout State, so the two addresses are
// one.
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

// At WM_INITDIALOG of a procedure that is not the runner's (a test's own):
// keeps the state given to DialogBoxParamA (parameter is lParam) with the
// window and returns it typed. The runner keeps its dialogs' states itself.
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
// Every way out the dialog takes itself (OK, Cancel, a button that ends
// it): the dialog's Leave runs once, the listener is cleared, the timers
// stop, then EndDialog(result).
void EndFrameDialog(HWND dialog, INT_PTR result);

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

// --- the runner -------------------------------------------------------------

// What a dialog does beyond what the frame does for every one; any may be
// null. Each handler gets the dialog's state as the frame (StateOf).
struct DialogHandlers {
    // WM_INITDIALOG, the state kept and the listener registered: what it
    // returns (FALSE when it set the focus itself). A dialog that cannot
    // run ends itself here.
    BOOL (*Open)(HWND dialog, DialogFrame &state);
    // WM_COMMAND of every control but Cancel and Help, by its id.
    INT_PTR (*Command)(HWND dialog, DialogFrame &state, int32_t id);
    // Every other message: timers, paint, scrolls, the dialog's own
    // messages, and WM_DESTROY after the frame's part.
    INT_PTR (*Message)(HWND dialog, DialogFrame &state, UINT message, WPARAM wparam, LPARAM lparam);
    // Cancel, Esc and the close box, and a dialog destroyed without a way
    // out (its owner went): undoes what the dialog changed at once.
    void (*Cancel)(HWND dialog, DialogFrame &state);
    // Once, on whichever way out comes first: what the dialog registered
    // beyond the listener.
    void (*Leave)(HWND dialog, DialogFrame &state);
    // After the dialog has ended, its state still alive: what no message
    // could undo.
    void (*Ended)(DialogFrame &state);
};

enum DialogTrait : uint32_t {
    kListensToArmInfo = 1,  // ArmInfoListener while open; kArmInfoArrived until a way out
    kCancelIgnored = 2,     // OK is the only way out: Esc and the close box do nothing
    kCommonControls = 4,    // holds a control of comctl32, which hosts need not register
};

// A dialog as the runner opens it: the size of its state, which the runner
// allocates zero-filled and frees after the dialog, its handlers, and the
// word that tells other threads it is open (its window from opening, before
// Open, to the first way out, after Leave), or null.
struct DialogKind {
    size_t StateSize;
    uint32_t Traits;  // DialogTrait bits
    DialogHandlers Handlers;
    std::atomic<HWND> *Window;
};

// The Command of a dialog whose OK does nothing but end it with Result.
template <INT_PTR Result>
INT_PTR EndOnOk(HWND dialog, DialogFrame &, int32_t id)
{
    if (id != IDOK)
        return FALSE;
    EndFrameDialog(dialog, Result);
    return TRUE;
}

template <typename State>
constexpr DialogKind MakeDialogKind(const DialogHandlers &handlers, uint32_t traits = 0,
                                    std::atomic<HWND> *window = nullptr)
{
    static_assert(std::is_standard_layout<State>::value, "a dialog state is a plain struct");
    static_assert(std::is_trivially_default_constructible<State>::value &&
                      std::is_trivially_destructible<State>::value,
                  "a dialog state starts zero-filled and is freed without a destructor");
    static_assert(offsetof(State, Frame) == 0, "a dialog state begins with its DialogFrame Frame");
    return DialogKind{sizeof(State), traits, handlers, window};
}

// Runs the dialog of template templateName (from the module's resources)
// with owner as its owner and returns its result: the value given to
// EndFrameDialog, 0 when its state cannot be allocated, -1 when it cannot
// be created (GetLastError tells why). Defined in runner.cpp.
int32_t RunFrameDialog(HWND owner, const char *templateName, const DialogKind &kind);

// --- the controller ---------------------------------------------------------

// Of link/exchange.h; a dialog that calls DialogExchange includes it.
struct HostCommand;
enum class AfterExchange;

// The host exchange of every dialog: HostExchange of link/exchange.h with
// the wait cursor shown meanwhile (its bound is HostExchange's). Returns the
// bytes written, 0 when nothing could be sent. Defined in runner.cpp.
int32_t DialogExchange(const HostCommand &command, AfterExchange after);
