// Which threads are inside a publication right now, and which ones another
// thread is about to suspend, so that a suspension never catches a writer
// in the middle of its record. Under Wine a suspension takes effect some
// time after SuspendThread returns, so looking after the fact is not
// enough: a writer marks itself before it looks for a request, a suspender
// requests before it looks for a writer, and one of the two always sees
// the other (every access here is sequentially consistent).
#include "link/publication.h"

#include <windows.h>

namespace {

constexpr int kSlots = 16;
// How long a writer stays out of publications for a request whose
// suspension never comes (a shutdown resumes threads on its own).
constexpr DWORD kRequestWaitMs = 200;

std::atomic<uint32_t> Writers[kSlots];   // a thread while it writes
std::atomic<uint32_t> Requests[kSlots];  // a thread about to be suspended

void Claim(std::atomic<uint32_t> (&slots)[kSlots], uint32_t id)
{
    for (;;) {
        for (std::atomic<uint32_t> &slot : slots) {
            uint32_t empty = 0;
            if (slot.compare_exchange_strong(empty, id))
                return;
        }
        // More at once than slots: one leaves within microseconds.
        Sleep(0);
    }
}

void Release(std::atomic<uint32_t> (&slots)[kSlots], uint32_t id)
{
    for (std::atomic<uint32_t> &slot : slots) {
        uint32_t mine = id;
        if (slot.compare_exchange_strong(mine, 0))
            return;
    }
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

}  // namespace

void EnterPublication()
{
    const uint32_t self = GetCurrentThreadId();
    for (;;) {
        Claim(Writers, self);
        if (!Holds(Requests, self))
            return;
        // About to be suspended: stay out until that is over.
        Release(Writers, self);
        const DWORD start = GetTickCount();
        while (Holds(Requests, self) && GetTickCount() - start < kRequestWaitMs)
            Sleep(0);
        if (Holds(Requests, self)) {
            Claim(Writers, self);
            return;
        }
    }
}

void LeavePublication()
{
    Release(Writers, GetCurrentThreadId());
}

bool IsPublishing(uint32_t threadId)
{
    return Holds(Writers, threadId);
}

void RequestSuspension(uint32_t threadId)
{
    Claim(Requests, threadId);
}

void EndSuspensionRequest(uint32_t threadId)
{
    Release(Requests, threadId);
}
