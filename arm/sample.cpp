// The position stream: each `_F` reply becomes ArmSample, button edges, key
// strokes or mouse moves, and a copy in the host's block. Runs on the
// receiver thread; the opcodes that switch it only write single words.
#include <cstring>

#include "arm/arm.h"
#include "arm/faults.h"
#include "arm/settings.h"
#include "link/link.h"
#include "mouse/mouse.h"
#include "protocol/formats.h"
#include "protocol/parse.h"

Published<ArmSample> SampleRecord;
std::atomic<int32_t> DeliveryMode;
std::atomic<union CmmRequest *> DeliveryTarget;
std::atomic<void (*)()> DeliveryCopying;
std::atomic<int32_t> FrontPressed, BackPressed;
std::atomic<int32_t> PreviousFront, PreviousBack;
std::atomic<HWND> DigitizeWindow;
std::atomic<int32_t> KeyEmulation;
std::atomic<int32_t> FrontKeyCode, BackKeyCode;

namespace {

void TypeKey(int32_t code)
{
    if (code == 0)
        return;
    keybd_event(static_cast<BYTE>(code), 0, 0, 0);
    keybd_event(static_cast<BYTE>(code), 0, KEYEVENTF_KEYUP, 0);
}

int32_t KeyCode(int32_t code)
{
    return code >= 0 && code <= 255 ? code : 0;
}

// The host may be copying the block out meanwhile: the flags word says
// CMM_SAMPLE_WRITING before the first other word changes and the sample's
// own flags only after the last, so a reader that took the flags before
// its copy sees them changed after a mixed one (CmmReadSample).
void CopyIntoHostBlock(ArmSample *target, const ArmSample &sample)
{
    auto *flags = reinterpret_cast<volatile LONG *>(&target->Flags);
    auto *to = reinterpret_cast<volatile uint32_t *>(target);
    uint32_t from[sizeof sample / 4];
    std::memcpy(from, &sample, sizeof sample);
    InterlockedExchange(flags, CMM_SAMPLE_WRITING);
    for (size_t i = 0; i < sizeof sample / 4; ++i) {
        if (i == 1)
            continue;
        if (i == 6)
            if (void (*hook)() = DeliveryCopying.load())
                hook();
        to[i] = from[i];
    }
    InterlockedExchange(flags, static_cast<LONG>(sample.Flags));
}

}  // namespace

HANDLE GetSampleReadyEvent()
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(ReadSample().SampleEvent));
}

void SetSampleReadyEvent(HANDLE event)
{
    const auto word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event));
    UpdateSample([word](ArmSample &sample) { sample.SampleEvent = word; });
}

int32_t DeliverSample(uint32_t mark)
{
    // The block is read, checked and copied into in one writer's turn, and
    // opcode 6 takes a turn after clearing it: once that returns, no copy
    // is under way and none starts. Marked and copied in the same turn: the
    // receiver and the watchdog both deliver, and a sample stored between
    // another's mark and its copy would reach the host twice, the second
    // time unmarked.
    union CmmRequest *freed = nullptr;
    UpdateSample([mark, &freed](ArmSample &sample) {
        sample.Flags |= mark;
        union CmmRequest *target =
            DeliveryMode.load() == kDeliveryCopy ? DeliveryTarget.load() : nullptr;
        if (!target)
            return;
        if (!IsWritableMemory(target, sizeof(ArmSample))) {
            freed = target;
            return;
        }
        CopyIntoHostBlock(&target->Sample, sample);
    });
    if (freed) {
        // A freed block: never written again, not even after a reconnect.
        // A new block given meanwhile keeps its delivery.
        if (DeliveryTarget.compare_exchange_strong(freed, nullptr))
            DeliveryMode = kDeliveryNone;
        return 0;
    }
    return 1;
}

int32_t OnSampleReply(char *reply)
{
    // A reply short of nine fields (an empty one after a receive error, a
    // cut or garbled one) is not a sample: storing it would mix new and old
    // coordinates. Nor is a text without one whole reply line in it, whose
    // fields would come from two replies. It is skipped; the next poll is
    // already on its way.
    char line[cmm::kSampleReplyLength + 1];
    const char *framed = cmm::FrameSampleReply(reply, line);
    cmm::SampleReply parsed;
    if (!framed)
        LineResync = 1;
    if (!framed || cmm::ParseSampleReply(framed, &parsed) != 9)
        return 1;

    const bool fault = (parsed.Status & CMM_STATUS_FAULT_BITS) != 0;
    UpdateSample([&parsed, fault](ArmSample &sample) {
        sample.Status = parsed.Status;
        sample.X = parsed.X;
        sample.Y = parsed.Y;
        sample.Z = parsed.Z;
        sample.Value4 = parsed.Value4;
        sample.Value5 = parsed.Value5;
        sample.Value6 = parsed.Value6;
        sample.Temperature = parsed.Temperature;
        sample.Buttons[0] = static_cast<uint8_t>(parsed.Status & CMM_STATUS_FRONT);
        sample.Buttons[1] = static_cast<uint8_t>(parsed.Status & CMM_STATUS_BACK);
        sample.Buttons[2] = 0;
        sample.Buttons[3] = 0;
        // Marks the record while the fault is handled; a poll that times
        // out meanwhile is delivered with this mark.
        if (fault)
            sample.Flags |= CMM_SAMPLE_FAULT;
        else
            sample.Flags = CMM_SAMPLE_STORED;
    });
    if (fault) {
        // The log's `_G` refreshes the status, and the message reports that
        // one.
        LogControllerFault();
        ShowControllerError(OwnerWindow.load(), ReadSample().Status);
        UpdateSample([](ArmSample &sample) { sample.Flags = CMM_SAMPLE_STORED; });
    }
    const ArmSample sample = ReadSample();

    // The button bytes as the record holds them after the fault handling.
    int32_t front = sample.Buttons[0];
    int32_t back = sample.Buttons[1];
    FrontPressed = front != 0 && PreviousFront.load() == 0;
    BackPressed = back != 0 && PreviousBack.load() == 0;
    PreviousFront = front;
    PreviousBack = back;

    if (FrontPressed || BackPressed) {
        if (HWND dialog = DigitizeWindow.load()) {
            // Synchronous, as the dialog reads the edges while handling it;
            // bounded, so a host thread that does not pump cannot stall the
            // stream for good.
            DWORD_PTR unused;
            SendMessageTimeoutA(dialog, WM_TIMER, 0, 0, SMTO_NORMAL, 5000, &unused);
        }
    }
    if (KeyEmulation.load() == 0) {
        const DriverSettings settings = ReadSettings();
        if (settings.MouseEnabled != 0) {
            const ArmInfo info = ReadArmInfo();
            MouseSetup setup;
            setup.UnitScale = info.UnitScale;
            setup.ZUp = info.Identity[0] == 'S' && info.Identity[1] == 'A';
            setup.Speed = settings.MouseSpeed;
            setup.BackMode = settings.MouseBackMode;
            setup.AxisFlags = settings.MouseAxisFlags;
            setup.BackPressed = BackPressed.load() != 0;
            EmulateMouse(sample, setup);
        }
    }
    if (KeyEmulation.load() == 1) {
        if (FrontPressed)
            TypeKey(FrontKeyCode);
        if (BackPressed)
            TypeKey(BackKeyCode);
    }
    // A block the host freed is a fault in its memory: the link ends, as it
    // does for the watchdog's delivery.
    if (!DeliverSample()) {
        ShutdownLink();
        return 1;
    }
    SetEvent(GetSampleReadyEvent());
    return 1;
}

int32_t StartSampleDelivery(union CmmRequest *target)
{
    if (!OwnerWindow.load())
        return 0;
    DeliveryTarget = target;
    DeliveryMode = kDeliveryCopy;
    return 1;
}

void StopSampleDelivery()
{
    DeliveryMode = kDeliveryNone;
    DeliveryTarget = nullptr;
    // The host may free its block once this returns: a copy under way ends
    // first.
    PassPublished(SampleRecord);
}

void SetMouseEnabled(bool enabled)
{
    UpdateSettings([enabled](DriverSettings &settings) { settings.MouseEnabled = enabled ? 1 : 0; });
}

void StartKeyEmulation(int32_t frontKey, int32_t backKey)
{
    KeyEmulation = 1;
    FrontKeyCode = KeyCode(frontKey);
    BackKeyCode = KeyCode(backKey);
}

void StopKeyEmulation()
{
    KeyEmulation = 0;
    FrontKeyCode = 0;
    BackKeyCode = 0;
}

void ResetArmState()
{
    Publish(SampleRecord, ArmSample{});
    ArmInfo info = {};
    info.UnitScale = 1.0f;
    Publish(ArmInfoRecord, info);
    DeliveryTarget = nullptr;
    OwnerWindow = nullptr;
    DigitizeWindow = nullptr;
    FrontPressed = 0;
    BackPressed = 0;
    PreviousFront = 0;
    PreviousBack = 0;
    KeyEmulation = 0;
    FrontKeyCode = 0;
    BackKeyCode = 0;
    DeliveryMode = kDeliveryNone;
    ArmModelNumber = 1;
    AxisClass = kAxisClassDefault;
}
