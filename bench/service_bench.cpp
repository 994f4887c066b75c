// cmmserver's service figures, side by side in one run against armsim paced
// at 115200 baud on the rig's pseudo-terminal:
// - FRONT press to the client's PtMeas event while a daemon reports at
//   10/s, for a server built without TCP_NODELAY (--before EXE, the build
//   of the commit before it was set) and for this one, each with a client
//   that reads its socket only every 100 ms and with one that reads at once;
// - GetErrStatusE()'s round trip idle and during a ChangeTool whose _G
//   answer armsim sends 2.5 s late.
// It prints figures and ratios; it is no pass/fail test.
//   service_bench [--before EXE] [PRESSES]
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/win32/server_support.h"

namespace {

double Max(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// What the socket holds unread, looked at with a peek: the bytes stay
// queued, so the client's system still owes their ACK to its own timer.
std::string Unread(SOCKET s)
{
    u_long pending = 0;
    if (ioctlsocket(s, FIONREAD, &pending) || !pending)
        return "";
    std::string bytes(pending, '\0');
    const int got = recv(s, &bytes[0], static_cast<int>(pending), MSG_PEEK);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

// Reads what came; reading it all is what makes Linux acknowledge a small
// segment at once.
std::string Take(SOCKET s)
{
    std::string bytes;
    u_long pending = 0;
    while (!ioctlsocket(s, FIONREAD, &pending) && pending) {
        std::string chunk(pending, '\0');
        const int got = recv(s, &chunk[0], static_cast<int>(pending), 0);
        if (got <= 0)
            break;
        bytes.append(chunk, 0, static_cast<size_t>(got));
    }
    return bytes;
}

// A whole line beginning with prefix among bytes that start at a line.
bool HasLine(const std::string &bytes, const std::string &prefix)
{
    for (size_t at = 0; (at = bytes.find(prefix, at)) != std::string::npos; at += prefix.size())
        if ((at == 0 || (at >= 2 && bytes.compare(at - 2, 2, "\r\n") == 0)) &&
            bytes.find("\r\n", at) != std::string::npos)
            return true;
    return false;
}

// The client of the press figure, on the server's socket itself. A late
// one reads every 100 ms, as a program that reads on a timer, and meanwhile
// only peeks to see when a line came; a prompt one reads each line as it
// comes.
class Reader {
public:
    Reader(SOCKET s, bool late) : socket_(s), late_(late) {}

    // Up to a whole line beginning with prefix; false after ms without.
    bool Until(const std::string &prefix, DWORD ms)
    {
        const DWORD start = GetTickCount();
        for (;;) {
            if (!late_)
                taken_ += Take(socket_);
            if (HasLine(late_ ? Unread(socket_) : taken_, prefix))
                return true;
            if (GetTickCount() - start > ms)
                return false;
            Sleep(1);  // a look each millisecond: the arrival's resolution
        }
    }
    // Reading on for ms: the late reader at its ticks, 100 ms apart.
    void ReadOn(double ms)
    {
        const double end = Now() + ms / 1000;
        while (Now() < end) {
            if (!late_ || Now() - lastRead_ >= 0.1)
                Read();
            Sleep(1);
        }
    }
    void Read()
    {
        Take(socket_);
        taken_.clear();
        lastRead_ = Now();
    }

private:
    SOCKET socket_;
    bool late_;
    std::string taken_;
    double lastRead_ = 0;
};

// One press, just after a daemon's report came in (the server has bytes in
// flight, their ACK not yet back): milliseconds from armsim taking it to
// the PtMeas event's line in the client's socket, -1 for none.
double PressToEvent(simtest::Sim &sim, Reader &reader)
{
    reader.ReadOn(100);
    reader.Read();
    if (!reader.Until("E0001 # ", 5000))
        return -1;
    const double start = Now();
    sim.Ok("press COM1 front 150");
    const double sent = Now();
    const bool came = reader.Until("E0000 # PtMeas(", 10000);
    // armsim took the press about half way through the control call.
    const double ms = (Now() - (start + sent) / 2) * 1000;
    reader.ReadOn(400);  // the press ends before the next: a duration by design
    return came ? ms : -1;
}

// The server's line about its client's socket, or what it said instead.
std::string ConnectedLine(servertest::ServerProcess &server)
{
    simtest::WaitUntil([&] { return server.Output().find("client connected") != std::string::npos; }, 10000);
    const std::string out = server.Output();
    const size_t at = out.find("client connected");
    return at == std::string::npos ? "(no line)" : out.substr(at, out.find_first_of("\r\n", at) - at);
}

struct PressFigures {
    std::vector<double> LateMs, PromptMs;
    std::string Socket;
};

// A server's turn at the presses: late and prompt reader in alternation.
void PressTurn(simtest::Sim &sim, servertest::ServerProcess &server, servertest::Client &client, int presses,
               PressFigures *out)
{
    client.Call("StartSession()");
    out->Socket = ConnectedLine(server);
    client.Call("EnableUser()");
    client.Call("OnMoveReportE(Time(0.1), X(), Y(), Z())", "E0001");
    Reader late(client.Socket(), true), prompt(client.Socket(), false);
    for (int i = 0; i < presses; ++i) {
        const double ms = PressToEvent(sim, i % 2 ? prompt : late);
        if (ms >= 0)
            (i % 2 ? out->PromptMs : out->LateMs).push_back(ms);
    }
}

// One GetErrStatusE() on the fast queue, in microseconds.
double ErrStatusTrip(servertest::Client &client)
{
    const double start = Now();
    client.Until(client.Send("GetErrStatusE()", "E0002"));
    return (Now() - start) * 1e6;
}

bool Holds(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Round trips back to back through probe changes whose _G answer comes in
// two pieces 2.5 s apart; counted from the driver's _H to the change's %.
std::vector<double> TripsDuringChanges(simtest::Sim &sim, servertest::Client &client, int changes)
{
    std::vector<double> us;
    for (int k = 0; k < changes; ++k) {
        const std::string probe = k % 2 ? "0" : "1";
        sim.Ok("log clear");
        sim.Ok("next COM1 when 294");
        sim.Ok("next COM1 chunks 2 2500");
        const std::string change = client.Send("ChangeTool(\"Probe" + probe + "\")");
        if (!client.Expect(change + " &") ||
            !simtest::WaitUntil([&] { return !sim.Sent("_H" + probe).empty(); }, 20000))
            break;
        const double start = Now();
        while (!Holds(client.Others(), change + " %") && Now() - start < 30)
            us.push_back(ErrStatusTrip(client));
        client.Others().clear();
    }
    return us;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string before;
    int presses = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--before" && i + 1 < argc)
            before = argv[++i];
        else
            presses = std::max(2, std::atoi(argv[i]));
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    simtest::Sim sim;
    if (!sim.Connected() || !sim.Ok("role COM1 controller") || !sim.Ok("set COM1 line 115200 n") ||
        !sim.Ok("set COM1 pacing on") || !sim.Ok("set COM1 point 100 200 300") ||
        !sim.Ok("set COM1 probe 1 10 0 150")) {
        std::printf("service_bench: no armsim (run it through rig/rig run)\n");
        return 1;
    }

    // 1. Presses: two turns of each server, before and after in turn, so
    // that the machine's drift falls on both.
    PressFigures old, now;
    std::unique_ptr<servertest::ServerProcess> server;
    std::unique_ptr<servertest::Client> client;
    for (int turn = 0; turn < 2; ++turn) {
        for (int side = before.empty() ? 1 : 0; side < 2; ++side) {
            client.reset();
            server.reset();  // one server at a time on the arm
            // The build before knows --listen, not --view.
            server.reset(side ? new servertest::ServerProcess()
                              : new servertest::ServerProcess("--listen 127.0.0.1:0", 30000, before));
            if (!server->Port()) {
                std::printf("service_bench: cmmserver did not start:\n%s", server->Output().c_str());
                return 1;
            }
            client.reset(new servertest::Client(server->Port()));
            PressTurn(sim, *server, *client, presses / 2, side ? &now : &old);
        }
    }
    const double poll = PollPeriodMs(sim);

    // 3. The fast queue idle, then through probe changes, on the last
    // server and client of the presses.
    client->Call("StopDaemon(E0001)");
    client->Others().clear();
    for (int i = 0; i < 50; ++i)
        ErrStatusTrip(*client);
    std::vector<double> idle;
    for (int i = 0; i < 1000; ++i)
        idle.push_back(ErrStatusTrip(*client));
    const std::vector<double> during = TripsDuringChanges(sim, *client, 4);
    client.reset();
    server.reset();

    std::printf("cmmserver's service figures against armsim paced at 115200 baud\n\n");
    std::printf("FRONT press to the PtMeas event in the client's socket, a report of OnMoveReportE(Time(0.1))\n"
                "just in (its ACK owed), median ms (presses); polls %.1f ms apart\n", poll);
    std::printf("  before: %s\n  after:  %s\n", before.empty() ? "(no --before)" : old.Socket.c_str(),
                now.Socket.c_str());
    std::printf("%-40s %22s %22s %8s\n", "client", "before: no TCP_NODELAY", "after: TCP_NODELAY", "ratio");
    const auto row = [](const char *name, const std::vector<double> &b, const std::vector<double> &a) {
        char left[32] = "-", right[32];
        if (!b.empty())
            std::snprintf(left, sizeof left, "%.1f ms (%zu)", Median(b), b.size());
        std::snprintf(right, sizeof right, "%.1f ms (%zu)", Median(a), a.size());
        std::printf("%-40s %22s %22s %8.2f\n", name, left, right,
                    !b.empty() && Median(a) > 0 ? Median(b) / Median(a) : 0);
    };
    row("reads every 100 ms (ACK on its timer)", old.LateMs, now.LateMs);
    row("reads at once (ACK as it reads)", old.PromptMs, now.PromptMs);
    std::printf("  max, late reader: before %.1f ms, after %.1f ms\n\n", Max(old.LateMs), Max(now.LateMs));

    std::printf("GetErrStatusE() round trip, us\n");
    std::printf("%-40s %10s %10s %8s\n", "", "median", "max", "trips");
    std::printf("%-40s %10.0f %10.0f %8zu\n", "idle", Median(idle), Max(idle), idle.size());
    std::printf("%-40s %10.0f %10.0f %8zu\n", "during ChangeTool, _G 2.5 s late", Median(during), Max(during),
                during.size());
    std::printf("%-40s %10.2f %10.2f\n", "during / idle", Median(idle) > 0 ? Median(during) / Median(idle) : 0,
                Max(idle) > 0 ? Max(during) / Max(idle) : 0);
    return 0;
}
