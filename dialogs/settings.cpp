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
#include "arm/controller.h"
#include "arm/faults.h"
#include "arm/settings.h"
#include "dialogs/frame.h"
#include "dialogs/runner.h"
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
constexpr size_t kMessageSize = 512;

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

BOOL OpenSettings(HWND dialog, DialogFrame &frame)
{
    SettingsState &state = StateOf<SettingsState>(frame);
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
    return TRUE;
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
    WaitCursor wait;
    SetVolume(Beeper, position);
}

void PlayMelody()
{
    for (int32_t frequency : kMelody)
        PlayTone(frequency, kMelodyToneMs);
}

// Nothing the dialog changed stays: the mouse as it was at opening.
void RestoreMouse(HWND, DialogFrame &frame)
{
    const SettingsState &state = StateOf<SettingsState>(frame);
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
    const DriverSettings &copy = state.Settings;

    // Tones: a text that does not begin with a tone keeps the previous one.
    ControllerSounds sounds = {Checked(dialog, IDC_SETTINGS_END_STOP_WARNING) ? 1 : 0,
                               Checked(dialog, IDC_SETTINGS_BEEPS) ? 1 : 0, copy.FrontTone,
                               copy.BackTone};
    char text[kToneTextSize];
    GetDlgItemTextA(dialog, IDC_SETTINGS_FRONT_TONE, text, sizeof text);
    ReadTone(text, &sounds.FrontTone);
    GetDlgItemTextA(dialog, IDC_SETTINGS_BACK_TONE, text, sizeof text);
    ReadTone(text, &sounds.BackTone);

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

    // Of the record, OK sets BACK's mode alone: the speed and the axes are
    // in force since the user changed them, the tones go in with the
    // sounds, the line with its switch. What another thread stored while
    // the dialog was open (the mouse switched on by the host, the
    // orientation of a `_G` answer) stays.
    const uint8_t backMode = Checked(dialog, IDC_SETTINGS_BACK_CENTERS) ? kBackCentres
                             : Checked(dialog, IDC_SETTINGS_BACK_RIGHT) ? kBackRight
                                                                        : kBackMiddle;
    UpdateSettings([backMode](DriverSettings &settings) { settings.MouseBackMode = backMode; });
    // The switches and tones: `_S` toggles the switches that differ. A link
    // that was not free leaves the controller's as they were.
    ApplySounds(sounds);

    const bool even = (next.Parity & 0xFF) == kParityEven;
    const bool lineChanges =
        next.BaudRate != live.BaudRate || even != ((live.Parity & 0xFF) == kParityEven);
    // Without a port the change is dropped: nothing could tell the controller.
    if (lineChanges && PortOpen.load()) {
        char command[40];
        LinkCommand(command, sizeof command, next.BaudRate, even);
        LineSwitch outcome;
        {
            WaitCursor wait;
            outcome = SwitchLine(command, next);
        }
        TellLineOutcome(dialog, outcome, next);
    }
    EndFrameDialog(dialog, 0);
    SaveSettingsIfGiven();
}

void AskReset(HWND dialog, SettingsState &state)
{
    char question[kMessageSize];
    LoadResString(IDS_SETTINGS_RESET_QUESTION, question, sizeof question);
    // The stream runs on while the user decides.
    if (MessageBoxA(dialog, question, "", MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
        return;
    ResetOutcome outcome;
    {
        WaitCursor wait;
        outcome = ResetController();
    }
    // Found: its `_G` answer refreshes the copies and the sound and link
    // controls. Nothing sent: the controller runs on as it was.
    if (outcome != ResetOutcome::Lost)
        return;
    ShowSwitches(dialog, state.Info);
    ShowTones(dialog, ReadSettings());
    char message[kMessageSize];
    LoadResString(IDS_SETTINGS_RESET_LOST, message, sizeof message);
    MessageBoxA(dialog, message, "", MB_OK | MB_ICONEXCLAMATION);
}

INT_PTR SettingsMessage(HWND dialog, DialogFrame &frame, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case kArmInfoArrived:
        ShowArmAnswer(dialog, StateOf<SettingsState>(frame));
        return TRUE;
    case WM_HSCROLL:
        // The trackbar's volume is taken only by Set Volume.
        if (reinterpret_cast<HWND>(lparam) == GetDlgItem(dialog, IDC_SETTINGS_TRACKING_SPEED))
            ScrollTrackingSpeed(reinterpret_cast<HWND>(lparam), LOWORD(wparam));
        return FALSE;
    }
    return FALSE;
}

INT_PTR SettingsCommand(HWND dialog, DialogFrame &frame, int32_t id)
{
    SettingsState &state = StateOf<SettingsState>(frame);
    for (const AxisOption &option : kAxisOptions) {
        if (id == option.Id) {
            ToggleAxisOption(dialog, option);
            return FALSE;
        }
    }
    switch (id) {
    case IDOK:
        ApplyGeneralSettings(dialog, state);
        return TRUE;
    case IDC_SETTINGS_RESET:
        AskReset(dialog, state);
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

const DialogKind SettingsDialog = MakeDialogKind<SettingsState>(
    {OpenSettings, SettingsCommand, SettingsMessage, RestoreMouse, nullptr, nullptr},
    kListensToArmInfo | kCommonControls, &SettingsWindow);
