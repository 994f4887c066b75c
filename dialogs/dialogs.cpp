// Common handling of the dialog opcodes: which template and procedure each
// opens, with the host's window (whatever it holds) as the owner.
#include "dialogs/dialogs.h"

#include "arm/arm.h"
#include "arm/settings.h"
#include "dialogs/diagnostics.h"
#include "dialogs/digitize.h"
#include "dialogs/length.h"
#include "dialogs/probes.h"
#include "dialogs/temperature.h"
#include "dialogs/terminal.h"
#include "dialogs/settings.h"
#include "link/link.h"
#include "resources/ids.h"

std::atomic<HostNotifyFn> HostNotify;

namespace {

// A built dialog: creates its state, runs the dialog and returns its result.
using DialogRunner = int32_t (*)(HWND owner);

int32_t RunHole(HWND owner)
{
    return RunDigitizeDialog(owner, false);
}

int32_t RunSphere(HWND owner)
{
    return RunDigitizeDialog(owner, true);
}

struct DialogEntry {
    int32_t Opcode;
    const char *Template;  // the template's name, from resources/ids.h
    DialogRunner Run;
};

const DialogEntry kDialogs[] = {
    {CMM_PROBES_DIALOG, IDD_PROBES, RunProbesDialog},
    {CMM_PROBE_LENGTH_DIALOG, IDD_LENGTH, RunLengthDialog},
    {CMM_DIGITIZE_HOLE, IDD_DIGITIZE, RunHole},
    {CMM_DIGITIZE_SPHERE, IDD_DIGITIZE, RunSphere},
    {CMM_SETTINGS_DIALOG, IDD_SETTINGS, RunSettingsDialog},
    {CMM_TEMPERATURE_DIALOG, IDD_TEMP, RunTemperatureDialog},
    {CMM_DIAGNOSTICS_DIALOG, IDD_DIAG, RunDiagnosticsDialog},
    {CMM_TERMINAL_DIALOG, IDD_TERMINAL, RunTerminalDialog},
};

int32_t RunDialog(const DialogEntry &entry)
{
    HWND owner = OwnerWindow.load();
    SetLastError(0);
    const int32_t result = entry.Run(owner);
    if (result == -1)
        DIALOG_ERROR("%s: cannot be created (%lu)", entry.Template, GetLastError());
    else
        DIALOG_TRACE("%s: ended with %ld", entry.Template, static_cast<long>(result));
    return result;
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
