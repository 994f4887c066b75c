// Clocks the benchmarks share: a high-resolution wall clock, armsim's
// clock against it, the process's own CPU time and that of the whole Wine
// prefix, all in seconds; the median of a run's figures; and armsim's polls.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/win32/sim_support.h"

// The middle figure (the upper of two), 0 for none.
inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Spacing of the polls armsim answered in the last seconds, in ms.
// When armsim took the polls it answered, on its clock in ms.
inline std::vector<double> Polls(simtest::Sim &sim)
{
    std::vector<double> at;
    for (const simtest::Command &c : sim.Log())
        if (c.Text == "_F" && c.Outcome == "handled")
            at.push_back(c.AtMs);
    return at;
}

// Spacing of the last 200 polls, in ms.
inline double PollPeriodMs(const std::vector<double> &at)
{
    std::vector<double> gaps;
    for (size_t i = at.size() > 200 ? at.size() - 200 : 1; i < at.size(); ++i)
        gaps.push_back(at[i] - at[i - 1]);
    return Median(gaps);
}

inline double PollPeriodMs(simtest::Sim &sim) { return PollPeriodMs(Polls(sim)); }

inline double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// armsim's clock minus ours, in seconds, from the `time` exchange with
// the shortest of 200 round trips; its error is at most half that round
// trip. sim: armsim's control channel (Call(command) answers "ok MS").
template <class Sim>
double SimClockOffset(Sim &sim, double *halfRoundTripUs)
{
    double best = 1e9, offset = 0;
    for (int i = 0; i < 200; ++i) {
        const double before = Now();
        const std::string answer = sim.Call("time");
        const double after = Now();
        const double simMs = std::atof(answer.c_str() + 3);
        if (after - before < best) {
            best = after - before;
            offset = simMs / 1000.0 - (before + after) / 2;
        }
    }
    *halfRoundTripUs = best / 2 * 1e6;
    return offset;
}

// Kernel and user time of this process, driver threads included.
inline double ProcessCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto s = [](const FILETIME &t) {
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return s(kernel) + s(user);
}

// CPU of the whole Wine prefix, read from Linux's /proc through Wine's Z:
// drive: this process (the host with the driver's threads), the wine
// server, and the prefix's other Wine processes (services, devices,
// explorer). A process belongs to the prefix when its environment names
// the same WINEPREFIX; armsim and the rig's shell carry that too and are
// left out, being no Wine process. Times in seconds (clock ticks of 10 ms).
struct PrefixCpu {
    double Host = 0, Server = 0, Other = 0;
    double Total() const { return Host + Server + Other; }
    PrefixCpu operator-(const PrefixCpu &o) const
    {
        PrefixCpu d;
        d.Host = Host - o.Host;
        d.Server = Server - o.Server;
        d.Other = Other - o.Other;
        return d;
    }
};

namespace prefix_cpu {

inline std::string ReadProcFile(const std::string &path)
{
    std::string bytes;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(file, chunk, sizeof chunk, &n, nullptr) && n > 0)
        bytes.append(chunk, n);
    CloseHandle(file);
    return bytes;
}

// comm and utime + stime (seconds) of /proc/PID/stat.
inline bool ReadStat(const std::string &pid, std::string *comm, double *seconds)
{
    std::string stat = ReadProcFile("Z:\\proc\\" + pid + "\\stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    *comm = stat.substr(open + 1, close - open - 1);
    // After ") ": state is field 3; utime and stime are fields 14 and 15.
    const char *p = stat.c_str() + close + 2;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return false;
    *seconds = static_cast<double>(utime + stime) / 100.0;
    return true;
}

// Linux names a process after the first 15 characters of its file name;
// /proc/self would name whoever opens the file for Wine, the wine server.
inline std::string OwnComm()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string name = path;
    size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    return name.substr(0, 15);
}

}  // namespace prefix_cpu

// The prefix's processes, found once; Read() sums their times now.
class PrefixProcesses {
public:
    PrefixProcesses()
    {
        char prefix[MAX_PATH] = {};
        GetEnvironmentVariableA("WINEPREFIX", prefix, sizeof prefix);
        const std::string wanted = std::string("WINEPREFIX=") + prefix;
        const std::string own = prefix_cpu::OwnComm();
        WIN32_FIND_DATAA found;
        HANDLE list = FindFirstFileA("Z:\\proc\\*", &found);
        if (list == INVALID_HANDLE_VALUE)
            return;
        do {
            std::string pid = found.cFileName;
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string env = prefix_cpu::ReadProcFile("Z:\\proc\\" + pid + "\\environ");
            const std::string entries = std::string(1, '\0') + env + '\0';
            const bool inPrefix = prefix[0] && entries.find('\0' + wanted + '\0') != std::string::npos;
            std::string comm;
            double seconds;
            if (!inPrefix || !prefix_cpu::ReadStat(pid, &comm, &seconds))
                continue;
            if (comm == own)
                self_ = pid;
            if (comm == own || comm.compare(0, 10, "wineserver") == 0 || comm.find(".exe") != std::string::npos)
                pids_.push_back(pid);
        } while (FindNextFileA(list, &found));
        FindClose(list);
    }

    size_t Count() const { return pids_.size(); }

    PrefixCpu Read() const
    {
        PrefixCpu cpu;
        for (const std::string &pid : pids_) {
            std::string comm;
            double seconds = 0;
            if (!prefix_cpu::ReadStat(pid, &comm, &seconds))
                continue;
            if (pid == self_)
                cpu.Host += seconds;
            else if (comm.compare(0, 10, "wineserver") == 0)
                cpu.Server += seconds;
            else
                cpu.Other += seconds;
        }
        return cpu;
    }

private:
    std::string self_;
    std::vector<std::string> pids_;
};
