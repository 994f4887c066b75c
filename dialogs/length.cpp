// The probe length entry. A text that is not a number sends nothing: the
// dialog stays open with the text selected, so the user types it again.
#include "dialogs/length.h"

#include <cstdio>

#include "arm/arm.h"
#include "arm/faults.h"
#include "dialogs/frame.h"
#include "dialogs/runner.h"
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

BOOL OpenLength(HWND dialog, DialogFrame &)
{
    char caption[64];
    LoadResString(IDS_LENGTH_CAPTION, caption, sizeof caption);
    SetWindowTextA(dialog, caption);
    SendDlgItemMessageA(dialog, IDC_LENGTH_VALUE, EM_LIMITTEXT, kEditLimit, 0);
    SetFocus(GetDlgItem(dialog, IDC_LENGTH_VALUE));
    return FALSE;  // the focus set stays
}

INT_PTR LengthDialogCommand(HWND dialog, DialogFrame &, int32_t id)
{
    if (id != IDOK)
        return FALSE;
    SendLength(dialog);
    return TRUE;
}

}  // namespace

const DialogKind LengthDialog =
    MakeDialogKind<LengthState>({OpenLength, LengthDialogCommand, nullptr, nullptr, nullptr, nullptr});
