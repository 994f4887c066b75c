// The server's turn, on the one thread of the loop.
#include "server/server.h"

#include <cmath>
#include <cstdio>

#include "server/view/http_view.h"

namespace {

constexpr double kProbePollS = 0.25;  // how often the probe table is read for changes
constexpr double kBoxLookS = 0.05;    // how often the driver's message boxes are looked for
constexpr DWORD kStandInMs = 5;       // the stand-in's turns, a sample or this apart

}  // namespace

Server::~Server()
{
    client_.reset();
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
    if (acceptEvent_ != WSA_INVALID_EVENT)
        WSACloseEvent(acceptEvent_);
}

int Server::Listen(const Options &options)
{
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == INVALID_SOCKET) {
        std::fprintf(stderr, "cmmserver: no socket (error %d)\n", WSAGetLastError());
        return 4;
    }
    // Another program on the port is refused, not shared.
    BOOL exclusive = TRUE;
    setsockopt(listener_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&exclusive),
               sizeof exclusive);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(options.Port));
    address.sin_addr.s_addr = inet_addr(options.Host.c_str());
    if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) == SOCKET_ERROR ||
        listen(listener_, 4) == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error == WSAEADDRINUSE)
            std::fprintf(stderr, "cmmserver: %s:%d is in use by another program\n", options.Host.c_str(),
                         options.Port);
        else
            std::fprintf(stderr, "cmmserver: cannot listen on %s:%d (error %d)\n", options.Host.c_str(),
                         options.Port, error);
        return 4;
    }
    int length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    host_ = options.Host;
    keepIdleS_ = options.KeepIdleS;
    keepIntervalS_ = options.KeepIntervalS;
    return 0;
}

void Server::Start()
{
    watch_.Start(Now());
    acceptEvent_ = WSACreateEvent();
    WSAEventSelect(listener_, acceptEvent_, FD_ACCEPT);
    std::printf("cmmserver: listening on %s:%d\n", host_.c_str(), port_);
}

// A lone event line goes out at once rather than behind the peer's
// delayed ACK (Nagle's rule), and a client whose network went away without
// a FIN is found by keepalive probes: idle IDLE s, then one every INTERVAL
// s; Windows gives up after 10 unanswered, Linux (and so Wine) after 9.
// Says what the socket reports back.
std::string Server::TuneClientSocket(SOCKET s)
{
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    tcp_keepalive keep = {1, static_cast<ULONG>(keepIdleS_ * 1000), static_cast<ULONG>(keepIntervalS_ * 1000)};
    DWORD got = 0;
    const bool timers =
        WSAIoctl(s, SIO_KEEPALIVE_VALS, &keep, sizeof keep, nullptr, 0, &got, nullptr, nullptr) == 0;
    BOOL noDelay = FALSE, keepAlive = FALSE;
    int length = sizeof noDelay;
    getsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char *>(&noDelay), &length);
    length = sizeof keepAlive;
    getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char *>(&keepAlive), &length);
    char text[160];
    if (keepAlive && timers)
        std::snprintf(text, sizeof text, "TCP_NODELAY %s, keepalive after %d s idle, then every %d s",
                      noDelay ? "on" : "off", keepIdleS_, keepIntervalS_);
    else
        std::snprintf(text, sizeof text, "TCP_NODELAY %s, keepalive off", noDelay ? "on" : "off");
    return text;
}

void Server::Accept()
{
    // Reset first: the accept sets the event again while more connections
    // wait.
    WSANETWORKEVENTS events;
    WSAEnumNetworkEvents(listener_, acceptEvent_, &events);
    SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET)
        return;
    if (client_) {
        // One client at a time: the second hears why, the first nothing.
        WSAEventSelect(s, nullptr, 0);
        u_long blocking = 0;
        ioctlsocket(s, FIONBIO, &blocking);
        const std::string line = ipp::ErrorLine("E0000", 8000, "Accept") + "\r\n";
        send(s, line.data(), static_cast<int>(line.size()), 0);
        shutdown(s, SD_SEND);
        closesocket(s);
        return;
    }
    // The system's own buffering of responses stays small, so that a
    // client that reads nothing meets the server's limit, not a
    // buffer of megabytes.
    int buffer = static_cast<int>(kOutputSoftLimit);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&buffer), sizeof buffer);
    const std::string options = TuneClientSocket(s);
    client_.reset(new Client(s, driver_, state_));
    if (view_) {
        client_->Session().Observe(view_);
        view_->ClientConnected(PeerAddress(s));
    }
    if (watch_.Lost())
        client_->Session().LinkLost();
    sockaddr_in peer = {};
    int length = sizeof peer;
    getpeername(s, reinterpret_cast<sockaddr *>(&peer), &length);
    std::printf("cmmserver: client connected from %s:%d (%s)\n", inet_ntoa(peer.sin_addr), ntohs(peer.sin_port),
                options.c_str());
}

DWORD Server::WaitHandles(HANDLE *handles)
{
    DWORD n = 0;
    if (HANDLE sample = driver_.SampleEvent())
        handles[n++] = sample;
    if (acceptEvent_ != WSA_INVALID_EVENT)
        handles[n++] = acceptEvent_;
    if (client_) {
        if (HANDLE read = client_->ReadEvent())
            handles[n++] = read;
        handles[n++] = client_->NetworkEvent();
    }
    return n;
}

// One turn of the loop: the samples, the daemons, the client's lines.
void Server::Turn(HANDLE woke)
{
    const double now = Now();
    if (woke && woke == acceptEvent_)
        Accept();
    // An error ends the connection at once, also while nothing is read (a
    // FIN ends only the client's side: the read finds it after the lines
    // before it).
    if (woke && client_ && woke == client_->NetworkEvent() && !client_->NetworkEvents())
        Drop();
    Samples(now, woke && woke == driver_.SampleEvent());
    if (client_)
        client_->Session().Tick(now);
    if (client_)
        wantInput_ = client_->Pump(now);
    if (client_ && client_->Blocked())
        wantInput_ = true;  // look again once it drains
    int probe = 0;
    double radius = 0;
    if (client_ && client_->Session().SelectionWanted(&probe, &radius))
        Select(probe, radius);
    if (client_) {
        client_->Flush();
        if (client_->Finished())
            Drop();
        else if (!wantInput_)
            client_->Listen();  // after the answers: off the round trip
    }
    Housekeeping(now, true);
    if (view_)
        view_->Turn(driver_.CurrentProbe(), driver_.RadiusMm(driver_.CurrentProbe()), state_);
}

// A probe change through the driver, on this thread as every driver call:
// meanwhile a stand-in thread serves the client (the fast queue, the
// daemons, the samples the driver still delivers, the driver's boxes),
// calling no driver function. This thread touches nothing of the server
// until the stand-in has ended.
void Server::Select(int probe, double radiusMm)
{
    client_->Flush();
    standInStop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = standInStop_ ? CreateThread(nullptr, 0, StandIn, this, 0, nullptr) : nullptr;
    const bool called = driver_.Select(probe, radiusMm);
    if (thread) {
        SetEvent(standInStop_);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    if (standInStop_)
        CloseHandle(standInStop_);
    standInStop_ = nullptr;
    driver_.ReadProbeTable();
    client_->Session().SelectionDone(called && driver_.CurrentProbe() == probe, Now());
}

DWORD WINAPI Server::StandIn(void *server)
{
    Server &self = *static_cast<Server *>(server);
    for (;;) {
        // The read the loop posted completes on the loop's thread, in its
        // waits inside the driver. The stand-in posts none, since a read
        // completes only in the waits of the thread that posted it: once
        // that read is in, it reads on with recv.
        HANDLE wait[3] = {self.standInStop_};
        DWORD n = 1;
        HANDLE sample = self.driver_.SampleEvent();
        if (sample)
            wait[n++] = sample;
        if (HANDLE read = self.client_->ReadEvent())
            wait[n++] = read;
        const DWORD woke = WaitForMultipleObjects(n, wait, FALSE, kStandInMs);
        if (woke == WAIT_OBJECT_0)
            return 0;
        self.StandInTurn(sample && woke == WAIT_OBJECT_0 + 1);
    }
}

// The turn without the driver: no probe table read, no client accepted or
// dropped (the loop's thread does that once the selection has returned).
void Server::StandInTurn(bool sampleSignalled)
{
    const double now = Now();
    watch_.DriverBusy(now);
    Samples(now, sampleSignalled);
    client_->Session().Tick(now);
    if (!client_->Blocked())
        client_->Pump(now);
    client_->Flush();
    Housekeeping(now, false);
}

// How long the loop may wait before Turn is due.
DWORD Server::WaitMs()
{
    DWORD ms = kHousekeepingMs;
    if (client_ && (wantInput_ || client_->Ready()) && !client_->Blocked())
        return 0;
    if (client_) {
        const double due = client_->Session().NextDue(Now());
        // Rounded up: a wait that ends before the report is due only
        // turns once more.
        if (due >= 0 && due * 1000 < ms)
            ms = static_cast<DWORD>(std::ceil(due * 1000));
    }
    return ms;
}

void Server::Drop()
{
    if (!client_->Gone())
        client_->Close(0);
    client_.reset();
    if (view_)
        view_->ClientGone();
    std::printf("cmmserver: client gone; listening again\n");
}

// Ctrl-C, the console closing, SIGTERM: the client hears each pending
// transaction end, gets what is unsent, and the socket closes.
void Server::Stop()
{
    if (client_) {
        client_->Session().Stop();
        client_->Close(2000);
        client_.reset();
    }
    if (listener_ != INVALID_SOCKET) {
        closesocket(listener_);
        listener_ = INVALID_SOCKET;
    }
}

void Server::Samples(double now, bool signalled)
{
    ipp::SampleSeen seen;
    seen.Fresh = signalled;
    if (seen.Fresh)
        ResetEvent(driver_.SampleEvent());
    ArmSample s;
    if (!driver_.Take(&s))
        return;  // a newer delivery is under way: a fresh one sets the event after its copy
    seen.Stale = (s.Flags & CMM_SAMPLE_STALE) != 0;
    seen.FaultFlag = (s.Flags & CMM_SAMPLE_FAULT) != 0;
    seen.FaultStatus = (s.Status & CMM_STATUS_FAULT_BITS) != 0;
    seen.Front = (s.Status & CMM_STATUS_FRONT) != 0;
    seen.Back = (s.Status & CMM_STATUS_BACK) != 0;
    const ipp::LinkEvents e = watch_.Look(seen, now);
    if (view_)
        view_->Sample(s, e, watch_.Lost(), now);
    if (e.Fresh) {
        driver_.SetFresh(s, true);
        if (e.Back) {
            std::printf("cmmserver: the controller answers again\n");
            if (client_)
                client_->Session().LinkBack();
        }
        if (client_)
            client_->Session().FreshSample(Last(), e.FrontPressed, e.BackPressed, now);
    } else if (e.Lost) {
        driver_.SetFresh(s, false);
        std::printf("cmmserver: the controller is silent\n");
        if (client_)
            client_->Session().LinkLost();
    }
    if (e.FaultBegins && client_)
        client_->Session().StatusFault();
    if (e.SpellOver)
        toldBox_.clear();  // the next box is news
}

// What is looked for now and then, after the turn's answers went out, so
// that neither an answer nor a point waits for it. What it tells the
// client goes out at once.
void Server::Housekeeping(double now, bool driverCalls)
{
    if (now - lastBoxLook_ >= kBoxLookS) {
        lastBoxLook_ = now;
        Boxes(now);
    }
    if (driverCalls && now - lastProbePoll_ >= kProbePollS) {
        lastProbePoll_ = now;
        if (driver_.ReadProbeTable() && client_)
            client_->Session().ProbeChanged(driver_.CurrentProbe());
    }
    if (client_)
        client_->Flush();
}

void Server::Boxes(double now)
{
    for (const BoxWatcher::Box &box : boxes_.Answer(now)) {
        watch_.BoxAnswered(now);
        const std::string text = ProtocolText(box.Caption, box.Text);
        if (text != toldBox_)
            std::printf("cmmserver: answered the driver's message box \"%s\" with %s\n", text.c_str(),
                        box.Question ? "No" : "OK");
        // The off-line question comes with the faults that make the arm's
        // readings suspect: class 3, the operator must look. An ERROR box
        // is a command the controller could not do (class 2), a WARNING one
        // a warning (class 1).
        const int errorClass = box.Question ? 3 : box.Caption == "WARNING" ? 1 : 2;
        // While the fault stays the driver asks again after every answer:
        // the client hears it once a spell.
        if (client_ && text != toldBox_)
            client_->Session().ControllerFault(errorClass, text);
        if (view_ && text != toldBox_)
            view_->Box(text, box.Question ? "No" : "OK");
        toldBox_ = text;
    }
}

ipp::Reading Server::Last()
{
    ipp::Reading r;
    driver_.Position(&r);
    return r;
}

