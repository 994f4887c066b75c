// The wait of a thread that found a writer inside a record.
#include "link/publication.h"

#include <windows.h>

#include <thread>

namespace {

// A waiting thread's turns of yielding, then of Sleep(0) (threads of its
// own priority run), before Sleep(1), which lets any thread run.
constexpr uint32_t kYieldTurns = 1000;
constexpr uint32_t kSleepZeroTurns = 1000;

}  // namespace

void publication::WaitTurn(uint32_t turn)
{
    if (turn < kYieldTurns)
        std::this_thread::yield();
    else if (turn < kYieldTurns + kSleepZeroTurns)
        Sleep(0);
    else
        Sleep(1);
}
