// The command transport: SendCommand takes the port, writes one command and
// arms the pending exchange that the receiver or the watchdog completes.
// The pending record is published under a serial so that no reader takes a
// half-written one, and an exchange is completed by whoever claims it first.
#include <cstring>
#include <initializer_list>

#include "link/link.h"

TickSource LinkTicks = GetTickCount;

namespace {

constexpr DWORD kPortWaitMs = 3000;
constexpr size_t kCommandRoom = sizeof(PendingExchange::Command);
constexpr int kSuspendTries = 1000;

// Held only around "is PortFreeEvent signalled? then reset it", which makes
// that pair indivisible among the callers of TakePort.
std::atomic<int32_t> PortTakeGate;

// Holds made by SuspendCommThreads and not yet undone; the threads stay
// parked while it is above 0.
std::atomic<int32_t> CommSuspendDepth;
// Taken only around a change of the depth and of the gate with it, so that
// the gate is open exactly when the depth is 0.
std::atomic<int32_t> ParkChangeGate;
// Set by a communication thread while it waits parked.
std::atomic<int32_t> ReceiverParked, WatchdogParked;
// Holds made by a communication thread itself (the fault logger runs on the
// receiver): that thread does not park while its own hold lasts.
std::atomic<int32_t> ReceiverOwnHolds, WatchdogOwnHolds;
// A parked thread looks again this often: a shutdown ends its wait.
constexpr DWORD kParkSliceMs = 50;
// How long a hold waits for a thread to reach its parking place. A thread
// that does not (a handler of its own still running) parks when it gets
// there; the holder goes on meanwhile.
constexpr DWORD kParkWaitMs = 2000;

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
        const DWORD slice = commThread && left > kParkSliceMs ? kParkSliceMs : left;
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

void TakeParkGate()
{
    while (ParkChangeGate.exchange(1) != 0)
        Sleep(0);
}

// The calling communication thread's own hold count, or null for any
// other thread.
std::atomic<int32_t> *OwnHoldsOfCaller()
{
    const DWORD self = GetCurrentThreadId();
    if (self == ReceiverThreadId.load())
        return &ReceiverOwnHolds;
    if (self == WatchdogThreadId.load())
        return &WatchdogOwnHolds;
    return nullptr;
}

// Waits, bounded, until the thread is parked or has gone. A thread never
// waits for itself.
void AwaitParked(const std::atomic<DWORD> &id, const std::atomic<int32_t> &parked)
{
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD thread = id.load();
        if (!thread || thread == GetCurrentThreadId() || parked.load() || !ThreadsRunning.load())
            return;
        if (GetTickCount() - start >= kParkWaitMs) {
            LINK_TRACE("thread %lu not parked within %lu ms", static_cast<unsigned long>(thread),
                       static_cast<unsigned long>(kParkWaitMs));
            return;
        }
        Sleep(1);
    }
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

bool SuspendOutsidePublication(HANDLE thread, DWORD id)
{
    if (!RequestSuspension(id))
        return false;
    // A writer inside finishes its record; from then on it waits at the
    // door of the next one.
    for (int tries = 0; tries < kSuspendTries && IsPublishing(id); ++tries)
        Sleep(0);
    if (SuspendThread(thread) != static_cast<DWORD>(-1))
        return true;
    EndSuspensionRequest(id);
    return false;
}

void ResumeOutsidePublication(HANDLE thread, DWORD id)
{
    ResumeThread(thread);
    EndSuspensionRequest(id);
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
        CancelIoEx(port, nullptr);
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

// The threads are parked at places of their own choosing, where they hold
// no lock: a thread suspended anywhere could hold one of the system's own
// (its heap, its window manager) that the holder then waits for for ever.
void SuspendCommThreads()
{
    if (std::atomic<int32_t> *own = OwnHoldsOfCaller())
        ++*own;
    TakeParkGate();
    if (CommSuspendDepth.fetch_add(1) == 0)
        if (HANDLE gate = ParkGateEvent.load())
            ResetEvent(gate);
    ParkChangeGate = 0;
    for (const std::atomic<HANDLE> *wake : {&ReceiverWakeEvent, &WatchdogWakeEvent})
        if (HANDLE event = wake->load())
            SetEvent(event);
    AwaitParked(ReceiverThreadId, ReceiverParked);
    AwaitParked(WatchdogThreadId, WatchdogParked);
}

void ResumeCommThreads()
{
    // Only what SuspendCommThreads did is undone.
    TakeParkGate();
    const int32_t depth = CommSuspendDepth.load();
    if (depth > 0) {
        CommSuspendDepth = depth - 1;
        if (depth == 1)
            if (HANDLE gate = ParkGateEvent.load())
                SetEvent(gate);
    }
    ParkChangeGate = 0;
    if (depth <= 0)
        return;
    if (std::atomic<int32_t> *own = OwnHoldsOfCaller())
        if (own->load() > 0)
            --*own;
}

void ParkIfAsked()
{
    if (CommSuspendDepth.load() == 0)
        return;
    const DWORD self = GetCurrentThreadId();
    std::atomic<int32_t> *parked = self == ReceiverThreadId.load()   ? &ReceiverParked
                                   : self == WatchdogThreadId.load() ? &WatchdogParked
                                                                     : nullptr;
    std::atomic<int32_t> *own = OwnHoldsOfCaller();
    if (!parked || own->load() > 0)
        return;
    parked->store(1);
    while (CommSuspendDepth.load() > 0 && ThreadsRunning.load()) {
        HANDLE gate = ParkGateEvent.load();
        if (gate)
            WaitForSingleObject(gate, kParkSliceMs);
        else
            Sleep(kParkSliceMs);
    }
    parked->store(0);
}

int32_t ParkedCommThreads()
{
    return ReceiverParked.load() + WatchdogParked.load();
}
