// The end of a test program while its threads are still starting: what the
// program checks is its own exit, which CTest sees. Without the wait of
// started_threads.cpp, Wine kills a thread in its start-up, and with it the
// whole process, by SIGSEGV.
#include <gtest/gtest.h>

#include <windows.h>

namespace {

DWORD WINAPI WaitForever(LPVOID event)
{
    WaitForSingleObject(event, INFINITE);
    return 0;
}

TEST(ProgramEnd, ThreadsStartedJustBeforeItAreNoCrash)
{
    // Never set: the threads are still waiting when the process ends them.
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(never, nullptr);
    for (int i = 0; i < 16; ++i) {
        HANDLE thread = CreateThread(nullptr, 0, WaitForever, never, 0, nullptr);
        ASSERT_NE(thread, nullptr) << "thread " << i;
        CloseHandle(thread);
    }
}

} // namespace
