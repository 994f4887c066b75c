// The server's turn: the samples and the link's watch, the one client's
// socket, the daemons and the driver's boxes, on the one thread of the
// loop that waits for the sample event, the sockets' events and the
// window's messages at once.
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
constexpr DWORD kHousekeepingMs = 50;  // stale marks, probe changes, Ctrl-C

class Server {
public:
    explicit Server(Driver &driver) : driver_(driver) {}
    ~Server();

    // 0, or the exit status: 4 when the address cannot be listened on.
    int Listen(const Options &options);
    void Start();
    // What the loop waits for, the sample event first so that it wins
    // when others are set too: into handles (kWaitHandles at most), their
    // count returned.
    static constexpr DWORD kWaitHandles = 4;
    DWORD WaitHandles(HANDLE *handles);
    // One turn of the loop: the samples, the daemons, the client's lines.
    // woke: the handle the wait ended on, null for a message or the time.
    // The sample event's means the block holds a new copy.
    void Turn(HANDLE woke);
    // How long the loop may wait before Turn is due.
    DWORD WaitMs();
    void Stop();
    // The live view, told what the turn sees; null for none.
    void Show(view::LiveView *live) { view_ = live; }

private:
    std::string TuneClientSocket(SOCKET s);
    void Accept();
    void Drop();
    void Samples(double now, bool signalled);
    void Housekeeping(double now, bool driverCalls);
    void Select(int probe, double radiusMm);
    void StandInTurn(bool sampleSignalled);
    static DWORD WINAPI StandIn(void *server);
    void Boxes(double now);
    ipp::Reading Last();

    Driver &driver_;
    SOCKET listener_ = INVALID_SOCKET;
    HANDLE acceptEvent_ = WSA_INVALID_EVENT;  // the listener's FD_ACCEPT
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
