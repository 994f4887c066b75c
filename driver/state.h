// Module state of the driver: every word the host's thread, the receiver
// and watchdog threads and the dialogs share. There are no locks; words
// that several threads touch are atomics, records copied whole keep their
// byte layout. Each declaration says who writes it and who reads it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "include/cmmarm.h"

// The 88-byte settings record, stored unchanged as "cmmcfg.dat".
struct DriverSettings {
    int32_t RecordLength;        // 88 in every written file
    float ProbeDiameter[4];      // controller units
    int32_t FrontTone;           // Hz
    int32_t BackTone;            // Hz
    uint8_t MouseEnabled;        // the other three bytes of the word are kept
    uint8_t Word7Rest[3];
    int32_t MouseSpeed;
    int32_t Word9;               // carried along, read by nothing
    double Orientation[3];       // per axis class
    uint8_t MouseBackMode;       // 0 centre, 1 right button, 2 middle button
    uint8_t MouseAxisFlags;      // 1 flip h, 2 flip v, 4 swap
    uint8_t Word16Rest[2];
    uint32_t BaudRate;
    int32_t Parity;              // 'n' or 'e' in the low byte
    int32_t DataBits;
    int32_t StopBits;
    int32_t Volume;              // beeper volume, saved at close
};
static_assert(sizeof(DriverSettings) == 88, "settings file layout");
static_assert(offsetof(DriverSettings, ProbeDiameter) == 4, "word 1");
static_assert(offsetof(DriverSettings, FrontTone) == 20, "word 5");
static_assert(offsetof(DriverSettings, MouseEnabled) == 28, "word 7");
static_assert(offsetof(DriverSettings, MouseSpeed) == 32, "word 8");
static_assert(offsetof(DriverSettings, Word9) == 36, "word 9");
static_assert(offsetof(DriverSettings, Orientation) == 40, "words 10-15");
static_assert(offsetof(DriverSettings, MouseBackMode) == 64, "word 16");
static_assert(offsetof(DriverSettings, BaudRate) == 68, "word 17");
static_assert(offsetof(DriverSettings, Parity) == 72, "word 18");
static_assert(offsetof(DriverSettings, DataBits) == 76, "word 19");
static_assert(offsetof(DriverSettings, StopBits) == 80, "word 20");
static_assert(offsetof(DriverSettings, Volume) == 84, "word 21");

// The arm information record, parsed from the controller's `_G` answer.
struct ArmInfo {
    char Identity[32];
    char CalibrationDate[32];
    int32_t ControllerVersion;   // 4.61 is held as 461
    float UnitScale;
    float Further[6];
    float ProbeTips[4][3];
    int32_t CurrentProbe;
    float CalibrationError;
    int32_t EndStopWarning;
    int32_t Beeps;
    int32_t AuxSwitch;
};
static_assert(sizeof(ArmInfo) == 164, "41 words, copied whole");
static_assert(offsetof(ArmInfo, ControllerVersion) == 64, "order");
static_assert(offsetof(ArmInfo, ProbeTips) == 96, "order");
static_assert(offsetof(ArmInfo, CurrentProbe) == 144, "order");
static_assert(offsetof(ArmInfo, AuxSwitch) == 160, "order");

using ReplyHandler = int32_t (*)(char *reply);
using HostNotifyFn = void(__stdcall *)(HWND);

// Host thread (attach, open) writes; everything reads.
extern HINSTANCE ModuleInstance;
extern std::atomic<HWND> OwnerWindow;
extern std::atomic<HostNotifyFn> HostNotify;
extern char ConfigDirectory[128];    // host thread only

// Records copied whole. Host thread and dialogs write DriverSettings; the
// communication threads read single fields of it.
extern struct DriverSettings DriverSettings;
extern struct ArmInfo ArmInfo;       // written by the `_G` handler
extern struct ArmSample ArmSample;   // written by the sample handler

// Link state: the port and the pending exchange.
extern std::atomic<int32_t> PortNumber;        // n of COMn
extern std::atomic<HANDLE> PortHandle;
extern std::atomic<int32_t> PortOpen;
extern OVERLAPPED ReadOverlapped;              // event: ReadDoneEvent
extern OVERLAPPED WriteOverlapped;             // event: WriteDoneEvent

// The pending exchange. SendCommand writes it while it owns the port; the
// receiver and the watchdog read it. The fields form one record under
// PendingSerial (odd while a write is under way), so a reader never takes
// a half-written record: it copies the fields and keeps the copy only if
// the serial was even and unchanged. ReplyPending goes to 1 only after the
// record is complete; the reader that turns it back to 0 owns the exchange.
extern std::atomic<int32_t> ReplyPending;
extern std::atomic<uint32_t> PendingReplyLength;
extern std::atomic<uint32_t> ReplyTimeoutMs;
extern std::atomic<ReplyHandler> PendingReplyHandler;
extern std::atomic<char> PendingCommand[128];  // NUL-terminated, at most 127
extern std::atomic<int32_t> PendingCommandWhole; // 0: a longer text, cut
extern std::atomic<uint32_t> PendingSerial;
extern std::atomic<uint32_t> CommandSentTick;  // also the watchdog (wrap)

// HostBusy: host thread and dialogs write; the threads read.
extern std::atomic<int32_t> HostBusy;
// ThreadsRunning: ShutdownLink, detach and connect write; the threads read.
extern std::atomic<int32_t> ThreadsRunning;
// Each thread clears its own id and handle when it ends.
extern std::atomic<HANDLE> ReceiverThread, WatchdogThread;
extern std::atomic<DWORD> ReceiverThreadId, WatchdogThreadId;
extern std::atomic<int32_t> TerminalMode;      // terminal dialog writes

// Events. SampleReadyEvent lives in ArmSample's word 20, so every copy of
// the sample names it; these accessors keep that one storage.
extern std::atomic<HANDLE> PortFreeEvent, InfoReadyEvent, StatsEvent;
HANDLE GetSampleReadyEvent();
void SetSampleReadyEvent(HANDLE event);

// Delivery, buttons and key emulation: opcodes write, the receiver reads.
extern std::atomic<int32_t> DeliveryMode;                  // 1 copy, 3 none
extern std::atomic<union CmmRequest *> DeliveryTarget;
extern std::atomic<HWND> DigitizeWindow;
extern std::atomic<int32_t> FrontPressed, BackPressed;
extern std::atomic<int32_t> PreviousFront, PreviousBack;
extern std::atomic<int32_t> KeyEmulation;
extern std::atomic<int32_t> FrontKeyCode, BackKeyCode;

// Working copies of an open dialog, refreshed by every `_G` answer.
extern std::atomic<struct DriverSettings *> SettingsCopy;
extern std::atomic<struct ArmInfo *> ArmInfoCopy;
extern std::atomic<int32_t> ArmModelNumber;
extern std::atomic<int32_t> AxisClass;
extern std::atomic<HWND> ProbesWindow;

// Beeper state: set at load, before attach.
struct BeeperState {
    int32_t Lowest;
    int32_t Highest;
    std::atomic<int32_t> Current;
};
extern BeeperState Beeper;

// Start-up and shutdown. CreateDriverEvent makes one manual-reset event;
// white-box tests replace it to make a creation fail.
using EventFactory = HANDLE (*)(BOOL signalled);
extern EventFactory CreateDriverEvent;
void SetDefaults();
int32_t CreateEvents();
BOOL DriverAttach(HINSTANCE instance);
// processEnding: the process is exiting and the system has already ended
// the driver's threads, so nothing waits for them.
BOOL DriverDetach(bool processEnding = false);

// Settings file.
int32_t LoadSettings(const char *directory);
int32_t SaveSettings(const char *directory);
// The directory text of an open's block. ConfigDirectoryGiven is 1 once an
// open has named a usable directory; only then are settings loaded or saved
// on its behalf (detach included).
void TakeConfigDirectory(const char (&text)[128]);
extern std::atomic<int32_t> ConfigDirectoryGiven;
