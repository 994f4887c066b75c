// The statistics dialog. Its exchange is the one host exchange, with the
// 5-byte wait: the receiver hands the handler what is queued as soon as the
// first bytes are in, and the handler keeps only whole fields. The refresh
// never waits long on the host's thread: while a request is unanswered
// (the watchdog re-issues it) no other goes out.
#include "dialogs/statistics.h"

#include <cstring>

#include "dialogs/dialogs.h"
#include "dialogs/frame.h"
#include "dialogs/readouts.h"
#include "link/exchange.h"
#include "link/link.h"
#include "protocol/commands.h"
#include "resources/ids.h"

Published<cmm::StatsReply> StatsRecord;
std::atomic<HANDLE> StatsEvent;

namespace {

constexpr UINT_PTR kRefreshTimer = 9;
// The opening waits as long for the first answer; a refresh only briefly,
// and shows what came at the next tick when the answer is later.
constexpr DWORD kOpeningWaitMs = 1000;
constexpr DWORD kRefreshWaitMs = 250;

struct StatisticsState {
    DialogFrame Frame;
    int32_t Awaiting;  // 1 while the last request is unanswered
    char Shown[cmm::kStatsCounters][16];
};

// One request, then up to waitMs for its answer.
void Request(StatisticsState &state, DWORD waitMs)
{
    const cmm::CommandEntry &stats = cmm::Entry(cmm::Command::Stats);
    HANDLE answered = StatsEvent.load();
    ResetEvent(answered);
    // Nothing sent (no port): nothing awaited, the next tick tries again.
    state.Awaiting = DialogExchange({stats.Format, stats.ReplyLength, stats.TimeoutMs, OnStatsReply},
                                    AfterExchange::RestartStream) > 0;
    if (state.Awaiting && WaitForSingleObject(answered, waitMs) == WAIT_OBJECT_0) {
        ResetEvent(answered);
        state.Awaiting = 0;
    }
}

// The counters as last received; a static is rewritten only when its text
// changes, so the figures do not flicker at every refresh.
void ShowCounters(HWND dialog, StatisticsState &state)
{
    const cmm::StatsReply stats = ReadPublished(StatsRecord);
    for (int32_t k = 0; k < cmm::kStatsCounters; ++k) {
        char text[16];
        FormatStatsFigure(text, sizeof text, k, stats.Counters[k]);
        if (std::strcmp(text, state.Shown[k]) == 0)
            continue;
        std::memcpy(state.Shown[k], text, sizeof text);
        SetDlgItemTextA(dialog, IDC_STATS_CAPTURE_COUNT + k, text);
    }
}

void ReadStatistics(HWND dialog, StatisticsState &state)
{
    Request(state, kOpeningWaitMs);
    ShowCounters(dialog, state);
    StartDialogTimer(dialog, kRefreshTimer, kStatsRefreshMs);
}

void Refresh(HWND dialog, StatisticsState &state)
{
    if (state.Awaiting && WaitForSingleObject(StatsEvent.load(), 0) != WAIT_OBJECT_0)
        return;
    Request(state, kRefreshWaitMs);
    ShowCounters(dialog, state);
}

INT_PTR CALLBACK StatsDisplayProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        if (StatisticsState *state = KeepDialogState<StatisticsState>(dialog, lparam))
            ReadStatistics(dialog, *state);
        return TRUE;
    }
    StatisticsState *state = DialogState<StatisticsState>(dialog);
    if (!state)
        return FALSE;
    switch (message) {
    case WM_TIMER:
        if (wparam == kRefreshTimer)
            Refresh(dialog, *state);
        return FALSE;
    case WM_DESTROY:
        StopDialogTimers(dialog);
        return FALSE;
    case WM_COMMAND:
        // OK is the only way out: Esc and the close box send Cancel, which
        // is ignored.
        if (LOWORD(wparam) == IDOK) {
            EndFrameDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

int32_t RunStatisticsDialog(HWND parent)
{
    StatisticsState state = {};
    return static_cast<int32_t>(DialogBoxParamA(ModuleInstance, IDD_STATS, parent, StatsDisplayProc,
                                                reinterpret_cast<LPARAM>(&state)));
}

int32_t OnStatsReply(char *reply)
{
    UpdatePublished(StatsRecord, [reply](cmm::StatsReply &stats) { cmm::ParseStatsReply(reply, &stats); });
    return SetEvent(StatsEvent.load()) ? 1 : 0;
}
