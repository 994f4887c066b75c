// The arm's data: the position stream (sample replies, button edges, key
// emulation, delivery to the host) and the arm information record. The
// stream registers its hooks with the link at attach; the records that
// several threads touch are publications (link/publication.h).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "include/cmmarm.h"
#include "link/publication.h"

// --- the arm information record --------------------------------------------

// Parsed from the controller's `_G` answer.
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

// The `_G` handler writes it on the thread that collected the answer (the
// receiver, or the fault logger's thread); the host's thread writes the
// current probe when it selects one. Everyone reads copies.
extern Published<ArmInfo> ArmInfoRecord;

inline ArmInfo ReadArmInfo()
{
    return ReadPublished(ArmInfoRecord);
}

template <typename Change>
void UpdateArmInfo(Change change)
{
    UpdatePublished(ArmInfoRecord, change);
}

// From the identity text, by the `_G` handler; read by the dialogs.
extern std::atomic<int32_t> ArmModelNumber;
enum AxisClassKind : int32_t {
    kAxisClassModel = 1,    // a model other than 1 whose identity is not 'I...'
    kAxisClassDefault = 2,
};
extern std::atomic<int32_t> AxisClass;  // an AxisClassKind

// The host's window, parent of the driver's boxes and dialogs: opcode 1
// writes it (host thread), detach clears it; everyone reads.
extern std::atomic<HWND> OwnerWindow;

// An open dialog that keeps working copies of the records: the `_G`
// handler posts it kArmInfoArrived after every answer, and the dialog
// copies the records on its own thread. The dialog writes, the receiver
// reads.
extern std::atomic<HWND> ArmInfoListener;
constexpr UINT kArmInfoArrived = WM_APP + 1;

// Reply handler of `_G`; runs on the receiver thread.
int32_t OnArmInfoReply(char *reply);
// The parse of `_G` alone: no fault check, no event.
int32_t ParseArmInfo(const char *reply);

// --- the position stream ---------------------------------------------------

// The last sample. The sample handler writes it (receiver, or the watchdog
// in terminal mode); the watchdog marks it stale; the `_G` handler writes
// its status. Word 20 holds SampleReadyEvent, so every copy names it.
extern Published<ArmSample> SampleRecord;

inline ArmSample ReadSample()
{
    return ReadPublished(SampleRecord);
}

template <typename Change>
void UpdateSample(Change change)
{
    UpdatePublished(SampleRecord, change);
}

HANDLE GetSampleReadyEvent();
void SetSampleReadyEvent(HANDLE event);

// Delivery: opcodes 5 and 6 write (host thread), the threads read.
enum DeliveryKind : int32_t {
    kDeliveryCopy = 1,  // each sample copied into DeliveryTarget
    kDeliveryNone = 3,
};
extern std::atomic<int32_t> DeliveryMode;  // a DeliveryKind
extern std::atomic<union CmmRequest *> DeliveryTarget;

// Buttons: the sample handler writes the edges of the last sample; the
// digitize dialog (poked by it) and the mouse read them.
extern std::atomic<int32_t> FrontPressed, BackPressed;
extern std::atomic<int32_t> PreviousFront, PreviousBack;
// The digitize dialog's window, poked on every button edge. The dialog
// writes (host thread), the sample handler reads.
extern std::atomic<HWND> DigitizeWindow;

// Key emulation: opcodes 16 and 17 write, the sample handler reads.
extern std::atomic<int32_t> KeyEmulation;
extern std::atomic<int32_t> FrontKeyCode, BackKeyCode;

// Reply handler of the poll `_F`; runs on the receiver thread.
int32_t OnSampleReply(char *reply);
// Adds mark to the sample's flags and copies it into the host's block, when
// delivery is on, in one step. Returns 0, and stops delivery, when the
// block is no longer writable memory; the caller then ends the link.
int32_t DeliverSample(uint32_t mark = 0);
// Called by a delivery in the middle of its copy into the host's block
// (CMM_SAMPLE_WRITING set, half the words written); null but in tests,
// which hold a delivery there.
extern std::atomic<void (*)()> DeliveryCopying;

// What the host's opcodes switch.
int32_t StartSampleDelivery(union CmmRequest *target);
void StopSampleDelivery();
void SetMouseEnabled(bool enabled);
void StartKeyEmulation(int32_t frontKey, int32_t backKey);
void StopKeyEmulation();

// Registers the stream's hooks with the link (at attach).
void InstallStream();
// The arm's state as a freshly attached driver holds it.
void ResetArmState();
