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

#include "driver/state.h"
#include "link/link.h"
#include "sim/simctl.h"

namespace linktest {

struct Command {
    double AtMs;
    std::string Outcome, Kind, Text;  // Text as armsim escapes it
};

class Sim {
public:
    Sim()
    {
        const char *port = std::getenv("CMMARM_SIM_PORT");
        connected_ = port && client_.Connect(std::atoi(port));
    }
    bool Connected() const { return connected_; }
    std::string Call(const std::string &command) { return client_.Call(command); }
    bool Ok(const std::string &command) { return Call(command).compare(0, 2, "ok") == 0; }
    double NowMs()
    {
        std::string answer = Call("time");
        return answer.compare(0, 3, "ok ") == 0 ? std::atof(answer.c_str() + 3) : -1;
    }

    // "TIME COMn BAUD PARITY BITS STOP OUTCOME KIND TEXT"
    std::vector<Command> Log(const char *port = "COM1")
    {
        std::vector<Command> entries;
        std::istringstream lines(Call(std::string("log ") + port));
        std::string line, skip;
        std::getline(lines, line);  // "ok list"
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            Command c;
            words >> c.AtMs >> skip >> skip >> skip >> skip >> skip >> c.Outcome >> c.Kind;
            std::getline(words, c.Text);
            if (!c.Text.empty() && c.Text[0] == ' ')
                c.Text.erase(0, 1);
            entries.push_back(c);
        }
        return entries;
    }

    std::vector<Command> Sent(const std::string &text, const char *port = "COM1")
    {
        std::vector<Command> found;
        for (const Command &c : Log(port))
            if (c.Text == text)
                found.push_back(c);
        return found;
    }

private:
    simctl::Client client_;
    bool connected_ = false;
};

// Polls until done() holds or ms have passed; every wait in a test ends.
inline bool WaitUntil(const std::function<bool()> &done, DWORD ms)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > ms)
            return false;
        Sleep(5);
    }
    return true;
}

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
