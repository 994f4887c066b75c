// The driver as cmmserver hosts it: loaded and called as cmmhost calls it
// (cmmarm.h and CmmSpecific only), on the server's one thread, and the arm
// as the session sees it: the last fresh sample, the probe table.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

#include "host/dll_host.h"
#include "include/cmmarm.h"
#include "server/session.h"

// The driver, loaded and called as cmmhost calls it, and the arm as the
// session sees it: the last fresh sample, the probe table.
class Driver : public ipp::Arm {
public:
    ~Driver() override
    {
        Close();
        if (module_)
            FreeLibrary(module_);
    }

    // The delivery stopped and the link closed; the driver saves its
    // settings as it closes.
    void Close()
    {
        if (delivering_)
            Call(CMM_STOP_DELIVERY);
        if (opened_)
            Call(CMM_CLOSE);
        delivering_ = opened_ = false;
    }

    bool Load(const std::string &path)
    {
        entry_ = LoadCmmSpecific(path, "cmmserver", &module_);
        return entry_ != nullptr;
    }

    int32_t Call(int32_t opcode, CmmRequest *request = nullptr)
    {
        return CallCmm(entry_, opcode, request);
    }

    // Opcode 1, the arm's information and the delivery; false: no arm.
    bool Open(HWND window, const std::string &directory)
    {
        CmmRequest request;
        std::memset(&request, 0, sizeof request);
        request.Open.OwnerWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
        std::strncpy(request.Open.ConfigDirectory, directory.c_str(), sizeof request.Open.ConfigDirectory - 1);
        opened_ = Call(CMM_OPEN, &request) == 1;
        if (!opened_)
            return false;
        std::memset(&info_, 0, sizeof info_);
        Call(CMM_GET_ARM_INFO, &info_);
        ReadProbeTable();
        std::memset(&block_, 0, sizeof block_);
        delivering_ = Call(CMM_START_DELIVERY, &block_) == 1;
        return delivering_;
    }

    const CmmRequest &Info() const { return info_; }
    // The sample event once the first delivery brought it.
    HANDLE SampleEvent() const
    {
        return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(block_.Sample.SampleEvent));
    }
    // The block's sample whole, as the driver last wrote it; clears the
    // flags so that the next stale copy shows as one. False while the
    // driver's thread is held in the middle of its copy.
    bool Take(ArmSample *s) { return CmmReadSample(&block_.Sample, s) >= 0; }

    void SetFresh(const ArmSample &s, bool fresh)
    {
        fresh_ = fresh;
        if (fresh) {
            last_.X = s.X;
            last_.Y = s.Y;
            last_.Z = s.Z;
            last_.Phi = s.Value4;
            last_.Theta = s.Value5;
        }
    }

    // The probe in use as the driver last said; true when it changed.
    bool ReadProbeTable()
    {
        const int before = table_.ProbeTable.CurrentProbe;
        std::memset(&table_, 0, sizeof table_);
        if (Call(CMM_GET_PROBE_TABLE, &table_) != 1)
            table_.ProbeTable.CurrentProbe = before;
        return table_.ProbeTable.CurrentProbe != before;
    }

    // ipp::Arm
    bool Position(ipp::Reading *reading) override
    {
        if (fresh_)
            *reading = last_;
        return fresh_;
    }
    int CurrentProbe() override
    {
        const int p = table_.ProbeTable.CurrentProbe;
        return p >= 0 && p < 4 ? p : 0;
    }
    double RadiusMm(int probe) override
    {
        // The table's diameters are in the user's units: the controller's
        // (millimetres) times the unit scale.
        const double scale = UnitScale();
        return table_.ProbeTable.Diameters[probe & 3] / scale / 2;
    }
    csy::Vec3 TipOffset(int probe) override
    {
        const double *t = table_.ProbeTable.Tips[probe & 3];
        return {t[0], t[1], t[2]};
    }
    bool SelectProbe(int probe, double radiusMm) override
    {
        const bool ok = Select(probe, radiusMm);
        ReadProbeTable();
        return ok && CurrentProbe() == probe;
    }
    // Opcode 13 alone: with another probe than the current one it takes
    // seconds (_H, the reply time-out, the controller's answer to _G).
    bool Select(int probe, double radiusMm)
    {
        CmmRequest request;
        std::memset(&request, 0, sizeof request);
        request.SelectProbe.Index = probe;
        request.SelectProbe.Diameter = radiusMm * 2 * UnitScale();
        return Call(CMM_SELECT_PROBE, &request) == 1;
    }

private:
    double UnitScale() const
    {
        const double scale = info_.ArmInfo.UnitScale;
        return scale > 0 ? scale : 1.0;
    }

    HMODULE module_ = nullptr;
    CmmSpecificFn entry_ = nullptr;
    bool opened_ = false, delivering_ = false;
    CmmRequest info_ = {};
    CmmRequest table_ = {};
    // Written by the driver's threads until CMM_STOP_DELIVERY.
    CmmRequest block_ = {};
    ipp::Reading last_;
    bool fresh_ = false;
};

