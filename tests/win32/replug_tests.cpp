// A USB serial adapter pulled out and put back: the port itself vanishes
// (armsim's unplug closes its pseudo-terminal) and comes back under the same
// name. The host keeps getting the last sample marked stale, and the driver
// reopens the same port by itself, with no search and no message.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/win32/dialog_driver.h"
#include "tests/win32/sim_support.h"
#include "tests/win32/support.h"

namespace {

using simtest::Command;

// A timed-out poll's copy of the previous sample.
constexpr uint32_t kStaleCopy = CMM_SAMPLE_STORED | CMM_SAMPLE_STALE;

class Replugged : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.Connected());
        ASSERT_TRUE(driver_.Loaded());
        ASSERT_TRUE(sim_.Ok("role COM1 controller"));
        CmmRequest open = {};
        open.Open.Opcode = CMM_OPEN;
        open.Open.OwnerWindow =
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetDesktopWindow()));
        ASSERT_EQ(driver_.Call(&open), 1);
        std::memset(&block_, 0, sizeof block_);
        block_.Opcode = CMM_START_DELIVERY;
        ASSERT_EQ(driver_.Call(&block_), 1);
        ASSERT_GE(WaitForFlags(CMM_SAMPLE_STORED, 20000), 0) << "no fresh sample in 20 s after the start";
    }

    void TearDown() override
    {
        CmmRequest request = {};
        request.Opcode = CMM_STOP_DELIVERY;
        driver_.Call(&request);
        request.Opcode = CMM_CLOSE;
        driver_.Call(&request);
    }

    // Waits until the block's flags byte reads flags; the time it took, or
    // -1 after ms.
    long WaitForFlags(uint32_t flags, DWORD ms)
    {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < ms) {
            if ((block_.Sample.Flags & 0xFF) == flags)
                return static_cast<long>(GetTickCount() - start);
            Sleep(5);
        }
        return -1;
    }

    std::vector<std::string> CommandsSince(double atMs)
    {
        std::vector<std::string> texts;
        for (const Command &c : sim_.Log("COM1"))
            if (c.AtMs >= atMs)
                texts.push_back(c.Text);
        return texts;
    }

    simtest::Sim sim_;
    DriverLibrary driver_;
    static CmmRequest block_;  // the delivery target lives until opcode 6
};
CmmRequest Replugged::block_;

TEST_F(Replugged, StaleSamplesWhileAwayThenTheSamePortReopensByItself)
{
    const double pulled = sim_.NowMs();
    ASSERT_TRUE(sim_.Ok("unplug COM1"));
    ASSERT_GE(WaitForFlags(kStaleCopy, 20000), 0) << "no stale copy in 20 s after the unplug";
    // While it is away the block keeps being rewritten with the last sample,
    // marked stale, about every second (a stale copy sets no event): a
    // flags byte the test clears comes back. No more than five in 3.5 s (a
    // busy machine sees fewer, never more) ...
    int stale = 0;
    const DWORD away = GetTickCount();
    while (GetTickCount() - away < 3500) {
        block_.Sample.Flags = 0;
        if (WaitForFlags(kStaleCopy, 1600) >= 0)
            ++stale;
    }
    EXPECT_LE(stale, 5) << "stale copies about once a second, not a flood";
    // ... and they keep coming, however long each takes.
    while (stale < 3) {
        block_.Sample.Flags = 0;
        ASSERT_GE(WaitForFlags(kStaleCopy, 20000), 0) << "stale copy " << stale << " never came back";
        ++stale;
    }
    EXPECT_EQ(dialogtest::FindDialog(), nullptr) << "no message box while the port is away";

    ASSERT_TRUE(sim_.Ok("replug COM1"));
    const long resumed = WaitForFlags(CMM_SAMPLE_STORED, 20000);
    EXPECT_GE(resumed, 0) << "the stream never resumed after the return";
    std::printf("resumed %ld ms after the return\n", resumed);
    EXPECT_EQ(dialogtest::FindDialog(), nullptr) << "no message box at the return";

    // Only polls went out: no search (no _I), the same line settings.
    const std::vector<std::string> after = CommandsSince(pulled);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(std::count(after.begin(), after.end(), "_I"), 0);
    for (const Command &c : sim_.Log("COM1")) {
        if (c.AtMs >= pulled) {
            EXPECT_EQ(c.Line, "9600 n 8 1");
        }
    }
    EXPECT_TRUE(sim_.Log("COM2").empty());
}

TEST_F(Replugged, AHundredCyclesLeakNoHandle)
{
    unsigned before = 0, after = 0;
    // One cycle first: whatever the system keeps for a reopened port is
    // counted before.
    ASSERT_TRUE(sim_.Ok("unplug COM1"));
    ASSERT_GE(WaitForFlags(kStaleCopy, 20000), 0) << "no stale copy after the unplug";
    ASSERT_TRUE(sim_.Ok("replug COM1"));
    ASSERT_GE(WaitForFlags(CMM_SAMPLE_STORED, 20000), 0) << "the stream never resumed after the return";
    before = CountOpenHandles();

    std::vector<long> resumes;
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(sim_.Ok("unplug COM1"));
        ASSERT_GE(WaitForFlags(kStaleCopy, 20000), 0) << "no stale copy after the unplug";
        ASSERT_TRUE(sim_.Ok("replug COM1"));
        const long resumed = WaitForFlags(CMM_SAMPLE_STORED, 20000);
        ASSERT_GE(resumed, 0) << "the stream never resumed after the return";
        resumes.push_back(resumed);
    }
    after = CountOpenHandles();
    std::sort(resumes.begin(), resumes.end());
    std::printf("resumed after the return: median %ld ms, max %ld ms; handles %u -> %u\n",
                resumes[resumes.size() / 2], resumes.back(), before, after);
    EXPECT_LE(after, before + 5) << "no handle per cycle";
}

}  // namespace
