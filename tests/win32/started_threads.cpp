// Linked into every Windows test program: the program ends only once each of
// its threads has finished starting. Wine (8, i386) ends the other threads
// of an ending process with a signal whose handler loads the thread's libc
// segment from its TEB, and a thread still inside its start-up has not
// stored that segment yet: the handler faults and the whole process dies of
// SIGSEGV after its tests passed. gtest starts such a thread late, the
// watcher of its per-thread values at a test's first SCOPED_TRACE, so a test
// of a few milliseconds often ends inside that window on a busy machine.
#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <cstdlib>

namespace {

// The threads between their attach and their detach: past their start-up.
// Written by each thread for itself, read by the exit.
constexpr int kSlots = 1024;
std::atomic<DWORD> started[kSlots];

// The first slot holding `from` takes `to`: 0 to an id marks a thread
// started, an id to 0 marks it ended. With every slot taken a thread stays
// unmarked and is waited for until it ends or the bound passes.
void Replace(DWORD from, DWORD to)
{
    for (std::atomic<DWORD> &slot : started) {
        DWORD expected = from;
        if (slot.compare_exchange_strong(expected, to))
            return;
    }
}

bool IsStarted(DWORD id)
{
    for (const std::atomic<DWORD> &slot : started)
        if (slot.load() == id)
            return true;
    return false;
}

// A thread of this process, other than the caller, not yet past its attach
// (or already past its detach, on its way out).
bool AnyThreadStarting()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    const DWORD process = GetCurrentProcessId(), self = GetCurrentThreadId();
    bool starting = false;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more && !starting; more = Thread32Next(snapshot, &entry))
        starting = entry.th32OwnerProcessID == process && entry.th32ThreadID != self && !IsStarted(entry.th32ThreadID);
    CloseHandle(snapshot);
    return starting;
}

// The bound only keeps a thread created suspended and never resumed from
// holding the exit for ever; a starting thread needs milliseconds.
void WaitForStartingThreads()
{
    for (DWORD since = GetTickCount(); AnyThreadStarting() && GetTickCount() - since < 10000;)
        Sleep(1);
}

void NTAPI OnThread(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH)
        Replace(0, GetCurrentThreadId());
    else if (reason == DLL_THREAD_DETACH)
        Replace(GetCurrentThreadId(), 0);
}

// Registered before any static object of the program, so it runs after all
// their destructors, just before the process ends.
__attribute__((constructor(101))) void AtStart()
{
    std::atexit(WaitForStartingThreads);
}

} // namespace

// The loader calls the callbacks between .CRT$XLA and .CRT$XLZ on every
// thread's attach and detach; _tls_used is the directory that lists them.
extern "C" const IMAGE_TLS_DIRECTORY _tls_used;
extern "C" __attribute__((section(".CRT$XLM"), used)) const PIMAGE_TLS_CALLBACK StartedThreadsCallback = OnThread;
extern "C" __attribute__((used)) const void *const StartedThreadsDirectory = &_tls_used;
