// cmmserver.exe end to end: started under Wine against armsim through the
// rig, spoken to over loopback TCP as an I++ client speaks, with armsim's
// control channel moving the arm and pressing its buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "tests/win32/server_support.h"

namespace {

using servertest::Client;
using servertest::Numbers;
using servertest::ServerProcess;
using simtest::WaitUntil;
using Lines = std::vector<std::string>;

class Server : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.Connected());
        ASSERT_TRUE(sim_.Ok("role COM1 controller"));
        ASSERT_TRUE(sim_.Ok("set COM1 point 100 200 300 30 60 0"));
        Scene();
        server_.reset(new ServerProcess());
        ASSERT_NE(server_->Port(), 0) << server_->Output();
        client_.reset(new Client(server_->Port()));
        ASSERT_TRUE(client_->Connected());
    }

    // The rig as the test found it: no controller left on COM1.
    void TearDown() override
    {
        client_.reset();
        server_.reset();
        sim_.Ok("role COM1 none");
    }

    // What a test sets in armsim before the server finds the arm.
    virtual void Scene() {}

    void Start()
    {
        ASSERT_EQ(Bare("StartSession()"), Lines({"&", "%"}));
    }
    std::string Tag() const { return last_; }
    Lines Call(const std::string &method, const std::string &tag = "")
    {
        Lines lines = client_->Call(method, tag);
        last_ = lines.empty() ? "" : lines[0].substr(0, 5);
        return lines;
    }
    // A transaction's lines with its tag cut off: "&", "# ...", "%".
    Lines Bare(const std::string &method, const std::string &tag = "")
    {
        Lines out;
        for (const std::string &line : Call(method, tag))
            out.push_back(line.substr(6));
        return out;
    }
    // A button held until the driver has polled it three times, so that a
    // sample carries it however late the polls come.
    void Hold(const char *button)
    {
        ASSERT_TRUE(sim_.Ok(std::string("set COM1 buttons ") + (std::string(button) == "front" ? "2" : "1")));
        Polled();
    }
    // Released the same way; the round trip after it means the server,
    // which looks at the samples before each command, has seen the
    // release, so a press right after is a press of its own.
    void Release()
    {
        ASSERT_TRUE(sim_.Ok("set COM1 buttons 0"));
        Polled();
        ASSERT_FALSE(client_->Call("IsHomed()").empty());
    }
    void Press(const char *button)
    {
        Hold(button);
        Release();
    }
    // Three polls answered from now: the receiver has delivered a sample
    // of the state armsim now holds.
    void Polled()
    {
        const double at = sim_.NowMs();
        ASSERT_TRUE(WaitUntil(
            [&] {
                int polls = 0;
                for (const simtest::Command &c : sim_.Log())
                    polls += c.Text == "_F" && c.Outcome == "handled" && c.AtMs > at;
                return polls >= 3;
            },
            20000))
            << "no three polls came";
    }

    simtest::Sim sim_;
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<Client> client_;
    std::string last_;
};

TEST_F(Server, SessionsAndTheArmAsADme)
{
    // Outside a session only StartSession and EndSession.
    EXPECT_EQ(Bare("IsHomed()"),
              Lines({"&", "! Error(3, 0008, \"IsHomed\", \"Protocol error\")", "%"}));
    EXPECT_EQ(Bare("EndSession()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("StartSession()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("GetDMEVersion()"), Lines({"&", "# DMEVersion(\"1.4.3\")", "%"}));
    EXPECT_EQ(Bare("GetMachineClass()"), Lines({"&", "# GetMachineClass(CartCMM)", "%"}));
    EXPECT_EQ(Bare("Home()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("IsHomed()"), Lines({"&", "# IsHomed(1)", "%"}));
    EXPECT_EQ(Bare("IsUserEnabled()"), Lines({"&", "# IsUserEnabled(0)", "%"}));
    EXPECT_EQ(Bare("EnableUser()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("IsUserEnabled()"), Lines({"&", "# IsUserEnabled(1)", "%"}));
    EXPECT_EQ(Bare("DisableUser()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("IsUserEnabled()"), Lines({"&", "# IsUserEnabled(0)", "%"}));
    EXPECT_EQ(Bare("GetErrStatusE()", "E0001"), Lines({"&", "# ErrStatus(0)", "%"}));
    EXPECT_EQ(Bare("GetErrorInfo(0509)"), Lines({"&", "# \"Bad argument\", \"0509, class 3\"", "%"}));

    // A second StartSession is a protocol error of class 3: only the error
    // commands run until ClearAllErrors.
    EXPECT_EQ(Bare("StartSession()"),
              Lines({"&", "! Error(3, 0008, \"StartSession\", \"Protocol error\")", "%"}));
    EXPECT_EQ(Bare("GetErrStatusE()", "E0002"), Lines({"&", "# ErrStatus(1)", "%"}));
    EXPECT_EQ(Bare("IsHomed()"),
              Lines({"&", "! Error(2, 0514, \"IsHomed\", \"Use ClearAllErrors to continue\")", "%"}));
    EXPECT_EQ(Bare("GetXtdErrStatus()"),
              Lines({"&", "# IsHomed(1)", "# IsUserEnabled(0)", "# ErrStatus(1)",
                     "# Error(3, 0008, \"StartSession\", \"Protocol error\")",
                     "# Error(2, 0514, \"IsHomed\", \"Use ClearAllErrors to continue\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("IsHomed()"), Lines({"&", "# IsHomed(1)", "%"}));
    EXPECT_EQ(Bare("EndSession()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("IsHomed()"),
              Lines({"&", "! Error(3, 0008, \"IsHomed\", \"Protocol error\")", "%"}));
}

// Each bad line, the exact answer, and what the session does next: a line
// that is no command gets one error line (its tag if it has one, E0000
// otherwise); class 3 leaves the session in the error state.
TEST_F(Server, BadInputTable)
{
    Start();
    const std::string longLine = "00009 Get(X()" + std::string(65537 - 14, ' ') + ")";
    ASSERT_EQ(longLine.size(), 65537u);
    const std::string exact = "00010 IsHomed(" + std::string(65536 - 15, ' ') + ")";
    ASSERT_EQ(exact.size(), 65536u);
    struct Case {
        const char *What;
        std::string Sent;           // bytes, CR LF included
        Lines Answer;               // the lines it gets
        bool ErrorState;            // only ClearAllErrors helps afterwards
    } const cases[] = {
        {"no tag", "IsHomed()\r\n", {"E0000 ! Error(2, 0001, \"ReadTag\", \"Illegal tag\")"}, false},
        {"a short tag", "001 IsHomed()\r\n", {"E0000 ! Error(2, 0001, \"ReadTag\", \"Illegal tag\")"}, false},
        {"tag 00000", "00000 IsHomed()\r\n", {"E0000 ! Error(2, 0001, \"ReadTag\", \"Illegal tag\")"}, false},
        {"E0000 from the client", "E0000 GetErrStatusE()\r\n",
         {"E0000 ! Error(2, 0001, \"ReadTag\", \"Illegal tag\")"}, false},
        {"a letter in the tag", "0a001 IsHomed()\r\n", {"E0000 ! Error(2, 0001, \"ReadTag\", \"Illegal tag\")"}, false},
        {"no space at column 6", "00001IsHomed()\r\n",
         {"00001 ! Error(2, 0002, \"ReadLine\", \"No space at pos. 6\")"}, false},
        {"a non-ASCII byte", "00002 IsHomed(\xe9)\r\n",
         {"00002 ! Error(3, 0007, \"ReadLine\", \"Illegal character\")"}, true},
        {"a tab", "00003 IsHomed(\t)\r\n", {"00003 ! Error(3, 0007, \"ReadLine\", \"Illegal character\")"}, true},
        {"a bare LF", "00004 IsHomed()\n", {"00004 ! Error(3, 0007, \"ReadLine\", \"Illegal character\")"}, true},
        {"a CR inside", "00005 IsHo\rmed()\r\n",
         {"00005 ! Error(3, 0007, \"ReadLine\", \"Illegal character\")"}, true},
        {"an unknown method", "00006 Jump()\r\n",
         {"00006 &", "00006 ! Error(3, 0507, \"Jump\", \"Illegal command\")", "00006 %"}, true},
        {"a method this arm cannot carry out", "00007 GoTo(X(100))\r\n",
         {"00007 &", "00007 ! Error(3, 0501, \"GoTo\", \"Unsupported command\")", "00007 %"}, true},
        {"wrong arguments", "00008 IsHomed(1)\r\n",
         {"00008 &", "00008 ! Error(3, 0502, \"IsHomed\", \"Incorrect arguments\")", "00008 %"}, true},
        {"wrong arguments to Get", "00011 Get(Foo())\r\n",
         {"00011 &", "00011 ! Error(3, 0509, \"Get\", \"Bad argument\")", "00011 %"}, true},
        {"not the grammar", "00012 IsHomed(\r\n", {"00012 ! Error(3, 0008, \"ParseMethod\", \"Protocol error\")"}, true},
        {"a number no reply could carry", "00016 SetCsyTransformation(PartCsy, 1e999, 0, 0, 0, 0, 0)\r\n",
         {"00016 ! Error(3, 0008, \"ParseMethod\", \"Protocol error\")"}, true},
        {"a line of 65 537 characters", longLine + "\r\n",
         {"00009 ! Error(3, 0008, \"ReadLine\", \"Protocol error\")"}, true},
        {"a line of 65 536 characters", exact + "\r\n", {"00010 &", "00010 # IsHomed(1)", "00010 %"}, false},
        {"a second StartSession", "00013 StartSession()\r\n",
         {"00013 &", "00013 ! Error(3, 0008, \"StartSession\", \"Protocol error\")", "00013 %"}, true},
        {"a fast-queue command with a normal tag", "00014 GetErrStatusE()\r\n",
         {"E0000 ! Error(2, 0001, \"GetErrStatusE\", \"Illegal tag\")"}, false},
        {"a normal command with an event tag", "E0015 IsHomed()\r\n",
         {"E0000 ! Error(2, 0001, \"IsHomed\", \"Illegal tag\")"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_TRUE(client_->SendRaw(c.Sent));
        Lines got;
        std::string line;
        for (size_t i = 0; i < c.Answer.size() && client_->ReadLine(&line, 20000); ++i)
            got.push_back(line);
        EXPECT_EQ(got, c.Answer);
        // The session goes on: in the error state only after class 3.
        const Lines next = Bare("IsHomed()");
        if (c.ErrorState) {
            EXPECT_EQ(next, Lines({"&", "! Error(2, 0514, \"IsHomed\", \"Use ClearAllErrors to continue\")", "%"}));
            EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
        } else {
            EXPECT_EQ(next, Lines({"&", "# IsHomed(1)", "%"}));
        }
    }
    // A command before StartSession, after EndSession.
    EXPECT_EQ(Bare("EndSession()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("GetMachineClass()"),
              Lines({"&", "! Error(3, 0008, \"GetMachineClass\", \"Protocol error\")", "%"}));
}

TEST_F(Server, ASecondClientHearsItIsBusyAndTheFirstNothing)
{
    Start();
    Client second(server_->Port());
    ASSERT_TRUE(second.Connected());
    std::string line;
    ASSERT_TRUE(second.ReadLine(&line, 20000));
    EXPECT_EQ(line, "E0000 ! Error(3, 8000, \"Accept\", \"Server busy: another client is connected\")");
    EXPECT_FALSE(second.ReadLine(&line, 20000)) << "a second line: " << line;
    EXPECT_TRUE(second.Closed());
    EXPECT_EQ(Bare("IsHomed()"), Lines({"&", "# IsHomed(1)", "%"}));
    EXPECT_TRUE(client_->Others().empty()) << client_->Others()[0];
}

// A client that goes mid-transaction (a PtMeas waiting, a daemon running)
// leaves nothing behind: the next one starts a fresh session, no reports
// of the old daemon reach it, the arm stays connected.
TEST_F(Server, AClientThatVanishesLeavesNothingRunning)
{
    Start();
    EXPECT_EQ(Bare("OnMoveReportE(Time(0.1), X())", "E0100"), Lines({"&", "%"}));
    std::string report;
    EXPECT_TRUE(client_->Expect("E0100 # X(100.0000)", &report));
    client_->Send("PtMeas(X(1), Y(2), Z(3))");
    std::string ack;
    EXPECT_TRUE(client_->Expect("00002 &", &ack));
    client_->Close();
    EXPECT_TRUE(WaitUntil([&] { return server_->Output().find("client gone") != std::string::npos; }, 20000))
        << server_->Output();

    client_.reset(new Client(server_->Port()));
    ASSERT_TRUE(client_->Connected());
    Start();
    EXPECT_EQ(Bare("StopAllDaemons()"),
              Lines({"&", "! Error(1, 0512, \"StopAllDaemons\", \"No daemons are active\")", "%"}));
    EXPECT_EQ(Bare("IsHomed()"), Lines({"&", "# IsHomed(1)", "%"}));
    const Lines got = Bare("Get(X(), Y(), Z())");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], "# X(100.0000), Y(200.0000), Z(300.0000)");
    // The operator's next point answers no PtMeas of the client that went.
    Press("front");
    std::string stray;
    EXPECT_FALSE(client_->ReadLine(&stray, 500)) << stray;  // nothing of the old daemon; an absence
    EXPECT_TRUE(client_->Others().empty()) << client_->Others()[0];
}

// A client that half-closes after its last command still gets every
// answer, then the server closes; the options the server set on the
// client's socket are read back and said.
TEST_F(Server, AHalfClosedClientGetsItsLastAnswers)
{
    EXPECT_TRUE(WaitUntil(
        [&] {
            return server_->Output().find("(TCP_NODELAY on, keepalive after 30 s idle, then every 5 s)") !=
                   std::string::npos;
        },
        20000))
        << server_->Output();
    ASSERT_TRUE(client_->SendRaw("00001 StartSession()\r\n00002 GetDMEVersion()\r\n00003 EndSession()\r\n"));
    ASSERT_EQ(shutdown(client_->Socket(), SD_SEND), 0);
    const Lines want = {"00001 &", "00001 %", "00002 &", "00002 # DMEVersion(\"1.4.3\")", "00002 %",
                        "00003 &", "00003 %"};
    Lines got;
    std::string line;
    while (client_->ReadLine(&line, 20000))
        got.push_back(line);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(client_->Closed()) << "the server kept the connection";
    EXPECT_TRUE(WaitUntil([&] { return server_->Output().find("client gone") != std::string::npos; }, 20000));
}

// A line whose rest comes in a send of its own, once the server has
// answered the line that came with its first part, is one command,
// answered once its CR LF is in.
TEST_F(Server, ALineInPiecesIsOneCommand)
{
    Start();
    const struct {
        const char *What;
        std::string First, Rest;
    } cases[] = {
        {"cut in the method", "00002 IsH", "omed()\r\n"},
        {"cut between CR and LF", "00003 IsHomed()\r", "\n"},
        {"cut before CR LF", "00004 IsHomed()", "\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_TRUE(client_->SendRaw("00001 GetDMEVersion()\r\n" + c.First));
        EXPECT_EQ(client_->Until("00001").size(), 3u);
        ASSERT_TRUE(client_->SendRaw(c.Rest));
        const std::string tag = c.First.substr(0, 5);
        EXPECT_EQ(client_->Until(tag), Lines({tag + " &", tag + " # IsHomed(1)", tag + " %"}));
    }
    EXPECT_TRUE(client_->Others().empty()) << client_->Others()[0];
}

// While 64 commands wait behind a PtMeas the normal queue is full, but
// lines are still read: AbortE passes them and aborts every one; the lines
// that came after the full queue wait, unacknowledged, for their turn.
TEST_F(Server, AbortEPassesAFullQueue)
{
    Start();
    std::string commands = "00100 PtMeas(X(1))\r\n";
    for (int i = 1; i <= 70; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%05d IsHomed()\r\n", 100 + i);
        commands += line;
    }
    ASSERT_TRUE(client_->SendRaw(commands + "E0999 AbortE()\r\n"));
    std::string line;
    // Acknowledged: the PtMeas and 63 behind it.
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(client_->ReadLine(&line, 20000)) << "Ack " << i << " never came";
        char want[16];
        std::snprintf(want, sizeof want, "%05d &", 100 + i);
        ASSERT_EQ(line, want);
    }
    ASSERT_TRUE(client_->ReadLine(&line, 20000)) << "AbortE was not read";
    EXPECT_EQ(line, "E0999 &");
    for (int i = 0; i < 64; ++i) {
        char tag[8];
        std::snprintf(tag, sizeof tag, "%05d", 100 + i);
        ASSERT_TRUE(client_->ReadLine(&line, 20000));
        EXPECT_EQ(line.substr(0, 24), std::string(tag) + " ! Error(2, 0006, \"") << line;
        ASSERT_TRUE(client_->ReadLine(&line, 20000));
        EXPECT_EQ(line, std::string(tag) + " %");
    }
    ASSERT_TRUE(client_->ReadLine(&line, 20000));
    EXPECT_EQ(line, "E0999 %");
    // The seven read while the queue was full, in order, in the error state
    // AbortE leaves.
    for (int i = 164; i <= 170; ++i) {
        char tag[8];
        std::snprintf(tag, sizeof tag, "%05d", i);
        EXPECT_EQ(client_->Until(tag), Lines({std::string(tag) + " &",
                                              std::string(tag) +
                                                  " ! Error(2, 0514, \"IsHomed\", \"Use ClearAllErrors to continue\")",
                                              std::string(tag) + " %"}));
    }
}

// With the user enabled each FRONT press is a manual point in the format
// the last OnPtMeasReport set, and BACK is the Done key; disabled, the
// buttons say nothing.
TEST_F(Server, ButtonsAreManualPointsAndKeysWhileTheUserIsEnabled)
{
    Start();
    EXPECT_EQ(Bare("EnableUser()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("OnPtMeasReport(X(), Y(), Z(), IJK())"), Lines({"&", "%"}));
    Press("front");
    std::string line;
    ASSERT_TRUE(client_->Expect("E0000 # PtMeas(", &line)) << "no manual point";
    // phi 30, theta 60: the probe's axis (sin t sin p, -sin t cos p, cos t),
    // reported pointing back up the shaft.
    EXPECT_EQ(line, "E0000 # PtMeas(X(100.0000), Y(200.0000), Z(300.0000), IJK(-0.433013, 0.750000, -0.500000))");
    Press("back");
    ASSERT_TRUE(client_->Expect("E0000 # ", &line)) << "no key";
    EXPECT_EQ(line, "E0000 # KeyPress(\"Done\")");

    EXPECT_EQ(Bare("OnPtMeasReport(Z(), X())"), Lines({"&", "%"}));
    ASSERT_TRUE(sim_.Ok("set COM1 point -1.25 0.5 7 0 0 0"));
    Press("front");
    ASSERT_TRUE(client_->Expect("E0000 # PtMeas(", &line));
    EXPECT_EQ(line, "E0000 # PtMeas(Z(7.0000), X(-1.2500))");
    EXPECT_EQ(Bare("OnPtMeasReport()"),
              Lines({"&", "! Error(3, 0502, \"OnPtMeasReport\", \"Incorrect arguments\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("OnPtMeasReport(X(), Speed())"),
              Lines({"&", "! Error(3, 0510, \"OnPtMeasReport\", \"Bad property\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));

    EXPECT_EQ(Bare("DisableUser()"), Lines({"&", "%"}));
    Press("front");
    Press("back");
    EXPECT_EQ(Bare("IsUserEnabled()"), Lines({"&", "# IsUserEnabled(0)", "%"}));
    // The events go out in order: once a press with the user enabled again
    // has come, one the disabled presses had made would have come before it.
    EXPECT_EQ(Bare("EnableUser()"), Lines({"&", "%"}));
    Press("front");
    ASSERT_TRUE(client_->Expect("E0000 # PtMeas(", &line)) << "no point once enabled again";
    EXPECT_TRUE(client_->Others().empty()) << client_->Others()[0];
}

// An operator's touch: armsim comes in along a surface's normal, stands
// still at the surface, then presses. The point's IJK is that normal (out
// of the material), not the probe's axis, in the active system; each
// within a tenth of a degree.
TEST_F(Server, APointsIjkIsTheReverseOfItsApproach)
{
    Start();
    EXPECT_EQ(Bare("OnPtMeasReport(X(), Y(), Z(), IJK(), ER())"), Lines({"&", "%"}));
    const struct {
        const char *System;  // SetCoordSystem's argument
        double Point[3], Normal[3];
        double Want[3];      // IJK as the client must read it
    } cases[] = {
        {"MachineCsy", {150, 250, 300}, {1, 0, 0}, {1, 0, 0}},
        {"MachineCsy", {140, 240, 290}, {0, -3, 4}, {0, -0.6, 0.8}},
        // Theta 90 about the x axis: (i, j, k) becomes (i, k, -j).
        {"PartCsy", {150, 250, 300}, {0, 3, 4}, {0, 0.8, -0.6}},
    };
    EXPECT_EQ(Bare("SetCsyTransformation(PartCsy, 0, 0, 0, 90, 0, 0)"), Lines({"&", "%"}));
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.System) + " normal " + std::to_string(c.Normal[1]));
        EXPECT_EQ(Bare(std::string("SetCoordSystem(") + c.System + ")"), Lines({"&", "%"}));
        const std::string tag = client_->Send("PtMeas(X(0), Y(0), Z(0))");
        std::string line;
        ASSERT_TRUE(client_->Next(tag, &line)) << "no Ack";
        char touch[160];
        std::snprintf(touch, sizeof touch, "touch COM1 %g %g %g %g %g %g", c.Point[0], c.Point[1], c.Point[2],
                      c.Normal[0], c.Normal[1], c.Normal[2]);
        const std::string reply = sim_.Call(touch);
        ASSERT_EQ(reply.compare(0, 3, "ok "), 0) << reply;
        const double pressMs = std::atof(reply.c_str() + 3);  // the press's 400 ms begin
        ASSERT_TRUE(client_->Next(tag, &line)) << "no point";
        const std::vector<double> ijk = Numbers(line, "IJK(");
        ASSERT_EQ(ijk.size(), 3u) << line;
        const double cosine = ijk[0] * c.Want[0] + ijk[1] * c.Want[1] + ijk[2] * c.Want[2];
        EXPECT_GT(cosine, std::cos(0.1 * 3.14159265358979 / 180)) << line;
        EXPECT_NE(line.find("ER(0.0000)"), std::string::npos) << line;
        ASSERT_TRUE(client_->Next(tag, &line));
        EXPECT_EQ(line, tag + " %");
        // Released, and seen so, before the next touch.
        ASSERT_TRUE(WaitUntil([&] { return sim_.NowMs() > pressMs + 400; }, 20000));
        Polled();
    }
}

// A client's PtMeas waits for the operator's next point and reports it
// with its own tag; commands after it wait their turn; AbortE cancels it.
TEST_F(Server, PtMeasWaitsForTheOperatorsPointAndAbortECancelsIt)
{
    Start();
    EXPECT_EQ(Bare("EnableUser()"), Lines({"&", "%"}));
    const std::string measure = client_->Send("PtMeas(X(1), Y(2), Z(3), IJK(0, 0, 1))");
    const std::string after = client_->Send("IsHomed()");
    std::string line;
    ASSERT_TRUE(client_->ReadLine(&line, 20000));
    EXPECT_EQ(line, measure + " &");
    ASSERT_TRUE(client_->ReadLine(&line, 20000));
    EXPECT_EQ(line, after + " &");
    Hold("front");
    const Lines expected = {measure + " # X(100.0000), Y(200.0000), Z(300.0000)", measure + " %",
                            after + " # IsHomed(1)", after + " %"};
    for (const std::string &want : expected) {
        ASSERT_TRUE(client_->ReadLine(&line, 20000)) << "never came: " << want;
        EXPECT_EQ(line, want);  // and no manual point event besides
    }
    Release();

    EXPECT_EQ(Bare("PtMeas(IJK(0, 0, 1))"),
              Lines({"&", "! Error(3, 0502, \"PtMeas\", \"Incorrect arguments\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("PtMeas(X(1), IJK(0, 0, 0))"),
              Lines({"&", "! Error(2, 1010, \"PtMeas\", \"Vector has no norm\")", "%"}));

    const std::string waiting = client_->Send("PtMeas(X(1))");
    const std::string queued = client_->Send("Get(X())");
    ASSERT_TRUE(client_->Expect(waiting + " &"));
    ASSERT_TRUE(client_->Expect(queued + " &"));
    client_->Send("AbortE()", "E0050");
    const Lines aborted = {"E0050 &",
                           waiting + " ! Error(2, 0006, \"PtMeas\", \"Transaction aborted (Use ClearAllErrors To Continue)\")",
                           waiting + " %",
                           queued + " ! Error(2, 0006, \"Get\", \"Transaction aborted (Use ClearAllErrors To Continue)\")",
                           queued + " %", "E0050 %"};
    for (const std::string &want : aborted) {
        ASSERT_TRUE(client_->ReadLine(&line, 20000)) << "never came: " << want;
        EXPECT_EQ(line, want);
    }
    EXPECT_EQ(Bare("Get(X())"), Lines({"&", "! Error(2, 0514, \"Get\", \"Use ClearAllErrors to continue\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    // The press after the abort is a manual point again, not the PtMeas's.
    Press("front");
    ASSERT_TRUE(client_->Expect("E0000 # PtMeas(X(100.0000), Y(200.0000), Z(300.0000))"));
}

// Get and an OnMoveReportE daemon follow the arm; a silent controller is
// never reported as a position: the link's loss comes as errors (on
// E0000 and on the daemon's tag), its return as an E0000 notice and then
// reports again.
TEST_F(Server, GetAndOnMoveReportEFollowTheArmAndItsSilence)
{
    Start();
    EXPECT_EQ(Bare("Get(X(), Y(), Z())"), Lines({"&", "# X(100.0000), Y(200.0000), Z(300.0000)", "%"}));
    EXPECT_EQ(Bare("Get(Z())"), Lines({"&", "# Z(300.0000)", "%"}));
    EXPECT_EQ(Bare("Get(IJK())"), Lines({"&", "! Error(3, 0508, \"Get\", \"Bad context\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));

    EXPECT_EQ(Bare("OnMoveReportE(Time(0.05), X())", "E0100"),
              Lines({"&", "! Error(1, 0504, \"OnMoveReportE\", \"Argument out of range\")", "%"}));
    EXPECT_EQ(Bare("OnMoveReportE(Time(1), Y())", "E0101"),
              Lines({"&", "! Error(2, 0515, \"OnMoveReportE\", \"Daemon already exists\")", "%"}));
    EXPECT_EQ(Bare("StopDaemon(E0100)"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("StopDaemon(E0100)"), Lines({"&", "! Error(2, 0513, \"StopDaemon\", \"Daemon does not exist\")", "%"}));
    EXPECT_EQ(Bare("OnMoveReportE(Time(0.2), IJK())", "E0102"),
              Lines({"&", "! Error(3, 0508, \"OnMoveReportE\", \"Bad context\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));

    EXPECT_EQ(Bare("OnMoveReportE(Time(0.2), Dis(5), X(), Y(), Z())", "E0103"), Lines({"&", "%"}));
    std::string line;
    ASSERT_TRUE(client_->Expect("E0103 # ", &line));
    EXPECT_EQ(line, "E0103 # X(100.0000), Y(200.0000), Z(300.0000)");
    ASSERT_TRUE(sim_.Ok("set COM1 point 10 20 30"));
    ASSERT_TRUE(client_->Expect("E0103 # X(10.0000), Y(20.0000), Z(30.0000)")) << "the move was not reported";

    ASSERT_TRUE(sim_.Ok("silent COM1 on"));
    ASSERT_TRUE(client_->Expect("E0000 ! ", &line)) << "the silence was not reported";
    EXPECT_EQ(line, "E0000 ! Error(9, 0503, \"Link\", \"Controller communications failure\")");
    // The daemon's own error; any report before it was from before the silence.
    while (client_->Expect("E0103 ", &line) && line.compare(0, 8, "E0103 # ") == 0) {
    }
    EXPECT_EQ(line, "E0103 ! Error(9, 0503, \"OnMoveReportE\", \"Controller communications failure\")");
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("Get(X())"), Lines({"&", "! Error(9, 0503, \"Get\", \"Controller communications failure\")", "%"}));
    EXPECT_EQ(Bare("IsHomed()"), Lines({"&", "! Error(2, 0514, \"IsHomed\", \"Use ClearAllErrors to continue\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("IsHomed()"), Lines({"&", "# IsHomed(0)", "%"}));
    // A probe selection would wait for the silent controller's answer.
    EXPECT_EQ(Bare("ChangeTool(\"Probe1\")"),
              Lines({"&", "! Error(9, 0503, \"ChangeTool\", \"Controller communications failure\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    for (const std::string &other : client_->Others())
        EXPECT_NE(other.compare(0, 8, "E0103 # "), 0) << "a position while silent: " << other;
    client_->Others().clear();

    ASSERT_TRUE(sim_.Ok("silent COM1 off"));
    ASSERT_TRUE(client_->Expect("E0000 ! ", &line)) << "the return was not reported";
    EXPECT_EQ(line, "E0000 ! Error(0, 8001, \"Link\", \"Controller communications restored\")");
    ASSERT_TRUE(client_->Expect("E0103 # X(10.0000), Y(20.0000), Z(30.0000)")) << "no report after the return";
    EXPECT_EQ(Bare("Get(X(), Y(), Z())"), Lines({"&", "# X(10.0000), Y(20.0000), Z(30.0000)", "%"}));
    EXPECT_EQ(Bare("StopAllDaemons()"), Lines({"&", "%"}));
}

// The arm's four probes are the tools: listed, found, changed through the
// driver (the controller gets _H), their radius read and set in
// millimetres whatever the unit scale, and a change the client did not ask
// for is announced.
class ToolServer : public Server {
protected:
    void Scene() override
    {
        // Tips in millimetres; the user's unit is the inch (25.4 of the
        // controller's millimetres).
        ASSERT_TRUE(sim_.Ok("set COM1 probe 0 0 0 150"));
        ASSERT_TRUE(sim_.Ok("set COM1 probe 1 10 0 150"));
        ASSERT_TRUE(sim_.Ok("set COM1 probe 2 0 -20 140"));
        ASSERT_TRUE(sim_.Ok("set COM1 scale 25.4"));
    }
    size_t Sent(const std::string &text) { return sim_.Sent(text).size(); }
};

// A probe change whose _G answer comes 2.5 s late stalls nothing: the fast
// queue is answered and the daemon reports while it runs, and it completes.
TEST_F(ToolServer, AProbeChangeStallsNothing)
{
    Start();
    EXPECT_EQ(Bare("OnMoveReportE(Time(0.2), X())", "E0001"), Lines({"&", "%"}));
    ASSERT_TRUE(client_->Expect("E0001 # "));
    ASSERT_TRUE(sim_.Ok("next COM1 when 294"));
    ASSERT_TRUE(sim_.Ok("next COM1 chunks 2 2500"));
    const std::string change = client_->Send("ChangeTool(\"Probe1\")");
    std::string line;
    ASSERT_TRUE(client_->Expect(change + " &"));
    ASSERT_TRUE(WaitUntil([&] { return Sent("_H1") == 1; }, 20000)) << "no _H1";
    client_->Send("GetErrStatusE()", "E0002");
    Lines during;
    while (client_->ReadLine(&line, 20000) && line != change + " %")
        during.push_back(line);
    EXPECT_EQ(line, change + " %");
    const auto at = [&](const std::string &text) {
        return std::find(during.begin(), during.end(), text) - during.begin();
    };
    EXPECT_LT(at("E0002 %"), static_cast<long>(during.size())) << "the fast queue waited for the change";
    EXPECT_GE(std::count_if(during.begin(), during.end(),
                            [](const std::string &l) { return l.compare(0, 8, "E0001 # ") == 0; }),
              5)
        << "the daemon stood still";
    const double h = sim_.Sent("_H1").front().AtMs;
    int polls = 0;
    double g = 0;  // the _G that answered late
    for (const simtest::Command &c : sim_.Log())
        if (c.Text == "_G" && c.AtMs > h && !g)
            g = c.AtMs;
    for (const simtest::Command &c : sim_.Log())
        polls += c.Text == "_F" && c.AtMs > h && c.AtMs < g;
    // The driver polls nothing while it changes the probe: a press then is
    // no sample, and the operator (the user enabled) hears so.
    EXPECT_EQ(polls, 0);
    EXPECT_EQ(Bare("GetProp(Tool.Name())"), Lines({"&", "# \"Tool.Name\", \"Probe1\"", "%"}));
    EXPECT_EQ(Bare("EnableUser()"), Lines({"&", "%"}));
    client_->Others().clear();
    EXPECT_EQ(Bare("ChangeTool(\"Probe2\")"), Lines({"&", "%"}));
    ASSERT_TRUE(client_->Expect("E0000 ! ", &line));
    EXPECT_EQ(line, "E0000 ! Error(1, 8003, \"ChangeTool\", \"No point can be taken while the probe changes\")");
}

TEST_F(ToolServer, ProbesAreToolsWithTheirRadius)
{
    Start();
    EXPECT_EQ(Bare("EnumTools()"),
              Lines({"&", "# \"Probe0\", \"Probe\"", "# \"Probe1\", \"Probe\"", "# \"Probe2\", \"Probe\"",
                     "# \"Probe3\", \"Probe\"", "# \"RefTool\", \"Reference\"", "# \"NoTool\", \"MoveOnly\"", "%"}));
    EXPECT_EQ(Bare("GetProp(Tool.Name())"), Lines({"&", "# \"Tool.Name\", \"Probe0\"", "%"}));
    EXPECT_EQ(Bare("EnumProp(Tool())"), Lines({"&", "# \"Name\", \"String\"", "# \"AvrRadius\", \"Number\"",
                                               "# \"GoToPar\", \"Property\"", "# \"PtMeasPar\", \"Property\"", "%"}));
    EXPECT_EQ(Bare("Tool()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("GetChangeToolAction(\"Probe2\")"),
              Lines({"&", "# ChangeToolAction(Switch, X(0.0000), Y(-20.0000), Z(-10.0000))", "%"}));

    EXPECT_EQ(Bare("FoundTool()"), Lines({"&", "! Error(3, 1503, \"FoundTool\", \"Tool not defined\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("FindTool(\"Probe2\")"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("FoundTool()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("GetProp(FoundTool.Name(), Tool.Name())"),
              Lines({"&", "# \"FoundTool.Name\", \"Probe2\"", "# \"Tool.Name\", \"Probe0\"", "%"}));
    EXPECT_EQ(Bare("FindTool(\"Stylus\")"), Lines({"&", "! Error(3, 1502, \"FindTool\", \"Tool not found\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("GetProp(FoundTool.Name())"), Lines({"&", "! Error(3, 1503, \"GetProp\", \"Tool not defined\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));

    // ChangeTool selects the probe through the driver.
    EXPECT_EQ(Bare("ChangeTool(\"Probe1\")"), Lines({"&", "%"}));
    EXPECT_EQ(Sent("_H1"), 1u);
    EXPECT_EQ(Bare("GetProp(Tool.Name())"), Lines({"&", "# \"Tool.Name\", \"Probe1\"", "%"}));
    EXPECT_EQ(Bare("GetChangeToolAction(\"Probe0\")"),
              Lines({"&", "# ChangeToolAction(Switch, X(-10.0000), Y(0.0000), Z(0.0000))", "%"}));
    EXPECT_EQ(Bare("SetTool(\"Probe2\")"), Lines({"&", "%"}));
    EXPECT_EQ(Sent("_H2"), 1u);
    EXPECT_EQ(Bare("ChangeTool(\"Probe9\")"), Lines({"&", "! Error(3, 1502, \"ChangeTool\", \"Tool not found\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));

    // The radius in millimetres: the driver keeps the diameter in the
    // user's unit (inches here), the controller's unit is the millimetre.
    EXPECT_EQ(Bare("SetProp(Tool.AvrRadius(1.5))"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("GetProp(Tool.AvrRadius())"), Lines({"&", "# Tool.AvrRadius(1.5000)", "%"}));
    EXPECT_EQ(Bare("SetProp(Tool.AvrRadius(80))"),
              Lines({"&", "! Error(1, 0504, \"SetProp\", \"Argument out of range\")", "%"}));
    EXPECT_EQ(Bare("GetProp(Tool.AvrRadius())"), Lines({"&", "# Tool.AvrRadius(50.0000)", "%"}));
    EXPECT_EQ(Bare("SetProp(Tool.AvrRadius(1.5))"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("SetProp(Tool.Name(1))"), Lines({"&", "! Error(3, 0506, \"SetProp\", \"Argument not supported\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("GetProp(Tool.PtMeasPar.Speedy())"), Lines({"&", "! Error(3, 0510, \"GetProp\", \"Bad property\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("GetPropE(Tool.AvrRadius())", "E0001"), Lines({"&", "# Tool.AvrRadius(1.5000)", "%"}));

    // ER is the radius, the position stays in millimetres.
    EXPECT_EQ(Bare("OnPtMeasReport(X(), ER())"), Lines({"&", "%"}));
    const std::string measure = client_->Send("PtMeas(X(0))");
    ASSERT_TRUE(client_->Expect(measure + " &"));
    std::string line;
    Hold("front");
    ASSERT_TRUE(client_->Expect(measure + " # ", &line));
    EXPECT_EQ(line, measure + " # X(100.0000), ER(1.5000)");
    ASSERT_TRUE(client_->Expect(measure + " %"));
}

TEST_F(ToolServer, AProbeChangedAtTheArmIsAnnounced)
{
    Start();
    EXPECT_EQ(Bare("OnMoveReportE(Time(1), X())", "E0001"), Lines({"&", "%"}));
    // The controller's current probe changes behind the client's back; the
    // driver reads the arm's information again when a sample reports a
    // fault (whose refreshed status is clear: no message box).
    ASSERT_TRUE(sim_.Ok("set COM1 current 3"));
    ASSERT_TRUE(sim_.Ok("set COM1 fault sample 3"));
    ASSERT_TRUE(WaitUntil([&] { return Sent("_G") >= 2; }, 20000)) << "the driver read no _G again";
    ASSERT_TRUE(sim_.Ok("set COM1 status sample 0"));
    std::string line;
    ASSERT_TRUE(client_->Expect("E0000 # ", &line)) << "no ChangeTool event";
    EXPECT_EQ(line, "E0000 # ChangeTool(\"Probe3\")");
    // The faulty sample may have put the session in the error state (when
    // the server saw it before the next overwrote it): once clean samples
    // have come and a round trip went by, no error can follow.
    Polled();
    ASSERT_FALSE(client_->Call("GetErrStatusE()", "E0002").empty());
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("GetProp(Tool.Name())"), Lines({"&", "# \"Tool.Name\", \"Probe3\"", "%"}));
}

// The coordinate systems, checked against the transformation computed here
// from its definition: x' = R(phi) R(theta) R(psi) (x - x0), each R an
// elementary rotation of the frame, the links machine -> MultipleArmCsy ->
// MoveableMachineCsy -> PartCsy applied in turn.
struct Frame {
    double X0, Y0, Z0, Theta, Psi, Phi;
};

using Matrix = std::vector<std::vector<double>>;

Matrix Multiply(const Matrix &a, const Matrix &b)
{
    Matrix m(3, std::vector<double>(3, 0));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[i][j] += a[i][k] * b[k][j];
    return m;
}

// The frame turned by a degrees about z, or about x.
Matrix AboutZ(double a)
{
    const double r = a * 3.14159265358979323846 / 180, c = std::cos(r), s = std::sin(r);
    return {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
}
Matrix AboutX(double a)
{
    const double r = a * 3.14159265358979323846 / 180, c = std::cos(r), s = std::sin(r);
    return {{1, 0, 0}, {0, c, s}, {0, -s, c}};
}

std::vector<double> Through(const Frame &f, std::vector<double> p, bool shift = true)
{
    const Matrix m = Multiply(AboutZ(f.Phi), Multiply(AboutX(f.Theta), AboutZ(f.Psi)));
    if (shift) {
        p[0] -= f.X0;
        p[1] -= f.Y0;
        p[2] -= f.Z0;
    }
    std::vector<double> out(3, 0);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            out[i] += m[i][k] * p[k];
    return out;
}

void ExpectNear(const std::vector<double> &got, const std::vector<double> &want, double within,
                const std::string &line)
{
    ASSERT_EQ(got.size(), want.size()) << line;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], within) << line << " [" << i << "]";
}

TEST_F(Server, CoordinateSystemsTransformEveryPosition)
{
    Start();
    EXPECT_EQ(Bare("GetCoordSystem()"), Lines({"&", "# CoordSystem(MachineCsy)", "%"}));
    const Frame arm = {5, -7, 11, 30, 45, 60}, moveable = {-2, 3, 4, 90, 0, 270}, part = {10, 20, 30, 40, 10, 330};
    EXPECT_EQ(Bare("SetCsyTransformation(MultipleArmCsy, 5, -7, 11, 30, 45, 60)"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("SetCsyTransformation(MoveableMachineCsy, -2, 3, 4, 90, 360, -90)"), Lines({"&", "%"}));
    // Psi and Phi are normalised modulo 360.
    EXPECT_EQ(Bare("SetCsyTransformation(PartCsy, 10, 20, 30, 40, 370, -30)"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("GetCsyTransformation(PartCsy)"),
              Lines({"&", "# GetCsyTransformation(10.000000, 20.000000, 30.000000, 40.000000, 10.000000, 330.000000)",
                     "%"}));
    EXPECT_EQ(Bare("GetCsyTransformation(MoveableMachineCsy)"),
              Lines({"&", "# GetCsyTransformation(-2.000000, 3.000000, 4.000000, 90.000000, 0.000000, 270.000000)",
                     "%"}));
    EXPECT_EQ(Bare("GetCsyTransformation(SensorCsy)"),
              Lines({"&", "# GetCsyTransformation(0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000)", "%"}));
    EXPECT_EQ(Bare("SetCsyTransformation(PartCsy, 0, 0, 0, 181, 0, 0)"),
              Lines({"&", "! Error(3, 1007, \"SetCsyTransformation\", \"Theta out of range\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("SetCoordSystem(WorldCsy)"), Lines({"&", "! Error(3, 0509, \"SetCoordSystem\", \"Bad argument\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("SetCsyTransformation(PartCsy, 1, 2, 3)"),
              Lines({"&", "! Error(3, 0502, \"SetCsyTransformation\", \"Incorrect arguments\")", "%"}));
    EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));

    const std::vector<double> machine = {100, 200, 300};
    const std::vector<double> inArm = Through(arm, machine), inMoveable = Through(moveable, inArm),
                              inPart = Through(part, inMoveable);
    struct Case {
        const char *System;
        std::vector<double> Want;
    } const cases[] = {{"MachineCsy", machine},
                       {"MultipleArmCsy", inArm},
                       {"MoveableMachineCsy", inMoveable},
                       {"PartCsy", inPart}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.System);
        EXPECT_EQ(Bare(std::string("SetCoordSystem(") + k.System + ")"), Lines({"&", "%"}));
        EXPECT_EQ(Bare("GetCoordSystem()"), Lines({"&", std::string("# CoordSystem(") + k.System + ")", "%"}));
        const Lines got = Bare("Get(X(), Y(), Z())");
        ASSERT_EQ(got.size(), 3u);
        ExpectNear({Numbers(got[1], "X(")[0], Numbers(got[1], "Y(")[0], Numbers(got[1], "Z(")[0]}, k.Want, 1e-4,
                   got[1]);
    }

    // A manual point's probe direction turns with the part; a daemon
    // reports once when the system changes under it; the system outlives
    // the session.
    EXPECT_EQ(Bare("EnableUser()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("OnPtMeasReport(X(), Y(), Z(), IJK())"), Lines({"&", "%"}));
    Press("front");
    std::string line;
    ASSERT_TRUE(client_->Expect("E0000 # PtMeas(", &line));
    // phi 30, theta 60 at the machine: (-sin t sin p, sin t cos p, -cos t).
    const double t = 60 * 3.14159265358979323846 / 180, p = 30 * 3.14159265358979323846 / 180;
    const std::vector<double> axis = {-std::sin(t) * std::sin(p), std::sin(t) * std::cos(p), -std::cos(t)};
    ExpectNear(Numbers(line, "IJK("), Through(part, Through(moveable, Through(arm, axis, false), false), false),
               2e-6, line);
    ExpectNear({Numbers(line, "X(")[0], Numbers(line, "Y(")[0], Numbers(line, "Z(")[0]}, inPart, 1e-4, line);

    EXPECT_EQ(Bare("OnMoveReportE(Time(60), X())", "E0009"), Lines({"&", "%"}));
    ASSERT_TRUE(client_->Expect("E0009 # ", &line));
    EXPECT_NEAR(Numbers(line, "X(")[0], inPart[0], 1e-4) << line;
    EXPECT_EQ(Bare("SetCoordSystem(MachineCsy)"), Lines({"&", "%"}));
    ASSERT_TRUE(client_->Expect("E0009 # ", &line)) << "no report after the change of system";
    EXPECT_EQ(line, "E0009 # X(100.0000)");
    EXPECT_EQ(Bare("SetCoordSystem(PartCsy)"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("EndSession()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("StartSession()"), Lines({"&", "%"}));
    EXPECT_EQ(Bare("GetCoordSystem()"), Lines({"&", "# CoordSystem(PartCsy)", "%"}));
}

// A controller fault held in both the samples and the arm's information:
// the driver raises its message box on its receiver thread; the server
// answers it (the link stays), tells the client in the box's words and
// the arm's next manual point still arrives.
TEST_F(Server, ControllerFaultBoxesAreAnsweredAndReported)
{
    Start();
    EXPECT_EQ(Bare("EnableUser()"), Lines({"&", "%"}));
    struct Case {
        int Code;
        std::string Box;  // E0000 error carrying the box's text
    } const cases[] = {
        {3, "E0000 ! Error(3, 8002, \"ControllerFault\", \"ERROR: Hardware error, transducer #3 Code:3 Subcode:0 Run "
            "OFFLINE?\")"},
        {15, "E0000 ! Error(1, 8002, \"ControllerFault\", \"WARNING: Points are too close together Code:15 Subcode:0\")"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.Code);
        ASSERT_TRUE(sim_.Ok("set COM1 fault info " + std::to_string(k.Code)));
        ASSERT_TRUE(sim_.Ok("set COM1 fault sample " + std::to_string(k.Code)));
        std::string line;
        ASSERT_TRUE(client_->Expect("E0000 ! Error(3, 1000", &line)) << "no fault from the samples";
        EXPECT_EQ(line, "E0000 ! Error(3, 1000, \"ControllerStatus\", \"Machine in error state\")");
        ASSERT_TRUE(client_->Expect("E0000 ! Error(", &line)) << "no error with the box's text";
        EXPECT_EQ(line, k.Box);
        ASSERT_TRUE(sim_.Ok("set COM1 status info 0"));
        ASSERT_TRUE(sim_.Ok("set COM1 status sample 0"));
        EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
        EXPECT_EQ(Bare("IsHomed()"), Lines({"&", "# IsHomed(1)", "%"}));
        Press("front");
        ASSERT_TRUE(client_->Expect("E0000 # PtMeas(", &line)) << "no manual point after the fault";
        EXPECT_EQ(line, "E0000 # PtMeas(X(100.0000), Y(200.0000), Z(300.0000))");
        // Each box of the spell was answered, and the client heard of it once.
        for (const std::string &other : client_->Others())
            EXPECT_NE(other.compare(0, 25, "E0000 ! Error(3, 8002"), 0) << other;
        client_->Others().clear();
    }
    EXPECT_NE(server_->Output().find("with No"), std::string::npos) << server_->Output();
    EXPECT_NE(server_->Output().find("with OK"), std::string::npos) << server_->Output();
}

// A client that sends 10 000 commands and reads nothing: the server stops
// reading once its responses pile up, rather than buffering without limit,
// and when the client reads at last every command has its three lines, in
// order. Each command carries 2000 blanks (allowed before its ")"), so
// that buffering them would take 20 MB.
TEST_F(Server, TenThousandUnreadCommandsKeepTheServerBounded)
{
    // A client whose socket takes little: the server's responses back up.
    client_.reset();
    ASSERT_TRUE(WaitUntil([&] { return server_->Output().find("client gone") != std::string::npos; }, 20000));
    client_.reset(new Client(server_->Port(), 4096));
    ASSERT_TRUE(client_->Connected());
    Start();
    const Usage before = servertest::MeasureProcess(server_->Handle());
    const int count = 10000;
    std::thread sender([&] {
        std::string batch;
        for (int i = 1; i <= count; ++i) {
            char tag[8];
            std::snprintf(tag, sizeof tag, "%05d", i + 1);
            batch += std::string(tag) + " IsHomed(" + std::string(2000, ' ') + ")\r\n";
            if (i % 100 == 0) {
                client_->SendRaw(batch);
                batch.clear();
            }
        }
    });
    EXPECT_TRUE(WaitUntil([&] { return server_->Output().find("reads no responses") != std::string::npos; }, 60000))
        << "the server never stopped reading";
    size_t most = servertest::MeasureProcess(server_->Handle()).PrivateBytes;
    std::string line;
    int answered = 0;
    for (int i = 1; i <= count; ++i) {
        char tag[8];
        std::snprintf(tag, sizeof tag, "%05d", i + 1);
        const Lines want = {std::string(tag) + " &", std::string(tag) + " # IsHomed(1)", std::string(tag) + " %"};
        Lines got;
        for (size_t k = 0; k < want.size() && client_->ReadLine(&line, 30000); ++k)
            got.push_back(line);
        if (got != want) {
            ADD_FAILURE() << "command " << i << ": " << (got.empty() ? "nothing" : got.back());
            break;
        }
        ++answered;
        if (i % 1000 == 0)
            most = std::max(most, servertest::MeasureProcess(server_->Handle()).PrivateBytes);
    }
    sender.join();
    EXPECT_EQ(answered, count);
    EXPECT_LT(most, before.PrivateBytes + 8 * 1024 * 1024)
        << "before " << before.PrivateBytes << ", at most " << most;
    EXPECT_EQ(Bare("IsHomed()"), Lines({"&", "# IsHomed(1)", "%"}));
}

// A hundred clients in turn, each with a session, a daemon and a waiting
// PtMeas when it goes: the server's handles, threads and memory come back.
TEST_F(Server, AHundredClientsInTurnLeaveNoGrowth)
{
    client_.reset();
    ASSERT_TRUE(WaitUntil([&] { return server_->Output().find("client gone") != std::string::npos; }, 20000));
    const auto cycle = [&](int round) {
        Client c(server_->Port());
        ASSERT_TRUE(c.Connected()) << round;
        ASSERT_EQ(c.Call("StartSession()").size(), 2u) << round;
        ASSERT_EQ(c.Call("OnMoveReportE(Time(0.1), X(), Y(), Z())", "E0001").size(), 2u) << round;
        std::string report;
        ASSERT_TRUE(c.Expect("E0001 # ", &report)) << round;
        ASSERT_EQ(c.Call("Get(X())").size(), 3u) << round;
        const std::string measure = c.Send("PtMeas(X(1))");
        ASSERT_TRUE(c.Expect(measure + " &")) << round;
        c.Close();
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::string out = server_->Output();
                size_t gone = 0;
                for (size_t at = out.find("client gone"); at != std::string::npos; at = out.find("client gone", at + 1))
                    ++gone;
                return gone >= static_cast<size_t>(round) + 1;  // the fixture's client first
            },
            20000))
            << "the server did not see client " << round << " go";
    };
    for (int round = 1; round <= 10; ++round)
        cycle(round);
    const Usage before = servertest::MeasureProcess(server_->Handle());
    for (int round = 11; round <= 110; ++round)
        cycle(round);
    Usage after = {};
    // Wine's own threads and caches settle after a while: wait for it.
    const bool settled = WaitUntil(
        [&] {
            after = servertest::MeasureProcess(server_->Handle());
            return after.Handles <= before.Handles + 2 && after.Threads <= before.Threads &&
                   after.PrivateBytes <= before.PrivateBytes + 256 * 1024;
        },
        20000);
    EXPECT_TRUE(settled) << "handles " << before.Handles << " -> " << after.Handles << ", threads " << before.Threads
                         << " -> " << after.Threads << ", private bytes " << before.PrivateBytes << " -> "
                         << after.PrivateBytes;
}

TEST(ServerStart, NoArmIsItsOwnExitStatus)
{
    simtest::Sim sim;
    ASSERT_TRUE(sim.Connected());
    ASSERT_TRUE(sim.Ok("role COM1 none"));
    ServerProcess server("--listen 127.0.0.1:0 --view off", 60000);
    EXPECT_EQ(server.ExitStatus(60000), 3) << server.Output();
    EXPECT_NE(server.Output().find("no arm found"), std::string::npos) << server.Output();
}

TEST(ServerStart, APortInUseIsItsOwnExitStatus)
{
    simtest::Sim sim;
    ASSERT_TRUE(sim.Connected());
    ASSERT_TRUE(sim.Ok("role COM1 controller"));
    ServerProcess first;
    ASSERT_NE(first.Port(), 0) << first.Output();
    ServerProcess second("--listen 127.0.0.1:" + std::to_string(first.Port()) + " --view off", 5000);
    EXPECT_EQ(second.ExitStatus(60000), 4) << second.Output();
    EXPECT_NE(second.Output().find("in use"), std::string::npos) << second.Output();
    ASSERT_TRUE(sim.Ok("role COM1 none"));
}

// A second server finds the arm's port held by the first: no arm, and it
// says why; the first streams on.
TEST(ServerStart, AComPortHeldByAnotherHostIsSaid)
{
    simtest::Sim sim;
    ASSERT_TRUE(sim.Connected());
    ASSERT_TRUE(sim.Ok("role COM1 controller"));
    ServerProcess first;
    ASSERT_NE(first.Port(), 0) << first.Output();
    ServerProcess second("--listen 127.0.0.1:0 --view off", 60000);
    EXPECT_EQ(second.ExitStatus(60000), 3) << second.Output();
    EXPECT_NE(second.Output().find("COM1 is in use by another program"), std::string::npos) << second.Output();
    Client client(first.Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Call("StartSession()").size(), 2u);
    const std::vector<std::string> got = client.Call("Get(X())");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].substr(0, 9), "00002 # X") << got[1];
    ASSERT_TRUE(sim.Ok("role COM1 none"));
}

}  // namespace
