// Attach and detach: the events, and the order in which a detach stops the
// threads and releases what the driver holds.
#include "driver/driver.h"

#include "arm/arm.h"
#include "arm/beeper.h"
#include "arm/settings.h"
#include "dialogs/runner.h"
#include "dialogs/statistics.h"
#include "driver/opcodes.h"
#include "link/link.h"

namespace {

HANDLE CreateManualResetEvent(BOOL signalled)
{
    return CreateEventA(nullptr, TRUE, signalled, nullptr);
}

// Stores each handle the moment it exists, so a failure can release it.
bool CreateInto(std::atomic<HANDLE> &slot, BOOL signalled)
{
    slot = CreateDriverEvent(signalled);
    return slot.load() != nullptr;
}

bool CreateInto(HANDLE &slot, BOOL signalled)
{
    slot = CreateDriverEvent(signalled);
    return slot != nullptr;
}

void CloseEvent(std::atomic<HANDLE> &slot)
{
    HANDLE event = slot.exchange(nullptr);
    if (event)
        CloseHandle(event);
}

void CloseEvent(HANDLE &slot)
{
    if (slot)
        CloseHandle(slot);
    slot = nullptr;
}

void CloseSampleReadyEvent()
{
    HANDLE event = GetSampleReadyEvent();
    CloseEvent(event);
    SetSampleReadyEvent(nullptr);
}

}  // namespace

EventFactory CreateDriverEvent = CreateManualResetEvent;

void SetDefaults()
{
    ResetLinkState();
    ResetSettings();
    ResetArmState();
    // No port and no events yet: nothing is sent, only the two pauses pass.
    SetVolume(Beeper, Beeper.Current);
}

int32_t CreateEvents()
{
    HANDLE sampleReady = nullptr;
    bool ok = CreateInto(ReadOverlapped.hEvent, FALSE) &&
              CreateInto(WriteOverlapped.hEvent, FALSE) &&
              CreateInto(PortFreeEvent, TRUE) &&
              CreateInto(InfoReadyEvent, FALSE) &&
              CreateInto(sampleReady, FALSE);
    SetSampleReadyEvent(sampleReady);
    if (!ok) {
        CloseEvent(ReadOverlapped.hEvent);
        CloseEvent(WriteOverlapped.hEvent);
        CloseEvent(PortFreeEvent);
        CloseEvent(InfoReadyEvent);
        CloseSampleReadyEvent();
        return 0;
    }
    // Without it only the statistics dialog loses its signal.
    CreateInto(StatsEvent, FALSE);
    return 1;
}

BOOL DriverAttach(HINSTANCE instance)
{
    ModuleInstance = instance;
    InstallStream();
    DialogHelp = CallHostNotify;
    SetDefaults();
    CreateEvents();
    CreateLinkEvents();
    LocateDriverCode();
    return TRUE;
}

BOOL DriverDetach(bool processEnding)
{
    HostBusy = 1;
    ThreadsRunning = 0;
    // Only an open names the directory; saving without one would overwrite
    // "\cmmcfg.dat" at the root of the current drive, a file never read.
    // At the end of the process a thread the system ended inside a record
    // left it half-written for good: it is neither saved nor waited for.
    if (!processEnding || (!WriterInside(SettingsRecord) && !WriterInside(LineRecord)))
        SaveSettingsIfGiven();
    // ShutdownLink first ends the receiver's pending wait and wakes both
    // threads; then no driver thread may still run when the code goes.
    ShutdownLink();
    AwaitCommThreadsGone(processEnding);

    CloseEvent(InfoReadyEvent);
    OwnerWindow = nullptr;
    DeliveryTarget = nullptr;
    CloseEvent(PortFreeEvent);
    CloseEvent(ReadOverlapped.hEvent);
    CloseEvent(WriteOverlapped.hEvent);
    if (!processEnding || !WriterInside(SampleRecord))
        CloseSampleReadyEvent();
    CloseEvent(StatsEvent);
    CloseLinkEvents();
    return TRUE;
}
