// The arm information record: the `_G` reply parsed into ArmInfo, the
// switch flags by controller version, the model number and axis class from
// the identity text, and the refresh of an open dialog's working copies.
#include <cmath>
#include <cstring>

#include "arm/arm.h"
#include "arm/faults.h"
#include "protocol/parse.h"

namespace {

constexpr uint32_t kInfoFaultBits = 0x3F;
constexpr int32_t kFirstBitwiseSwitchVersion = 102;
constexpr int kArmInfoWorkBuffer = 456;

void ApplyArmInfo(const char *reply)
{
    char work[kArmInfoWorkBuffer] = {};
    if (reply)
        std::strncpy(work, reply, sizeof work - 1);

    cmm::ArmInfoReply parsed;
    std::memset(&parsed, 0, sizeof parsed);
    parsed.Status = ArmSample.Status;
    std::memcpy(parsed.Identity, ArmInfo.Identity, sizeof parsed.Identity);
    std::memcpy(parsed.CalibrationDate, ArmInfo.CalibrationDate, sizeof parsed.CalibrationDate);
    parsed.UnitScale = ArmInfo.UnitScale;
    std::memcpy(parsed.ProbeTips, ArmInfo.ProbeTips, sizeof parsed.ProbeTips);
    parsed.CurrentProbe = ArmInfo.CurrentProbe;
    parsed.CalibrationError = ArmInfo.CalibrationError;
    std::memcpy(parsed.Further, ArmInfo.Further, sizeof parsed.Further);
    const int kVersionToken = 7, kSwitchToken = 14;
    int tokens = cmm::ParseArmInfoReply(work, &parsed);

    ArmSample.Status = parsed.Status;
    std::memcpy(ArmInfo.Identity, parsed.Identity, sizeof ArmInfo.Identity);
    std::memcpy(ArmInfo.CalibrationDate, parsed.CalibrationDate, sizeof ArmInfo.CalibrationDate);
    // A unit scale of 0 (or one that is not a number) would turn every
    // diameter the host sets into infinity: the last good scale stays.
    if (parsed.UnitScale != 0.0f && std::isfinite(parsed.UnitScale))
        ArmInfo.UnitScale = parsed.UnitScale;
    std::memcpy(ArmInfo.ProbeTips, parsed.ProbeTips, sizeof ArmInfo.ProbeTips);
    // Readers index the probe table with it: an index outside the table is
    // not taken, the current probe stays.
    if (parsed.CurrentProbe >= 0 && parsed.CurrentProbe <= 3)
        ArmInfo.CurrentProbe = parsed.CurrentProbe;
    ArmInfo.CalibrationError = parsed.CalibrationError;
    std::memcpy(ArmInfo.Further, parsed.Further, sizeof ArmInfo.Further);

    if (tokens >= kVersionToken)
        ArmInfo.ControllerVersion = cmm::ControllerVersion(parsed.VersionNumber);
    if (tokens >= kSwitchToken) {
        int32_t flags = parsed.SwitchFlags;
        if (ArmInfo.ControllerVersion >= kFirstBitwiseSwitchVersion) {
            ArmInfo.AuxSwitch = (flags >> 15) & 1;
            ArmInfo.EndStopWarning = (flags >> 14) & 1;
            ArmInfo.Beeps = (flags >> 13) & 1;
        } else {
            ArmInfo.AuxSwitch = flags;
        }
    }

    if (struct DriverSettings *copy = SettingsCopy.load())
        std::memcpy(copy, &DriverSettings, sizeof DriverSettings);
    if (struct ArmInfo *copy = ArmInfoCopy.load())
        std::memcpy(copy, &ArmInfo, sizeof ArmInfo);

    int32_t model = ArmModelNumber;
    if (cmm::ParseModelNumber(ArmInfo.Identity, &model))
        ArmModelNumber = model;
    if (ArmModelNumber != 1 && ArmInfo.Identity[0] != 'I') {
        AxisClass = 1;
        DriverSettings.Orientation[2] = 90.0;
    } else {
        AxisClass = 2;
    }
}

}  // namespace

int32_t ParseArmInfo(const char *reply)
{
    ApplyArmInfo(reply);
    return 1;
}

int32_t OnArmInfoReply(char *reply)
{
    ApplyArmInfo(reply);
    if (ArmSample.Status & kInfoFaultBits) {
        // Bits 0 and 1 alone only mark the record: the message decodes the
        // code from bit 2 on and shows nothing for code 0.
        ArmSample.Flags |= 4;
        ShowControllerError(OwnerWindow.load(), ArmSample.Status);
    }
    SetEvent(InfoReadyEvent.load());
    return 1;
}
