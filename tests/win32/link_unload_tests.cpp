// Unloading the DLL while its threads stream, as a host that forgets to
// close does: FreeLibrary must leave no driver thread behind and nothing
// polling, and must not hang; after a close it waits for nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/win32/link_support.h"
#include "tests/win32/support.h"

namespace {

using linktest::Command;
using linktest::Sim;
using linktest::WaitUntil;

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

    // "_I" written to COM1 on a handle of the test's own.
    static bool WriteLinkQuery()
    {
        HANDLE port = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (port == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        const bool ok = WriteFile(port, "_I", 2, &written, nullptr) && written == 2;
        CloseHandle(port);
        return ok;
    }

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
        ASSERT_TRUE(WaitUntil([&] { return Polls() >= polls + 20; }, 20000))
            << "fewer than 20 polls reached armsim in 20 s after the open";
        std::vector<DWORD> threads = ThreadsStartedIn(GetModuleHandleA("cmmarm.dll"));
        EXPECT_EQ(threads.size(), 2u) << "receiver and watchdog";

        const DWORD start = GetTickCount();
        driver.Unload();  // no close
        std::printf("unload while streaming took %lu ms\n", static_cast<unsigned long>(GetTickCount() - start));
        for (DWORD id : threads)
            EXPECT_TRUE(ThreadEnded(id, 20000)) << "thread " << id << " still runs 20 s after the unload";
        // A link query written once the threads have ended: one poll that
        // was on its way before may reach armsim's log after it was
        // cleared, and nothing else may come before the query.
        ASSERT_TRUE(sim_.Ok("log clear"));
        ASSERT_TRUE(WriteLinkQuery());
        size_t before = 0;
        ASSERT_TRUE(WaitUntil([&] {
            before = 0;
            for (const Command &c : sim_.Log()) {
                if (c.Text == "_I")
                    return true;
                before += c.Text == "_F";
            }
            return false;
        }, 10000)) << "the link query never reached armsim";
        EXPECT_LE(before, 1u) << "nothing polls once the library is gone";
    }
}

TEST_F(Unload, FreeLibraryAfterACloseWaitsForNothing)
{
    DriverLibrary driver;
    ASSERT_TRUE(driver.Loaded());
    ASSERT_EQ(Open(driver), 1);
    size_t polls = Polls();
    ASSERT_TRUE(WaitUntil([&] { return Polls() >= polls + 20; }, 20000))
        << "fewer than 20 polls reached armsim in 20 s after the open";
    std::vector<DWORD> threads = ThreadsStartedIn(GetModuleHandleA("cmmarm.dll"));
    EXPECT_EQ(threads.size(), 2u) << "receiver and watchdog";
    CmmRequest close = {};
    close.Opcode = CMM_CLOSE;
    EXPECT_EQ(driver.Call(&close), 1);
    for (DWORD id : threads)
        ASSERT_TRUE(ThreadEnded(id, 20000)) << "thread " << id << " still runs 20 s after the close";
    const DWORD start = GetTickCount();
    driver.Unload();
    std::printf("unload after a close took %lu ms\n", static_cast<unsigned long>(GetTickCount() - start));
}

}  // namespace
