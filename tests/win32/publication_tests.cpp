// The publication of records that several threads touch: a reader on
// another thread never takes a half-written ArmSample, ArmInfo or line, two
// writers never lose each other's change, and a writer preempted inside
// holds readers and writers until it is out. And the host's block: a host
// reading it with CmmReadSample never gets a sample mixed from two
// deliveries, however its copy or the driver's is held.
#include <gtest/gtest.h>

#include <functional>

// The reader's seam: the test holds a host in the middle of its copy.
static std::function<void()> HostCopySeam;
#define CMM_SAMPLE_COPY_SEAM() (HostCopySeam ? HostCopySeam() : (void)0)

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

// The host's block, written by deliveries of samples whose every number is n.
class HostBlock : public Publication {
protected:
    void SetUp() override
    {
        Publication::SetUp();
        std::memset(&block_, 0, sizeof block_);
        DeliveryTarget = &block_;
        DeliveryMode = kDeliveryCopy;
    }
    void TearDown() override
    {
        HostCopySeam = nullptr;
        DeliveryCopying = nullptr;
        DeliveryMode = kDeliveryNone;
        DeliveryTarget = nullptr;
        Publication::TearDown();
    }
    static void Deliver(uint32_t n, uint32_t mark = 0)
    {
        UpdateSample([n](ArmSample &s) {
            s = SampleOf(n);
            s.Flags = CMM_SAMPLE_STORED;
        });
        DeliverSample(mark);
    }
    // One number in every field but the flags and the event's word.
    static bool OfOneSample(const ArmSample &s)
    {
        const double n = s.Status;
        return s.Buttons[0] == static_cast<uint8_t>(s.Status) && s.Buttons[3] == s.Buttons[0] &&
               s.X == n && s.Y == n && s.Z == n && s.Value4 == n && s.Value5 == n && s.Value6 == n &&
               s.Temperature == n;
    }
    CmmRequest block_;
};

// How hosts read the block before CmmReadSample: a plain copy, then the
// flags cleared, with the same seam in the middle of the copy.
int32_t PlainRead(volatile ArmSample *block, ArmSample *out)
{
    volatile uint32_t *from = reinterpret_cast<volatile uint32_t *>(block);
    uint32_t words[sizeof(ArmSample) / 4];
    for (size_t i = 0; i < sizeof words / 4; ++i) {
        words[i] = from[i];
        if (i == 5)
            CMM_SAMPLE_COPY_SEAM();
    }
    block->Flags = 0;
    std::memcpy(out, words, sizeof words);
    return static_cast<int32_t>(out->Flags);
}

// Each read is overtaken once in the middle of its copy by the next
// delivery, fresh or a stale copy by turns: the plain read mixes the two
// samples every time and loses the stale mark; CmmReadSample gives the
// newer sample whole, its flags kept for the next read until it took them.
TEST_F(HostBlock, AHostHeldInItsCopyGetsTheNewerSampleWholeWithItsFlags)
{
    struct Case {
        const char *reader;
        int32_t (*read)(volatile ArmSample *, ArmSample *);
        bool whole;
    };
    const Case cases[] = {{"a plain copy", PlainRead, false}, {"CmmReadSample", CmmReadSample, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reader);
        uint32_t n = 1;
        Deliver(n);
        int mixed = 0, marksKept = 0;
        constexpr int kReads = 50;
        for (int i = 0; i < kReads; ++i) {
            const uint32_t mark = i % 2 ? CMM_SAMPLE_STALE : 0;
            bool overtaken = false;
            HostCopySeam = [&] {
                if (!overtaken) {
                    overtaken = true;
                    Deliver(++n, mark);
                }
            };
            ArmSample s;
            const int32_t flags = c.read(&block_.Sample, &s);
            HostCopySeam = nullptr;
            mixed += !OfOneSample(s);
            if (OfOneSample(s) && s.Status == n && flags == static_cast<int32_t>(CMM_SAMPLE_STORED | mark))
                ++marksKept;
            ArmSample again;
            EXPECT_EQ(c.read(&block_.Sample, &again), 0) << "the flags were taken";
        }
        if (c.whole) {
            EXPECT_EQ(mixed, 0);
            EXPECT_EQ(marksKept, kReads);
        } else {
            EXPECT_EQ(mixed, kReads) << "the seam must overtake the copy";
        }
    }
}

// The driver's thread preempted in the middle of its copy: the host gets no
// sample while it is held, never a mixed one, and the new sample whole once
// it is out.
TEST_F(HostBlock, ADeliveryHeldInItsCopyGivesTheHostNothingUntilItIsOut)
{
    static HANDLE entered, release;
    entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Deliver(1);
    DeliveryCopying = [] {
        SetEvent(entered);
        WaitForSingleObject(release, 120000);
    };
    std::thread driver([] { Deliver(2); });
    ASSERT_EQ(WaitForSingleObject(entered, 60000), WAIT_OBJECT_0);
    ArmSample s;
    EXPECT_EQ(CmmReadSample(&block_.Sample, &s), -1);
    EXPECT_EQ(block_.Sample.Flags, uint32_t{CMM_SAMPLE_WRITING});
    SetEvent(release);
    driver.join();
    DeliveryCopying = nullptr;
    EXPECT_EQ(CmmReadSample(&block_.Sample, &s), static_cast<int32_t>(CMM_SAMPLE_STORED));
    EXPECT_TRUE(OfOneSample(s));
    EXPECT_EQ(s.Status, 2u);
    CloseHandle(entered);
    CloseHandle(release);
}

// The driver delivering at full rate on its own thread while the host
// gives up the processor in the middle of each copy: every sample read is
// whole, until many reads were overtaken.
TEST_F(HostBlock, AHostPreemptedInItsCopyWhileTheDriverStreamsGetsWholeSamples)
{
    std::atomic<bool> done{false};
    std::thread driver([&] {
        for (uint32_t n = 1; !done.load(); ++n)
            Deliver(n);
    });
    long reads = 0, copies = 0, mixed = 0, busy = 0;
    HostCopySeam = [&] {
        ++copies;
        SwitchToThread();
    };
    // On until the driver overtook the copy often enough, however little
    // either thread runs.
    while (copies - reads < 1000 && reads < 10000000) {
        ArmSample s;
        const int32_t flags = CmmReadSample(&block_.Sample, &s);
        ++reads;
        if (flags < 0) {
            ++busy;
            continue;
        }
        mixed += !OfOneSample(s);
    }
    HostCopySeam = nullptr;
    done = true;
    driver.join();
    EXPECT_EQ(mixed, 0) << "of " << reads << " reads, " << copies - reads << " copies made again";
    EXPECT_GE(copies - reads, 1000) << "the driver must have overtaken the copy";
}

}  // namespace
