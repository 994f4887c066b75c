// The `_F` values of armsim's misbehaving controller: every field of sample
// `serial` is derived from that one number, so a host can check that a
// delivered sample holds the fields of one reply and which reply it was.
// Header-only and free of system calls: the Win32 tests check with it.
#pragma once
#include <cmath>
#include <cstdint>

namespace armsim {

constexpr std::uint64_t kSerialModulus = 1000000;
// x, y, z, values 4 to 6, temperature; multipliers prime to the modulus,
// so each field alone names the serial and no field equals another's.
constexpr std::uint64_t kSerialFactor[7] = {1, 7, 11, 13, 17, 19, 23};
constexpr std::uint64_t kSerialOffset[7] = {0, 13, 101, 7, 3, 57, 999};

// Two decimals, within the reply's fields (+9999.9999 at most).
inline void SerialSampleValues(std::uint64_t serial, double values[7]) {
  const std::uint64_t k = serial % kSerialModulus;
  for (int i = 0; i < 7; ++i) {
    const std::uint64_t v = (k * kSerialFactor[i] + kSerialOffset[i]) % kSerialModulus;
    values[i] = static_cast<double>(v) / 100.0 - (i == 0 ? 0.0 : 5000.0);
  }
}

// True when the seven values are those of one serial; *serial gets it
// (modulo kSerialModulus).
inline bool SerialSampleMatches(const double values[7], std::uint64_t* serial) {
  if (!(values[0] >= 0.0 && values[0] < 10000.0)) return false;
  const std::uint64_t k = static_cast<std::uint64_t>(std::llround(values[0] * 100.0));
  double expected[7];
  SerialSampleValues(k, expected);
  for (int i = 0; i < 7; ++i)
    if (!(std::fabs(values[i] - expected[i]) < 0.004)) return false;
  *serial = k;
  return true;
}

}  // namespace armsim
