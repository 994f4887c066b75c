// The dialogs' frame: state kept in the window's DWLP_USER word, control
// maps moved through the text rules of numbers.cpp, and a timer record in
// the state itself, so that no dialog needs a global of its own.
#include "dialogs/frame.h"

#include <cstring>

namespace {

// A number edit's text, one character longer than any accepted number so
// that a longer text reads as too long instead of being cut.
struct NumberEditText {
    char Text[kNumberTextMax + 2];
};

NumberEditText ReadNumberText(HWND dialog, int32_t id)
{
    NumberEditText read = {};
    GetDlgItemTextA(dialog, id, read.Text, sizeof read.Text);
    return read;
}

bool IsNumber(FieldKind kind)
{
    return kind == FieldKind::Int32 || kind == FieldKind::Float || kind == FieldKind::Double;
}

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

int32_t LoadControls(HWND dialog, const ControlField *table, int32_t count, const void *state)
{
    int32_t refused = -1;
    for (int32_t i = 0; i < count; ++i) {
        const ControlField &field = table[i];
        if (field.Kind == FieldKind::Flag) {
            CheckDlgButton(dialog, field.Control, FieldFlag(field, state) ? BST_CHECKED : BST_UNCHECKED);
            continue;
        }
        char text[kTextFieldMax];
        if (FieldText(field, state, text, sizeof text) == 0 && IsNumber(field.Kind) && refused < 0)
            refused = i;
        SetDlgItemTextA(dialog, field.Control, text);
    }
    return refused;
}

int32_t StoreControls(HWND dialog, const ControlField *table, int32_t count, void *state,
                      NumberText *why)
{
    for (int32_t i = 0; i < count; ++i) {
        if (!IsNumber(table[i].Kind))
            continue;
        NumberText status = ReadFieldText(table[i], ReadNumberText(dialog, table[i].Control).Text, nullptr);
        if (status != NumberOk) {
            if (why)
                *why = status;
            return i;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        const ControlField &field = table[i];
        if (field.Kind == FieldKind::Flag) {
            StoreFieldFlag(field, IsDlgButtonChecked(dialog, field.Control) == BST_CHECKED, state);
        } else if (field.Kind == FieldKind::Text) {
            char text[kTextFieldMax];
            GetDlgItemTextA(dialog, field.Control, text, sizeof text);
            ReadFieldText(field, text, state);
        } else {
            NumberText status = ReadFieldText(field, ReadNumberText(dialog, field.Control).Text, state);
            if (status != NumberOk) {
                if (why)
                    *why = status;
                return i;
            }
        }
    }
    if (why)
        *why = NumberOk;
    return -1;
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

NumberText ReadIntEdit(HWND dialog, int32_t id, int32_t *value)
{
    return ParseInt(ReadNumberText(dialog, id).Text, value);
}

NumberText ReadDoubleEdit(HWND dialog, int32_t id, double *value)
{
    return ParseDouble(ReadNumberText(dialog, id).Text, value);
}

int32_t WriteIntEdit(HWND dialog, int32_t id, const char *format, int32_t value)
{
    char text[kNumberTextMax + 1];
    int32_t written = FormatInt(text, sizeof text, format, value);
    SetDlgItemTextA(dialog, id, text);
    return written > 0;
}

int32_t WriteDoubleEdit(HWND dialog, int32_t id, const char *format, double value)
{
    char text[kNumberTextMax + 1];
    int32_t written = FormatDouble(text, sizeof text, format, value);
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
