// Fuzz target for every reply parser the driver uses: any bytes from the
// line must parse without reading or writing out of bounds. Built as a
// libFuzzer target with clang (-fsanitize=fuzzer,address), or, with any
// compiler, against fuzz/replay.cpp, which runs seeds and mutations.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "protocol/formats.h"
#include "protocol/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The driver always hands the parsers a terminated text.
    std::string text(reinterpret_cast<const char *>(data), size);

    cmm::LinkReply link;
    cmm::ParseLinkReply(text.c_str(), &link);

    cmm::SampleReply sample;
    cmm::ParseSampleReply(text.c_str(), &sample);

    // What the receiver collected: a sample is read only from one whole
    // reply line in it, which holds no line break before its CR LF.
    char line[cmm::kSampleReplyLength + 1];
    const std::size_t collected = std::strlen(text.c_str());
    if (const char *framed = cmm::FrameSampleReply(text.c_str(), line)) {
        const std::size_t n = std::strlen(line);
        if (framed != line)
            __builtin_trap();
        if (collected < cmm::kSampleReplyLength) {
            if (std::strcmp(line, text.c_str()) != 0)
                __builtin_trap();
        } else if (n != cmm::kSampleReplyLength || line[n - 2] != '\r' || line[n - 1] != '\n' ||
                   std::strcspn(line, "\r\n") != n - 2 || !std::strstr(text.c_str(), line)) {
            __builtin_trap();
        }
        cmm::ParseSampleReply(framed, &sample);
    } else if (collected < cmm::kSampleReplyLength) {
        __builtin_trap();
    }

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
    cmm::ParseModelNumber(text.c_str(), &model);
    cmm::ControllerVersion(info.VersionNumber);
    if (size >= sizeof(float)) {
        float bits;  // any float, not finite ones included
        std::memcpy(&bits, data, sizeof bits);
        cmm::ControllerVersion(bits);
    }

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

    // The fault log's answers come straight from the port, unterminated:
    // both blocks are exactly as long as they are, so the sanitizers see a
    // read or a write one byte past them.
    const std::vector<char> answer(text.begin(), text.end());
    for (std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{16}, cmm::kErrorLogChars + 1,
                             cmm::kStatsLogChars + 1}) {
        std::vector<char> out(room);
        const std::size_t logged = cmm::ErrorLogText(answer.data(), answer.size(), out.data(), room);
        if (room ? logged >= room || logged > cmm::kErrorLogChars || out[logged] != '\0' ||
                       (logged && std::memcmp(out.data(), answer.data(), logged) != 0)
                 : logged != 0)
            __builtin_trap();
        const std::size_t counters = cmm::StatsLogText(answer.data(), answer.size(), out.data(), room);
        if (room ? counters >= room || counters > cmm::kStatsLogChars || out[counters] != '\0' ||
                       std::strlen(out.data()) != counters ||
                       (counters && std::search(answer.begin(), answer.end(), out.data(), out.data() + counters) ==
                                        answer.end())
                 : counters != 0)
            __builtin_trap();
    }
    return 0;
}
