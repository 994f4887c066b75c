// The driver's formats against the controller's grammars: every command of
// the protocol's table, written as the driver writes it, is read by armsim
// as exactly that command, and traced as that entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "protocol/commands.h"
#include "sim/command_reader.h"

namespace {

using cmm::Command;

// Fills in the table's own format, so the tests use the driver's text and not a copy of it. The
// argument types must match the conversions in that format, since snprintf cannot check them: the
// calls below pass long for baud rates, double for Sphere and Length, and int for the rest.
template <typename... Args>
std::string Written(Command id, Args... args) {
  const char* format = cmm::Entry(id).Format;
  if constexpr (sizeof...(Args) == 0) {
    // The format is returned unprocessed, so an entry that does expect arguments would show its %
    // in the text and fail.
    return format;
  } else {
    char text[128];
    int n = std::snprintf(text, sizeof text, format, args...);
    // A negative count is a formatting error. The empty string it gives makes Read return no
    // items, which fails the case.
    return n < 0 ? std::string() : std::string(text, static_cast<std::size_t>(n));
  }
}

// "Kind:text" of what armsim reads from a burst at t = 0, then the gap.
std::vector<std::string> Read(const std::string& burst) {
  armsim::CommandReader reader(4000);
  std::vector<armsim::ReceivedCommand> out;
  for (char c : burst) reader.Feed(static_cast<std::uint8_t>(c), false, 0, &out);
  // Closes a command that could still have grown, which would otherwise never reach the list.
  reader.Idle(4000, &out);
  std::vector<std::string> items;
  for (const auto& command : out)
    items.push_back(std::string(armsim::CommandName(command.kind)) + ":" + command.text);
  return items;
}

TEST(CommandTable, ControllerReadsEveryCommandAsTheDriverWritesIt) {
  // Only Mute needs a readAs: the controller reads its text as a Volume command, while the
  // driver's table still has to recognise it as Mute.
  struct Case {
    Command id;
    std::string text;
    const char* readAs;  // nullptr: the entry's own name
  } const cases[] = {
      {Command::LinkQuery, Written(Command::LinkQuery), nullptr},
      {Command::Sample, Written(Command::Sample), nullptr},
      {Command::ArmInfo, Written(Command::ArmInfo), nullptr},
      {Command::Stats, Written(Command::Stats), nullptr},
      {Command::SelectProbe, Written(Command::SelectProbe, 2), nullptr},
      {Command::D0, Written(Command::D0), nullptr},
      {Command::D1, Written(Command::D1), nullptr},
      {Command::ErrorRecord, Written(Command::ErrorRecord), nullptr},
      {Command::Mute, Written(Command::Mute), "Volume"},
      {Command::Volume, Written(Command::Volume, 10), nullptr},
      {Command::Volume, Written(Command::Volume, -5), nullptr},
      {Command::Sound, Written(Command::Sound, 1661, 150), nullptr},
      {Command::Sound, Written(Command::Sound, 20000, 60000), nullptr},
      {Command::LinkPlain, Written(Command::LinkPlain, 9600L), nullptr},
      {Command::LinkPlain, Written(Command::LinkPlain, 115200L), nullptr},
      {Command::LinkEven, Written(Command::LinkEven, 38400L), nullptr},
      {Command::Sounds, Written(Command::Sounds, 1, 0, 600, 300), nullptr},
      {Command::Sounds, Written(Command::Sounds, 0, 1, 12000, 20000), nullptr},
      {Command::Reset, Written(Command::Reset), nullptr},
      {Command::Angles, Written(Command::Angles), nullptr},
      {Command::Sphere, Written(Command::Sphere, 0.625), nullptr},
      {Command::Sphere, Written(Command::Sphere, 25.4), nullptr},
      {Command::Hole, Written(Command::Hole), nullptr},
      {Command::Aux, Written(Command::Aux, 1), nullptr},
      {Command::Aux, Written(Command::Aux, 0), nullptr},
      {Command::Length, Written(Command::Length, 123.456), nullptr},
      {Command::Length, Written(Command::Length, -2.5), nullptr},
  };
  // A set, because several commands have more than one case, such as Volume with 10 and with -5.
  std::set<Command> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    covered.insert(c.id);
    // The item holds the whole text besides the name, so a command cut short or one that swallowed
    // a byte fails even when its kind is right.
    const std::string item = std::string(c.readAs ? c.readAs : cmm::Entry(c.id).Name) + ":" + c.text;
    // Alone, ended by the gap; and followed at once by the next command,
    // which only its grammar's own end can tell apart.
    EXPECT_EQ(Read(c.text), std::vector<std::string>{item});
    EXPECT_EQ(Read(c.text + "_I"), (std::vector<std::string>{item, "LinkQuery:_I"}));
    // This checks the way back through the driver's table: the finished text has to lead to the
    // entry it was written from.
    EXPECT_STREQ(cmm::CommandOf(c.text.c_str()).Name, cmm::Entry(c.id).Name);
  }
  // A command added to the table gets its case here.
  for (const cmm::CommandEntry& entry : cmm::kCommands) {
    // Typed is the one id excused from having a case; another entry without one fails below under
    // its own name.
    if (entry.Id == Command::Typed) continue;
    EXPECT_EQ(covered.count(entry.Id), 1u) << entry.Name;
  }
}

TEST(CommandTable, ArgumentsFollowTheGrammarsLiteralLead) {
  // What counts as the lead differs by command. The blank after "_dVOLUME" belongs to it, and so
  // does the 1 of "_D1", which leaves nothing, while the digit after "_S" or "_H" is already an
  // argument. Free text has no lead and comes back whole.
  struct Case {
    std::string burst;
    const char* arguments;
  } const cases[] = {
      {"_dVOLUME -31", "-31"},
      {"_dSOUND 1661 150", "1661 150"},
      {"_S0 1 0600 0300", "0 1 0600 0300"},
      {"_A038400 e 7 1", "038400 e 7 1"},
      {"_H2", "2"},
      {"_J+123.45600", "+123.45600"},
      {"_G STATS", ""},
      {"_D1", ""},
      {"hello", "hello"},
  };
  for (const Case& c : cases) {
    armsim::CommandReader reader(4000);
    std::vector<armsim::ReceivedCommand> out;
    for (char ch : c.burst) reader.Feed(static_cast<std::uint8_t>(ch), false, 0, &out);
    reader.Idle(4000, &out);
    // Has to stop the test, since the next line reads out[0].
    ASSERT_EQ(out.size(), 1u) << c.burst;
    EXPECT_STREQ(armsim::Arguments(out[0]), c.arguments) << c.burst;
  }
}

}  // namespace
