// The diagnostics display. It holds the link: the communication threads
// are suspended and this, the host's thread, sends `_O` and reads the report
// itself at every tick, blocking until the report is in (bounded), so the
// display refreshes at the controller's answer rate. Every way out (Close,
// Esc, the close box, the owner's window destroyed) gives the link back.
#include "dialogs/diagnostics.h"

#include <cstring>

#include "arm/arm.h"
#include "dialogs/frame.h"
#include "dialogs/runner.h"
#include "dialogs/readouts.h"
#include "dialogs/statistics.h"
#include "link/exchange.h"
#include "link/link.h"
#include "protocol/commands.h"
#include "protocol/formats.h"
#include "protocol/parse.h"
#include "resources/ids.h"

namespace {

constexpr UINT_PTR kPollTimer = 8;
constexpr UINT kPollPeriodMs = 10;
constexpr size_t kReportBuffer = 512;
// A report is read when whole; its bytes get this long, plus their time on
// the line, to arrive.
constexpr DWORD kReportWaitMs = 200;
// At opening, a six-axis report (129 bytes) is known to be over when no
// byte has followed it for this long: a seven-axis one would go on at once.
constexpr DWORD kReportQuietMs = 100;

// Shown, once a seven-axis arm is seen, for the life of the dialog.
constexpr int32_t kSeventhAxis[] = {IDC_DIAG_ANGLE7_LABEL, IDC_DIAG_ANGLE7};

struct DiagnosticsState {
    DialogFrame Frame;
    int32_t Holds;      // 1 while this dialog holds the link
    int32_t AxisCount;  // 6 or 7, detected from the first report
    DiagShown Shown;
};

// The time n bytes take on the line at its speed, in milliseconds.
DWORD LineTimeMs(uint32_t n)
{
    const uint32_t rate = ReadLineSettings().BaudRate;
    const uint32_t baud = rate ? rate : 9600;
    return static_cast<DWORD>((n * 10u * 1000u + baud - 1) / baud);
}

// Waits until at least wanted bytes are queued or the bound passes; the
// bytes queued then.
uint32_t WaitForQueued(uint32_t wanted, DWORD boundMs)
{
    const DWORD start = GetTickCount();
    uint32_t queued = QueuedRxBytes();
    while (queued < wanted && GetTickCount() - start < boundMs) {
        Sleep(1);
        queued = QueuedRxBytes();
    }
    return queued;
}

uint32_t ReportLength(const DiagnosticsState &state)
{
    return static_cast<uint32_t>(state.AxisCount == 7 ? cmm::kAngleReplyLength7 : cmm::kAngleReplyLength6);
}

// The first report tells six from seven axes; then the timer starts. With
// no report the dialog stays empty until it is closed.
int32_t DetectAxisCount(HWND dialog, DiagnosticsState &state)
{
    state.AxisCount = 6;
    const uint32_t six = cmm::kAngleReplyLength6, seven = cmm::kAngleReplyLength7;
    const DWORD start = GetTickCount();
    const DWORD bound = ReplyTimeout() + kReportWaitMs;
    uint32_t queued = QueuedRxBytes(), before = queued;
    DWORD since = start;
    while (queued < seven && GetTickCount() - start < bound) {
        if (queued >= six && GetTickCount() - since >= kReportQuietMs)
            break;
        Sleep(1);
        queued = QueuedRxBytes();
        if (queued != before) {
            before = queued;
            since = GetTickCount();
        }
    }
    if (queued < six) {
        DIALOG_TRACE("diagnostics: no angle report (%u bytes)", queued);
        return 0;
    }
    char report[kReportBuffer] = {};
    ReadPort(report, kReportBuffer - 1);
    // Stray bytes before the report do not count towards its line.
    const size_t from = cmm::AngleMarkerOffset(report, kReportBuffer - 1);
    if (from < kReportBuffer - 1 && cmm::AngleReportAxes(report + from) == 7) {
        state.AxisCount = 7;
        for (int32_t id : kSeventhAxis) {
            Enable(dialog, id, true);
            ShowWindow(GetDlgItem(dialog, id), SW_SHOW);
        }
    }
    DIALOG_TRACE("diagnostics: %d axes", static_cast<int>(state.AxisCount));
    return StartDialogTimer(dialog, kPollTimer, kPollPeriodMs);
}

// Takes the link and asks for the first report.
void TakeLink(HWND dialog, DiagnosticsState &state)
{
    state.Holds = HoldLink();
    if (!state.Holds) {
        DIALOG_ERROR("diagnostics: the link is held already");
        return;
    }
    SendHeldCommand(cmm::Entry(cmm::Command::Angles).Format);
    DetectAxisCount(dialog, state);
}

void GiveLinkBack(HWND dialog, DiagnosticsState &state)
{
    StopDialogTimer(dialog, kPollTimer);
    if (!state.Holds)
        return;
    state.Holds = 0;
    WaitCursor wait;
    ReleaseLink();
}

// One report, read whole and shown. A report that does not begin with its
// marker is realigned on the first "H" or "U" and completed from the port.
// 1 when it was shown; 0 changes nothing, and the next tick tries again.
int32_t ReadAngleReport(HWND dialog, DiagnosticsState &state)
{
    const uint32_t n = ReportLength(state);
    const DWORD bound = kReportWaitMs + LineTimeMs(n);
    if (WaitForQueued(n, bound) < n)
        return 0;
    char report[kReportBuffer] = {};
    if (ReadPort(report, n) != n)
        return 0;
    const size_t from = cmm::AngleMarkerOffset(report, n);
    if (from == n)
        return 0;
    if (from > 0) {
        const size_t kept = n - from;
        std::memmove(report, report + from, kept);
        std::memset(report + kept, 0, kReportBuffer - kept);
        const uint32_t missing = static_cast<uint32_t>(from);
        WaitForQueued(missing, kReportWaitMs + LineTimeMs(missing));
        ReadPort(report + kept, missing);
    }
    cmm::AngleReply reply;
    const int fields = cmm::ParseAngleReply(report, state.AxisCount, &reply);
    if (fields < (state.AxisCount == 7 ? cmm::kAngleFields7 : cmm::kAngleFields6))
        return 0;
    DiagChanges changes;
    StepDiagnostics(state.Shown, reply, state.AxisCount, &changes);
    for (int32_t i = 0; i < changes.Count; ++i)
        SetDlgItemTextA(dialog, changes.Texts[i].Control, changes.Texts[i].Text);
    if (changes.Back >= 0)
        Enable(dialog, IDC_DIAG_BACK, changes.Back != 0);
    if (changes.Front >= 0)
        Enable(dialog, IDC_DIAG_FRONT, changes.Front != 0);
    return 1;
}

void PollAngles(HWND dialog, DiagnosticsState &state)
{
    if (!state.Holds)
        return;
    // The send purges the port: a late or broken report does not carry over.
    SendHeldCommand(cmm::Entry(cmm::Command::Angles).Format);
    ReadAngleReport(dialog, state);
}

BOOL OpenDiagnostics(HWND dialog, DialogFrame &frame)
{
    DiagnosticsState &state = StateOf<DiagnosticsState>(frame);
    TakeLink(dialog, state);
    if (ReadArmInfo().ControllerVersion < kFirstStatsVersion)
        Enable(dialog, IDC_DIAG_STATISTICS, false);
    return TRUE;
}

// The statistics dialog runs with the link given back to the stream; the
// axis count is detected anew afterwards. A dialog destroyed meanwhile (its
// owner went away) takes nothing back.
void OpenStatistics(HWND dialog, DiagnosticsState &state)
{
    GiveLinkBack(dialog, state);
    RunFrameDialog(dialog, IDD_STATS, StatisticsDialog);
    if (!IsWindow(dialog))
        return;
    WaitCursor wait;
    TakeLink(dialog, state);
}

INT_PTR DiagnosticsMessage(HWND dialog, DialogFrame &frame, UINT message, WPARAM, LPARAM)
{
    if (message == WM_TIMER)
        PollAngles(dialog, StateOf<DiagnosticsState>(frame));
    return FALSE;
}

INT_PTR DiagnosticsCommand(HWND dialog, DialogFrame &frame, int32_t id)
{
    if (id == IDC_DIAG_STATISTICS)
        OpenStatistics(dialog, StateOf<DiagnosticsState>(frame));
    return FALSE;
}

// Close, Esc, the close box and the owner's window destroyed alike.
void LeaveDiagnostics(HWND dialog, DialogFrame &frame)
{
    GiveLinkBack(dialog, StateOf<DiagnosticsState>(frame));
}

// A way out that no message announced still gives the link back.
void DiagnosticsEnded(DialogFrame &frame)
{
    DiagnosticsState &state = StateOf<DiagnosticsState>(frame);
    if (state.Holds) {
        state.Holds = 0;
        ReleaseLink();
    }
}

}  // namespace

const DialogKind DiagnosticsDialog = MakeDialogKind<DiagnosticsState>(
    {OpenDiagnostics, DiagnosticsCommand, DiagnosticsMessage, nullptr, LeaveDiagnostics, DiagnosticsEnded});
