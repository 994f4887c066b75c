// The general hardware settings dialog. Its working copies of the settings
// and the arm information live in its state; the `_G` handler tells it by
// message when new arm information arrived, and the dialog copies the
// records and refreshes its sound and link controls on its own thread, so
// no other thread writes its memory or its controls. The mouse's axis
// options and tracking speed are written into the live settings at once.
#include "dialogs/settings.h"

#include <commctrl.h>

#include <cstdio>
#include <initializer_list>

#include "arm/arm.h"
#include "arm/beeper.h"
#include "arm/faults.h"
#include "arm/settings.h"
#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "dialogs/settings_math.h"
#include "link/exchange.h"
#include "link/link.h"
#include "mouse/mouse.h"
#include "protocol/commands.h"
#include "resources/ids.h"

std::atomic<HWND> SettingsWindow;

namespace {

struct SettingsState {
    DialogFrame Frame;
    DriverSettings Settings;    // working copy, taken again with every `_G` answer
    ArmInfo Info;               // working copy, taken again with every `_G` answer
    int32_t OpeningSpeed;       // the mouse as it was at opening: what Cancel
    uint8_t OpeningAxisFlags;   // puts back
    int32_t Left;               // OK or Cancel has run
};

struct AxisOption {
    int32_t Id;
    uint8_t Bit;
};
constexpr AxisOption kAxisOptions[] = {{IDC_SETTINGS_FLIP_HORIZONTAL, kFlipHorizontal},
                                       {IDC_SETTINGS_FLIP_VERTICAL, kFlipVertical},
                                       {IDC_SETTINGS_SWAP_AXES, kSwapAxes}};
// By MouseBackMode: centres, right button, middle button (and any other).
constexpr int32_t kBackModeButtons[3] = {IDC_SETTINGS_BACK_CENTERS, IDC_SETTINGS_BACK_RIGHT,
                                         IDC_SETTINGS_BACK_MIDDLE};

constexpr int32_t kMelody[5] = {1661, 1865, 1480, 740, 1109};
constexpr int32_t kMelodyToneMs = 150;
// Controllers below this version have no adjustable beeper.
constexpr int32_t kFirstVolumeVersion = 700;
// What a reset leaves the tones at.
constexpr int32_t kResetFrontTone = 600;
constexpr int32_t kResetBackTone = 300;
constexpr size_t kMessageSize = 512;

void Enable(HWND dialog, int32_t id, bool enabled)
{
    EnableWindow(GetDlgItem(dialog, id), enabled ? TRUE : FALSE);
}

void Check(HWND dialog, int32_t id, bool checked)
{
    CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

bool Checked(HWND dialog, int32_t id)
{
    return IsDlgButtonChecked(dialog, id) == BST_CHECKED;
}

HCURSOR ShowWaitCursor()
{
    return SetCursor(LoadCursorA(nullptr, IDC_WAIT));
}

// --- what the dialog shows -------------------------------------------------

// Without a port the switches could not be sent.
void ShowSwitches(HWND dialog, const ArmInfo &info)
{
    const bool open = PortOpen.load() != 0;
    Enable(dialog, IDC_SETTINGS_END_STOP_WARNING, open);
    Enable(dialog, IDC_SETTINGS_BEEPS, open);
    Check(dialog, IDC_SETTINGS_END_STOP_WARNING, info.EndStopWarning != 0);
    Check(dialog, IDC_SETTINGS_BEEPS, info.Beeps != 0);
}

void ShowTones(HWND dialog, const DriverSettings &settings)
{
    WriteIntEdit(dialog, IDC_SETTINGS_FRONT_TONE, "%d", settings.FrontTone);
    WriteIntEdit(dialog, IDC_SETTINGS_BACK_TONE, "%d", settings.BackTone);
}

void FillLists(HWND dialog)
{
    for (uint32_t baud : kBaudChoices) {
        char text[16];
        std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(baud));
        SendDlgItemMessageA(dialog, IDC_SETTINGS_BAUD_RATE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    for (const FormatChoiceEntry &format : kFormatChoices)
        SendDlgItemMessageA(dialog, IDC_SETTINGS_PARAMETERS, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(format.Text));
}

// The line in force; a rate the list does not hold selects no entry.
void ShowLine(HWND dialog)
{
    const LinkSettings line = ReadLineSettings();
    SendDlgItemMessageA(dialog, IDC_SETTINGS_BAUD_RATE, CB_SETCURSEL,
                        static_cast<WPARAM>(BaudChoice(line.BaudRate)), 0);
    SendDlgItemMessageA(dialog, IDC_SETTINGS_PARAMETERS, CB_SETCURSEL,
                        static_cast<WPARAM>(FormatChoice(line.Parity)), 0);
}

void ShowMouse(HWND dialog, const DriverSettings &settings)
{
    for (const AxisOption &option : kAxisOptions)
        Check(dialog, option.Id, (settings.MouseAxisFlags & option.Bit) != 0);
    const int32_t mode = settings.MouseBackMode < 2 ? settings.MouseBackMode : 2;
    CheckRadioButton(dialog, IDC_SETTINGS_BACK_CENTERS, IDC_SETTINGS_BACK_MIDDLE, kBackModeButtons[mode]);
    SCROLLINFO bar = {};
    bar.cbSize = sizeof bar;
    bar.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    bar.nMin = kTrackingBarLowest;
    bar.nMax = kTrackingBarHighest;
    bar.nPage = kTrackingBarPage;
    bar.nPos = settings.MouseSpeed;
    SetScrollInfo(GetDlgItem(dialog, IDC_SETTINGS_TRACKING_SPEED), SB_CTL, &bar, TRUE);
}

void ShowVolume(HWND dialog, const ArmInfo &info)
{
    if (info.ControllerVersion < kFirstVolumeVersion) {
        for (int32_t id : {IDC_SETTINGS_VOLUME, IDC_SETTINGS_SET_VOLUME, IDC_SETTINGS_TEST})
            Enable(dialog, id, false);
        return;
    }
    HWND bar = GetDlgItem(dialog, IDC_SETTINGS_VOLUME);
    SendMessageA(bar, TBM_SETRANGEMIN, FALSE, Beeper.Lowest);
    SendMessageA(bar, TBM_SETRANGEMAX, FALSE, Beeper.Highest);
    SendMessageA(bar, TBM_SETPOS, TRUE, Beeper.Current.load());
}

void TakeRecords(SettingsState &state)
{
    state.Settings = SettingsInForce();
    state.Info = ReadArmInfo();
}

// After a `_G` answer: the sound and link controls as the records now stand.
// The mouse's controls and the volume are the user's and stay.
void ShowArmAnswer(HWND dialog, SettingsState &state)
{
    TakeRecords(state);
    ShowSwitches(dialog, state.Info);
    ShowTones(dialog, ReadSettings());
    ShowLine(dialog);
}

void RequestArmInfo()
{
    const cmm::CommandEntry &info = cmm::Entry(cmm::Command::ArmInfo);
    DialogExchange({info.Format, info.ReplyLength, info.TimeoutMs, OnArmInfoReply},
                   AfterExchange::RestartStream);
}

// The file's settings in force again, except what the file cannot know
// better than the running driver: the line a running port was found at, and
// whether the mouse is on (opcodes 14 and 15 do not save).
void ReloadSettings()
{
    if (!ConfigDirectoryGiven.load())
        return;
    const DriverSettings before = SettingsInForce();
    const bool portOpen = PortOpen.load() != 0;
    if (!LoadSettings(ConfigDirectory))
        return;
    UpdateSettings([&before](DriverSettings &settings) { settings.MouseEnabled = before.MouseEnabled; });
    if (portOpen)
        PublishLineSettings({before.BaudRate, before.Parity, before.DataBits, before.StopBits});
}

void StartUp(HWND dialog, SettingsState &state)
{
    SettingsWindow = dialog;
    ArmInfoListener = dialog;
    ReloadSettings();
    TakeRecords(state);
    state.OpeningSpeed = state.Settings.MouseSpeed;
    state.OpeningAxisFlags = state.Settings.MouseAxisFlags;
    // Its answer reaches the dialog as kArmInfoArrived once the dialog's
    // message loop runs.
    if (PortOpen.load())
        RequestArmInfo();
    FillLists(dialog);
    ShowSwitches(dialog, state.Info);
    ShowTones(dialog, state.Settings);
    ShowMouse(dialog, state.Settings);
    ShowLine(dialog);
    ShowVolume(dialog, state.Info);
}

// --- what the user does ----------------------------------------------------

void ToggleAxisOption(HWND dialog, const AxisOption &option)
{
    const bool on = Checked(dialog, option.Id);
    UpdateSettings([&option, on](DriverSettings &settings) {
        settings.MouseAxisFlags = static_cast<uint8_t>(on ? settings.MouseAxisFlags | option.Bit
                                                          : settings.MouseAxisFlags & ~option.Bit);
    });
}

void ScrollTrackingSpeed(HWND bar, int32_t code)
{
    int32_t track = 0;
    if (code == kTrackThumbTracking) {
        SCROLLINFO info = {};
        info.cbSize = sizeof info;
        info.fMask = SIF_TRACKPOS;
        GetScrollInfo(bar, SB_CTL, &info);
        track = info.nTrackPos;
    }
    TrackingStep step = {};
    UpdateSettings([&step, code, track](DriverSettings &settings) {
        step = AdjustTrackingSpeed(settings.MouseSpeed, code, track);
        settings.MouseSpeed = step.Speed;
    });
    if (step.MoveThumb)
        SetScrollPos(bar, SB_CTL, step.Speed, TRUE);
}

void SetVolumeFromBar(HWND dialog)
{
    const int32_t position =
        static_cast<int32_t>(SendDlgItemMessageA(dialog, IDC_SETTINGS_VOLUME, TBM_GETPOS, 0, 0));
    HCURSOR previous = ShowWaitCursor();
    SetVolume(Beeper, position);
    SetCursor(previous);
}

void PlayMelody()
{
    for (int32_t frequency : kMelody)
        PlayTone(frequency, kMelodyToneMs);
}

void Leave(HWND dialog, SettingsState &state)
{
    state.Left = 1;
    SettingsWindow = nullptr;
    if (ArmInfoListener.load() == dialog)
        ArmInfoListener = nullptr;
    EndFrameDialog(dialog, 0);
}

// Nothing the dialog changed stays: the mouse as it was at opening.
void RestoreMouse(const SettingsState &state)
{
    UpdateSettings([&state](DriverSettings &settings) {
        settings.MouseSpeed = state.OpeningSpeed;
        settings.MouseAxisFlags = state.OpeningAxisFlags;
    });
}

// A line change that did not end on the line asked for is told: the user
// would otherwise believe the link runs at it.
void TellLineOutcome(HWND dialog, LineSwitch outcome, const LinkSettings &asked)
{
    if (outcome == LineSwitch::Switched || outcome == LineSwitch::NoPort)
        return;
    char wanted[64], inUse[64], format[kMessageSize], text[kMessageSize + 128];
    DescribeLine(wanted, sizeof wanted, asked.BaudRate, asked.Parity, asked.DataBits, asked.StopBits);
    if (outcome == LineSwitch::Kept || outcome == LineSwitch::NotSent) {
        const LinkSettings line = ReadLineSettings();
        DescribeLine(inUse, sizeof inUse, line.BaudRate, line.Parity, line.DataBits, line.StopBits);
        LoadResString(IDS_SETTINGS_LINE_KEPT, format, sizeof format);
        std::snprintf(text, sizeof text, format, wanted, inUse);
    } else {
        LoadResString(IDS_SETTINGS_LINE_LOST, format, sizeof format);
        std::snprintf(text, sizeof text, format, wanted);
    }
    MessageBoxA(dialog, text, "", MB_OK | MB_ICONEXCLAMATION);
}

void ApplyGeneralSettings(HWND dialog, SettingsState &state)
{
    // No answer may refresh the copies from here on.
    if (ArmInfoListener.load() == dialog)
        ArmInfoListener = nullptr;
    DriverSettings &copy = state.Settings;
    ArmInfo &info = state.Info;

    // Tones: a text that does not begin with a tone keeps the previous one.
    char text[kToneTextSize];
    GetDlgItemTextA(dialog, IDC_SETTINGS_FRONT_TONE, text, sizeof text);
    ReadTone(text, &copy.FrontTone);
    GetDlgItemTextA(dialog, IDC_SETTINGS_BACK_TONE, text, sizeof text);
    ReadTone(text, &copy.BackTone);

    // The line asked for, from the one in force.
    const LinkSettings live = ReadLineSettings();
    LinkSettings next = live;
    const LRESULT baud = SendDlgItemMessageA(dialog, IDC_SETTINGS_BAUD_RATE, CB_GETCURSEL, 0, 0);
    if (baud >= 0 && baud < kBaudChoiceCount)
        next.BaudRate = kBaudChoices[baud];
    const LRESULT format = SendDlgItemMessageA(dialog, IDC_SETTINGS_PARAMETERS, CB_GETCURSEL, 0, 0);
    if (format >= 0 && format < kFormatChoiceCount) {
        next.Parity = kFormatChoices[format].Parity;
        next.DataBits = kFormatChoices[format].DataBits;
    }

    // The mouse: what the dialog has been changing live, and BACK's mode.
    const DriverSettings liveSettings = ReadSettings();
    copy.MouseSpeed = liveSettings.MouseSpeed;
    copy.MouseAxisFlags = liveSettings.MouseAxisFlags;
    copy.MouseBackMode = Checked(dialog, IDC_SETTINGS_BACK_CENTERS) ? kBackCentres
                         : Checked(dialog, IDC_SETTINGS_BACK_RIGHT) ? kBackRight
                                                                    : kBackMiddle;

    // The switches: `_S` toggles the ones whose state differs.
    info.EndStopWarning = Checked(dialog, IDC_SETTINGS_END_STOP_WARNING) ? 1 : 0;
    info.Beeps = Checked(dialog, IDC_SETTINGS_BEEPS) ? 1 : 0;
    const ArmInfo liveInfo = ReadArmInfo();
    const bool toggleEndStop = info.EndStopWarning != liveInfo.EndStopWarning;
    const bool toggleBeeps = info.Beeps != liveInfo.Beeps;
    bool sounds = PortOpen.load() && (toggleEndStop || toggleBeeps ||
                                      liveSettings.FrontTone != copy.FrontTone ||
                                      liveSettings.BackTone != copy.BackTone);
    if (sounds) {
        char command[40];
        SoundCommand(command, sizeof command, toggleEndStop, toggleBeeps, copy.BackTone, copy.FrontTone);
        const cmm::CommandEntry &entry = cmm::Entry(cmm::Command::Sounds);
        if (BorrowLink()) {
            SendCommand(command, entry.ReplyLength, entry.TimeoutMs, nullptr);
        } else {
            // Nothing went out: the controller's switches and tones stay.
            GiveBackLink(AfterExchange::RestartStream);
            sounds = false;
            info.EndStopWarning = liveInfo.EndStopWarning;
            info.Beeps = liveInfo.Beeps;
            copy.FrontTone = liveSettings.FrontTone;
            copy.BackTone = liveSettings.BackTone;
        }
    }
    UseSettings(copy);
    // The switches alone: whatever else the receiver stored since the copy
    // was taken stays.
    UpdateArmInfo([&info](ArmInfo &record) {
        record.EndStopWarning = info.EndStopWarning;
        record.Beeps = info.Beeps;
    });
    // The answer to `_G` shows the controller's real switch states again.
    if (sounds)
        GiveBackLink(AfterExchange::RefreshInfo);

    const bool even = (next.Parity & 0xFF) == kParityEven;
    const bool lineChanges =
        next.BaudRate != live.BaudRate || even != ((live.Parity & 0xFF) == kParityEven);
    // Without a port the change is dropped: nothing could tell the controller.
    if (lineChanges && PortOpen.load()) {
        char command[40];
        LinkCommand(command, sizeof command, next.BaudRate, even);
        HCURSOR previous = ShowWaitCursor();
        const LineSwitch outcome = SwitchLine(command, next);
        SetCursor(previous);
        TellLineOutcome(dialog, outcome, next);
    }
    Leave(dialog, state);
    SaveSettingsIfGiven();
}

void CancelGeneralSettings(HWND dialog, SettingsState &state)
{
    RestoreMouse(state);
    Leave(dialog, state);
}

void ResetController(HWND dialog, SettingsState &state)
{
    char question[kMessageSize];
    LoadResString(IDS_SETTINGS_RESET_QUESTION, question, sizeof question);
    // The stream runs on while the user decides.
    if (MessageBoxA(dialog, question, "", MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
        return;
    // Without a port there is nothing to reset or to find again.
    if (!PortOpen.load())
        return;
    HCURSOR previous = ShowWaitCursor();
    if (!BorrowLink()) {
        // Nothing went out: the controller runs on as it was.
        GiveBackLink(AfterExchange::RestartStream);
        SetCursor(previous);
        return;
    }
    const cmm::CommandEntry &reset = cmm::Entry(cmm::Command::Reset);
    SendCommand(reset.Format, reset.ReplyLength, reset.TimeoutMs, nullptr);
    UpdateSettings([](DriverSettings &settings) {
        settings.FrontTone = kResetFrontTone;
        settings.BackTone = kResetBackTone;
    });
    const bool found = ReconnectLink() != 0;
    // Its answer refreshes the copies and the sound and link controls.
    if (found)
        RequestArmInfo();
    HostBusy = 0;
    SetCursor(previous);
    if (found)
        return;
    ShowSwitches(dialog, state.Info);
    ShowTones(dialog, ReadSettings());
    char message[kMessageSize];
    LoadResString(IDS_SETTINGS_RESET_LOST, message, sizeof message);
    MessageBoxA(dialog, message, "", MB_OK | MB_ICONEXCLAMATION);
}

INT_PTR CALLBACK GeneralSettingsProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        if (SettingsState *state = KeepDialogState<SettingsState>(dialog, lparam))
            StartUp(dialog, *state);
        return TRUE;
    }
    SettingsState *state = DialogState<SettingsState>(dialog);
    if (!state)
        return FALSE;
    switch (message) {
    case kArmInfoArrived:
        if (!state->Left)
            ShowArmAnswer(dialog, *state);
        return TRUE;
    case WM_HSCROLL:
        // The trackbar's volume is taken only by Set Volume.
        if (reinterpret_cast<HWND>(lparam) == GetDlgItem(dialog, IDC_SETTINGS_TRACKING_SPEED))
            ScrollTrackingSpeed(reinterpret_cast<HWND>(lparam), LOWORD(wparam));
        return FALSE;
    case WM_DESTROY:
        // Ended some other way (its owner destroyed): as Cancel.
        if (!state->Left)
            RestoreMouse(*state);
        StopDialogTimers(dialog);
        if (SettingsWindow.load() == dialog)
            SettingsWindow = nullptr;
        if (ArmInfoListener.load() == dialog)
            ArmInfoListener = nullptr;
        return FALSE;
    case WM_COMMAND:
        break;
    default:
        return FALSE;
    }
    const int32_t id = LOWORD(wparam);
    for (const AxisOption &option : kAxisOptions) {
        if (id == option.Id) {
            ToggleAxisOption(dialog, option);
            return FALSE;
        }
    }
    switch (id) {
    case IDOK:
        ApplyGeneralSettings(dialog, *state);
        return TRUE;
    case IDCANCEL:
        CancelGeneralSettings(dialog, *state);
        return FALSE;
    case IDHELP:
        CallHostNotify(dialog);
        break;
    case IDC_SETTINGS_RESET:
        ResetController(dialog, *state);
        break;
    case IDC_SETTINGS_SET_VOLUME:
        SetVolumeFromBar(dialog);
        break;
    case IDC_SETTINGS_TEST:
        PlayMelody();
        break;
    }
    return FALSE;
}

}  // namespace

int32_t RunSettingsDialog(HWND owner)
{
    // Hosts need not have registered the trackbar's class; a dialog holding
    // one cannot be created without it.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    // Zero-filled, as the copies start; out of memory ends the opcode with 0.
    auto *state = static_cast<SettingsState *>(LocalAlloc(LPTR, sizeof(SettingsState)));
    if (!state)
        return 0;
    const INT_PTR result = DialogBoxParamA(ModuleInstance, IDD_SETTINGS, owner, GeneralSettingsProc,
                                           reinterpret_cast<LPARAM>(state));
    const DWORD error = GetLastError();  // for the caller's trace
    LocalFree(state);
    SetLastError(error);
    return static_cast<int32_t>(result);
}
