// The steps of completion shared by the receiver and the watchdog.
#include "link/completion.h"

#include <cstdlib>
#include <cstring>

uint32_t ElapsedSinceSend()
{
    const uint32_t now = LinkTicks();
    uint32_t sent = CommandSentTick.load();
    if (now < sent) {
        uint32_t moved = ~sent < now ? ~sent : now;
        // Lost only to a new send, whose own tick then counts.
        CommandSentTick.compare_exchange_strong(sent, moved);
        sent = CommandSentTick.load();
    }
    return now - sent;
}


void LinkFault(const char *what)
{
    LINK_TRACE("fault: %s; link shut down", what);
    ShutdownLink();
}

bool WaitOnWake(const std::atomic<HANDLE> &wake, DWORD ms)
{
    ParkIfAsked();
    HANDLE event = wake.load();
    bool woken = false;
    if (event)
        woken = WaitForSingleObject(event, ms) == WAIT_OBJECT_0;
    else
        Sleep(ms);
    ParkIfAsked();
    return woken;
}


namespace {

// Hands a collected reply to its handler. False: the handler could not be
// called safely and the link has been shut down.
bool CallHandler(ReplyHandler handler, char *reply)
{
    if (!handler)
        return true;
    if (!IsDriverCode(reinterpret_cast<const void *>(handler))) {
        LinkFault("reply handler outside the driver's code");
        return false;
    }
    MarkInHandler(true);
    handler(reply);
    MarkInHandler(false);
    return true;
}

constexpr DWORD kQuietLineMs = 3;
constexpr DWORD kQuietLineBoundMs = 100;

// Waits, with the port held, until nothing more has arrived for a few
// milliseconds (at most 100 ms): the next send's purge then takes the rest
// of what was on the line.
void AwaitQuietLine()
{
    const DWORD start = GetTickCount();
    uint32_t before = QueuedRxBytes();
    while (GetTickCount() - start < kQuietLineBoundMs) {
        Sleep(kQuietLineMs);
        const uint32_t now = QueuedRxBytes();
        if (now == before)
            break;
        before = now;
    }
    LINK_TRACE("line resynchronised after %lu ms", static_cast<unsigned long>(GetTickCount() - start));
}

}  // namespace

bool HandOverReply(const PendingSnapshot &pending, const char *have, uint32_t got,
                   uint32_t queued, bool spoiled)
{
    if (got > kMaxReplyRead)
        got = kMaxReplyRead;
    if (queued > kMaxReplyRead - got)
        queued = kMaxReplyRead - got;
    char *reply = static_cast<char *>(std::calloc(got + queued + 2, 1));
    if (!reply) {
        // The unread reply is purged by the next poll's send.
        SetEvent(PortFreeEvent.load());
        RequestNextPoll();
        return true;
    }
    UpdatePublished(Pending, [](PendingExchange &record) { record.Handler = nullptr; });
    uint32_t count = 0;
    if (!spoiled) {
        std::memcpy(reply, have, got);
        count = got + (queued ? ReadPort(reply + got, queued) : 0);
    }
    LINK_TRACE("reply of %u bytes (%u awaited)%s", count, pending.ReplyLength,
               spoiled ? ", line error" : "");
    if (LineResync.exchange(0))
        AwaitQuietLine();
    FreePortAndPoll();
    const bool ok = CallHandler(pending.Handler, reply);
    std::free(reply);
    return ok;
}
