// What the link's white-box tests share: armsim's control channel with its
// command log, a driver attached with COM1 open against armsim, and reply
// handlers that record what they were handed.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "arm/arm.h"
#include "arm/settings.h"
#include "driver/driver.h"
#include "link/link.h"
#include "tests/win32/sim_support.h"

namespace linktest {

using simtest::Command;
using simtest::Sim;
using simtest::WaitUntil;

inline bool PortFree()
{
    return WaitForSingleObject(PortFreeEvent.load(), 0) == WAIT_OBJECT_0;
}

// Replies handed to RecordReply, with what the link looked like meanwhile.
struct Handed {
    std::string Reply;
    size_t Length;               // up to the terminator
    int32_t ReplyPendingThen;
    std::string CommandThen;     // the pending command while it ran
    DWORD ThreadId;
};

class Recorder {
public:
    static Recorder &Get()
    {
        static Recorder recorder;
        return recorder;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handed_.clear();
    }
    void Add(const Handed &h)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handed_.push_back(h);
    }
    std::vector<Handed> All()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return handed_;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return handed_.size();
    }
    bool WaitFor(size_t count, DWORD ms)
    {
        return WaitUntil([&] { return Count() >= count; }, ms);
    }

private:
    std::mutex mutex_;
    std::vector<Handed> handed_;
};

inline std::string PendingText()
{
    PendingSnapshot snapshot;
    return ReadPendingExchange(snapshot) ? std::string(snapshot.Command) : std::string("?");
}

inline int32_t RecordReply(char *reply)
{
    Handed h;
    h.Reply = reply;
    h.Length = h.Reply.size();
    h.ReplyPendingThen = ReplyPending.load();
    h.CommandThen = PendingText();
    h.ThreadId = GetCurrentThreadId();
    Recorder::Get().Add(h);
    return 1;
}

// The driver attached as at load, COM1 of the rig held by an armsim
// controller and opened by OpenPort. Threads only when a test starts them.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DriverAttach(GetModuleHandleA(nullptr));
        Recorder::Get().Clear();
        ASSERT_TRUE(sim_.Connected()) << "armsim's control channel";
        ASSERT_TRUE(sim_.Ok("role COM1 controller"));
        PortNumber = 1;
        ASSERT_EQ(OpenPort(), 1);
    }

    void TearDown() override
    {
        Comm = Win32Comm;
        LinkTicks = GetTickCount;
        ShutdownLink();
        DriverDetach();
        EXPECT_EQ(ReceiverThreadId.load(), 0u);
        EXPECT_EQ(WatchdogThreadId.load(), 0u);
    }

    // Both threads running on the open port, the stream left to the test.
    void StartThreads()
    {
        ThreadsRunning = 1;
        ASSERT_EQ(StartCommThreads(), 1);
        ASSERT_TRUE(WaitUntil([] { return ReceiverThreadId.load() != 0; }, 1000));
    }

    Sim sim_;
};

}  // namespace linktest
