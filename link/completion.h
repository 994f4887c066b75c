// The steps of an exchange's completion that the receiver and the watchdog
// share: the time since the send, their waits (each a place to park), the
// fault that ends the link, and the one hand-over of a collected reply to
// its handler. Private to the two threads' files.
#pragma once

#include "link/link.h"

// A thread without a port looks again this often (OpenPort wakes it).
constexpr DWORD kNoPortPollMs = 250;
// The longest reply handed over: more than any queue holds.
constexpr uint32_t kMaxReplyRead = 65536;

// The time since the send, by the watchdog's rule for a wrapped counter:
// the send tick is moved to the smaller of its complement and now, so the
// time-out still fires, later than without the wrap.
uint32_t ElapsedSinceSend();

// What a fault handler would have done: the link goes down, and the
// thread that found it ends.
void LinkFault(const char *what);

// A wait of either thread on its wake event (a plain sleep without one),
// parking before and after it when a hold asks. True when woken.
bool WaitOnWake(const std::atomic<HANDLE> &wake, DWORD ms);

// Hands the reply of the claimed exchange pending to its handler: the got
// bytes already read at have, then queued bytes still in the port's queue;
// a reply that a line error spoiled goes over empty. The handler is cleared
// from the record first, and the port passes to the next poll before the
// handler runs. False: the handler could not be called safely and the link
// has been shut down.
bool HandOverReply(const PendingSnapshot &pending, const char *have, uint32_t got,
                   uint32_t queued, bool spoiled);
