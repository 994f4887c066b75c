// cmmserver: an I++ DME server for the arm. A host of cmmarm.dll like any
// other (cmmarm.h and CmmSpecific only): one thread runs the hidden
// window's message loop, calls the driver, takes the samples off the
// delivery block and works the one client's socket through window
// messages, so no other thread ever calls the driver.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/dll_host.h"
#include "include/cmmarm.h"
#include "server/session.h"

namespace {

constexpr UINT kListenMessage = WM_APP + 1;
constexpr UINT kClientMessage = WM_APP + 2;
constexpr size_t kOutputSoftLimit = 64 * 1024;       // stop reading commands beyond this
constexpr size_t kOutputHardLimit = 4 * 1024 * 1024;  // a client this far behind is dropped
constexpr DWORD kHousekeepingMs = 50;                 // stale marks, probe changes, Ctrl-C
// The driver marks a copy stale within about a second of silence, and that
// is how a lost link shows. No copy at all this long is a lost link too:
// while the driver handles a controller fault (its status asked again, the
// error log read) before it shows the fault's box, the stream stands still,
// for seconds on a loaded machine.
constexpr double kLostAfterS = 10.0;
// How long after the last sign of a controller fault (its status, its
// copies, its box) a stale copy still counts as the driver's handling of
// it rather than a lost link.
constexpr double kFaultGraceS = 10.0;
constexpr double kProbePollS = 0.25;  // how often the probe table is read for changes
constexpr int kLinesPerTurn = 256;    // then the loop looks at samples again
constexpr double kBoxLookS = 0.05;    // how often the driver's message boxes are looked for
constexpr double kBoxAgainS = 0.5;    // a box still up after its answer is answered again

volatile LONG g_stop;

BOOL WINAPI OnConsoleBreak(DWORD)
{
    InterlockedExchange(&g_stop, 1);
    return TRUE;
}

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

struct Options {
    std::string Dll, ConfigDirectory;
    std::string Host = "127.0.0.1";
    int Port = 1294;
};

void Usage(FILE *out = stderr)
{
    std::fprintf(out,
                 "usage: cmmserver [--dll PATH] [--config DIR] [--listen HOST:PORT]\n"
                 "  An I++ DME server for the arm: one client at a time over TCP.\n"
                 "  --dll PATH          cmmarm.dll to load (default: beside cmmserver.exe)\n"
                 "  --config DIR        folder of the driver's cmmcfg.dat (default: the\n"
                 "                      user's local application data, cmmserver)\n"
                 "  --listen HOST:PORT  the address to listen on (default 127.0.0.1:1294;\n"
                 "                      port 0 takes a free one). The protocol has no\n"
                 "                      authentication: any other address lets whoever\n"
                 "                      reaches it take points and change probes.\n"
                 "Exit status: 0 after Ctrl-C, 1 no display or the driver unusable, 2 bad\n"
                 "command line, 3 no arm found, 4 the address cannot be listened on.\n");
}

int Refuse(const char *format, const char *what)
{
    std::fprintf(stderr, "cmmserver: ");
    std::fprintf(stderr, format, what);
    std::fprintf(stderr, "\n");
    Usage();
    return 2;
}




// HOST is a dotted IPv4 address (four numbers 0 to 255), PORT 0 to 65535.
bool ParseListen(const std::string &text, Options &options)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = text.substr(0, colon), port = text.substr(colon + 1);
    int parts = 0;
    size_t at = 0;
    while (at <= host.size()) {
        size_t dot = host.find('.', at);
        if (dot == std::string::npos)
            dot = host.size();
        const std::string part = host.substr(at, dot - at);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(part.c_str()) > 255)
            return false;
        ++parts;
        at = dot + 1;
    }
    if (parts != 4 || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::atol(port.c_str()) > 65535)
        return false;
    options.Host = host;
    options.Port = std::atoi(port.c_str());
    return true;
}

int ParseCommandLine(int argc, char **argv, Options &options)
{
    for (int arg = 1; arg < argc; ++arg) {
        const std::string flag = argv[arg];
        if (flag == "--help" || flag == "-h") {
            Usage(stdout);
            return -1;
        }
        if (flag != "--dll" && flag != "--config" && flag != "--listen")
            return Refuse(flag[0] == '-' ? "unknown option %s" : "unexpected argument %s", argv[arg]);
        if (arg + 1 >= argc)
            return Refuse("%s takes a value", argv[arg]);
        const char *value = argv[++arg];
        if (flag == "--dll")
            options.Dll = value;
        else if (flag == "--config")
            options.ConfigDirectory = value;
        else if (!ParseListen(value, options))
            return Refuse("--listen takes HOST:PORT, an IPv4 address and a port 0 to 65535, not %s", value);
    }
    if (options.Dll.empty())
        options.Dll = ModuleFolder() + "\\cmmarm.dll";
    if (options.ConfigDirectory.empty())
        options.ConfigDirectory = DefaultConfigDirectory("cmmserver");
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(options.ConfigDirectory.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full || !IsFolder(full))
        return Refuse("--config: %s is no folder", options.ConfigDirectory.c_str());
    if (n > 127)
        return Refuse("--config: %s is longer than the 127 characters the driver takes", full);
    options.ConfigDirectory = full;
    return 0;
}

// The driver, loaded and called as cmmhost calls it, and the arm as the
// session sees it: the last fresh sample, the probe table.
class Driver : public ipp::Arm {
public:
    ~Driver() override
    {
        if (delivering_)
            Call(CMM_STOP_DELIVERY);
        if (opened_)
            Call(CMM_CLOSE);
        if (module_)
            FreeLibrary(module_);
    }

    bool Load(const std::string &path)
    {
        entry_ = LoadCmmSpecific(path, "cmmserver", &module_);
        return entry_ != nullptr;
    }

    int32_t Call(int32_t opcode, CmmRequest *request = nullptr)
    {
        return CallCmm(entry_, opcode, request);
    }

    // Opcode 1, the arm's information and the delivery; false: no arm.
    bool Open(HWND window, const std::string &directory)
    {
        CmmRequest request;
        std::memset(&request, 0, sizeof request);
        request.Open.OwnerWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
        std::strncpy(request.Open.ConfigDirectory, directory.c_str(), sizeof request.Open.ConfigDirectory - 1);
        opened_ = Call(CMM_OPEN, &request) == 1;
        if (!opened_)
            return false;
        std::memset(&info_, 0, sizeof info_);
        Call(CMM_GET_ARM_INFO, &info_);
        ReadProbeTable();
        std::memset(&block_, 0, sizeof block_);
        delivering_ = Call(CMM_START_DELIVERY, &block_) == 1;
        return delivering_;
    }

    const CmmRequest &Info() const { return info_; }
    // The sample event once the first delivery brought it.
    HANDLE SampleEvent() const
    {
        return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(block_.Sample.SampleEvent));
    }
    // The block as the driver last wrote it; clears the flags so that the
    // next stale copy shows as one.
    ArmSample Take()
    {
        ArmSample s = block_.Sample;
        block_.Sample.Flags = 0;
        return s;
    }

    void SetFresh(const ArmSample &s, bool fresh)
    {
        fresh_ = fresh;
        if (fresh) {
            last_.X = s.X;
            last_.Y = s.Y;
            last_.Z = s.Z;
            last_.Phi = s.Value4;
            last_.Theta = s.Value5;
        }
    }

    // The probe in use as the driver last said; true when it changed.
    bool ReadProbeTable()
    {
        const int before = table_.ProbeTable.CurrentProbe;
        std::memset(&table_, 0, sizeof table_);
        if (Call(CMM_GET_PROBE_TABLE, &table_) != 1)
            table_.ProbeTable.CurrentProbe = before;
        return table_.ProbeTable.CurrentProbe != before;
    }

    // ipp::Arm
    bool Position(ipp::Reading *reading) override
    {
        if (fresh_)
            *reading = last_;
        return fresh_;
    }
    int CurrentProbe() override
    {
        const int p = table_.ProbeTable.CurrentProbe;
        return p >= 0 && p < 4 ? p : 0;
    }
    double RadiusMm(int probe) override
    {
        // The table's diameters are in the user's units: the controller's
        // (millimetres) times the unit scale.
        const double scale = UnitScale();
        return table_.ProbeTable.Diameters[probe & 3] / scale / 2;
    }
    csy::Vec3 TipOffset(int probe) override
    {
        const double *t = table_.ProbeTable.Tips[probe & 3];
        return {t[0], t[1], t[2]};
    }
    bool SelectProbe(int probe, double radiusMm) override
    {
        CmmRequest request;
        std::memset(&request, 0, sizeof request);
        request.SelectProbe.Index = probe;
        request.SelectProbe.Diameter = radiusMm * 2 * UnitScale();
        const bool ok = Call(CMM_SELECT_PROBE, &request) == 1;
        ReadProbeTable();
        return ok && CurrentProbe() == probe;
    }

private:
    double UnitScale() const
    {
        const double scale = info_.ArmInfo.UnitScale;
        return scale > 0 ? scale : 1.0;
    }

    HMODULE module_ = nullptr;
    CmmSpecificFn entry_ = nullptr;
    bool opened_ = false, delivering_ = false;
    CmmRequest info_ = {};
    CmmRequest table_ = {};
    // Written by the driver's threads until CMM_STOP_DELIVERY.
    CmmRequest block_ = {};
    ipp::Reading last_;
    bool fresh_ = false;
};

// The one client: its socket, what it sent and not yet read as lines, and
// the responses it has not taken yet.
class Client : public ipp::Output {
public:
    Client(SOCKET socket, Driver &arm, ipp::ServerState &state)
        : socket_(socket), session_(arm, *this, state)
    {
    }
    ~Client() override { closesocket(socket_); }

    SOCKET Socket() const { return socket_; }
    ipp::Session &Session() { return session_; }
    bool Gone() const { return gone_; }

    void Send(const std::string &line) override
    {
        if (gone_)
            return;
        out_ += line;
        out_ += "\r\n";
        // Said where the limit is crossed: the response that crosses it may
        // be the last of a turn, after which Pump is not called again.
        if (Congested() && !saidCongested_) {
            saidCongested_ = true;
            std::printf("cmmserver: the client reads no responses: no more commands are read until it does\n");
        }
        if (out_.size() - sent_ > kOutputHardLimit) {
            std::fprintf(stderr, "cmmserver: the client reads nothing of %u bytes of responses: dropped\n",
                         static_cast<unsigned>(out_.size() - sent_));
            gone_ = true;
        }
    }
    bool Congested() override { return out_.size() - sent_ > kOutputSoftLimit; }

    // Sends what the socket takes now; the rest goes on FD_WRITE.
    void Flush()
    {
        while (!gone_ && sent_ < out_.size()) {
            const int n = send(socket_, out_.data() + sent_, static_cast<int>(out_.size() - sent_), 0);
            if (n == SOCKET_ERROR) {
                if (WSAGetLastError() != WSAEWOULDBLOCK)
                    gone_ = true;
                break;
            }
            sent_ += static_cast<size_t>(n);
        }
        if (sent_ == out_.size()) {
            out_.clear();
            sent_ = 0;
        } else if (sent_ > kOutputSoftLimit) {
            out_.erase(0, sent_);
            sent_ = 0;
        }
    }

    // Reads and runs commands while the session takes them and the client
    // reads its responses; true when more may be waiting (call again).
    bool Pump(double now)
    {
        for (int lines = 0; lines < kLinesPerTurn && !gone_; ++lines) {
            if (!session_.Accepting() || Congested())
                return false;
            std::string line;
            ipp::LineSplitter::Problem problem;
            if (splitter_.Next(&line, &problem)) {
                session_.Received(line, problem, now);
                continue;
            }
            char chunk[4096];
            const int n = recv(socket_, chunk, sizeof chunk, 0);
            if (n == 0 || (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK)) {
                gone_ = true;
                return false;
            }
            if (n == SOCKET_ERROR)
                return false;
            splitter_.Feed(chunk, static_cast<size_t>(n));
        }
        return !gone_;
    }

    // The session may take lines again after it had stopped.
    bool Blocked() { return !session_.Accepting() || Congested(); }

private:
    SOCKET socket_;
    ipp::Session session_;
    ipp::LineSplitter splitter_;
    std::string out_;
    size_t sent_ = 0;
    bool gone_ = false;
    bool saidCongested_ = false;  // once a client
};

// The driver's message boxes: nobody sits at a server to answer them. A
// controller fault shows one, task-modal, on the driver's receiver thread,
// and the stream stands still until it is answered. The watcher finds a
// dialog of class #32770 on any thread of this process, reads its caption
// and text, answers it so that the link stays (No to the off-line
// question, OK otherwise) and says what it said.
class BoxWatcher {
public:
    struct Box {
        std::string Caption, Text;
        bool Question;  // it asked whether to go off-line
    };

    // The boxes found up now and answered; a box already told about is
    // answered again but not returned again.
    std::vector<Box> Answer(double now)
    {
        found_.clear();
        EnumWindows(Visit, reinterpret_cast<LPARAM>(this));
        std::vector<Box> fresh;
        for (HWND window : found_) {
            auto known = answered_.find(window);
            if (known != answered_.end() && now - known->second < kBoxAgainS)
                continue;
            const bool told = known != answered_.end();
            answered_[window] = now;
            Box box;
            char text[1024];
            GetWindowTextA(window, text, sizeof text);
            box.Caption = text;
            box.Text = BoxText(window);
            HWND no = GetDlgItem(window, IDNO);
            box.Question = no != nullptr;
            const int button = box.Question ? IDNO : IDOK;
            // Posted, not sent: the box's own thread takes it in its loop.
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(window, button)));
            if (!told)
                fresh.push_back(box);
        }
        // Forget the boxes that went.
        for (auto it = answered_.begin(); it != answered_.end();)
            it = IsWindow(it->first) ? std::next(it) : answered_.erase(it);
        return fresh;
    }

private:
    static BOOL CALLBACK Visit(HWND window, LPARAM self)
    {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        char name[16];
        if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
            GetClassNameA(window, name, sizeof name) && std::strcmp(name, "#32770") == 0)
            reinterpret_cast<BoxWatcher *>(self)->found_.push_back(window);
        return TRUE;
    }

    // The message's static control; its id is 0xFFFF in a message box, and
    // the longest static text otherwise.
    static std::string BoxText(HWND box)
    {
        char text[1024] = "";
        if (HWND item = GetDlgItem(box, 0xFFFF)) {
            GetWindowTextA(item, text, sizeof text);
            return text;
        }
        std::string longest;
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            char name[16];
            if (GetClassNameA(child, name, sizeof name) && lstrcmpiA(name, "Static") == 0) {
                GetWindowTextA(child, text, sizeof text);
                if (std::strlen(text) > longest.size())
                    longest = text;
            }
        }
        return longest;
    }

    std::vector<HWND> found_;
    std::map<HWND, double> answered_;
};

// A box's words as one line of the protocol's characters.
std::string ProtocolText(const std::string &caption, const std::string &text)
{
    std::string out;
    for (char c : caption + ": " + text) {
        const char k = (c < 32 || c > 126 || c == '"') ? ' ' : c;
        if (k != ' ' || (!out.empty() && out.back() != ' '))
            out += k;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

class Server {
public:
    Server(Driver &driver, HWND window) : driver_(driver), window_(window) {}
    ~Server()
    {
        client_.reset();
        if (listener_ != INVALID_SOCKET)
            closesocket(listener_);
    }

    // 0, or the exit status: 4 when the address cannot be listened on.
    int Listen(const Options &options)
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

    void Start()
    {
        lastFresh_ = Now();
        WSAAsyncSelect(listener_, window_, kListenMessage, FD_ACCEPT);
        std::printf("cmmserver: listening on %s:%d\n", host_.c_str(), port_);
    }

    void OnListen()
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
        WSAAsyncSelect(s, window_, kClientMessage, FD_READ | FD_WRITE | FD_CLOSE);
        if (lost_)
            client_->Session().LinkLost();
        std::printf("cmmserver: client connected\n");
        wantInput_ = true;
    }

    void OnClient(SOCKET s, WORD event, WORD error)
    {
        if (!client_ || s != client_->Socket())
            return;
        if (event == FD_CLOSE || error)
            Drop();
        else
            wantInput_ = true;
    }

    // One turn of the loop: the samples, the daemons, the client's lines.
    void Turn()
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
    }

    // How long the loop may wait before Turn is due.
    DWORD WaitMs()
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

private:
    void Drop()
    {
        client_.reset();
        std::printf("cmmserver: client gone; listening again\n");
    }

    void Samples(double now)
    {
        HANDLE ready = driver_.SampleEvent();
        const bool fresh = ready && WaitForSingleObject(ready, 0) == WAIT_OBJECT_0;
        if (fresh)
            ResetEvent(ready);
        const ArmSample s = driver_.Take();
        const bool stale = (s.Flags & CMM_SAMPLE_STALE) != 0;
        // A poll that timed out while the driver handles a controller fault
        // (it reads the controller's error log then, for a second or more)
        // is a busy controller, not a lost one.
        if (stale && (s.Flags & CMM_SAMPLE_FAULT))
            lastFaultSign_ = now;
        const bool handling = now - lastFaultSign_ < kFaultGraceS;
        if (handling)
            lastFresh_ = now;
        if (fresh && !stale) {
            lastFresh_ = now;
            driver_.SetFresh(s, true);
            const bool front = (s.Status & CMM_STATUS_FRONT) != 0, back = (s.Status & CMM_STATUS_BACK) != 0;
            const bool frontPressed = front && !front_, backPressed = back && !back_;
            front_ = front;
            back_ = back;
            if (lost_) {
                lost_ = false;
                std::printf("cmmserver: the controller answers again\n");
                if (client_)
                    client_->Session().LinkBack();
            }
            if (client_)
                client_->Session().FreshSample(Last(), frontPressed, backPressed, now);
        } else if (!lost_ && ((stale && !handling) || now - lastFresh_ > kLostAfterS)) {
            lost_ = true;
            driver_.SetFresh(s, false);
            std::printf("cmmserver: the controller is silent\n");
            if (client_)
                client_->Session().LinkLost();
        }
        const bool fault = fresh && ((s.Status & CMM_STATUS_FAULT_BITS) || (s.Flags & CMM_SAMPLE_FAULT));
        if (fault)
            lastFaultSign_ = now;
        else if (fresh && !stale)
            lastFaultSign_ = -1e9;  // the spell is over
        if (fault && !faulted_ && client_)
            client_->Session().StatusFault();
        if (fresh && !stale) {
            faulted_ = fault;
            if (!fault)
                toldBox_.clear();  // the spell is over: the next box is news
        }
        if (now - lastBoxLook_ >= kBoxLookS) {
            lastBoxLook_ = now;
            for (const BoxWatcher::Box &box : boxes_.Answer(now)) {
                lastFaultSign_ = now;
                const std::string text = ProtocolText(box.Caption, box.Text);
                if (text != toldBox_)
                    std::printf("cmmserver: answered the driver's message box \"%s\" with %s\n", text.c_str(),
                                box.Question ? "No" : "OK");
                // The off-line question comes with the faults that make the
                // arm's readings suspect: class 3, the operator must look.
                // An ERROR box is a command the controller could not do
                // (class 2), a WARNING one a warning (class 1).
                const int errorClass = box.Question ? 3 : box.Caption == "WARNING" ? 1 : 2;
                // While the fault stays the driver asks again after every
                // answer: the client hears it once a spell.
                if (client_ && text != toldBox_)
                    client_->Session().ControllerFault(errorClass, text);
                toldBox_ = text;
            }
        }
        if (now - lastProbePoll_ >= kProbePollS) {
            lastProbePoll_ = now;
            if (driver_.ReadProbeTable() && client_)
                client_->Session().ProbeChanged(driver_.CurrentProbe());
        }
    }

    ipp::Reading Last()
    {
        ipp::Reading r;
        driver_.Position(&r);
        return r;
    }

    Driver &driver_;
    HWND window_;
    SOCKET listener_ = INVALID_SOCKET;
    std::string host_;
    int port_ = 0;
    std::unique_ptr<Client> client_;
    ipp::ServerState state_;
    bool wantInput_ = false;
    bool front_ = false, back_ = false;
    bool lost_ = false, faulted_ = false;
    double lastFresh_ = 0, lastProbePoll_ = 0, lastBoxLook_ = 0;
    double lastFaultSign_ = -1e9;  // a fault seen, its copies or its box
    BoxWatcher boxes_;
    std::string toldBox_;  // the box of this spell of faults the client heard of
};

Server *g_server;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == kListenMessage && g_server) {
        g_server->OnListen();
        return 0;
    }
    if (message == kClientMessage && g_server) {
        g_server->OnClient(static_cast<SOCKET>(wparam), WSAGETSELECTEVENT(lparam), WSAGETSELECTERROR(lparam));
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Options options;
    if (const int refused = ParseCommandLine(argc, argv, options))
        return refused < 0 ? 0 : refused;
    SetConsoleCtrlHandler(OnConsoleBreak, TRUE);

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        std::fprintf(stderr, "cmmserver: no Winsock 2\n");
        return 1;
    }
    int status = 0;
    {
        Driver driver;
        WNDCLASSA wc = {};
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "cmmserver";
        RegisterClassA(&wc);
        HWND window = CreateWindowA("cmmserver", "cmmserver", 0, 0, 0, 0, 0, nullptr, nullptr,
                                    GetModuleHandleA(nullptr), nullptr);
        Server server(driver, window);
        if (!window) {
            std::fprintf(stderr, "cmmserver: no display: the driver needs a window for its dialogs and\n"
                                 "  message boxes. Run it under an X server (for instance xvfb-run).\n");
            status = 1;
        } else if ((status = server.Listen(options)) != 0) {
        } else if (!driver.Load(options.Dll)) {
            status = 1;
        } else if (!driver.Open(window, options.ConfigDirectory)) {
            std::fprintf(stderr,
                         "cmmserver: no arm found. The driver asked for the controller's link (_I)\n"
                         "  on COM1 to COM4 and no port answered. Is the arm connected and powered?\n");
            status = 3;
        } else {
            std::printf("cmmserver: arm %.31s (settings in %s)\n", driver.Info().ArmInfo.Identity,
                        options.ConfigDirectory.c_str());
            g_server = &server;
            server.Start();
            while (!g_stop) {
                // The sample event wakes the loop at once: a press reaches
                // the client within the poll that brought it.
                HANDLE ready = driver.SampleEvent();
                MsgWaitForMultipleObjects(ready ? 1 : 0, &ready, FALSE, server.WaitMs(), QS_ALLINPUT);
                MSG msg;
                while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&msg);
                    DispatchMessageA(&msg);
                }
                server.Turn();
            }
            g_server = nullptr;
            std::printf("cmmserver: stopped\n");
        }
        if (window)
            DestroyWindow(window);
    }
    WSACleanup();
    return status;
}
