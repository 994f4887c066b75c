// The position stream's figures, as a host sees them: cmmarm.dll loaded
// with LoadLibrary against armsim on the rig's pseudo-terminal, each next to
// a bare write-and-read loop on the same port in the same run. Samples per
// second with line-rate pacing (against the bound baud / 10 / 98) and
// without, the CPU of the whole Wine prefix meanwhile (host process, wine
// server, other Wine processes), the latency from a reply leaving armsim to
// the host waking, the time of an open whose first probe matches and the
// time a silent port's probes take.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "sim/simctl.h"
#include "tests/win32/support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The probe's path: y = R sin(2 pi t / P) moves R * 2 pi / P mm/s, so the
// four decimals of a sample date it to a few microseconds.
constexpr double kRadius = 5000.0, kPeriodS = 1000.0;

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

class Bench {
public:
    bool Start()
    {
        const char *port = std::getenv("CMMARM_SIM_PORT");
        if (!port || !sim_.Connect(std::atoi(port)) || !driver_.Loaded())
            return false;
        dir_ = MakeTestFolder("bench");
        return Ok("role COM1 controller");
    }

    bool Ok(const std::string &command) { return sim_.Call(command).compare(0, 2, "ok") == 0; }

    // Opcode 1; returns its duration in ms, or -1 when no arm was found.
    double Open()
    {
        CmmRequest request = {};
        request.Open.Opcode = CMM_OPEN;
        request.Open.OwnerWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetDesktopWindow()));
        std::strncpy(request.Open.ConfigDirectory, dir_.c_str(), 127);
        double start = Now();
        int32_t found = driver_.Call(&request);
        return found == 1 ? (Now() - start) * 1000 : -1;
    }

    void Close()
    {
        CmmRequest request = {};
        request.Opcode = CMM_CLOSE;
        driver_.Call(&request);
    }

    struct Run {
        double Rate, CpuPerSecond;
        std::vector<double> LatencyUs;
        PrefixCpu Prefix;  // per second of streaming
    };

    // The making time of a sample on our clock, from its position.
    double Dated(double x, double y) const
    {
        double phase = std::atan2(y, x);
        return motionStartUs_ + phase / (2 * kPi) * kPeriodS * 1e6 - clockOffset_ * 1e6;
    }

    void MatchClocks(double *halfRoundTripUs)
    {
        clockOffset_ = SimClockOffset(sim_, halfRoundTripUs);
        motionStartUs_ = MotionStartUs();
    }

    // Streams for the given time; with dated, each sample's making time on
    // armsim's clock is read from its position on the path.
    Run Stream(double seconds, bool dated)
    {
        static CmmRequest block;
        std::memset(&block, 0, sizeof block);
        block.Opcode = CMM_START_DELIVERY;
        driver_.Call(&block);
        for (int i = 0; i < 500 && block.Sample.SampleEvent == 0; ++i)
            Sleep(10);
        HANDLE ready = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(block.Sample.SampleEvent));
        Run run{0, 0, {}, {}};
        if (!ready)
            return run;
        long samples = 0;
        double start = Now(), cpu = ProcessCpuSeconds();
        PrefixCpu prefix = prefix_.Read();
        while (Now() - start < seconds) {
            if (WaitForSingleObject(ready, 1000) != WAIT_OBJECT_0)
                continue;
            double woke = Now();
            ResetEvent(ready);
            ++samples;
            ArmSample s;
            const int32_t flags = CmmReadSample(&block.Sample, &s);
            if (dated && flags >= 0 && (flags & CMM_SAMPLE_STALE) == 0)
                run.LatencyUs.push_back(woke * 1e6 - Dated(s.X, s.Y));
        }
        double elapsed = Now() - start;
        run.Rate = samples / elapsed;
        run.CpuPerSecond = (ProcessCpuSeconds() - cpu) / elapsed;
        run.Prefix = Scaled(prefix_.Read() - prefix, 1 / elapsed);
        CmmRequest stop = {};
        stop.Opcode = CMM_STOP_DELIVERY;
        driver_.Call(&stop);
        return run;
    }

    double MotionStartUs()
    {
        std::istringstream lines(sim_.Call("get COM1"));
        std::string key;
        double value = 0;
        while (lines >> key)
            if (key == "motionstart" && lines >> value)
                break;
        return value;
    }

    // The same exchange without the driver: write `_F`, read the 96 bytes
    // with plain synchronous calls, at the given line rate.
    Run BareLoop(double seconds, unsigned baud, bool dated)
    {
        Run run{0, 0, {}, {}};
        HANDLE port = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (port == INVALID_HANDLE_VALUE)
            return run;
        DCB dcb = {};
        dcb.DCBlength = sizeof dcb;
        GetCommState(port, &dcb);
        dcb.BaudRate = baud;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = 1;
        SetCommState(port, &dcb);
        COMMTIMEOUTS timeouts = {0, 0, 1000, 0, 1000};
        SetCommTimeouts(port, &timeouts);
        PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
        long exchanges = 0;
        double start = Now(), cpu = ProcessCpuSeconds();
        PrefixCpu prefix = prefix_.Read();
        char reply[97] = {};
        while (Now() - start < seconds) {
            DWORD n = 0;
            if (!WriteFile(port, "_F", 2, &n, nullptr) || n != 2)
                break;
            DWORD got = 0;
            while (got < 96) {
                if (!ReadFile(port, reply + got, 96 - got, &n, nullptr) || n == 0)
                    break;
                got += n;
            }
            if (got < 96)
                break;
            double woke = Now();
            ++exchanges;
            unsigned status;
            double x, y;
            if (dated && std::sscanf(reply, "%u %lf %lf", &status, &x, &y) == 3)
                run.LatencyUs.push_back(woke * 1e6 - Dated(x, y));
        }
        double elapsed = Now() - start;
        run.Rate = exchanges / elapsed;
        run.CpuPerSecond = (ProcessCpuSeconds() - cpu) / elapsed;
        run.Prefix = Scaled(prefix_.Read() - prefix, 1 / elapsed);
        CloseHandle(port);
        return run;
    }

    // Opcode 1 against a silent COM1: its time and the probes COM1 heard.
    double SilentOpen(size_t *probes)
    {
        Ok("role COM1 silent");
        size_t before = LogLines();
        double start = Now();
        Open();
        double ms = (Now() - start) * 1000;
        *probes = LogLines() - before;
        Close();
        Ok("role COM1 controller");
        return ms;
    }

    size_t Processes() const { return prefix_.Count(); }

private:
    static PrefixCpu Scaled(PrefixCpu cpu, double factor)
    {
        cpu.Host *= factor;
        cpu.Server *= factor;
        cpu.Other *= factor;
        return cpu;
    }

    size_t LogLines()
    {
        std::string log = sim_.Call("log COM1");
        return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    }

    simctl::Client sim_;
    DriverLibrary driver_;
    std::string dir_;
    PrefixProcesses prefix_;
    double clockOffset_ = 0, motionStartUs_ = 0;
};

// "39.0% (host 21.0 + server 18.0 + other 0.0)": percent of one core.
std::string CpuText(const PrefixCpu &cpu)
{
    char text[96];
    std::snprintf(text, sizeof text, "%5.1f%% (host %4.1f + server %4.1f + other %4.1f)", 100 * cpu.Total(),
                  100 * cpu.Host, 100 * cpu.Server, 100 * cpu.Other);
    return text;
}

double Ratio(double a, double b)
{
    return b > 0 ? a / b : 0.0;
}

}  // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Bench bench;
    if (!bench.Start()) {
        std::printf("stream_bench: needs the rig's armsim (run through rig/rig run)\n");
        return 1;
    }

    std::printf("paced at the line rate (%.0f s each); CPU in %% of one core, whole Wine prefix (%zu processes):\n",
                seconds, bench.Processes());
    for (unsigned baud : {9600u, 115200u}) {
        bench.Ok("set COM1 line " + std::to_string(baud) + " n");
        bench.Ok("set COM1 pacing on");
        if (bench.Open() < 0) {
            std::printf("  %6u baud: no arm found\n", baud);
            continue;
        }
        Bench::Run run = bench.Stream(seconds, false);
        bench.Close();
        Bench::Run bare = bench.BareLoop(seconds, baud, false);
        double bound = baud / 10.0 / 98.0;
        std::printf("  %6u baud: %8.1f samples/s, bound %7.1f, %5.1f%% of the bound\n", baud, run.Rate,
                    bound, 100 * run.Rate / bound);
        std::printf("  %6u baud, bare loop: %8.1f exchanges/s, %5.1f%% of the bound\n", baud, bare.Rate,
                    100 * bare.Rate / bound);
        std::printf("  %6u baud, CPU driver:    %s\n", baud, CpuText(run.Prefix).c_str());
        std::printf("  %6u baud, CPU bare loop: %s\n", baud, CpuText(bare.Prefix).c_str());
        std::printf("  %6u baud, CPU driver / bare: %6.2f\n", baud, Ratio(run.Prefix.Total(), bare.Prefix.Total()));
    }

    bench.Ok("set COM1 pacing off");
    bench.Ok("set COM1 line 9600 n");
    char path[96];
    std::snprintf(path, sizeof path, "set COM1 path circle 0 0 0 %.0f %.0f", kRadius, kPeriodS);
    bench.Ok(path);
    // The driver keeps the settings of its last link (115200 baud, from the
    // paced runs): its first open now searches. The ten timed ones after it
    // find the arm with their first probe.
    bench.Open();
    bench.Close();
    std::vector<double> opens;
    for (int i = 0; i < 10; ++i) {
        double ms = bench.Open();
        if (ms >= 0)
            opens.push_back(ms);
        if (i < 9)
            bench.Close();
    }
    double halfRoundTripUs;
    bench.MatchClocks(&halfRoundTripUs);
    Bench::Run run = bench.Stream(seconds, true);
    bench.Close();
    Bench::Run bare = bench.BareLoop(seconds, 9600, true);
    size_t probes = 0;
    double silentMs = bench.SilentOpen(&probes);

    std::printf("without pacing (%.0f s):\n", seconds);
    std::printf("  driver stream:   %8.1f samples/s\n", run.Rate);
    std::printf("  bare Win32 loop: %8.1f exchanges/s (write _F, read 96 bytes)\n", bare.Rate);
    std::printf("  driver / bare:   %8.2f\n", Ratio(run.Rate, bare.Rate));
    std::printf("  host CPU time:   %8.3f s per second of streaming\n", run.CpuPerSecond);
    std::printf("  CPU driver:      %s\n", CpuText(run.Prefix).c_str());
    std::printf("  CPU bare loop:   %s\n", CpuText(bare.Prefix).c_str());
    std::printf("  CPU per exchange, us: driver %.0f, bare loop %.0f\n",
                Ratio(run.Prefix.Total(), run.Rate) * 1e6, Ratio(bare.Prefix.Total(), bare.Rate) * 1e6);
    std::printf("latency, reply made by armsim -> host wakes on the sample event (%zu samples,\n"
                "  clocks matched to +-%.0f us):\n",
                run.LatencyUs.size(), halfRoundTripUs);
    std::printf("  p50 %8.0f us   p99 %8.0f us\n", Percentile(run.LatencyUs, 0.5),
                Percentile(run.LatencyUs, 0.99));
    std::printf("  bare loop, reply made -> ReadFile returns (%zu exchanges):\n", bare.LatencyUs.size());
    std::printf("  bare p50 %8.0f us   bare p99 %8.0f us\n", Percentile(bare.LatencyUs, 0.5),
                Percentile(bare.LatencyUs, 0.99));
    std::printf("opcode 1, first probe matching (%zu opens): median %.1f ms, max %.1f ms\n", opens.size(),
                Percentile(opens, 0.5), opens.empty() ? 0.0 : *std::max_element(opens.begin(), opens.end()));
    std::printf("opcode 1, COM1 silent, no other port: %.0f ms for %zu probes, %.1f ms per probe\n", silentMs,
                probes, probes ? silentMs / static_cast<double>(probes) : 0.0);
    return 0;
}
