// The probes dialog. Its working copies of the settings and the arm
// information live in its state; the `_G` handler tells it by message when
// new arm information arrived and the dialog copies the records on its own
// thread, so no other thread ever writes its memory or its controls.
#include "dialogs/probes.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "arm/faults.h"
#include "arm/settings.h"
#include "dialogs/frame.h"
#include "dialogs/runner.h"
#include "dialogs/probe_math.h"
#include "link/exchange.h"
#include "link/link.h"
#include "protocol/commands.h"
#include "resources/ids.h"

std::atomic<HWND> ProbesWindow;

namespace {

struct ProbesState {
    DialogFrame Frame;
    DriverSettings Settings;  // working copy: the diameters
    ArmInfo Info;             // working copy: the working probe, the aux switch
};

constexpr int32_t kProbeButtons[4] = {IDC_PROBES_POINT, IDC_PROBES_BALL, IDC_PROBES_CUSTOM1,
                                      IDC_PROBES_CUSTOM2};
constexpr int32_t kOffsets[3] = {IDC_PROBES_OFFSET_X, IDC_PROBES_OFFSET_Y, IDC_PROBES_OFFSET_Z};
constexpr int32_t kOffsetLabels[3] = {IDS_LABEL_X, IDS_LABEL_Y, IDS_LABEL_Z};
constexpr size_t kTextSize = 64;
constexpr int kDiameterChars = 9;

bool IsProbe(int32_t probe)
{
    return probe >= 0 && probe <= 3;
}

void ShowOffsets(HWND dialog, const ArmInfo &info, int32_t probe)
{
    if (!IsProbe(probe))
        return;
    for (int axis = 0; axis < 3; ++axis) {
        char label[16], text[kTextSize];
        LoadResString(kOffsetLabels[axis], label, sizeof label);
        FormatOffset(text, sizeof text, label, info.ProbeTips[probe][axis]);
        SetDlgItemTextA(dialog, kOffsets[axis], text);
    }
}

void ShowDiameter(HWND dialog, float unitScale, const DriverSettings &settings, int32_t probe)
{
    if (!IsProbe(probe))
        return;
    char text[kTextSize];
    FormatMeasure(text, sizeof text, ShownDiameter(unitScale, settings.ProbeDiameter[probe]));
    SetDlgItemTextA(dialog, IDC_PROBES_DIAMETER, text);
}

void ShowCalibrationError(HWND dialog, const ArmInfo &info)
{
    char text[kTextSize];
    FormatMeasure(text, sizeof text, info.CalibrationError);
    SetDlgItemTextA(dialog, IDC_PROBES_CALIBRATION_ERROR, text);
}

// The live records: the controller's current probe.
void RefreshProbeDisplay(HWND dialog)
{
    const ArmInfo info = ReadArmInfo();
    const DriverSettings settings = ReadSettings();
    const int32_t probe = info.CurrentProbe;
    ShowOffsets(dialog, info, probe);
    Enable(dialog, IDC_PROBES_DIAMETER, true);
    ShowDiameter(dialog, info.UnitScale, settings, probe);
    Enable(dialog, IDC_PROBES_CALIBRATION_ERROR, true);
    ShowCalibrationError(dialog, info);
    for (int32_t p = 0; p < 4; ++p) {
        Enable(dialog, kProbeButtons[p], true);
        Check(dialog, kProbeButtons[p], p == probe);
    }
    // Without a port the switch could not be sent: it stays as the start-up
    // left it, disabled.
    Enable(dialog, IDC_PROBES_AUX_SWITCH, PortOpen.load() != 0);
    Check(dialog, IDC_PROBES_AUX_SWITCH, info.AuxSwitch != 0);
}

// The working probe, with the live offsets and unit scale.
void ShowWorkingProbe(HWND dialog, const ProbesState &state)
{
    const ArmInfo info = ReadArmInfo();
    const int32_t probe = state.Info.CurrentProbe;
    ShowOffsets(dialog, info, probe);
    ShowDiameter(dialog, info.UnitScale, state.Settings, probe);
    // The calibration error belongs to the controller's current probe.
    Enable(dialog, IDC_PROBES_CALIBRATION_ERROR, probe == info.CurrentProbe);
}

// Every `_G` answer replaces the copies whole, as the records stand.
void TakeRecords(ProbesState &state)
{
    state.Settings = SettingsInForce();
    state.Info = ReadArmInfo();
}

int32_t SendWithoutReply(LinkBorrow &borrow, cmm::Command command, int32_t value)
{
    const cmm::CommandEntry &entry = cmm::Entry(command);
    char text[50];
    std::snprintf(text, sizeof text, entry.Format, static_cast<int>(value));
    return borrow.Send({text, entry.ReplyLength, entry.TimeoutMs, nullptr});
}

// What the dialog sets, and nothing else: the diameter typed for probe
// typedFor (none when -1), the working probe and the switch. Whatever
// another thread stored since the copies were taken stays (the mouse
// switched on by the host, the orientation of a `_G` answer).
void StoreProbeChanges(const ProbesState &state, int32_t typedFor)
{
    if (IsProbe(typedFor)) {
        const float diameter = state.Settings.ProbeDiameter[typedFor];
        UpdateSettings([typedFor, diameter](DriverSettings &settings) {
            settings.ProbeDiameter[typedFor] = diameter;
        });
    }
    UpdateArmInfo([&state](ArmInfo &record) {
        record.AuxSwitch = state.Info.AuxSwitch;
        record.CurrentProbe = state.Info.CurrentProbe;
    });
}

void ApplyProbeChanges(HWND dialog, ProbesState &state)
{
    const ArmInfo live = ReadArmInfo();
    const int32_t probe = state.Info.CurrentProbe;
    char typed[kDiameterChars + 1] = {};
    GetDlgItemTextA(dialog, IDC_PROBES_DIAMETER, typed, sizeof typed);
    // A text that does not begin with a number, or a unit scale that cannot
    // divide, leaves the previous diameter.
    const int32_t typedFor =
        IsProbe(probe) && StoredDiameter(typed, live.UnitScale, &state.Settings.ProbeDiameter[probe]) ? probe : -1;
    state.Info.AuxSwitch = Checked(dialog, IDC_PROBES_AUX_SWITCH);

    const bool auxChanged = state.Info.AuxSwitch != live.AuxSwitch && PortOpen.load();
    const bool probeChanged = probe != live.CurrentProbe;
    if ((auxChanged || probeChanged) && PortOpen.load()) {
        // The answer to `_G` refreshes the records the commands changed,
        // once they are stored.
        WaitCursor wait;
        LinkBorrow borrow(AfterExchange::RefreshInfo);
        if (borrow.Taken()) {
            if (auxChanged)
                SendWithoutReply(borrow, cmm::Command::Aux, state.Info.AuxSwitch);
            if (probeChanged)
                SendWithoutReply(borrow, cmm::Command::SelectProbe, probe);
        } else {
            // Nothing goes out: the controller keeps its switch and probe.
            state.Info.AuxSwitch = live.AuxSwitch;
            state.Info.CurrentProbe = live.CurrentProbe;
        }
        StoreProbeChanges(state, typedFor);
    } else {
        StoreProbeChanges(state, typedFor);
    }
    SaveSettingsIfGiven();
}

// What the calibration reply stored, taken into the copy and shown; the
// controls the digitize dialog disabled come back.
void ShowCalibration(HWND dialog, ProbesState &state)
{
    const ArmInfo live = ReadArmInfo();
    const int32_t probe = live.CurrentProbe;
    if (IsProbe(probe)) {
        state.Info.CalibrationError = live.CalibrationError;
        std::memcpy(state.Info.ProbeTips[probe], live.ProbeTips[probe], sizeof live.ProbeTips[probe]);
    }
    for (int32_t id : {IDC_PROBES_SINGLE_HOLE, IDC_PROBES_SPHERE, IDC_PROBES_ENTER_LENGTH})
        Enable(dialog, id, true);
    ShowOffsets(dialog, live, probe);
    Enable(dialog, IDC_PROBES_DIAMETER, true);
    Enable(dialog, IDC_PROBES_CALIBRATION_ERROR, true);
    ShowCalibrationError(dialog, live);
    for (int32_t id : {IDC_PROBES_POINT, IDC_PROBES_BALL, IDC_PROBES_CUSTOM1, IDC_PROBES_CUSTOM2,
                       IDOK, IDHELP, IDC_PROBES_OFFSET_X, IDC_PROBES_OFFSET_Y, IDC_PROBES_OFFSET_Z})
        Enable(dialog, id, true);
}

BOOL OpenProbes(HWND dialog, DialogFrame &frame)
{
    ProbesState &state = StateOf<ProbesState>(frame);
    if (PortOpen.load()) {
        Enable(dialog, IDC_PROBES_AUX_SWITCH, true);
        // Its answer reaches the dialog as kArmInfoArrived, normally after
        // the copies below exist.
        const cmm::CommandEntry &info = cmm::Entry(cmm::Command::ArmInfo);
        DialogExchange({info.Format, info.ReplyLength, info.TimeoutMs, OnArmInfoReply},
                       AfterExchange::RestartStream);
    } else {
        Enable(dialog, IDC_PROBES_AUX_SWITCH, false);
    }
    if (ConfigDirectoryGiven.load())
        LoadSettings(ConfigDirectory);
    TakeRecords(state);
    Enable(dialog, IDC_PROBES_SINGLE_HOLE, true);
    Enable(dialog, IDC_PROBES_SPHERE, true);
    RefreshProbeDisplay(dialog);
    return TRUE;
}

INT_PTR ProbesMessage(HWND dialog, DialogFrame &frame, UINT message, WPARAM, LPARAM)
{
    ProbesState &state = StateOf<ProbesState>(frame);
    switch (message) {
    case kArmInfoArrived:
        TakeRecords(state);
        RefreshProbeDisplay(dialog);
        return TRUE;
    case kCalibrationArrived:
        ShowCalibration(dialog, state);
        return TRUE;
    }
    return FALSE;
}

INT_PTR ProbesCommand(HWND dialog, DialogFrame &frame, int32_t id)
{
    ProbesState &state = StateOf<ProbesState>(frame);
    for (int32_t probe = 0; probe < 4; ++probe) {
        if (id == kProbeButtons[probe]) {
            state.Info.CurrentProbe = probe;
            ShowWorkingProbe(dialog, state);
            return FALSE;
        }
    }
    // Every way out but Cancel applies what the user changed; the result
    // tells the host which dialog to open next.
    struct Exit {
        int32_t Id;
        INT_PTR Result;
    };
    static const Exit kExits[] = {{IDOK, 1}, {IDC_PROBES_ENTER_LENGTH, 10},
                                  {IDC_PROBES_SPHERE, 12}, {IDC_PROBES_SINGLE_HOLE, 11}};
    for (const Exit &exit : kExits) {
        if (id == exit.Id) {
            ApplyProbeChanges(dialog, state);
            EndFrameDialog(dialog, exit.Result);
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace

const DialogKind ProbesDialog = MakeDialogKind<ProbesState>(
    {OpenProbes, ProbesCommand, ProbesMessage, nullptr, nullptr, nullptr}, kListensToArmInfo, &ProbesWindow);

ArmInfo *HeldArmInfoCopy()
{
    HWND dialog = ProbesWindow.load();
    ProbesState *state = dialog ? DialogState<ProbesState>(dialog) : nullptr;
    return state ? &state->Info : nullptr;
}
