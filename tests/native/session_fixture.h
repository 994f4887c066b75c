// The I++ session without Windows: a fake arm, an output that keeps the
// lines in order, and a harness that feeds the client's bytes through the
// server's own intake as cmmserver's loop does (nothing read while the
// output is congested; with the normal queue full, event tags pass and
// the other lines wait unacknowledged), with a clock the caller sets.
// Every line the session sends is judged by the grammar of 6.1.4.
// The first part is free of gtest, so that the session fuzz target drives
// the same harness; SessionTest below is the tests' fixture.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "server/intake.h"
#include "server/ipp.h"
#include "server/session.h"
#include "tests/native/ipp_grammar.h"

namespace sessiontest {

using Lines = std::vector<std::string>;

// An arm whose state the test sets: where the probe is, whether the
// samples are fresh, its probes; the selections the session asked for
// are kept.
class FakeArm : public ipp::Arm {
public:
    ipp::Reading At;
    bool Fresh = true;  // false: stale or lost, Position answers nothing
    int Probe = 0;
    double Radius[4] = {1, 1.5, 2, 2.5};
    csy::Vec3 Tip[4] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
    bool SelectWorks = true;
    struct Selection {
        int Probe;
        double RadiusMm;
    };
    std::vector<Selection> Selected;

    bool Position(ipp::Reading *reading) override
    {
        if (Fresh)
            *reading = At;
        return Fresh;
    }
    int CurrentProbe() override { return Probe; }
    double RadiusMm(int probe) override { return Radius[probe & 3]; }
    csy::Vec3 TipOffset(int probe) override { return Tip[probe & 3]; }
    bool SelectProbe(int probe, double radiusMm) override
    {
        Selected.push_back({probe, radiusMm});
        if (!SelectWorks)
            return false;
        Probe = probe & 3;
        Radius[Probe] = radiusMm;
        return true;
    }
};

// The client's end: every line in order, each judged on arrival; a line
// outside the grammar goes to BadLine (with the reason) as well.
class RecordingOutput : public ipp::Output {
public:
    Lines Sent;
    bool Jammed = false;  // the client reads nothing: Congested
    std::function<void(const std::string &line, const std::string &why)> BadLine;

    void Send(const std::string &line) override
    {
        std::string why;
        if (!ipp_grammar::IsResponse(line, &why) && BadLine)
            BadLine(line, why);
        Sent.push_back(line);
    }
    bool Congested() override { return Jammed; }
};

// One session, its arm, its output and the bytes it has not read yet.
class Harness {
public:
    FakeArm Arm;
    RecordingOutput Out;
    ipp::ServerState State;
    ipp::Session Session{Arm, Out, State};
    ipp::Intake Intake{Session};
    double Now = 1000;  // seconds, as the server's clock; only the caller moves it

    // Bytes from the client, in one piece; then the session reads what it
    // takes. Nothing more comes once the client has closed its side.
    void Feed(const std::string &bytes)
    {
        if (!closed_)
            Intake.Feed(bytes.data(), bytes.size());
        Pump();
    }
    // The client closes its side: once every line it sent is carried out,
    // the session stops (a PtMeas still waiting is aborted, daemons end).
    void Close()
    {
        closed_ = true;
        Pump();
    }
    // "TAG method" CR LF with the next command tag, or the tag given.
    std::string Send(const std::string &method, const std::string &tag = "")
    {
        std::string t = tag;
        if (t.empty()) {
            char text[8];
            std::snprintf(text, sizeof text, "%05d", next_ = next_ % 99999 + 1);
            t = text;
        }
        Feed(t + " " + method + "\r\n");
        return t;
    }
    // What cmmserver's loop does each turn: whole lines while the client
    // reads its responses, through the same intake (a line with an event
    // tag passes a full queue, the others wait unacknowledged). Once the
    // client has closed its side and all it sent is read, the session stops.
    void Pump()
    {
        for (;;) {
            // A probe selection the session asked for, carried out at once
            // as the server's loop does it.
            int probe = 0;
            double radius = 0;
            if (Session.SelectionWanted(&probe, &radius)) {
                Session.SelectionDone(Arm.SelectProbe(probe, radius), Now);
                continue;
            }
            if (Out.Congested() || Intake.Full() || Intake.Run(Now, 1))
                break;
        }
        if (closed_ && !stopped_ && Intake.Empty()) {
            stopped_ = true;
            Session.Stop();
        }
    }

    // Lines read while the queue was full, not acknowledged yet.
    size_t Waiting() const { return Intake.WaitingLines(); }

    // The arm's events, each followed by a turn of the loop.
    void Sample(bool front = false, bool back = false)
    {
        if (Arm.Fresh)
            Session.FreshSample(Arm.At, front, back, Now);
        Pump();
    }
    void LinkLost()
    {
        Arm.Fresh = false;
        Session.LinkLost();
        Pump();
    }
    void LinkBack()
    {
        Arm.Fresh = true;
        Session.LinkBack();
        Pump();
    }
    // The clock moves on by seconds; the daemons due report.
    void Advance(double seconds)
    {
        Now += seconds;
        Session.Tick(Now);
        Pump();
    }
    void Jam(bool jammed)
    {
        Out.Jammed = jammed;
        Pump();
    }

    // The lines sent since the last Take.
    Lines Take()
    {
        Lines lines(Out.Sent.begin() + static_cast<long>(taken_), Out.Sent.end());
        taken_ = Out.Sent.size();
        return lines;
    }

private:
    bool closed_ = false, stopped_ = false;
    int next_ = 0;
    size_t taken_ = 0;
};

// Where a response sequence breaks 6.2.3's order, or "" when it keeps it:
// each command-tagged transaction's lines come as its Ack, then data and
// errors, then its Transaction complete, and none of them before the
// complete of every transaction acknowledged earlier. Lines tagged E...
// may come at any time (events, the fast queue). A tag is taken to be
// used once in lines.
inline std::string OrderBroken(const Lines &lines)
{
    std::vector<std::string> open;  // command tags acknowledged, not complete, oldest first
    std::vector<std::string> done;
    auto has = [](const std::vector<std::string> &v, const std::string &t) {
        for (const std::string &x : v)
            if (x == t)
                return true;
        return false;
    };
    for (const std::string &line : lines) {
        if (line.size() < 7 || line[0] == 'E')
            continue;
        const std::string tag = line.substr(0, 5);
        const char kind = line[6];
        if (has(done, tag))
            return "a line after its transaction's complete: " + line;
        if (kind == '&') {
            if (has(open, tag))
                return "a second Ack: " + line;
            open.push_back(tag);
            continue;
        }
        if (!has(open, tag)) {
            // An error of a line that began no transaction: nothing open
            // before it may still be running.
            if (kind == '!' && open.empty())
                continue;
            return "a line of a transaction not acknowledged, or before an earlier one's complete: " + line;
        }
        if (open.front() != tag)
            return "a line before the complete of " + open.front() + ": " + line;
        if (kind == '%') {
            open.erase(open.begin());
            done.push_back(tag);
        }
    }
    return "";
}

}  // namespace sessiontest

#ifndef SESSIONTEST_NO_GTEST
#include <gtest/gtest.h>

namespace sessiontest {

// A session over the fake arm, every line it sends checked against the
// grammar; StartSession is the test's to send.
class SessionTest : public ::testing::Test {
protected:
    SessionTest()
    {
        h_.Out.BadLine = [](const std::string &line, const std::string &why) {
            ADD_FAILURE() << "not an I++ response: " << line << "\n  " << why;
        };
    }

    // A transaction's lines as sent, up to what the session had to say now.
    Lines Call(const std::string &method, const std::string &tag = "")
    {
        h_.Take();
        h_.Send(method, tag);
        return h_.Take();
    }
    // The same with the tags cut off: "&", "# ...", "%".
    Lines Bare(const std::string &method, const std::string &tag = "")
    {
        Lines out;
        for (const std::string &line : Call(method, tag))
            out.push_back(line.size() > 6 ? line.substr(6) : line);
        return out;
    }
    void Start() { ASSERT_EQ(Bare("StartSession()"), Lines({"&", "%"})); }

    Harness h_;
};

}  // namespace sessiontest
#endif
