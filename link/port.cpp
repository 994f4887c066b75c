// Port access: opening and configuring COMn, reads of what is already
// queued, bounded overlapped writes, and ending the link. Every call on the
// port goes through Comm, so a test can stand in for the port.
#include <cstdio>
#include <initializer_list>

#include "include/cmmarm.h"
#include "link/link.h"

const PortCalls Win32Comm = {
    ::CreateFileA,   ::GetCommState,  ::SetCommState, ::SetCommTimeouts, ::SetupComm,
    ::SetCommMask,   ::GetCommMask,   ::WaitCommEvent, ::ClearCommError, ::PurgeComm,
    ::ReadFile,      ::WriteFile,     ::GetOverlappedResult, ::FlushFileBuffers,
    ::CancelIo,      ::CancelIoEx,
};
PortCalls Comm = Win32Comm;

namespace {

constexpr DWORD kQueueBytes = 4096;
constexpr DWORD kReadWaitMs = 1000;
constexpr DWORD kWriteWaitMs = 2000;
constexpr int kRxPolls = 500;

// Runs start (a ReadFile or WriteFile on io) with io's event marked.
template <typename Start>
BOOL WithoutCompletionPacket(OVERLAPPED &io, Start start)
{
    const HANDLE event = io.hEvent;
    io.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(event) | 1);
    const BOOL done = start();
    const DWORD error = GetLastError();
    io.hEvent = event;
    SetLastError(error);
    return done;
}

}  // namespace

BOOL StartRead(HANDLE port, void *buffer, DWORD length, DWORD *count, OVERLAPPED &io)
{
    return WithoutCompletionPacket(io, [&] { return Comm.ReadFile(port, buffer, length, count, &io); });
}

BOOL StartWrite(HANDLE port, const void *buffer, DWORD length, DWORD *count, OVERLAPPED &io)
{
    return WithoutCompletionPacket(io, [&] { return Comm.WriteFile(port, buffer, length, count, &io); });
}

namespace {

// The claim on the open port (CMM_PORT_CLAIM), and the number it names:
// taken by OpenPort, given up with the port's handle by ClosePort. Written
// by whoever opens or closes the port (host thread, the watchdog's reopen,
// a thread that shuts the link down).
std::atomic<HANDLE> PortClaim;
std::atomic<int32_t> ClaimedPort;

void ReleasePortClaim()
{
    if (HANDLE claim = PortClaim.exchange(nullptr))
        CloseHandle(claim);
}

// Wine opens a serial port for any number of programs whatever the share
// mode asked: the claim, a named mutex, keeps a second driver off it. A
// claim this driver holds already (a reopen of the same port) is kept.
// False, with ERROR_ACCESS_DENIED as Windows gives for a port in use,
// when another driver holds it.
bool ClaimPort(int32_t number)
{
    if (PortClaim.load() && ClaimedPort.load() == number)
        return true;
    ReleasePortClaim();
    char name[32];
    std::snprintf(name, sizeof name, CMM_PORT_CLAIM, static_cast<int>(number));
    HANDLE claim = CreateMutexA(nullptr, FALSE, name);
    if (claim && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(claim);
        LINK_TRACE("COM%d is held by another driver", static_cast<int>(number));
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Without a mutex (no resources left) the port is opened all the same:
    // on Windows the open alone keeps others off it.
    PortClaim = claim;
    ClaimedPort = number;
    return true;
}

}  // namespace

int32_t OpenPort()
{
    const int32_t number = PortNumber.load();
    char name[32] = {};
    std::snprintf(name, sizeof name, "COM%u", static_cast<unsigned>(number));
    // A handle left from an earlier open is closed first, never dropped: the
    // port is opened for this driver's sole use, and on Windows the old
    // handle would keep even this driver off it.
    if (HANDLE previous = PortHandle.exchange(nullptr))
        CloseHandle(previous);
    if (!ClaimPort(number)) {
        LINK_TRACE("open %s failed (%lu)", name, GetLastError());
        return 0;
    }
    HANDLE port = Comm.CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        ReleasePortClaim();
        LINK_TRACE("open %s failed (%lu)", name, error);
        SetLastError(error);
        return 0;
    }
    PortHandle = port;
    Comm.SetCommMask(port, EV_RXCHAR);
    Comm.SetupComm(port, kQueueBytes, kQueueBytes);
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = 50;
    timeouts.ReadTotalTimeoutMultiplier = 1000;
    timeouts.ReadTotalTimeoutConstant = 1000;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 3000;
    Comm.SetCommTimeouts(port, &timeouts);
    Comm.PurgeComm(port, kPurgeAll);
    PortOpen = ApplyPortSettings();
    LINK_TRACE("open %s at %lu", name, static_cast<unsigned long>(LineRate.load()));
    // A receiver waiting for a port looks at once.
    if (HANDLE event = ReceiverWakeEvent.load())
        SetEvent(event);
    return PortOpen;
}

void BuildLineSettings(DCB &dcb)
{
    // One copy: the watchdog's reopen runs while the host may change the line.
    const LinkSettings line = ReadLineSettings();
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = line.BaudRate;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonLim = 100;
    dcb.XoffLim = 100;
    dcb.ByteSize = static_cast<BYTE>(line.DataBits);
    dcb.Parity = static_cast<char>(line.Parity & 0xFF) == kParityEven ? EVENPARITY : NOPARITY;
    dcb.StopBits = ONESTOPBIT;  // the stored stop bits are only compared, never applied
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    dcb.EvtChar = 10;
}

int32_t ApplyPortSettings()
{
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    HANDLE port = PortHandle.load();
    Comm.GetCommState(port, &dcb);
    BuildLineSettings(dcb);
    // Its result is not examined: the port counts as open once it opened.
    Comm.SetCommState(port, &dcb);
    LineRate = dcb.BaudRate;
    return 1;
}

uint32_t QueuedRxBytes(DWORD *errors)
{
    HANDLE port = PortHandle.load();
    DWORD lineErrors = 0;
    COMSTAT status = {};
    if (!port || !Comm.ClearCommError(port, &lineErrors, &status)) {
        if (errors)
            *errors = 0;
        return 0;
    }
    if (errors)
        *errors = lineErrors;
    return status.cbInQue;
}

uint32_t ReadPort(void *buffer, uint32_t maxBytes)
{
    HANDLE port = PortHandle.load();
    if (!port)
        return 0;
    DWORD errors = 0;
    uint32_t queued = QueuedRxBytes(&errors);
    // The error is cleared by that call; the bytes stay for the next purge.
    if (errors) {
        LINK_TRACE("line error 0x%lx, %u bytes left queued", errors, queued);
        return 0;
    }
    DWORD wanted = queued < maxBytes ? queued : maxBytes;
    if (wanted == 0)
        return 0;
    DWORD count = 0;
    if (StartRead(port, buffer, wanted, &count, ReadOverlapped))
        return count;
    if (GetLastError() != ERROR_IO_PENDING)
        return 0;
    if (WaitForSingleObject(ReadOverlapped.hEvent, kReadWaitMs) != WAIT_OBJECT_0)
        return 0;
    count = 0;
    if (!Comm.GetOverlappedResult(port, &ReadOverlapped, &count, FALSE))
        return 0;
    return count;
}

uint32_t WritePort(const void *buffer, uint32_t length)
{
    HANDLE port = PortHandle.load();
    if (!port)
        return 0;
    DWORD count = 0;
    if (StartWrite(port, buffer, length, &count, WriteOverlapped))
        return count;
    if (GetLastError() != ERROR_IO_PENDING)
        return count;
    if (WaitForSingleObject(WriteOverlapped.hEvent, kWriteWaitMs) != WAIT_OBJECT_0)
        return 0;
    if (!PortHandle.load())
        return count;
    if (!Comm.GetOverlappedResult(port, &WriteOverlapped, &count, FALSE))
        return 0;
    return count;
}

void WaitForRxBytes(uint32_t count)
{
    uint32_t queued = QueuedRxBytes();
    for (int i = 0; i < kRxPolls; ++i) {
        Sleep(1);
        if (queued >= count)
            return;
        queued = QueuedRxBytes();
    }
}

bool PortGone(HANDLE port)
{
    if (!port)
        return false;
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (Comm.GetCommState(port, &dcb))
        return false;
    switch (GetLastError()) {
    case ERROR_NOT_READY:             // what Wine answers for a vanished tty
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_ACCESS_DENIED:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED:  // what a removed USB adapter answers
    case ERROR_DEVICE_REMOVED:
        return true;
    default:
        return false;
    }
}

void ReportPortLost()
{
    if (PortLost.exchange(1) == 0)
        LINK_WARN("COM%u: the port has gone; reopening it when it is back",
                  static_cast<unsigned>(PortNumber.load()));
    if (HANDLE event = WatchdogWakeEvent.load())
        SetEvent(event);
}

int32_t ReopenLostPort()
{
    if (HANDLE dead = PortHandle.load()) {
        if (!PortGone(dead))
            return 1;  // it answers again: nothing to reopen
        // Ends a receive-event wait pending on it; OpenPort closes it.
        Comm.CancelIoEx(dead, nullptr);
    }
    if (!OpenPort())
        return 0;  // still away; the dead handle is closed now
    LINK_WARN("COM%u: back, reopened at %lu", static_cast<unsigned>(PortNumber.load()),
              static_cast<unsigned long>(LineRate.load()));
    return 1;
}

void ClosePort()
{
    HANDLE port = PortHandle.exchange(nullptr);
    if (port)
        CloseHandle(port);
    ReleasePortClaim();
    PortOpen = 0;
}

void ShutdownLink()
{
    ThreadsRunning = 0;
    PortLost = 0;
    // A parked thread sees the flag within its slice; the wakes below end
    // every other wait of the threads.
    if (HANDLE port = PortHandle.load()) {
        Comm.PurgeComm(port, kPurgeAll);
        DWORD mask = 0;
        // Clearing the mask ends the receiver's pending receive-event wait.
        if (Comm.GetCommMask(port, &mask) && mask != 0)
            Comm.SetCommMask(port, 0);
    }
    ClosePort();
    for (const std::atomic<HANDLE> *wake : {&ReceiverWakeEvent, &WatchdogWakeEvent})
        if (HANDLE event = wake->load())
            SetEvent(event);
    LINK_TRACE("link shut down");
}
