// The probe length entry. A text that is not a number sends nothing: the
// dialog stays open with the text selected, so the user types it again.
#include "dialogs/length.h"

#include <cstdio>

#include "arm/arm.h"
#include "arm/faults.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "dialogs/probe_math.h"
#include "dialogs/probes.h"
#include "link/exchange.h"
#include "link/link.h"
#include "protocol/commands.h"
#include "resources/ids.h"

namespace {

struct LengthState {
    DialogFrame Frame;
};

constexpr int kEditLimit = 31;
constexpr int kReadChars = 30;

// A probes dialog that holds a working probe of its own has it selected
// first, so that the length goes to that probe.
void SelectHeldProbe()
{
    const ArmInfo *held = HeldArmInfoCopy();
    if (!held)
        return;
    const int32_t probe = held->CurrentProbe;
    if (probe == ReadArmInfo().CurrentProbe || probe < 0 || probe > 3)
        return;
    UpdateArmInfo([probe](ArmInfo &info) { info.CurrentProbe = probe; });
    const cmm::CommandEntry &select = cmm::Entry(cmm::Command::SelectProbe);
    char text[32];
    std::snprintf(text, sizeof text, select.Format, static_cast<int>(probe));
    DialogExchange({text, select.ReplyLength, select.TimeoutMs, nullptr}, AfterExchange::RefreshInfo);
}

void SendLength(HWND dialog)
{
    char typed[kReadChars + 1] = {};
    GetDlgItemTextA(dialog, IDC_LENGTH_VALUE, typed, sizeof typed);
    char command[32];
    if (!LengthCommand(typed, command, sizeof command)) {
        AskAgain(dialog, IDC_LENGTH_VALUE);
        return;
    }
    SelectHeldProbe();
    EndFrameDialog(dialog, 1);
    // The dialog has been told to end; it goes when this procedure returns.
    const cmm::CommandEntry &length = cmm::Entry(cmm::Command::Length);
    DialogExchange({command, length.ReplyLength, length.TimeoutMs, nullptr}, AfterExchange::RefreshInfo);
}

INT_PTR CALLBACK LengthProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: {
        KeepDialogState<LengthState>(dialog, lparam);
        char caption[64];
        LoadResString(IDS_LENGTH_CAPTION, caption, sizeof caption);
        SetWindowTextA(dialog, caption);
        SendDlgItemMessageA(dialog, IDC_LENGTH_VALUE, EM_LIMITTEXT, kEditLimit, 0);
        SetFocus(GetDlgItem(dialog, IDC_LENGTH_VALUE));
        return FALSE;  // the focus set stays
    }
    case WM_DESTROY:
        StopDialogTimers(dialog);
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK:
            SendLength(dialog);
            return TRUE;
        case IDCANCEL:
            EndFrameDialog(dialog, 0);
            return TRUE;
        case IDHELP:
            CallHostNotify(dialog);
            return FALSE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

int32_t RunLengthDialog(HWND owner)
{
    LengthState state = {};
    return static_cast<int32_t>(DialogBoxParamA(ModuleInstance, IDD_LENGTH, owner, LengthProc,
                                                reinterpret_cast<LPARAM>(&state)));
}
