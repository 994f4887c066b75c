// The watchdog: the thread that ends an exchange whose reply did not come
// in time (re-issued, abandoned while the host owns the link, or completed
// with what arrived in terminal mode), and that tends a port which has
// gone until it is back.
#include "link/completion.h"

namespace {

constexpr DWORD kWatchdogWaitMs = 500;
// How long past the time-out the watchdog leaves an exchange to the
// receiver's read, which hands it back at the time-out itself.
constexpr uint32_t kHandBackGraceMs = 500;

// Terminal mode: the exchange ends with whatever has arrived.
bool CompleteWithWhatArrived(const PendingSnapshot &pending)
{
    const uint32_t queued = QueuedRxBytes();
    LINK_TRACE("terminal time-out: %u of %u bytes", queued, pending.ReplyLength);
    return HandOverReply(pending, nullptr, 0, queued, false);
}

// A lost reply: purge, deliver the previous sample marked stale, send the
// command again; abandon it while the host owns the link.
bool ReissueLostReply(const PendingSnapshot &pending)
{
    // The receiver stays out of the purge: it parks, as for any hold.
    SuspendCommThreads();
    ResetEvent(PortFreeEvent.load());
    HANDLE port = PortHandle.load();
    const bool gone = PortGone(port);
    if (ThreadsRunning.load() == 1 && port && !gone) {
        Comm.PurgeComm(port, kPurgeAll);
        Comm.SetCommMask(port, 0);  // ends the receiver's pending wait
        Comm.SetCommMask(port, EV_RXCHAR);
    }
    ResumeCommThreads();

    const bool hostBusy = HostBusy.load() != 0;
    if (!hostBusy && !ReportReplyLost()) {
        LinkFault("delivery target not writable");
        return false;
    }
    if (gone) {
        ReportPortLost();  // the port stays taken: TendLostPort owns it now
        return true;
    }
    SetEvent(PortFreeEvent.load());
    if (hostBusy || !ThreadsRunning.load()) {
        LINK_TRACE("time-out of %s abandoned", pending.Command);
        return true;  // ReplyPending is already 0: the claim cleared it
    }
    if (!pending.Whole) {
        // Only the first 127 characters were kept; sending those would be
        // another command. The stream goes on with the next poll.
        LINK_TRACE("time-out of a long command: not re-sent");
        RequestNextPoll();
        return true;
    }
    LINK_TRACE("time-out: re-issue %s", pending.Command);
    SendCommand(pending.Command, pending.ReplyLength, pending.TimeoutMs, pending.Handler);
    return true;
}

bool PortOwned()
{
    return WaitForSingleObject(PortFreeEvent.load(), 0) == WAIT_TIMEOUT;
}

constexpr DWORD kReopenEveryMs = 250;
constexpr DWORD kLostStaleEveryMs = 1000;  // a poll's time-out, as a silence gives

// The watchdog's round while the port is away: try to reopen it, and keep
// the host's sample coming, marked stale, about every second. The port
// stays taken meanwhile, so no exchange writes to the dead handle. False:
// the link has been shut down.
bool TendLostPort(DWORD *lastStale, DWORD *lastTry)
{
    const DWORD now = GetTickCount();
    if (now - *lastTry >= kReopenEveryMs) {
        *lastTry = now;
        if (ReopenLostPort()) {
            PortLost = 0;
            SetEvent(PortFreeEvent.load());
            if (!HostBusy.load())
                RequestNextPoll();
            return true;
        }
    }
    if (now - *lastStale >= kLostStaleEveryMs) {
        *lastStale = now;
        if (!HostBusy.load() && !ReportReplyLost()) {
            LinkFault("delivery target not writable");
            return false;
        }
    }
    WaitOnWake(WatchdogWakeEvent, kReopenEveryMs);
    return true;
}

}  // namespace

DWORD WatchdogLoop()
{
    bool ok = true;
    DWORD lastStale = 0, lastTry = 0;
    bool wasLost = false;
    while (ok && ThreadsRunning.load()) {
        ParkIfAsked();
        if (!PortOpen.load()) {
            WaitOnWake(WatchdogWakeEvent, kNoPortPollMs);
            continue;
        }
        if (PortLost.load()) {
            if (!wasLost)  // the report came with the last stale sample
                lastStale = lastTry = GetTickCount();
            wasLost = true;
            ok = TendLostPort(&lastStale, &lastTry);
            continue;
        }
        wasLost = false;
        // Instead of re-testing a free port without pause, the watchdog
        // sleeps until the armed exchange is due, at most 500 ms, and is
        // woken early when SendCommand arms a new one.
        DWORD waitMs = kWatchdogWaitMs;
        PendingExchange armed;
        if (PortOwned() && ReplyAwaited() &&
            (ReadPublished(Pending, &armed), armed.ReplyLength != 0)) {
            const uint32_t elapsed = ElapsedSinceSend();
            const uint32_t limit = armed.TimeoutMs;
            if (elapsed > limit && ThreadsRunning.load() == 1 &&
                ReplyPending.load() == kReplyBeingRead) {
                // The receiver's read hands the exchange back at the time-out
                // and wakes the watchdog; should it not, the watchdog ends
                // that read and takes the exchange itself.
                if (elapsed <= limit + kHandBackGraceMs) {
                    WaitOnWake(WatchdogWakeEvent, 10);
                    continue;
                }
                int32_t reading = kReplyBeingRead;
                if (ReplyPending.compare_exchange_strong(reading, 1))
                    if (HANDLE port = PortHandle.load())
                        Comm.CancelIoEx(port, nullptr);
            }
            if (elapsed > limit && ThreadsRunning.load() == 1) {
                // Read before the claim: a terminal that closes with its
                // exchange pending leaves terminal mode on until that
                // exchange has ended, and this one is then ended as such.
                const bool terminal = TerminalMode.load() != 0;
                PendingSnapshot pending;
                if (ReadPendingExchange(pending) && ClaimPendingExchange(pending))
                    ok = terminal ? CompleteWithWhatArrived(pending) : ReissueLostReply(pending);
                continue;
            }
            if (limit - elapsed < waitMs)
                waitMs = limit - elapsed + 1;
        }
        WaitOnWake(WatchdogWakeEvent, waitMs);
    }
    return 1;
}

