// Command delimiting without terminators: by underscore, by grammar and by
// the idle gap, for the driver's commands and for the terminal's free text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/command_reader.h"

namespace {

using armsim::CommandKind;

// Feeds a burst byte by byte at t = 0, then lets the gap pass; returns
// "Kind:text" items in order.
std::vector<std::string> Split(const std::string& burst, std::size_t corruptAt = std::string::npos) {
  // The gap of 4000 is in the same unit as the times given to Feed and Idle. With every byte at 0,
  // Idle at 4000 is exactly when a waiting command falls due.
  armsim::CommandReader reader(4000);
  std::vector<armsim::ReceivedCommand> out;
  for (std::size_t i = 0; i < burst.size(); ++i)
    reader.Feed(static_cast<std::uint8_t>(burst[i]), i == corruptAt, 0, &out);
  reader.Idle(4000, &out);
  std::vector<std::string> items;
  for (const auto& command : out)
    items.push_back(std::string(armsim::CommandName(command.kind)) + ":" + command.text +
                    (command.corrupt ? "!" : ""));
  return items;
}

using Items = std::vector<std::string>;

TEST(CommandReader, DelimitsBursts) {
  // The bursts without a full match show the fallback. In "_G S" the reader waits for a possible
  // "_G STATS", and when the gap comes it yields the complete "_G" and leaves " S" as text. "_H"
  // lacks its digit and "_X12" fits no command, so both stay text whole.
  struct Case {
    std::string burst;
    Items items;
  } cases[] = {
      {"_I", {"LinkQuery:_I"}},
      {"_G", {"ArmInfo:_G"}},
      {"_G STATS", {"Stats:_G STATS"}},
      {"_G_F", {"ArmInfo:_G", "Sample:_F"}},
      {"_H2_G", {"SelectProbe:_H2", "ArmInfo:_G"}},
      {"_dVOLUME -31", {"Volume:_dVOLUME -31"}},
      {"_dVOLUME 10_I", {"Volume:_dVOLUME 10", "LinkQuery:_I"}},
      {"_dSOUND 1661 150", {"Sound:_dSOUND 1661 150"}},
      {"_A038400 e 7 1_I", {"LinkEven:_A038400 e 7 1", "LinkQuery:_I"}},
      {"_A009600 n 8 1", {"LinkPlain:_A009600 n 8 1"}},
      {"_S0 1 0600 0300", {"Sounds:_S0 1 0600 0300"}},
      {"_B00.6250_W", {"Sphere:_B00.6250", "Hole:_W"}},
      {"_J+123.45600", {"Length:_J+123.45600"}},
      {"_J-02.50000_L1", {"Length:_J-02.50000", "Aux:_L1"}},
      {"_D0_D1_Y1_M_O", {"D0:_D0", "D1:_D1", "ErrorRecord:_Y1", "Reset:_M", "Angles:_O"}},
      {"hello", {"Text:hello"}},
      {"hello_I", {"Text:hello", "LinkQuery:_I"}},
      {"_X12", {"Text:_X12"}},
      {"_H", {"Text:_H"}},
      {"_G S", {"ArmInfo:_G", "Text: S"}},
      {"_A0096", {"Text:_A0096"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.burst), c.items) << c.burst;
}

TEST(CommandReader, MarksACommandWithALineErrorCorrupt) {
  EXPECT_EQ(Split("_I_F", 1), (Items{"LinkQuery:_I!", "Sample:_F"}));
}

TEST(CommandReader, WaitsForTheGapOnlyWhenACommandCouldGrow) {
  armsim::CommandReader reader(4000);
  std::vector<armsim::ReceivedCommand> out;
  reader.Feed('_', false, 100, &out);
  reader.Feed('F', false, 100, &out);
  EXPECT_EQ(out.size(), 1u);  // complete at once
  // -1 means that no command is waiting for the gap.
  EXPECT_EQ(reader.Deadline(), -1);
  reader.Feed('_', false, 200, &out);
  reader.Feed('G', false, 200, &out);
  EXPECT_EQ(out.size(), 1u);
  // "_G" could still become "_G STATS", so it is held until its last byte's time plus the gap: 200
  // + 4000 = 4200.
  EXPECT_EQ(reader.Deadline(), 4200);
  // One unit early must release nothing; the deadline itself is enough.
  reader.Idle(4199, &out);
  EXPECT_EQ(out.size(), 1u);
  reader.Idle(4200, &out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].kind, CommandKind::ArmInfo);
}

}  // namespace
