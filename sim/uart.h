// The serial line between driver and controller, modelled bit by bit: bytes
// are framed at the sender's settings and sampled at the receiver's, so a
// mismatched line delivers what a real UART would (garbage, framing and
// parity errors), and a matched one delivers the bytes at the line's rate.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace armsim {

struct LineSettings {
  long baud = 9600;
  int dataBits = 8;   // 5 to 8
  char parity = 'n';  // 'n', 'e' or 'o'
  int stopBits = 1;   // 1 or 2

  bool operator==(const LineSettings& other) const {
    return baud == other.baud && dataBits == other.dataBits && parity == other.parity &&
           stopBits == other.stopBits;
  }
  bool operator!=(const LineSettings& other) const { return !(*this == other); }
  // Bits per character on the wire: start, data, parity, stop.
  int FrameBits() const { return 1 + dataBits + (parity == 'n' ? 0 : 1) + stopBits; }
  std::string Text() const;  // "9600 n 8 1"
};

// The controller's own settings: the six rates in 'n' 8 1 or 'e' 7 1.
bool IsControllerSetting(const LineSettings& line);
LineSettings ControllerSetting(long baud, char parity);
extern const long kControllerBauds[6];

// Parses "<baud> <databits> <parity> <stopbits>" (the rig's record);
// returns false for anything else.
bool ParseLineRecord(const std::string& text, LineSettings* line);

struct ReceivedByte {
  std::uint8_t value;
  bool framingError;
  bool parityError;
  double atUs;  // when its stop bit was sampled, from the start of the burst
};

// One burst of bytes sent back to back at tx, as received at rx.
std::vector<ReceivedByte> TransferBurst(const std::uint8_t* data, std::size_t length,
                                        const LineSettings& tx, const LineSettings& rx);

// Time the sender needs for length characters, in microseconds.
double BurstDurationUs(std::size_t length, const LineSettings& tx);

}  // namespace armsim
