// The communication threads' start and end: each runs the loop of its own
// file (receiver.cpp, watchdog.cpp) and leaves by one door, so that no code
// of the driver runs after its id is cleared.
#include <cstdlib>
#include <initializer_list>

#include "link/link.h"
#include "link/publication.h"

namespace {

constexpr DWORD kThreadEndWaitMs = 1000;
constexpr DWORD kExitGraceMs = 100;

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

// What a new thread is given: its handle, and the word that lets it run
// once its handle and id are in place. The thread frees it.
struct ThreadStart {
    HANDLE Handle;
    std::atomic<int32_t> Go;
};

// The thread's own handle, once its creator has put it and the id in place
// (a few instructions after the thread exists).
HANDLE AwaitStart(LPVOID param)
{
    auto *start = static_cast<ThreadStart *>(param);
    for (uint32_t turn = 0; !start->Go.load(); ++turn)
        publication::WaitTurn(turn);
    HANDLE mine = start->Handle;
    std::free(start);
    return mine;
}

}  // namespace

DWORD WINAPI ReceiverThreadMain(LPVOID start)
{
    HANDLE mine = AwaitStart(start);
    EndOwnThread(ReceiverThread, ReceiverThreadId, mine, ReceiverLoop());
}

DWORD WINAPI WatchdogThreadMain(LPVOID start)
{
    HANDLE mine = AwaitStart(start);
    EndOwnThread(WatchdogThread, WatchdogThreadId, mine, WatchdogLoop());
}

namespace {

bool StartThread(LPTHREAD_START_ROUTINE main, std::atomic<HANDLE> &handle,
                 std::atomic<DWORD> &id, std::atomic<HANDLE> &guard)
{
    auto *start = static_cast<ThreadStart *>(std::calloc(1, sizeof(ThreadStart)));
    if (!start)
        return false;
    DWORD newId = 0;
    HANDLE thread = CreateThread(nullptr, 0, main, start, 0, &newId);
    if (!thread) {
        std::free(start);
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
    start->Handle = thread;
    start->Go = 1;  // the block is the thread's from here on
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
    if (!StartThread(ReceiverThreadMain, ReceiverThread, ReceiverThreadId, ReceiverGuardHandle))
        return 0;
    if (!StartThread(WatchdogThreadMain, WatchdogThread, WatchdogThreadId, WatchdogGuardHandle))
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

