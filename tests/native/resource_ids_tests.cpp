// resources/ids.h as the C++ side sees it (windres reads it in the DLL build):
// no number twice within one dialog or in the string table, the runs of ids
// that the dialogs index into, and a string table that names every entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "resources/ids.h"

namespace {

// The dialog code indexes these runs (probe p, axis i, counter k).
static_assert(IDC_PROBES_CUSTOM2 - IDC_PROBES_POINT == 3 && IDC_PROBES_BALL == IDC_PROBES_POINT + 1 &&
              IDC_PROBES_CUSTOM1 == IDC_PROBES_POINT + 2);
// These are checked while compiling, so a renumbered header stops the build before a dialog can
// put Y or Z into some other control.
static_assert(IDC_PROBES_OFFSET_Y == IDC_PROBES_OFFSET_X + 1 && IDC_PROBES_OFFSET_Z == IDC_PROBES_OFFSET_X + 2);
static_assert(IDC_DIGITIZE_POINT_Y == IDC_DIGITIZE_POINT_X + 1 && IDC_DIGITIZE_POINT_Z == IDC_DIGITIZE_POINT_X + 2);
static_assert(IDS_LABEL_Y == IDS_LABEL_X + 1 && IDS_LABEL_Z == IDS_LABEL_X + 2);
// Compares the ends of each run: six angles differ by 5 from first to last, three coordinates by
// 2. Nothing here ties ANGLE7 to the run.
static_assert(IDC_DIAG_ANGLE6 - IDC_DIAG_ANGLE1 == 5 && IDC_DIAG_Z - IDC_DIAG_X == 2);
// A difference of 8 means nine counters, k from 0 to 8. The labels span the same distance, so one
// k reaches both a figure and its label.
static_assert(IDC_STATS_ADDRESS_ERRORS - IDC_STATS_CAPTURE_COUNT == 8 &&
              IDC_STATS_ADDRESS_ERRORS_LABEL - IDC_STATS_CAPTURE_COUNT_LABEL == 8);
// The base lies one below the first message, so message index 1 lands on HARDWARE_1, 31 on
// HARDWARE_7 and 33 on UNKNOWN.
static_assert(IDS_FAULT_MESSAGE_BASE + 1 == IDS_FAULT_HARDWARE_1 && IDS_FAULT_MESSAGE_BASE + 31 == IDS_FAULT_HARDWARE_7 &&
              IDS_FAULT_MESSAGE_BASE + 33 == IDS_FAULT_UNKNOWN);
// A few numbers the templates and the string table are built around.
static_assert(IDC_SETTINGS_BEEPS == 1018 && IDC_SETTINGS_VOLUME == 2032 && IDC_LENGTH_VALUE == 1140 &&
              IDC_TERMINAL_RECEIVE_TEXT == 1143 && IDB_SPHERE_CALIBRATION == 113 && IDB_HOLE_SWIVELLED == 116);
static_assert(IDS_FAULT_CODE == 16 && IDS_FAULT_RUN_OFFLINE == 20 && IDS_SETTINGS_RESET_QUESTION == 48);

// Keeps the spelling beside the number, because some tests compare numbers while others compare
// names with the text of the header or the string table.
struct Id {
    const char *name;
    int value;
};
// The # operator takes the argument before macro expansion and the second use takes it after, so
// ID(IDS_FAULT_CODE) becomes {"IDS_FAULT_CODE", 16}.
#define ID(name) Id{#name, name}

// windows.h's buttons, which the templates use beside their own controls.
constexpr Id kOk{"IDOK", 1}, kCancel{"IDCANCEL", 2}, kHelp{"IDHELP", 9};

// One space of numbers, such as a dialog or the string table. A number must be unique inside its
// group but may return in another, as IDOK does in several dialogs.
struct Group {
    const char *name;
    std::vector<Id> ids;
};

// Built once, on the first call, and then shared by the tests. A new id in the header needs an
// entry in the group that uses it, or TablesHoldEveryNumberOfTheHeader fails.
const std::vector<Group> &Groups()
{
    // The order inside a group is free, since the tests load the entries into maps and sets. The
    // name "strings" is not free: Strings() searches for it.
    static const std::vector<Group> groups = {
        {"bitmaps", {ID(IDB_SPHERE_CALIBRATION), ID(IDB_HOLE_FIRST_SIDE), ID(IDB_HOLE_SWIVELLED)}},
        {"GENERALSETBOX",
         {kOk, kCancel, kHelp, ID(IDC_SETTINGS_BEEPS), ID(IDC_SETTINGS_END_STOP_WARNING), ID(IDC_SETTINGS_FRONT_TONE),
          ID(IDC_SETTINGS_BACK_TONE), ID(IDC_SETTINGS_FRONT_TONE_LABEL), ID(IDC_SETTINGS_BACK_TONE_LABEL),
          ID(IDC_SETTINGS_BAUD_RATE), ID(IDC_SETTINGS_PARAMETERS), ID(IDC_SETTINGS_RESET), ID(IDC_SETTINGS_FLIP_HORIZONTAL),
          ID(IDC_SETTINGS_FLIP_VERTICAL), ID(IDC_SETTINGS_SWAP_AXES), ID(IDC_SETTINGS_SET_ORIENTATION),
          ID(IDC_SETTINGS_BACK_CENTERS), ID(IDC_SETTINGS_BACK_RIGHT), ID(IDC_SETTINGS_BACK_MIDDLE),
          ID(IDC_SETTINGS_TRACKING_SPEED), ID(IDC_SETTINGS_VOLUME), ID(IDC_SETTINGS_SET_VOLUME), ID(IDC_SETTINGS_TEST)}},
        {"PROBES_BOX",
         {kOk, kCancel, kHelp, ID(IDC_PROBES_POINT), ID(IDC_PROBES_BALL), ID(IDC_PROBES_CUSTOM1), ID(IDC_PROBES_CUSTOM2),
          ID(IDC_PROBES_DIAMETER), ID(IDC_PROBES_SINGLE_HOLE), ID(IDC_PROBES_SPHERE), ID(IDC_PROBES_ENTER_LENGTH),
          ID(IDC_PROBES_OFFSET_X), ID(IDC_PROBES_OFFSET_Y), ID(IDC_PROBES_OFFSET_Z), ID(IDC_PROBES_CALIBRATION_ERROR),
          ID(IDC_PROBES_AUX_SWITCH)}},
        {"REMARK_BOX", {kOk, kCancel, kHelp, ID(IDC_LENGTH_VALUE)}},
        {"DIGITIZE_BOX",
         {kOk, kCancel, kHelp, ID(IDC_DIGITIZE_DELETE_POINT), ID(IDC_DIGITIZE_MODE), ID(IDC_DIGITIZE_BACK_ARROW),
          ID(IDC_DIGITIZE_FRONT_ARROW), ID(IDC_DIGITIZE_PICTURE), ID(IDC_DIGITIZE_OVERVIEW), ID(IDC_DIGITIZE_COUNT),
          ID(IDC_DIGITIZE_STEP), ID(IDC_DIGITIZE_POINT_X), ID(IDC_DIGITIZE_POINT_Y), ID(IDC_DIGITIZE_POINT_Z),
          ID(IDC_DIGITIZE_SECOND_X), ID(IDC_DIGITIZE_SECOND_Y), ID(IDC_DIGITIZE_SECOND_Z), ID(IDC_DIGITIZE_BUTTONS)}},
        {"DIAGDISPLAY_BOX",
         {kCancel, kHelp, ID(IDC_DIAG_ANGLE1), ID(IDC_DIAG_ANGLE2), ID(IDC_DIAG_ANGLE3), ID(IDC_DIAG_ANGLE4),
          ID(IDC_DIAG_ANGLE5), ID(IDC_DIAG_ANGLE6), ID(IDC_DIAG_ANGLE7_LABEL), ID(IDC_DIAG_ANGLE7), ID(IDC_DIAG_X),
          ID(IDC_DIAG_Y), ID(IDC_DIAG_Z), ID(IDC_DIAG_TEMPERATURE), ID(IDC_DIAG_FRONT), ID(IDC_DIAG_BACK),
          ID(IDC_DIAG_STATISTICS)}},
        {"STATSDISPLAY_BOX",
         {kOk, ID(IDC_STATS_CAPTURE_COUNT), ID(IDC_STATS_ASYNC_CAPTURE_COUNT), ID(IDC_STATS_CRC_ERRORS),
          ID(IDC_STATS_STALL_COUNT), ID(IDC_STATS_RETRY_COUNT), ID(IDC_STATS_BOUNCE_COUNT), ID(IDC_STATS_UART_ERRORS),
          ID(IDC_STATS_POINTS_PER_SECOND), ID(IDC_STATS_ADDRESS_ERRORS), ID(IDC_STATS_CAPTURE_COUNT_LABEL),
          ID(IDC_STATS_ASYNC_CAPTURE_COUNT_LABEL), ID(IDC_STATS_CRC_ERRORS_LABEL), ID(IDC_STATS_STALL_COUNT_LABEL),
          ID(IDC_STATS_RETRY_COUNT_LABEL), ID(IDC_STATS_BOUNCE_COUNT_LABEL), ID(IDC_STATS_UART_ERRORS_LABEL),
          ID(IDC_STATS_POINTS_PER_SECOND_LABEL), ID(IDC_STATS_ADDRESS_ERRORS_LABEL)}},
        {"DIAGTEMPERATURE_BOX",
         {kCancel, ID(IDC_TEMP_TIME), ID(IDC_TEMP_CURRENT), ID(IDC_TEMP_VERDICT), ID(IDC_TEMP_MIN), ID(IDC_TEMP_MAX),
          ID(IDC_TEMP_RESTART)}},
        {"TERMINAL_BOX",
         {kOk, kCancel, kHelp, ID(IDC_TERMINAL_SEND_TEXT), ID(IDC_TERMINAL_SEND_LENGTH), ID(IDC_TERMINAL_RECEIVE_TEXT),
          ID(IDC_TERMINAL_RECEIVE_LENGTH)}},
        {"strings",
         {ID(IDS_SPHERE_OVERVIEW), ID(IDS_SPHERE_STEP), ID(IDS_HOLE_OVERVIEW), ID(IDS_HOLE_STEP_FIRST),
          ID(IDS_HOLE_STEP_SWIVEL), ID(IDS_LABEL_X), ID(IDS_LABEL_Y), ID(IDS_LABEL_Z), ID(IDS_SPHERE_CAPTION),
          ID(IDS_HOLE_CAPTION), ID(IDS_DIGITIZE_NEXT_POINT), ID(IDS_DIGITIZE_FIRST_POINT), ID(IDS_DIGITIZE_CONFIRM_POINT),
          ID(IDS_LENGTH_CAPTION), ID(IDS_TEMP_SAMPLING), ID(IDS_TEMP_STABLE), ID(IDS_TEMP_UNSTABLE),
          ID(IDS_TERMINAL_LENGTH), ID(IDS_FAULT_CODE), ID(IDS_FAULT_SUBCODE), ID(IDS_FAULT_ERROR),
          ID(IDS_FAULT_WARNING), ID(IDS_FAULT_RUN_OFFLINE), ID(IDS_SETTINGS_RESET_QUESTION),
          ID(IDS_SETTINGS_LINE_KEPT), ID(IDS_SETTINGS_LINE_LOST), ID(IDS_SETTINGS_RESET_LOST), ID(IDS_FAULT_HARDWARE_1),
          ID(IDS_FAULT_HARDWARE_2), ID(IDS_FAULT_HARDWARE_3), ID(IDS_FAULT_HARDWARE_4), ID(IDS_FAULT_HARDWARE_5),
          ID(IDS_FAULT_HARDWARE_6), ID(IDS_FAULT_CALIBRATION_1), ID(IDS_FAULT_CALIBRATION_2),
          ID(IDS_FAULT_CALIBRATION_3), ID(IDS_FAULT_CALIBRATION_4), ID(IDS_FAULT_CALIBRATION_5),
          ID(IDS_FAULT_CALIBRATION_6), ID(IDS_FAULT_NO_VOLTAGE), ID(IDS_FAULT_TOO_FEW_POINTS),
          ID(IDS_FAULT_POINTS_TOO_CLOSE), ID(IDS_FAULT_TEMP_NOT_REPEATABLE), ID(IDS_FAULT_NO_SOLUTION),
          ID(IDS_FAULT_SAVING_DATA), ID(IDS_FAULT_BAD_DIAMETER), ID(IDS_FAULT_SERIAL_MISMATCH),
          ID(IDS_FAULT_NOT_CALIBRATED), ID(IDS_FAULT_FLOATING_POINT), ID(IDS_FAULT_TEMP_DEVIATED),
          ID(IDS_FAULT_CHECKSUM), ID(IDS_FAULT_WRITING_ADDRESS), ID(IDS_FAULT_DMA_AD), ID(IDS_FAULT_EXTERNAL_DATA),
          ID(IDS_FAULT_SERIAL_PORT_INIT), ID(IDS_FAULT_READING_DATA), ID(IDS_FAULT_ANALOG_INIT),
          ID(IDS_FAULT_HARDWARE_7), ID(IDS_FAULT_CALIBRATION_7), ID(IDS_FAULT_UNKNOWN)}},
    };
    return groups;
}

// Returns a reference into the static tables, which stays valid for the rest of the run.
const std::vector<Id> &Strings()
{
    for (const Group &group : Groups())
        if (std::string(group.name) == "strings")
            return group.ids;
    // Without a "strings" group there is nothing to refer to, so a renamed group ends the test
    // program here rather than letting checks run on an empty list.
    abort();
}

TEST(ResourceIds, NoNumberTwiceWithinOneGroup)
{
    for (const Group &group : Groups()) {
        SCOPED_TRACE(group.name);
        // Starts empty for each group, which is what allows the same number in two dialogs.
        std::map<int, const char *> seen;
        for (const Id &id : group.ids) {
            EXPECT_GT(id.value, 0) << id.name;
            // emplace does not replace an existing entry. On a clash fresh is false and at->second
            // is still the name that took the number first, so the failure message can give both
            // names.
            auto [at, fresh] = seen.emplace(id.value, id.name);
            EXPECT_TRUE(fresh) << id.name << " and " << at->second << " are both " << id.value;
        }
    }
}

// Fault messages are found by adding an index to the base, so a gap among the 33 numbers would
// leave an index with no text. The static_asserts above fix just a few points of that run; this
// test covers each index between them.
TEST(ResourceIds, EveryFaultMessageIndexHasAString)
{
    std::set<int> strings;
    for (const Id &id : Strings())
        strings.insert(id.value);
    for (int index = 1; index <= 33; ++index)
        EXPECT_EQ(strings.count(IDS_FAULT_MESSAGE_BASE + index), 1u) << "message index " << index;
}

// CMMARM_SOURCE_DIR has to be a string literal, because it is joined with "/" by the compiler.
// Binary mode hands over the bytes as they are, line ends included.
std::string SourceFile(const char *path)
{
    std::ifstream file(std::string(CMMARM_SOURCE_DIR "/") + path, std::ios::binary);
    // An ASSERT cannot be used in a function that returns a value, so a file that cannot be opened
    // is reported here and the caller goes on with an empty string.
    EXPECT_TRUE(file) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Collects what the first pair of parentheses in the pattern captured, so a pattern needs at least
// one group. Repeated matches fold into one entry.
std::set<std::string> Matches(const std::string &text, const std::regex &pattern)
{
    std::set<std::string> found;
    // The default-constructed iterator marks the end of the matches. The iterator refers to text
    // and pattern without copying them; both outlive the loop.
    for (std::sregex_iterator at(text.begin(), text.end(), pattern), end; at != end; ++at)
        found.insert((*at)[1]);
    return found;
}

// A number added to the header is in the tables above, so that the
// uniqueness check covers it.
TEST(ResourceIds, TablesHoldEveryNumberOfTheHeader)
{
    // Matches a name, one space and a decimal number: "#define IDC_LENGTH_VALUE 1140" yields
    // IDC_LENGTH_VALUE. A define without a number, such as an include guard, is passed over.
    std::set<std::string> inHeader = Matches(SourceFile("resources/ids.h"), std::regex(R"(#define (\w+) \d+)"));
    // These two names belong to no group. Requiring that erase removes exactly one makes the test
    // fail if either disappears from the header, so the exceptions cannot go stale.
    for (const char *outside : {"IDI_CMMARM", "IDS_FAULT_MESSAGE_BASE"})
        EXPECT_EQ(inHeader.erase(outside), 1u) << outside;
    std::set<std::string> inTables;
    for (const Group &group : Groups())
        for (const Id &id : group.ids)
            inTables.insert(id.name);
    // The three buttons are listed in the groups to catch clashes with them, but their numbers
    // come from windows.h and not from this header.
    for (const Id &standard : {kOk, kCancel, kHelp})
        inTables.erase(standard.name);
    // Equality works both ways: it finds a header name that is in no group and a group name that
    // the header does not define as a plain number.
    EXPECT_EQ(inTables, inHeader);
}

// The string table is written with the names: every entry carries one, and
// every string of the header has its entry (a missing one loads as "").
TEST(ResourceIds, StringTableNamesEveryEntry)
{
    const std::string table = SourceFile("resources/strings.rc");
    // The line feeds are part of the search, so BEGIN must stand alone on a line that ends in a
    // bare line feed. The search for END starts at BEGIN and so skips anything earlier.
    const auto begin = table.find("\nBEGIN\n"), end = table.find("\nEND", begin);
    // Stops the test here, since substr would throw if begin were npos.
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string body = table.substr(begin, end - begin);
    // An entry is a word at the start of a line followed by an opening quote. BEGIN has no quote
    // after it and is skipped. Digits count as word characters, so an entry written as 16 is
    // captured as "16" and then fails the comparison with the names.
    const std::regex entry(R"(\n\s*(\w+)\s+")");
    // A vector keeps repeated names, which the set below folds together; a difference in their
    // sizes is what reveals an entry written twice.
    std::vector<std::string> names;
    for (std::sregex_iterator at(body.begin(), body.end(), entry), last; at != last; ++at)
        names.push_back((*at)[1]);
    std::set<std::string> inTable(names.begin(), names.end());
    EXPECT_EQ(inTable.size(), names.size()) << "an entry twice";
    std::set<std::string> strings;
    for (const Id &id : Strings())
        strings.insert(id.name);
    EXPECT_EQ(inTable, strings) << "a bare number, or a string without its entry";
}

}  // namespace
