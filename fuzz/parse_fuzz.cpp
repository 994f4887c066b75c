// Fuzz target for every reply parser the driver uses: any bytes from the
// line must parse without reading or writing out of bounds. Built as a
// libFuzzer target with clang (-fsanitize=fuzzer,address), or, with any
// compiler, against fuzz/replay.cpp, which runs seeds and mutations.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "protocol/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The driver always hands the parsers a terminated text.
    std::string text(reinterpret_cast<const char *>(data), size);

    cmm::LinkReply link;
    cmm::ParseLinkReply(text.c_str(), &link);

    cmm::SampleReply sample;
    cmm::ParseSampleReply(text.c_str(), &sample);

    cmm::ArmInfoReply info;
    std::memset(&info, 0, sizeof info);
    cmm::ParseArmInfoReply(text.c_str(), &info);
    if (info.Identity[sizeof info.Identity - 1] != '\0' ||
        info.CalibrationDate[sizeof info.CalibrationDate - 1] != '\0')
        __builtin_trap();
    cmm::CalibrationReply calibration;
    cmm::ParseCalibrationReply(text.c_str(), &calibration);

    int32_t model;
    cmm::ParseModelNumber(info.Identity, &model);
    cmm::ControllerVersion(info.VersionNumber);

    for (int axes : {6, 7}) {
        cmm::AngleReply angles;
        if (cmm::ParseAngleReply(text.c_str(), axes, &angles) > (axes == 7 ? cmm::kAngleFields7 : cmm::kAngleFields6))
            __builtin_trap();
    }
    cmm::AngleReportAxes(text.c_str());
    if (cmm::AngleMarkerOffset(text.c_str(), text.size()) > text.size())
        __builtin_trap();

    cmm::StatsReply stats = {};
    if (cmm::ParseStatsReply(text.c_str(), &stats) > 1 + cmm::kStatsCounters)
        __builtin_trap();
    return 0;
}
