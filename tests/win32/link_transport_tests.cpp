// The command transport against armsim: taking the port, the pending record,
// commands without reply, the failure paths that keep the port taken, long
// commands, and matched suspension of the communication threads.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/exchange.h"
#include "tests/win32/link_support.h"

namespace {

using linktest::LinkTest;
using linktest::PortFree;
using linktest::Recorder;
using linktest::RecordReply;
using linktest::WaitUntil;

class Transport : public LinkTest {};

TEST_F(Transport, OfCallersWaitingTogetherOnlyOneTakesThePort)
{
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<int32_t> results(6, -1);
    std::vector<DWORD> spent(6, 0);
    std::vector<std::thread> callers;
    std::atomic<size_t> waiting{0};
    for (size_t i = 0; i < results.size(); ++i)
        callers.emplace_back([&, i] {
            ++waiting;
            WaitForSingleObject(go, INFINITE);
            DWORD start = GetTickCount();
            results[i] = SendCommand("_F", 96, 1000, nullptr);
            spent[i] = GetTickCount() - start;
        });
    // All at the start line before one may go.
    EXPECT_TRUE(WaitUntil([&] { return waiting.load() == results.size(); }, 10000));
    SetEvent(go);
    for (std::thread &t : callers)
        t.join();
    CloseHandle(go);

    int winners = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i] == 2) {
            ++winners;
        } else {
            EXPECT_EQ(results[i], 0);
            EXPECT_GE(spent[i], 2900u) << "a loser waits its 3000 ms";
        }
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(sim_.Sent("_F").size(), 1u);
}

// Writes nothing to the line: the record test arms thousands of exchanges.
BOOL WINAPI SwallowWrite(HANDLE, LPCVOID, DWORD n, LPDWORD written, LPOVERLAPPED)
{
    *written = n;
    return TRUE;
}

TEST_F(Transport, ThePendingRecordIsNeverSeenHalfWritten)
{
    Comm.WriteFile = SwallowWrite;
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0}, torn{0};
    std::thread observer([&] {
        while (!stop) {
            if (ReplyPending.load() != 1)
                continue;
            PendingSnapshot s;
            if (!ReadPendingExchange(s))
                continue;
            unsigned n = 0;
            if (std::sscanf(s.Command, "_T%u", &n) != 1 || s.ReplyLength != n ||
                s.TimeoutMs != n + 7 || s.Handler != RecordReply ||
                std::strlen(s.Command) != std::string("_T" + std::to_string(n)).size() + n % 97)
                ++torn;
            ++seen;
        }
    });
    // On until the observer has seen enough of them, however little it runs.
    for (unsigned n = 1; n <= 20000 || (seen.load() <= 100 && n <= 2000000); ++n) {
        std::string text = "_T" + std::to_string(n) + std::string(n % 97, 'x');
        ASSERT_EQ(SendCommand(text.c_str(), n, n + 7, RecordReply), static_cast<int32_t>(text.size()));
        SetEvent(PortFreeEvent.load());  // freed with the exchange still armed
    }
    stop = true;
    observer.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(seen.load(), 100);
}

TEST_F(Transport, ACommandWithoutReplyPausesForTheStoredTimeOut)
{
    HostBusy = 1;  // no stream after the first exchange
    StartThreads();
    ASSERT_EQ(SendCommand("_I", 14, 300, RecordReply), 2);
    ASSERT_TRUE(Recorder::Get().WaitFor(1, 10000));
    ASSERT_TRUE(WaitUntil(PortFree, 10000));

    DWORD start = GetTickCount();
    EXPECT_EQ(SendCommand("_D0", 0, 0, nullptr), 3);
    DWORD spent = GetTickCount() - start;
    EXPECT_GE(spent, 280u);
    EXPECT_EQ(ReplyTimeout(), 300u);
    EXPECT_EQ(ReplyPending.load(), 0);
    EXPECT_TRUE(PortFree());
    ASSERT_TRUE(WaitUntil([&] { return !sim_.Sent("_D0").empty(); }, 10000));
    EXPECT_EQ(sim_.Sent("_D0")[0].Kind, "D0");
}

BOOL WINAPI ShortWrite(HANDLE h, LPCVOID b, DWORD n, LPDWORD written, LPOVERLAPPED o)
{
    return Win32Comm.WriteFile(h, b, n - 1, written, o);
}

BOOL WINAPI PurgeThenClose(HANDLE h, DWORD flags)
{
    BOOL ok = Win32Comm.PurgeComm(h, flags);
    ClosePort();  // the link went down in the middle of the send
    return ok;
}

TEST_F(Transport, FailuresAfterTakingThePortLeaveItTakenAndThePendingRecordAlone)
{
    struct Case {
        const char *what;
        void (*arrange)();
        bool nextWaits;  // the following send fails after its 3000 ms
    } const cases[] = {
        {"no port", [] { ClosePort(); }, true},
        {"port closed during the send", [] { Comm.PurgeComm = PurgeThenClose; }, false},
        {"short write", [] { Comm.WriteFile = ShortWrite; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Comm = Win32Comm;
        if (!PortHandle.load()) {
            ASSERT_EQ(OpenPort(), 1);
        }
        ASSERT_EQ(SendCommand("_I", 14, 50, nullptr), 2);
        SetEvent(PortFreeEvent.load());
        PendingSnapshot before;
        ASSERT_TRUE(ReadPendingExchange(before));

        c.arrange();
        EXPECT_EQ(SendCommand("_G", 294, 1000, RecordReply), 0);
        EXPECT_FALSE(PortFree());
        PendingSnapshot after;
        ASSERT_TRUE(ReadPendingExchange(after));
        EXPECT_EQ(after.Serial, before.Serial);
        EXPECT_STREQ(after.Command, "_I");
        EXPECT_EQ(after.ReplyLength, 14u);
        EXPECT_EQ(after.TimeoutMs, 50u);
        if (c.nextWaits) {
            DWORD start = GetTickCount();
            EXPECT_EQ(SendCommand("_F", 96, 1000, nullptr), 0);
            EXPECT_GE(GetTickCount() - start, 2900u);
        }
        SetEvent(PortFreeEvent.load());  // what a connect would do
    }
}

// The poll in flight outlives the borrow's bound (nobody collects it here,
// and the port was freed explicitly): the host's exchange and the line
// switch send nothing, say so to their callers and leave HostBusy down.
TEST_F(Transport, WhatCannotBorrowTheLinkSendsNothing)
{
    ASSERT_EQ(SendCommand("_F", 96, 100, nullptr), 2);
    SetEvent(PortFreeEvent.load());
    EXPECT_EQ(HostExchange({"_dVOLUME 5", 6, 500, nullptr}, AfterExchange::RestartStream), 0);
    EXPECT_EQ(HostBusy.load(), 0);
    const LinkSettings before = ReadLineSettings();
    LinkSettings next = before;
    next.BaudRate = 19200;
    EXPECT_EQ(SwitchLine("_A019200 n 8 1", next), LineSwitch::NotSent);
    EXPECT_EQ(ReadLineSettings().BaudRate, before.BaudRate);
    EXPECT_EQ(HostBusy.load(), 0);

    // A command after them: what they sent would reach armsim before it.
    ReplyPending = 0;
    SetEvent(PortFreeEvent.load());
    ASSERT_EQ(SendCommand("_I", 14, 500, nullptr), 2);
    ASSERT_TRUE(WaitUntil([&] { return !sim_.Sent("_I").empty(); }, 20000));
    EXPECT_TRUE(sim_.Sent("_dVOLUME 5").empty());
    EXPECT_TRUE(sim_.Sent("_A019200 n 8 1").empty());
}

std::atomic<int> PriorityAtWrite;
BOOL WINAPI NotePriorityAtWrite(HANDLE h, LPCVOID b, DWORD n, LPDWORD written, LPOVERLAPPED o)
{
    PriorityAtWrite = GetThreadPriority(GetCurrentThread());
    return Win32Comm.WriteFile(h, b, n, written, o);
}

BOOL WINAPI ShortWriteNotingPriority(HANDLE h, LPCVOID b, DWORD n, LPDWORD written, LPOVERLAPPED o)
{
    PriorityAtWrite = GetThreadPriority(GetCurrentThread());
    return ShortWrite(h, b, n, written, o);
}

TEST_F(Transport, TheWriteGoesOutRaisedAndTheCallersPriorityIsPutBack)
{
    HANDLE self = GetCurrentThread();
    const int own = GetThreadPriority(self);
    struct Case {
        const char *what;
        decltype(Comm.WriteFile) write;
        int32_t result;
    } const cases[] = {
        {"written", NotePriorityAtWrite, 2},
        {"short write", ShortWriteNotingPriority, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_BELOW_NORMAL));
        Comm.WriteFile = c.write;
        PriorityAtWrite = 99;
        EXPECT_EQ(SendCommand("_I", 14, 50, nullptr), c.result);
        EXPECT_EQ(PriorityAtWrite.load(), THREAD_PRIORITY_ABOVE_NORMAL);
        EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_BELOW_NORMAL);
        SetEvent(PortFreeEvent.load());
    }
    SetThreadPriority(self, own);
    // The communication threads' own polls need no change: they run raised.
    ThreadsRunning = 1;
    ASSERT_EQ(StartCommThreads(), 1);
    EXPECT_EQ(GetThreadPriority(ReceiverGuardHandle.load()), THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_EQ(GetThreadPriority(WatchdogGuardHandle.load()), THREAD_PRIORITY_ABOVE_NORMAL);
}

TEST_F(Transport, ALongCommandGoesOutWholeAndIsStoredWithinItsRoom)
{
    struct Case {
        size_t length;
        int32_t whole;
    } const cases[] = {{127, 1}, {200, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        std::string text = "_" + std::string(c.length - 1, 'q');
        ASSERT_EQ(SendCommand(text.c_str(), 12, 1000, nullptr), static_cast<int32_t>(c.length));
        PendingSnapshot s;
        ASSERT_TRUE(ReadPendingExchange(s));
        EXPECT_EQ(s.Whole, c.whole);
        EXPECT_EQ(std::string(s.Command), text.substr(0, 127));
        ASSERT_TRUE(WaitUntil([&] { return !sim_.Sent(text).empty(); }, 2000))
            << "armsim got all " << c.length << " characters in one command";
        SetEvent(PortFreeEvent.load());
    }
}

// A handler, like the fault logger, that works on the port itself.
int32_t SuspendingHandler(char *reply)
{
    SuspendCommThreads();
    ResumeCommThreads();
    return RecordReply(reply);
}

// Both threads parked within a moment; parked until every hold has ended.
bool AllParked(int32_t expected)
{
    return WaitUntil([&] { return ParkedCommThreads() == expected; }, 10000);
}

TEST_F(Transport, HoldsAreMatchedAndNoThreadHoldsItself)
{
    HostBusy = 1;
    StartThreads();
    SuspendCommThreads();
    EXPECT_EQ(ParkedCommThreads(), 2) << "both parked when the hold returns";
    SuspendCommThreads();
    ResumeCommThreads();
    // A parked thread waits until the gate opens: closed, it stays parked.
    EXPECT_EQ(WaitForSingleObject(ParkGateEvent.load(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "one hold is left: the gate stays closed";
    EXPECT_EQ(ParkedCommThreads(), 2);
    ResumeCommThreads();
    ResumeCommThreads();  // one too many undoes nothing that was not done
    EXPECT_TRUE(AllParked(0));
    SuspendCommThreads();
    EXPECT_EQ(ParkedCommThreads(), 2) << "the extra resume left no credit";
    ResumeCommThreads();
    EXPECT_TRUE(AllParked(0));

    // From the receiver itself: the handler returns and the link goes on.
    for (size_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(SendCommand("_F", 96, 1000, SuspendingHandler), 2);
        ASSERT_TRUE(Recorder::Get().WaitFor(n, 10000)) << "exchange " << n;
    }
    EXPECT_TRUE(AllParked(0));
}

}  // namespace
