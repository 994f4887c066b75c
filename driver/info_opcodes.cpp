// The opcodes that read what the driver knows about the arm (3, 4) and
// change the probe in use (13), and the `_D0`/`_D1` sends (23, 24). Every
// exchange goes through the host exchange.
#include <cstdio>
#include <cstring>

#include "arm/arm.h"
#include "arm/settings.h"
#include "driver/opcodes.h"
#include "link/exchange.h"
#include "protocol/commands.h"

namespace {

// How long an opcode waits for the arm information of the connection (a
// time-out is no failure: the record then holds what it holds).
constexpr DWORD kInfoWaitMs = 1500;

void AwaitConnectionInfo()
{
    if (HANDLE ready = InfoReadyEvent.load())
        WaitForSingleObject(ready, kInfoWaitMs);
}

void CopyText(char (&to)[32], const char (&from)[32])
{
    std::memcpy(to, from, sizeof to - 1);
    to[sizeof to - 1] = '\0';
}

int32_t SendDiagnostic(cmm::Command command, AfterExchange after)
{
    const cmm::CommandEntry &entry = cmm::Entry(command);
    HostExchange({entry.Format, entry.ReplyLength, entry.TimeoutMs, nullptr}, after);
    return 1;
}

}  // namespace

int32_t GetArmInfo(union CmmRequest *request)
{
    if (!OwnerWindow.load())
        return 0;
    AwaitConnectionInfo();
    const ArmInfo info = ReadArmInfo();
    CopyText(request->ArmInfo.Identity, info.Identity);
    CopyText(request->ArmInfo.CalibrationDate, info.CalibrationDate);
    request->ArmInfo.ControllerVersion = info.ControllerVersion;
    request->ArmInfo.UnitScale = info.UnitScale;
    return 1;
}

int32_t GetProbeTable(union CmmRequest *request)
{
    if (!OwnerWindow.load())
        return 0;
    const ArmInfo info = ReadArmInfo();
    const DriverSettings settings = ReadSettings();
    for (int probe = 0; probe < 4; ++probe) {
        for (int axis = 0; axis < 3; ++axis)
            request->ProbeTable.Tips[probe][axis] = info.ProbeTips[probe][axis];
        request->ProbeTable.Diameters[probe] =
            static_cast<double>(settings.ProbeDiameter[probe] * info.UnitScale);
    }
    request->ProbeTable.CalibrationError = info.CalibrationError;
    request->ProbeTable.CurrentProbe = info.CurrentProbe;
    return 1;
}

int32_t SelectProbe(union CmmRequest *request)
{
    int32_t index = request->SelectProbe.Index;
    if (index < 0 || index > 3)
        return 0;
    // Right after an open the `_G` answer may not have been parsed yet: the
    // unit scale and the current probe would be the empty record's.
    AwaitConnectionInfo();
    const ArmInfo info = ReadArmInfo();
    const float diameter = static_cast<float>(request->SelectProbe.Diameter / info.UnitScale);
    UpdateSettings([index, diameter](DriverSettings &settings) {
        settings.ProbeDiameter[index] = diameter;
    });
    if (index != info.CurrentProbe) {
        UpdateArmInfo([index](ArmInfo &record) { record.CurrentProbe = index; });
        const cmm::CommandEntry &select = cmm::Entry(cmm::Command::SelectProbe);
        char command[16];
        std::snprintf(command, sizeof command, select.Format, static_cast<int>(index));
        HostExchange({command, select.ReplyLength, select.TimeoutMs, nullptr},
                     AfterExchange::RefreshInfoAwaited);
    }
    SaveSettingsIfGiven();
    return 1;
}

int32_t SendD0(union CmmRequest *)
{
    return SendDiagnostic(cmm::Command::D0, AfterExchange::RefreshInfo);
}

int32_t SendD1(union CmmRequest *)
{
    return SendDiagnostic(cmm::Command::D1, AfterExchange::RefreshInfoAwaited);
}
