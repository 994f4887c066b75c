// The publication of records that several threads touch: a reader on
// another thread never takes a half-written ArmSample, ArmInfo or line, two
// writers never lose each other's change, and a writer preempted inside
// holds readers and writers until it is out.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "arm/arm.h"
#include "arm/settings.h"
#include "driver/driver.h"
#include "link/link.h"

namespace {

constexpr int kPublications = 200000;

class Publication : public ::testing::Test {
protected:
    void SetUp() override
    {
        DriverAttach(GetModuleHandleA(nullptr));
        event_ = GetSampleReadyEvent();
    }
    // The samples written here carry numbers in the event's word.
    void TearDown() override
    {
        SetSampleReadyEvent(event_);
        DriverDetach();
    }
    HANDLE event_ = nullptr;
};

// Every field of the sample carries the same number.
ArmSample SampleOf(uint32_t n)
{
    ArmSample sample = {};
    sample.Flags = static_cast<uint8_t>(n);
    sample.Status = n;
    sample.Buttons[0] = sample.Buttons[1] = sample.Buttons[2] = sample.Buttons[3] =
        static_cast<uint8_t>(n);
    sample.X = sample.Y = sample.Z = n;
    sample.Value4 = sample.Value5 = sample.Value6 = n;
    sample.Temperature = n;
    sample.SampleEvent = n;
    return sample;
}

bool Whole(const ArmSample &s)
{
    const double n = s.Status;
    return s.Flags == static_cast<uint8_t>(s.Status) && s.Buttons[0] == s.Flags &&
           s.Buttons[3] == s.Flags && s.X == n && s.Y == n && s.Z == n && s.Value4 == n &&
           s.Value5 == n && s.Value6 == n && s.Temperature == n && s.SampleEvent == s.Status;
}

TEST_F(Publication, NoSampleIsReadHalfWritten)
{
    Publish(SampleRecord, SampleOf(0));
    std::atomic<bool> done{false};
    std::atomic<long> distinct{0};
    // On until the reader has raced it often enough, however little it runs.
    std::thread writer([&] {
        for (uint32_t n = 1; n <= kPublications || distinct.load() <= 100; ++n)
            Publish(SampleRecord, SampleOf(n));
        done = true;
    });
    long reads = 0, torn = 0;
    uint32_t last = 0;
    while (!done.load()) {
        const ArmSample sample = ReadSample();
        ++reads;
        if (!Whole(sample))
            ++torn;
        if (sample.Status != last) {
            ++distinct;
            last = sample.Status;
        }
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_GT(distinct.load(), 100) << "the reader must have raced the writer";
}

// Two writers change their own fields of ArmInfo through updates, and the
// probe table whole; a third thread reads.
TEST_F(Publication, TwoWritersLoseNoChangeAndNoInfoIsReadHalfWritten)
{
    constexpr int kUpdates = 50000;
    UpdateArmInfo([](ArmInfo &info) { std::memset(&info, 0, sizeof info); });
    std::atomic<int> writing{2};
    auto writer = [&](bool host) {
        for (int i = 0; i < kUpdates; ++i) {
            UpdateArmInfo([host](ArmInfo &info) {
                (host ? info.CurrentProbe : info.ControllerVersion) += 1;
                const float tip = static_cast<float>(info.CurrentProbe + info.ControllerVersion);
                for (auto &probe : info.ProbeTips)
                    for (float &axis : probe)
                        axis = tip;
            });
        }
        --writing;
    };
    std::thread receiver(writer, false), host(writer, true);
    long torn = 0;
    while (writing.load() > 0) {
        const ArmInfo info = ReadArmInfo();
        const float tip = static_cast<float>(info.CurrentProbe + info.ControllerVersion);
        for (auto &probe : info.ProbeTips)
            for (float axis : probe)
                torn += axis != tip;
    }
    receiver.join();
    host.join();
    const ArmInfo info = ReadArmInfo();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(info.CurrentProbe, kUpdates);
    EXPECT_EQ(info.ControllerVersion, kUpdates);
}

// The watchdog reopens a lost port with the line in force while the host's
// thread puts another in force (a settings file, the dialog, a switch): the
// port is set up with one line or the other, never with parts of both.
TEST_F(Publication, AReopenNeverSetsUpALineMixedFromTwo)
{
    DriverSettings slow = ReadSettings(), fast = slow;
    slow.BaudRate = 9600;
    slow.Parity = kParityNone;
    slow.DataBits = 8;
    fast.BaudRate = 38400;
    fast.Parity = kParityEven;
    fast.DataBits = 7;
    UseSettings(slow);
    std::atomic<bool> done{false};
    std::atomic<long> changes{0};
    // On until the reader has raced it often enough, however little it runs.
    std::thread host([&] {
        for (int n = 0; n < kPublications || changes.load() <= 100; ++n)
            UseSettings(n & 1 ? fast : slow);
        done = true;
    });
    long reads = 0, mixed = 0;
    DWORD last = 0;
    while (!done.load()) {
        DCB dcb = {};
        BuildLineSettings(dcb);
        ++reads;
        const bool isSlow = dcb.BaudRate == 9600 && dcb.ByteSize == 8 && dcb.Parity == NOPARITY;
        const bool isFast = dcb.BaudRate == 38400 && dcb.ByteSize == 7 && dcb.Parity == EVENPARITY;
        mixed += !isSlow && !isFast;
        if (dcb.BaudRate != last) {
            ++changes;
            last = dcb.BaudRate;
        }
    }
    host.join();
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
    EXPECT_GT(changes.load(), 100) << "the reader must have raced the writer";
}

// A writer preempted inside its record, for longer than any count of turns
// a waiting thread could take it to be gone: a reader returns only once it
// is out, with the whole new record, and a second writer enters only then.
TEST_F(Publication, APreemptedWriterHoldsReadersAndWritersUntilItIsOut)
{
    constexpr int kHeldTurns = 400000;
    Publish(SampleRecord, SampleOf(0));
    const ArmSample first = SampleOf(1);
    uint32_t words[Published<ArmSample>::kWords];
    std::memcpy(words, &first, sizeof words);

    const uint32_t even = publication::Lock(SampleRecord);
    for (std::size_t i = 0; i < Published<ArmSample>::kWords / 2; ++i)
        SampleRecord.Words[i].store(words[i], std::memory_order_relaxed);

    std::atomic<int> started{0};
    std::atomic<bool> read{false}, written{false};
    ArmSample seen = {};
    std::thread reader([&] {
        ++started;
        seen = ReadSample();
        read = true;
    });
    std::thread writer([&] {
        ++started;
        Publish(SampleRecord, SampleOf(2));
        written = true;
    });
    while (started.load() < 2)
        Sleep(1);
    for (int turn = 0; turn < kHeldTurns; ++turn)
        std::this_thread::yield();
    EXPECT_FALSE(read.load()) << "a reader returned while the writer was inside";
    EXPECT_FALSE(written.load()) << "a second writer entered while the first was inside";

    for (std::size_t i = Published<ArmSample>::kWords / 2; i < Published<ArmSample>::kWords; ++i)
        SampleRecord.Words[i].store(words[i], std::memory_order_relaxed);
    publication::Unlock(SampleRecord, even);
    reader.join();
    writer.join();

    EXPECT_TRUE(Whole(seen));
    EXPECT_TRUE(seen.Status == 1 || seen.Status == 2) << seen.Status;
    const ArmSample last = ReadSample();
    EXPECT_TRUE(Whole(last));
    EXPECT_EQ(last.Status, 2u) << "the second write comes after the first";
}

}  // namespace
