// Common handling of the dialog opcodes: which template and procedure each
// opens, with the host's window (whatever it holds) as the owner.
#include "dialogs/dialogs.h"

#include "arm/arm.h"
#include "arm/settings.h"
#include "link/link.h"
#include "resources/ids.h"

std::atomic<HostNotifyFn> HostNotify;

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
    const char *Template;  // the template's name, from resources/ids.h
    DLGPROC Procedure;
};

const DialogEntry kDialogs[] = {
    {CMM_PROBES_DIALOG, IDD_PROBES, UnbuiltDialogProc},
    {CMM_PROBE_LENGTH_DIALOG, IDD_LENGTH, UnbuiltDialogProc},
    {CMM_DIGITIZE_HOLE, IDD_DIGITIZE, UnbuiltDialogProc},
    {CMM_DIGITIZE_SPHERE, IDD_DIGITIZE, UnbuiltDialogProc},
    {CMM_SETTINGS_DIALOG, IDD_SETTINGS, UnbuiltDialogProc},
    {CMM_TEMPERATURE_DIALOG, IDD_TEMP, UnbuiltDialogProc},
    {CMM_DIAGNOSTICS_DIALOG, IDD_DIAG, UnbuiltDialogProc},
    {CMM_TERMINAL_DIALOG, IDD_TERMINAL, UnbuiltDialogProc},
};

int32_t RunDialog(const DialogEntry &entry)
{
    SetLastError(0);
    const INT_PTR result = DialogBoxParamA(ModuleInstance, entry.Template, OwnerWindow.load(),
                                           entry.Procedure, 0);
    if (result == -1)
        DIALOG_ERROR("%s: cannot be created (%lu)", entry.Template, GetLastError());
    else
        DIALOG_TRACE("%s: ended with %ld", entry.Template, static_cast<long>(result));
    return static_cast<int32_t>(result);
}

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

}  // namespace

int32_t RunDialogOpcode(int32_t opcode)
{
    for (const DialogEntry &entry : kDialogs) {
        if (entry.Opcode != opcode)
            continue;
        if (opcode != CMM_DIGITIZE_HOLE && opcode != CMM_DIGITIZE_SPHERE)
            return RunDialog(entry);
        // No mouse emulation while points are being digitized.
        const uint8_t mouseEnabled = ReadSettings().MouseEnabled;
        UpdateSettings([](DriverSettings &settings) { settings.MouseEnabled = 0; });
        int32_t result = RunDialog(entry);
        UpdateSettings([mouseEnabled](DriverSettings &settings) {
            settings.MouseEnabled = mouseEnabled;
        });
        DigitizeWindow = nullptr;
        return result;
    }
    return 0;
}

void CallHostNotify(HWND window)
{
    if (HostNotifyFn notify = HostNotify.load())
        CallThunk(notify, window);
}
