// Parsers of the controller's replies, as the driver reads them. Pure
// functions over a NUL-terminated text: they never read past the text and
// never write past their records, whatever the controller sent.
//
// Numbers are read by the AsC rule of protocol/numbers.h, as C's decimal
// conversions read them: "12abc" is 12 and leaves "abc"; only decimal
// forms, and a value out of its type's range or not finite is refused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cmm {

// _I: "%ld %c %d %d", the controller's baud rate, parity, data bits, stop
// bits, read like sscanf: "9600 n 8 1", "9600n8 1" and "9600 n 8 1 x" all
// give four values. True only when all four were read.
struct LinkReply {
    long Baud;
    char Parity;
    int DataBits;
    int StopBits;
};
bool ParseLinkReply(const char *text, LinkReply *out);

// _F: nine fields separated by white space. Each field is converted from
// its start and the rest of it ignored ("21.25C" is 21.25); the eighth is
// skipped whatever it holds. Only the first kSampleTextMax characters are
// looked at.
constexpr std::size_t kSampleTextMax = 127;
struct SampleReply {
    uint32_t Status;
    double X, Y, Z;
    double Value4, Value5, Value6;
    double Temperature;
};
// The number of leading fields that converted whole (0 to 9); out holds
// them, and zeros for the rest. A sample is complete only with all nine.
int ParseSampleReply(const char *text, SampleReply *out);

// The one `_F` reply in what the receiver collected. The receiver hands
// over every queued byte, and a poll's purge cannot drop bytes still on the
// line: the tail of an earlier reply, or stray bytes, may come first and a
// later reply may follow. Read from the start, such a text gives a sample
// whose fields come from two replies. A reply is one line of
// kSampleReplyLength bytes ending in CR LF, so a text at least that long is
// read from the first such line in it (none inside, cut to its length in
// line); null when it holds none: no whole reply, no sample. A shorter text
// is no collected reply and is taken as it is (copied into line).
// line has room for kSampleReplyLength characters and a NUL.
const char *FrameSampleReply(const char *text, char *line);

// _G: 36 conversions on three lines, read like sscanf with the format
// "%u %*s %*s %*s %*s %*s %f %*s %*s %s %*s %*s %s %d %f %f %f ...": what
// a number leaves of its word is the next word. The record is in and out:
// values are read in order straight into their fields, and the first one
// that does not convert ends the parse, leaving every later field as it
// was. Only the first kArmInfoTextMax characters are looked at.
constexpr std::size_t kArmInfoTextMax = 455;
constexpr std::size_t kArmTextSize = 32;  // identity and date, with the NUL
struct ArmInfoReply {
    uint32_t Status;           // token 1
    float VersionNumber;       // token 7, e.g. 4.61
    char Identity[kArmTextSize];        // token 10, cut to 31 characters
    char CalibrationDate[kArmTextSize]; // token 13, cut to 31 characters
    int32_t SwitchFlags;       // token 14
    float UnitScale;           // token 15
    float Discarded;           // token 16
    float ProbeTips[4][3];     // tokens 17 to 28
    int32_t CurrentProbe;      // token 29
    float CalibrationError;    // token 30
    float Further[6];          // tokens 31 to 36
};
// Returns the number of conversions made (36 for a whole reply).
int ParseArmInfoReply(const char *text, ArmInfoReply *io);

// 4.61 is held as 461, 1.02 as 102, whatever the float's rounding:
// ceil(number * 99.9). A number whose result does not fit gives 0.
int32_t ControllerVersion(float number);

// The arm model number inside an identity text such as "SA08-01-03-01234"
// or "U08-05-03-01234" (1 and 5). False when the text has another shape.
bool ParseModelNumber(const char *identity, int32_t *model);

// _B and _W: the calibration's outcome. The status is read as "%u" from
// the start of the text; the rest as "%*d %f %f %f %f": the calibration
// error and the current probe's tip offsets x, y, z. Only the first
// kCalibrationTextMax characters are looked at (the reply's work buffer).
constexpr std::size_t kCalibrationTextMax = 63;
struct CalibrationReply {
    uint32_t Status;
    float Error;
    float Tip[3];
};
// Returns the fields read after the status (0 to 4), or -1 when not even
// the status was; out holds what was read, zeros for the rest.
int ParseCalibrationReply(const char *text, CalibrationReply *out);

// _O: the angle report of the diagnostics display, "%c %d" then floats:
// marker ("H" or "U"), button bits (1 BACK, 2 FRONT), x, y, z, the joint
// angles (six, or seven on a seven-axis arm), the temperature. Only the
// first kAngleTextMax characters are looked at (the report's work buffer).
constexpr std::size_t kAngleTextMax = 511;
constexpr int kAngleFields6 = 12;
constexpr int kAngleFields7 = 13;
struct AngleReply {
    char Marker;
    int32_t Buttons;
    float X, Y, Z;
    float Angles[7];  // joint angles 1 to 7; the seventh is 0 on six axes
    float Temperature;
};
// The number of leading fields that converted (0 to kAngleFields6 or
// kAngleFields7; the marker counts as one); out holds them, zeros for the
// rest. axes is 7 for a seven-axis arm, anything else reads six.
int ParseAngleReply(const char *text, int axes, AngleReply *out);
// The axis count a first report shows: 7 when more than kSixAxisLineLimit
// characters come before its first line feed (or its end), else 6.
int AngleReportAxes(const char *text);
// Where a report starts within the first length bytes of text: the index of
// the first "H" or "U" (stopping at a NUL), or length when there is none.
std::size_t AngleMarkerOffset(const char *text, std::size_t length);

// _G STATS: "%d %lx %lx %lx %lx %lx %lx %lx %lx %lx", a decimal status and
// nine hexadecimal counters. The record is in and out: fields are read in
// order, and the first one missing or not a number ends the parse, leaving
// it and the later ones as they were. A field counts only when white space
// follows it: the receiver hands the reply over as soon as its first bytes
// are queued, and a counter cut off at the end would read as another
// number. Only the first kStatsTextMax characters are looked at.
constexpr std::size_t kStatsTextMax = 127;
constexpr int kStatsCounters = 9;
struct StatsReply {
    int32_t Status;
    uint32_t Counters[kStatsCounters];
};
// Returns the fields read (0 to 10).
int ParseStatsReply(const char *text, StatsReply *io);

// The fault log's view of two answers. Both look only at the first length
// bytes of answer (which needs no terminator), stop at a NUL inside them,
// and write at most size - 1 characters and a NUL into out; they return the
// characters written.
//
// _Y1: the first kErrorLogChars characters of one error record.
constexpr std::size_t kErrorLogChars = 61;
std::size_t ErrorLogText(const char *answer, std::size_t length, char *out, std::size_t size);
// _G STATS: what follows the first blank within the first kStatsLogChars
// characters (the counters after the status word). An answer with no blank
// there is taken whole: the controller's words are logged rather than lost.
constexpr std::size_t kStatsLogChars = 87;
std::size_t StatsLogText(const char *answer, std::size_t length, char *out, std::size_t size);

}  // namespace cmm
