// What the rooms of armsim's loop (simulator.cpp: ports, line and loop;
// control.cpp: the control channel; chaos.cpp: the misbehaving controller)
// share: texts, words of a command line and the wall clock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/simulator.h"

namespace armsim {

// printf into a string of at most 1023 characters.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The blank-separated words of a line.
std::vector<std::string> Words(const std::string& line);
// The text after the first count words, as typed.
std::string RestAfter(const std::string& line, std::size_t count);
// Nanoseconds of the wall clock (file times and seeds; NowUs is the
// monotonic clock of everything timed).
std::int64_t RealNs();
const char* RoleName(Role role);

}  // namespace armsim
