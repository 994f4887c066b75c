// The receiver and watchdog threads, which complete the exchanges that
// SendCommand arms. Every wait is bounded (Wine can leave an overlapped
// wait hanging), and a fault that a catch-all handler would have caught is
// found by validation instead: the link shuts down and the thread ends.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "link/link.h"

std::atomic<HANDLE> ReceiverWakeEvent, WatchdogWakeEvent, ParkGateEvent;
std::atomic<HANDLE> ReceiverGuardHandle, WatchdogGuardHandle;
std::atomic<void (*)()> CommThreadLeaving;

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

double MicrosNow()
{
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

bool OnCommThread()
{
    const DWORD self = GetCurrentThreadId();
    return self == ReceiverThreadId.load() || self == WatchdogThreadId.load();
}

namespace {

constexpr DWORD kNoPortPollMs = 250;
constexpr DWORD kReceiverWaitMs = 500;
constexpr DWORD kWatchdogWaitMs = 500;
constexpr DWORD kThreadEndWaitMs = 1000;
constexpr DWORD kExitGraceMs = 100;
constexpr uint32_t kMaxReplyRead = 65536;  // more than any queue holds
constexpr uint32_t kReadAheadMax = 4096;   // the receive queue's size
// How long past the time-out the watchdog leaves an exchange to the
// receiver's read, which hands it back at the time-out itself.
constexpr uint32_t kHandBackGraceMs = 500;

// The receiver's waits and its read live on the heap: if the thread must
// end while the system still owns one, the block is left to it, never freed.
struct RxWait {
    OVERLAPPED overlapped;  // receive-event waits
    DWORD mask;
    OVERLAPPED read;        // the read of an awaited reply as it comes
    // The last reply was queued whole as soon as it began: the controller
    // sends faster than its line, so the next one is read in one read.
    bool repliesComeWhole;
    char buffer[kReadAheadMax];
};

// Clearing the id tells a detach that the thread is done with the driver's
// code, so nothing of that code may run after it: the thread leaves from
// here, not through the returns of its frames, which a detach may unmap.
// mine: the thread's handle as it found it at its start. A thread that ends
// late may find a successor's handle and id in their places: those stay.
[[noreturn]] void EndOwnThread(std::atomic<HANDLE> &handle, std::atomic<DWORD> &id, HANDLE mine,
                               DWORD code)
{
    if (auto leaving = CommThreadLeaving.load())
        leaving();
    HANDLE expected = mine;
    handle.compare_exchange_strong(expected, nullptr);
    if (mine)
        CloseHandle(mine);
    DWORD self = GetCurrentThreadId();
    id.compare_exchange_strong(self, 0);
    ExitThread(code);
}

// The time since the send, by the watchdog's rule for a wrapped counter:
// the send tick is moved to the smaller of its complement and now, so the
// time-out still fires, later than without the wrap.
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

// What the fault handler did: the link goes down, the thread ends.
void Fault(const char *what)
{
    LINK_TRACE("fault: %s; link shut down", what);
    ShutdownLink();
}

// Every wait of the two threads is a place where they may park.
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

// Hands a collected reply to its handler. False: the handler could not be
// called safely and the link has been shut down.
bool CallHandler(ReplyHandler handler, char *reply)
{
    if (!handler)
        return true;
    if (!IsDriverCode(reinterpret_cast<const void *>(handler))) {
        Fault("reply handler outside the driver's code");
        return false;
    }
    handler(reply);
    return true;
}

enum class Collect {
    Idle,     // no exchange awaits a reply
    Waiting,  // one does; not all of its reply is queued yet
    Done,     // a reply was collected and handed over
    Fault,    // the link has been shut down; the thread ends
};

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

// The receiver's completion of the exchange described by pending, whose
// reply is queued (count bytes; errors: what the queue status reported).
Collect CompleteReply(const PendingSnapshot &pending, uint32_t count, DWORD errors)
{
    if (!ClaimPendingExchange(pending))
        return Collect::Idle;
    if (count > kMaxReplyRead)
        count = kMaxReplyRead;

    char *reply = static_cast<char *>(std::calloc(count + 2, 1));
    if (!reply) {
        // The unread reply is purged by the next poll's send.
        SetEvent(PortFreeEvent.load());
        RequestNextPoll();
        return Collect::Done;
    }
    UpdatePublished(Pending, [](PendingExchange &record) { record.Handler = nullptr; });
    // The queue status above has cleared a line error; a reply it spoiled
    // is handed over empty, as ReadPort would have.
    if (!errors)
        ReadPort(reply, count);
    LINK_TRACE("reply of %u bytes (%u awaited)%s", count, pending.ReplyLength,
               errors ? ", line error" : "");
    if (LineResync.exchange(0))
        AwaitQuietLine();
    FreePortAndPoll();
    bool ok = CallHandler(pending.Handler, reply);
    std::free(reply);
    return ok ? Collect::Done : Collect::Fault;
}

// The receiver's look at an armed exchange. *queued: the bytes seen queued.
Collect CollectReply(uint32_t *queued)
{
    *queued = 0;
    if (ReplyPending.load() != 1)
        return Collect::Idle;
    PendingSnapshot pending;
    if (!ReadPendingExchange(pending) || pending.ReplyLength == 0)
        return Collect::Idle;
    DWORD errors = 0;
    uint32_t count = QueuedRxBytes(&errors);
    *queued = count;
    if (count < pending.ReplyLength)
        return Collect::Waiting;
    return CompleteReply(pending, count, errors);
}

// The exchange goes back to the watchdog, which handles its time-out.
void HandBack()
{
    int32_t reading = kReplyBeingRead;
    if (ReplyPending.compare_exchange_strong(reading, 1))
        if (HANDLE event = WatchdogWakeEvent.load())
            SetEvent(event);
}

using DelayFn = LONG(WINAPI *)(BOOLEAN, PLARGE_INTEGER);
// Not a function's static: the first pass through a guarded static runs the
// thread library's once, which gives the calling thread a record (a handle
// to it and an event) that is freed only by a thread detach, and the driver
// gets none. A lookup that two threads race to make is made twice, no harm.
std::atomic<DelayFn> DelayExecution{nullptr};

// Sleeps about us microseconds: the system's relative delay counts in
// 100 ns, where Sleep counts whole milliseconds.
void SleepMicros(uint32_t us)
{
    DelayFn delay = DelayExecution.load();
    if (!delay) {
        delay = reinterpret_cast<DelayFn>(reinterpret_cast<void *>(
            GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtDelayExecution")));
        DelayExecution = delay;
    }
    if (!delay) {
        Sleep((us + 999) / 1000);
        return;
    }
    LARGE_INTEGER relative;
    relative.QuadPart = -static_cast<LONGLONG>(us) * 10;
    delay(FALSE, &relative);
}

// How much later than asked a short sleep ends here (about 0.1 ms under
// Wine, up to a timer tick of 15.6 ms on Windows): a wait for the line ends
// that much earlier, so that it never outlasts the reply.
uint32_t SleepOvershootUs()
{
    double worst = 0;
    for (int i = 0; i < 3; ++i) {
        const double start = MicrosNow();
        SleepMicros(200);
        const double over = MicrosNow() - start - 200;
        if (over > worst)
            worst = over;
    }
    return static_cast<uint32_t>(worst);
}

// The time the line takes for that many characters: ten bits each (start,
// 8 data or 7 data and parity, stop).
uint32_t LineTimeUs(uint32_t bytes)
{
    const uint32_t rate = LineRate.load();
    return rate ? static_cast<uint32_t>(static_cast<uint64_t>(bytes) * 10 * 1000000 / rate) : 0;
}

constexpr uint32_t kLineMarginUs = 200;
constexpr uint32_t kLineSliceUs = 50000;  // a stop is seen between slices

// Waits while the rest of a begun reply crosses the line, at most boundMs.
void AwaitLine(uint32_t us, uint32_t overshootUs, uint32_t boundMs)
{
    if (us > boundMs * 1000)
        us = boundMs * 1000;
    if (us <= overshootUs + kLineMarginUs)
        return;
    us -= overshootUs + kLineMarginUs;
    while (us > 0 && ThreadsRunning.load() && ReplyPending.load() == kReplyBeingRead) {
        const uint32_t slice = us < kLineSliceUs ? us : kLineSliceUs;
        SleepMicros(slice);
        us -= slice;
        ParkIfAsked();
    }
}

// The queue's length now; a line error reported spoils the reply.
void Look(uint32_t *queued, bool *spoiled)
{
    DWORD errors = 0;
    *queued = QueuedRxBytes(&errors);
    if (errors)
        *spoiled = true;
}

// Ends the receiver's read in progress and adds what it got. False: the
// system still owns the read.
bool EndRead(HANDLE port, RxWait *wait, DWORD *got)
{
    CancelIo(port);
    if (WaitForSingleObject(wait->read.hEvent, kReceiverWaitMs) != WAIT_OBJECT_0)
        return false;
    DWORD count = 0;
    Comm.GetOverlappedResult(port, &wait->read, &count, FALSE);
    *got += count;
    return true;
}

// After the first read of a reply: whether replies come whole, so that the
// next one is read whole (have: the bytes read or seen queued). A whole read
// that took more than half the reply's line time saw a reply trickle in: the
// next reply is awaited by its first byte again. A reply whose first read
// found the rest queued with it came whole.
void NoteHowRepliesCome(RxWait *wait, bool first, bool whole, uint32_t have, uint32_t length,
                        double readStartUs)
{
    if (!first)
        return;
    if (whole) {
        const uint32_t lineUs = LineTimeUs(length);
        const bool trickled = have < length || (lineUs > 0 && MicrosNow() - readStartUs > lineUs / 2.0);
        if (trickled)
            wait->repliesComeWhole = false;
        return;
    }
    wait->repliesComeWhole = have >= length;
}

// The reply read as it comes, by overlapped reads that the system completes
// when their bytes are in: one of the first byte, which tells when the reply
// has begun, then, after the time the line needs for the rest, one of the
// rest. (Under Wine a receive-event wait completes at once while any byte is
// queued, so a reply trickling in would be looked at again and again; and a
// read waiting for bytes costs a round trip to the server for each byte
// that comes.) Runs until the reply is whole or the exchange's time-out has
// passed; then the watchdog gets the exchange back. queued: the bytes seen
// queued just before; spoiled: a line error was reported since the send.
// *stuck: the system still owns the read.
Collect ReadAhead(RxWait *wait, HANDLE port, const PendingSnapshot &pending, uint32_t queued,
                  bool spoiled, uint32_t overshootUs, bool *stuck)
{
    int32_t armed = 1;
    if (!ReplyPending.compare_exchange_strong(armed, kReplyBeingRead))
        return Collect::Idle;
    if (PublishedSequence(Pending) != pending.Serial) {
        // A newer exchange was armed since the snapshot: its flag goes back.
        HandBack();
        return Collect::Idle;
    }
    const uint32_t length = pending.ReplyLength;
    DWORD got = 0;
    bool failed = false;  // the port refused the read: wait for the time-out
    while (got < length && ThreadsRunning.load() && ReplyPending.load() == kReplyBeingRead) {
        uint32_t elapsed = ElapsedSinceSend();
        if (elapsed > pending.TimeoutMs)
            break;
        DWORD left = pending.TimeoutMs - elapsed + 1;
        if (left > kReceiverWaitMs)
            left = kReceiverWaitMs;
        if (failed) {
            WaitOnWake(ReceiverWakeEvent, left);
            continue;
        }
        // Nothing has come yet. A reply that trickles in at the line rate
        // is awaited with a read of its first byte: a read of all of it
        // would wake the system for every byte. One that comes in one piece
        // is read whole, which saves a read (five calls into Wine's
        // server) on every reply.
        const bool first = got + queued == 0;
        const bool whole = first && wait->repliesComeWhole;
        DWORD want = length - got;
        if (first) {
            if (!whole)
                want = 1;
        } else if (got + queued < length) {
            AwaitLine(LineTimeUs(length - got - queued), overshootUs, left);
        }
        const double readStartUs = whole ? MicrosNow() : 0;
        queued = 0;
        // The read resets its event itself.
        DWORD count = 0;
        if (StartRead(port, wait->buffer + got, want, &count, wait->read)) {
            got += count;
            if (count == 0)
                WaitOnWake(ReceiverWakeEvent, 1);
            else if (got < length)
                Look(&queued, &spoiled);
            NoteHowRepliesCome(wait, first, whole, got + queued, length, readStartUs);
            continue;
        }
        if (GetLastError() != ERROR_IO_PENDING) {
            failed = true;
            continue;
        }
        // A send that replaced the exchange just now found no read to end.
        if (ReplyPending.load() != kReplyBeingRead) {
            if (!EndRead(port, wait, &got)) {
                *stuck = true;
                return Collect::Idle;
            }
            return Collect::Idle;
        }
        for (;;) {
            HANDLE objects[2] = {wait->read.hEvent, ReceiverWakeEvent.load()};
            const DWORD objectCount = objects[1] ? 2 : 1;
            if (WaitForMultipleObjects(objectCount, objects, FALSE, left) == WAIT_OBJECT_0) {
                count = 0;
                if (!Comm.GetOverlappedResult(port, &wait->read, &count, FALSE))
                    failed = true;
                got += count;
                if (!failed && got < length)
                    Look(&queued, &spoiled);
                if (!failed)
                    NoteHowRepliesCome(wait, first, whole, got + queued, length, readStartUs);
                break;
            }
            // Woken or a slice over: the read goes on while it is in time.
            // A hold parks the thread here with its read still pending.
            ParkIfAsked();
            elapsed = ElapsedSinceSend();
            if (!ThreadsRunning.load() || ReplyPending.load() != kReplyBeingRead ||
                elapsed > pending.TimeoutMs) {
                if (!EndRead(port, wait, &got)) {
                    *stuck = true;
                    HandBack();
                    return Collect::Waiting;
                }
                break;
            }
            left = pending.TimeoutMs - elapsed + 1;
            if (left > kReceiverWaitMs)
                left = kReceiverWaitMs;
        }
    }
    if (got < length) {
        HandBack();
        return Collect::Waiting;
    }
    // Whole. Bytes queued behind it are handed over too.
    DWORD errors = 0;
    uint32_t extra = QueuedRxBytes(&errors);
    int32_t reading = kReplyBeingRead;
    if (!ReplyPending.compare_exchange_strong(reading, 0))
        return Collect::Idle;  // replaced meanwhile; the new send purges
    spoiled = spoiled || errors != 0;
    if (extra > kMaxReplyRead - length)
        extra = kMaxReplyRead - length;
    char *reply = static_cast<char *>(std::calloc(length + extra + 2, 1));
    if (!reply) {
        SetEvent(PortFreeEvent.load());
        RequestNextPoll();
        return Collect::Done;
    }
    UpdatePublished(Pending, [](PendingExchange &record) { record.Handler = nullptr; });
    uint32_t count = 0;
    if (!spoiled) {
        std::memcpy(reply, wait->buffer, length);
        count = length + (extra ? ReadPort(reply + length, extra) : 0);
    }
    LINK_TRACE("reply of %u bytes (%u awaited)%s", count, length, spoiled ? ", line error" : "");
    if (LineResync.exchange(0))
        AwaitQuietLine();
    FreePortAndPoll();
    bool ok = CallHandler(pending.Handler, reply);
    std::free(reply);
    return ok ? Collect::Done : Collect::Fault;
}

// An awaited reply is read as it comes, except in terminal mode, where the
// watchdog completes an exchange with whatever is queued, and a reply
// longer than the queue.
bool ReadsAhead()
{
    if (ReplyPending.load() != 1 || TerminalMode.load())
        return false;
    PendingExchange armed;
    ReadPublished(Pending, &armed);
    return armed.ReplyLength != 0 && armed.ReplyLength <= kReadAheadMax;
}

DWORD ReceiverLoop()
{
    RxWait *wait = static_cast<RxWait *>(std::calloc(1, sizeof(RxWait)));
    if (!wait)
        return 0;
    wait->overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    wait->read.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!wait->overlapped.hEvent || !wait->read.hEvent ||
        !Comm.SetCommMask(PortHandle.load(), EV_RXCHAR)) {
        for (HANDLE event : {wait->overlapped.hEvent, wait->read.hEvent})
            if (event)
                CloseHandle(event);
        std::free(wait);
        return 0;
    }
    HANDLE waitPort = nullptr;  // the port of the wait in progress, if any
    const uint32_t overshootUs = SleepOvershootUs();
    uint32_t lastQueued = 0;
    uint32_t handedBack = 0;    // serial of the exchange last handed back
    bool stuck = false;
    Collect outcome = Collect::Idle;
    while (outcome != Collect::Fault && ThreadsRunning.load()) {
        ParkIfAsked();
        HANDLE port = PortHandle.load();
        if (!PortOpen.load() || !port) {
            WaitOnWake(ReceiverWakeEvent, kNoPortPollMs);  // OpenPort wakes it
            if (!waitPort)
                continue;
        }
        if (!waitPort && port && ReadsAhead()) {
            PendingSnapshot pending;
            ReadPendingExchange(pending);
            if (pending.Serial == handedBack) {
                WaitOnWake(ReceiverWakeEvent, kReceiverWaitMs);  // the watchdog's now
                continue;
            }
            if (pending.ReplyLength != 0 && pending.ReplyLength <= kReadAheadMax) {
                DWORD errors = 0;
                const uint32_t queued = QueuedRxBytes(&errors);
                if (queued >= pending.ReplyLength) {
                    outcome = CompleteReply(pending, queued, errors);
                    continue;
                }
                outcome = ReadAhead(wait, port, pending, queued, errors != 0, overshootUs, &stuck);
                if (stuck)
                    break;
                if (outcome == Collect::Waiting)
                    handedBack = pending.Serial;
                continue;
            }
        }
        // A receive-event wait is held only while a reply is awaited: under
        // Wine a pending wait is polled by the system all the time it is
        // pending (about 27 ms of CPU a second), and bytes nobody awaits
        // are purged by the next send anyway. SendCommand wakes the
        // receiver when it arms an exchange.
        const bool awaiting = ReplyPending.load() == 1;
        bool immediate = false;
        if (!waitPort && port && awaiting) {
            wait->mask = 0;
            ResetEvent(wait->overlapped.hEvent);
            if (Comm.WaitCommEvent(port, &wait->mask, &wait->overlapped)) {
                immediate = true;
            } else if (GetLastError() == ERROR_IO_PENDING) {
                waitPort = port;
            } else {
                if (!ThreadsRunning.load())
                    break;
                // Mask cleared or port gone: do not spin on the failure.
                WaitOnWake(ReceiverWakeEvent, 10);
            }
        }
        if (waitPort) {
            HANDLE objects[2] = {wait->overlapped.hEvent, ReceiverWakeEvent.load()};
            DWORD count = objects[1] ? 2 : 1;
            // A wake or a time-out looks at the queue all the same: a reply
            // that came before its exchange was armed raises no new event.
            if (WaitForMultipleObjects(count, objects, FALSE, kReceiverWaitMs) == WAIT_OBJECT_0) {
                DWORD unused = 0;
                // Wine ends a wait cut by SetCommMask with error 995; both
                // outcomes just mean "look again".
                Comm.GetOverlappedResult(waitPort, &wait->overlapped, &unused, FALSE);
                waitPort = nullptr;
            }
        } else if (!awaiting) {
            WaitOnWake(ReceiverWakeEvent, kReceiverWaitMs);
        }
        if (!ThreadsRunning.load())
            break;
        if (!waitPort && ReadsAhead())
            continue;  // the exchange armed meanwhile is read as it comes
        uint32_t queued = 0;
        outcome = CollectReply(&queued);
        // Wine also completes a receive-event wait at once whenever the
        // queue holds bytes, new or not: a reply still incomplete is then
        // looked at every millisecond until more of it has come.
        if (immediate && outcome == Collect::Waiting && queued == lastQueued)
            WaitOnWake(ReceiverWakeEvent, 1);
        lastQueued = queued;
    }
    if (stuck)
        return 1;  // the system still owns the read: leave it the block
    if (waitPort) {
        CancelIo(waitPort);
        if (WaitForSingleObject(wait->overlapped.hEvent, kReceiverWaitMs) != WAIT_OBJECT_0)
            return 1;  // the system still owns the wait: leave it the block
    }
    CloseHandle(wait->overlapped.hEvent);
    CloseHandle(wait->read.hEvent);
    std::free(wait);
    return 1;
}

// Terminal mode: the exchange ends with whatever has arrived.
bool CompleteWithWhatArrived(const PendingSnapshot &pending)
{
    uint32_t queued = QueuedRxBytes();
    if (queued > kMaxReplyRead)
        queued = kMaxReplyRead;
    char *reply = static_cast<char *>(std::malloc(queued + 3));
    if (!reply) {
        SetEvent(PortFreeEvent.load());
        RequestNextPoll();
        return true;
    }
    UpdatePublished(Pending, [](PendingExchange &record) { record.Handler = nullptr; });
    uint32_t got = queued ? ReadPort(reply, queued) : 0;
    reply[got] = 0;
    LINK_TRACE("terminal time-out: %u of %u bytes", got, pending.ReplyLength);
    SetEvent(PortFreeEvent.load());
    RequestNextPoll();
    bool ok = CallHandler(pending.Handler, reply);
    std::free(reply);
    return ok;
}

// A lost reply: purge, deliver the previous sample marked stale, send the
// command again; abandon it while the host owns the link.
bool ReissueLostReply(const PendingSnapshot &pending)
{
    HANDLE receiver = ReceiverGuardHandle.load();
    // The receiver stays out of the purge. No trace and no allocation until
    // it runs again: it might hold a lock they need.
    const DWORD receiverId = ReceiverThreadId.load();
    bool suspended = receiver && SuspendOutsidePublication(receiver, receiverId);
    ResetEvent(PortFreeEvent.load());
    HANDLE port = PortHandle.load();
    const bool gone = PortGone(port);
    if (ThreadsRunning.load() == 1 && port && !gone) {
        Comm.PurgeComm(port, kPurgeAll);
        Comm.SetCommMask(port, 0);  // ends the receiver's pending wait
        Comm.SetCommMask(port, EV_RXCHAR);
    }
    if (suspended)
        ResumeOutsidePublication(receiver, receiverId);

    const bool hostBusy = HostBusy.load() != 0;
    if (!hostBusy && !ReportReplyLost()) {
        Fault("delivery target not writable");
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
            Fault("delivery target not writable");
            return false;
        }
    }
    WaitOnWake(WatchdogWakeEvent, kReopenEveryMs);
    return true;
}

}  // namespace

DWORD WINAPI ReceiverThreadMain(LPVOID started)
{
    // In place before the thread runs: StartThread creates it suspended.
    HANDLE mine = ReceiverThread.load();
    if (auto *flag = static_cast<std::atomic<int32_t> *>(started))
        flag->store(1);
    while (!PortHandle.load()) {
        if (!ThreadsRunning.load()) {
            EndOwnThread(ReceiverThread, ReceiverThreadId, mine, 1);
        }
        // OpenPort wakes it: the first reply need not wait for a look.
        WaitOnWake(ReceiverWakeEvent, kNoPortPollMs);
    }
    EndOwnThread(ReceiverThread, ReceiverThreadId, mine, ReceiverLoop());
}

DWORD WINAPI WatchdogThreadMain(LPVOID started)
{
    HANDLE mine = WatchdogThread.load();
    if (auto *flag = static_cast<std::atomic<int32_t> *>(started))
        flag->store(1);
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
                        CancelIoEx(port, nullptr);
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
    EndOwnThread(WatchdogThread, WatchdogThreadId, mine, 1);
}

namespace {

// Set by each thread as its first act in the driver's code.
std::atomic<int32_t> ReceiverStarted, WatchdogStarted;

bool StartThread(LPTHREAD_START_ROUTINE main, std::atomic<int32_t> &started,
                 std::atomic<HANDLE> &handle, std::atomic<DWORD> &id, std::atomic<HANDLE> &guard)
{
    DWORD newId = 0;
    started = 0;
    // Created suspended so that handle and id are in place before it runs.
    HANDLE thread = CreateThread(nullptr, 0, main, &started, CREATE_SUSPENDED, &newId);
    if (!thread) {
        id = 0;
        return false;
    }
    HANDLE kept = nullptr;
    DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &kept, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    guard = kept;
    handle = thread;
    id = newId;
    SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL);
    ResumeThread(thread);
    // A new thread first runs the system's start-up, which holds the loader
    // and heap locks for a while; a caller that suspends the threads right
    // away (the first connect does) must not catch it there.
    for (int i = 0; i < 1000 && !started.load(); ++i)
        Sleep(1);
    return true;
}

// The kept handle of an earlier thread, told to stop already: given a
// bounded time to end, then closed.
void RetireGuard(std::atomic<HANDLE> &guard, DWORD waitMs)
{
    HANDLE kept = guard.exchange(nullptr);
    if (!kept)
        return;
    if (waitMs)
        WaitForSingleObject(kept, waitMs);
    CloseHandle(kept);
}

void AwaitThreadId(const std::atomic<DWORD> &id, DWORD ms)
{
    for (DWORD waited = 0; waited < ms && id.load() != 0; waited += 10)
        Sleep(10);
}

}  // namespace

int32_t StartCommThreads()
{
    RetireGuard(ReceiverGuardHandle, kThreadEndWaitMs);
    RetireGuard(WatchdogGuardHandle, kThreadEndWaitMs);
    if (!StartThread(ReceiverThreadMain, ReceiverStarted, ReceiverThread, ReceiverThreadId,
                     ReceiverGuardHandle))
        return 0;
    if (!StartThread(WatchdogThreadMain, WatchdogStarted, WatchdogThread, WatchdogThreadId,
                     WatchdogGuardHandle))
        return 0;
    return 1;
}

void AwaitCommThreadsGone(bool processEnding)
{
    if (processEnding) {
        RetireGuard(ReceiverGuardHandle, 0);
        RetireGuard(WatchdogGuardHandle, 0);
        return;
    }
    // A thread's last act in the driver's code is clearing its id. Inside
    // the loader's detach a leaving thread blocks in the system before its
    // handle is signalled, so the handle gets only a short grace to cover
    // the few instructions between the id and the return.
    AwaitThreadId(ReceiverThreadId, kThreadEndWaitMs);
    AwaitThreadId(WatchdogThreadId, kThreadEndWaitMs);
    RetireGuard(ReceiverGuardHandle, kExitGraceMs);
    RetireGuard(WatchdogGuardHandle, kExitGraceMs);
}

void CreateLinkEvents()
{
    ReceiverWakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    WatchdogWakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ParkGateEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
}

void CloseLinkEvents()
{
    for (std::atomic<HANDLE> *slot : {&ReceiverWakeEvent, &WatchdogWakeEvent, &ParkGateEvent})
        if (HANDLE event = slot->exchange(nullptr))
            CloseHandle(event);
}
