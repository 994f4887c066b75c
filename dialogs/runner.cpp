// The one dialog procedure of the driver: it keeps the state the runner
// allocated, answers what every dialog answers alike, and hands the rest to
// the dialog's handlers (frame.h). Also the host's help function, which
// every Help button calls, and the dialogs' host exchange.
#include "dialogs/frame.h"

#include <commctrl.h>

#include "arm/arm.h"
#include "dialogs/dialogs.h"
#include "link/exchange.h"
#include "link/link.h"

std::atomic<HostNotifyFn> HostNotify;

namespace {

// The host's help function may be declared either __cdecl or __stdcall:
// the stack pointer is restored from a saved copy, so both return safely.
void CallThunk(HostNotifyFn notify, HWND window)
{
#if defined(__i386__)
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl $12, %%esp\n\t"
        "pushl %1\n\t"
        "call *%0\n\t"
        "movl %%esi, %%esp\n\t"
        :
        : "r"(notify), "r"(window)
        : "esi", "eax", "ecx", "edx", "memory", "cc");
#else
    notify(window);
#endif
}

// The first way out, whichever it is: nothing the dialog registered
// outlives it.
void Leave(HWND dialog, DialogFrame &frame)
{
    if (frame.Left)
        return;
    frame.Left = 1;
    if (ArmInfoListener.load() == dialog)
        ArmInfoListener = nullptr;
    if (!frame.Kind)
        return;
    if (frame.Kind->Handlers.Leave)
        frame.Kind->Handlers.Leave(dialog, frame);
    if (std::atomic<HWND> *window = frame.Kind->Window)
        if (window->load() == dialog)
            *window = nullptr;
}

void Cancel(HWND dialog, DialogFrame &frame)
{
    if (frame.Kind->Handlers.Cancel)
        frame.Kind->Handlers.Cancel(dialog, frame);
}

INT_PTR CALLBACK FrameProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        DialogFrame *frame = reinterpret_cast<DialogFrame *>(lparam);
        KeepFrame(dialog, frame);
        if (!frame || !frame->Kind)
            return TRUE;
        // Its answers are posted once the dialog's message loop runs.
        if (frame->Kind->Traits & kListensToArmInfo)
            ArmInfoListener = dialog;
        if (frame->Kind->Window)
            *frame->Kind->Window = dialog;
        const DialogHandlers &handlers = frame->Kind->Handlers;
        return handlers.Open ? handlers.Open(dialog, *frame) : TRUE;
    }
    DialogFrame *frame = DialogState<DialogFrame>(dialog);
    if (!frame || !frame->Kind)
        return FALSE;
    const DialogKind &kind = *frame->Kind;
    switch (message) {
    case WM_DESTROY:
        // Ended some other way (its owner destroyed): as Cancel.
        if (!frame->Left) {
            Cancel(dialog, *frame);
            Leave(dialog, *frame);
        }
        StopDialogTimers(dialog);
        break;
    case kArmInfoArrived:
        // An answer posted before the way out was taken changes nothing.
        if (frame->Left)
            return TRUE;
        break;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDCANCEL:  // also Esc and the close box
            if (kind.Traits & kCancelIgnored)
                return FALSE;
            Cancel(dialog, *frame);
            EndFrameDialog(dialog, 0);
            return TRUE;
        case IDHELP:
            CallHostNotify(dialog);
            return FALSE;
        }
        return kind.Handlers.Command ? kind.Handlers.Command(dialog, *frame, LOWORD(wparam)) : FALSE;
    }
    return kind.Handlers.Message ? kind.Handlers.Message(dialog, *frame, message, wparam, lparam) : FALSE;
}

}  // namespace

void EndFrameDialog(HWND dialog, INT_PTR result)
{
    if (DialogFrame *frame = DialogState<DialogFrame>(dialog))
        Leave(dialog, *frame);
    StopDialogTimers(dialog);
    EndDialog(dialog, result);
}

int32_t RunFrameDialog(HWND owner, const char *templateName, const DialogKind &kind)
{
    if (kind.Traits & kCommonControls) {
        INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
    }
    // Zero-filled, as every state starts; out of memory ends the opcode
    // with 0.
    auto *frame = static_cast<DialogFrame *>(LocalAlloc(LPTR, kind.StateSize));
    if (!frame)
        return 0;
    frame->Kind = &kind;
    const INT_PTR result = DialogBoxParamA(ModuleInstance, templateName, owner, FrameProc,
                                           reinterpret_cast<LPARAM>(frame));
    const DWORD error = GetLastError();  // for the caller's trace
    if (kind.Handlers.Ended)
        kind.Handlers.Ended(*frame);
    LocalFree(frame);
    SetLastError(error);
    return static_cast<int32_t>(result);
}

void CallHostNotify(HWND window)
{
    if (HostNotifyFn notify = HostNotify.load())
        CallThunk(notify, window);
}

int32_t DialogExchange(const HostCommand &command, AfterExchange after)
{
    WaitCursor wait;
    return HostExchange(command, after);
}
