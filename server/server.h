// The server's turn: the samples and the link's watch, the one client's
// socket, the daemons and the driver's boxes, on the one thread of the
// hidden window's message loop.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <windows.h>

#include <memory>
#include <string>

#include "server/box_watcher.h"
#include "server/command_line.h"
#include "server/connection.h"
#include "server/driver.h"
#include "server/link_watch.h"
#include "server/view/live_view.h"

// The constants of the server's turn.
constexpr UINT kListenMessage = WM_APP + 1;
constexpr UINT kClientMessage = WM_APP + 2;
constexpr DWORD kHousekeepingMs = 50;  // stale marks, probe changes, Ctrl-C


class Server {
public:
    Server(Driver &driver, HWND window) : driver_(driver), window_(window) {}
    ~Server();

    // 0, or the exit status: 4 when the address cannot be listened on.
    int Listen(const Options &options);
    void Start();
    void OnListen();
    void OnClient(SOCKET s, WORD event, WORD error);
    // One turn of the loop: the samples, the daemons, the client's lines.
    // sampleSignalled: the wait ended on the sample event (it wins over a
    // message when both are there), so the block holds a new copy.
    void Turn(bool sampleSignalled);
    // How long the loop may wait before Turn is due.
    DWORD WaitMs();
    void Stop();
    // The live view, told what the turn sees; null for none.
    void Show(view::LiveView *live) { view_ = live; }

private:
    std::string TuneClientSocket(SOCKET s);
    void Drop();
    void Samples(double now, bool signalled, bool driverCalls = true);
    void Select(int probe, double radiusMm);
    void StandInTurn(bool sampleSignalled);
    static DWORD WINAPI StandIn(void *server);
    void Boxes(double now);
    ipp::Reading Last();

    Driver &driver_;
    HWND window_;
    SOCKET listener_ = INVALID_SOCKET;
    std::string host_;
    int port_ = 0;
    int keepIdleS_ = 30, keepIntervalS_ = 5;
    std::unique_ptr<Client> client_;
    ipp::ServerState state_;
    bool wantInput_ = false;
    ipp::LinkWatch watch_;
    double lastProbePoll_ = 0, lastBoxLook_ = 0;
    BoxWatcher boxes_;
    std::string toldBox_;  // the box of this spell of faults the client heard of
    HANDLE standInStop_ = nullptr;  // set: the stand-in's turns end
    view::LiveView *view_ = nullptr;
};
