// Common handling of the dialog opcodes: which template and procedure each
// opens, with the host's window (whatever it holds) as the owner.
#include "dialogs/dialogs.h"

#include "arm/arm.h"
#include "arm/settings.h"
#include "dialogs/diagnostics.h"
#include "dialogs/digitize.h"
#include "dialogs/length.h"
#include "dialogs/probes.h"
#include "dialogs/runner.h"
#include "dialogs/settings.h"
#include "dialogs/temperature.h"
#include "dialogs/terminal.h"
#include "link/link.h"
#include "resources/ids.h"

namespace {

// One row a dialog: its opcode, its template (resources/ids.h) and its
// kind, which names its state and handlers in its own file.
struct DialogEntry {
    int32_t Opcode;
    const char *Template;
    const DialogKind *Kind;
};

const DialogEntry kDialogs[] = {
    {CMM_PROBES_DIALOG, IDD_PROBES, &ProbesDialog},
    {CMM_PROBE_LENGTH_DIALOG, IDD_LENGTH, &LengthDialog},
    {CMM_DIGITIZE_HOLE, IDD_DIGITIZE, &HoleDialog},
    {CMM_DIGITIZE_SPHERE, IDD_DIGITIZE, &SphereDialog},
    {CMM_SETTINGS_DIALOG, IDD_SETTINGS, &SettingsDialog},
    {CMM_TEMPERATURE_DIALOG, IDD_TEMP, &TemperatureDialog},
    {CMM_DIAGNOSTICS_DIALOG, IDD_DIAG, &DiagnosticsDialog},
    {CMM_TERMINAL_DIALOG, IDD_TERMINAL, &TerminalDialog},
};

int32_t RunDialog(const DialogEntry &entry)
{
    SetLastError(0);
    const int32_t result = RunFrameDialog(OwnerWindow.load(), entry.Template, *entry.Kind);
    if (result == -1)
        DIALOG_ERROR("%s: cannot be created (%lu)", entry.Template, GetLastError());
    else
        DIALOG_TRACE("%s: ended with %ld", entry.Template, static_cast<long>(result));
    return result;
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
        return result;
    }
    return 0;
}
