// Common handling of the dialog opcodes: which template and procedure each
// opens, with the host's window (whatever it holds) as the owner.
#include "dialogs/dialogs.h"

#include "driver/state.h"

namespace {

// Stands in for a dialog whose procedure is not written yet: its template
// does not exist either, so DialogBoxParamA fails before calling it.
INT_PTR CALLBACK UnbuiltDialogProc(HWND window, UINT message, WPARAM wparam, LPARAM)
{
    if (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) {
        EndDialog(window, 0);
        return TRUE;
    }
    return message == WM_INITDIALOG;
}

struct DialogEntry {
    int32_t Opcode;
    const char *Template;  // matched without regard to case
    DLGPROC Procedure;
};

const DialogEntry kDialogs[] = {
    {CMM_PROBES_DIALOG, "PROBES_BOX", UnbuiltDialogProc},
    {CMM_PROBE_LENGTH_DIALOG, "REMARK_BOX", UnbuiltDialogProc},
    {CMM_DIGITIZE_HOLE, "Digitize_Box", UnbuiltDialogProc},
    {CMM_DIGITIZE_SPHERE, "Digitize_Box", UnbuiltDialogProc},
    {CMM_SETTINGS_DIALOG, "GENERALSETBOX", UnbuiltDialogProc},
    {CMM_TEMPERATURE_DIALOG, "DIAGTEMPERATURE_BOX", UnbuiltDialogProc},
    {CMM_DIAGNOSTICS_DIALOG, "DIAGDISPLAY_BOX", UnbuiltDialogProc},
    {CMM_TERMINAL_DIALOG, "TERMINAL_BOX", UnbuiltDialogProc},
};

int32_t RunDialog(const DialogEntry &entry)
{
    return static_cast<int32_t>(DialogBoxParamA(ModuleInstance, entry.Template,
                                                OwnerWindow.load(), entry.Procedure, 0));
}

}  // namespace

int32_t RunDialogOpcode(int32_t opcode)
{
    for (const DialogEntry &entry : kDialogs) {
        if (entry.Opcode != opcode)
            continue;
        if (opcode != CMM_DIGITIZE_HOLE && opcode != CMM_DIGITIZE_SPHERE)
            return RunDialog(entry);
        // No mouse emulation while points are being digitized.
        uint8_t mouseEnabled = DriverSettings.MouseEnabled;
        DriverSettings.MouseEnabled = 0;
        int32_t result = RunDialog(entry);
        DriverSettings.MouseEnabled = mouseEnabled;
        DigitizeWindow = nullptr;
        return result;
    }
    return 0;
}
