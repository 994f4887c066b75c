// The stream after a controller fault, as a host sees it: cmmarm.dll loaded
// with LoadLibrary against armsim, a fault held in the samples and the arm
// information until the off-line question is up, then answered No. Printed:
// the time from the answer to the host's first fresh sample, and the stale
// copies it saw meanwhile, beside the undisturbed stream's own period
// between fresh samples in the same run.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "sim/simctl.h"
#include "tests/win32/support.h"

namespace {

constexpr uint32_t kTransducerFault = 0x0C;  // code 3: the off-line question

bool Fresh(const ArmSample &sample)
{
    return (sample.Flags & (CMM_SAMPLE_STALE | CMM_SAMPLE_FAULT)) == 0 &&
           (sample.Status & CMM_STATUS_FAULT_BITS) == 0;
}

double Max(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

struct BoxSearch {
    HWND Found;
};

BOOL CALLBACK MatchBox(HWND window, LPARAM data)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char name[16] = {};
    GetClassNameA(window, name, sizeof name);
    if (process != GetCurrentProcessId() || std::strcmp(name, "#32770") != 0 || !IsWindowVisible(window))
        return TRUE;
    reinterpret_cast<BoxSearch *>(data)->Found = window;
    return FALSE;
}

// The driver's message box, once its thread answers, or null after ms.
HWND WaitForBox(DWORD ms)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        BoxSearch search = {nullptr};
        EnumWindows(MatchBox, reinterpret_cast<LPARAM>(&search));
        DWORD_PTR unused;
        if (search.Found &&
            SendMessageTimeoutA(search.Found, WM_NULL, 0, 0, SMTO_NORMAL, 500, &unused))
            return search.Found;
        Sleep(5);
    }
    return nullptr;
}

class Bench {
public:
    bool Start()
    {
        const char *port = std::getenv("CMMARM_SIM_PORT");
        if (!port || !sim_.Connect(std::atoi(port)) || !driver_.Loaded())
            return false;
        return Ok("role COM1 controller") && Ok("set COM1 version 460") &&
               driver_.Open(GetDesktopWindow(), MakeTestFolder("faultbench")) == 1;
    }

    bool Ok(const std::string &command) { return sim_.Call(command).compare(0, 2, "ok") == 0; }

    void SetFault(uint32_t status)
    {
        Ok("set COM1 status sample " + std::to_string(status));
        Ok("set COM1 status info " + std::to_string(status));
    }

    bool StartDelivery()
    {
        std::memset(&block_, 0, sizeof block_);
        block_.Opcode = CMM_START_DELIVERY;
        driver_.Call(&block_);
        for (int i = 0; i < 500 && block_.Sample.SampleEvent == 0; ++i)
            Sleep(10);
        ready_ = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(block_.Sample.SampleEvent));
        return ready_ != nullptr;
    }

    // The next fresh sample within ms: its time, or a negative one. Stale
    // copies come without the event; each new one seen is counted.
    double NextFresh(DWORD ms, int *staleCopies)
    {
        const double start = Now();
        while ((Now() - start) * 1000 < ms) {
            const bool woke = WaitForSingleObject(ready_, 1) == WAIT_OBJECT_0;
            if (woke)
                ResetEvent(ready_);
            ArmSample sample;
            const int32_t flags = CmmReadSample(&block_.Sample, &sample);
            if (flags < 0)
                continue;
            if (woke && Fresh(sample))
                return Now();
            // The read clears the flags, so that the next copy shows again.
            if (flags & CMM_SAMPLE_STALE) {
                if (staleCopies)
                    ++*staleCopies;
            }
        }
        return -1;
    }

    // The undisturbed stream: the median time between fresh samples.
    double PollPeriodMs(int samples)
    {
        std::vector<double> gaps;
        double last = NextFresh(5000, nullptr);
        for (int i = 0; i < samples && last > 0; ++i) {
            const double next = NextFresh(5000, nullptr);
            if (next > 0)
                gaps.push_back((next - last) * 1000);
            last = next;
        }
        return Median(gaps);
    }

    // One fault answered No: ms from the answer to the first fresh sample,
    // or a negative value when none came within 10 s.
    double AnswerToFresh(int *staleCopies, int *extraBoxes)
    {
        SetFault(kTransducerFault);
        HWND box = WaitForBox(20000);
        SetFault(0);
        if (!box)
            return -1;
        ResetEvent(ready_);
        block_.Sample.Flags = 0;  // a stale copy from before the answer is not counted
        const double answered = Now();
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, IDNO)));
        const double fresh = NextFresh(10000, staleCopies);
        // A reply that left armsim before the fault was cleared may bring
        // one more box: answered, and counted.
        for (int i = 0; i < 5; ++i) {
            Sleep(200);
            HWND more = WaitForBox(0);
            if (!more)
                break;
            ++*extraBoxes;
            PostMessageA(more, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(more, IDNO)));
        }
        return fresh > 0 ? (fresh - answered) * 1000 : -1;
    }

    void Stop()
    {
        CmmRequest request = {};
        request.Opcode = CMM_STOP_DELIVERY;
        driver_.Call(&request);
        request.Opcode = CMM_CLOSE;
        driver_.Call(&request);
    }

private:
    simctl::Client sim_;
    DriverLibrary driver_;
    CmmRequest block_ = {};
    HANDLE ready_ = nullptr;
};

}  // namespace

int main(int argc, char **argv)
{
    const int faults = argc > 1 ? std::atoi(argv[1]) : 20;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Bench bench;
    if (!bench.Start() || !bench.StartDelivery()) {
        std::printf("fault_bench: needs the rig's armsim (run through rig/rig run)\n");
        return 1;
    }
    const double periodMs = bench.PollPeriodMs(200);
    std::vector<double> times;
    int stale = 0, extra = 0, missed = 0;
    for (int i = 0; i < faults; ++i) {
        const double ms = bench.AnswerToFresh(&stale, &extra);
        if (ms < 0)
            ++missed;
        else
            times.push_back(ms);
        bench.PollPeriodMs(20);  // the stream settles before the next fault
    }
    bench.Stop();

    std::printf("off-line question answered No, %d faults (status 0x0C):\n", faults);
    std::printf("  answer -> first fresh sample: median %.1f ms, max %.1f ms%s\n", Median(times), Max(times),
                missed ? " (some never came)" : "");
    std::printf("  stale copies seen in between: %d in all; boxes after the answered one: %d; none within 10 s: %d\n",
                stale, extra, missed);
    std::printf("  undisturbed stream, fresh to fresh: median %.2f ms\n", periodMs);
    std::printf("  ratio median / period: %.1f, max / period: %.1f\n", periodMs > 0 ? Median(times) / periodMs : 0.0,
                periodMs > 0 ? Max(times) / periodMs : 0.0);
    return 0;
}
