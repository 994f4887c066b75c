// Writers of the controller's replies: each turns a record into the exact
// bytes a controller sends, of the exact length the driver awaits. They write
// into the caller's buffer and return the length written, 0 when the record
// cannot be written in that length (so no writer can overrun or mislead).
#pragma once
#include <cstddef>
#include <cstdint>

#include "protocol/formats.h"

namespace cmm {

// _I: the controller's own link, "%ld %c %d %d" then blanks and CR LF.
struct LinkReport {
    long baud;
    char parity;
    int dataBits;
    int stopBits;
};
std::size_t FormatLinkReply(const LinkReport &report, char *out,
                            std::size_t size);

// _F: nine blank-separated fields, status then eight decimal numbers.
struct SampleReport {
    std::uint32_t status;  // below 1000000
    double x, y, z;
    double value4, value5, value6;
    double field8;
    double temperature;
};
std::size_t FormatSampleReply(const SampleReport &report, char *out,
                              std::size_t size);

// _G: three lines ending in CR LF, tokens in the order the driver reads them.
struct ArmInfoReport {
    std::uint32_t status;
    int version;           // 0 to 999; sent as version / 100 with two decimals
    const char *identity;  // one word, at most kArmTextMax characters
    const char *calDate;   // one word, at most kArmTextMax characters
    int switchFlags;       // see ArmSwitchFlags
    double unitScale;
    double probeLength;   // token 16, which the driver reads and discards
    double probes[4][3];  // tip offsets x, y, z of probes 0 to 3
    int currentProbe;
    double calError;
    double further[6];
};
std::size_t FormatArmInfoReply(const ArmInfoReport &report, char *out,
                               std::size_t size);
int ArmSwitchFlags(int version, bool aux, bool endStop, bool beeps);

// _Y1: one error record, its text left-aligned in blanks, then CR LF.
std::size_t FormatErrorRecord(const char *text, char *out, std::size_t size);

// _G STATS: a decimal status and nine hexadecimal counters, then LF.
struct StatsReport {
    int status;  // -99999 to 999999
    std::uint32_t counters[9];
};
std::size_t FormatStatsReply(const StatsReport &report, char *out,
                             std::size_t size);

// _dVOLUME echoes the volume in force ("V+10"), _dSOUND says whether the tone
// plays ("S OK" or "S ER"); both end in CR LF.
std::size_t FormatVolumeReply(int volume, char *out, std::size_t size);
std::size_t FormatSoundReply(bool played, char *out, std::size_t size);

// _O: marker, button bits, x, y, z, the joint angles, temperature; single
// blanks between fields, LF at the end.
struct AngleReport {
    char marker;  // 'H' or 'U'
    int buttons;  // 0 to 3
    double x, y, z;
    double angles[7];
    int axes;  // 6 or 7
    double temperature;
};
std::size_t FormatAngleReport(const AngleReport &report, char *out,
                              std::size_t size);

// _B and _W: status, calibration error, tip offsets x, y, z, then CR LF.
struct CalibrationReport {
    std::uint32_t status;  // below 100000
    double error, x, y, z;
};
std::size_t FormatCalibrationReply(const CalibrationReport &report, char *out,
                                   std::size_t size);

// Writes value into exactly width characters: with sign and zero padding
// ("%+0W.Df") when signedZero, else right-aligned in blanks ("%W.Df"). Drops
// decimals, from maxDecimals down, until it fits, and clamps to the widest
// value the field holds when even no decimals do not fit. out gets width
// characters and a NUL.
void FitNumber(double value, int width, int maxDecimals, bool signedZero,
               char *out);

}  // namespace cmm
