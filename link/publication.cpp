// Which threads are inside a publication right now, so that a suspension
// never catches a writer in the middle of its record: a few slots, each
// holding the id of a thread while it writes.
#include "link/publication.h"

#include <windows.h>

namespace {

constexpr int kSlots = 16;
std::atomic<uint32_t> Writers[kSlots];

}  // namespace

void EnterPublication()
{
    const uint32_t self = GetCurrentThreadId();
    for (;;) {
        for (std::atomic<uint32_t> &slot : Writers) {
            uint32_t empty = 0;
            if (slot.compare_exchange_strong(empty, self))
                return;
        }
        // More writers at once than slots: one leaves within microseconds.
        Sleep(0);
    }
}

void LeavePublication()
{
    const uint32_t self = GetCurrentThreadId();
    for (std::atomic<uint32_t> &slot : Writers) {
        uint32_t mine = self;
        if (slot.compare_exchange_strong(mine, 0))
            return;
    }
}

bool IsPublishing(uint32_t threadId)
{
    if (threadId == 0)
        return false;
    for (const std::atomic<uint32_t> &slot : Writers)
        if (slot.load() == threadId)
            return true;
    return false;
}
