// Port access: opening, configuring and closing COMn, and ending the link.
#include "link/link.h"

#include "driver/state.h"

namespace {

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

}  // namespace

void ClosePort()
{
    HANDLE port = PortHandle.exchange(nullptr);
    if (port)
        CloseHandle(port);
    PortOpen = 0;
}

void ShutdownLink()
{
    ThreadsRunning = 0;
    // A suspended thread must run on to see the flag.
    if (HANDLE thread = ReceiverThread.load())
        ResumeThread(thread);
    if (HANDLE thread = WatchdogThread.load())
        ResumeThread(thread);
    if (HANDLE port = PortHandle.load()) {
        PurgeComm(port, kPurgeAll);
        DWORD mask = 0;
        // Clearing the mask ends the receiver's pending receive-event wait.
        if (GetCommMask(port, &mask) && mask != 0)
            SetCommMask(port, 0);
    }
    ClosePort();
}
