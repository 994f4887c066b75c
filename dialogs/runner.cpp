// The one dialog procedure of the driver: it keeps the state the runner
// allocated, answers what every dialog answers alike, and hands the rest to
// the dialog's handlers (runner.h). What the runner keeps of a dialog it
// runs (its kind, whether it has left) lives on RunFrameDialog's stack for
// as long as the dialog, and with the window in its GWLP_USERDATA word: the
// state's own word (DWLP_USER) is the frame's.
#include "dialogs/runner.h"

#include <commctrl.h>

#include "arm/arm.h"
#include "link/link.h"

std::atomic<DialogHelpFn> DialogHelp;

namespace {

struct RunningDialog {
    const DialogKind *Kind;
    DialogFrame *State;
    int32_t Left;  // a way out has been taken
};

RunningDialog *RunningOf(HWND dialog)
{
    return reinterpret_cast<RunningDialog *>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
}

// The first way out, whichever it is: nothing the dialog registered
// outlives it.
void Leave(HWND dialog, RunningDialog &run)
{
    if (run.Left)
        return;
    run.Left = 1;
    if (ArmInfoListener.load() == dialog)
        ArmInfoListener = nullptr;
    if (run.Kind->Handlers.Leave)
        run.Kind->Handlers.Leave(dialog, *run.State);
    if (std::atomic<HWND> *window = run.Kind->Window)
        if (window->load() == dialog)
            *window = nullptr;
}

void Cancel(HWND dialog, RunningDialog &run)
{
    if (run.Kind->Handlers.Cancel)
        run.Kind->Handlers.Cancel(dialog, *run.State);
}

INT_PTR CALLBACK FrameProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        RunningDialog *run = reinterpret_cast<RunningDialog *>(lparam);
        SetWindowLongPtrA(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(run));
        KeepFrame(dialog, run->State);
        // Its answers are posted once the dialog's message loop runs.
        if (run->Kind->Traits & kListensToArmInfo)
            ArmInfoListener = dialog;
        if (run->Kind->Window)
            *run->Kind->Window = dialog;
        const DialogHandlers &handlers = run->Kind->Handlers;
        return handlers.Open ? handlers.Open(dialog, *run->State) : TRUE;
    }
    RunningDialog *run = RunningOf(dialog);
    if (!run)
        return FALSE;
    const DialogKind &kind = *run->Kind;
    DialogFrame &state = *run->State;
    switch (message) {
    case WM_DESTROY:
        // Ended some other way (its owner destroyed): as Cancel.
        if (!run->Left) {
            Cancel(dialog, *run);
            Leave(dialog, *run);
        }
        StopDialogTimers(dialog);
        break;
    case kArmInfoArrived:
        // An answer posted before the way out was taken changes nothing.
        if (run->Left)
            return TRUE;
        break;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDCANCEL:  // also Esc and the close box
            if (kind.Traits & kCancelIgnored)
                return FALSE;
            Cancel(dialog, *run);
            EndFrameDialog(dialog, 0);
            return TRUE;
        case IDHELP:
            if (DialogHelpFn help = DialogHelp.load())
                help(dialog);
            return FALSE;
        }
        return kind.Handlers.Command ? kind.Handlers.Command(dialog, state, LOWORD(wparam)) : FALSE;
    }
    return kind.Handlers.Message ? kind.Handlers.Message(dialog, state, message, wparam, lparam) : FALSE;
}

}  // namespace

void EndFrameDialog(HWND dialog, INT_PTR result)
{
    if (RunningDialog *run = RunningOf(dialog))
        Leave(dialog, *run);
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
    auto *state = static_cast<DialogFrame *>(LocalAlloc(LPTR, kind.StateSize));
    if (!state)
        return 0;
    RunningDialog run = {&kind, state, 0};
    const INT_PTR result = DialogBoxParamA(ModuleInstance, templateName, owner, FrameProc,
                                           reinterpret_cast<LPARAM>(&run));
    const DWORD error = GetLastError();  // for the caller's trace
    if (kind.Handlers.Ended)
        kind.Handlers.Ended(*state);
    LocalFree(state);
    SetLastError(error);
    return static_cast<int32_t>(result);
}
