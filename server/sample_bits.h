// The bits of ArmSample's Flags and Status words the server reads, in one
// place: cmmarm.h documents them in comments today; when it names them,
// these become its names.
#pragma once

#include <cstdint>

namespace bits {

constexpr uint32_t kFlagParsed = 1;  // Flags: a sample was parsed
constexpr uint32_t kFlagStale = 2;   // Flags: a poll timed out, the last sample again
constexpr uint32_t kFlagFault = 4;   // Flags: a controller fault being handled

constexpr uint32_t kStatusBack = 1;        // Status: BACK down
constexpr uint32_t kStatusFront = 2;       // Status: FRONT down
constexpr uint32_t kStatusFault = 0xFFFC;  // Status: any controller fault bit

}  // namespace bits
