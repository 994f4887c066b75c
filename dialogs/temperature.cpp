// The temperature dialog. Its measurement lives in its state, on the host's
// thread alone: the `_F` reply's handler stores the temperature in the
// sample record and posts it to the dialog, which takes it into its window
// on its own thread. So no handler can reach the state after closing has
// released it, however late its reply comes.
#include "dialogs/temperature.h"

#include <cstring>

#include "arm/arm.h"
#include "arm/faults.h"
#include "dialogs/frame.h"
#include "dialogs/runner.h"
#include "dialogs/temperature_math.h"
#include "link/exchange.h"
#include "protocol/commands.h"
#include "resources/ids.h"

std::atomic<HWND> TempWindow;
TickSource TemperatureTicks = GetTickCount;

namespace {

constexpr UINT_PTR kTickTimer = 8;
constexpr UINT kTickMs = 1000;
constexpr size_t kTextSize = 64;

struct TemperatureState {
    DialogFrame Frame;
    uint32_t StartTick;      // of TemperatureTicks, at opening or restart
    ElapsedTime Elapsed;     // as of the last tick
    TemperatureWindow Window;
};

void ShowTemperature(HWND dialog, int32_t id, double celsius)
{
    char text[kTextSize];
    FormatTemperature(text, sizeof text, celsius);
    SetDlgItemTextA(dialog, id, text);
}

void ShowString(HWND dialog, int32_t id, uint32_t string)
{
    char text[kTextSize];
    LoadResString(string, text, sizeof text);
    SetDlgItemTextA(dialog, id, text);
}

// One `_F` of the dialog's own between the stream's polls; its reply comes
// back as kTemperatureArrived. Without a port nothing is sent.
void SampleTemperature()
{
    const cmm::CommandEntry &sample = cmm::Entry(cmm::Command::Sample);
    DialogExchange({sample.Format, sample.ReplyLength, sample.TimeoutMs, OnTempReply},
                   AfterExchange::RestartStream);
}

// The start of a measurement, at opening and at restart.
void StartMeasurement(HWND dialog, TemperatureState &state)
{
    state.StartTick = TemperatureTicks();
    state.Elapsed = ElapsedTime{0, 0, 0};
    ShowTemperature(dialog, IDC_TEMP_CURRENT, ReadSample().Temperature);
    SetDlgItemTextA(dialog, IDC_TEMP_TIME, "00:00:00");
}

BOOL OpenTemperature(HWND dialog, DialogFrame &frame)
{
    TemperatureState &state = StateOf<TemperatureState>(frame);
    if (!StartDialogTimer(dialog, kTickTimer, kTickMs)) {
        EndFrameDialog(dialog, 0);
        return TRUE;
    }
    state.Window = OpenedWindow();
    StartMeasurement(dialog, state);
    SampleTemperature();
    return TRUE;
}

void TemperatureTick(HWND dialog, TemperatureState &state)
{
    state.Elapsed = ElapsedSince(state.StartTick, TemperatureTicks());
    char text[kTextSize];
    FormatElapsed(text, sizeof text, state.Elapsed);
    SetDlgItemTextA(dialog, IDC_TEMP_TIME, text);
    // A tick late or early enough to skip or repeat such a second skips or
    // repeats its sample.
    if (IsSampleSecond(state.Elapsed))
        SampleTemperature();
}

void TakeTemperature(HWND dialog, TemperatureState &state, double celsius)
{
    ShowTemperature(dialog, IDC_TEMP_CURRENT, celsius);
    AddSample(state.Window, celsius);
    ShowTemperature(dialog, IDC_TEMP_MIN, state.Window.Min);
    ShowTemperature(dialog, IDC_TEMP_MAX, state.Window.Max);
    // Min and Max keep showing the judged window until the next sample.
    const Verdict verdict = JudgeWindow(state.Window, state.Elapsed);
    if (verdict != Verdict::None)
        ShowString(dialog, IDC_TEMP_VERDICT,
                   verdict == Verdict::Stable ? IDS_TEMP_STABLE : IDS_TEMP_UNSTABLE);
}

void RestartTemperature(HWND dialog, TemperatureState &state)
{
    EmptyWindow(state.Window);
    StartMeasurement(dialog, state);
    ShowString(dialog, IDC_TEMP_VERDICT, IDS_TEMP_SAMPLING);
    SetDlgItemTextA(dialog, IDC_TEMP_MIN, kNoTemperature);
    SetDlgItemTextA(dialog, IDC_TEMP_MAX, kNoTemperature);
    SampleTemperature();
}

double TemperatureOf(WPARAM low, LPARAM high)
{
    const uint64_t bits = static_cast<uint64_t>(static_cast<uint32_t>(low)) |
                          static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32;
    double celsius;
    std::memcpy(&celsius, &bits, sizeof celsius);
    return celsius;
}

INT_PTR TemperatureMessage(HWND dialog, DialogFrame &frame, UINT message, WPARAM wparam, LPARAM lparam)
{
    TemperatureState &state = StateOf<TemperatureState>(frame);
    switch (message) {
    case WM_TIMER:
        if (wparam == kTickTimer)
            TemperatureTick(dialog, state);
        return TRUE;
    case kTemperatureArrived:
        if (TempWindow.load() == dialog)
            TakeTemperature(dialog, state, TemperatureOf(wparam, lparam));
        return TRUE;
    }
    return FALSE;
}

INT_PTR TemperatureCommand(HWND dialog, DialogFrame &frame, int32_t id)
{
    if (id != IDC_TEMP_RESTART)
        return FALSE;
    RestartTemperature(dialog, StateOf<TemperatureState>(frame));
    return TRUE;
}

}  // namespace

const DialogKind TemperatureDialog = MakeDialogKind<TemperatureState>(
    {OpenTemperature, TemperatureCommand, TemperatureMessage, nullptr, nullptr, nullptr}, 0, &TempWindow);

int32_t OnTempReply(char *reply)
{
    double celsius = 0;
    if (!ReplyTemperature(reply, &celsius))
        return -1;
    HWND dialog = TempWindow.load();
    if (!dialog)
        return 0;
    UpdateSample([celsius](ArmSample &sample) { sample.Temperature = celsius; });
    uint64_t bits;
    std::memcpy(&bits, &celsius, sizeof bits);
    PostMessageA(dialog, kTemperatureArrived, static_cast<WPARAM>(bits & 0xFFFFFFFFu),
                 static_cast<LPARAM>(bits >> 32));
    return 0;
}
