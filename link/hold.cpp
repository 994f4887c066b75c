// Holds on the two communication threads, for code that reads the port
// itself (the search, a line switch, a dialog that owns the link) and for
// the watchdog's purge after a lost reply. A hold never stops a thread
// where it is: each thread parks itself at a place of its own choosing,
// and waits there until the last hold has ended.
//
// Where they park, and why each place holds nothing:
// - WaitOnWake, before and after each of the threads' waits on their wake
//   events: between two steps of their loops, no record written, no reply
//   buffer allocated, no system lock taken;
// - the receiver's loop and the watchdog's loop at the top of each round;
// - the receiver's read of a reply as it comes (between the slices of its
//   wait, and of its wait for the line): the system owns the read, the
//   thread owns nothing;
// - TakePort, between the slices of a communication thread's wait for the
//   port, before it takes it.
// A thread inside a reply handler is not waited for: it parks at the next
// of these places once the handler has returned.
// A thread suspended anywhere else could hold one of the system's own locks
// (its heap: the receiver allocates a buffer for every reply; its window
// manager) that the holder then waits for for ever. A reply handler that
// holds the threads itself (the fault logger runs on the receiver) keeps
// its own thread running until that hold ends.
#include "link/link.h"

#include <initializer_list>

namespace {

// Holds made by SuspendCommThreads and not yet undone; the threads stay
// parked while it is above 0.
std::atomic<int32_t> CommSuspendDepth;
// Taken only around a change of the depth and of the gate with it, so that
// the gate is open exactly when the depth is 0.
std::atomic<int32_t> ParkChangeGate;
// Set by a communication thread while it waits parked.
std::atomic<int32_t> ReceiverParked, WatchdogParked;
// Set by a communication thread while a reply handler runs on it.
std::atomic<int32_t> ReceiverInHandler, WatchdogInHandler;
// Holds made by a communication thread itself: that thread does not park
// while its own hold lasts.
std::atomic<int32_t> ReceiverOwnHolds, WatchdogOwnHolds;
// A parked thread looks again this often: a shutdown ends its wait.
constexpr DWORD kParkSliceMs = 50;
// How long a hold waits for a thread to reach its parking place. A thread
// that does not (a handler of its own still running) parks when it gets
// there; the holder goes on meanwhile.
constexpr DWORD kParkWaitMs = 2000;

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
// waits for itself, nor for one inside a reply handler: that one parks
// when the handler has returned, before it next touches the port, and a
// handler can run for long (a message box waits for its user).
void AwaitParked(const std::atomic<DWORD> &id, const std::atomic<int32_t> &parked,
                 const std::atomic<int32_t> &inHandler)
{
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD thread = id.load();
        if (!thread || thread == GetCurrentThreadId() || parked.load() || inHandler.load() ||
            !ThreadsRunning.load())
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
    AwaitParked(ReceiverThreadId, ReceiverParked, ReceiverInHandler);
    AwaitParked(WatchdogThreadId, WatchdogParked, WatchdogInHandler);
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

void MarkInHandler(bool inside)
{
    const DWORD self = GetCurrentThreadId();
    if (self == ReceiverThreadId.load())
        ReceiverInHandler = inside ? 1 : 0;
    else if (self == WatchdogThreadId.load())
        WatchdogInHandler = inside ? 1 : 0;
}

int32_t ParkedCommThreads()
{
    return ReceiverParked.load() + WatchdogParked.load();
}
