// The command transport: SendCommand takes the port, writes one command and
// arms the pending exchange that the receiver or the watchdog completes.
// The pending record is published under a serial so that no reader takes a
// half-written one, and an exchange is completed by whoever claims it first.
#include <cstring>
#include <initializer_list>

#include "link/link.h"

TickSource LinkTicks = GetTickCount;

namespace {

std::atomic<int32_t (*)()> RequestNextHook;
std::atomic<bool (*)()> ReplyLostHook;
std::atomic<ReplyHandler> ArmInfoHook;

}  // namespace

void SetStreamHooks(const StreamHooks &hooks)
{
    RequestNextHook = hooks.RequestNext;
    ReplyLostHook = hooks.ReplyLost;
    ArmInfoHook = hooks.ArmInfoReply;
}

int32_t RequestNextPoll()
{
    auto hook = RequestNextHook.load();
    return hook ? hook() : 0;
}

bool ReportReplyLost()
{
    auto hook = ReplyLostHook.load();
    return hook ? hook() : true;
}

ReplyHandler ArmInfoHandler()
{
    return ArmInfoHook.load();
}

namespace {

constexpr DWORD kPortWaitMs = 3000;
constexpr size_t kCommandRoom = sizeof(PendingExchange::Command);

// Held only around "is PortFreeEvent signalled? then reset it", which makes
// that pair indivisible among the callers of TakePort.
std::atomic<int32_t> PortTakeGate;

// A communication thread waits for the port in slices of this: a hold
// asked meanwhile parks it between two of them.
constexpr DWORD kTakeSliceMs = 50;

// The thread that keeps the taken port for its own next send, or 0.
std::atomic<DWORD> PortHeldFor;

bool TakePort(DWORD timeoutMs)
{
    const DWORD me = GetCurrentThreadId();
    DWORD self = me;
    if (PortHeldFor.compare_exchange_strong(self, 0))
        return true;
    // A communication thread waits in slices: a hold asked meanwhile parks
    // it here, before it takes the port that the holder is waiting for.
    const bool commThread = me == ReceiverThreadId.load() || me == WatchdogThreadId.load();
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD spent = GetTickCount() - start;
        DWORD left = spent < timeoutMs ? timeoutMs - spent : 0;
        const DWORD slice = commThread && left > kTakeSliceMs ? kTakeSliceMs : left;
        const DWORD waited = WaitForSingleObject(PortFreeEvent.load(), slice);
        if (waited == WAIT_TIMEOUT && slice < left) {
            ParkIfAsked();
            continue;
        }
        if (waited != WAIT_OBJECT_0)
            return false;
        if (PortTakeGate.exchange(1) != 0) {
            Sleep(1);  // another caller is taking it this instant
            continue;
        }
        bool free = WaitForSingleObject(PortFreeEvent.load(), 0) == WAIT_OBJECT_0;
        if (free)
            ResetEvent(PortFreeEvent.load());
        PortTakeGate = 0;
        if (free)
            return true;
    }
}

// A reply may have come before its exchange was armed; the receiver looks
// at the queue again. It needs no wake when it armed the exchange itself:
// it looks at the queue before it waits. The watchdog is not woken: it
// looks at least every 500 ms, which keeps it within its window.
void WakeReceiver()
{
    if (ReceiverThreadId.load() == GetCurrentThreadId())
        return;
    if (HANDLE event = ReceiverWakeEvent.load())
        SetEvent(event);
}

void ArmExchange(const char *text, size_t length, uint32_t replyLength, uint32_t timeoutMs,
                 ReplyHandler handler)
{
    ReplyPending = 0;  // an exchange left armed by an explicit free is replaced
    PendingExchange record;
    record.ReplyLength = replyLength;
    record.TimeoutMs = timeoutMs;
    record.Handler = handler;
    const size_t stored = length < kCommandRoom ? length : kCommandRoom - 1;
    std::memcpy(record.Command, text, stored);
    std::memset(record.Command + stored, 0, kCommandRoom - stored);
    record.Whole = stored == length;
    CommandSentTick = LinkTicks();
    Publish(Pending, record);
    ReplyPending = 1;
    WakeReceiver();
}

}  // namespace

void FreePortAndPoll()
{
    const DWORD self = GetCurrentThreadId();
    PortHeldFor = self;
    RequestNextPoll();
    if (PortHeldFor.exchange(0) == self) {
        // No poll took it (the host owns the link): freed as usual. A host
        // that gave the link back meanwhile found it still taken and sent
        // nothing; the stream goes on from here.
        SetEvent(PortFreeEvent.load());
        if (!HostBusy.load())
            RequestNextPoll();
    }
}

bool ReadPendingExchange(PendingSnapshot &out)
{
    PendingExchange record;
    out.Serial = ReadPublished(Pending, &record);
    out.ReplyLength = record.ReplyLength;
    out.TimeoutMs = record.TimeoutMs;
    out.Handler = record.Handler;
    out.Whole = record.Whole;
    std::memcpy(out.Command, record.Command, kCommandRoom);
    out.Command[kCommandRoom - 1] = 0;
    return true;
}

bool ClaimPendingExchange(const PendingSnapshot &snapshot)
{
    int32_t armed = 1;
    if (!ReplyPending.compare_exchange_strong(armed, 0))
        return false;
    const uint32_t serial = PublishedSequence(Pending);
    if (serial == snapshot.Serial)
        return true;
    // A newer exchange was armed since the snapshot: its flag was taken by
    // mistake and goes back, unless its writer is about to set it anyway.
    if (!(serial & 1))
        ReplyPending = 1;
    return false;
}

namespace {

int32_t SendCommandWithin(DWORD portWaitMs, const char *text, uint32_t replyLength,
                          uint32_t timeoutMs, ReplyHandler handler);

}  // namespace

int32_t SendCommand(const char *text, uint32_t replyLength, uint32_t timeoutMs,
                    ReplyHandler handler)
{
    return SendCommandWithin(kPortWaitMs, text, replyLength, timeoutMs, handler);
}

int32_t SendCommandIfFree(const char *text, uint32_t replyLength, uint32_t timeoutMs,
                          ReplyHandler handler)
{
    return SendCommandWithin(0, text, replyLength, timeoutMs, handler);
}

namespace {

int32_t SendCommandWithin(DWORD portWaitMs, const char *text, uint32_t replyLength,
                          uint32_t timeoutMs, ReplyHandler handler)
{
    if (!text)
        return 0;
    if (!TakePort(portWaitMs)) {
        LINK_TRACE("send %.127s: port not free", text);
        return 0;
    }
    // From here on a failure leaves PortFreeEvent reset: sends fail until a
    // connect frees the port again.
    HANDLE port = PortHandle.load();
    if (!port)
        return 0;
    // The port was freed explicitly while the receiver still read a reply:
    // that read ends first, so that it takes nothing of the next reply.
    if (ReplyPending.exchange(0) == kReplyBeingRead)
        Comm.CancelIoEx(port, nullptr);
    Comm.PurgeComm(port, kPurgeAll);
    if (!PortHandle.load())
        return 0;

    // The write goes out at raised priority. The communication threads
    // run raised throughout (StartCommThreads), so only another caller's
    // priority is changed and put back: three calls into the system that
    // the stream's poll after every reply would otherwise pay.
    HANDLE self = GetCurrentThread();
    const bool raise = !OnCommThread();
    const int priority = raise ? GetThreadPriority(self) : THREAD_PRIORITY_ABOVE_NORMAL;
    if (raise)
        SetThreadPriority(self, THREAD_PRIORITY_ABOVE_NORMAL);
    const size_t length = std::strlen(text);
    const uint32_t written = WritePort(text, static_cast<uint32_t>(length));
    if (written < length) {
        if (raise)
            SetThreadPriority(self, priority);
        LINK_TRACE("send %.127s: short write %u of %u", text, written,
                   static_cast<unsigned>(length));
        if (PortGone(PortHandle.load()))
            ReportPortLost();
        return 0;
    }
    if (HANDLE open = PortHandle.load())
        Comm.FlushFileBuffers(open);
    if (raise)
        SetThreadPriority(self, priority);

    if (replyLength == 0) {
        const uint32_t pause = ReplyTimeout();
        LINK_TRACE("send %.127s: no reply, pause %u ms", text, pause);
        ReplyPending = 0;
        Sleep(pause);
        SetEvent(PortFreeEvent.load());
        return written;
    }
    ArmExchange(text, length, replyLength, timeoutMs, handler);
    LINK_TRACE("send %.127s: %u bytes awaited within %u ms", text, replyLength, timeoutMs);
    return written;
}

}  // namespace

