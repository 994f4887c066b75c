// Reply formats of the arm controller, shared by the driver (parsers),
// armsim (writers) and the fuzzers. No platform headers, no globals.
#pragma once
#include <cstddef>

namespace cmm {

// Length of the controller's answers, in bytes, as the driver awaits them.
constexpr std::size_t kLinkReplyLength = 14;      // _I
constexpr std::size_t kSampleReplyLength = 96;    // _F
constexpr std::size_t kArmInfoReplyLength = 294;  // _G
constexpr std::size_t kErrorRecordLength = 64;    // _Y1
constexpr std::size_t kStatsReplyLength = 88;     // _G STATS, read whole
constexpr std::size_t kStatsAwaitedLength = 5;    // _G STATS, through the receiver
constexpr std::size_t kBeeperReplyLength = 6;     // _dVOLUME, _dSOUND
constexpr std::size_t kAngleReplyLength6 = 129;   // _O, six axes
constexpr std::size_t kAngleReplyLength7 = 140;   // _O, seven axes
constexpr std::size_t kCalibrationReplyLength = 43;  // _B, _W
constexpr std::size_t kTypedReplyLength = 12;     // a command typed in the terminal

// Characters of an angle report before its line feed: at most this many on a
// six-axis arm, more on a seven-axis arm.
constexpr std::size_t kSixAxisLineLimit = 130;

// Fields of the identity and calibration date texts hold this many characters.
constexpr std::size_t kArmTextMax = 31;

// Switch flag bits of the _G reply from controller version 102 on; below it
// the whole token is the aux switch.
constexpr int kSwitchAux = 1 << 15;
constexpr int kSwitchEndStop = 1 << 14;
constexpr int kSwitchBeeps = 1 << 13;
constexpr int kFirstBitwiseSwitchVersion = 102;

}  // namespace cmm
