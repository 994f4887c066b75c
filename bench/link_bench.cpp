// The link's figures against armsim on the rig's pseudo-terminal: the
// turnaround of one `_F` exchange through SendCommand and the receiver
// thread next to a bare Win32 loop doing the same write and read, the
// process's CPU time per second while the link idles and while it streams,
// how the receiver reads a reply that comes at once or at the line rate,
// how soon a silent controller is polled again, and what a detach costs
// with no thread to wait for beside one that waits for a thread.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arm/arm.h"
#include "arm/settings.h"
#include "driver/driver.h"
#include "link/link.h"
#include "arm/stream.h"
#include "bench/bench_support.h"
#include "sim/simctl.h"

namespace {

struct Stats {
    double p50, p90, p99, mean;
    size_t count;
};

Stats Summarise(std::vector<double> us)
{
    Stats s = {};
    s.count = us.size();
    if (us.empty())
        return s;
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; };
    s.p50 = at(0.50);
    s.p90 = at(0.90);
    s.p99 = at(0.99);
    double sum = 0;
    for (double v : us)
        sum += v;
    s.mean = sum / us.size();
    return s;
}

void Print(const char *what, const Stats &s)
{
    std::printf("| %s | %zu | %.0f | %.0f | %.0f | %.0f | %.0f |\n", what, s.count, s.p50, s.p90,
                s.p99, s.mean, s.mean > 0 ? 1e6 / s.mean : 0.0);
}

HANDLE ReplyDone;
std::atomic<size_t> ReplyBytes;

int32_t BenchReply(char *reply)
{
    size_t n = 0;
    while (reply[n])
        ++n;
    ReplyBytes = n;
    SetEvent(ReplyDone);
    return 1;
}

bool StartLink()
{
    PortNumber = 1;
    if (OpenPort() != 1)
        return false;
    SetEvent(PortFreeEvent.load());
    ThreadsRunning = 1;
    return StartCommThreads() == 1;
}

void StopLink()
{
    ShutdownLink();
    for (int i = 0; i < 300 && (ReceiverThreadId || WatchdogThreadId); ++i)
        Sleep(10);
}

Stats DriverTurnaround(int exchanges)
{
    std::vector<double> us;
    HostBusy = 1;  // one exchange at a time, no stream behind it
    for (int i = 0; i < exchanges + 50; ++i) {
        ResetEvent(ReplyDone);
        double start = Now();
        if (SendCommand("_F", 96, 1000, BenchReply) != 2)
            break;
        if (WaitForSingleObject(ReplyDone, 2000) != WAIT_OBJECT_0)
            break;
        double spent = (Now() - start) * 1e6;
        if (i >= 50 && ReplyBytes == 96)
            us.push_back(spent);
    }
    return Summarise(us);
}

// The same exchange with nothing but Win32 calls: write, wait for the
// receive events until 96 bytes are queued, read them.
Stats BareTurnaround(int exchanges)
{
    std::vector<double> us;
    HANDLE port = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return Summarise(us);
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    GetCommState(port, &dcb);
    BuildLineSettings(dcb);
    SetCommState(port, &dcb);
    SetCommMask(port, EV_RXCHAR);
    OVERLAPPED write = {}, read = {}, wait = {};
    write.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    read.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    wait.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char buffer[256];
    for (int i = 0; i < exchanges + 50; ++i) {
        double start = Now();
        DWORD n = 0;
        if (!WriteFile(port, "_F", 2, &n, &write) && GetLastError() == ERROR_IO_PENDING &&
            WaitForSingleObject(write.hEvent, 2000) == WAIT_OBJECT_0)
            GetOverlappedResult(port, &write, &n, FALSE);
        COMSTAT status = {};
        DWORD errors = 0;
        bool ok = true;
        while (ok && ClearCommError(port, &errors, &status) && status.cbInQue < 96) {
            DWORD mask = 0;
            if (!WaitCommEvent(port, &mask, &wait) && GetLastError() == ERROR_IO_PENDING) {
                ok = WaitForSingleObject(wait.hEvent, 2000) == WAIT_OBJECT_0;
                DWORD unused;
                GetOverlappedResult(port, &wait, &unused, FALSE);
            }
        }
        if (!ok)
            break;
        n = 0;
        if (!ReadFile(port, buffer, 96, &n, &read) && GetLastError() == ERROR_IO_PENDING &&
            WaitForSingleObject(read.hEvent, 2000) == WAIT_OBJECT_0)
            GetOverlappedResult(port, &read, &n, FALSE);
        double spent = (Now() - start) * 1e6;
        if (i >= 50 && n == 96)
            us.push_back(spent);
    }
    CloseHandle(write.hEvent);
    CloseHandle(read.hEvent);
    CloseHandle(wait.hEvent);
    CloseHandle(port);
    return Summarise(us);
}

size_t PollCount(simctl::Client &sim)
{
    std::string log = sim.Call("log COM1");
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n')) - 1;
}

// CPU seconds per second of the whole process over `seconds`.
double CpuPerSecond(double seconds)
{
    double cpu = ProcessCpuSeconds(), start = Now();
    Sleep(static_cast<DWORD>(seconds * 1000));
    double used = ProcessCpuSeconds() - cpu;
    return (used > 0 ? used : 0) / (Now() - start);
}

// A watchdog loop that re-tests a free port without pausing, for the figure
// the mended loop is compared with.
std::atomic<bool> SpinStop;
DWORD WINAPI SpinningWatchdog(LPVOID)
{
    while (!SpinStop) {
        if (WaitForSingleObject(PortFreeEvent.load(), 500) == WAIT_TIMEOUT && ReplyPending == 1)
            Sleep(0);
    }
    return 0;
}

// The lengths of the first reads the receiver starts for each reply.
std::atomic<int> FirstRead;
BOOL WINAPI NoteFirstRead(HANDLE h, LPVOID buffer, DWORD length, LPDWORD count, LPOVERLAPPED o)
{
    int none = 0;
    if (GetCurrentThreadId() == ReceiverThreadId.load())
        FirstRead.compare_exchange_strong(none, static_cast<int>(length));
    return Win32Comm.ReadFile(h, buffer, length, count, o);
}

// Of `exchanges` replies, how many the receiver read in one read of all of
// it, and how many it awaited by their first byte.
void CountReadChoices(simctl::Client &sim, const char *pacing, int exchanges)
{
    sim.Call(std::string("set COM1 pacing ") + pacing);
    int whole = 0, firstByte = 0, other = 0;
    HostBusy = 1;
    Comm.ReadFile = NoteFirstRead;
    for (int i = 0; i < exchanges; ++i) {
        ResetEvent(ReplyDone);
        FirstRead = 0;
        if (SendCommand("_F", 96, 1000, BenchReply) != 2 ||
            WaitForSingleObject(ReplyDone, 2000) != WAIT_OBJECT_0)
            break;
        const int first = FirstRead.load();
        (first == 96 ? whole : first == 1 ? firstByte : other) += 1;
    }
    Comm.ReadFile = Win32Comm.ReadFile;
    std::printf("| %s | %d | %d | %d | %d |\n", pacing, exchanges, whole, firstByte, other);
}

// A detach of a driver with no port and no thread, in ms (median of
// rounds); with lingering, while a thread id stays set as one that never
// ends would leave it, which the detach waits for within its bound.
double DetachMs(bool lingering, int rounds)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        DriverAttach(GetModuleHandleA(nullptr));
        if (lingering)
            ReceiverThreadId = 1234;
        const double start = Now();
        DriverDetach();
        ms.push_back((Now() - start) * 1000);
        ReceiverThreadId = 0;
    }
    return Median(ms);
}

// Times of the polls the driver writes.
std::vector<double> PollWrites;
BOOL WINAPI NotePoll(HANDLE h, LPCVOID b, DWORD n, LPDWORD written, LPOVERLAPPED o)
{
    if (n == 2 && std::memcmp(b, "_F", 2) == 0)
        PollWrites.push_back(Now() * 1000);
    return Win32Comm.WriteFile(h, b, n, written, o);
}

}  // namespace

int main(int argc, char **argv)
{
    const int exchanges = argc > 1 ? std::atoi(argv[1]) : 2000;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
    const char *port = std::getenv("CMMARM_SIM_PORT");
    simctl::Client sim;
    if (!port || !sim.Connect(std::atoi(port)) || sim.Call("role COM1 controller") != "ok") {
        std::fprintf(stderr, "link_bench: needs armsim (run it through rig/rig run)\n");
        return 1;
    }
    DriverAttach(GetModuleHandleA(nullptr));
    ReplyDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    std::printf("Turnaround of one _F exchange (96-byte reply), microseconds, %d exchanges\n\n",
                exchanges);
    std::printf("| path | exchanges | p50 | p90 | p99 | mean | exchanges/s |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    if (!StartLink()) {
        std::fprintf(stderr, "link_bench: COM1 does not open\n");
        return 1;
    }
    Print("SendCommand + receiver thread", DriverTurnaround(exchanges));
    StopLink();
    Print("bare Win32 loop", BareTurnaround(exchanges));

    std::printf("\nCPU time of the process, ms per second, over %.1f s each\n\n", seconds);
    std::printf("| state | CPU ms/s | polls/s |\n|---|---|---|\n");
    StartLink();
    HostBusy = 1;
    Sleep(200);
    std::printf("| idle: port open and free, both threads waiting | %.1f | 0 |\n",
                CpuPerSecond(seconds) * 1000);

    SpinStop = false;
    HANDLE spinner = CreateThread(nullptr, 0, SpinningWatchdog, nullptr, 0, nullptr);
    double spinning = CpuPerSecond(seconds < 2 ? seconds : 2.0);
    SpinStop = true;
    WaitForSingleObject(spinner, 2000);
    CloseHandle(spinner);
    std::printf("| idle, plus a watchdog loop that re-tests the free port without pausing | %.1f | 0 |\n",
                spinning * 1000);

    HostBusy = 0;
    size_t before = PollCount(sim);
    double start = Now();
    RequestNextSample();
    double streaming = CpuPerSecond(seconds);
    size_t polls = PollCount(sim) - before;
    double rate = polls / (Now() - start);
    HostBusy = 1;
    std::printf("| streaming _F polls, no pacing | %.1f | %.0f |\n", streaming * 1000, rate);

    // The receiver awaits a reply by its first byte, or reads it whole when
    // the last one came in one piece: what it finds depends on the machine.
    std::printf("\nFirst read of each 96-byte reply at 9600 baud (a reply takes 100 ms on the line)\n\n");
    std::printf("| pacing | replies | read whole | by its first byte | other |\n|---|---|---|---|---|\n");
    sim.Call("set COM1 line 9600 n");
    UpdateLineSettings([](LinkSettings &line) { line.BaudRate = 9600; });
    ApplyPortSettings();
    Sleep(100);
    for (const char *pacing : {"off", "on", "off"})
        CountReadChoices(sim, pacing, 20);
    sim.Call("set COM1 pacing off");

    // A silent controller: the stream's poll is sent again after each
    // time-out (1000 ms), the last sample delivered marked stale.
    static CmmRequest block;
    DeliveryTarget = &block;
    DeliveryMode = kDeliveryCopy;
    sim.Call("silent COM1 on");
    PollWrites.clear();
    Comm.WriteFile = NotePoll;
    HostBusy = 0;
    RequestNextSample();
    Sleep(5600);
    HostBusy = 1;
    Comm.WriteFile = Win32Comm.WriteFile;
    std::vector<double> gaps;
    for (size_t i = 1; i < PollWrites.size(); ++i)
        gaps.push_back(PollWrites[i] - PollWrites[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty())
        std::printf("\nSilent controller, ms between the polls sent again (time-out 1000): "
                    "%zu gaps, min %.0f, median %.0f, max %.0f\n",
                    gaps.size(), gaps.front(), gaps[gaps.size() / 2], gaps.back());
    sim.Call("silent COM1 off");
    DeliveryTarget = nullptr;
    StopLink();
    DriverDetach();
    CloseHandle(ReplyDone);

    // What a detach costs with nothing to wait for, beside one that waits
    // out its bound for a thread that does not end.
    const double idle = DetachMs(false, 20), waiting = DetachMs(true, 3);
    std::printf("\nDetach, ms (median): no thread to wait for %.1f (20 rounds); "
                "a thread that never ends %.0f (3 rounds); ratio %.3f\n",
                idle, waiting, waiting > 0 ? idle / waiting : 0.0);
    return 0;
}
