// Definitions of the link's state and what a freshly attached driver holds.
#include <cstring>

#include "link/link.h"

HINSTANCE ModuleInstance;
Published<LinkSettings> LineRecord;

std::atomic<int32_t> PortNumber;
std::atomic<HANDLE> PortHandle;
std::atomic<int32_t> PortOpen;
std::atomic<int32_t> PortLost;
// Bits per second; at zero LineTimeUs gives 0 and the receiver skips the sleep for the rest of a
// reply.
std::atomic<uint32_t> LineRate;
OVERLAPPED ReadOverlapped;
OVERLAPPED WriteOverlapped;

std::atomic<HANDLE> PortFreeEvent;
Published<PendingExchange> Pending;  // its sequence is never reset: readers compare it
// 1 while an exchange is armed, kReplyBeingRead while the receiver's own read has it, 0 once
// claimed.
std::atomic<int32_t> ReplyPending;
std::atomic<uint32_t> CommandSentTick;
std::atomic<int32_t> HostBusy;
std::atomic<int32_t> LineResync;

std::atomic<int32_t> ThreadsRunning;
std::atomic<HANDLE> ReceiverThread, WatchdogThread;
std::atomic<DWORD> ReceiverThreadId, WatchdogThreadId;
std::atomic<int32_t> TerminalMode;  // zero at load, kept by ResetLinkState
std::atomic<void (*)()> CommThreadLeaving;
std::atomic<HANDLE> ReceiverWakeEvent, WatchdogWakeEvent, ParkGateEvent;
// Duplicates that outlive the handle a thread closes as it ends, so RetireGuard can still wait for
// it.
std::atomic<HANDLE> ReceiverGuardHandle, WatchdogGuardHandle;

std::atomic<HANDLE> InfoReadyEvent;

double MicrosNow()
{
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    // Converted first: a 64-bit product with 1000000 would overflow after about 10 days at 10 MHz.
    return static_cast<double>(now.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

bool OnCommThread()
{
    const DWORD self = GetCurrentThreadId();
    // An ended thread's id is 0, which no running thread has.
    return self == ReceiverThreadId.load() || self == WatchdogThreadId.load();
}

uint32_t ReplyTimeout()
{
    return ReadPublished(Pending).TimeoutMs;
}

// Drops handles without closing them; the guard handles stay for StartCommThreads to retire.
void ResetLinkState()
{
    std::memset(&ReadOverlapped, 0, sizeof ReadOverlapped);
    std::memset(&WriteOverlapped, 0, sizeof WriteOverlapped);
    PendingExchange none = {};
    none.TimeoutMs = 1000;
    none.Whole = 1;
    // Moves the sequence on by 2, so an earlier snapshot's serial no longer matches.
    Publish(Pending, none);

    PortHandle = nullptr;
    LineResync = 0;
    ReceiverThread = nullptr;
    WatchdogThread = nullptr;
    ReceiverThreadId = 0;
    WatchdogThreadId = 0;
    PortFreeEvent = nullptr;
    InfoReadyEvent = nullptr;
    PortOpen = 0;
    PortLost = 0;
    LineRate = 0;
    ReplyPending = 0;
    CommandSentTick = 0;
    HostBusy = 0;

    // Exactly 1: the watchdog acts on a time-out at no other value.
    ThreadsRunning = 1;
    PortNumber = 1;
    PublishLineSettings({9600, kParityNone, 8, 1});
}
