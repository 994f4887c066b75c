// The receiver: the thread that collects the reply of each exchange that
// SendCommand arms, as it comes, and hands it over. Every wait is bounded
// (Wine can leave an overlapped wait hanging), and a fault that a
// catch-all handler would have caught is found by validation instead: the
// link shuts down and the thread ends.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "link/completion.h"

namespace {

constexpr DWORD kReceiverWaitMs = 500;
constexpr uint32_t kReadAheadMax = 4096;  // the receive queue's size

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

enum class Collect {
    Idle,     // no exchange awaits a reply
    Waiting,  // one does; not all of its reply is queued yet
    Done,     // a reply was collected and handed over
    Fault,    // the link has been shut down; the thread ends
};

// The receiver's completion of the exchange described by pending, whose
// reply is queued (count bytes; errors: what the queue status reported).
Collect CompleteReply(const PendingSnapshot &pending, uint32_t count, DWORD errors)
{
    if (!ClaimPendingExchange(pending))
        return Collect::Idle;
    // The queue status above has cleared a line error; a reply it spoiled
    // is handed over empty, as ReadPort would have.
    return HandOverReply(pending, nullptr, 0, count, errors != 0) ? Collect::Done : Collect::Fault;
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
    Comm.CancelIo(port);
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
    return HandOverReply(pending, wait->buffer, length, extra, spoiled) ? Collect::Done
                                                                        : Collect::Fault;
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

}  // namespace

DWORD ReceiverLoop()
{
    // A hold asked before the thread first ran (the connect's search) parks
    // it before it touches a port.
    ParkIfAsked();
    while (!PortHandle.load()) {
        if (!ThreadsRunning.load())
            return 1;
        // OpenPort wakes it: the first reply need not wait for a look.
        WaitOnWake(ReceiverWakeEvent, kNoPortPollMs);
    }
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
        Comm.CancelIo(waitPort);
        if (WaitForSingleObject(wait->overlapped.hEvent, kReceiverWaitMs) != WAIT_OBJECT_0)
            return 1;  // the system still owns the wait: leave it the block
    }
    CloseHandle(wait->overlapped.hEvent);
    CloseHandle(wait->read.hEvent);
    std::free(wait);
    return 1;
}

