// What single Win32 calls on the port cost here, which is what a sample of
// the stream is made of: a call that the system serves by itself, one that
// goes to Wine's server, the priority changes, and the write of `_F` and
// the read of its 96-byte answer as a synchronous handle does them and as
// an overlapped one does (with the driver's read time-outs and with
// time-outs that return at once). armsim answers on the rig's COM1 without
// pacing; each read starts once the whole answer is queued. Medians in
// microseconds; figures, not a pass/fail test.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench/bench_support.h"
#include "sim/simctl.h"

namespace {

// Size of one whole answer: Exchange starts its timed read only once this many bytes are queued,
// and Io fails on any other count.
constexpr DWORD kReply = 96;

// Takes seconds and returns microseconds. The vector comes by value, so sorting leaves the
// caller's samples in order. An even count yields the upper of the two middle values: 2000 samples
// give index 1000, the 1001st smallest.
double MedianUs(std::vector<double> s)
{
    if (s.empty())
        return 0;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2] * 1e6;
}

// Times each call on its own rather than the whole loop, so a few slow rounds barely move the
// median. With zero or negative rounds nothing runs and the result is 0.
double Timed(int rounds, const std::function<void()> &call)
{
    std::vector<double> s;
    for (int i = 0; i < rounds; ++i) {
        const double start = Now();
        call();
        s.push_back(Now() - start);
    }
    return MedianUs(s);
}

DWORD Queued(HANDLE port)
{
    DWORD errors = 0;
    COMSTAT status = {};
    ClearCommError(port, &errors, &status);
    return status.cbInQue;
}

struct Port {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // One structure per direction, kept in the Port because the system writes to it until an
    // overlapped operation completes.
    OVERLAPPED read = {}, write = {};
    bool overlapped = false;
    bool lowBit = false;  // the event passed with its lowest bit set

    bool Open(bool asOverlapped, const COMMTIMEOUTS &timeouts)
    {
        overlapped = asOverlapped;
        handle = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             asOverlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        // The port's present settings are read first, so the fields not assigned below keep their
        // values.
        DCB dcb = {};
        dcb.DCBlength = sizeof dcb;
        GetCommState(handle, &dcb);
        dcb.BaudRate = 9600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = 1;
        SetCommState(handle, &dcb);
        COMMTIMEOUTS copy = timeouts;
        SetCommTimeouts(handle, &copy);
        // Bytes left from an earlier user of the port would count in Queued and let a read start
        // before its own answer is complete.
        PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
        // Manual-reset events, unsignalled at first. ReadFile and WriteFile reset them when an
        // operation starts, so Io never has to.
        read.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        write.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        return true;
    }

    void Close()
    {
        CloseHandle(read.hEvent);
        CloseHandle(write.hEvent);
        CloseHandle(handle);
    }

    // True only when the full length was moved; a read cut short by the time-outs counts as a
    // failure.
    bool Io(bool isRead, void *buffer, DWORD length)
    {
        DWORD count = 0;
        if (!overlapped)
            return isRead ? ReadFile(handle, buffer, length, &count, nullptr) && count == length
                          : WriteFile(handle, buffer, length, &count, nullptr) && count == length;
        OVERLAPPED &io = isRead ? read : write;
        const HANDLE event = io.hEvent;
        // Windows takes a set lowest bit as a request to queue no completion packet to a
        // completion port. The wait below uses the untagged handle.
        if (lowBit)
            io.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(event) | 1);
        BOOL done = isRead ? ReadFile(handle, buffer, length, &count, &io)
                           : WriteFile(handle, const_cast<void *>(buffer), length, &count, &io);
        io.hEvent = event;
        // An overlapped call may finish at once, with count already filled in; only a pending one
        // needs the wait. The event is then set, so GetOverlappedResult need not wait itself.
        if (!done && GetLastError() == ERROR_IO_PENDING && WaitForSingleObject(event, 1000) == WAIT_OBJECT_0)
            done = GetOverlappedResult(handle, &io, &count, FALSE);
        return done && count == length;
    }

    // One exchange: the write timed, then the read of the whole queued answer.
    bool Exchange(double *writeUs, double *readUs)
    {
        char reply[kReply];
        double start = Now();
        if (!Io(false, const_cast<char *>("_F"), 2))
            return false;
        *writeUs = (Now() - start) * 1e6;
        // This polling lies outside both timed spans, so the read figure holds the cost of the
        // call and not the wait for the arm. A full answer missing after one second ends the
        // exchange.
        const double giveUp = Now() + 1;
        while (Queued(handle) < kReply)
            if (Now() > giveUp)
                return false;
        start = Now();
        if (!Io(true, reply, kReply))
            return false;
        *readUs = (Now() - start) * 1e6;
        return true;
    }
};

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    simctl::Client sim;
    const char *control = std::getenv("CMMARM_SIM_PORT");
    // compare returns 0 on a match, so a nonzero result means armsim refused the role.
    if (!control || !sim.Connect(std::atoi(control)) || sim.Call("role COM1 controller").compare(0, 2, "ok")) {
        std::printf("port_calls: needs the rig's armsim (run through rig/rig run)\n");
        return 1;
    }
    sim.Call("set COM1 pacing off");
    sim.Call("set COM1 line 9600 n");

    // Fields are read interval, read per byte, read constant, write per byte and write constant,
    // in ms. A 96-byte read may take 96 * 1000 + 1000 = 97000 ms in all, but a 50 ms gap between
    // bytes ends it sooner.
    const COMMTIMEOUTS driverTimeouts = {50, 1000, 1000, 0, 3000};
    // MAXDWORD with both read totals zero makes a read return at once with what is queued, which
    // suffices because Exchange has waited for all 96 bytes.
    const COMMTIMEOUTS atOnce = {MAXDWORD, 0, 0, 0, 3000};
    const COMMTIMEOUTS plain = {0, 0, 1000, 0, 1000};

    std::printf("single calls, median of %d, us:\n", rounds);
    {
        Port port;
        if (!port.Open(true, driverTimeouts))
            return 1;
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        std::printf("  ClearCommError (served by the system itself)  %6.1f\n",
                    Timed(rounds, [&] { Queued(port.handle); }));
        // 15 is 1 + 2 + 4 + 8: abort and clear, for both directions.
        std::printf("  PurgeComm, all four flags                     %6.1f\n",
                    Timed(rounds, [&] { PurgeComm(port.handle, 15); }));
        std::printf("  SetEvent (one call to Wine's server)          %6.1f\n",
                    Timed(rounds, [&] { SetEvent(event); }));
        HANDLE self = GetCurrentThread();
        std::printf("  GetThreadPriority + SetThreadPriority x2      %6.1f\n", Timed(rounds, [&] {
                        // The priority is read anew each round and put back, so the thread leaves
                        // the measurement as it entered.
                        const int priority = GetThreadPriority(self);
                        SetThreadPriority(self, THREAD_PRIORITY_ABOVE_NORMAL);
                        SetThreadPriority(self, priority);
                    }));
        CloseHandle(event);
        // COM1 is opened without sharing, so it must be closed before the variants can open it
        // again.
        port.Close();
    }

    struct Variant {
        const char *name;
        bool overlapped, lowBit;
        const COMMTIMEOUTS *timeouts;
    } const variants[] = {
        {"synchronous handle (the bare loop)", false, false, &plain},
        {"overlapped, the driver's time-outs", true, false, &driverTimeouts},
        {"overlapped, driver's time-outs, event bit", true, true, &driverTimeouts},
        {"overlapped, time-outs that return at once", true, false, &atOnce},
    };
    std::printf("write `_F` / read the queued 96-byte answer, median of %d, us:\n", rounds);
    for (const Variant &v : variants) {
        Port port;
        if (!port.Open(v.overlapped, *v.timeouts))
            return 1;
        port.lowBit = v.lowBit;
        std::vector<double> writes, reads;
        for (int i = 0; i < rounds; ++i) {
            double w = 0, r = 0;
            // A failed exchange ends this variant only; the printed count shows how many its
            // medians rest on.
            if (!port.Exchange(&w, &r))
                break;
            // Exchange reports microseconds while MedianUs expects seconds.
            writes.push_back(w / 1e6);
            reads.push_back(r / 1e6);
        }
        std::printf("  %-44s write %6.1f  read %6.1f  (%zu exchanges)\n", v.name, MedianUs(writes),
                    MedianUs(reads), reads.size());
        port.Close();
    }
    return 0;
}
