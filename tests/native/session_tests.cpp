// The I++ session over a fake arm, without Windows or sockets: the order
// of a transaction's lines, the error state, what aborts the queue, and
// the queue's limit. Every line the session sends is checked against the
// grammar by the fixture (tests/native/session_fixture.h).
#include <algorithm>
#include <functional>
#include <string>

#include "tests/native/session_fixture.h"

namespace {

using sessiontest::Lines;
using sessiontest::OrderBroken;
using sessiontest::SessionTest;

class Session : public SessionTest {
protected:
    void SetUp() override
    {
        h_.Arm.At = {100, 200, 300, 0, 0};
        Start();
    }
};

// Bytes cut anywhere come out as the same lines: the splitter holds a
// line until its CR LF, whatever the reads were.
TEST_F(Session, LinesCutAnywhereAreTheSameLines)
{
    const std::string bytes = "00001 IsHomed()\r\n00002 GetDMEVersion()\r\nE0003 GetErrStatusE()\r\n";
    const Lines whole = Call("IsHomed()", "00001");
    h_.Take();
    h_.Feed(bytes);
    const Lines once = h_.Take();
    ASSERT_EQ(once.size(), 9u);
    for (size_t piece : {1u, 2u, 5u, 16u, 17u}) {
        SCOPED_TRACE(piece);
        for (size_t at = 0; at < bytes.size(); at += piece)
            h_.Feed(bytes.substr(at, piece));
        EXPECT_EQ(h_.Take(), once);
    }
    EXPECT_EQ(Lines(once.begin(), once.begin() + 3), whole);
}

// A PtMeas waits at the head of the queue for the operator's point: what
// comes behind it is acknowledged and waits; the fast queue runs at once;
// the press completes the PtMeas and the queue runs in order.
TEST_F(Session, ALaterTransactionNeverAnswersBeforeAnEarlierOnesComplete)
{
    const std::string measure = h_.Send("PtMeas(X(1), Y(2), Z(3))");
    const std::string homed = h_.Send("IsHomed()");
    const std::string get = h_.Send("Get(X(), Z())");
    const std::string version = h_.Send("GetDMEVersion()");
    EXPECT_EQ(h_.Take(), Lines({measure + " &", homed + " &", get + " &", version + " &"}));

    // Event tags run now; samples without a press change nothing.
    EXPECT_EQ(Call("GetErrStatusE()", "E0001"), Lines({"E0001 &", "E0001 # ErrStatus(0)", "E0001 %"}));
    h_.Sample();
    h_.Sample(false, true);
    EXPECT_EQ(h_.Take(), Lines());

    h_.Arm.At = {1.5, -2.25, 3, 0, 0};
    h_.Sample(true);
    const Lines lines = h_.Take();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].compare(0, 10, measure + " # X("), 0) << lines[0];
    EXPECT_EQ(Lines(lines.begin() + 1, lines.end()),
              Lines({measure + " %", homed + " # IsHomed(1)", homed + " %", get + " # X(1.5000), Z(3.0000)", get + " %",
                     version + " # DMEVersion(\"1.4.3\")", version + " %"}));
    EXPECT_EQ(OrderBroken(h_.Out.Sent), "");

    // The next press is nobody's: with the user disabled it says nothing.
    h_.Sample(true);
    EXPECT_EQ(h_.Take(), Lines());
}

// A class 3 error leaves the session in the error state: only the error
// methods run until ClearAllErrors. Errors of a lower class do not.
TEST_F(Session, AClassThreeErrorLeavesOnlyTheErrorMethods)
{
    struct Trigger {
        const char *Method;
        const char *Error;  // the error line's start, after "! "
        bool ErrorState;
    } const triggers[] = {
        {"Jump()", "Error(3, 0507, \"Jump\", ", true},
        {"GoTo(X(100))", "Error(3, 0501, \"GoTo\", ", true},
        {"IsHomed(1)", "Error(3, 0502, \"IsHomed\", ", true},
        {"StartSession()", "Error(3, 0008, \"StartSession\", ", true},
        {"PtMeas(X(1), IJK(0, 0, 0))", "Error(2, 1010, \"PtMeas\", ", false},
        {"StopAllDaemons()", "Error(1, 0512, \"StopAllDaemons\", ", false},
    };
    // In the error state: what runs and what is refused with 0514.
    struct Probe {
        const char *Method;
        const char *Tag;
        bool Runs;  // else refused with 0514
    } const probes[] = {
        {"IsHomed()", "", false},        {"Get(X())", "", false},
        {"GetDMEVersion()", "", false},  {"EnableUser()", "", false},
        {"PtMeas(X(1), Y(2), Z(3))", "", false}, {"GetErrStatusE()", "E0001", true},
        {"GetErrorInfo(0509)", "", true}, {"GetXtdErrStatus()", "", true},
    };
    for (const Trigger &t : triggers) {
        SCOPED_TRACE(t.Method);
        const Lines got = Bare(t.Method);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], "&");
        EXPECT_EQ(got[1].compare(0, 2 + std::string(t.Error).size(), std::string("! ") + t.Error), 0) << got[1];
        EXPECT_EQ(got[2], "%");
        EXPECT_EQ(Bare("GetErrStatusE()", "E0001"),
                  Lines({"&", t.ErrorState ? "# ErrStatus(1)" : "# ErrStatus(0)", "%"}));
        if (!t.ErrorState) {
            EXPECT_EQ(Bare("IsHomed()"), Lines({"&", "# IsHomed(1)", "%"}));
            continue;
        }
        for (const Probe &p : probes) {
            SCOPED_TRACE(p.Method);
            const Lines in = Bare(p.Method, p.Tag);
            if (p.Runs) {
                ASSERT_GE(in.size(), 3u);
                EXPECT_EQ(in.front(), "&");
                for (size_t i = 1; i + 1 < in.size(); ++i)
                    EXPECT_EQ(in[i].compare(0, 2, "# "), 0) << in[i];
                EXPECT_EQ(in.back(), "%");
            } else {
                const std::string name(p.Method, std::string(p.Method).find('('));
                EXPECT_EQ(in,
                          Lines({"&", "! Error(2, 0514, \"" + name + "\", \"Use ClearAllErrors to continue\")", "%"}));
            }
        }
        const Lines status = Bare("GetXtdErrStatus()");
        EXPECT_NE(std::find(status.begin(), status.end(), "# ErrStatus(1)"), status.end());
        EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
        EXPECT_EQ(Bare("IsHomed()"), Lines({"&", "# IsHomed(1)", "%"}));
        EXPECT_EQ(Bare("GetErrStatusE()", "E0001"), Lines({"&", "# ErrStatus(0)", "%"}));
    }
}

// AbortE and a fault in the arm's status abort the waiting PtMeas and
// everything queued behind it, 0006 each in order; the link's loss ends
// the PtMeas with its own error and aborts the rest. The operator's next
// point answers none of them.
TEST_F(Session, WhatAbortsTheWaitingPtMeasAndTheQueue)
{
    const std::string aborted = "\", \"Transaction aborted (Use ClearAllErrors To Continue)\")";
    struct Case {
        const char *What;
        const char *Tags[3];  // PtMeas, Get, IsHomed
        std::function<void()> Abort;
        Lines Expected;
    } const cases[] = {
        {"AbortE",
         {"00011", "00012", "00013"},
         [&] { h_.Send("AbortE()", "E0050"); },
         {"E0050 &", "00011 ! Error(2, 0006, \"PtMeas" + aborted, "00011 %", "00012 ! Error(2, 0006, \"Get" + aborted,
          "00012 %", "00013 ! Error(2, 0006, \"IsHomed" + aborted, "00013 %", "E0050 %"}},
        {"a fault in the status",
         {"00021", "00022", "00023"},
         [&] { h_.Session.StatusFault(); },
         {"E0000 ! Error(3, 1000, \"ControllerStatus\", \"Machine in error state\")",
          "00021 ! Error(2, 0006, \"PtMeas" + aborted, "00021 %", "00022 ! Error(2, 0006, \"Get" + aborted, "00022 %",
          "00023 ! Error(2, 0006, \"IsHomed" + aborted, "00023 %"}},
        {"the link lost",
         {"00031", "00032", "00033"},
         [&] { h_.LinkLost(); },
         {"00031 ! Error(9, 0503, \"PtMeas\", \"Controller communications failure\")", "00031 %",
          "00032 ! Error(2, 0006, \"Get" + aborted, "00032 %", "00033 ! Error(2, 0006, \"IsHomed" + aborted,
          "00033 %"}},
    };
    ASSERT_EQ(Bare("EnableUser()"), Lines({"&", "%"}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        h_.Send("PtMeas(X(1), Y(2), Z(3))", c.Tags[0]);
        h_.Send("Get(X())", c.Tags[1]);
        h_.Send("IsHomed()", c.Tags[2]);
        h_.Take();
        c.Abort();
        EXPECT_EQ(h_.Take(), c.Expected);

        // Only ClearAllErrors helps now; then the press is a manual point.
        EXPECT_EQ(Bare("IsHomed()"),
                  Lines({"&", "! Error(2, 0514, \"IsHomed\", \"Use ClearAllErrors to continue\")", "%"}));
        if (!h_.Arm.Fresh)
            h_.LinkBack();
        h_.Take();
        EXPECT_EQ(Bare("ClearAllErrors()"), Lines({"&", "%"}));
        h_.Sample(true);
        const Lines point = h_.Take();
        ASSERT_EQ(point.size(), 1u);
        EXPECT_EQ(point[0].compare(0, 16, "E0000 # PtMeas(X"), 0) << point[0];
    }
    EXPECT_EQ(OrderBroken(h_.Out.Sent), "");
}

// While the normal queue holds kMaxQueued transactions, the lines with a
// command tag behind them wait unacknowledged (6.2.3: a busy server delays
// the Ack). Once the PtMeas at the head completes, the queue runs and the
// lines waiting are read in order.
TEST_F(Session, AFullQueueDelaysTheAckOfWhatComesAfter)
{
    const size_t behind = ipp::Session::kMaxQueued + 20;
    const size_t queued = ipp::Session::kMaxQueued - 1, unread = behind - queued;
    std::string bytes = "00100 PtMeas(X(1), Y(2), Z(3))\r\n";
    for (size_t i = 1; i <= behind; ++i)
        bytes += std::to_string(100000 + 100 + i).substr(1) + " IsHomed()\r\n";
    h_.Take();
    h_.Feed(bytes);
    Lines lines = h_.Take();
    EXPECT_EQ(lines.size(), ipp::Session::kMaxQueued);
    for (const std::string &line : lines)
        EXPECT_EQ(line.substr(5), " &");
    EXPECT_FALSE(h_.Session.Accepting());
    EXPECT_EQ(h_.Waiting(), unread);

    // The PtMeas's data and complete, the data and complete of those
    // queued, then Ack, data and complete of those that waited.
    h_.Sample(true);
    lines = h_.Take();
    EXPECT_EQ(lines.size(), 2 + 2 * queued + 3 * unread);
    EXPECT_EQ(lines.back(), std::to_string(100000 + 100 + behind).substr(1) + " %");
    EXPECT_EQ(OrderBroken(h_.Out.Sent), "");
    EXPECT_TRUE(h_.Session.Accepting());
    EXPECT_EQ(h_.Waiting(), 0u);
}

// A full queue holds back no event tag: AbortE reaches the waiting PtMeas
// and what is queued behind it; the lines that waited unacknowledged come
// after it, into the error state it leaves.
TEST_F(Session, AbortEReachesAFullQueue)
{
    const size_t behind = ipp::Session::kMaxQueued + 5;
    const size_t queued = ipp::Session::kMaxQueued - 1, unread = behind - queued;
    std::string bytes = "00100 PtMeas(X(1), Y(2), Z(3))\r\n";
    for (size_t i = 1; i <= behind; ++i)
        bytes += std::to_string(100000 + 100 + i).substr(1) + " IsHomed()\r\n";
    bytes += "E0050 AbortE()\r\n";
    h_.Take();
    h_.Feed(bytes);
    const Lines lines = h_.Take();
    ASSERT_EQ(lines.size(), 1 + queued + 1 + 2 * (1 + queued) + 1 + 3 * unread);
    size_t at = 1 + queued;  // past the Acks of the PtMeas and those queued
    EXPECT_EQ(lines[at++], "E0050 &");
    EXPECT_EQ(lines[at++].compare(0, 23, "00100 ! Error(2, 0006, "), 0) << lines[at - 1];
    EXPECT_EQ(lines[at++], "00100 %");
    for (size_t i = 0; i < queued; ++i, at += 2) {
        EXPECT_EQ(lines[at].compare(5, 23, " ! Error(2, 0006, \"IsHo"), 0) << lines[at];
        EXPECT_EQ(lines[at + 1], lines[at].substr(0, 5) + " %");
    }
    EXPECT_EQ(lines[at++], "E0050 %");
    for (size_t i = 0; i < unread; ++i, at += 3) {
        const std::string tag = std::to_string(100000 + 100 + queued + 1 + i).substr(1);
        EXPECT_EQ(Lines(lines.begin() + static_cast<long>(at), lines.begin() + static_cast<long>(at + 3)),
                  Lines({tag + " &", tag + " ! Error(2, 0514, \"IsHomed\", \"Use ClearAllErrors to continue\")",
                         tag + " %"}));
    }
    EXPECT_EQ(OrderBroken(h_.Out.Sent), "");
}

}  // namespace
