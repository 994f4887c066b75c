// What the session does where an inspection program written by others
// meets it: the tools' parameter blocks, the predefined tools, the probing
// direction of a point, the order of a held error, the numbers CAD-driven
// clients write, one rule for repeated arguments, and the smaller points
// of the error methods, daemons and probe changes. Over the fake arm, every
// line judged by the grammar.
#include <cmath>

#include "tests/native/session_fixture.h"

namespace {

using sessiontest::Lines;
using sessiontest::OrderBroken;
using sessiontest::SessionTest;

class Choices : public SessionTest {
protected:
    void SetUp() override { Start(); }
    // The one line of a method that answers with data.
    std::string Datum(const std::string &method)
    {
        const Lines lines = Bare(method);
        return lines.size() == 3 ? lines[1] : "(" + std::to_string(lines.size()) + " lines)";
    }
    // The probe moved to (x, y, z) and a fresh sample taken, dt later.
    void MoveTo(double x, double y, double z, double dt = 0.01)
    {
        h_.Now += dt;
        h_.Arm.At.X = x;
        h_.Arm.At.Y = y;
        h_.Arm.At.Z = z;
        h_.Sample();
    }
};

TEST_F(Choices, ToolParametersAreStoredPerToolWithinTheirRange)
{
    EXPECT_EQ(Datum("GetProp(Tool.PtMeasPar.Approach())"), "# Tool.PtMeasPar.Approach(2.0000)");
    EXPECT_EQ(Datum("GetProp(Tool.PtMeasPar.Speed.Max(), Tool.GoToPar.Accel.Def())"),
              "# Tool.PtMeasPar.Speed.Max(500.0000), Tool.GoToPar.Accel.Def(200.0000)");
    EXPECT_EQ(Bare("SetProp(Tool.PtMeasPar.Speed(100), Tool.PtMeasPar.Retract(-1))"), Lines({"&", "%"}));
    EXPECT_EQ(Datum("GetProp(Tool.PtMeasPar.Speed(), Tool.PtMeasPar.Speed.Act(), Tool.PtMeasPar.Retract())"),
              "# Tool.PtMeasPar.Speed(100.0000), Tool.PtMeasPar.Speed.Act(100.0000), Tool.PtMeasPar.Retract(-1.0000)");

    // Out of range: the warning, the nearest value, and the session goes on.
    EXPECT_EQ(Bare("SetProp(Tool.GoToPar.Speed(9000))"),
              Lines({"&", "! Error(1, 0504, \"SetProp\", \"Argument out of range\")", "%"}));
    EXPECT_EQ(Datum("GetProp(Tool.GoToPar.Speed())"), "# Tool.GoToPar.Speed(500.0000)");
    // A range is the tool's own.
    EXPECT_EQ(Bare("SetProp(Tool.PtMeasPar.Speed.Max(1))"),
              Lines({"&", "! Error(3, 0506, \"SetProp\", \"Argument not supported\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));

    // Per tool, and kept across sessions.
    EXPECT_EQ(Bare("FindTool(\"Probe2\")"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("SetProp(FoundTool.PtMeasPar.Search(7.5))"), Lines({"&", "%"}));
    EXPECT_EQ(Datum("GetProp(Tool.PtMeasPar.Search(), FoundTool.PtMeasPar.Search())"),
              "# Tool.PtMeasPar.Search(4.0000), FoundTool.PtMeasPar.Search(7.5000)");
    EXPECT_EQ(Bare("EndSession()"), Lines({"&", "%"}));
    Start();
    EXPECT_EQ(Bare("FindTool(\"Probe2\")"), Lines({"&", "%"}));
    EXPECT_EQ(Datum("GetProp(FoundTool.PtMeasPar.Search(), Tool.PtMeasPar.Speed())"),
              "# FoundTool.PtMeasPar.Search(7.5000), Tool.PtMeasPar.Speed(100.0000)");
}

TEST_F(Choices, ToolPropertiesAreListed)
{
    EXPECT_EQ(Bare("EnumProp(Tool.GoToPar())"),
              Lines({"&", "# \"Speed\", \"Number\"", "# \"Accel\", \"Number\"", "# \"Speed\", \"Property\"",
                     "# \"Accel\", \"Property\"", "%"}));
    EXPECT_EQ(Bare("EnumProp(Tool.PtMeasPar.Retract())"),
              Lines({"&", "# \"Max\", \"Number\"", "# \"Min\", \"Number\"", "# \"Act\", \"Number\"",
                     "# \"Def\", \"Number\"", "%"}));
    const Lines all = Bare("EnumAllProp(Tool.PtMeasPar())");
    ASSERT_EQ(all.size(), 2 + 5 + 5 * 4u);
    EXPECT_EQ(all[1], "# \"Speed\", \"Number\"");
    EXPECT_EQ(all[5], "# \"Retract\", \"Number\"");
    EXPECT_EQ(all[6], "# \"Speed.Max\", \"Number\"");
    EXPECT_EQ(all[9], "# \"Speed.Def\", \"Number\"");
    const Lines tool = Bare("EnumAllProp(Tool())");
    ASSERT_EQ(tool.size(), 2 + 2 + 7 + 7 * 4u);
    EXPECT_EQ(tool[3], "# \"GoToPar.Speed\", \"Number\"");
    EXPECT_EQ(tool.back(), "%");
    EXPECT_EQ(Bare("EnumProp(Tool.Name())"), Lines({"&", "! Error(3, 0510, \"EnumProp\", \"Bad property\")", "%"}));
}

TEST_F(Choices, PredefinedToolsMeanWhatTheProtocolSays)
{
    const Lines tools = Bare("EnumTools()");
    EXPECT_EQ(tools, Lines({"&", "# \"Probe0\", \"Probe\"", "# \"Probe1\", \"Probe\"", "# \"Probe2\", \"Probe\"",
                            "# \"Probe3\", \"Probe\"", "# \"RefTool\", \"Reference\"", "# \"NoTool\", \"MoveOnly\"",
                            "%"}));
    // BaseTool holds the defaults: readable, not a tool to use.
    EXPECT_EQ(Bare("FindTool(\"BaseTool\")"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("GetProp(FoundTool.Name(), FoundTool.PtMeasPar.Speed())"),
              Lines({"&", "# \"FoundTool.Name\", \"BaseTool\"", "# FoundTool.PtMeasPar.Speed(10.0000)", "%"}));
    EXPECT_EQ(Bare("ChangeTool(\"BaseTool\")"),
              Lines({"&", "! Error(3, 0506, \"ChangeTool\", \"Argument not supported\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("FindTool(\"UnDefTool\")"), Lines({"&", "! Error(3, 1502, \"FindTool\", \"Tool not found\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));

    // RefTool is probe 0, selected in the driver.
    h_.Arm.Probe = 2;
    EXPECT_EQ(Bare("ChangeTool(\"RefTool\")"), Lines({"&", "%"}));
    ASSERT_EQ(h_.Arm.Selected.size(), 1u);
    EXPECT_EQ(h_.Arm.Selected[0].Probe, 0);
    EXPECT_EQ(Datum("GetProp(Tool.Name())"), "# \"Tool.Name\", \"RefTool\"");

    // NoTool moves but measures nothing: no PtMeas, no manual points.
    EXPECT_EQ(Bare("EnableUser()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("ChangeTool(\"NoTool\")"), Lines({"&", "%"}));
    EXPECT_EQ(h_.Arm.Selected.size(), 1u);
    EXPECT_EQ(Datum("GetProp(Tool.Name())"), "# \"Tool.Name\", \"NoTool\"");
    EXPECT_EQ(Datum("Get(X())"), "# X(0.0000)");
    h_.Take();
    h_.Sample(true);
    EXPECT_EQ(h_.Take(), Lines());
    EXPECT_EQ(Bare("PtMeas(X(1))"),
              Lines({"&", "! Error(3, 2002, \"PtMeas\", \"Type of probe does not allow this operation\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    // A probe changed at the arm ends it.
    h_.Session.ProbeChanged(1);
    h_.Sample();
    h_.Sample(true);
    EXPECT_EQ(h_.Take(), Lines({"E0000 # ChangeTool(\"Probe1\")", "E0000 # PtMeas(X(0.0000), Y(0.0000), Z(0.0000))"}));
}

// A side touch: the approach along -X, a stop at the surface, the press;
// the probe's axis points up Z all the while.
TEST_F(Choices, AManualPointIsProbedAlongItsApproach)
{
    EXPECT_EQ(Bare("OnPtMeasReport(X(), IJK(), ER())"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("EnableUser()"), Lines({"&", "%"}));
    h_.Arm.At.Phi = 0;
    h_.Arm.At.Theta = 180;  // the shaft: IJK would be (0, 0, 1)
    for (int i = 0; i <= 30; ++i)
        MoveTo(130 - i, 50 + 0.5 * i, 20);  // towards (100, 65, 20)
    for (int i = 0; i < 40; ++i)
        MoveTo(100 + 0.01 * (i % 3), 65, 20);  // 0.4 s standing at the surface
    h_.Take();
    h_.Sample(true);
    const Lines point = h_.Take();
    ASSERT_EQ(point.size(), 1u);
    // Out of the material: back along the approach, (30, -15, 0) normalised.
    const double n = std::sqrt(30.0 * 30 + 15 * 15);
    char want[160];
    std::snprintf(want, sizeof want, "E0000 # PtMeas(X(100.0000), IJK(%s, %s, 0.000000), ER(1.0000))",
                  ipp::Unit(30 / n).c_str(), ipp::Unit(-15 / n).c_str());
    EXPECT_EQ(point[0], want);

    // Standing still for longer than the look back: the shaft's axis.
    for (int i = 0; i < 250; ++i)
        MoveTo(100, 65, 20);
    h_.Sample(true);
    EXPECT_EQ(h_.Take(), Lines({"E0000 # PtMeas(X(100.0000), IJK(0.000000, 0.000000, 1.000000), ER(1.0000))"}));
}

// A malformed line tagged 00004 while 00003's PtMeas waits is answered
// after 00003's complete, never before it.
TEST_F(Choices, AnErrorWaitsForTheTransactionsBeforeIt)
{
    h_.Take();
    h_.Send("PtMeas(X(1), Y(2), Z(3))", "00003");
    h_.Feed("00004 IsHomed(\r\n00005IsHomed()\r\nE0006 GetErrStatusE()\r\n");
    Lines lines = h_.Take();
    EXPECT_EQ(lines, Lines({"00003 &", "E0006 &", "E0006 # ErrStatus(0)", "E0006 %"}));
    h_.Sample(true);
    const Lines after = h_.Take();
    lines.insert(lines.end(), after.begin(), after.end());
    EXPECT_EQ(after, Lines({"00003 # X(0.0000), Y(0.0000), Z(0.0000)", "00003 %",
                            "00004 ! Error(3, 0008, \"ParseMethod\", \"Protocol error\")",
                            "00005 ! Error(2, 0002, \"ReadLine\", \"No space at pos. 6\")"}));
    EXPECT_EQ(OrderBroken(lines), "");

    // Aborted before its turn, it goes out in its place among the aborts.
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    h_.Send("PtMeas(X(1))", "00010");
    h_.Feed("00011 Get(\r\n");
    h_.Take();
    h_.Send("AbortE()", "E0012");
    EXPECT_EQ(h_.Take(), Lines({"E0012 &", "00010 ! Error(2, 0006, \"PtMeas\", \"Transaction aborted (Use ClearAllErrors To Continue)\")",
                                "00010 %", "00011 ! Error(3, 0008, \"ParseMethod\", \"Protocol error\")", "E0012 %"}));
}

TEST_F(Choices, NumbersHaveSixteenMantissaDigitsAndAnExponentApart)
{
    const struct {
        const char *Number;
        bool Taken;
        const char *X0;  // as GetCsyTransformation gives it back
    } cases[] = {
        {"3.099560660275105E+001", true, "30.995607"},
        {"1234567890.123456e-3", true, "1234567.890123"},
        {"-.1234567890123456E-123", true, nullptr},  // 16 digits and three of the exponent
        {"5.", true, "5.000000"},
        {".5e1", true, "5.000000"},
        {"12345678901234567", false, nullptr},  // 17 mantissa digits
        {"1.2345678901234567E1", false, nullptr},
        {"1E1000", false, nullptr},  // four exponent digits
        {"1e999", false, nullptr},   // beyond a double
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Number);
        const Lines set = Bare(std::string("SetCsyTransformation(PartCsy, ") + c.Number + ", 0, 0, 0, 0, 0)");
        if (!c.Taken) {
            EXPECT_EQ(set, Lines({"! Error(3, 0008, \"ParseMethod\", \"Protocol error\")"}));
            EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
            continue;
        }
        EXPECT_EQ(set, Lines({"&", "%"}));
        if (c.X0) {
            EXPECT_EQ(Datum("GetCsyTransformation(PartCsy)").substr(0, 24 + std::string(c.X0).size()),
                      std::string("# GetCsyTransformation(") + c.X0 + ",");
        }
    }
    // A number, but no origin an arm measures in: positions would outgrow
    // what a reply's numbers hold.
    EXPECT_EQ(Bare("SetCsyTransformation(PartCsy, 0, 1.5E+009, 0, 0, 0, 0)"),
              Lines({"&", "! Error(3, 0509, \"SetCsyTransformation\", \"Bad argument\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    // A PtMeas of a CAD-driven program is measured.
    EXPECT_EQ(Call("PtMeas(X(3.099560660275105E+001), Y(-1.250000000000000E+001), Z(4.7E-002))", "00100"),
              Lines({"00100 &"}));
}

TEST_F(Choices, MethodsAndArgumentsByOneRule)
{
    const struct {
        const char *Method;
        const char *Error;  // the error line after "&", F3 and text included
    } cases[] = {
        {"CenterPart(1, 2)", "! Error(3, 0501, \"CenterPart\", \"Unsupported command\")"},
        {"TiltPart(1)", "! Error(3, 0501, \"TiltPart\", \"Unsupported command\")"},
        {"TiltCenterPart(1)", "! Error(3, 0501, \"TiltCenterPart\", \"Unsupported command\")"},
        {"PtMeas(X(1), X(2), Z(3))", "! Error(3, 0502, \"PtMeas\", \"Incorrect arguments\")"},
        {"Get(X(), X())", "! Error(3, 0502, \"Get\", \"Incorrect arguments\")"},
        {"OnPtMeasReport(X(), IJK(), X())", "! Error(3, 0502, \"OnPtMeasReport\", \"Incorrect arguments\")"},
        {"Get(Q())", "! Error(3, 0509, \"Get\", \"Bad argument\")"},
        {"Get(ER())", "! Error(3, 0509, \"Get\", \"Bad argument\")"},
        {"Get(IJK())", "! Error(3, 0508, \"Get\", \"Bad context\")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Method);
        EXPECT_EQ(Bare(c.Method), Lines({"&", c.Error, "%"}));
        EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    }
    EXPECT_EQ(Bare("OnMoveReportE(Time(1), Dis(10), X(), Dis(8))", "E0001"),
              Lines({"&", "! Error(3, 0502, \"OnMoveReportE\", \"Incorrect arguments\")", "%"}));
}

TEST_F(Choices, AMoveReportWithNeitherTimeNorDistanceComesTenTimesASecond)
{
    EXPECT_EQ(Bare("OnMoveReportE(X(), Y())", "E0001"), Lines({"&", "%"}));
    h_.Sample();
    EXPECT_EQ(h_.Take(), Lines({"E0001 # X(0.0000), Y(0.0000)"}));
    for (int i = 0; i < 10; ++i)
        h_.Advance(0.1);
    EXPECT_EQ(h_.Take().size(), 10u);
}

// A distance daemon whose report was skipped for a client that did not read
// still reports the movement once it reads again.
TEST_F(Choices, ASkippedDistanceReportKeepsItsBaseline)
{
    EXPECT_EQ(Bare("OnMoveReportE(Dis(5), X())", "E0001"), Lines({"&", "%"}));
    MoveTo(0, 0, 0, 1);
    EXPECT_EQ(h_.Take(), Lines({"E0001 # X(0.0000)"}));
    h_.Jam(true);
    MoveTo(8, 0, 0, 1);
    h_.Jam(false);
    MoveTo(8, 0, 0, 1);
    EXPECT_EQ(h_.Take(), Lines({"E0001 # X(8.0000)"}));
}

TEST_F(Choices, TheErrorMethodsSayAllTheyHold)
{
    EXPECT_EQ(Datum("GetErrorInfo(1010)"), "# \"Vector has no norm\", \"1010, class 2\"");
    // An unknown method with a long name: its error in GetXtdErrStatus whole.
    const std::string name(300, 'Q');
    EXPECT_EQ(Bare(name + "()").size(), 3u);
    const Lines status = Bare("GetXtdErrStatus()");
    ASSERT_EQ(status.size(), 6u);
    EXPECT_EQ(status[4], "# Error(3, 0507, \"" + name + "\", \"Illegal command\")");
}

// The link lost while a PtMeas waits: the error on its own tag, the
// command being executed; the session's error state until ClearAllErrors.
TEST_F(Choices, ALostLinkEndsTheWaitingPtMeasOnItsTag)
{
    EXPECT_EQ(Call("PtMeas(X(1))", "00007"), Lines({"00007 &"}));
    h_.LinkLost();
    EXPECT_EQ(h_.Take(), Lines({"00007 ! Error(9, 0503, \"PtMeas\", \"Controller communications failure\")", "00007 %"}));
    EXPECT_EQ(Bare("IsHomed()"), Lines({"&", "! Error(2, 0514, \"IsHomed\", \"Use ClearAllErrors to continue\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    EXPECT_EQ(Datum("IsHomed()"), "# IsHomed(0)");
    h_.LinkBack();
    EXPECT_EQ(Datum("IsHomed()"), "# IsHomed(1)");
}

// The arm's probe changed away from the one the client chose and back:
// both changes are announced.
TEST_F(Choices, EveryProbeChangeAtTheArmIsAnnounced)
{
    EXPECT_EQ(Bare("ChangeTool(\"Probe1\")"), Lines({"&", "%"}));
    h_.Arm.Probe = 2;
    h_.Session.ProbeChanged(2);
    h_.Arm.Probe = 1;
    h_.Session.ProbeChanged(1);
    EXPECT_EQ(h_.Take(), Lines({"E0000 # ChangeTool(\"Probe2\")", "E0000 # ChangeTool(\"Probe1\")"}));
}

}  // namespace
