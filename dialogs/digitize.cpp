// The digitize dialog. The sample handler pokes it with a synchronous
// WM_TIMER on every button edge, from the receiver thread, which waits
// meanwhile: the coordinates shown are those of the sample that raised it.
// The dialog creates no timer of its own.
#include "dialogs/digitize.h"

#include <cstdio>
#include <cstring>

#include "arm/arm.h"
#include "arm/faults.h"
#include "arm/settings.h"
#include "dialogs/frame.h"
#include "dialogs/runner.h"
#include "dialogs/probe_math.h"
#include "dialogs/probes.h"
#include "link/exchange.h"
#include "link/link.h"
#include "protocol/commands.h"
#include "protocol/parse.h"
#include "resources/ids.h"

namespace {

struct DigitizeState {
    DialogFrame Frame;
    bool Sphere;
    PointCount Points;
    int32_t BitmapId;  // the picture shown now
};

constexpr int32_t kCaptured[3] = {IDC_DIGITIZE_POINT_X, IDC_DIGITIZE_POINT_Y, IDC_DIGITIZE_POINT_Z};
constexpr int32_t kLabels[3] = {IDS_LABEL_X, IDS_LABEL_Y, IDS_LABEL_Z};
constexpr uint32_t kCalibrationFaultBits = 0x3F;
constexpr size_t kStringSize = 200;

// The controls of the probes dialog a calibration disables until its
// answer comes, in this order.
constexpr int32_t kHeldDuringCalibration[] = {
    IDC_PROBES_SINGLE_HOLE, IDC_PROBES_SPHERE,  IDC_PROBES_ENTER_LENGTH, IDC_PROBES_DIAMETER,
    IDC_PROBES_CALIBRATION_ERROR, IDC_PROBES_POINT, IDC_PROBES_BALL,   IDC_PROBES_CUSTOM1,
    IDC_PROBES_CUSTOM2,     IDOK,               IDHELP,                  IDC_PROBES_OFFSET_X,
    IDC_PROBES_OFFSET_Y,    IDC_PROBES_OFFSET_Z,
};

void SetString(HWND window, int32_t id, uint32_t stringId)
{
    char text[kStringSize];
    LoadResString(stringId, text, sizeof text);
    if (id == 0)
        SetWindowTextA(window, text);
    else
        SetDlgItemTextA(window, id, text);
}

void DrawOverviewBitmap(HWND dialog, int32_t bitmapId)
{
    HBITMAP bitmap = LoadBitmapA(ModuleInstance, MAKEINTRESOURCEA(bitmapId));
    if (!bitmap)
        return;
    HDC screen = GetDC(dialog);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ previous = memory ? SelectObject(memory, bitmap) : nullptr;
    RECT frame = {};
    GetWindowRect(GetDlgItem(dialog, IDC_DIGITIZE_PICTURE), &frame);
    const int w = frame.right - frame.left;
    const int h = frame.bottom - frame.top;
    POINT corner = {frame.left, frame.top};
    ScreenToClient(dialog, &corner);
    if (previous) {
        constexpr int kSide = 144;
        BitBlt(screen, corner.x + 4, corner.y + 4, w - 8, h - 8, nullptr, 0, 0, WHITENESS);
        BitBlt(screen, corner.x + (w - kSide) / 2, corner.y + (h - kSide) / 2, kSide, kSide, memory,
               0, 0, SRCCOPY);
        SelectObject(memory, previous);
    }
    ReleaseDC(dialog, screen);
    if (memory)
        DeleteDC(memory);
    DeleteObject(bitmap);
}

void ShowCapturedPoint(HWND dialog)
{
    const ArmSample sample = ReadSample();
    const double coordinates[3] = {sample.X, sample.Y, sample.Z};
    for (int axis = 0; axis < 3; ++axis) {
        char label[16], text[64];
        LoadResString(kLabels[axis], label, sizeof label);
        FormatCaptured(text, sizeof text, label, coordinates[axis]);
        SetDlgItemTextA(dialog, kCaptured[axis], text);
    }
}

// The calibration command goes out, the probes dialog's controls wait for
// its answer, and the dialog ends. The receiver is blocked in the poke that
// brought us here, so the poll in flight cannot be collected: the borrow
// ends when the watchdog abandons it, and nothing here waits for the
// receiver itself.
void Finish(HWND dialog, const char *command, cmm::Command kind)
{
    const cmm::CommandEntry &entry = cmm::Entry(kind);
    int32_t sent = 0;
    {
        LinkBorrow borrow;
        sent = borrow.Send({command, entry.ReplyLength, entry.TimeoutMs, OnCalibrationReply});
    }
    if (!sent) {
        // Nothing went out (the link was not free, or the port is closed),
        // so no answer will come: the probes dialog stays as it was, as
        // after a cancel.
        EndFrameDialog(dialog, 0);
        return;
    }
    if (HWND parent = GetParent(dialog))
        for (int32_t id : kHeldDuringCalibration)
            Enable(parent, id, false);
    EndFrameDialog(dialog, 1);
}

void FinishSphere(HWND dialog)
{
    const ArmInfo info = ReadArmInfo();
    const DriverSettings settings = ReadSettings();
    const int32_t probe = info.CurrentProbe >= 0 && info.CurrentProbe <= 3 ? info.CurrentProbe : 0;
    char command[32];
    SphereCommand(command, sizeof command, settings.ProbeDiameter[probe], info.UnitScale);
    Finish(dialog, command, cmm::Command::Sphere);
}

void FinishHole(HWND dialog)
{
    MessageBeep(MB_OK);
    DigitizeWindow = nullptr;
    Finish(dialog, cmm::Entry(cmm::Command::Hole).Format, cmm::Command::Hole);
}

// A button edge of the sample that raised the poke.
BOOL OnButtons(HWND dialog, DigitizeState &state)
{
    const PointStep step = StepPoint(state.Points, FrontPressed.load() != 0, BackPressed.load() != 0);
    if (step == PointStep::None)
        return FALSE;
    if (step == PointStep::Taken) {
        SetString(dialog, IDC_DIGITIZE_BUTTONS, IDS_DIGITIZE_CONFIRM_POINT);
        ShowCapturedPoint(dialog);
        return TRUE;
    }
    char count[16];
    std::snprintf(count, sizeof count, "%d", static_cast<int>(state.Points.Count));
    SetDlgItemTextA(dialog, IDC_DIGITIZE_COUNT, count);
    for (int32_t id : kCaptured)
        SetDlgItemTextA(dialog, id, "");
    SetString(dialog, IDC_DIGITIZE_BUTTONS, IDS_DIGITIZE_NEXT_POINT);
    if (state.Sphere) {
        if (state.Points.Count == kSpherePoints)
            FinishSphere(dialog);
    } else if (state.Points.Count == kHoleHalfPoints) {
        SetString(dialog, IDC_DIGITIZE_STEP, IDS_HOLE_STEP_SWIVEL);
        MessageBeep(MB_OK);
        state.BitmapId = IDB_HOLE_SWIVELLED;
        InvalidateRect(dialog, nullptr, FALSE);
    } else if (state.Points.Count == kHolePoints) {
        FinishHole(dialog);
    }
    return TRUE;
}

void StartUp(HWND dialog, DigitizeState &state)
{
    state.Points = {};
    if (state.Sphere) {
        state.BitmapId = IDB_SPHERE_CALIBRATION;
        SetString(dialog, 0, IDS_SPHERE_CAPTION);
        SetString(dialog, IDC_DIGITIZE_OVERVIEW, IDS_SPHERE_OVERVIEW);
        SetString(dialog, IDC_DIGITIZE_STEP, IDS_SPHERE_STEP);
    } else {
        state.BitmapId = IDB_HOLE_FIRST_SIDE;
        SetString(dialog, 0, IDS_HOLE_CAPTION);
        SetString(dialog, IDC_DIGITIZE_OVERVIEW, IDS_HOLE_OVERVIEW);
        SetString(dialog, IDC_DIGITIZE_STEP, IDS_HOLE_STEP_FIRST);
    }
    SetString(dialog, IDC_DIGITIZE_BUTTONS, IDS_DIGITIZE_FIRST_POINT);
}

BOOL OpenHole(HWND dialog, DialogFrame &frame)
{
    StartUp(dialog, StateOf<DigitizeState>(frame));
    return FALSE;
}

BOOL OpenSphere(HWND dialog, DialogFrame &frame)
{
    DigitizeState &state = StateOf<DigitizeState>(frame);
    state.Sphere = true;
    StartUp(dialog, state);
    return FALSE;
}

INT_PTR DigitizeMessage(HWND dialog, DialogFrame &frame, UINT message, WPARAM, LPARAM)
{
    DigitizeState &state = StateOf<DigitizeState>(frame);
    switch (message) {
    case WM_PAINT:
        DrawOverviewBitmap(dialog, state.BitmapId);
        return FALSE;  // the default painting follows
    case WM_TIMER:
        return OnButtons(dialog, state);
    }
    return FALSE;
}

}  // namespace

// The sample handler pokes the dialog while DigitizeWindow names it: no poke
// reaches one that has taken its way out.
const DialogKind HoleDialog = MakeDialogKind<DigitizeState>(
    {OpenHole, EndOnOk<1>, DigitizeMessage, nullptr, nullptr, nullptr}, 0, &DigitizeWindow);
const DialogKind SphereDialog = MakeDialogKind<DigitizeState>(
    {OpenSphere, EndOnOk<1>, DigitizeMessage, nullptr, nullptr, nullptr}, 0, &DigitizeWindow);

int32_t OnCalibrationReply(char *reply)
{
    cmm::CalibrationReply outcome;
    const int fields = cmm::ParseCalibrationReply(reply, &outcome);
    const uint32_t status = outcome.Status;
    // Without even a status (an empty reply after a line error) the records
    // keep what they hold.
    if (fields >= 0) {
        UpdateSample([status](ArmSample &sample) { sample.Status = status; });
        if (status & kCalibrationFaultBits) {
            UpdateSample([](ArmSample &sample) { sample.Flags |= CMM_SAMPLE_FAULT; });
            ShowControllerError(OwnerWindow.load(), status);
        } else if (fields == 4) {
            // A reply cut short stores nothing: half a calibration would be
            // worse than the previous one.
            UpdateArmInfo([&outcome](ArmInfo &info) {
                const float scale = ReportsBaseUnits(info.ControllerVersion) ? info.UnitScale : 1.0f;
                const int32_t probe = info.CurrentProbe;
                info.CalibrationError = outcome.Error * scale;
                if (probe >= 0 && probe <= 3)
                    for (int axis = 0; axis < 3; ++axis)
                        info.ProbeTips[probe][axis] = outcome.Tip[axis] * scale;
            });
        }
    }
    // After a failure too: the probes dialog comes back with the values kept.
    if (HWND probes = ProbesWindow.load())
        PostMessageA(probes, kCalibrationArrived, 0, 0);
    return 1;
}
