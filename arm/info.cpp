// The arm information record: the `_G` reply parsed into ArmInfo, the
// switch flags by controller version, the model number and axis class from
// the identity text, and the word to an open dialog that its working
// copies are due for a refresh.
#include <cmath>
#include <cstring>

#include "arm/arm.h"
#include "arm/faults.h"
#include "arm/settings.h"
#include "link/link.h"
#include "protocol/formats.h"
#include "protocol/parse.h"

Published<ArmInfo> ArmInfoRecord;
std::atomic<int32_t> ArmModelNumber;
std::atomic<int32_t> AxisClass;
std::atomic<HWND> OwnerWindow;
std::atomic<HWND> ArmInfoListener;

namespace {

constexpr uint32_t kInfoFaultBits = 0x3F;
constexpr int kArmInfoWorkBuffer = cmm::kArmInfoTextMax + 1;
// The orientation value that an answer of axis class kAxisClassModel sets.
constexpr int kModelOrientation = 2;

void ApplyArmInfo(const char *reply)
{
    char work[kArmInfoWorkBuffer] = {};
    if (reply)
        std::strncpy(work, reply, sizeof work - 1);

    // The parse runs on the record while the writer's turn is held, so a
    // probe the host selects meanwhile is not lost.
    uint32_t status = ReadSample().Status;
    ArmInfo info;
    UpdateArmInfo([&work, &status, &info](ArmInfo &record) {
        cmm::ArmInfoReply parsed;
        std::memset(&parsed, 0, sizeof parsed);
        parsed.Status = status;
        std::memcpy(parsed.Identity, record.Identity, sizeof parsed.Identity);
        std::memcpy(parsed.CalibrationDate, record.CalibrationDate, sizeof parsed.CalibrationDate);
        parsed.UnitScale = record.UnitScale;
        std::memcpy(parsed.ProbeTips, record.ProbeTips, sizeof parsed.ProbeTips);
        parsed.CurrentProbe = record.CurrentProbe;
        parsed.CalibrationError = record.CalibrationError;
        std::memcpy(parsed.Further, record.Further, sizeof parsed.Further);
        const int kVersionToken = 7, kSwitchToken = 14;
        int tokens = cmm::ParseArmInfoReply(work, &parsed);

        status = parsed.Status;
        std::memcpy(record.Identity, parsed.Identity, sizeof record.Identity);
        std::memcpy(record.CalibrationDate, parsed.CalibrationDate, sizeof record.CalibrationDate);
        // A unit scale of 0 (or one that is not a number) would turn every
        // diameter the host sets into infinity: the last good scale stays.
        if (parsed.UnitScale != 0.0f && std::isfinite(parsed.UnitScale))
            record.UnitScale = parsed.UnitScale;
        std::memcpy(record.ProbeTips, parsed.ProbeTips, sizeof record.ProbeTips);
        // Readers index the probe table with it: an index outside the table
        // is not taken, the current probe stays.
        if (parsed.CurrentProbe >= 0 && parsed.CurrentProbe <= 3)
            record.CurrentProbe = parsed.CurrentProbe;
        record.CalibrationError = parsed.CalibrationError;
        std::memcpy(record.Further, parsed.Further, sizeof record.Further);

        if (tokens >= kVersionToken)
            record.ControllerVersion = cmm::ControllerVersion(parsed.VersionNumber);
        if (tokens >= kSwitchToken) {
            int32_t flags = parsed.SwitchFlags;
            if (record.ControllerVersion >= cmm::kFirstBitwiseSwitchVersion) {
                record.AuxSwitch = (flags & cmm::kSwitchAux) != 0;
                record.EndStopWarning = (flags & cmm::kSwitchEndStop) != 0;
                record.Beeps = (flags & cmm::kSwitchBeeps) != 0;
            } else {
                record.AuxSwitch = flags;
            }
        }
        info = record;
    });
    UpdateSample([status](ArmSample &sample) { sample.Status = status; });

    int32_t model = ArmModelNumber;
    if (cmm::ParseModelNumber(info.Identity, &model))
        ArmModelNumber = model;
    if (ArmModelNumber != 1 && info.Identity[0] != 'I') {
        AxisClass = kAxisClassModel;
        UpdateSettings([](DriverSettings &settings) { settings.Orientation[kModelOrientation] = 90.0; });
    } else {
        AxisClass = kAxisClassDefault;
    }
    // An open dialog copies the new state on its own thread.
    if (HWND listener = ArmInfoListener.load())
        PostMessageA(listener, kArmInfoArrived, 0, 0);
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
    const uint32_t status = ReadSample().Status;
    if (status & kInfoFaultBits) {
        // Bits 0 and 1 alone only mark the record: the message decodes the
        // code from bit 2 on and shows nothing for code 0.
        UpdateSample([](ArmSample &sample) { sample.Flags |= CMM_SAMPLE_FAULT; });
        ShowControllerError(OwnerWindow.load(), status);
    }
    SetEvent(InfoReadyEvent.load());
    return 1;
}
