// The beeper against armsim: the commands and their order as armsim's
// command log has them, the pauses between them as the driver's writes are
// timed, the volume in force while each command goes out, and the beeper at
// attach with no port. A pause is checked from below only: a loaded machine
// stretches it.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "arm/beeper.h"
#include "arm/stream.h"
#include "tests/win32/link_support.h"
#include "tests/win32/support.h"

namespace {

using linktest::Command;
using linktest::WaitUntil;

// The current volume and the tick at the moment each beeper command is
// written. armsim's clock would time the reads, which a loaded machine
// delays one more than another.
struct BeeperWrite {
    std::string Text;
    int32_t Volume;
    DWORD Tick;
};
std::vector<BeeperWrite> VolumeAtWrite;

BOOL WINAPI RecordingWrite(HANDLE port, LPCVOID data, DWORD length, LPDWORD written,
                           LPOVERLAPPED overlapped)
{
    std::string text(static_cast<const char *>(data), length);
    if (text.compare(0, 2, "_d") == 0)
        VolumeAtWrite.push_back({text, Beeper.Current.load(), GetTickCount()});
    return Win32Comm.WriteFile(port, data, length, written, overlapped);
}

// Streaming on COM1, the arm information taken as read.
class Beeping : public linktest::LinkTest {
protected:
    void SetUp() override
    {
        linktest::LinkTest::SetUp();
        StartThreads();
        SetEvent(InfoReadyEvent.load());
        ASSERT_EQ(RequestNextSample(), 2);
        ASSERT_TRUE(WaitUntil([&] { return sim_.Sent("_F").size() >= 20; }, 20000));
        VolumeAtWrite.clear();
    }

    // The beeper commands handled since the test began, in order.
    std::vector<Command> BeeperCommands()
    {
        std::vector<Command> found;
        for (const Command &c : sim_.Log())
            if (c.Text.compare(0, 2, "_d") == 0)
                found.push_back(c);
        return found;
    }

    bool StreamGoesOn()
    {
        const size_t before = sim_.Sent("_F").size();
        return WaitUntil([&] { return sim_.Sent("_F").size() >= before + 20; }, 20000);
    }
};

TEST_F(Beeping, SetVolumeMutesFirstAndPausesAfterEachCommand)
{
    Comm.WriteFile = RecordingWrite;
    size_t seen = 0;
    for (int32_t volume : {10, 0, -7}) {
        SCOPED_TRACE(volume);
        const DWORD start = GetTickCount();
        SetVolume(Beeper, volume);
        const DWORD took = GetTickCount() - start;
        EXPECT_EQ(Beeper.Current.load(), volume);

        std::vector<Command> sent;
        ASSERT_TRUE(WaitUntil([&] { return (sent = BeeperCommands()).size() >= seen + 2; }, 20000));
        ASSERT_EQ(sent.size(), seen + 2);
        const Command &mute = sent[seen], &set = sent[seen + 1];
        EXPECT_EQ(mute.Text, "_dVOLUME -31");
        EXPECT_EQ(set.Text, "_dVOLUME " + std::to_string(volume));
        EXPECT_EQ(mute.Outcome, "handled");
        ASSERT_EQ(VolumeAtWrite.size(), seen + 2);
        EXPECT_GE(VolumeAtWrite[seen + 1].Tick - VolumeAtWrite[seen].Tick, 150u) << "a pause after the mute";
        seen += 2;
        EXPECT_GE(took, 350u) << "a pause after each command";
        EXPECT_TRUE(StreamGoesOn());
    }
    ASSERT_EQ(VolumeAtWrite.size(), 6u);
    EXPECT_EQ(VolumeAtWrite[0].Volume, 0) << "muted while the first command goes out";
    EXPECT_EQ(VolumeAtWrite[1].Volume, 10);
    EXPECT_EQ(VolumeAtWrite[5].Volume, -7);
    EXPECT_NE(sim_.Call("get COM1").find("volume -7"), std::string::npos);
}

TEST_F(Beeping, PlayToneSendsTheToneAndPausesUntilShortlyBeforeItEnds)
{
    struct Case {
        int32_t hz, ms;
        std::string text;
        DWORD least;  // the time PlayTone takes at the least
    } const cases[] = {
        {300, 250, "_dSOUND 300 250", 150},
        {1661, 150, "_dSOUND 1661 150", 50},
        {440, 50, "_dSOUND 440 50", 0},
        {440, 20, "_dSOUND 440 20", 0},
        {440, -5, "_dSOUND 440 -5", 0},
    };
    size_t seen = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const DWORD start = GetTickCount();
        PlayTone(c.hz, c.ms);
        const DWORD took = GetTickCount() - start;
        EXPECT_GE(took, c.least);
        ASSERT_TRUE(WaitUntil([&] { return BeeperCommands().size() > seen; }, 20000));
        std::vector<Command> sent = BeeperCommands();
        EXPECT_EQ(sent.size(), seen + 1);
        EXPECT_EQ(sent.back().Text, c.text);
        seen = sent.size();
    }
    EXPECT_NE(sim_.Call("get COM1").find("tone 440 20"), std::string::npos)
        << "the last tone armsim could play";
    const DWORD start = GetTickCount();
    PlayTone(440, INT_MIN);
    // A wrapped subtraction would pause for weeks; no load comes near the bound.
    EXPECT_LE(GetTickCount() - start, 60000u) << "no pause out of a wrapped subtraction";
    EXPECT_TRUE(StreamGoesOn());
}

TEST_F(Beeping, WithThePortClosedOnlyThePausesPass)
{
    ShutdownLink();
    // A poll written just before the shutdown may reach armsim's log only
    // after it: what is counted is everything else that came.
    auto notPolls = [&] {
        size_t count = 0;
        for (const Command &c : sim_.Log())
            count += c.Text != "_F";
        return count;
    };
    const size_t before = notPolls();
    const DWORD start = GetTickCount();
    SetVolume(Beeper, 12);
    const DWORD took = GetTickCount() - start;
    EXPECT_GE(took, 350u);
    // No exchange, only the two pauses: far below the 6.4 s that waiting out
    // each command's 3 s time-out took.
    EXPECT_LE(took, 5000u);
    EXPECT_EQ(Beeper.Current.load(), 12);
    // A link query written on the port opened again: whatever the volume
    // wrote is in armsim's log before it.
    ASSERT_TRUE(WaitUntil([] { return !ReceiverThreadId.load() && !WatchdogThreadId.load(); }, 10000));
    const size_t queries = sim_.Sent("_I").size();
    ASSERT_EQ(OpenPort(), 1);
    ASSERT_EQ(WritePort("_I", 2), 2u);
    ASSERT_TRUE(WaitUntil([&] { return sim_.Sent("_I").size() > queries; }, 10000));
    EXPECT_EQ(notPolls(), before + 1) << "the link query alone";
    EXPECT_TRUE(BeeperCommands().empty()) << BeeperCommands().front().Text;
}

TEST(BeeperAtAttach, LoadingTheDriverPausesTwiceAndSendsNothing)
{
    linktest::Sim sim;
    ASSERT_TRUE(sim.Connected());
    ASSERT_TRUE(sim.Ok("role COM1 controller"));
    const DWORD start = GetTickCount();
    DriverLibrary driver;
    const DWORD took = GetTickCount() - start;
    ASSERT_TRUE(driver.Loaded());
    EXPECT_GE(took, 380u) << "two pauses of 200 ms";
    driver.Unload();
    EXPECT_TRUE(sim.Log().empty());
}

}  // namespace
