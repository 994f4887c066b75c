// The opcodes that switch the stream's delivery (5, 6), the arm-controlled
// mouse (14, 15) and key emulation (16, 17); each only writes a few words.
#include "arm/arm.h"
#include "driver/opcodes.h"

int32_t StartDelivery(union CmmRequest *request)
{
    return StartSampleDelivery(request);
}

int32_t StopDelivery(union CmmRequest *)
{
    StopSampleDelivery();
    return 1;
}

int32_t MouseOn(union CmmRequest *)
{
    SetMouseEnabled(true);
    return 1;
}

int32_t MouseOff(union CmmRequest *)
{
    SetMouseEnabled(false);
    return 1;
}

int32_t KeysOn(union CmmRequest *request)
{
    StartKeyEmulation(request->Keys.FrontKey, request->Keys.BackKey);
    return 1;
}

int32_t KeysOff(union CmmRequest *)
{
    StopKeyEmulation();
    return 1;
}
