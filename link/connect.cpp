// Link discovery and the connect sequence: find the controller on COM1 to
// COM4 and agree on its speed and format, then start the threads and the
// stream. All on the host's thread.
#include "link/exchange.h"
#include "link/link.h"
#include "protocol/commands.h"
#include "protocol/parse.h"

namespace {

const uint32_t kBaudTable[] = {4800, 9600, 19200, 38400, 57600, 115200};
constexpr int kBaudCount = 6;
constexpr uint32_t kSilentWindowMs = 70;
constexpr uint32_t kReplyWindowMs = 140;

// Ports cycle 1, 2, 3, 4, 1, ...
void AdvancePort()
{
    int32_t next = (PortNumber + 1) % 5;
    PortNumber = next == 0 ? 1 : next;
}

void ToggleFormat()
{
    UpdateLineSettings([](LinkSettings &line) {
        line.DataBits = line.DataBits == 8 ? 7 : 8;
        line.Parity = (line.Parity & 0xFF) == kParityNone ? kParityEven : kParityNone;
    });
}

enum class Probe { Match, NoMatch, LineError };

// One `_I` exchange read by this thread itself: the communication threads
// are held meanwhile.
Probe ProbeLink()
{
    const cmm::CommandEntry &query = cmm::Entry(cmm::Command::LinkQuery);
    SetEvent(PortFreeEvent.load());
    SendCommand(query.Format, query.ReplyLength, query.TimeoutMs, nullptr);

    const double start = MicrosNow();
    DWORD errors = 0;
    COMSTAT status = {};
    for (;;) {
        HANDLE port = PortHandle.load();
        if (!port || !Comm.ClearCommError(port, &errors, &status))
            break;
        if (errors)
            return Probe::LineError;
        const double elapsed = (MicrosNow() - start) / 1000;
        if (status.cbInQue >= query.ReplyLength || elapsed > kReplyWindowMs ||
            (elapsed > kSilentWindowMs && status.cbInQue == 0))
            break;
        // Nothing to do but watch the queue; give up the slice meanwhile.
        Sleep(0);
    }
    // This thread reads the reply itself: the exchange is not left armed
    // for the receiver, which would read on for it once it runs again.
    ReplyPending = 0;
    char reply[33] = {};
    if (status.cbInQue > 0 && ReadPort(reply, 32) == 0)
        return Probe::LineError;

    cmm::LinkReply link;
    const LinkSettings line = ReadLineSettings();
    if (cmm::ParseLinkReply(reply, &link) && link.Baud == static_cast<long>(line.BaudRate) &&
        link.Parity == static_cast<char>(line.Parity & 0xFF) && link.DataBits == line.DataBits &&
        link.StopBits == line.StopBits)
        return Probe::Match;
    return Probe::NoMatch;
}

}  // namespace

int32_t NegotiateLink()
{
    int openFailures = 0, portFailures = 0, formatPasses = 0;
    for (;;) {
        int speed = 0;
        if (!OpenPort()) {
            ClosePort();
            while (openFailures < 4) {
                AdvancePort();
                if (OpenPort())
                    break;
                ClosePort();
                ++openFailures;
            }
        }
        if (!PortOpen)
            return 0;

        while (PortOpen) {
            Probe probe = ProbeLink();
            if (probe == Probe::LineError) {
                if (!PortOpen)
                    ClosePort();
                return 0;
            }
            if (probe == Probe::Match) {
                if (HANDLE port = PortHandle.load())
                    Comm.PurgeComm(port, kPurgeAll);
                return 1;
            }
            const uint32_t baud = kBaudTable[speed++];
            UpdateLineSettings([baud](LinkSettings &line) { line.BaudRate = baud; });
            if (speed == kBaudCount) {
                if (++formatPasses > 2)
                    break;
                speed = 0;
                ToggleFormat();
            }
            ApplyPortSettings();
        }
        ClosePort();
        AdvancePort();
        if (++portFailures == 4)
            return 0;
    }
}

int32_t LinkAnswers()
{
    if (!PortOpen.load())
        return 0;
    if (ProbeLink() != Probe::Match)
        return 0;
    if (HANDLE port = PortHandle.load())
        Comm.PurgeComm(port, kPurgeAll);
    return 1;
}

int32_t ReconnectLink()
{
    // The threads are stopped and started again around the search.
    const LinkSettings before = ReadLineSettings();
    HostBusy = 1;
    for (int i = 0; i < 100 && ReplyAwaited() && PortOpen.load() && ThreadsRunning.load();
         ++i)
        Sleep(10);
    ShutdownLink();
    Sleep(500);
    AwaitCommThreadsGone(false);
    SetEvent(PortFreeEvent.load());
    if (NegotiateLink()) {
        ResetEvent(PortFreeEvent.load());
        ThreadsRunning = 1;
        StartCommThreads();
        SetEvent(PortFreeEvent.load());
        HostBusy = 0;
        RequestNextPoll();
        return 1;
    }
    ResumeCommThreads();
    ShutdownLink();
    // The search left the last line it tried; the next open starts again
    // from the one that last worked.
    PublishLineSettings(before);
    return 0;
}

int32_t ConnectArm()
{
    // Threads that a close told to stop may still be on their way out: an
    // open right after a close would otherwise find their handles, start
    // none, and be left without a receiver once they have gone. They end
    // first, so that two never run at once.
    if (!ThreadsRunning.load())
        AwaitCommThreadsGone(false);
    if (!ReceiverThread.load() || !WatchdogThread.load()) {
        ThreadsRunning = 1;
        StartCommThreads();
    }
    if (PortOpen.load() == 1) {
        ReconnectLink();
    } else {
        HostBusy = 0;
        // The search reads the port itself.
        SuspendCommThreads();
        SetEvent(PortFreeEvent.load());
        if (NegotiateLink()) {
            ResumeCommThreads();
            SetEvent(PortFreeEvent.load());
            RequestNextPoll();
        } else {
            ResumeCommThreads();
            ShutdownLink();
        }
    }
    if (!PortOpen.load())
        return 0;
    const cmm::CommandEntry &info = cmm::Entry(cmm::Command::ArmInfo);
    HostBusy = 1;
    SendCommand(info.Format, info.ReplyLength, info.TimeoutMs, ArmInfoHandler());
    const uint32_t armed = PublishedSequence(Pending);
    HostBusy = 0;
    // Up to 500 ms for the `_G` reply. The receiver passes the port straight
    // to the next poll, so the port is not seen free in between: the reply
    // has come when another exchange is armed (or none, or the port is free).
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 500 && PublishedSequence(Pending) == armed && ReplyAwaited() &&
           WaitForSingleObject(PortFreeEvent.load(), 1) == WAIT_TIMEOUT) {
    }
    // An answer the receiver handled before HostBusy came down sent no poll
    // (a busy machine may keep this thread away for that long): the stream
    // then starts from here, as after any host exchange.
    GiveBackLink(AfterExchange::RestartStream);
    return PortOpen.load();
}


void CloseLink()
{
    HostBusy = 1;
    WaitForSingleObject(PortFreeEvent.load(), 1000);
    ResetEvent(PortFreeEvent.load());
    ReplyPending = 0;
    ShutdownLink();
}
