// cmmserver's figures, each beside its yardstick in the same run, against
// armsim paced at 115200 baud on the rig's pseudo-terminal:
// - Get(X(),Y(),Z())'s round trip against a bare Winsock echo of a line
//   between two processes of the same Wine, in turns;
// - the time from armsim's FRONT press to the client's PtMeas event
//   against the poll period, split at the poll that carries the press;
// - OnMoveReportE's report interval against the one asked;
// - the CPU of the Wine prefix with an OnMoveReportE daemon at 10/s
//   against cmmhost streaming from the same arm.
// It runs the whole measurement several times and prints each run's
// figures side by side with their median and goal, then the medians alone
// in one line a figure (what bench/view_bench.mjs reads). It prints figures
// and ratios; it is no pass/fail test.
//   server_bench [SECONDS] [--runs N] [--page]
// SECONDS: the daemon's run (default 10); N runs (default 5). With --page
// the server's live view is on, and each run's figures wait for a line on
// standard input: the page is open (bench/view_bench.mjs opens it in
// chromium).
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/win32/server_support.h"

namespace {

constexpr int kTrips = 500;        // round trips of each kind a run
constexpr int kTripTurn = 50;      // taken in turns of this many
constexpr int kPresses = 20;       // spread over the poll period in ten steps
constexpr int kReplyBytes = 96;    // a sample's answer to `_F`
constexpr double kBaud = 115200;

double Mean(const std::vector<double> &v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// The echo's far end: a process of its own that sends back every line.
int Echo(int port)
{
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) || listen(listener, 1))
        return 1;
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    SOCKET s = accept(listener, nullptr, nullptr);
    char chunk[4096];
    int n;
    while ((n = recv(s, chunk, sizeof chunk, 0)) > 0)
        send(s, chunk, n, 0);
    closesocket(s);
    closesocket(listener);
    return 0;
}

int FreePort()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    int length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    closesocket(s);
    return ntohs(address.sin_port);
}

// Round trips of one line, each in microseconds into us.
void RoundTrips(servertest::Client &client, const std::string &method, int count, bool tagged,
                std::vector<double> *us)
{
    std::string line;
    for (int i = 0; i < count; ++i) {
        const double start = Now();
        if (tagged) {
            const std::string tag = client.Send(method);
            client.Until(tag);
        } else {
            client.SendRaw(method + "\r\n");
            client.ReadLine(&line, 10000);
        }
        us->push_back((Now() - start) * 1e6);
    }
}

double PrefixCpuOver(double seconds)
{
    PrefixProcesses prefix;
    const PrefixCpu before = prefix.Read();
    Sleep(static_cast<DWORD>(seconds * 1000));  // the measurement is a duration
    return (prefix.Read() - before).Total() / seconds;
}

// One run's figures, each the median (the interval the mean) of its run.
struct Figures {
    double GetUs = 0, EchoUs = 0;
    double PressMs = 0, ToPollMs = 0, PollToEventMs = 0, PollMs = 0;
    double IntervalS = 0;
    double ServerCpu = 0, HostCpu = 0;
    size_t Presses = 0, Intervals = 0;
};

// The presses: each from the middle of the control call that made it, and
// split at the first poll armsim took after it (on armsim's clock).
void Presses(simtest::Sim &sim, servertest::Client &client, Figures *f)
{
    double halfTripUs = 0;
    const double offset = SimClockOffset(sim, &halfTripUs);
    const double poll = PollPeriodMs(Polls(sim));
    client.Call("EnableUser()");
    std::vector<double> press, pressAt, eventAt;
    for (int i = 0; i < kPresses; ++i) {
        const double start = Now();
        sim.Ok("press COM1 front 150");
        const double made = (start + Now()) / 2;
        std::string line;
        if (!client.Expect("E0000 # PtMeas(", &line, 10000))
            continue;
        const double heard = Now();
        press.push_back((heard - made) * 1000);
        pressAt.push_back((made + offset) * 1000);
        eventAt.push_back((heard + offset) * 1000);
        // Released before the next, and the next a tenth of a poll period
        // later in the period than this one: after a fixed pause every
        // press would wait as long for its poll.
        const double next = heard + 0.4 + (i % 10) * poll / 10000;
        Sleep(400);  // the press ends: a duration by design
        while (Now() < next)
            Sleep(0);
    }
    const std::vector<double> polls = Polls(sim);
    std::vector<double> toPoll, pollToEvent;
    for (size_t i = 0; i < pressAt.size(); ++i) {
        const auto carrying = std::lower_bound(polls.begin(), polls.end(), pressAt[i]);
        if (carrying == polls.end() || *carrying > eventAt[i])
            continue;
        toPoll.push_back(*carrying - pressAt[i]);
        pollToEvent.push_back(eventAt[i] - *carrying);
    }
    f->PressMs = Median(press);
    f->ToPollMs = Median(toPoll);
    f->PollToEventMs = Median(pollToEvent);
    f->PollMs = PollPeriodMs(polls);
    f->Presses = press.size();
}

// The whole measurement once; false when the server did not start.
bool Run(simtest::Sim &sim, double seconds, bool page, Figures *f)
{
    // The echo's far end: this program again, as a process of its own.
    const int echoPort = FreePort();
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string command = std::string("\"") + self + "\" --echo " + std::to_string(echoPort);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION echo = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &echo))
        return false;
    std::unique_ptr<servertest::Client> echoClient;
    for (int i = 0; i < 500 && !(echoClient && echoClient->Connected()); ++i) {
        Sleep(10);  // until the echo listens
        echoClient.reset(new servertest::Client(echoPort));
    }

    std::unique_ptr<servertest::ServerProcess> server(
        new servertest::ServerProcess(page ? "--listen 127.0.0.1:0 --view 127.0.0.1:0" : ""));
    if (!server->Port()) {
        std::printf("server_bench: cmmserver did not start:\n%s", server->Output().c_str());
        return false;
    }
    if (page) {
        // The view's line comes just after the listening line.
        simtest::WaitUntil([&] { return server->Output().find("the live view on ") != std::string::npos; }, 30000);
        const std::string out = server->Output();
        const size_t at = out.find("the live view on ");
        std::printf("page %s\n", at == std::string::npos ? "none" : out.substr(at + 17, out.find_first_of("\r\n", at) - at - 17).c_str());
        char line[16];
        DWORD got = 0;
        ReadFile(GetStdHandle(STD_INPUT_HANDLE), line, sizeof line, &got, nullptr);  // the page is open
    }
    servertest::Client client(server->Port());
    client.Call("StartSession()");

    // 1. Round trips, the server's and the echo's in turns, so that what
    // else the machine does falls on both alike.
    const std::string get = "Get(X(), Y(), Z())";
    std::vector<double> warm, serverUs, echoUs;
    RoundTrips(client, get, 20, true, &warm);
    RoundTrips(*echoClient, "00001 " + get, 20, false, &warm);
    for (int turn = 0; turn < kTrips / kTripTurn; ++turn) {
        RoundTrips(client, get, kTripTurn, true, &serverUs);
        RoundTrips(*echoClient, "00001 " + get, kTripTurn, false, &echoUs);
    }
    f->GetUs = Median(serverUs);
    f->EchoUs = Median(echoUs);
    echoClient.reset();
    WaitForSingleObject(echo.hProcess, 10000);
    CloseHandle(echo.hProcess);
    CloseHandle(echo.hThread);

    // 2. FRONT presses to their PtMeas events.
    Presses(sim, client, f);

    // 3. and 4. The daemon at 10/s: its intervals and the prefix's CPU.
    client.Call("OnMoveReportE(Time(0.1), X(), Y(), Z())", "E0001");
    std::string line;
    client.Expect("E0001 # ", &line);
    std::vector<double> intervals;
    double last = Now();
    const double daemonStart = last;
    bool measured = false;
    while (Now() - daemonStart < seconds) {
        if (!measured && Now() - daemonStart > 1) {
            // The CPU over half the run, the reports read meanwhile by the
            // socket's buffer and passed over; the intervals go on from the
            // first report after them.
            f->ServerCpu = PrefixCpuOver(seconds / 2);
            measured = true;
            while (client.ReadLine(&line, 50)) {
            }
            if (!client.Expect("E0001 # ", &line, 2000))
                break;
            last = Now();
            continue;
        }
        if (!client.Expect("E0001 # ", &line, 2000))
            break;
        const double now = Now();
        intervals.push_back(now - last);
        last = now;
    }
    client.Call("StopDaemon(E0001)");
    client.Close();
    server.reset();
    f->IntervalS = Mean(intervals);
    f->Intervals = intervals.size();

    // cmmhost streaming the same arm, measured as long, a little after it
    // has found the arm.
    std::string host = std::string("\"") + CMMHOST_EXE_PATH + "\" --dll \"" + CMMARM_DLL_PATH + "\" --config \"" +
                       MakeTestFolder("bench-host") + "\" stream --seconds " + std::to_string(seconds / 2 + 5);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION hostProcess = {};
    if (CreateProcessA(nullptr, &host[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &hostProcess)) {
        Sleep(3000);  // the host finds the arm and streams before the measurement
        f->HostCpu = PrefixCpuOver(seconds / 2);
        WaitForSingleObject(hostProcess.hProcess, static_cast<DWORD>((seconds + 30) * 1000));
        CloseHandle(hostProcess.hProcess);
        CloseHandle(hostProcess.hThread);
    }
    CloseHandle(nul);
    return true;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

// One row of the side-by-side table: a figure of each run, their median
// and the goal.
void Row(const char *name, const std::vector<Figures> &runs, const std::function<double(const Figures &)> &figure,
         const char *format, const char *goal)
{
    std::vector<double> values;
    std::printf("%-46s", name);
    for (const Figures &f : runs) {
        values.push_back(figure(f));
        std::printf(format, values.back());
    }
    std::printf(format, Median(values));
    std::printf("   %s\n", goal);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--echo")
        return Echo(std::atoi(argv[2]));
    double seconds = 10;
    int runs = 5;
    bool page = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--page")
            page = true;
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            seconds = std::atof(argv[i]);
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    simtest::Sim sim;
    if (!sim.Connected() || !sim.Ok("role COM1 controller") || !sim.Ok("set COM1 line 115200 n") ||
        !sim.Ok("set COM1 pacing on") || !sim.Ok("set COM1 point 100 200 300")) {
        std::printf("server_bench: no armsim (run it through rig/rig run)\n");
        return 1;
    }
    std::vector<Figures> all;
    for (int run = 1; run <= runs; ++run) {
        Figures f;
        if (!Run(sim, seconds, page, &f))
            return 1;
        all.push_back(f);
        std::printf("run %d of %d done\n", run, runs);
    }

    const double wireMs = kReplyBytes * 10 / kBaud * 1000;
    std::printf("\ncmmserver against armsim paced at 115200 baud: %d runs, the daemon %.0f s each\n\n", runs,
                seconds);
    std::printf("%-46s", "figure");
    for (int run = 1; run <= runs; ++run)
        std::printf("    run %d", run);
    std::printf("   median   goal\n");
    Row("Get(X(),Y(),Z()) round trip / Winsock echo", all, [](const Figures &f) { return Ratio(f.GetUs, f.EchoUs); },
        " %8.2f", "<= 1.3");
    Row("  cmmserver, us", all, [](const Figures &f) { return f.GetUs; }, " %8.0f", "");
    Row("  Winsock echo, us", all, [](const Figures &f) { return f.EchoUs; }, " %8.0f", "");
    Row("FRONT press to PtMeas event - poll period, ms", all, [](const Figures &f) { return f.PressMs - f.PollMs; },
        " %+8.1f", "<= +3");
    Row("  press to PtMeas event, ms", all, [](const Figures &f) { return f.PressMs; }, " %8.1f", "");
    Row("  press to the poll that carries it, ms", all, [](const Figures &f) { return f.ToPollMs; }, " %8.1f",
        "0 to a period");
    Row("  that poll to the event, ms", all, [](const Figures &f) { return f.PollToEventMs; }, " %8.1f", "");
    Row("  of it after the answer is on the line, ms", all,
        [wireMs](const Figures &f) { return f.PollToEventMs - wireMs; }, " %8.2f", "");
    Row("  poll period, ms", all, [](const Figures &f) { return f.PollMs; }, " %8.1f", "");
    Row("OnMoveReportE interval / Time(0.1)", all, [](const Figures &f) { return f.IntervalS / 0.1; }, " %8.3f",
        "within 5 %");
    Row("prefix CPU: daemon at 10/s / cmmhost stream", all, [](const Figures &f) { return Ratio(f.ServerCpu, f.HostCpu); },
        " %8.2f", "<= 1.1");
    Row("  daemon at 10/s, %", all, [](const Figures &f) { return f.ServerCpu * 100; }, " %8.1f", "");
    Row("  cmmhost stream, %", all, [](const Figures &f) { return f.HostCpu * 100; }, " %8.1f", "");
    std::printf("\n(a run: %d round trips of each in turns of %d, %zu presses spread over the poll period, %zu report "
                "intervals; the answer's %d bytes take %.2f ms on the line)\n",
                kTrips, kTripTurn, all.back().Presses, all.back().Intervals, kReplyBytes, wireMs);

    // The medians alone, each column on its own.
    const auto median = [&](const std::function<double(const Figures &)> &figure) {
        std::vector<double> v;
        for (const Figures &f : all)
            v.push_back(figure(f));
        return Median(v);
    };
    std::printf("\nthe medians of the %d runs:\n", runs);
    std::printf("%-44s %12s %12s %8s %s\n", "figure", "server", "yardstick", "ratio", "goal");
    std::printf("%-44s %9.0f us %9.0f us %8.2f %s\n", "Get(X(),Y(),Z()) round trip / Winsock echo",
                median([](const Figures &f) { return f.GetUs; }), median([](const Figures &f) { return f.EchoUs; }),
                median([](const Figures &f) { return Ratio(f.GetUs, f.EchoUs); }), "<= 1.3");
    std::printf("%-44s %9.1f ms %9.1f ms %8.2f %s\n", "FRONT press to PtMeas event / poll period",
                median([](const Figures &f) { return f.PressMs; }), median([](const Figures &f) { return f.PollMs; }),
                median([](const Figures &f) { return Ratio(f.PressMs, f.PollMs); }), "<= poll + 3 ms");
    std::printf("%-44s %9.1f ms %9.1f ms %8.3f %s\n", "OnMoveReportE interval / Time(0.1)",
                median([](const Figures &f) { return f.IntervalS * 1000; }), 100.0,
                median([](const Figures &f) { return f.IntervalS / 0.1; }), "within 5 %");
    std::printf("%-44s %10.1f %% %10.1f %% %8.2f %s\n", "prefix CPU: daemon at 10/s / cmmhost stream",
                median([](const Figures &f) { return f.ServerCpu * 100; }),
                median([](const Figures &f) { return f.HostCpu * 100; }),
                median([](const Figures &f) { return Ratio(f.ServerCpu, f.HostCpu); }), "<= 1.1");
    return 0;
}
