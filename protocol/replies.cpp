// Writers of the controller's replies. Numbers go into fields of fixed width
// wherever the driver counts bytes, so every reply has its exact length
// whatever the values; decimal fields may carry leading zeros (never octal).
#include "protocol/replies.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace cmm {
namespace {

// Appends text to out at *used, keeping a NUL; returns false when it does not
// fit.
bool Append(char *out, std::size_t size, std::size_t *used, const char *text) {
    std::size_t n = std::strlen(text);
    // The extra 1 keeps room for the NUL. On refusal neither out nor *used changes, so the text
    // built so far stays terminated.
    if (*used + n + 1 > size)
        return false;
    // Copies the NUL too, but *used does not count it, so the next append overwrites it.
    std::memcpy(out + *used, text, n + 1);
    *used += n;
    return true;
}

// Adds one blank and a field of exactly width characters, so each call lengthens the reply by
// width + 1 whatever the value. The fixed-length replies rely on this. width must stay below 64,
// the size of the local buffer.
bool AppendField(char *out, std::size_t size, std::size_t *used, double value,
                 int width, int decimals) {
    char field[64];
    FitNumber(value, width, decimals, true, field);
    return Append(out, size, used, " ") && Append(out, size, used, field);
}

// Compact decimal for the _G reply, whose tokens are blank-separated.
bool AppendCompact(char *out, std::size_t size, std::size_t *used, double value,
                   int decimals) {
    // Tokens here have no fixed width, so this bound keeps them short. An infinity, a NaN or a
    // magnitude from 1e9 up is sent as 0 rather than refused.
    if (!std::isfinite(value) || std::fabs(value) >= 1e9)
        value = 0.0;
    char field[64];
    std::snprintf(field, sizeof field, " %.*f", decimals, value);
    return Append(out, size, used, field);
}

// Accepts 1 to kArmTextMax printable ASCII characters with no blank. A blank inside the identity
// or date would make two tokens of one and shift every later token in the driver's scan.
bool IsWord(const char *text) {
    std::size_t n = std::strlen(text);
    if (n == 0 || n > kArmTextMax)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= ' ' || c >= 0x7F)
            return false;
    }
    return true;
}

}  // namespace

void FitNumber(double value, int width, int maxDecimals, bool signedZero,
               char *out) {
    // NaN and infinities would print as words, so they become 0 before any formatting.
    if (!std::isfinite(value))
        value = 0.0;
    char buffer[128];
    for (int decimals = maxDecimals; decimals >= 0; --decimals) {
        // snprintf returns the length the whole number needs, even when the buffer cuts it.
        // Padding rules out anything shorter than width, so a mismatch below means too long. With
        // width 10, 12345.678 gives "+12345.6780" (11) at four decimals, then "+12345.678" (10) at
        // three, which is taken.
        int n = signedZero ? std::snprintf(buffer, sizeof buffer, "%+0*.*f",
                                           width, decimals, value)
                           : std::snprintf(buffer, sizeof buffer, "%*.*f",
                                           width, decimals, value);
        if (n == width) {
            std::memcpy(out, buffer, static_cast<std::size_t>(width) + 1);
            return;
        }
    }
    // One character is kept for the sign: width 10 gives 999999999, so 1234567890 is sent as
    // "+999999999".
    double limit = std::pow(10.0, width - 1) - 1.0;
    double clamped = value < 0 ? -limit : limit;
    if (signedZero)
        std::snprintf(out, static_cast<std::size_t>(width) + 1, "%+0*.0f",
                      width, clamped);
    else
        std::snprintf(out, static_cast<std::size_t>(width) + 1, "%*.0f", width,
                      clamped);
}

std::size_t FormatLinkReply(const LinkReport &report, char *out,
                            std::size_t size) {
    if (size < kLinkReplyLength + 1)
        return 0;
    char text[64];
    // Formatted apart first, so that its length is known before anything reaches out.
    int n = std::snprintf(text, sizeof text, "%ld %c %d %d", report.baud,
                          report.parity, report.dataBits, report.stopBits);
    // Two bytes are reserved for CR LF. A text cut by the local buffer is refused as well, since n
    // is the uncut length.
    if (n < 0 || static_cast<std::size_t>(n) > kLinkReplyLength - 2)
        return 0;
    std::snprintf(out, size, "%-*s\r\n", static_cast<int>(kLinkReplyLength - 2),
                  text);
    return kLinkReplyLength;
}

std::size_t FormatSampleReply(const SampleReport &report, char *out,
                              std::size_t size) {
    // The status limit matches the six digits of "%06u"; a seventh would push every later field
    // out of place.
    if (size < kSampleReplyLength + 1 || report.status > 999999u)
        return 0;
    std::size_t used = 0;
    char status[16];
    std::snprintf(status, sizeof status, "%06u",
                  static_cast<unsigned>(report.status));
    Append(out, size, &used, status);
    // The order is the wire order that ParseSampleReply reads; field8 is the one it skips.
    const double fields[8] = {report.x,      report.y,          report.z,
                              report.value4, report.value5,     report.value6,
                              report.field8, report.temperature};
    // Each field takes 11 bytes with its blank, so the reply is 6 + 8 * 11 + 2 = 96 bytes.
    for (double field : fields) AppendField(out, size, &used, field, 10, 4);
    Append(out, size, &used, "\r\n");
    // The results of the appends are not checked one by one; a failed one shows up here as a wrong
    // length. On 0, out may still hold partial text, so callers must go by the return value.
    return used == kSampleReplyLength ? used : 0;
}

// Below kFirstBitwiseSwitchVersion the flags are a plain 0 or 1 for aux, and endStop and beeps are
// ignored. From that version on, each switch has its own bit.
int ArmSwitchFlags(int version, bool aux, bool endStop, bool beeps) {
    if (version < kFirstBitwiseSwitchVersion)
        return aux ? 1 : 0;
    return (aux ? kSwitchAux : 0) | (endStop ? kSwitchEndStop : 0) |
           (beeps ? kSwitchBeeps : 0);
}

std::size_t FormatArmInfoReply(const ArmInfoReport &report, char *out,
                               std::size_t size) {
    // The version range keeps "%d.%02d" to one digit and two decimals: 461 is sent as 4.61 and 5
    // as 0.05.
    if (size < kArmInfoReplyLength + 1 || report.version < 0 ||
        report.version > 999 || !IsWord(report.identity) ||
        !IsWord(report.calDate))
        return 0;
    // Lines 2 and 3 first: line 1 is then padded so that the whole is exact.
    char tail[kArmInfoReplyLength + 1];
    std::size_t tailUsed = 0;
    tail[0] = '\0';
    bool fits = Append(tail, sizeof tail, &tailUsed, "\r\n");
    // The offsets go out probe by probe, x, y, z each, as tokens 17 to 28. Once fits is false, the
    // && skips the remaining appends.
    for (int probe = 0; probe < 4; ++probe)
        for (int axis = 0; axis < 3; ++axis)
            fits = fits && AppendCompact(tail, sizeof tail, &tailUsed,
                                         report.probes[probe][axis], 4);
    char probe[32];
    std::snprintf(probe, sizeof probe, " %d", report.currentProbe);
    fits = fits && Append(tail, sizeof tail, &tailUsed, probe) &&
           AppendCompact(tail, sizeof tail, &tailUsed, report.calError, 4) &&
           Append(tail, sizeof tail, &tailUsed, "\r\n");
    for (double value : report.further)
        fits = fits && AppendCompact(tail, sizeof tail, &tailUsed, value, 4);
    fits = fits && Append(tail, sizeof tail, &tailUsed, "\r\n");
    if (!fits)
        return 0;

    char head[kArmInfoReplyLength + 1];
    // The driver finds values by counting words, so the fixed words matter by their number: the
    // version must be token 7, the identity 10, the date 13 and the flags 14.
    int n =
        std::snprintf(head, sizeof head,
                      "%u CMM ARM FW REV V %d.%02d ARM ID %s CAL DATE %s %d",
                      static_cast<unsigned>(report.status),
                      report.version / 100, report.version % 100,
                      report.identity, report.calDate, report.switchFlags);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof head)
        return 0;
    std::size_t headUsed = static_cast<std::size_t>(n);
    fits = AppendCompact(head, sizeof head, &headUsed, report.unitScale, 5) &&
           AppendCompact(head, sizeof head, &headUsed, report.probeLength, 5);
    // tail holds line 1's CR LF, line 2 and line 3; the tokens of line 2
    // begin with a blank, which the driver's scan skips.
    if (!fits || headUsed + tailUsed > kArmInfoReplyLength)
        return 0;
    std::size_t pad = kArmInfoReplyLength - headUsed - tailUsed;
    std::memcpy(out, head, headUsed);
    std::memset(out + headUsed, ' ', pad);
    std::memcpy(out + headUsed + pad, tail, tailUsed);
    out[kArmInfoReplyLength] = '\0';
    return kArmInfoReplyLength;
}

std::size_t FormatErrorRecord(const char *text, char *out, std::size_t size) {
    if (size < kErrorRecordLength + 1)
        return 0;
    const int width = static_cast<int>(kErrorRecordLength - 2);
    // The width pads a short text with blanks and the precision cuts a long one, so CR LF always
    // lands at the same place.
    std::snprintf(out, size, "%-*.*s\r\n", width, width, text);
    // Control characters in the text become blanks, so that a stray CR or LF cannot end the record
    // early. The loop stops before the real CR LF. The unsigned cast leaves bytes from 0x80 up as
    // they are.
    for (int i = 0; i < width; ++i)
        if (static_cast<unsigned char>(out[i]) < ' ')
            out[i] = ' ';
    return kErrorRecordLength;
}

std::size_t FormatStatsReply(const StatsReport &report, char *out,
                             std::size_t size) {
    // These limits are what six characters hold, the minus sign included: -99999 fills them, and
    // -5 is sent as "-00005".
    if (size < kStatsReplyLength + 1 || report.status < -99999 ||
        report.status > 999999)
        return 0;
    std::size_t used = 0;
    char field[32];
    std::snprintf(field, sizeof field, "%06d", report.status);
    Append(out, size, &used, field);
    for (std::uint32_t counter : report.counters) {
        // Eight digits hold any 32-bit counter, so each adds 9 bytes and the reply is 6 + 9 * 9 +
        // 1 = 88.
        std::snprintf(field, sizeof field, " %08lx",
                      static_cast<unsigned long>(counter));
        Append(out, size, &used, field);
    }
    // This LF is also the white space ParseStatsReply needs after the last counter to accept it.
    Append(out, size, &used, "\n");
    return used == kStatsReplyLength ? used : 0;
}

std::size_t FormatVolumeReply(int volume, char *out, std::size_t size) {
    if (size < kBeeperReplyLength + 1)
        return 0;
    // Clamped to two digits, since a third would lengthen the reply: 10 gives "V+10", 5 gives
    // "V+05", 120 gives "V+99".
    if (volume > 99)
        volume = 99;
    if (volume < -99)
        volume = -99;
    std::snprintf(out, size, "V%+03d\r\n", volume);
    return kBeeperReplyLength;
}

std::size_t FormatSoundReply(bool played, char *out, std::size_t size) {
    if (size < kBeeperReplyLength + 1)
        return 0;
    // Both texts are six bytes long, like the volume reply, so the driver can await one length for
    // either.
    std::snprintf(out, size, "%s", played ? "S OK\r\n" : "S ER\r\n");
    return kBeeperReplyLength;
}

std::size_t FormatAngleReport(const AngleReport &report, char *out,
                              std::size_t size) {
    // Any axes value other than 7 picks the six-axis length here; the check below then refuses all
    // but 6 and 7.
    const std::size_t length =
        report.axes == 7 ? kAngleReplyLength7 : kAngleReplyLength6;
    if (size < length + 1 || (report.axes != 6 && report.axes != 7) ||
        (report.marker != 'H' && report.marker != 'U') || report.buttons < 0 ||
        report.buttons > 9999)
        return 0;
    std::size_t used = 0;
    char field[32];
    std::snprintf(field, sizeof field, "%c %04d", report.marker,
                  report.buttons);
    Append(out, size, &used, field);
    AppendField(out, size, &used, report.x, 13, 5);
    AppendField(out, size, &used, report.y, 13, 5);
    AppendField(out, size, &used, report.z, 13, 5);
    // Only the first axes angles are sent. A seventh adds 11 bytes (140 instead of 129), and
    // AngleReportAxes tells the two kinds of arm apart by line length.
    for (int axis = 0; axis < report.axes; ++axis)
        AppendField(out, size, &used, report.angles[axis], 10, 4);
    AppendField(out, size, &used, report.temperature, 13, 5);
    Append(out, size, &used, "\n");
    return used == length ? used : 0;
}

std::size_t FormatCalibrationReply(const CalibrationReport &report, char *out,
                                   std::size_t size) {
    if (size < kCalibrationReplyLength + 1 || report.status > 99999u)
        return 0;
    std::size_t used = 0;
    char status[16];
    std::snprintf(status, sizeof status, "%05u",
                  static_cast<unsigned>(report.status));
    Append(out, size, &used, status);
    const double fields[4] = {report.error, report.x, report.y, report.z};
    // Eight characters leave less room for decimals: 12.3457 keeps all four, while 123.4567
    // becomes "+123.457". The reply is 5 + 4 * 9 + 2 = 43 bytes, within the kCalibrationTextMax
    // characters the parser looks at.
    for (double field : fields) AppendField(out, size, &used, field, 8, 4);
    Append(out, size, &used, "\r\n");
    return used == kCalibrationReplyLength ? used : 0;
}

}  // namespace cmm
