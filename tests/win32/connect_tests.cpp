// The driver end to end, as a host drives it: opcode 1 finds the arm that
// armsim plays on the rig's ports, samples stream into the host's block,
// opcode 2 closes. armsim's command log shows what went over the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/win32/sim_support.h"
#include "tests/win32/support.h"

namespace {

using simtest::Command;
using simtest::Sim;
using simtest::WaitUntil;

// Fixture for tests that load the driver as a host does and compare what its opcodes return with
// what armsim logged. The helpers wrap one request block each. Tests first give the ports their
// roles through sim_, because a port without a role cannot be opened by the search in Open.
class Connected : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so the helpers can count on a
        // connected armsim and a loaded driver.
        ASSERT_TRUE(sim_.Connected());
        ASSERT_TRUE(driver_.Loaded());
        dir_ = MakeTestFolder("config");
    }

    // Runs the whole search for the arm and returns the driver's answer: 1 when a controller was
    // found, 0 when none was. The settings file goes to dir_, where SavedDiameter reads it back.
    int32_t Open()
    {
        CmmRequest request;
        std::memset(&request, 0, sizeof request);
        request.Open.Opcode = CMM_OPEN;
        // The block's field is 32 bits wide. Window handles carry no more than 32 significant bits
        // even in a 64-bit process, so the narrowing loses nothing.
        request.Open.OwnerWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetDesktopWindow()));
        std::strncpy(request.Open.ConfigDirectory, dir_.c_str(), 127);
        return driver_.Call(&request);
    }

    // For opcodes that need nothing but their number. The block dies with this call, so
    // CMM_START_DELIVERY must go through StartDelivery instead, with a block that lives on.
    int32_t Call(int32_t opcode)
    {
        CmmRequest request = {};
        request.Opcode = opcode;
        return driver_.Call(&request);
    }

    // Opcode 5 on the block; the sample event's handle comes with the first
    // delivery.
    HANDLE StartDelivery(CmmRequest &block)
    {
        // The driver keeps writing into this block after the call has returned, which is why
        // callers pass a static one. Clearing it first lets the wait below tell a handle delivered
        // now from one left by earlier use.
        std::memset(&block, 0, sizeof block);
        block.Opcode = CMM_START_DELIVERY;
        if (driver_.Call(&block) != 1)
            return nullptr;
        // The result of the wait is not needed: after a time-out SampleEvent is still 0, the
        // function returns null, and the caller's assertion on the handle fails.
        WaitUntil([&] { return block.Sample.SampleEvent != 0; }, 20000);
        return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(block.Sample.SampleEvent));
    }

    // Lists the line formats in which probes reached a port, in order. A probe sent in the wrong
    // format may arrive as damaged pieces, so bad and text entries count too, and neighbours with
    // the same format are merged: entries at 9600, 9600, 4800 give two lines. Two successive
    // probes in one format would therefore also show as one.
    std::vector<std::string> ProbeLines(const std::string &port)
    {
        std::vector<std::string> lines;
        for (const Command &e : sim_.Log(port.c_str()))
            if (e.Text == "_I" || e.Outcome == "bad" || e.Kind == "text")
                if (lines.empty() || lines.back() != e.Line)
                    lines.push_back(e.Line);
        return lines;
    }

    // A mismatched line may deliver nothing the controller can frame: what it
    // logged is then a subsequence of what was sent.
    static bool IsSubsequence(const std::vector<std::string> &seen, const std::vector<std::string> &sent)
    {
        // Greedy match: each sent line can use up at most one seen line. With seen {9600, 19200}
        // and sent {9600, 4800, 9600, 19200}, at becomes 1 on the first line and 2 on the last,
        // which is a match. An empty seen matches too, so a caller that needs evidence must check
        // for that itself.
        size_t at = 0;
        for (const std::string &line : sent)
            if (at < seen.size() && seen[at] == line)
                ++at;
        return at == seen.size();
    }

    // The commands the controller handled, without the polls.
    std::vector<std::string> Commands(const std::string &port)
    {
        // Polls are interleaved at moments that depend on timing. Without them the position of a
        // command in the list is stable enough to be asserted by index.
        std::vector<std::string> texts;
        for (const Command &e : sim_.Log(port.c_str()))
            if (e.Outcome == "handled" && e.Text != "_F")
                texts.push_back(e.Text);
        return texts;
    }

    // Diameter is in the host's units; the driver divides it by the controller's scale before
    // saving it. The driver's result is passed on: 1 when accepted, 0 for an index out of range.
    int32_t SelectProbe(int32_t index, double diameter)
    {
        CmmRequest request = {};
        request.SelectProbe.Opcode = CMM_SELECT_PROBE;
        request.SelectProbe.Index = index;
        request.SelectProbe.Diameter = diameter;
        return driver_.Call(&request);
    }

    float SavedDiameter(int probe)
    {
        // The diameters are 4-byte floats that start at offset 4, so probe 1 is read from bytes 8
        // to 11. If the file does not have its full 88 bytes, -1 remains, which matches no
        // diameter the tests expect.
        std::string saved = ReadFileBytes(dir_ + "\\cmmcfg.dat");
        float value = -1;
        if (saved.size() == 88)
            std::memcpy(&value, saved.data() + 4 + 4 * probe, 4);
        return value;
    }

    // Members are destroyed in reverse order, so driver_ goes while the connection to armsim still
    // stands. Keep sim_ declared first.
    Sim sim_;
    DriverLibrary driver_;
    std::string dir_;
};

TEST_F(Connected, FindsAMatchingControllerOnTheFirstProbeAndStreams)
{
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_EQ(Open(), 1);
    std::vector<Command> log = sim_.Log("COM1");
    ASSERT_FALSE(log.empty());
    // A controller already set to the first format tried must be found without any search, so the
    // oldest log entry is the query itself, undamaged.
    EXPECT_EQ(log[0].Text, "_I");
    EXPECT_EQ(log[0].Line, "9600 n 8 1");

    static CmmRequest block;
    HANDLE ready = StartDelivery(block);
    ASSERT_NE(ready, nullptr);
    int samples = 0;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(WaitForSingleObject(ready, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "sample " << i;
        // Reset by hand after each wait, so that the next wait can end only on a later delivery;
        // without it one signal could satisfy all fifty rounds.
        ResetEvent(ready);
        EXPECT_EQ(block.Sample.Reserved0, 0u);
        ++samples;
    }
    EXPECT_EQ(samples, 50);

    CmmRequest info = {};
    info.Opcode = CMM_GET_ARM_INFO;
    ASSERT_EQ(driver_.Call(&info), 1);
    EXPECT_GT(std::strlen(info.ArmInfo.Identity), 0u);

    EXPECT_EQ(Call(CMM_STOP_DELIVERY), 1);
    EXPECT_EQ(Call(CMM_CLOSE), 1);
    // Closing again with nothing open still has to report success.
    EXPECT_EQ(Call(CMM_CLOSE), 1);
}

TEST_F(Connected, FindsAnEvenParityControllerOnTheTenthProbe)
{
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_TRUE(sim_.Ok("set COM1 line 19200 e"));
    ASSERT_EQ(Open(), 1);
    std::vector<std::string> expected = {"9600 n 8 1",  "4800 n 8 1",   "9600 n 8 1",
                                         "19200 n 8 1", "38400 n 8 1",  "57600 n 8 1",
                                         "115200 e 7 1", "4800 e 7 1",  "9600 e 7 1",
                                         "19200 e 7 1"};
    // Nine probes in other formats come first and may leave few traces or none, hence the
    // subsequence check. The last line must be the tenth format, which shows that the search
    // stopped where the controller answered.
    std::vector<std::string> seen = ProbeLines("COM1");
    EXPECT_TRUE(IsSubsequence(seen, expected));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), expected.back());
    EXPECT_EQ(Call(CMM_CLOSE), 1);
    std::string saved = ReadFileBytes(dir_ + "\\cmmcfg.dat");
    ASSERT_EQ(saved.size(), 88u);
    uint32_t baud;
    int32_t parity, bits;
    // The format that was found is saved as three 4-byte values at offsets 68, 72 and 76: rate,
    // parity and data bits. Parity is stored as the character's code, so it compares with 'e'.
    std::memcpy(&baud, saved.data() + 68, 4);
    std::memcpy(&parity, saved.data() + 72, 4);
    std::memcpy(&bits, saved.data() + 76, 4);
    EXPECT_EQ(baud, 19200u);
    EXPECT_EQ(parity, 'e');
    EXPECT_EQ(bits, 7);
}

TEST_F(Connected, NoPortAtAllFailsWithoutSendingAnything)
{
    EXPECT_EQ(Open(), 0);
    for (const char *port : {"COM1", "COM2", "COM3", "COM4"})
        EXPECT_TRUE(sim_.Log(port).empty()) << port;
}

// One pass over the six rates at 8 data bits without parity. It equals the last six entries of
// kFirstPortProbes.
const std::vector<std::string> kLaterPortProbes = {"115200 n 8 1", "4800 n 8 1",  "9600 n 8 1",
                                                   "19200 n 8 1",  "38400 n 8 1", "57600 n 8 1"};

// Three passes of six: no parity, even parity with 7 data bits, then no parity again. The first
// pass opens with 9600 where the others have 115200, so 9600 n 8 1 comes both first and third.
const std::vector<std::string> kFirstPortProbes = {
    "9600 n 8 1",   "4800 n 8 1", "9600 n 8 1", "19200 n 8 1", "38400 n 8 1", "57600 n 8 1",
    "115200 e 7 1", "4800 e 7 1", "9600 e 7 1", "19200 e 7 1", "38400 e 7 1", "57600 e 7 1",
    "115200 n 8 1", "4800 n 8 1", "9600 n 8 1", "19200 n 8 1", "38400 n 8 1", "57600 n 8 1"};

TEST_F(Connected, SilentPortsGetEighteenProbesOnTheFirstAndSixOnEveryLaterOne)
{
    for (const char *port : {"COM1", "COM2", "COM3", "COM4"})
        ASSERT_TRUE(sim_.Ok(std::string("role ") + port + " silent"));
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(ProbeLines("COM1"), kFirstPortProbes);
    for (const char *port : {"COM2", "COM3", "COM4"})
        EXPECT_EQ(ProbeLines(port), kLaterPortProbes) << port;
    // Each probe waits out its whole silent window of 70 ms before the next
    // (armsim dates what it receives to a fraction of a millisecond). Taken
    // over all of them: armsim's late reading of one probe, on a busy
    // machine, shortens the gap after it by as much as the gap before grew.
    const std::vector<Command> probes = sim_.Sent("_I", "COM1");
    ASSERT_EQ(probes.size(), kFirstPortProbes.size());
    // Eighteen probes have seventeen gaps, so first and last must lie at least 17 x 69 = 1173 ms
    // apart. Asking for 69 instead of 70 leaves a millisecond for the dating of the log.
    EXPECT_GE((probes.back().AtMs - probes.front().AtMs) / (probes.size() - 1), 69.0);
}

TEST_F(Connected, ControllerBehindASilentFirstPortIsProbedInTheStartingFormatOnly)
{
    for (const char *port : {"COM1", "COM3", "COM4"})
        ASSERT_TRUE(sim_.Ok(std::string("role ") + port + " silent"));
    ASSERT_TRUE(sim_.Ok("role COM2 controller"));
    ASSERT_TRUE(sim_.Ok("set COM2 line 19200 e"));
    // COM2 does hold a controller, but it listens with even parity, and a later port is tried
    // without parity only. The open therefore fails although an arm is there.
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(ProbeLines("COM1"), kFirstPortProbes);
    EXPECT_TRUE(IsSubsequence(ProbeLines("COM2"), kLaterPortProbes));
}

TEST_F(Connected, AnUnopenableFirstPortPassesTheFullSearchToTheNext)
{
    for (const char *port : {"COM2", "COM3", "COM4"})
        ASSERT_TRUE(sim_.Ok(std::string("role ") + port + " silent"));
    // COM1 has no role and cannot be opened, so COM2 is the first port that opens and gets the
    // eighteen probes.
    EXPECT_EQ(Open(), 0);
    std::vector<std::string> com2 = ProbeLines("COM2");
    ASSERT_GE(com2.size(), 18u);
    // COM2 may show more lines than the full search; only its first eighteen are compared.
    com2.resize(18);
    EXPECT_EQ(com2, kFirstPortProbes);
    EXPECT_EQ(ProbeLines("COM3"), kLaterPortProbes);
}

TEST_F(Connected, StaleSamplesWhileUnpluggedAndPollingResumesByItself)
{
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_EQ(Open(), 1);
    // Static because the driver writes to it beyond this scope's control, and because the lambdas
    // below can then name it without a capture.
    static CmmRequest block;
    ASSERT_NE(StartDelivery(block), nullptr);
    ASSERT_TRUE(sim_.Ok("silent COM1 on"));
    EXPECT_TRUE(WaitUntil([] { return (block.Sample.Flags & CMM_SAMPLE_STALE) != 0; }, 20000))
        << "the last sample never came again marked stale while the controller was silent";
    ASSERT_TRUE(sim_.Ok("silent COM1 off"));
    // Compared for equality, not by bit: a stale copy carries the stored flag as well, so testing
    // that bit alone would pass during the silence.
    EXPECT_TRUE(WaitUntil([] { return block.Sample.Flags == CMM_SAMPLE_STORED; }, 20000))
        << "no fresh sample in 20 s after the controller answered again";
    EXPECT_EQ(Call(CMM_CLOSE), 1);
}

TEST_F(Connected, CloseTwiceAndOpenAgain)
{
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_EQ(Open(), 1);
    EXPECT_EQ(Call(CMM_CLOSE), 1);
    DWORD start = GetTickCount();
    EXPECT_EQ(Call(CMM_CLOSE), 1);
    EXPECT_GE(GetTickCount() - start, 900u) << "waits for a port that nobody frees";
    // Leaves only the second open's traffic in the log, so that log[0] below is its first query.
    sim_.Ok("log clear");
    ASSERT_EQ(Open(), 1);
    std::vector<Command> log = sim_.Log("COM1");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].Text, "_I");
    EXPECT_EQ(Call(CMM_CLOSE), 1);
}

TEST_F(Connected, OpenWhileConnectedSearchesAgainAndStreamsOn)
{
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_EQ(Open(), 1);
    sim_.Ok("log clear");
    ASSERT_EQ(Open(), 1);
    // The stream of the first open may still poll between the clearing of the log and the new
    // search. Commands leaves those polls out, so the first entry is the search's own query.
    std::vector<std::string> commands = Commands("COM1");
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0], "_I");
    static CmmRequest block;
    HANDLE ready = StartDelivery(block);
    ASSERT_NE(ready, nullptr);
    // Drops the signal of a delivery already made; the wait then proves that a new sample arrived.
    ResetEvent(ready);
    EXPECT_EQ(WaitForSingleObject(ready, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "no sample in 10 s";
    EXPECT_EQ(Call(CMM_CLOSE), 1);
}

TEST_F(Connected, SelectProbeConvertsUnitsAndSwitchesTheController)
{
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_TRUE(sim_.Ok("set COM1 scale 2.0"));
    ASSERT_TRUE(sim_.Ok("set COM1 current 0"));
    ASSERT_EQ(Open(), 1);
    sim_.Ok("log clear");

    // The indexes just outside 0 to 3 are refused before anything goes over the wire.
    EXPECT_EQ(SelectProbe(4, 1.0), 0);
    EXPECT_EQ(SelectProbe(-1, 1.0), 0);
    EXPECT_TRUE(Commands("COM1").empty());

    // The current probe: only the diameter changes, nothing is sent.
    EXPECT_EQ(SelectProbe(0, 5.0), 1);
    EXPECT_TRUE(Commands("COM1").empty());
    // With a scale of 2.0 the host's 5.0 is saved as 5.0 / 2.0 = 2.5.
    EXPECT_EQ(SavedDiameter(0), 2.5f);

    // Probe 1 is not the current one, so the controller is told to switch and is then asked for
    // its record again. The order matters: the record has to describe the new probe.
    EXPECT_EQ(SelectProbe(1, 6.0), 1);
    std::vector<std::string> commands = Commands("COM1");
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], "_H1");
    EXPECT_EQ(commands[1], "_G");
    EXPECT_EQ(SavedDiameter(1), 3.0f);

    CmmRequest table = {};
    table.Opcode = CMM_GET_PROBE_TABLE;
    ASSERT_EQ(driver_.Call(&table), 1);
    // The table is converted back to host units: 3.0 x 2.0 = 6.0. These values are exact in
    // binary, so plain equality holds.
    EXPECT_EQ(table.ProbeTable.Diameters[1], 6.0);
    EXPECT_EQ(table.ProbeTable.Diameters[0], 5.0);
    EXPECT_EQ(table.ProbeTable.CurrentProbe, 1);
    EXPECT_EQ(Call(CMM_CLOSE), 1);
}

// Opcode 1 returns once the `_G` answer is collected, which may be before it
// is parsed: a probe selected at once still sees the controller's current
// probe and unit scale, not the empty record's.
TEST_F(Connected, ProbeSelectedRightAfterTheOpenSeesTheArmRecord)
{
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_TRUE(sim_.Ok("set COM1 scale 2.0"));
    // Whether the answer is parsed before the selection arrives is a matter of timing, so the
    // sequence is repeated to give the race more than one chance.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Needed in each round, as the selection below leaves the controller on probe 0. Selecting
        // the probe that is already current would send no `_H0`.
        ASSERT_TRUE(sim_.Ok("set COM1 current 1"));
        sim_.Ok("log clear");
        ASSERT_EQ(Open(), 1);
        EXPECT_EQ(SelectProbe(0, 3.0), 1);

        std::vector<std::string> commands = Commands("COM1");
        // Searched for, not indexed, because the open's own commands precede it in the log.
        EXPECT_NE(std::find(commands.begin(), commands.end(), "_H0"), commands.end());
        EXPECT_EQ(SavedDiameter(0), 1.5f);
        CmmRequest table = {};
        table.Opcode = CMM_GET_PROBE_TABLE;
        ASSERT_EQ(driver_.Call(&table), 1);
        EXPECT_EQ(table.ProbeTable.CurrentProbe, 0);
        EXPECT_EQ(table.ProbeTable.Diameters[0], 3.0);
        EXPECT_EQ(Call(CMM_CLOSE), 1);
    }
}

// Opcodes 13 and 24 wait for the `_G` answer that follows their command.
// A controller that falls silent with the port still open never sends it:
// each opcode still returns, and the stream resumes once it answers again.
TEST_F(Connected, ExchangesThatAwaitTheArmRecordReturnWhileTheControllerIsSilent)
{
    constexpr DWORD kReturnsWithinMs = 45000;  // a hang check, not a timing
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    // Makes probe 1 a real change, so that opcode 13 has to send its command and wait for the
    // record; for the current probe it would return without sending.
    ASSERT_TRUE(sim_.Ok("set COM1 current 0"));
    ASSERT_EQ(Open(), 1);
    static CmmRequest block;
    ASSERT_NE(StartDelivery(block), nullptr);
    ASSERT_TRUE(sim_.Ok("silent COM1 on"));
    const struct {
        const char *name;
        std::function<int32_t()> call;
    } calls[] = {
        {"opcode 13", [&] { return SelectProbe(1, 6.0); }},
        {"opcode 24", [&] { return Call(CMM_SEND_D1); }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.name);
        const DWORD start = GetTickCount();
        // Both calls report 1 although no answer came: the result does not tell the host that the
        // controller was silent.
        EXPECT_EQ(c.call(), 1);
        const DWORD took = GetTickCount() - start;
        std::printf("%s returned after %lu ms\n", c.name, static_cast<unsigned long>(took));
        EXPECT_LT(took, kReturnsWithinMs) << "returned only after";
    }
    ASSERT_TRUE(sim_.Ok("silent COM1 off"));
    EXPECT_TRUE(WaitUntil([] { return block.Sample.Flags == CMM_SAMPLE_STORED; }, 20000))
        << "no fresh sample in 20 s after the controller answered again";
    EXPECT_EQ(Call(CMM_CLOSE), 1);
}

TEST_F(Connected, DiagnosticSendsAskForTheArmRecordAfterwards)
{
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_EQ(Open(), 1);
    for (int32_t opcode : {CMM_SEND_D0, CMM_SEND_D1}) {
        SCOPED_TRACE(opcode);
        // Cleared for each opcode, so that the first command in the log is the one this round
        // sent.
        sim_.Ok("log clear");
        DWORD start = GetTickCount();
        EXPECT_EQ(Call(opcode), 1);
        // No reply awaited: the send pauses for the last exchange's time-out.
        EXPECT_GE(GetTickCount() - start, 900u);
        // The `_G` may still be on its way to armsim's log.
        WaitUntil([&] { return Commands("COM1").size() >= 2; }, 10000);
        std::vector<std::string> commands = Commands("COM1");
        ASSERT_GE(commands.size(), 2u) << "no `_G` reached armsim";
        EXPECT_EQ(commands[0], opcode == CMM_SEND_D0 ? "_D0" : "_D1");
        EXPECT_EQ(commands[1], "_G");
    }
    EXPECT_EQ(Call(CMM_CLOSE), 1);
}

TEST_F(Connected, DamagedRepliesNeverStopTheStream)
{
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_EQ(Open(), 1);
    static CmmRequest block;
    HANDLE ready = StartDelivery(block);
    ASSERT_NE(ready, nullptr);
    // Each entry is the argument of armsim's next command, which damages one coming reply. The
    // doubled backslashes keep the escapes as text for armsim instead of turning them into bytes
    // here.
    for (const char *fault : {"garbled", "partial 40", "oversized 300", "stray \\x03\\xff_F",
                              "chunks 5 20"}) {
        SCOPED_TRACE(fault);
        // Counted before the fault is armed. With 40 polls logged by then, the wait below needs
        // 43.
        const size_t polls = sim_.Sent("_F").size();
        ASSERT_TRUE(sim_.Ok(std::string("next COM1 ") + fault));
        // The damaged reply answers the first or the second poll after this
        // one; a third one means the driver is past it.
        ASSERT_TRUE(WaitUntil([&] { return sim_.Sent("_F").size() >= polls + 3; }, 20000))
            << "the polls stopped at the damaged reply";
        // Samples keep coming, fresh ones among them.
        ResetEvent(ready);
        bool fresh = false;
        const DWORD start = GetTickCount();
        while (!fresh && GetTickCount() - start < 20000) {
            // The short wait brings the loop back to its 20 s limit even when no event comes. The
            // unsigned subtraction of tick counts stays right when the counter wraps.
            if (WaitForSingleObject(ready, 100) == WAIT_OBJECT_0) {
                ResetEvent(ready);
                ArmSample s;
                // The driver may be writing the block at this moment, so the sample is taken
                // through CmmReadSample, whose result gives its flags. A stale copy does not equal
                // CMM_SAMPLE_STORED and the loop goes on.
                fresh = CmmReadSample(&block.Sample, &s) == CMM_SAMPLE_STORED;
            }
        }
        EXPECT_TRUE(fresh) << "no fresh sample in 20 s after the damaged reply";
        EXPECT_NE(block.Sample.Z, 0.0);
    }
    EXPECT_EQ(Call(CMM_CLOSE), 1);
}

TEST_F(Connected, RepeatedOpensAndClosesLeaveAWorkingStream)
{
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Open(), 1);
        // The tenth open is left standing, so the stream checked below is one that follows nine
        // full rounds of open and close.
        if (i < 9) {
            ASSERT_EQ(Call(CMM_CLOSE), 1);
        }
    }
    static CmmRequest block;
    HANDLE ready = StartDelivery(block);
    ASSERT_NE(ready, nullptr);
    int fresh = 0;
    for (int i = 0; i < 100; ++i) {
        if (WaitForSingleObject(ready, 10000) != WAIT_OBJECT_0)
            break;
        ResetEvent(ready);
        ArmSample s;
        fresh += CmmReadSample(&block.Sample, &s) == CMM_SAMPLE_STORED;
    }
    // Up to ten of the hundred samples may be stale. A wait that times out ends the loop, and all
    // the samples not yet taken then count as missing.
    EXPECT_GE(fresh, 90);
    EXPECT_EQ(Call(CMM_CLOSE), 1);
}

}  // namespace
