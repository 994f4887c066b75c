// Definitions of the module state and the attach defaults. SetDefaults is
// the one place that says what a freshly attached driver holds.
#include "driver/state.h"

#include <cstring>

#include "arm/beeper.h"

// Gives the driver's shared words their storage and sets the values they start from. DriverAttach
// calls SetDefaults before CreateEvents and CreateLinkEvents, and that order matters: SetDefaults
// overwrites handles with null without closing them, so events made earlier would be lost.
// Whatever SetDefaults leaves out, such as PendingSerial or the dialog copies, keeps its value
// from load or from its last writer.
HINSTANCE ModuleInstance;
std::atomic<HWND> OwnerWindow;
std::atomic<HostNotifyFn> HostNotify;  // zero at load, kept by SetDefaults
char ConfigDirectory[128];
std::atomic<int32_t> ConfigDirectoryGiven;

struct DriverSettings DriverSettings;
struct ArmInfo ArmInfo;
struct ArmSample ArmSample;

std::atomic<int32_t> PortNumber;
std::atomic<HANDLE> PortHandle;
std::atomic<int32_t> PortOpen;
OVERLAPPED ReadOverlapped;
OVERLAPPED WriteOverlapped;
std::atomic<int32_t> ReplyPending;
std::atomic<uint32_t> PendingReplyLength;
std::atomic<uint32_t> ReplyTimeoutMs;
std::atomic<ReplyHandler> PendingReplyHandler;
std::atomic<char> PendingCommand[128];
std::atomic<int32_t> PendingCommandWhole;
std::atomic<uint32_t> PendingSerial;  // never reset: readers compare it
std::atomic<uint32_t> CommandSentTick;
std::atomic<int32_t> HostBusy;
std::atomic<int32_t> ThreadsRunning;
std::atomic<HANDLE> ReceiverThread, WatchdogThread;
std::atomic<DWORD> ReceiverThreadId, WatchdogThreadId;
std::atomic<int32_t> TerminalMode;  // zero at load, kept by SetDefaults

// Atomic so that CloseEvent can swap in null before closing: of two callers only one gets the
// handle.
std::atomic<HANDLE> PortFreeEvent, InfoReadyEvent, StatsEvent;

std::atomic<int32_t> DeliveryMode;
std::atomic<union CmmRequest *> DeliveryTarget;
std::atomic<HWND> DigitizeWindow;
std::atomic<int32_t> FrontPressed, BackPressed;
std::atomic<int32_t> PreviousFront, PreviousBack;
std::atomic<int32_t> KeyEmulation;
std::atomic<int32_t> FrontKeyCode, BackKeyCode;

// Zero at load and not written at attach.
std::atomic<struct DriverSettings *> SettingsCopy;
std::atomic<struct ArmInfo *> ArmInfoCopy;
std::atomic<HWND> ProbesWindow;

std::atomic<int32_t> ArmModelNumber;
std::atomic<int32_t> AxisClass;

// Volume range 0 to 31, starting at 1. SetDefaults passes Current on instead of resetting it.
BeeperState Beeper = {0, 31, {1}};

HANDLE GetSampleReadyEvent()
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(ArmSample.SampleEvent));
}

// Keeps the low 32 bits, which is the whole handle in the 32-bit DLL. The previous handle is
// overwritten, not closed, so CloseSampleReadyEvent fetches and closes it first.
void SetSampleReadyEvent(HANDLE event)
{
    ArmSample.SampleEvent = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event));
}

void SetDefaults()
{
    std::memset(&DriverSettings, 0, sizeof DriverSettings);
    std::memset(&ArmInfo, 0, sizeof ArmInfo);
    // Also clears the sample-ready event, whose handle lives inside this record.
    std::memset(&ArmSample, 0, sizeof ArmSample);
    std::memset(&ReadOverlapped, 0, sizeof ReadOverlapped);
    std::memset(&WriteOverlapped, 0, sizeof WriteOverlapped);
    std::memset(ConfigDirectory, 0, sizeof ConfigDirectory);
    for (std::atomic<char> &c : PendingCommand)
        c = 0;
    // The empty command text counts as whole; 0 would mark it as cut.
    PendingCommandWhole = 1;
    ConfigDirectoryGiven = 0;

    PortHandle = nullptr;
    ReceiverThread = nullptr;
    WatchdogThread = nullptr;
    ReceiverThreadId = 0;
    WatchdogThreadId = 0;
    PortFreeEvent = nullptr;
    InfoReadyEvent = nullptr;
    StatsEvent = nullptr;
    OwnerWindow = nullptr;
    DeliveryTarget = nullptr;
    DigitizeWindow = nullptr;
    PortOpen = 0;
    ReplyPending = 0;
    PendingReplyLength = 0;
    PendingReplyHandler = nullptr;
    CommandSentTick = 0;
    HostBusy = 0;
    FrontPressed = 0;
    BackPressed = 0;
    PreviousFront = 0;
    PreviousBack = 0;
    KeyEmulation = 0;
    FrontKeyCode = 0;
    BackKeyCode = 0;

    ThreadsRunning = 1;
    PortNumber = 1;
    // "None" is 3, so zeroing this word would not switch delivery off.
    DeliveryMode = 3;
    ReplyTimeoutMs = 1000;
    ArmModelNumber = 1;
    AxisClass = 2;
    // Has to follow the memset of ArmInfo, which leaves the scale at 0.
    ArmInfo.UnitScale = 1.0f;

    // These values stand unless LoadSettings reads a full record whose length word is 88; a
    // missing or short file leaves them alone. RecordLength stays 0 here because SaveSettings
    // fills it in before writing.
    DriverSettings.FrontTone = 300;
    DriverSettings.BackTone = 600;
    DriverSettings.MouseSpeed = 500;
    DriverSettings.BaudRate = 9600;
    DriverSettings.Parity = 'n';
    DriverSettings.DataBits = 8;
    DriverSettings.StopBits = 1;

    // No port and no events yet: nothing is sent, only the two pauses pass.
    SetVolume(Beeper, Beeper.Current);
}
