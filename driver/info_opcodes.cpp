// The opcodes that read what the driver knows about the arm (3, 4) and
// change the probe in use (13), and the `_D0`/`_D1` sends (23, 24).
#include <cstring>

#include "arm/arm.h"
#include "driver/opcodes.h"

namespace {

constexpr DWORD kInfoWaitMs = 1500;

void CopyText(char (&to)[32], const char (&from)[32])
{
    std::memcpy(to, from, sizeof to - 1);
    to[sizeof to - 1] = '\0';
}

}  // namespace

int32_t GetArmInfo(union CmmRequest *request)
{
    if (!OwnerWindow.load())
        return 0;
    // A time-out is no failure: the record then holds what it holds.
    if (HANDLE ready = InfoReadyEvent.load())
        WaitForSingleObject(ready, kInfoWaitMs);
    CopyText(request->ArmInfo.Identity, ArmInfo.Identity);
    CopyText(request->ArmInfo.CalibrationDate, ArmInfo.CalibrationDate);
    request->ArmInfo.ControllerVersion = ArmInfo.ControllerVersion;
    request->ArmInfo.UnitScale = ArmInfo.UnitScale;
    return 1;
}

int32_t GetProbeTable(union CmmRequest *request)
{
    if (!OwnerWindow.load())
        return 0;
    for (int probe = 0; probe < 4; ++probe) {
        for (int axis = 0; axis < 3; ++axis)
            request->ProbeTable.Tips[probe][axis] = ArmInfo.ProbeTips[probe][axis];
        request->ProbeTable.Diameters[probe] =
            static_cast<double>(DriverSettings.ProbeDiameter[probe] * ArmInfo.UnitScale);
    }
    request->ProbeTable.CalibrationError = ArmInfo.CalibrationError;
    request->ProbeTable.CurrentProbe = ArmInfo.CurrentProbe;
    return 1;
}
