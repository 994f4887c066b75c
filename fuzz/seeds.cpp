// Writes the seed inputs of the fuzz targets into a folder, one file each:
// the replies armsim writes (every reply kind, a few values each) for the
// parser target, every command of the table as the driver sends it (as
// byte and timing pairs) for the command reader's target, and I++ client
// sessions with the arm's events between their lines for the session's.
//   fuzz_seeds parse DIR | fuzz_seeds commands DIR | fuzz_seeds session DIR
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/commands.h"
#include "protocol/replies.h"

namespace {

// Builds a list of byte strings in memory, and main writes each one to its own numbered file. The
// first argument picks the list: Replies runs the protocol formatters on fixed values, while
// Commands fills in each table format with sample arguments and then interleaves timing bytes.
// Both return plain strings with explicit lengths, so the writing loop treats them alike and never
// depends on a terminator.
std::vector<std::string> Replies()
{
    using namespace cmm;
    std::vector<std::string> replies;
    char text[512];
    // Every formatter writes into the same buffer, so its result must be copied here before the
    // next call overwrites it. A length of 0 adds no seed.
    auto keep = [&](std::size_t n) {
        if (n)
            replies.emplace_back(text, n);
    };
    // 9600 is the odd one out with even parity and 7 data bits; the other two rates use 'n' and 8.
    for (long baud : {4800L, 9600L, 115200L})
        keep(FormatLinkReply({baud, baud == 9600 ? 'e' : 'n', baud == 9600 ? 7 : 8, 1}, text, sizeof text));
    keep(FormatSampleReply({3, 1.5, 2.5, 3.5, 10, 20, 30, 0, 21.25}, text, sizeof text));
    keep(FormatSampleReply({0x40, -1234.5678, 0, 99999, -180, 180, 1, 2, -5}, text, sizeof text));
    // As the receiver may collect it: the tail of an earlier reply first.
    const std::size_t whole = FormatSampleReply({3, 1, 2, 3, 4, 5, 6, 0, 21}, text, sizeof text);
    // Joins the second half of the reply to the full reply. With a length of 97, the last 49 bytes
    // come first and all 97 follow.
    if (whole)
        replies.push_back(std::string(text + whole / 2, whole - whole / 2) + std::string(text, whole));
    ArmInfoReport info{};
    info.version = 461;
    info.identity = "SA08-01-03-01234";
    info.calDate = "12/01/2026";
    info.switchFlags = ArmSwitchFlags(461, true, false, true);
    info.unitScale = 25.4;
    info.probeLength = 150;
    info.currentProbe = 2;
    info.calError = 0.012;
    keep(FormatArmInfoReply(info, text, sizeof text));
    // The record is reused: unit scale, probe length, current probe and calibration error carry
    // over from the first reply. The switch flags are computed again because they depend on the
    // version.
    info.version = 101;
    info.identity = "U08-05-03-01234";
    info.switchFlags = ArmSwitchFlags(101, true, true, true);
    keep(FormatArmInfoReply(info, text, sizeof text));
    keep(FormatErrorRecord("E12 ENCODER 3 COUNT LOST", text, sizeof text));
    keep(FormatErrorRecord("END OF ERROR HISTORY", text, sizeof text));
    keep(FormatStatsReply({0, {1, 2, 3, 4, 5, 6, 7, 8, 0xFFFFFFFFu}}, text, sizeof text));
    keep(FormatVolumeReply(-31, text, sizeof text));
    keep(FormatSoundReply(true, text, sizeof text));
    // Six axes leave the seventh angle at 0; the next report fills all seven.
    keep(FormatAngleReport({'H', 3, 1, 2, 3, {10, 20, 30, 40, 50, 60, 0}, 6, 21.5}, text, sizeof text));
    keep(FormatAngleReport({'U', 0, -1, -2, -3, {1, 2, 3, 4, 5, 6, 7}, 7, 22}, text, sizeof text));
    keep(FormatCalibrationReply({0, 0.0012, 1, 2, 3}, text, sizeof text));
    keep(FormatCalibrationReply({0x21, 0.5, 0, 0, 0}, text, sizeof text));
    return replies;
}

std::vector<std::string> Commands()
{
    std::vector<std::string> commands;
    for (const cmm::CommandEntry &entry : cmm::kCommands) {
        char text[64];
        const char *f = entry.Format;
        // The tests run from special to general, and each branch must pass as many arguments, of
        // the same types, as its format consumes. A new kind of format in the table needs its own
        // branch here.
        if (std::strstr(f, "%s"))
            std::snprintf(text, sizeof text, f, "VER");
        else if (std::strstr(f, "%ld"))
            std::snprintf(text, sizeof text, f, 38400L);
        else if (std::strchr(f, '%') && std::strchr(std::strchr(f, '%'), 'f'))
            std::snprintf(text, sizeof text, f, 0.625);
        else if (std::strstr(f, "%04d"))
            std::snprintf(text, sizeof text, f, 0, 1, 600, 300);
        else if (std::strstr(f, "%d %d"))
            std::snprintf(text, sizeof text, f, 1661, 150);
        else if (std::strstr(f, "%d"))
            std::snprintf(text, sizeof text, f, 2);
        else
            std::snprintf(text, sizeof text, "%s", f);
        std::string pairs;
        for (char c : std::string(text)) {
            pairs += c;
            pairs += '\x01';  // 100 us apart, as at 115200 baud
        }
        // The timing byte gives the pause before its own character, so the last character arrives
        // 127 * 100 = 12700 us after the one before it. The top bit stays clear, meaning no line
        // error. This needs a command of at least one character, since back() is undefined on an
        // empty string.
        pairs.back() = '\x7F';
        commands.push_back(pairs);
    }
    return commands;
}

// A client's lines as it sends them, the arm's events as session_fuzz.cpp
// reads them: \x81 a FRONT press, \x82 BACK, \x84 a move by the next byte,
// \x80 a plain sample, \x88 and \x89 the link lost and back, \x8A the
// clock on by the next byte * 10 ms, \x8B the client stops or starts reading,
// \x8C a probe changed at the arm, \x8D a status fault, \x8E a
// controller fault, \x8F selections failing.
std::vector<std::string> Sessions()
{
    const std::string start = "00001 StartSession()\r\n";
    return {
        start + "00002 GetDMEVersion()\r\n00003 IsHomed()\r\n00004 GetMachineClass()\r\nE0001 GetErrStatusE()\r\n"
                "00005 EndSession()\r\n",
        // A PtMeas waiting for the operator with commands behind it.
        start + "00002 EnableUser()\r\n00003 PtMeas(X(1), Y(2), Z(3), IJK(0, 0, 1))\r\n00004 Get(X(), Y(), Z())\r\n"
                "00005 IsHomed()\r\n\x80\x84\x10\x81\x80\x81\x82",
        start + "00002 PtMeas(X(1))\r\n00003 Get(X())\r\nE0004 AbortE()\r\n00005 Get(X())\r\n"
                "00006 ClearAllErrors()\r\n\x81",
        // A daemon, the clock, a client that stops reading, the link's loss.
        start + "E0002 OnMoveReportE(Time(0.1), Dis(1), X(), Y(), Z())\r\n\x80\x8A\x0A\x84\x20\x8A\x0A\x8B\x8A\x30"
                "00003 IsHomed()\r\n\x8B\x88\x8A\x0A\x89\x80\x8A\x0A" "00004 StopDaemon(E0002)\r\n",
        start + "\x88" "00002 Get(X())\r\n00003 PtMeas(X(1))\r\n00004 ChangeTool(\"Probe1\")\r\n\x89\x81",
        // The error state and its way out.
        start + "00002 Jump()\r\n00003 IsHomed()\r\nE0001 GetErrStatusE()\r\n00004 GetXtdErrStatus()\r\n"
                "00005 ClearAllErrors()\r\n00006 GoTo(X(1))\r\n00007 GetErrorInfo(1010)\r\n00008 ClearAllErrors()\r\n",
        // Error numbers no int holds (a run of the fuzzer found the first).
        start + "00002 GetErrorInfo(1E010)\r\n00003 GetErrorInfo(-1E015)\r\n00004 GetErrorInfo(0509.5)\r\n",
        // Tools, properties and coordinate systems.
        start + "00002 EnumTools()\r\n00003 FindTool(\"Probe2\")\r\n00004 GetProp(FoundTool.AvrRadius())\r\n"
                "00005 ChangeTool(\"Probe2\")\r\n00006 SetProp(Tool.AvrRadius(3))\r\n"
                "00007 GetChangeToolAction(\"Probe0\")\r\n"
                "\x8C\x03\x8F" "00008 SetTool(\"Probe1\")\r\n00009 EnumProp(Tool())\r\n",
        start + "00002 SetCsyTransformation(PartCsy, 10, 20, 30, 90, 45, 0)\r\n00003 SetCoordSystem(PartCsy)\r\n"
                "00004 Get(X(), Y(), Z())\r\n00005 GetCsyTransformation(PartCsy)\r\n00006 GetCoordSystem()\r\n"
                "00007 OnPtMeasReport(X(), Y(), Z(), IJK(), ER())\r\n00008 EnableUser()\r\n\x81",
        // Faults of the controller.
        start + "00002 EnableUser()\r\n\x8D\x8E\x07\x8E\x01" "00003 ClearAllErrors()\r\n\x81",
        // Lines that are no commands, one cut across two reads.
        start + "IsHomed()\r\n00000 IsHomed()\r\n00002IsHomed()\r\n00003 IsHomed(\t)\r\n00004 IsHomed()\n"
                "00005 IsHo\rmed()\r\n00006 IsHomed(\r\n00007 GetErrStatusE()\r\nE0008 IsHomed()\r\n"
                "00009 Is\x80Homed()\r\n",
    };
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string kind = argc == 3 ? argv[1] : "";
    if (kind != "parse" && kind != "commands" && kind != "session") {
        std::fprintf(stderr, "usage: fuzz_seeds parse|commands|session DIR\n");
        return 2;
    }
    const std::vector<std::string> seeds = kind == "parse" ? Replies() : kind == "commands" ? Commands() : Sessions();
    int n = 0;
    for (const std::string &seed : seeds) {
        const std::string path = std::string(argv[2]) + "/seed" + std::to_string(n++);
        FILE *file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(seed.data(), 1, seed.size(), file) != seed.size()) {
            std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
        std::fclose(file);
    }
    return 0;
}
