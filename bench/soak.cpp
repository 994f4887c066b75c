// A long run of the stream as a host has it all day: cmmarm.dll loaded with
// LoadLibrary against armsim's arm at 115200 baud with line-rate pacing,
// delivery into the host's block. Counts fresh and stale samples (a stale
// copy sets no event: the flags byte is watched), the longest gap between
// fresh samples, and what the process holds at the start and the end.
//   soak [SECONDS [BAUD]]     (3600, 115200)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/simctl.h"
#include "tests/win32/support.h"

namespace {

void Report(const char *when, double seconds, const Usage &usage, unsigned long fresh,
            unsigned long stale)
{
    std::printf("%-6s %7.0f s  fresh %9lu  stale %6lu  handles %4u  threads %2u  private KiB %7zu\n",
                when, seconds, fresh, stale, usage.Handles, usage.Threads, usage.PrivateBytes / 1024);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3600;
    const long baud = argc > 2 ? std::atol(argv[2]) : 115200;
    const char *port = std::getenv("CMMARM_SIM_PORT");
    simctl::Client sim;
    DriverLibrary driver;
    if (!port || !sim.Connect(std::atoi(port)) || !driver.Loaded() || seconds <= 0) {
        std::fprintf(stderr, "soak: needs the rig's armsim and cmmarm.dll; SECONDS > 0\n");
        return 2;
    }
    auto ok = [&sim](const std::string &command) { return sim.Call(command).compare(0, 2, "ok") == 0; };
    if (!ok("role COM1 controller") || !ok("set COM1 line " + std::to_string(baud) + " n") ||
        !ok("set COM1 pacing on") || !ok("set COM1 path circle 0 0 0 100 60")) {
        std::fprintf(stderr, "soak: armsim refused the scene\n");
        return 1;
    }
    const std::string dir = MakeTestFolder("soak");
    CmmRequest open = {};
    open.Open.Opcode = CMM_OPEN;
    open.Open.OwnerWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetDesktopWindow()));
    std::strncpy(open.Open.ConfigDirectory, dir.c_str(), 127);
    if (driver.Call(&open) != 1) {
        std::fprintf(stderr, "soak: no arm found\n");
        return 1;
    }
    static CmmRequest block;
    block.Opcode = CMM_START_DELIVERY;
    driver.Call(&block);
    for (int i = 0; i < 500 && block.Sample.SampleEvent == 0; ++i)
        Sleep(10);
    HANDLE ready = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(block.Sample.SampleEvent));
    if (!ready) {
        std::fprintf(stderr, "soak: no sample within 5 s\n");
        return 1;
    }

    unsigned long fresh = 0, stale = 0;
    DWORD longestGap = 0, lastFresh = GetTickCount();
    const DWORD start = GetTickCount();
    Report("start", 0, Measure(), 0, 0);
    DWORD nextReport = 600000;
    bool staleSeen = false;
    for (DWORD now = start; now - start < seconds * 1000; now = GetTickCount()) {
        const bool signalled = WaitForSingleObject(ready, 100) == WAIT_OBJECT_0;
        const uint32_t flags = block.Sample.Flags & 0xFF;
        if (signalled) {
            ResetEvent(ready);
            ++fresh;
            const DWORD at = GetTickCount();
            if (at - lastFresh > longestGap)
                longestGap = at - lastFresh;
            lastFresh = at;
            staleSeen = false;
        } else if ((flags & CMM_SAMPLE_STALE) && !staleSeen) {
            ++stale;  // one per silence: the copies repeat the same sample
            staleSeen = true;
        }
        if (now - start >= nextReport) {
            Report("", (now - start) / 1000.0, Measure(), fresh, stale);
            nextReport += 600000;
        }
    }
    const double took = (GetTickCount() - start) / 1000.0;
    Report("end", took, Measure(), fresh, stale);
    std::printf("%.1f fresh samples/s at %ld baud paced (bound %.1f); longest gap %lu ms\n",
                fresh / took, baud, baud / 10.0 / 98.0, longestGap);
    CmmRequest stop = {};
    stop.Opcode = CMM_STOP_DELIVERY;
    driver.Call(&stop);
    CmmRequest close = {};
    close.Opcode = CMM_CLOSE;
    driver.Call(&close);
    return 0;
}
