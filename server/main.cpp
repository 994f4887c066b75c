// cmmserver: an I++ DME server for the arm. A host of cmmarm.dll like any
// other (cmmarm.h and CmmSpecific only): one thread runs the loop that
// waits for the sample event, the sockets' events and the hidden window's
// messages at once, calls the driver, takes the samples off the delivery
// block and works the one client's socket, so no other thread ever calls
// the driver.
#include <winsock2.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "server/command_line.h"
#include "server/driver.h"
#include "server/server.h"
#include "server/view/http_view.h"

namespace {

volatile LONG g_stop;
DWORD g_loopThread;
HANDLE g_stopped;  // set once the server has shut down in order

// On the system's own thread: the loop stops at its next turn. The console
// closing ends the process once the handler returns, so that one waits for
// the loop's shutdown first (the system allows about five seconds).
BOOL WINAPI OnConsoleBreak(DWORD event)
{
    InterlockedExchange(&g_stop, 1);
    PostThreadMessageA(g_loopThread, WM_NULL, 0, 0);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_stopped, 4500);
    return TRUE;
}

// Each line two spaces in.
std::string Indented(const std::string &lines)
{
    std::string out;
    for (size_t at = 0; at < lines.size();) {
        const size_t end = lines.find('\n', at);
        out += "  " + lines.substr(at, end - at) + "\n";
        at = end == std::string::npos ? lines.size() : end + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Options options;
    if (const int refused = ParseCommandLine(argc, argv, options))
        return refused < 0 ? 0 : refused;
    g_loopThread = GetCurrentThreadId();
    g_stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleBreak, TRUE);

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        std::fprintf(stderr, "cmmserver: no Winsock 2\n");
        return 1;
    }
    int status = 0;
    {
        Driver driver;
        view::Feed feed(view::WallMs());
        view::LiveView live(feed);
        HttpView page(feed);
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "cmmserver";
        RegisterClassA(&wc);
        HWND window = CreateWindowA("cmmserver", "cmmserver", 0, 0, 0, 0, 0, nullptr, nullptr,
                                    GetModuleHandleA(nullptr), nullptr);
        Server server(driver);
        if (!window) {
            std::fprintf(stderr, "cmmserver: no display: the driver needs a window for its dialogs and\n"
                                 "  message boxes. Run it under an X server (for instance xvfb-run).\n");
            status = 1;
        } else if ((status = server.Listen(options)) != 0) {
        } else if (options.View &&
                   (status = page.Listen(options.ViewHost, options.ViewPort, ModuleFolder() + "\\view")) != 0) {
        } else if (!driver.Load(options.Dll)) {
            status = 1;
        } else if (!driver.Open(window, options.ConfigDirectory)) {
            // Once this driver has let go of its ports, a port another
            // host's driver holds says why.
            driver.Call(CMM_CLOSE);
            const std::string inUse = PortsInUse();
            if (!inUse.empty())
                std::fprintf(stderr, "cmmserver: no arm found.\n%s  and no other port answered the driver's link query (_I).\n",
                             Indented(inUse).c_str());
            else
                std::fprintf(stderr,
                             "cmmserver: no arm found. The driver asked for the controller's link (_I)\n"
                             "  on COM1 to COM4 and no port answered. Is the arm connected and powered?\n");
            status = 3;
        } else {
            std::printf("cmmserver: arm %.31s (settings in %s)\n", driver.Info().ArmInfo.Identity,
                        options.ConfigDirectory.c_str());
            server.Start();
            if (options.View) {
                server.Show(&live);
                page.Start();
                std::printf("cmmserver: the live view on http://%s:%d/\n", options.ViewHost.c_str(), page.Port());
            }
            while (!g_stop) {
                // The sample event wakes the loop at once: a press reaches
                // the client in the turn of the sample that carries it. The
                // messages are taken when they woke the loop; after a wake
                // on a handle they are still there (MWMO_INPUTAVAILABLE) and
                // end the next wait at once, so a command's or a sample's
                // turn asks the wine server for no message.
                HANDLE wait[Server::kWaitHandles];
                const DWORD count = server.WaitHandles(wait);
                const DWORD woke =
                    MsgWaitForMultipleObjectsEx(count, wait, server.WaitMs(), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
                if (woke == WAIT_OBJECT_0 + count) {
                    MSG msg;
                    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                        TranslateMessage(&msg);
                        DispatchMessageA(&msg);
                    }
                }
                server.Turn(woke < WAIT_OBJECT_0 + count ? wait[woke - WAIT_OBJECT_0] : nullptr);
            }
            page.Stop();
            server.Stop();
            driver.Close();
            std::printf("cmmserver: stopped; the driver's settings are saved in %s\n", options.ConfigDirectory.c_str());
        }
        if (window)
            DestroyWindow(window);
    }
    WSACleanup();
    SetEvent(g_stopped);
    return status;
}
