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

// What the system keeps for good once a process has done a thing (caches of
// the loader, of user32 and of the serial driver) is taken by a warm-up
// before the baseline; after it nothing may grow at all.
void ExpectNoGrowth(const Usage &before, const Usage &after, size_t heapStep = 0)
{
    EXPECT_EQ(after.Handles, before.Handles);
    EXPECT_EQ(after.Threads, before.Threads);
    EXPECT_LE(after.PrivateBytes, before.PrivateBytes + heapStep);
}

// An unload frees what the driver and its runtime can free, yet the thread
// library inside the DLL keeps some 250 bytes of its bookkeeping for good
// each load (the thread record it pools, the records of its once and
// mutex) and Wine's loader some 70: on the second load the C runtime's heap
// then commits one more step, which it never gives back.
constexpr size_t kHeapCommitStep = 64 * 1024;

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

// While the link streams, the system holds a handle of its own for part of
// each poll, so one reading may count it or not: a reading of a streaming
// process is the one with the fewest handles in a second of readings.
Usage SteadyWhileStreaming()
{
    Usage fewest = Measure();
    const DWORD start = GetTickCount();
    for (int n = 1; n < 20 || GetTickCount() - start < 1000; ++n) {
        const Usage now = Measure();
        if (now.Handles < fewest.Handles)
            fewest = now;
    }
    return fewest;
}

// The first reading back at before's handles and threads (the system's own
// threads and handles of a port end a moment after the driver's), or the
// last one after 20 s.
Usage SettledAgainst(const Usage &before)
{
    Usage now = Measure();
    WaitUntil([&] {
        now = Measure();
        return now.Handles <= before.Handles && now.Threads <= before.Threads;
    }, 20000);
    return now;
}

// Cycles before each baseline: the first of a kind makes the system's
// caches; the rest show that they are made.
constexpr int kWarmUps = 5;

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
    std::vector<DWORD> threads;
    for (int i = 0; i < kWarmUps; ++i) {
        ASSERT_EQ(Open(driver), 1) << "warm-up " << i;
        for (DWORD id : DriverThreads())
            threads.push_back(id);
        Call(driver, CMM_CLOSE);
    }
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
    for (int i = 0; i < kWarmUps; ++i)
        ASSERT_EQ(Open(driver), 1) << "warm-up reconnect " << i;
    ASSERT_TRUE(streaming()) << "no stream of polls with both driver threads in 20 s after the warm-up";
    const Usage connected = SteadyWhileStreaming();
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
    // The first round is the warm-up: it counts in the baseline what the
    // system keeps once a process has opened a serial port and loaded the
    // library (user32's keys and caches, the serial driver's). Two rounds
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
    ExpectNoGrowth(start, unloaded, kHeapCommitStep);
}

}  // namespace
