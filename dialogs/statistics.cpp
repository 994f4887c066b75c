// The statistics dialog. Its exchange is the one host exchange, with the
// 5-byte wait: the receiver hands the handler what is queued as soon as the
// first bytes are in, and the handler keeps only whole fields. The refresh
// never waits long on the host's thread: while a request is unanswered
// (the watchdog re-issues it) no other goes out.
#include "dialogs/statistics.h"

#include <cstring>

#include "dialogs/frame.h"
#include "dialogs/runner.h"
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

BOOL OpenStatistics(HWND dialog, DialogFrame &frame)
{
    StatisticsState &state = StateOf<StatisticsState>(frame);
    Request(state, kOpeningWaitMs);
    ShowCounters(dialog, state);
    StartDialogTimer(dialog, kRefreshTimer, kStatsRefreshMs);
    return TRUE;
}

INT_PTR StatisticsMessage(HWND dialog, DialogFrame &frame, UINT message, WPARAM wparam, LPARAM)
{
    StatisticsState &state = StateOf<StatisticsState>(frame);
    if (message != WM_TIMER || wparam != kRefreshTimer)
        return FALSE;
    if (state.Awaiting && WaitForSingleObject(StatsEvent.load(), 0) != WAIT_OBJECT_0)
        return FALSE;
    Request(state, kRefreshWaitMs);
    ShowCounters(dialog, state);
    return FALSE;
}

}  // namespace

// OK is the only way out: Esc and the close box send Cancel, which is
// ignored.
const DialogKind StatisticsDialog = MakeDialogKind<StatisticsState>(
    {OpenStatistics, EndOnOk<0>, StatisticsMessage, nullptr, nullptr, nullptr}, kCancelIgnored);

int32_t OnStatsReply(char *reply)
{
    UpdatePublished(StatsRecord, [reply](cmm::StatsReply &stats) { cmm::ParseStatsReply(reply, &stats); });
    return SetEvent(StatsEvent.load()) ? 1 : 0;
}
