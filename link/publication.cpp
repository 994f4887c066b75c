// Which threads are inside a publication right now, and which ones another
// thread is about to suspend, so that a suspension never catches a writer
// in the middle of its record. Under Wine a suspension takes effect some
// time after SuspendThread returns, so looking after the fact is not
// enough: a writer marks itself before it looks for a request, a suspender
// requests before it looks for a writer, and one of the two always sees
// the other (every access here is sequentially consistent).
#include "link/publication.h"

#include <windows.h>

#include <thread>

namespace {

constexpr int kSlots = 16;
// How long a writer stays out of publications for a request whose
// suspension never comes (a shutdown resumes threads on its own).
constexpr DWORD kRequestWaitMs = 200;
// Rounds a thread looks for a free slot: more at once than slots leave
// within microseconds, but slots of threads the process ended stay taken.
constexpr int kClaimRounds = 1000;
// A waiting thread's turns of yielding, then of Sleep(0) (threads of its
// own priority run), before Sleep(1), which lets any thread run.
constexpr uint32_t kYieldTurns = 1000;
constexpr uint32_t kSleepZeroTurns = 1000;

std::atomic<uint32_t> Writers[kSlots];   // a thread while it writes
std::atomic<uint32_t> Requests[kSlots];  // a thread about to be suspended
// Writers inside that found no free slot. While there are any, every thread
// counts as publishing, so that none is suspended inside unseen.
std::atomic<int32_t> Unmarked;

bool Claim(std::atomic<uint32_t> (&slots)[kSlots], uint32_t id)
{
    for (int round = 0; round < kClaimRounds; ++round) {
        for (std::atomic<uint32_t> &slot : slots) {
            uint32_t empty = 0;
            if (slot.compare_exchange_strong(empty, id))
                return true;
        }
        Sleep(0);
    }
    return false;
}

bool Release(std::atomic<uint32_t> (&slots)[kSlots], uint32_t id)
{
    for (std::atomic<uint32_t> &slot : slots) {
        uint32_t mine = id;
        if (slot.compare_exchange_strong(mine, 0))
            return true;
    }
    return false;
}

bool Holds(const std::atomic<uint32_t> (&slots)[kSlots], uint32_t id)
{
    if (id == 0)
        return false;
    for (const std::atomic<uint32_t> &slot : slots)
        if (slot.load() == id)
            return true;
    return false;
}

void MarkWriter(uint32_t self)
{
    if (!Claim(Writers, self))
        ++Unmarked;
}

void UnmarkWriter(uint32_t self)
{
    if (!Release(Writers, self))
        --Unmarked;
}

}  // namespace

void EnterPublication()
{
    const uint32_t self = GetCurrentThreadId();
    for (;;) {
        MarkWriter(self);
        if (!Holds(Requests, self))
            return;
        // About to be suspended: stay out until that is over.
        UnmarkWriter(self);
        const DWORD start = GetTickCount();
        while (Holds(Requests, self) && GetTickCount() - start < kRequestWaitMs)
            Sleep(0);
        if (Holds(Requests, self)) {
            MarkWriter(self);
            return;
        }
    }
}

void LeavePublication()
{
    UnmarkWriter(GetCurrentThreadId());
}

bool IsPublishing(uint32_t threadId)
{
    return Holds(Writers, threadId) || (threadId != 0 && Unmarked.load() > 0);
}

bool RequestSuspension(uint32_t threadId)
{
    return Claim(Requests, threadId);
}

void publication::WaitTurn(uint32_t turn)
{
    if (turn < kYieldTurns)
        std::this_thread::yield();
    else if (turn < kYieldTurns + kSleepZeroTurns)
        Sleep(0);
    else
        Sleep(1);
}

void EndSuspensionRequest(uint32_t threadId)
{
    Release(Requests, threadId);
}
