// Nothing left running: opens and closes, reconnects, and unloads with or
// without a close leave the process with the handles, threads and private
// memory it had. The figures are printed for the documentation.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "tests/win32/sim_support.h"
#include "tests/win32/support.h"

namespace {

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

// The driver's threads end within about a second of a close or an unload.
Usage Settled()
{
    Sleep(1500);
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
    Call(driver, CMM_CLOSE);
    const Usage start = Settled();

    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(Open(driver), 1) << i;
        ASSERT_EQ(Call(driver, CMM_CLOSE), 1) << i;
    }
    const Usage closed = Settled();
    Print("100 opens and closes", start, closed);
    ExpectNoGrowth(start, closed);

    ASSERT_EQ(Open(driver), 1);
    const Usage connected = Settled();
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(Open(driver), 1) << "reconnect " << i;
    const Usage reconnected = Settled();
    Print("100 reconnects", connected, reconnected);
    ExpectNoGrowth(connected, reconnected);
    Call(driver, CMM_CLOSE);
}

// Loaded, opened, streaming, then unloaded with no stop and no close.
void StreamAndUnload(Lifetime &test)
{
    DriverLibrary driver;
    ASSERT_TRUE(driver.Loaded());
    ASSERT_EQ(test.Open(driver), 1);
    static CmmRequest block;
    std::memset(&block, 0, sizeof block);
    block.Opcode = CMM_START_DELIVERY;
    ASSERT_EQ(driver.Call(&block), 1);
    for (int i = 0; i < 200 && block.Sample.Flags == 0; ++i)
        Sleep(10);
    ASSERT_NE(block.Sample.Flags, 0u) << "streaming";
}

TEST_F(Lifetime, UnloadsWhileStreamingAndWithoutACloseLeaveNothing)
{
    // The first round counts in the baseline what the system keeps once a
    // process has opened a serial port and loaded the library. Two rounds
    // only: Wine's loader cannot load the library a third time in a process
    // that has streamed (docs/link.md).
    const Usage fresh = Measure();
    StreamAndUnload(*this);
    const Usage start = Settled();
    Print("first unload while streaming", fresh, start);
    StreamAndUnload(*this);
    const Usage unloaded = Settled();
    Print("second unload while streaming, without a close", start, unloaded);
    ExpectNoGrowth(start, unloaded);
}

}  // namespace
