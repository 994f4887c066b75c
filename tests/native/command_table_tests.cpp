// The controller's command table: looking a command text up for traces, and
// what every entry promises the driver's receiver.
#include <gtest/gtest.h>

#include "protocol/commands.h"

namespace {

using cmm::Command;

// The table holds one row for each way a text can match or miss: exact words, texts with a number
// filled in, and near misses. "_dVOLUME -31" must give Mute while "_dVOLUME -3" gives Volume, so a
// lookup that settles for a shared beginning fails here.
TEST(CommandOf, FindsTheEntryThatWroteTheText)
{
    struct Case {
        const char *text;
        Command expected;
    } const cases[] = {
        {"_I", Command::LinkQuery},
        {"_G", Command::ArmInfo},
        {"_G STATS", Command::Stats},
        {"_H2", Command::SelectProbe},
        {"_dVOLUME -31", Command::Mute},
        {"_dVOLUME 10", Command::Volume},
        {"_dVOLUME -3", Command::Volume},
        {"_dSOUND 1661 150", Command::Sound},
        {"_A009600 n 8 1", Command::LinkPlain},
        {"_A038400 e 7 1", Command::LinkEven},
        {"_S0 1 0600 0300", Command::Sounds},
        {"_B00.6250", Command::Sphere},
        {"_J+123.45600", Command::Length},
        {"_J-02.50000", Command::Length},
        {"_L1", Command::Aux},
        {"_Y1", Command::ErrorRecord},
        // Only whole commands: a cut-off or longer text is what the user typed.
        {"hello", Command::Typed},
        {"", Command::Typed},
        {"_H", Command::Typed},
        {"_Hx", Command::Typed},
        {"_G S", Command::Typed},
        {"_G STATS2", Command::Typed},
        {"_A009600 n 8", Command::Typed},
        {"_A009600 o 8 1", Command::Typed},
        {"_dVOLUME", Command::Typed},
        {"_FF", Command::Typed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing names makes a failure print both commands in words.
        EXPECT_STREQ(cmm::CommandOf(c.text).Name, cmm::Entry(c.expected).Name);
    }
    // A null text gets the Typed entry too, so the caller always has a Name to print.
    EXPECT_STREQ(cmm::CommandOf(nullptr).Name, "Typed");
}

TEST(CommandTable, EveryAwaitedReplyHasATimeout)
{
    for (const cmm::CommandEntry &entry : cmm::kCommands) {
        SCOPED_TRACE(entry.Name);
        // The addresses are compared, so Entry must return this very element; a row whose Id leads
        // to another row fails.
        EXPECT_EQ(&cmm::Entry(entry.Id), &entry);
        // Entries with a ReplyLength of 0 await nothing and may leave TimeoutMs at 0.
        if (entry.ReplyLength > 0) {
            EXPECT_GT(entry.TimeoutMs, 0u);
        }
    }
}

}  // namespace
