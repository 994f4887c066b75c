// Unloading the DLL while its threads stream, as a host that forgets to
// close does: FreeLibrary must leave no driver thread behind and nothing
// polling, and must not hang; after a close it waits for nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/win32/link_support.h"
#include "tests/win32/support.h"

namespace {

using linktest::Sim;
using linktest::WaitUntil;

// The threads of this process that started in module's code.
std::vector<DWORD> ThreadsStartedIn(HMODULE module)
{
    using QueryThread = LONG(WINAPI *)(HANDLE, int, PVOID, ULONG, PULONG);
    constexpr int kStartAddress = 9;  // ThreadQuerySetWin32StartAddress
    auto query = reinterpret_cast<QueryThread>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    std::vector<DWORD> found;
    if (!query || !module)
        return found;
    const auto base = reinterpret_cast<uintptr_t>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(module);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const uintptr_t end = base + nt->OptionalHeader.SizeOfImage;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId())
            continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread)
            continue;
        uintptr_t start = 0;
        if (query(thread, kStartAddress, &start, sizeof start, nullptr) == 0 && start >= base &&
            start < end)
            found.push_back(entry.th32ThreadID);
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return found;
}

bool Ended(DWORD id, DWORD ms)
{
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
    if (!thread)
        return true;
    bool ended = WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

class Unload : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.Connected());
        ASSERT_TRUE(sim_.Ok("role COM1 controller"));
        dir_ = MakeTestFolder("config");
    }

    int32_t Open(DriverLibrary &driver)
    {
        CmmRequest request;
        std::memset(&request, 0, sizeof request);
        request.Open.Opcode = CMM_OPEN;
        request.Open.OwnerWindow =
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetDesktopWindow()));
        std::strncpy(request.Open.ConfigDirectory, dir_.c_str(), 127);
        return driver.Call(&request);
    }

    size_t Polls() { return sim_.Sent("_F").size(); }

    Sim sim_;
    std::string dir_;
};

// Two rounds, not more: Wine 8 serves each pending receive-event wait from
// a thread of its own that ends without leaving the loader's list of
// threads, and the third load of a library with thread-local data (every
// mingw DLL has some) then loops in that list. Windows has no such thread.
TEST_F(Unload, FreeLibraryWhileStreamingLeavesNoThreadAndNothingPolling)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        DriverLibrary driver;
        ASSERT_TRUE(driver.Loaded());
        ASSERT_EQ(Open(driver), 1);
        size_t polls = Polls();
        ASSERT_TRUE(WaitUntil([&] { return Polls() >= polls + 20; }, 3000)) << "streaming";
        std::vector<DWORD> threads = ThreadsStartedIn(GetModuleHandleA("cmmarm.dll"));
        EXPECT_EQ(threads.size(), 2u) << "receiver and watchdog";

        DWORD start = GetTickCount();
        driver.Unload();  // no close
        EXPECT_LT(GetTickCount() - start, 2500u);
        for (DWORD id : threads)
            EXPECT_TRUE(Ended(id, 2000)) << "thread " << id;
        Sleep(100);
        polls = Polls();
        Sleep(400);
        EXPECT_EQ(Polls(), polls) << "nothing polls once the library is gone";
    }
}

TEST_F(Unload, FreeLibraryAfterACloseWaitsForNothing)
{
    DriverLibrary driver;
    ASSERT_TRUE(driver.Loaded());
    ASSERT_EQ(Open(driver), 1);
    size_t polls = Polls();
    ASSERT_TRUE(WaitUntil([&] { return Polls() >= polls + 20; }, 3000));
    std::vector<DWORD> threads = ThreadsStartedIn(GetModuleHandleA("cmmarm.dll"));
    CmmRequest close = {};
    close.Opcode = CMM_CLOSE;
    EXPECT_EQ(driver.Call(&close), 1);
    for (DWORD id : threads)
        ASSERT_TRUE(Ended(id, 3000)) << "thread " << id << " ends after the close";
    DWORD start = GetTickCount();
    driver.Unload();
    EXPECT_LT(GetTickCount() - start, 900u) << "below the 1 s a thread would be waited for";
}

}  // namespace
