// Bit-level model of an asynchronous serial line. The receiver hunts for a
// low level, samples every bit in its middle at its own rate and checks
// parity and the first stop bit, as a UART does; the sender's idle line is
// high, so a faster receiver sees trailing idle as ones.
#include "sim/uart.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace armsim {

const long kControllerBauds[6] = {4800, 9600, 19200, 38400, 57600, 115200};

std::string LineSettings::Text() const {
  char text[64];
  std::snprintf(text, sizeof text, "%ld %c %d %d", baud, parity, dataBits, stopBits);
  return text;
}

bool IsControllerSetting(const LineSettings& line) {
  bool baudOk = false;
  for (long baud : kControllerBauds) baudOk = baudOk || baud == line.baud;
  bool formatOk = (line.parity == 'n' && line.dataBits == 8) ||
                  (line.parity == 'e' && line.dataBits == 7);
  return baudOk && formatOk && line.stopBits == 1;
}

LineSettings ControllerSetting(long baud, char parity) {
  LineSettings line;
  line.baud = baud;
  line.parity = parity;
  line.dataBits = parity == 'e' ? 7 : 8;
  line.stopBits = 1;
  return line;
}

bool ParseLineRecord(const std::string& text, LineSettings* line) {
  std::istringstream in(text);
  LineSettings parsed;
  std::string parity;
  if (!(in >> parsed.baud >> parsed.dataBits >> parity >> parsed.stopBits)) return false;
  if (parity.size() != 1 || (parity[0] != 'n' && parity[0] != 'e' && parity[0] != 'o'))
    return false;
  parsed.parity = parity[0];
  if (parsed.baud <= 0 || parsed.dataBits < 5 || parsed.dataBits > 8 || parsed.stopBits < 1 ||
      parsed.stopBits > 2)
    return false;
  *line = parsed;
  return true;
}

double BurstDurationUs(std::size_t length, const LineSettings& tx) {
  return static_cast<double>(length) * tx.FrameBits() * 1e6 / static_cast<double>(tx.baud);
}

namespace {

int ParityBit(unsigned value, int dataBits, char parity) {
  int ones = 0;
  for (int bit = 0; bit < dataBits; ++bit) ones += (value >> bit) & 1;
  return parity == 'e' ? (ones & 1) : !(ones & 1);
}

}  // namespace

std::vector<ReceivedByte> TransferBurst(const std::uint8_t* data, std::size_t length,
                                        const LineSettings& tx, const LineSettings& rx) {
  // The sender's levels, one entry per bit time.
  std::vector<std::uint8_t> bits;
  bits.reserve(length * static_cast<std::size_t>(tx.FrameBits()));
  for (std::size_t i = 0; i < length; ++i) {
    bits.push_back(0);
    for (int bit = 0; bit < tx.dataBits; ++bit) bits.push_back((data[i] >> bit) & 1);
    if (tx.parity != 'n') bits.push_back(static_cast<std::uint8_t>(ParityBit(data[i], tx.dataBits, tx.parity)));
    for (int stop = 0; stop < tx.stopBits; ++stop) bits.push_back(1);
  }
  const double txBit = 1e6 / static_cast<double>(tx.baud);
  const double rxBit = 1e6 / static_cast<double>(rx.baud);
  auto level = [&](double t) -> int {
    if (t < 0) return 1;
    std::size_t index = static_cast<std::size_t>(std::floor(t / txBit));
    return index < bits.size() ? bits[index] : 1;
  };

  std::vector<ReceivedByte> received;
  double t = 0.0;
  std::size_t index = 0;
  while (true) {
    // Hunt for the first low bit whose time has not passed.
    index = static_cast<std::size_t>(std::floor(t / txBit));
    while (index < bits.size() && bits[index] != 0) ++index;
    if (index >= bits.size()) break;
    double start = std::max(t, static_cast<double>(index) * txBit);
    if (level(start + rxBit / 2) != 0) {  // a glitch, not a start bit
      t = start + rxBit / 2;
      continue;
    }
    unsigned value = 0;
    int ones = 0;
    for (int bit = 0; bit < rx.dataBits; ++bit) {
      int sample = level(start + (bit + 1.5) * rxBit);
      value |= static_cast<unsigned>(sample) << bit;
      ones += sample;
    }
    int position = rx.dataBits + 1;
    bool parityError = false;
    if (rx.parity != 'n') {
      int sample = level(start + (position + 0.5) * rxBit);
      ones += sample;
      parityError = rx.parity == 'e' ? (ones & 1) != 0 : (ones & 1) == 0;
      ++position;
    }
    double stopAt = start + (position + 0.5) * rxBit;
    bool framingError = level(stopAt) != 1;
    received.push_back({static_cast<std::uint8_t>(value), framingError, parityError, stopAt});
    t = stopAt;
  }
  return received;
}

}  // namespace armsim
