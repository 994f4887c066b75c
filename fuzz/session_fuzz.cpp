// Fuzz target for the I++ line reader and the session together: the
// client's bytes go through the server's intake (its LineSplitter and the
// lines waiting for a full queue) into a Session over a fake arm, and some
// input bytes are the arm's events instead. Nothing may read
// or write out of bounds, and every line the session sends must be an I++
// response by the grammar of 6.1.4 (tests/native/ipp_grammar.cpp), unless
// built with -DCMMARM_SESSION_FUZZ_GRAMMAR=0.
//
// The input, byte by byte: a byte from 0x80 up is an event, some taking the
// next byte as their argument; every other byte is the client's, gathered
// and fed to the splitter in one piece when an event or the end comes (DEL
// and the control bytes stand for the illegal characters).
//   0x80..0x87  a fresh sample; bit 0 FRONT pressed, bit 1 BACK, bit 2 the
//               probe moved by the next byte (signed, tenths of a mm)
//   0x88 the link lost   0x89 the link back   0x8A the clock on by the next
//   byte * 10 ms, daemons due   0x8B the client stops or starts reading
//   0x8C the probe changed at the arm (next byte)   0x8D a status fault
//   0x8E a controller fault (class and text from the next byte)
//   0x8F the probe's selection fails or works again
//   0x90 32 760 blanks more of the client's (two make a line too long)
//   0x91 the client closes its side: no byte of it comes any more, and
//   once all it sent is read the session stops
//   0x92..0xFF a command line of the table below with the next tag (a
//   command or an event tag, as the method wants): so that a mutation of
//   any input, the replay's seeds included, reaches deep states
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#define SESSIONTEST_NO_GTEST
#include "tests/native/session_fixture.h"

#ifndef CMMARM_SESSION_FUZZ_GRAMMAR
#define CMMARM_SESSION_FUZZ_GRAMMAR 1
#endif

namespace {

// Commands of every method the server carries out, well formed, so that
// short inputs reach deep states; the raw bytes cover the rest.
const char *const kCommands[] = {
    "StartSession()", "EndSession()", "ClearAllErrors()", "GetErrStatusE()", "GetXtdErrStatus()",
    "AbortE()", "StopAllDaemons()", "StopDaemon(E0001)", "GetErrorInfo(0509)", "GetDMEVersion()",
    "Home()", "IsHomed()", "EnableUser()", "DisableUser()", "IsUserEnabled()", "GetMachineClass()",
    "OnPtMeasReport(X(), Y(), Z(), IJK(), ER(), Q())", "OnPtMeasReport(Z(), X())",
    "OnMoveReportE(Time(0.1), X(), Y(), Z())", "OnMoveReportE(Dis(1), Time(0.05), Z())",
    "Get(X(), Y(), Z())", "Get(IJK())", "PtMeas(X(1), Y(2), Z(3))", "PtMeas(X(1), Y(2), Z(3), IJK(0, 0, 1))",
    "PtMeas(X(1), IJK(0, 0, 0))", "Tool()", "FindTool(\"Probe1\")", "FoundTool()", "ChangeTool(\"Probe2\")",
    "SetTool(\"Probe0\")", "ChangeTool(\"RefTool\")", "SetTool(\"NoTool\")", "FindTool(\"BaseTool\")",
    "GetChangeToolAction(\"Probe3\")", "EnumTools()", "GetProp(Tool.Name())", "GetProp(FoundTool.Name())",
    "GetProp(Tool.AvrRadius())", "GetPropE(FoundTool.AvrRadius())", "SetProp(Tool.AvrRadius(2.5))",
    "GetProp(Tool.PtMeasPar.Approach(), Tool.GoToPar.Speed.Max())",
    "SetProp(Tool.PtMeasPar.Speed(100), Tool.PtMeasPar.Retract(-1))", "SetProp(FoundTool.GoToPar.Accel(9000))",
    "EnumProp(Tool())", "EnumAllProp(Tool())", "EnumProp(Tool.GoToPar.Speed())", "EnumAllProp(Tool.PtMeasPar())",
    "SetCoordSystem(PartCsy)", "SetCoordSystem(MachineCsy)",
    "GetCoordSystem()", "GetCsyTransformation(PartCsy)",
    "SetCsyTransformation(PartCsy, 10, -20, 30, 45, 90, 180)",
    "SetCsyTransformation(MultipleArmCsy, 9999999999999999, 0, 0, 0, 0, 0)",
    "SetCsyTransformation(PartCsy, 1e300, 1e-300, 0, 180, 1e15, -1e15)", "GoTo(X(1))", "Jump()",
};
constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

// What a controller's message box says, as cmmserver passes it on: no
// quotes, printable ASCII only.
const char *const kFaultTexts[] = {"ERROR: Hardware error, transducer #3 Code:3 Subcode:0 Run OFFLINE?",
                                   "WARNING: Points are too close together Code:15 Subcode:0"};

void BadLine(const std::string &line, const std::string &why)
{
#if CMMARM_SESSION_FUZZ_GRAMMAR
    std::fprintf(stderr, "session_fuzz: not an I++ response: %s\n  %s\n", line.c_str(), why.c_str());
    __builtin_trap();
#else
    (void)line;
    (void)why;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sessiontest::Harness h;
    h.Out.BadLine = BadLine;
    h.Arm.At = {100, 200, 300, 30, 60};
    std::string bytes;
    int commandTag = 0, eventTag = 0;
    auto flush = [&] {
        if (!bytes.empty())
            h.Feed(bytes);
        bytes.clear();
    };
    auto arg = [&](size_t *i) -> uint8_t { return *i + 1 < size ? data[++*i] : 0; };
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (b < 0x80) {
            bytes += static_cast<char>(b);
            continue;
        }
        if (b == 0x90) {
            bytes.append(32760, ' ');
            continue;
        }
        if (b == 0x91) {
            flush();
            h.Close();
            continue;
        }
        flush();
        if (b <= 0x87) {
            if (b & 4) {
                const double step = static_cast<int8_t>(arg(&i)) / 10.0;
                h.Arm.At.X += step;
                h.Arm.At.Z -= step / 2;
                h.Arm.At.Phi += step;
            }
            h.Sample((b & 1) != 0, (b & 2) != 0);
        } else if (b == 0x88) {
            h.LinkLost();
        } else if (b == 0x89) {
            h.LinkBack();
        } else if (b == 0x8A) {
            h.Advance(arg(&i) * 0.01);
        } else if (b == 0x8B) {
            h.Jam(!h.Out.Jammed);
        } else if (b == 0x8C) {
            h.Arm.Probe = arg(&i) & 3;
            h.Session.ProbeChanged(h.Arm.Probe);
            h.Pump();
        } else if (b == 0x8D) {
            h.Session.StatusFault();
            h.Pump();
        } else if (b == 0x8E) {
            const uint8_t a = arg(&i);
            h.Session.ControllerFault(a & 3, kFaultTexts[(a >> 2) & 1]);
            h.Pump();
        } else if (b == 0x8F) {
            h.Arm.SelectWorks = !h.Arm.SelectWorks;
        } else {
            const std::string method = kCommands[(b - 0x92) % kCommandCount];
            char tag[8];
            if (method[method.find('(') - 1] == 'E')
                std::snprintf(tag, sizeof tag, "E%04d", eventTag = eventTag % 9999 + 1);
            else
                std::snprintf(tag, sizeof tag, "%05d", commandTag = commandTag % 99999 + 1);
            bytes = std::string(tag) + " " + method + "\r\n";
            flush();
        }
    }
    flush();
    // The client reads again and the arm goes on: whatever waited runs.
    h.Jam(false);
    h.Advance(1);
    h.Sample(true, true);
    return 0;
}
