// The statistics dialog: the controller's nine counters about its data
// capture and its serial link, read with `_G STATS` at opening and again
// every kStatsRefreshMs while it is open. Opened only by the diagnostics
// dialog's Statistics button, which gives the link back meanwhile.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "dialogs/runner.h"
#include "link/publication.h"
#include "protocol/parse.h"

// The dialog's kind for the runner (runner.h): its result is 0; OK is its
// only way out.
extern const DialogKind StatisticsDialog;

// The last statistics reply, kept between openings (zeros at attach): the
// reply handler writes it on the receiver thread, the dialog reads it on
// the host's once StatsEvent is set.
extern Published<cmm::StatsReply> StatsRecord;

// Set by the statistics reply's handler once StatsRecord holds the answer;
// created at attach, closed at detach.
extern std::atomic<HANDLE> StatsEvent;

// The ReplyHandler of `_G STATS`, on the receiver thread: the fields the
// reply holds replace those of StatsRecord, then StatsEvent is set.
int32_t OnStatsReply(char *reply);

// How often an open dialog asks for the counters again.
constexpr uint32_t kStatsRefreshMs = 1000;
