// Nothing left running: opens and closes, reconnects, and unloads with or
// without a close leave the process with the handles, threads and private
// memory it had. The figures are printed for the documentation.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/win32/sim_support.h"
#include "tests/win32/support.h"

namespace {

using simtest::WaitUntil;

void Print(const char *what, const Usage &before, const Usage &after)
{
    std::printf("%s: handles %u -> %u, threads %u -> %u, private KiB %zu -> %zu\n", what,
                before.Handles, after.Handles, before.Threads, after.Threads,
                before.PrivateBytes / 1024, after.PrivateBytes / 1024);
}

// Growth allowed for what the system itself keeps (caches of the loader and
// of the C runtime): far less than one handle or one thread per cycle.
void ExpectNoGrowth(const Usage &before, const Usage &after)
{
    EXPECT_LE(after.Handles, before.Handles + 5);
    EXPECT_LE(after.Threads, before.Threads);
    EXPECT_LE(after.PrivateBytes, before.PrivateBytes + 2 * 1024 * 1024);
}

// The driver's own threads, told by where they started.
std::vector<DWORD> DriverThreads()
{
    return ThreadsStartedIn(GetModuleHandleA("cmmarm.dll"));
}

// A baseline once the given driver threads have ended (after a close or an
// unload they end by themselves, within about a second).
Usage SettledOnceEnded(const std::vector<DWORD> &threads)
{
    for (DWORD id : threads)
        EXPECT_TRUE(ThreadEnded(id, 20000)) << "driver thread " << id << " still runs 20 s on";
    return Measure();
}

// What the process holds once it is back within the growth allowed over
// before (the system's own threads and handles of a port end a moment after
// the driver's), or what it still holds after 20 s.
Usage SettledAgainst(const Usage &before)
{
    WaitUntil([&] {
        const Usage now = Measure();
        return now.Handles <= before.Handles + 5 && now.Threads <= before.Threads;
    }, 20000);
    return Measure();
}

class Lifetime : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.Connected());
        ASSERT_TRUE(sim_.Ok("role COM1 controller"));
        dir_ = MakeTestFolder("lifetime");
    }

    int32_t Open(const DriverLibrary &driver)
    {
        CmmRequest open = {};
        open.Open.Opcode = CMM_OPEN;
        open.Open.OwnerWindow =
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetDesktopWindow()));
        std::strncpy(open.Open.ConfigDirectory, dir_.c_str(), 127);
        return driver.Call(&open);
    }

    static int32_t Call(const DriverLibrary &driver, int32_t opcode)
    {
        CmmRequest request = {};
        request.Opcode = opcode;
        return driver.Call(&request);
    }

    simtest::Sim sim_;
    std::string dir_;
};

TEST_F(Lifetime, AHundredOpensAndClosesAndAHundredReconnects)
{
    DriverLibrary driver;
    ASSERT_TRUE(driver.Loaded());
    ASSERT_EQ(Open(driver), 1);
    std::vector<DWORD> threads = DriverThreads();
    Call(driver, CMM_CLOSE);
    const Usage start = SettledOnceEnded(threads);

    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(Open(driver), 1) << i;
        ASSERT_EQ(Call(driver, CMM_CLOSE), 1) << i;
    }
    ASSERT_TRUE(WaitUntil([] { return DriverThreads().empty(); }, 20000))
        << "driver threads still run 20 s after the last close";
    const Usage closed = SettledAgainst(start);
    Print("100 opens and closes", start, closed);
    ExpectNoGrowth(start, closed);

    // Connected: both threads run and the stream polls.
    ASSERT_EQ(Open(driver), 1);
    const auto streaming = [&] {
        sim_.Ok("log clear");  // short reads of the log from here
        return WaitUntil([&] { return DriverThreads().size() == 2 && sim_.Sent("_F").size() >= 20; }, 20000);
    };
    ASSERT_TRUE(streaming()) << "no stream of polls with both driver threads in 20 s after the open";
    const Usage connected = Measure();
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(Open(driver), 1) << "reconnect " << i;
    ASSERT_TRUE(streaming()) << "no stream of polls with both driver threads in 20 s after the reconnects";
    const Usage reconnected = SettledAgainst(connected);
    Print("100 reconnects", connected, reconnected);
    ExpectNoGrowth(connected, reconnected);
    Call(driver, CMM_CLOSE);
}

// Loaded, opened, streaming, then unloaded with no stop and no close.
// The driver's threads are left in threads.
void StreamAndUnload(Lifetime &test, std::vector<DWORD> *threads)
{
    DriverLibrary driver;
    ASSERT_TRUE(driver.Loaded());
    ASSERT_EQ(test.Open(driver), 1);
    static CmmRequest block;
    std::memset(&block, 0, sizeof block);
    block.Opcode = CMM_START_DELIVERY;
    ASSERT_EQ(driver.Call(&block), 1);
    ASSERT_TRUE(simtest::WaitUntil([] { return block.Sample.Flags != 0; }, 20000))
        << "no sample delivered in 20 s";
    *threads = DriverThreads();
}

TEST_F(Lifetime, UnloadsWhileStreamingAndWithoutACloseLeaveNothing)
{
    // The first round counts in the baseline what the system keeps once a
    // process has opened a serial port and loaded the library. Two rounds
    // only: Wine's loader cannot load the library a third time in a process
    // that has streamed (docs/link.md).
    const Usage fresh = Measure();
    std::vector<DWORD> threads;
    StreamAndUnload(*this, &threads);
    const Usage start = SettledOnceEnded(threads);
    Print("first unload while streaming", fresh, start);
    StreamAndUnload(*this, &threads);
    for (DWORD id : threads)
        EXPECT_TRUE(ThreadEnded(id, 20000)) << "driver thread " << id << " still runs 20 s after the unload";
    const Usage unloaded = SettledAgainst(start);
    Print("second unload while streaming, without a close", start, unloaded);
    ExpectNoGrowth(start, unloaded);
}

}  // namespace
