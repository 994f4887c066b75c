// The dialogs' frame: state kept in the window's DWLP_USER word, number
// edits written through the text rules of numbers.cpp, and a timer record
// in the state itself, so that no dialog needs a global of its own.
#include "dialogs/frame.h"

#include <cstring>

#include "link/exchange.h"

namespace {

bool IsEdit(HWND control)
{
    char name[16] = {};
    GetClassNameA(control, name, sizeof name);
    return lstrcmpiA(name, "Edit") == 0;
}

}  // namespace

void KeepFrame(HWND dialog, DialogFrame *frame)
{
    if (frame)
        frame->TimerCount = 0;
    SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(frame));
}

void AskAgain(HWND dialog, int32_t id)
{
    HWND control = GetDlgItem(dialog, id);
    if (!control)
        return;
    SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    if (IsEdit(control))
        SendMessageA(control, EM_SETSEL, 0, -1);
}

int32_t WriteIntEdit(HWND dialog, int32_t id, const char *format, int32_t value)
{
    char text[kNumberTextMax + 1];
    int32_t written = FormatInt(text, sizeof text, format, value);
    SetDlgItemTextA(dialog, id, text);
    return written > 0;
}

int32_t StartDialogTimer(HWND dialog, UINT_PTR id, UINT periodMs)
{
    DialogFrame *frame = DialogState<DialogFrame>(dialog);
    if (!frame || id == 0)
        return 0;
    int32_t slot = 0;
    while (slot < frame->TimerCount && frame->Timers[slot] != id)
        ++slot;
    if (slot == kDialogTimerCapacity)
        return 0;
    // With a window, SetTimer returns non-zero on success and restarts an id
    // that already runs.
    if (!SetTimer(dialog, id, periodMs, nullptr))
        return 0;
    if (slot == frame->TimerCount)
        frame->Timers[frame->TimerCount++] = id;
    return 1;
}

void StopDialogTimer(HWND dialog, UINT_PTR id)
{
    DialogFrame *frame = DialogState<DialogFrame>(dialog);
    if (!frame)
        return;
    for (int32_t slot = 0; slot < frame->TimerCount; ++slot) {
        if (frame->Timers[slot] != id)
            continue;
        KillTimer(dialog, id);
        frame->Timers[slot] = frame->Timers[--frame->TimerCount];
        return;
    }
}

void StopDialogTimers(HWND dialog)
{
    DialogFrame *frame = DialogState<DialogFrame>(dialog);
    if (!frame)
        return;
    for (int32_t slot = 0; slot < frame->TimerCount; ++slot)
        KillTimer(dialog, frame->Timers[slot]);
    frame->TimerCount = 0;
}

WaitCursor::WaitCursor() : previous_(SetCursor(LoadCursorA(nullptr, IDC_WAIT))) {}

WaitCursor::~WaitCursor()
{
    SetCursor(previous_);
}

int32_t DialogExchange(const HostCommand &command, AfterExchange after)
{
    WaitCursor wait;
    return HostExchange(command, after);
}
