// The real DLL streaming from a controller that misbehaves at random
// (armsim's `set COM1 chaos SEED`): garbage, cut, merged, oversized and
// chunked replies, stray bytes, silences, resets and replies at the wrong
// line settings, one after the other with quiet spells between. The host
// uses the driver as a host does: this thread calls opcodes now and then
// and notes how long each took, a watcher thread follows the block (a
// stale copy sets no event, so it watches the block itself). Every `_F`
// answer carries values derived from one serial, so each delivered sample
// tells whether it holds one reply's fields and which reply that was.
//
// CMMARM_CHAOS_SECONDS sets the length (60 by default), CMMARM_CHAOS_SEED
// the seed (drawn and printed by default); the figures are printed.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/serial_sample.h"
#include "tests/win32/dialog_driver.h"
#include "tests/win32/sim_support.h"
#include "tests/win32/support.h"

namespace {

// What each opcode takes at most on a quiet machine while the controller
// misbehaves, printed beside the longest call: a figure, since a busy
// machine takes longer. Only a call five times over its bound fails, as
// hung. Opcode 1 searches every setting of COM1 and the other ports; 2
// waits for the threads; 3 and 13 wait for the arm record (1.5 s) and 13
// borrows the link for its `_H` and `_G`; 4 reads what the driver holds.
struct OpcodeBound {
    int32_t Opcode;
    DWORD BoundMs;
};
const OpcodeBound kBounds[] = {{CMM_OPEN, 20000}, {CMM_CLOSE, 10000}, {CMM_GET_ARM_INFO, 4000},
                               {CMM_GET_PROBE_TABLE, 1000}, {CMM_STOP_DELIVERY, 1000},
                               {CMM_SELECT_PROBE, 12000}};

DWORD BoundOf(int32_t opcode)
{
    for (const OpcodeBound &b : kBounds)
        if (b.Opcode == opcode)
            return b.BoundMs;
    return 0;
}

int EnvInt(const char *name, int fallback)
{
    const char *text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

double NowMs()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// The host's block, watched from a thread of its own.
class BlockWatcher {
public:
    explicit BlockWatcher(volatile CmmRequest *block) : block_(block) {}

    void Start() { thread_ = std::thread([this] { Run(); }); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // The host closes and opens: gaps that span it are the host's doing.
    void HostAway(bool away)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (away)
            awaySince_ = NowMs();
        else
            awayEnds_.push_back({awaySince_, NowMs()});
    }

    struct Figures {
        uint64_t fresh = 0, stale = 0, boxes = 0, emptyStale = 0;
        uint64_t firstSerial = 0, lastSerial = 0;
        double longestGapMs = 0;
        uint64_t interruptions = 0;  // gaps of fresh samples over 250 ms
        std::vector<uint64_t> freshSerials;
        std::vector<std::string> violations, boxTexts;
        std::vector<double> boxTimes;  // when each fault message was found
        double lastFreshAt = 0;
    };
    std::vector<std::pair<double, double>> AwaySpans()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return awayEnds_;
    }
    Figures Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return figures_;
    }
    // Fresh samples seen that armsim made after the given serial.
    size_t FreshAfter(uint64_t serial)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::vector<uint64_t> &seen = figures_.freshSerials;
        size_t n = 0;
        for (auto at = seen.rbegin(); at != seen.rend() && *at > serial; ++at)
            ++n;
        return n;
    }

private:
    // Two equal copies: the driver writes the block without a lock.
    void Violation(const std::string &what, const ArmSample &s)
    {
        char text[1200];
        std::snprintf(text, sizeof text,
                      "%s: flags %u status %u x %.4f y %.4f z %.4f v4 %.4f v5 %.4f v6 %.4f t %.4f",
                      what.c_str(), s.Flags, s.Status, s.X, s.Y, s.Z, s.Value4, s.Value5, s.Value6,
                      s.Temperature);
        if (figures_.violations.size() < 50)
            figures_.violations.push_back(text);
        else
            figures_.violations.back() = "... and more";
    }

    bool SpansHostAway(double from, double to)
    {
        if (awaySince_ > 0 && (awayEnds_.empty() || awayEnds_.back().second < awaySince_))
            return true;  // away now
        for (const auto &span : awayEnds_)
            if (span.first < to && span.second > from)
                return true;
        return false;
    }

    void Look(const ArmSample &s)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (s.Reserved0 != 0)
            Violation("word 0 not 0", s);
        const double values[7] = {s.X, s.Y, s.Z, s.Value4, s.Value5, s.Value6, s.Temperature};
        uint64_t serial = 0;
        const bool whole = armsim::SerialSampleMatches(values, &serial);
        const uint32_t flags = s.Flags & 0xFF;
        if (!whole) {
            // Before any sample was stored a stale copy holds no reply at all.
            const bool empty = std::all_of(values, values + 7, [](double v) { return v == 0.0; });
            if (empty && (flags & CMM_SAMPLE_STALE) && !(flags & CMM_SAMPLE_STORED))
                ++figures_.emptyStale;
            else
                Violation("fields of more than one reply", s);
            return;
        }
        recent_[recentAt_++ % kRecent] = {NowMs(), serial, flags};
        const uint64_t last = figures_.lastSerial;
        if (flags & CMM_SAMPLE_STALE) {
            ++figures_.stale;
            if (figures_.fresh && serial < last)
                Violation("stale copy of an older sample", s);
            return;
        }
        if (flags != CMM_SAMPLE_STORED) {
            Violation("unexpected flags", s);
            return;
        }
        if (figures_.fresh && serial <= last) {
            std::string history = "repeated sample not marked stale (last fresh " + std::to_string(last) + "; seen:";
            for (size_t i = recentAt_ > kRecent ? recentAt_ - kRecent : 0; i < recentAt_; ++i) {
                const Seen &r = recent_[i % kRecent];
                char item[64];
                std::snprintf(item, sizeof item, " %.0f:%llu/%u", r.At, static_cast<unsigned long long>(r.Serial),
                              r.Flags);
                history += item;
            }
            Violation(history + ")", s);
            return;
        }
        if (s.Status != 0)
            Violation("status of another reply", s);
        const double at = NowMs();
        if (figures_.fresh) {
            const double gap = at - figures_.lastFreshAt;
            if (!SpansHostAway(figures_.lastFreshAt, at)) {
                figures_.longestGapMs = std::max(figures_.longestGapMs, gap);
                if (gap > 250)
                    ++figures_.interruptions;
            }
        } else {
            figures_.firstSerial = serial;
        }
        ++figures_.fresh;
        figures_.lastSerial = serial;
        figures_.lastFreshAt = at;
        figures_.freshSerials.push_back(serial);
    }

    // A controller fault reported from a reply: dismissed, counted.
    void DismissBoxes()
    {
        HWND box = dialogtest::FindDialog();
        if (!box)
            return;
        std::string text;
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            if (dialogtest::HasClass(child, "Static"))
                text += dialogtest::TextOf(child, 500) + " ";
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++figures_.boxes;
            figures_.boxTimes.push_back(NowMs());
            if (figures_.boxTexts.size() < 10)
                figures_.boxTexts.push_back(text);
        }
        // "Run off-line?" is answered No: the stream goes on.
        PostMessageA(box, WM_COMMAND, IDNO, 0);
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        dialogtest::WaitForGone(box, 3000);
    }

    void Run()
    {
        DWORD lastBoxLook = GetTickCount();
        while (!stop_) {
            const auto event = reinterpret_cast<HANDLE>(
                static_cast<uintptr_t>(const_cast<CmmRequest *>(block_)->Sample.SampleEvent));
            if (event) {
                if (WaitForSingleObject(event, 2) == WAIT_OBJECT_0)
                    ResetEvent(event);
            } else {
                Sleep(2);
            }
            // Each delivery since the last read, whole and once: the read
            // clears the flags, so that the next copy, even a stale one of
            // the same sample, is seen as one.
            ArmSample s;
            if (CmmReadSample(&block_->Sample, &s) > 0)
                Look(s);
            if (GetTickCount() - lastBoxLook > 50) {
                DismissBoxes();
                lastBoxLook = GetTickCount();
            }
        }
    }

    struct Seen {
        double At;
        uint64_t Serial;
        uint32_t Flags;
    };
    static constexpr size_t kRecent = 12;
    Seen recent_[kRecent] = {};
    size_t recentAt_ = 0;
    volatile CmmRequest *block_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    Figures figures_;
    double awaySince_ = 0;
    std::vector<std::pair<double, double>> awayEnds_;
};

struct Disturbance {
    double StartMs, EndMs;
    std::string Kind;
    uint64_t StartSerial, EndSerial;
    long QuietMs;
};

struct ChaosReport {
    std::string Seed;
    uint64_t Serial = 0;
    std::map<std::string, uint64_t> Counts;
    std::vector<Disturbance> Events;
};

ChaosReport ReadChaos(simtest::Sim &sim)
{
    ChaosReport report;
    std::istringstream lines(sim.Call("chaos COM1"));
    std::string line;
    std::getline(lines, line);  // "ok list"
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "seed") {
            words >> report.Seed;
        } else if (key == "serial") {
            words >> report.Serial;
        } else if (key == "count") {
            std::string kind;
            uint64_t n = 0;
            words >> kind >> n;
            report.Counts[kind] = n;
        } else if (key == "event") {
            Disturbance d;
            words >> d.StartMs >> d.EndMs >> d.Kind >> d.StartSerial >> d.EndSerial >> d.QuietMs;
            report.Events.push_back(d);
        }
    }
    return report;
}

class MisbehavingController : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.Connected());
        ASSERT_TRUE(driver_.Loaded());
        dir_ = MakeTestFolder("chaos");
    }

    // Runs an opcode and notes how long it took against its bound.
    int32_t Timed(CmmRequest *request)
    {
        const int32_t opcode = request->Opcode;
        const double start = NowMs();
        const int32_t result = driver_.Call(request);
        const double took = NowMs() - start;
        Longest &l = longest_[opcode];
        l.Ms = std::max(l.Ms, took);
        ++l.Calls;
        if (took > BoundOf(opcode))
            ++l.Overruns;
        if (took > 5.0 * BoundOf(opcode))
            ADD_FAILURE() << "opcode " << opcode << " hung: " << took << " ms, bound " << BoundOf(opcode);
        return result;
    }

    int32_t Open()
    {
        CmmRequest request = {};
        request.Open.Opcode = CMM_OPEN;
        request.Open.OwnerWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetDesktopWindow()));
        std::strncpy(request.Open.ConfigDirectory, dir_.c_str(), 127);
        return Timed(&request);
    }

    int32_t Call(int32_t opcode)
    {
        CmmRequest request = {};
        request.Opcode = opcode;
        return Timed(&request);
    }

    struct Longest {
        double Ms = 0;
        int Calls = 0, Overruns = 0;
    };
    simtest::Sim sim_;
    DriverLibrary driver_;
    std::string dir_;
    std::map<int32_t, Longest> longest_;
    static CmmRequest block_;  // the delivery target lives until opcode 6
};
CmmRequest MisbehavingController::block_;

TEST_F(MisbehavingController, StreamsOnWithNothingMixedHungOrUnmarked)
{
    const int seconds = EnvInt("CMMARM_CHAOS_SECONDS", 60);
    const char *seedText = std::getenv("CMMARM_CHAOS_SEED");
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_TRUE(sim_.Ok("set COM1 line 115200 n"));
    ASSERT_TRUE(sim_.Ok("set COM1 pacing on"));
    const std::string started =
        sim_.Call(std::string("set COM1 chaos ") + (seedText && *seedText ? seedText : "random"));
    ASSERT_EQ(started.compare(0, 8, "ok seed "), 0) << started;
    const std::string seed = started.substr(8);
    // armsim's clock against this one, for the times of its disturbances.
    const double before = NowMs();
    const double simAt = sim_.NowMs();
    const double simOffset = simAt - (before + NowMs()) / 2;
    std::printf("chaos seed %s, %d s\n", seed.c_str(), seconds);
    std::fflush(stdout);
    std::mt19937 host(static_cast<unsigned>(std::strtoull(seed.c_str(), nullptr, 10)));

    // An open may meet a disturbance too (replies at the wrong line
    // settings last up to 2 s, a silence 3 s): a host tries again.
    int opens = 0, failedOpens = 0;
    auto openUntilConnected = [&] {
        const double giveUp = NowMs() + 15000;
        while (NowMs() < giveUp) {
            ++opens;
            if (Open() == 1)
                return true;
            ++failedOpens;
            Sleep(200);  // the host's pause before it tries again
        }
        return false;
    };
    ASSERT_TRUE(openUntilConnected());
    std::memset(&block_, 0, sizeof block_);
    block_.Opcode = CMM_START_DELIVERY;
    ASSERT_EQ(driver_.Call(&block_), 1);

    BlockWatcher watcher(&block_);
    watcher.Start();
    const double end = NowMs() + seconds * 1000.0;
    double nextReopen = NowMs() + 15000 + host() % 10000;
    int probe = 0;
    bool connected = true;
    while (NowMs() < end && connected) {
        Sleep(1000 + host() % 2000);  // the host calls an opcode now and then
        CmmRequest request = {};
        switch (host() % 3) {
        case 0:
            request.Opcode = CMM_GET_ARM_INFO;
            Timed(&request);
            break;
        case 1:
            request.Opcode = CMM_GET_PROBE_TABLE;
            Timed(&request);
            break;
        default:
            request.SelectProbe.Opcode = CMM_SELECT_PROBE;
            request.SelectProbe.Index = probe = 1 - probe;
            request.SelectProbe.Diameter = 2.0;
            Timed(&request);
            break;
        }
        if (NowMs() > nextReopen && NowMs() < end - 5000) {
            watcher.HostAway(true);
            EXPECT_EQ(Call(CMM_CLOSE), 1);
            connected = openUntilConnected();
            watcher.HostAway(false);
            nextReopen = NowMs() + 15000 + host() % 10000;
        }
    }
    EXPECT_TRUE(connected) << "an open kept failing";

    // Calm again: the stream must be running at the end, with samples made
    // after the calm came.
    ASSERT_TRUE(sim_.Ok("set COM1 chaos off"));
    const uint64_t calmFrom = ReadChaos(sim_).Serial;
    EXPECT_TRUE(simtest::WaitUntil([&] { return watcher.FreshAfter(calmFrom) >= 20; }, 30000))
        << "no 20 fresh samples in 30 s after the controller calmed (serial " << calmFrom << " on)";
    BlockWatcher::Figures f = watcher.Take();
    watcher.Stop();
    ChaosReport chaos = ReadChaos(sim_);
    EXPECT_EQ(Call(CMM_STOP_DELIVERY), 1);
    EXPECT_EQ(Call(CMM_CLOSE), 1);

    // After a disturbance with a quiet spell of 2 s or more, a fresh sample
    // made after its end arrives before the next one begins: the stream
    // resumes by itself. How soon after a line change or a reset depends on
    // the machine's load (a poll's time-out, the watchdog's round), so one
    // spell may end first on a busy machine; most may not. The calm at the
    // end is the stream's sure return. While the host has the driver
    // closed, nothing polls: those spells tell nothing.
    const std::vector<std::pair<double, double>> away = watcher.AwaySpans();
    int resumed = 0, checked = 0;
    std::string missed;
    for (size_t i = 0; i < chaos.Events.size(); ++i) {
        const Disturbance &d = chaos.Events[i];
        const double from = d.EndMs - simOffset, to = d.EndMs + d.QuietMs - simOffset;
        const bool hostAway = std::any_of(away.begin(), away.end(), [&](const std::pair<double, double> &a) {
            return a.first < to + 100 && a.second > from - 100;
        });
        if (d.QuietMs < 2000 || hostAway)
            continue;
        const uint64_t until = i + 1 < chaos.Events.size() ? chaos.Events[i + 1].StartSerial : chaos.Serial;
        ++checked;
        const bool back = std::any_of(f.freshSerials.begin(), f.freshSerials.end(),
                                      [&](uint64_t s) { return s > d.EndSerial && s <= until; });
        if (back) {
            ++resumed;
            continue;
        }
        std::string boxes;
        for (double at : f.boxTimes)
            if (at > from - 5000 && at < to)
                boxes += " " + std::to_string(static_cast<long long>(at - from));
        missed += "\n  no fresh sample after the " + d.Kind + " at " + std::to_string(d.StartMs) +
                  " ms (serials " + std::to_string(d.EndSerial) + " to " + std::to_string(until) +
                  ", quiet " + std::to_string(d.QuietMs) + " ms; fault messages found at ms from its end:" +
                  (boxes.empty() ? " none" : boxes) + ")";
    }
    EXPECT_LE(checked - resumed, 1 + checked / 4) << "the stream did not resume by itself:" << missed;

    std::printf("samples: %llu fresh (serials %llu to %llu of %llu made), %llu stale copies\n",
                static_cast<unsigned long long>(f.fresh), static_cast<unsigned long long>(f.firstSerial),
                static_cast<unsigned long long>(f.lastSerial), static_cast<unsigned long long>(chaos.Serial),
                static_cast<unsigned long long>(f.stale));
    std::printf("disturbances: %zu;", chaos.Events.size());
    for (const auto &count : chaos.Counts)
        std::printf(" %s %llu", count.first.c_str(), static_cast<unsigned long long>(count.second));
    std::printf("\nresumed by itself: %d of %d disturbances followed by 2 s of calm; "
                "interruptions over 250 ms: %llu; longest gap between fresh samples: %.0f ms\n",
                resumed, checked, static_cast<unsigned long long>(f.interruptions), f.longestGapMs);
    std::printf("opens %d (%d failed and retried); fault messages dismissed: %llu\n", opens, failedOpens,
                static_cast<unsigned long long>(f.boxes));
    for (const std::string &text : f.boxTexts)
        std::printf("  message: %s\n", text.c_str());
    for (const auto &l : longest_)
        std::printf("opcode %2d: %3d calls, longest %6.0f ms, bound %5lu ms, overruns %d\n", l.first,
                    l.second.Calls, l.second.Ms, static_cast<unsigned long>(BoundOf(l.first)),
                    l.second.Overruns);
    std::fflush(stdout);

    for (const std::string &v : f.violations)
        ADD_FAILURE() << v;
    EXPECT_TRUE(f.violations.empty());
}

}  // namespace
