// The server's turn, on the one thread of the message loop.
#include "server/server.h"

#include <cstdio>

#include "server/view/http_view.h"

namespace {

constexpr double kProbePollS = 0.25;  // how often the probe table is read for changes
constexpr double kBoxLookS = 0.05;    // how often the driver's message boxes are looked for

}  // namespace

double Now()
{
    static LARGE_INTEGER frequency, start;
    LARGE_INTEGER now;
    if (!frequency.QuadPart) {
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
    }
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

Server::~Server()
{
    client_.reset();
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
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
    return 0;
}

void Server::Start()
{
    watch_.Start(Now());
    WSAAsyncSelect(listener_, window_, kListenMessage, FD_ACCEPT);
    std::printf("cmmserver: listening on %s:%d\n", host_.c_str(), port_);
}

void Server::OnListen()
{
    SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET)
        return;
    if (client_) {
        // One client at a time: the second hears why, the first nothing.
        WSAAsyncSelect(s, window_, 0, 0);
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
    client_.reset(new Client(s, driver_, state_));
    if (view_) {
        client_->Session().Observe(view_);
        view_->ClientConnected(PeerAddress(s));
    }
    WSAAsyncSelect(s, window_, kClientMessage, FD_READ | FD_WRITE | FD_CLOSE);
    if (watch_.Lost())
        client_->Session().LinkLost();
    std::printf("cmmserver: client connected\n");
    wantInput_ = true;
}

void Server::OnClient(SOCKET s, WORD event, WORD error)
{
    if (!client_ || s != client_->Socket())
        return;
    if (event == FD_CLOSE || error)
        Drop();
    else
        wantInput_ = true;
}

// One turn of the loop: the samples, the daemons, the client's lines.
void Server::Turn()
{
    const double now = Now();
    Samples(now);
    if (client_)
        client_->Session().Tick(now);
    if (client_ && wantInput_ && !client_->Blocked())
        wantInput_ = client_->Pump(now);
    if (client_ && client_->Blocked())
        wantInput_ = true;  // look again once it drains
    if (client_) {
        client_->Flush();
        if (client_->Gone())
            Drop();
    }
    if (view_)
        view_->Turn(driver_.CurrentProbe(), driver_.RadiusMm(driver_.CurrentProbe()), state_);
}

// How long the loop may wait before Turn is due.
DWORD Server::WaitMs()
{
    DWORD ms = kHousekeepingMs;
    if (client_ && wantInput_ && !client_->Blocked())
        return 0;
    if (client_) {
        const double due = client_->Session().NextDue(Now());
        if (due >= 0 && due * 1000 < ms)
            ms = static_cast<DWORD>(due * 1000);
    }
    return ms;
}

void Server::Drop()
{
    client_.reset();
    if (view_)
        view_->ClientGone();
    std::printf("cmmserver: client gone; listening again\n");
}

void Server::Samples(double now)
{
    HANDLE ready = driver_.SampleEvent();
    ipp::SampleSeen seen;
    seen.Fresh = ready && WaitForSingleObject(ready, 0) == WAIT_OBJECT_0;
    if (seen.Fresh)
        ResetEvent(ready);
    const ArmSample s = driver_.Take();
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
    if (now - lastBoxLook_ >= kBoxLookS) {
        lastBoxLook_ = now;
        Boxes(now);
    }
    if (now - lastProbePoll_ >= kProbePollS) {
        lastProbePoll_ = now;
        if (driver_.ReadProbeTable() && client_)
            client_->Session().ProbeChanged(driver_.CurrentProbe());
    }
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

