// cmmserver's figures, each beside its yardstick in the same run, against
// armsim paced at 115200 baud on the rig's pseudo-terminal:
// - Get(X(),Y(),Z())'s round trip against a bare Winsock echo of a line
//   between two processes of the same Wine;
// - the time from armsim's FRONT press to the client's PtMeas event
//   against the poll period;
// - OnMoveReportE's report interval against the one asked;
// - the CPU of the Wine prefix with an OnMoveReportE daemon at 10/s
//   against cmmhost streaming from the same arm.
// It prints figures and ratios; it is no pass/fail test. With --page the
// server's live view is on, and the figures wait for a line on standard
// input: the page is open (bench/view_bench.mjs opens it in chromium).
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

// Round trips of one line: the median in microseconds.
double RoundTrips(servertest::Client &client, const std::string &method, int count, bool tagged)
{
    std::vector<double> us;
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
        us.push_back((Now() - start) * 1e6);
    }
    return Median(us);
}

double PrefixCpuOver(double seconds)
{
    PrefixProcesses prefix;
    const PrefixCpu before = prefix.Read();
    Sleep(static_cast<DWORD>(seconds * 1000));  // the measurement is a duration
    return (prefix.Read() - before).Total() / seconds;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--echo")
        return Echo(std::atoi(argv[2]));
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    const bool page = argc > 2 && std::string(argv[2]) == "--page";
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    simtest::Sim sim;
    if (!sim.Connected() || !sim.Ok("role COM1 controller") || !sim.Ok("set COM1 line 115200 n") ||
        !sim.Ok("set COM1 pacing on") || !sim.Ok("set COM1 point 100 200 300")) {
        std::printf("server_bench: no armsim (run it through rig/rig run)\n");
        return 1;
    }

    // The echo's far end: this program again, as a process of its own.
    const int echoPort = FreePort();
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string command = std::string("\"") + self + "\" --echo " + std::to_string(echoPort);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION echo = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &echo))
        return 1;
    std::unique_ptr<servertest::Client> echoClient;
    for (int i = 0; i < 500 && !(echoClient && echoClient->Connected()); ++i) {
        Sleep(10);  // until the echo listens
        echoClient.reset(new servertest::Client(echoPort));
    }

    std::unique_ptr<servertest::ServerProcess> server(
        new servertest::ServerProcess(page ? "--listen 127.0.0.1:0 --view 127.0.0.1:0" : ""));
    if (!server->Port()) {
        std::printf("server_bench: cmmserver did not start:\n%s", server->Output().c_str());
        return 1;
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

    // 1. Round trips.
    const int trips = 500;
    RoundTrips(client, "Get(X(), Y(), Z())", 20, true);
    RoundTrips(*echoClient, "00001 Get(X(), Y(), Z())", 20, false);
    const double get = RoundTrips(client, "Get(X(), Y(), Z())", trips, true);
    const double bare = RoundTrips(*echoClient, "00001 Get(X(), Y(), Z())", trips, false);
    echoClient.reset();
    WaitForSingleObject(echo.hProcess, 10000);
    CloseHandle(echo.hProcess);
    CloseHandle(echo.hThread);

    // 2. FRONT press to the PtMeas event.
    client.Call("EnableUser()");
    std::vector<double> pressMs;
    for (int i = 0; i < 10; ++i) {
        const double start = Now();
        sim.Ok("press COM1 front 150");
        const double sent = Now();
        std::string line;
        if (!client.Expect("E0000 # PtMeas(", &line, 10000))
            continue;
        // armsim took the press about half way through the control call.
        pressMs.push_back((Now() - (start + sent) / 2) * 1000);
        Sleep(400);  // the press ends before the next: a duration by design
    }
    const double poll = PollPeriodMs(sim);

    // 3. and 4. The daemon at 10/s: its intervals and the prefix's CPU.
    client.Call("OnMoveReportE(Time(0.1), X(), Y(), Z())", "E0001");
    std::string line;
    client.Expect("E0001 # ", &line);
    std::vector<double> intervals;
    double last = Now();
    const double daemonStart = last;
    double serverCpu = 0;
    bool measured = false;
    while (Now() - daemonStart < seconds) {
        if (!measured && Now() - daemonStart > 1) {
            // The CPU over half the run, the reports read meanwhile by the
            // socket's buffer and counted after.
            serverCpu = PrefixCpuOver(seconds / 2);
            measured = true;
            while (client.ReadLine(&line, 50)) {
            }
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

    // cmmhost streaming the same arm, for the same time.
    std::string host = std::string("\"") + CMMHOST_EXE_PATH + "\" --dll \"" + CMMARM_DLL_PATH + "\" --config \"" +
                       MakeTestFolder("bench-host") + "\" stream --seconds " + std::to_string(seconds + 5);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION hostProcess = {};
    double hostCpu = 0;
    if (CreateProcessA(nullptr, &host[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &hostProcess)) {
        Sleep(3000);  // the host finds the arm and streams before the measurement
        hostCpu = PrefixCpuOver(seconds / 2);
        WaitForSingleObject(hostProcess.hProcess, static_cast<DWORD>((seconds + 30) * 1000));
        CloseHandle(hostProcess.hProcess);
        CloseHandle(hostProcess.hThread);
    }
    CloseHandle(nul);

    const double interval = Mean(intervals);
    std::printf("cmmserver against armsim paced at 115200 baud, %.0f s runs\n\n", seconds);
    std::printf("%-44s %12s %12s %8s %s\n", "figure", "server", "yardstick", "ratio", "goal");
    std::printf("%-44s %9.0f us %9.0f us %8.2f %s\n", "Get(X(),Y(),Z()) round trip / Winsock echo", get, bare,
                bare > 0 ? get / bare : 0, "<= 1.5");
    std::printf("%-44s %9.1f ms %9.1f ms %8.2f %s\n", "FRONT press to PtMeas event / poll period", Median(pressMs),
                poll, poll > 0 ? Median(pressMs) / poll : 0, "<= poll + 5 ms");
    std::printf("%-44s %9.1f ms %9.1f ms %8.3f %s\n", "OnMoveReportE interval / Time(0.1)", interval * 1000, 100.0,
                interval / 0.1, "within 5 %");
    std::printf("%-44s %10.1f %% %10.1f %% %8.2f %s\n", "prefix CPU: daemon at 10/s / cmmhost stream",
                serverCpu * 100, hostCpu * 100, hostCpu > 0 ? serverCpu / hostCpu : 0, "<= 1.1");
    std::printf("\n(%zu presses, %zu report intervals)\n", pressMs.size(), intervals.size());
    return 0;
}
