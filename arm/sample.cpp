// The position stream: each `_F` reply becomes ArmSample, button edges, key
// strokes or mouse moves, and a copy in the host's block. Runs on the
// receiver thread; the opcodes that switch it only write single words.
#include <cstring>

#include "arm/arm.h"
#include "arm/faults.h"
#include "link/link.h"
#include "mouse/mouse.h"
#include "protocol/parse.h"

namespace {

constexpr uint32_t kFaultBits = 0xFFFC;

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

}  // namespace

int32_t DeliverSample()
{
    if (DeliveryMode.load() != 1)
        return 1;
    union CmmRequest *target = DeliveryTarget.load();
    if (!target)
        return 1;
    if (!IsWritableMemory(target, sizeof(struct ArmSample))) {
        // A freed block: never written again, not even after a reconnect.
        DeliveryMode = 3;
        DeliveryTarget = nullptr;
        return 0;
    }
    std::memcpy(target, &ArmSample, sizeof(struct ArmSample));
    return 1;
}

int32_t OnSampleReply(char *reply)
{
    // A reply short of nine fields (an empty one after a receive error, a
    // cut or garbled one) is not a sample: storing it would mix new and old
    // coordinates. It is skipped; the next poll is already on its way.
    cmm::SampleReply parsed;
    if (cmm::ParseSampleReply(reply, &parsed) != 9)
        return 1;

    ArmSample.Status = parsed.Status;
    ArmSample.X = parsed.X;
    ArmSample.Y = parsed.Y;
    ArmSample.Z = parsed.Z;
    ArmSample.Value4 = parsed.Value4;
    ArmSample.Value5 = parsed.Value5;
    ArmSample.Value6 = parsed.Value6;
    ArmSample.Temperature = parsed.Temperature;
    ArmSample.Buttons[0] = static_cast<uint8_t>(parsed.Status & 2);
    ArmSample.Buttons[1] = static_cast<uint8_t>(parsed.Status & 1);
    ArmSample.Buttons[2] = 0;
    ArmSample.Buttons[3] = 0;

    if (parsed.Status & kFaultBits) {
        // Marks the record while the fault is handled; a poll that times out
        // meanwhile is delivered with this mark. The log's `_G` refreshes the
        // status, and the message reports that one.
        ArmSample.Flags |= 4;
        LogControllerFault();
        ShowControllerError(OwnerWindow.load(), ArmSample.Status);
    }

    // The button bytes as the record holds them after the fault handling.
    int32_t front = ArmSample.Buttons[0];
    int32_t back = ArmSample.Buttons[1];
    FrontPressed = front != 0 && PreviousFront.load() == 0;
    BackPressed = back != 0 && PreviousBack.load() == 0;
    PreviousFront = front;
    PreviousBack = back;
    ArmSample.Flags = 1;

    if (FrontPressed || BackPressed) {
        if (HWND dialog = DigitizeWindow.load()) {
            // Synchronous, as the dialog reads the edges while handling it;
            // bounded, so a host thread that does not pump cannot stall the
            // stream for good.
            DWORD_PTR unused;
            SendMessageTimeoutA(dialog, WM_TIMER, 0, 0, SMTO_NORMAL, 5000, &unused);
        }
    }
    if (DriverSettings.MouseEnabled != 0 && KeyEmulation.load() == 0)
        EmulateMouse(ArmSample);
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

int32_t StartDelivery(union CmmRequest *request)
{
    if (!OwnerWindow.load())
        return 0;
    DeliveryTarget = request;
    DeliveryMode = 1;
    return 1;
}

int32_t StopDelivery(union CmmRequest *)
{
    DeliveryMode = 3;
    DeliveryTarget = nullptr;
    return 1;
}

int32_t MouseOn(union CmmRequest *)
{
    DriverSettings.MouseEnabled = 1;
    return 1;
}

int32_t MouseOff(union CmmRequest *)
{
    DriverSettings.MouseEnabled = 0;
    return 1;
}

int32_t KeysOn(union CmmRequest *request)
{
    KeyEmulation = 1;
    FrontKeyCode = KeyCode(request->Keys.FrontKey);
    BackKeyCode = KeyCode(request->Keys.BackKey);
    return 1;
}

int32_t KeysOff(union CmmRequest *)
{
    KeyEmulation = 0;
    FrontKeyCode = 0;
    BackKeyCode = 0;
    return 1;
}
