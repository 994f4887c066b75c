// The line model: a matched line delivers the bytes at the line's rate, a
// mismatched one never lets "_I" through and never delivers a readable
// answer, in either direction, for every pair of the controller's settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/replies.h"
#include "sim/uart.h"

namespace {

using armsim::LineSettings;

// Pairs each baud in kControllerBauds with both parities. The tests below draw their line settings
// from here, so a baud added to that table is tested without a change to them.
std::vector<LineSettings> AllSettings() {
  std::vector<LineSettings> all;
  for (long baud : armsim::kControllerBauds)
    for (char parity : {'n', 'e'}) all.push_back(armsim::ControllerSetting(baud, parity));
  return all;
}

// Bytes with an error stay in the returned text, and a single bad byte sets the flag for the whole
// burst. The flag is cleared first, so callers may pass the same variable again.
std::string Received(const std::string& bytes, const LineSettings& tx, const LineSettings& rx,
                     bool* anyError) {
  std::vector<armsim::ReceivedByte> received = armsim::TransferBurst(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), tx, rx);
  std::string text;
  *anyError = false;
  for (const auto& byte : received) {
    text += static_cast<char>(byte.value);
    *anyError = *anyError || byte.framingError || byte.parityError;
  }
  return text;
}

TEST(Uart, MatchedLineDeliversEveryByteAtTheLineRate) {
  for (const LineSettings& line : AllSettings()) {
    std::string bytes = "_G STATS\r\n";
    std::vector<armsim::ReceivedByte> received = armsim::TransferBurst(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), line, line);
    ASSERT_EQ(received.size(), bytes.size()) << line.Text();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      EXPECT_EQ(received[i].value, static_cast<std::uint8_t>(bytes[i]));
      EXPECT_FALSE(received[i].framingError || received[i].parityError);
    }
    // A byte takes ten bit times on the line, which at 9600 baud is about 1042 microseconds.
    double frame = 1e6 * 10 / static_cast<double>(line.baud);
    // The ten bytes should end 9.95 frames after the start; one frame of tolerance accepts 8.95 to
    // 10.95.
    EXPECT_NEAR(received.back().atUs, frame * (bytes.size() - 0.05), frame);
  }
}

TEST(Uart, EightBitsReachASevenBitReceiverWithoutTheirTopBit) {
  LineSettings even = armsim::ControllerSetting(9600, 'e');
  bool error = false;
  // 'M' has an even number of ones, so the top bit (0) passes as parity.
  EXPECT_EQ(Received("M", armsim::ControllerSetting(9600, 'n'), even, &error), "M");
  EXPECT_FALSE(error);
  // 'I' is 0x49 with three ones, so its zero top bit is wrong as even parity.
  Received("I", armsim::ControllerSetting(9600, 'n'), even, &error);
  EXPECT_TRUE(error);
}

TEST(Uart, NoMismatchedPairPassesTheLinkQueryOrItsAnswer) {
  for (const LineSettings& driver : AllSettings()) {
    for (const LineSettings& controller : AllSettings()) {
      if (driver == controller) continue;
      SCOPED_TRACE(driver.Text() + " -> " + controller.Text());
      bool error = false;
      std::string heard = Received("_I", driver, controller, &error);
      // Either sign is enough. From 8 bits to 7 at the same baud the text still arrives as "_I",
      // and only the parity error on 'I' gives the mismatch away.
      EXPECT_TRUE(heard != "_I" || error) << "the controller would answer";
      // Even if it answered, the driver could not read its own settings.
      char reply[64];
      cmm::LinkReport report{controller.baud, controller.parity, controller.dataBits, 1};
      cmm::FormatLinkReply(report, reply, sizeof reply);
      std::string back = Received(reply, controller, driver, &error);
      // std::string::copy writes no terminator; the zeroed 33rd byte ends the string for sscanf,
      // however long the answer is.
      char buffer[33] = {0};
      back.copy(buffer, 32);
      long baud = 0;
      char parity = 0;
      int dataBits = 0, stopBits = 0;
      bool readable = std::sscanf(buffer, "%ld %c %d %d", &baud, &parity, &dataBits, &stopBits) == 4;
      // Noise that happens to parse is tolerated, as long as it does not name the driver's own
      // four settings.
      EXPECT_FALSE(readable && baud == driver.baud && parity == driver.parity &&
                   dataBits == driver.dataBits && stopBits == driver.stopBits);
    }
  }
}

TEST(Uart, LineRecordParses) {
  LineSettings line;
  ASSERT_TRUE(armsim::ParseLineRecord("19200 7 e 1\n", &line));
  EXPECT_EQ(line, armsim::ControllerSetting(19200, 'e'));
  EXPECT_FALSE(armsim::ParseLineRecord("19200 7 x 1\n", &line));
  EXPECT_FALSE(armsim::ParseLineRecord("fast", &line));
}

}  // namespace
