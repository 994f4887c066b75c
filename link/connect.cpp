// Link discovery and the connect sequence: find the controller on COM1 to
// COM4 and agree on its speed and format, then start the threads and the
// stream. Also opcodes 1 (open) and 2 (close), on the host's thread.
#include <cstdio>
#include <cstring>

#include "arm/arm.h"
#include "arm/stream.h"
#include "driver/opcodes.h"
#include "link/link.h"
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
    DriverSettings.DataBits = DriverSettings.DataBits == 8 ? 7 : 8;
    DriverSettings.Parity = (DriverSettings.Parity & 0xFF) == 'n' ? 'e' : 'n';
}

enum class Probe { Match, NoMatch, LineError };

// One `_I` exchange read by this thread itself: the communication threads
// are held meanwhile.
Probe ProbeLink()
{
    SetEvent(PortFreeEvent.load());
    SendCommand("_I", 14, 50, nullptr);

    DWORD start = GetTickCount();
    DWORD errors = 0;
    COMSTAT status = {};
    for (;;) {
        HANDLE port = PortHandle.load();
        if (!port || !Comm.ClearCommError(port, &errors, &status))
            break;
        if (errors)
            return Probe::LineError;
        DWORD elapsed = GetTickCount() - start;
        if (status.cbInQue >= 14 || elapsed > kReplyWindowMs ||
            (elapsed > kSilentWindowMs && status.cbInQue == 0))
            break;
        // Nothing to do but watch the queue; give up the slice meanwhile.
        Sleep(0);
    }
    char reply[33] = {};
    if (status.cbInQue > 0 && ReadPort(reply, 32) == 0)
        return Probe::LineError;

    cmm::LinkReply link;
    if (cmm::ParseLinkReply(reply, &link) && link.Baud == static_cast<long>(DriverSettings.BaudRate) &&
        link.Parity == static_cast<char>(DriverSettings.Parity & 0xFF) &&
        link.DataBits == DriverSettings.DataBits && link.StopBits == DriverSettings.StopBits)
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
            DriverSettings.BaudRate = kBaudTable[speed++];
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

namespace {

void AwaitInfoReady()
{
    while (PortOpen.load() && WaitForSingleObject(InfoReadyEvent.load(), 10) != WAIT_OBJECT_0) {
    }
}

void RequestArmInfo()
{
    ResetEvent(InfoReadyEvent.load());
    if (PortOpen.load())
        SendCommand("_G", 294, 1000, OnArmInfoReply);
}

}  // namespace

int32_t ConnectArm(HWND ownerWindow)
{
    OwnerWindow = ownerWindow;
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
        // A reconnect while connected: the threads are stopped and started
        // again around the search.
        HostBusy = 1;
        for (int i = 0; i < 100 && ReplyPending.load() == 1 && PortOpen.load() &&
                        ThreadsRunning.load();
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
            RequestNextSample();
        } else {
            ResumeCommThreads();
            ShutdownLink();
        }
    } else {
        HostBusy = 0;
        // The search reads the port itself.
        SuspendCommThreads();
        SetEvent(PortFreeEvent.load());
        if (NegotiateLink()) {
            ResumeCommThreads();
            SetEvent(PortFreeEvent.load());
            RequestNextSample();
        } else {
            ResumeCommThreads();
            ShutdownLink();
        }
    }
    if (!PortOpen.load())
        return 0;
    HostBusy = 1;
    SendCommand("_G", 294, 1000, OnArmInfoReply);
    HostBusy = 0;
    WaitForSingleObject(PortFreeEvent.load(), 500);
    return PortOpen.load();
}

int32_t Open(union CmmRequest *request)
{
    HostNotify = reinterpret_cast<HostNotifyFn>(static_cast<uintptr_t>(request->Open.HelpFunction));
    TakeConfigDirectory(request->Open.ConfigDirectory);
    if (ConfigDirectoryGiven)
        LoadSettings(ConfigDirectory);
    Beeper.Current = DriverSettings.Volume;
    ResetEvent(InfoReadyEvent.load());
    return ConnectArm(reinterpret_cast<HWND>(static_cast<uintptr_t>(request->Open.OwnerWindow)));
}

int32_t Close(union CmmRequest *)
{
    DriverSettings.Volume = Beeper.Current;
    if (ConfigDirectoryGiven)
        SaveSettings(ConfigDirectory);
    HostBusy = 1;
    WaitForSingleObject(PortFreeEvent.load(), 1000);
    ResetEvent(PortFreeEvent.load());
    ReplyPending = 0;
    ShutdownLink();
    return 1;
}

int32_t SelectProbe(union CmmRequest *request)
{
    int32_t index = request->SelectProbe.Index;
    if (index < 0 || index > 3)
        return 0;
    DriverSettings.ProbeDiameter[index] =
        static_cast<float>(request->SelectProbe.Diameter / ArmInfo.UnitScale);
    if (index != ArmInfo.CurrentProbe) {
        BorrowLink();
        ArmInfo.CurrentProbe = index;
        char command[16];
        std::snprintf(command, sizeof command, "_H%d", index);
        SendCommand(command, 0, 1000, nullptr);
        HostBusy = 0;
        RequestArmInfo();
        AwaitInfoReady();
    }
    if (ConfigDirectoryGiven)
        SaveSettings(ConfigDirectory);
    return 1;
}

namespace {

int32_t SendDiagnostic(const char *command, bool awaitInfo)
{
    BorrowLink();
    SendCommand(command, 0, 0, nullptr);
    RequestArmInfo();
    HostBusy = 0;
    if (awaitInfo)
        AwaitInfoReady();
    return 1;
}

}  // namespace

int32_t SendD0(union CmmRequest *)
{
    return SendDiagnostic("_D0", false);
}

int32_t SendD1(union CmmRequest *)
{
    return SendDiagnostic("_D1", true);
}
