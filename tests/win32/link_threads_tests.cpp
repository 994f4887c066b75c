// The receiver and watchdog threads against armsim: how replies are
// collected, what a lost reply leads to (re-issue, abandon, terminal
// completion, the tick counter's wrap), faults reached by validation, an
// idle link's port calls and a detach with the threads still running. The
// figures that only a quiet machine shows (the stale polls' period, the
// idle CPU, how often a reply is read in one read) are link_bench's.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/formats.h"
#include "tests/win32/link_support.h"

namespace {

using linktest::Command;
using linktest::LinkTest;
using linktest::PortFree;
using linktest::Recorder;
using linktest::RecordReply;
using linktest::WaitUntil;

// The link query's reply: an exchange that ends a test's window.
constexpr uint32_t kLinkReply = cmm::kLinkReplyLength;

class Threads : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        if (HasFatalFailure())
            return;
        StartThreads();
    }

    bool WaitForPolls(size_t count, DWORD ms)
    {
        return WaitUntil([&] { return sim_.Sent("_F").size() >= count; }, ms);
    }
};

// When the driver wrote each poll, in milliseconds of this process's
// performance counter: the gaps between them are the driver's own, free of
// the time armsim took to see each one.
struct PollWrites {
    static std::mutex Lock;
    static std::vector<double> Times;
    static BOOL WINAPI WriteFile(HANDLE h, LPCVOID buffer, DWORD length, LPDWORD written,
                                 LPOVERLAPPED overlapped)
    {
        const double at = MicrosNow() / 1000;
        const BOOL done = Win32Comm.WriteFile(h, buffer, length, written, overlapped);
        const DWORD error = GetLastError();
        // Only a write the port took: a poll cut off by a shutdown never
        // reaches armsim.
        if ((done || error == ERROR_IO_PENDING) && length == 2 && std::memcmp(buffer, "_F", 2) == 0) {
            std::lock_guard<std::mutex> lock(Lock);
            Times.push_back(at);
        }
        SetLastError(error);
        return done;
    }
    static std::vector<double> Gaps()
    {
        std::lock_guard<std::mutex> lock(Lock);
        std::vector<double> gaps;
        for (size_t i = 1; i < Times.size(); ++i)
            gaps.push_back(Times[i] - Times[i - 1]);
        return gaps;
    }
    static size_t Count()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Times.size();
    }
    static void Record()
    {
        {
            std::lock_guard<std::mutex> lock(Lock);
            Times.clear();
        }
        Comm.WriteFile = WriteFile;
    }
};
std::mutex PollWrites::Lock;
std::vector<double> PollWrites::Times;

TEST_F(Threads, TheReceiverHandsOverEveryQueuedByteOnceTheReplyIsComplete)
{
    HostBusy = 1;  // each case one exchange, no stream
    struct Case {
        const char *fault;
        size_t length;
    } const cases[] = {
        {"next COM1 clear", 96},
        {"next COM1 chunks 4 40", 96},      // collected only when all of it is there
        {"next COM1 oversized 10", 106},    // bytes of the next reply come along
        {"next COM1 garbled", 96},          // the link does not judge the content
    };
    std::string clean;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        Recorder::Get().Clear();
        ASSERT_TRUE(sim_.Ok(c.fault));
        ASSERT_EQ(SendCommand("_F", 96, 1000, RecordReply), 2);
        ASSERT_TRUE(Recorder::Get().WaitFor(1, 5000));
        // A second hand-over of that reply would come before the next
        // exchange's: the link query's reply closes the window.
        ASSERT_TRUE(sim_.Ok("next COM1 clear"));
        ASSERT_EQ(SendCommand("_I", kLinkReply, 1000, RecordReply), 2);
        ASSERT_TRUE(Recorder::Get().WaitFor(2, 5000));
        std::vector<linktest::Handed> handed = Recorder::Get().All();
        ASSERT_EQ(handed.size(), 2u);
        EXPECT_EQ(handed[1].Length, kLinkReply) << "the next exchange's reply";
        EXPECT_EQ(handed[0].Length, c.length);
        EXPECT_EQ(handed[0].ThreadId, ReceiverThreadId.load());
        if (clean.empty())
            clean = handed[0].Reply;
        else if (c.length == 96 && std::string(c.fault).find("garbled") != std::string::npos) {
            EXPECT_NE(handed[0].Reply.substr(0, 20), clean.substr(0, 20));
        }
        EXPECT_TRUE(PortFree());
        EXPECT_EQ(ReplyPending.load(), 0);
    }
}

TEST_F(Threads, TheNextPollIsOnTheWireBeforeTheHandlerRuns)
{
    ASSERT_EQ(SendCommand("_I", 14, 500, RecordReply), 2);
    ASSERT_TRUE(Recorder::Get().WaitFor(1, 10000));
    HostBusy = 1;
    linktest::Handed first = Recorder::Get().All()[0];
    EXPECT_EQ(first.Length, 14u);
    EXPECT_EQ(first.ReplyPendingThen, 1);
    EXPECT_EQ(first.CommandThen, "_F");
    ASSERT_TRUE(WaitForPolls(1, 10000));
}

// A framing error reported by the first queue status the receiver takes
// for the exchange: with the reply queued already, or while it reads the
// reply as it comes.
struct LineError {
    static std::atomic<int> Armed;
    static BOOL WINAPI ClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT status)
    {
        BOOL ok = Win32Comm.ClearCommError(h, errors, status);
        int armed = 1;
        if (ok && errors && status && ReplyAwaited() && Armed.compare_exchange_strong(armed, 0))
            *errors |= CE_FRAME;
        return ok;
    }
};
std::atomic<int> LineError::Armed;

TEST_F(Threads, AReplySpoiltByALineErrorIsHandedOverEmpty)
{
    HostBusy = 1;
    LineError::Armed = 1;
    Comm.ClearCommError = LineError::ClearCommError;
    ASSERT_EQ(SendCommand("_F", 96, 1000, RecordReply), 2);
    ASSERT_TRUE(Recorder::Get().WaitFor(1, 10000));
    EXPECT_EQ(Recorder::Get().All()[0].Length, 0u);
    // The next send purges what was left; its reply arrives whole.
    ASSERT_EQ(SendCommand("_F", 96, 1000, RecordReply), 2);
    ASSERT_TRUE(Recorder::Get().WaitFor(2, 10000));
    EXPECT_EQ(Recorder::Get().All()[1].Length, 96u);
}

TEST_F(Threads, AControllerGoneSilentIsPolledAgainWithTheLastSampleMarkedStale)
{
    static CmmRequest block;
    std::memset(&block, 0, sizeof block);
    UpdateSample([&](ArmSample &r) { r.Flags = CMM_SAMPLE_STORED; });
    UpdateSample([&](ArmSample &r) { r.X = 12.5; });
    DeliveryTarget = &block;
    DeliveryMode = kDeliveryCopy;
    ASSERT_TRUE(sim_.Ok("silent COM1 on"));
    PollWrites::Record();
    ASSERT_EQ(SendCommand("_F", 96, 1000, RecordReply), 2);
    ASSERT_TRUE(WaitForPolls(4, 20000)) << "the silent controller was not polled again";
    // Never before the poll's time-out (less a step of the tick count it
    // is timed by); how soon after it is link_bench's figure.
    std::vector<double> gaps = PollWrites::Gaps();
    for (size_t i = 0; i < gaps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(gaps[i], 980.0);
    }
    EXPECT_EQ(block.Sample.Flags, uint32_t{CMM_SAMPLE_STORED | CMM_SAMPLE_STALE});
    EXPECT_EQ(block.Sample.X, 12.5);
    EXPECT_EQ(Recorder::Get().Count(), 0u);

    // Back on the line: the poll in flight gets its answer, the stream runs.
    ASSERT_TRUE(sim_.Ok("silent COM1 off"));
    ASSERT_TRUE(Recorder::Get().WaitFor(1, 10000)) << "the poll in flight got no answer";
    size_t polls = sim_.Sent("_F").size();
    ASSERT_TRUE(WaitForPolls(polls + 20, 20000)) << "polling did not resume by itself";
    EXPECT_EQ(block.Sample.Flags, uint32_t{CMM_SAMPLE_STORED});
}

TEST_F(Threads, ALostReplyWhileTheHostOwnsTheLinkIsAbandoned)
{
    static CmmRequest block;
    std::memset(&block, 0, sizeof block);
    DeliveryTarget = &block;
    DeliveryMode = kDeliveryCopy;
    HostBusy = 1;
    ASSERT_TRUE(sim_.Ok("silent COM1 on"));
    DWORD start = GetTickCount();
    ASSERT_EQ(SendCommand("_F", 96, 500, RecordReply), 2);
    ASSERT_TRUE(WaitUntil([] { return ReplyPending.load() == 0; }, 10000));
    EXPECT_GE(GetTickCount() - start, 480u) << "abandoned before its time-out";
    EXPECT_TRUE(WaitUntil(PortFree, 5000));
    // A re-issue would come at the watchdog's look after the time-out:
    // another exchange timed out and abandoned after it closes the window.
    ASSERT_EQ(SendCommand("_I", kLinkReply, 500, RecordReply), 2);
    ASSERT_TRUE(WaitUntil([] { return ReplyPending.load() == 0 && PortFree(); }, 10000));
    EXPECT_EQ(sim_.Sent("_I").size(), 1u);
    EXPECT_EQ(sim_.Sent("_F").size(), 1u) << "nothing sent again";
    EXPECT_EQ(block.Sample.Flags, 0u) << "nothing delivered";
    EXPECT_EQ(Recorder::Get().Count(), 0u);
}

// Where the watchdog's purges for a lost reply found the receiver: the
// purge clears the receive mask, which no other call of the watchdog does.
struct LostReplyPurges {
    static std::atomic<int> Seen, Parked;
    static BOOL WINAPI SetCommMask(HANDLE h, DWORD mask)
    {
        if (mask == 0 && GetCurrentThreadId() == WatchdogThreadId.load()) {
            Parked += ParkedCommThreads() == 1;
            ++Seen;
        }
        return Win32Comm.SetCommMask(h, mask);
    }
};
std::atomic<int> LostReplyPurges::Seen, LostReplyPurges::Parked;

// The receiver stays out of the watchdog's purge by parking at its safe
// place, as for any hold: a thread suspended wherever it is could hold the
// heap's lock (it allocates on every reply). Afterwards it collects again.
TEST_F(Threads, ALostReplyIsPurgedWithTheReceiverParkedNotSuspended)
{
    HostBusy = 1;
    LostReplyPurges::Seen = LostReplyPurges::Parked = 0;
    Comm.SetCommMask = LostReplyPurges::SetCommMask;
    ASSERT_TRUE(sim_.Ok("silent COM1 on"));
    ASSERT_EQ(SendCommand("_F", 96, 500, RecordReply), 2);
    ASSERT_TRUE(WaitUntil([] { return LostReplyPurges::Seen.load() >= 1; }, 10000))
        << "the watchdog never purged for the lost reply";
    ASSERT_TRUE(WaitUntil(PortFree, 5000));
    EXPECT_EQ(LostReplyPurges::Parked.load(), LostReplyPurges::Seen.load())
        << "a purge ran with the receiver not parked";
    EXPECT_EQ(ParkedCommThreads(), 0) << "the receiver was left parked";

    ASSERT_TRUE(sim_.Ok("silent COM1 off"));
    ASSERT_EQ(SendCommand("_F", 96, 1000, RecordReply), 2);
    ASSERT_TRUE(Recorder::Get().WaitFor(1, 10000)) << "the receiver collects no more";
    EXPECT_EQ(Recorder::Get().All()[0].ThreadId, ReceiverThreadId.load());
}

TEST_F(Threads, InTerminalModeATimeOutCompletesWithWhatArrived)
{
    HostBusy = 1;
    TerminalMode = 1;
    struct Case {
        const char *answer, *fault, *expected;
    } const cases[] = {
        {"set COM1 answer none", "next COM1 clear", ""},
        {"set COM1 answer 0123456789\\r\\n", "next COM1 partial 5", "01234"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        Recorder::Get().Clear();
        ASSERT_TRUE(sim_.Ok(c.answer));
        ASSERT_TRUE(sim_.Ok(c.fault));
        DWORD start = GetTickCount();
        ASSERT_EQ(SendCommand("hello", 12, 400, RecordReply), 5);
        ASSERT_TRUE(Recorder::Get().WaitFor(1, 10000));
        EXPECT_GE(GetTickCount() - start, 390u) << "completed before its time-out";
        linktest::Handed h = Recorder::Get().All()[0];
        EXPECT_EQ(h.Reply, c.expected);
        EXPECT_EQ(h.ThreadId, WatchdogThreadId.load());
        EXPECT_EQ(ReplyPending.load(), 0);
        EXPECT_TRUE(PortFree());
    }
    TerminalMode = 0;
}

// A tick counter 300 ms short of its wrap when the test starts.
DWORD TickOffset;
DWORD WINAPI WrappingTicks() { return GetTickCount() + TickOffset; }

TEST_F(Threads, ATimeOutStillFiresAfterTheTickCounterWraps)
{
    TickOffset = 0xFFFFFFFFu - GetTickCount() - 300;
    LinkTicks = WrappingTicks;
    ASSERT_TRUE(sim_.Ok("silent COM1 on"));
    PollWrites::Record();
    ASSERT_EQ(SendCommand("_F", 96, 1000, RecordReply), 2);
    ASSERT_TRUE(WaitForPolls(2, 20000)) << "no time-out after the wrap";
    // Later than without the wrap: the time-out counts from the first look
    // after it.
    std::vector<double> gaps = PollWrites::Gaps();
    ASSERT_FALSE(gaps.empty());
    EXPECT_GE(gaps[0], 1250.0);
}

TEST_F(Threads, ALongCommandIsSentAgainOnlyWhenItWasStoredWhole)
{
    struct Case {
        size_t length;
        bool sentAgain;  // else the stream's poll follows the time-out
    } const cases[] = {{127, true}, {200, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        ASSERT_TRUE(sim_.Ok("log clear"));
        HostBusy = 0;
        std::string text = "_" + std::string(c.length - 1, 'w');
        ASSERT_TRUE(WaitUntil(PortFree, 10000));
        ASSERT_EQ(SendCommand(text.c_str(), 12, 400, RecordReply), static_cast<int32_t>(c.length));
        if (c.sentAgain) {
            EXPECT_TRUE(WaitUntil([&] { return sim_.Sent(text).size() >= 2; }, 10000));
        } else {
            EXPECT_TRUE(WaitForPolls(1, 10000));
        }
        HostBusy = 1;
        // What the time-outs sent is on the wire before the answer to an
        // exchange that could take the port only after them.
        ASSERT_TRUE(WaitUntil([] { return PortFree() && !ReplyAwaited(); }, 10000));
        Recorder::Get().Clear();
        ASSERT_EQ(SendCommand("_I", kLinkReply, 1000, RecordReply), 2);
        ASSERT_TRUE(Recorder::Get().WaitFor(1, 10000));
        if (!c.sentAgain) {
            EXPECT_EQ(sim_.Sent(text).size(), 1u);
        }
        // Never a cut text on the wire.
        for (const Command &cmd : sim_.Log())
            EXPECT_TRUE(cmd.Text == "_F" || cmd.Text == text || cmd.Text == "_I") << cmd.Text;
    }
}

TEST_F(Threads, AFaultyHandlerOrDeliveryShutsTheLinkDownAndEndsTheThreads)
{
    static char notCode[16];
    void *freed = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(freed, nullptr);
    VirtualFree(freed, 0, MEM_RELEASE);
    struct Case {
        const char *what;
        ReplyHandler handler;
        CmmRequest *target;  // delivery on this block when set
    } const cases[] = {
        {"handler in data", reinterpret_cast<ReplyHandler>(notCode), nullptr},
        {"handler at a small number", reinterpret_cast<ReplyHandler>(0x10), nullptr},
        {"delivery into a freed block", RecordReply, static_cast<CmmRequest *>(freed)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!PortHandle.load()) {
            ASSERT_EQ(OpenPort(), 1);
            ASSERT_TRUE(WaitUntil([] { return !ReceiverThreadId && !WatchdogThreadId; }, 10000));
            SetEvent(PortFreeEvent.load());
            StartThreads();
        }
        HostBusy = c.target ? 0 : 1;
        DeliveryTarget = c.target;
        DeliveryMode = c.target ? kDeliveryCopy : kDeliveryNone;
        ASSERT_TRUE(sim_.Ok(c.target ? "silent COM1 on" : "silent COM1 off"));
        ASSERT_EQ(SendCommand("_F", 96, 500, c.handler), 2);
        EXPECT_TRUE(WaitUntil([] { return ThreadsRunning.load() == 0 && !PortHandle.load(); }, 10000));
        EXPECT_TRUE(WaitUntil([] { return !ReceiverThreadId && !WatchdogThreadId; }, 10000));
        EXPECT_EQ(ReceiverThread.load(), nullptr);
        EXPECT_EQ(WatchdogThread.load(), nullptr);
    }
    DeliveryTarget = nullptr;
    DeliveryMode = kDeliveryNone;
}

// Calls the two threads make on the port.
struct PortCallCount {
    static std::atomic<int> Calls;
    static bool Counted() { return OnCommThread() && (++Calls, true); }
    static BOOL WINAPI WaitCommEvent(HANDLE h, LPDWORD mask, LPOVERLAPPED o)
    {
        Counted();
        return Win32Comm.WaitCommEvent(h, mask, o);
    }
    static BOOL WINAPI ClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT status)
    {
        Counted();
        return Win32Comm.ClearCommError(h, errors, status);
    }
    static BOOL WINAPI ReadFile(HANDLE h, LPVOID b, DWORD n, LPDWORD got, LPOVERLAPPED o)
    {
        Counted();
        return Win32Comm.ReadFile(h, b, n, got, o);
    }
    static BOOL WINAPI GetOverlappedResult(HANDLE h, LPOVERLAPPED o, LPDWORD n, BOOL wait)
    {
        Counted();
        return Win32Comm.GetOverlappedResult(h, o, n, wait);
    }
};
std::atomic<int> PortCallCount::Calls;

TEST_F(Threads, AWaitingLinkLeavesThePortAlone)
{
    HostBusy = 1;  // no stream: one exchange, whose answer never comes
    ASSERT_TRUE(WaitUntil(PortFree, 5000));
    ASSERT_TRUE(sim_.Ok("silent COM1 on"));
    Comm.WaitCommEvent = PortCallCount::WaitCommEvent;
    Comm.ClearCommError = PortCallCount::ClearCommError;
    Comm.ReadFile = PortCallCount::ReadFile;
    Comm.GetOverlappedResult = PortCallCount::GetOverlappedResult;
    PortCallCount::Calls = 0;
    // From the send to the abandon, 1.5 s by the driver's own clock, both
    // threads wait: the receiver's read of the first byte in 500 ms slices,
    // the watchdog until the exchange is due. So a handful of calls; a loop
    // that tested the port would make thousands. The CPU of an idle link
    // is link_bench's figure.
    ASSERT_EQ(SendCommand("_F", 96, 1500, RecordReply), 2);
    ASSERT_TRUE(WaitUntil([] { return ReplyPending.load() == 0 && PortFree(); }, 20000));
    EXPECT_LT(PortCallCount::Calls.load(), 10);
    EXPECT_EQ(Recorder::Get().Count(), 0u);
}

TEST_F(Threads, DetachWithTheThreadsStillStreamingEndsThemFirst)
{
    PollWrites::Record();
    ASSERT_EQ(SendCommand("_F", 96, 1000, RecordReply), 2);
    ASSERT_TRUE(WaitForPolls(10, 20000));
    DWORD start = GetTickCount();
    DriverDetach();
    const size_t written = PollWrites::Count();
    // The detach's own waits are bounded (2.2 s in all): no hang.
    EXPECT_LT(GetTickCount() - start, 10000u);
    EXPECT_EQ(ReceiverThreadId.load(), 0u);
    EXPECT_EQ(WatchdogThreadId.load(), 0u);
    EXPECT_EQ(ReceiverGuardHandle.load(), nullptr);
    EXPECT_EQ(WatchdogGuardHandle.load(), nullptr);
    // A link query written after the detach: every poll armsim got before
    // it was written before the detach returned.
    DriverAttach(GetModuleHandleA(nullptr));  // also for the fixture's own detach
    PortNumber = 1;
    ASSERT_EQ(OpenPort(), 1);
    ASSERT_EQ(SendCommand("_I", kLinkReply, 500, nullptr), 2);
    ASSERT_TRUE(WaitUntil([&] { return !sim_.Sent("_I").empty(); }, 10000));
    size_t polls = 0;
    for (const Command &c : sim_.Log()) {
        if (c.Text == "_I")
            break;
        polls += c.Text == "_F";
    }
    // A poll the shutdown's purge cut off was counted but never went out.
    EXPECT_LE(polls, written);
    EXPECT_EQ(PollWrites::Count(), written) << "nothing polls after detach";
}

}  // namespace

namespace {

// The command leaves, then the sender is held up until its reply is queued.
BOOL WINAPI SlowWriteFile(HANDLE h, LPCVOID b, DWORD n, LPDWORD written, LPOVERLAPPED o)
{
    BOOL ok = Win32Comm.WriteFile(h, b, n, written, o);
    if (!ok && GetLastError() == ERROR_IO_PENDING && WaitForSingleObject(o->hEvent, 10000) == WAIT_OBJECT_0)
        ok = Win32Comm.GetOverlappedResult(h, o, written, FALSE);
    WaitUntil([h] {
        DWORD errors = 0;
        COMSTAT status = {};
        return Win32Comm.ClearCommError(h, &errors, &status) && status.cbInQue >= 96;
    }, 10000);
    return ok;
}

TEST_F(Threads, AReplyQueuedBeforeItsExchangeIsArmedIsStillCollected)
{
    HostBusy = 1;
    Comm.WriteFile = SlowWriteFile;
    ASSERT_EQ(SendCommand("_F", 96, 1000, RecordReply), 2);
    // With the host owning the link a time-out hands nothing over: a reply
    // handed over by the receiver was collected.
    ASSERT_TRUE(Recorder::Get().WaitFor(1, 10000));
    EXPECT_EQ(Recorder::Get().All()[0].ThreadId, ReceiverThreadId.load());
    EXPECT_EQ(Recorder::Get().All()[0].Length, 96u);
    EXPECT_EQ(sim_.Sent("_F").size(), 1u);
}

// The lengths of the reads the receiver starts on the port.
struct ReceiverReads {
    static std::mutex Lock;
    static std::vector<DWORD> Lengths;
    static BOOL WINAPI ReadFile(HANDLE h, LPVOID buffer, DWORD length, LPDWORD count,
                                LPOVERLAPPED overlapped)
    {
        if (GetCurrentThreadId() == ReceiverThreadId.load()) {
            std::lock_guard<std::mutex> lock(Lock);
            Lengths.push_back(length);
        }
        return Win32Comm.ReadFile(h, buffer, length, count, overlapped);
    }
    static std::vector<DWORD> Take()
    {
        std::lock_guard<std::mutex> lock(Lock);
        std::vector<DWORD> taken;
        taken.swap(Lengths);
        return taken;
    }
};
std::mutex ReceiverReads::Lock;
std::vector<DWORD> ReceiverReads::Lengths;

// Which read the receiver chooses depends on what it finds queued, which
// depends on how busy the machine is: link_bench counts the choices. Every
// reply is collected whole, whichever it chose, as the line rate changes.
TEST_F(Threads, AReplyIsCollectedWholeWhetherItComesAtOnceOrAtTheLineRate)
{
    HostBusy = 1;
    ASSERT_TRUE(sim_.Ok("set COM1 line 9600 n"));
    UpdateLineSettings([](LinkSettings &line) { line.BaudRate = 9600; });
    ApplyPortSettings();
    Comm.ReadFile = ReceiverReads::ReadFile;
    // The controller answers at once, then at its line rate (a reply takes
    // 100 ms), then at once again.
    const char *const phases[] = {"off", "on", "off"};
    constexpr int kExchanges = 8;
    size_t sent = 0;
    for (const char *pacing : phases) {
        SCOPED_TRACE(std::string("pacing ") + pacing);
        ASSERT_TRUE(sim_.Ok(std::string("set COM1 pacing ") + pacing));
        for (int i = 0; i < kExchanges; ++i) {
            SCOPED_TRACE(i);
            Recorder::Get().Clear();
            ReceiverReads::Take();
            ASSERT_EQ(SendCommand("_F", 96, 1000, RecordReply), 2);
            ++sent;
            ASSERT_TRUE(Recorder::Get().WaitFor(1, 10000));
            const linktest::Handed reply = Recorder::Get().All()[0];
            ASSERT_EQ(reply.Length, 96u);
            EXPECT_EQ(reply.Reply.substr(94), "\r\n");
            const std::vector<DWORD> reads = ReceiverReads::Take();
            ASSERT_FALSE(reads.empty());
            EXPECT_TRUE(reads[0] == 1 || reads[0] == 96)
                << "first read of " << reads[0] << ": neither its first byte nor all of it";
        }
    }
    EXPECT_EQ(sim_.Sent("_F").size(), sent) << "no reply timed out";
}

// The trace's own sink, called on whichever thread traced.
std::mutex TracedLock;
std::vector<std::string> Traced;
void CatchTrace(const char *line)
{
    std::lock_guard<std::mutex> lock(TracedLock);
    Traced.push_back(line);
}

size_t TracedCount()
{
    std::lock_guard<std::mutex> lock(TracedLock);
    return Traced.size();
}

TEST_F(Threads, TheTraceIsSilentUntilSwitchedOn)
{
    HostBusy = 1;
    TraceSinkFn = CatchTrace;
    ASSERT_EQ(SendCommand("_F", 96, 1000, RecordReply), 2);
    ASSERT_TRUE(Recorder::Get().WaitFor(1, 10000));
    EXPECT_EQ(TracedCount(), 0u);

    TraceLevelOn = kTraceFlow;
    ASSERT_TRUE(sim_.Ok("silent COM1 on"));
    ASSERT_EQ(SendCommand("_F", 96, 300, RecordReply), 2);
    // The watchdog traces the abandon just after it has cleared the reply.
    ASSERT_TRUE(WaitUntil([] { return ReplyPending.load() == 0 && TracedCount() >= 2; }, 10000));
    // A third line of that exchange would come before those of the next.
    ASSERT_TRUE(sim_.Ok("silent COM1 off"));
    ASSERT_TRUE(WaitUntil(PortFree, 10000));
    ASSERT_EQ(SendCommand("_I", kLinkReply, 1000, RecordReply), 2);
    ASSERT_TRUE(Recorder::Get().WaitFor(2, 10000));
    ASSERT_TRUE(WaitUntil([] { return TracedCount() >= 4; }, 10000));
    TraceLevelOn = kTraceOff;
    TraceSinkFn = nullptr;
    std::lock_guard<std::mutex> lock(TracedLock);
    ASSERT_EQ(Traced.size(), 4u);
    EXPECT_EQ(Traced[0], "cmmarm link: send _F: 96 bytes awaited within 300 ms\n");
    EXPECT_EQ(Traced[1], "cmmarm link: time-out of _F abandoned\n");
    // The receiver may trace the reply before the sender its send.
    std::vector<std::string> next(Traced.begin() + 2, Traced.end());
    std::sort(next.begin(), next.end());
    EXPECT_EQ(next, (std::vector<std::string>{"cmmarm link: reply of 14 bytes (14 awaited)\n",
                                               "cmmarm link: send _I: 14 bytes awaited within 1000 ms\n"}));
}

}  // namespace
