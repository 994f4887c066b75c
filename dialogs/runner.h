// The runner: opens each of the driver's dialogs with its state, through
// one dialog procedure that answers what every dialog answers alike (the
// state kept, timers stopped on every way out, Cancel, Esc and the close
// box, Help, the arm information's listener) and hands the rest to the
// dialog's handlers. Host thread (the dialog's own) only.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dialogs/frame.h"

// What a dialog does beyond what the runner does for every one; any may be
// null. Each handler gets the dialog's state as the frame (StateOf).
struct DialogHandlers {
    // WM_INITDIALOG, the state kept and the listener registered: what it
    // returns (FALSE when it set the focus itself). A dialog that cannot
    // run ends itself here.
    BOOL (*Open)(HWND dialog, DialogFrame &state);
    // WM_COMMAND of every control but Cancel and Help, by its id.
    INT_PTR (*Command)(HWND dialog, DialogFrame &state, int32_t id);
    // Every other message: timers, paint, scrolls, the dialog's own
    // messages, and WM_DESTROY after the runner's part.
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
// be created (GetLastError tells why).
int32_t RunFrameDialog(HWND owner, const char *templateName, const DialogKind &kind);

// Every way out the dialog takes itself (OK, Cancel, a button that ends
// it): for a dialog the runner opened, its Leave runs once and the listener
// is cleared; the timers stop; then EndDialog(result).
void EndFrameDialog(HWND dialog, INT_PTR result);

// The Command of a dialog whose OK does nothing but end it with Result.
template <INT_PTR Result>
INT_PTR EndOnOk(HWND dialog, DialogFrame &, int32_t id)
{
    if (id != IDOK)
        return FALSE;
    EndFrameDialog(dialog, Result);
    return TRUE;
}

// What every Help button calls with its dialog's window: the host's help,
// which the driver registers at attach. Null: Help does nothing.
using DialogHelpFn = void (*)(HWND window);
extern std::atomic<DialogHelpFn> DialogHelp;
