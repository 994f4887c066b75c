// The controller's command set in one table: each command's text as the
// driver formats it, its grammar as a controller reads it, the reply length
// the driver awaits and its time-out. The driver, its trace and armsim all
// read this table; nothing else spells a reply length or a time-out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/formats.h"

namespace cmm {

// X(Name, Format, Grammar, ReplyLength, TimeoutMs)
//
// Format: the printf format the driver writes the command with.
// Grammar: how a controller recognises it: '#' one digit, '~' a signed
//   integer, '$' a tone of four or five digits, '%' a decimal with four
//   decimals, '&' a signed decimal with five decimals; other characters are
//   literal. nullptr: not a command of its own to a controller (a variant of
//   another one, or free text).
// ReplyLength: bytes awaited through the receiver; 0 awaits none (the
//   sender pauses instead), or the reply is read directly by its reader.
// TimeoutMs: the awaited reply's time-out; 0 where the command has none.
#define CMM_COMMANDS(X)                                                                  \
    X(LinkQuery, "_I", "_I", kLinkReplyLength, 50)                                       \
    X(Sample, "_F", "_F", kSampleReplyLength, 1000)                                      \
    X(ArmInfo, "_G", "_G", kArmInfoReplyLength, 1000)                                    \
    /* through the host exchange; the fault log reads kStatsReplyLength itself */        \
    X(Stats, "_G STATS", "_G STATS", kStatsAwaitedLength, 500)                           \
    X(SelectProbe, "_H%d", "_H#", 0, 1000)                                               \
    X(D0, "_D0", "_D0", 0, 0)                                                            \
    X(D1, "_D1", "_D1", 0, 0)                                                            \
    /* read directly by the fault log: kErrorRecordLength bytes */                       \
    X(ErrorRecord, "_Y1", "_Y1", 0, 0)                                                   \
    X(Mute, "_dVOLUME -31", nullptr, kBeeperReplyLength, 1500)                           \
    X(Volume, "_dVOLUME %d", "_dVOLUME ~", kBeeperReplyLength, 500)                      \
    X(Sound, "_dSOUND %d %d", "_dSOUND ~ ~", kBeeperReplyLength, 1500)                   \
    X(LinkPlain, "_A%06ld n 8 1", "_A###### n 8 1", 0, 1000)                             \
    X(LinkEven, "_A%06ld e 7 1", "_A###### e 7 1", 0, 1000)                              \
    X(Sounds, "_S%1d %1d %04d %04d", "_S# # $ $", 0, 1000)                               \
    X(Reset, "_M", "_M", 0, 1000)                                                        \
    /* then kAngleReplyLength6 or 7 bytes, read by the diagnostics dialog itself */      \
    X(Angles, "_O", "_O", 0, 1000)                                                       \
    X(Sphere, "_B%07.4f", "_B%", kCalibrationReplyLength, 15000)                         \
    X(Hole, "_W", "_W", kCalibrationReplyLength, 15000)                                  \
    X(Aux, "_L%d", "_L#", 0, 1000)                                                       \
    X(Length, "_J%+09.5f", "_J&", 0, 1000)                                               \
    /* whatever the user types in the terminal */                                        \
    X(Typed, "%s", nullptr, kTypedReplyLength, 1000)

enum class Command {
#define CMM_COMMAND_ENUM(name, format, grammar, reply, timeout) name,
    CMM_COMMANDS(CMM_COMMAND_ENUM)
#undef CMM_COMMAND_ENUM
};

struct CommandEntry {
    Command Id;
    const char *Name;     // "Sample", as traces and armsim's log print it
    const char *Format;
    const char *Grammar;  // nullptr: see the table
    std::uint32_t ReplyLength;
    std::uint32_t TimeoutMs;
};

constexpr CommandEntry kCommands[] = {
#define CMM_COMMAND_ENTRY(name, format, grammar, reply, timeout) \
    {Command::name, #name, format, grammar, static_cast<std::uint32_t>(reply), timeout},
    CMM_COMMANDS(CMM_COMMAND_ENTRY)
#undef CMM_COMMAND_ENTRY
};
constexpr std::size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

constexpr const CommandEntry &Entry(Command command)
{
    return kCommands[static_cast<std::size_t>(command)];
}

// The entry whose Format could have written the whole command text,
// preferring the one that fixes more of it (Mute over Volume); the entry of
// free text when none could. For traces: "_H2" is SelectProbe,
// "_A038400 e 7 1" LinkEven, "_H" typed text.
const CommandEntry &CommandOf(const char *text);

}  // namespace cmm
