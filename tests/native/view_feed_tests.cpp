// The live view's feed and its topics from the server's turn, natively:
// what a page's stream gets and when its reader is woken, every text as
// JSON that no page takes for markup, and the link's state from sample
// sequences.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "server/view/live_view.h"

namespace {

using view::Feed;

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(ViewFeed, TextsBecomeJsonThatIsNoMarkup)
{
    const struct {
        std::string Text, Json;
    } cases[] = {
        {"Probe0", "\"Probe0\""},
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
        {"<img src=x onerror=alert(1)>", "\"\\u003cimg src=x onerror=alert(1)\\u003e\""},
        {"a & b", "\"a \\u0026 b\""},
        {"line\r\nnext\t", "\"line\\u000d\\u000anext\\u0009\""},
        {"25\xb0" "C", "\"25\\u00b0C\""},  // the system's code page, read as Latin-1
        {"", "\"\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(view::JsonString(c.Text), c.Json) << c.Text;
}

TEST(ViewFeed, AStreamGetsEverythingFirstThenWhatChanged)
{
    Feed feed(1234);
    feed.SetPosition({1, 2, 3, 4, 5});
    view::Point p;
    p.Machine[0] = 10;
    feed.AddPoint(p);
    Feed::Cursor cursor;
    const std::string first = feed.Since(cursor, true);
    for (const char *event : {"event: hello\ndata: {\"started\":1234}", "event: link", "event: probe", "event: csy",
                              "event: client", "event: points\ndata: [{\"number\":1,", "event: position"})
        EXPECT_NE(first.find(event), std::string::npos) << event << " in\n" << first;
    EXPECT_EQ(feed.Since(cursor, true), "") << "nothing changed";

    feed.SetPosition({1, 2, 3, 4, 5});
    EXPECT_EQ(feed.Since(cursor, true), "") << "a probe standing still is no news";
    feed.SetPosition({1, 2, 3.5, 4, 5});
    EXPECT_EQ(feed.Since(cursor, false), "") << "the position waits for its turn";
    EXPECT_EQ(Count(feed.Since(cursor, true), "event: position"), 1u);

    feed.AddPoint(p);
    feed.AddPoint(p);
    const std::string two = feed.Since(cursor, true);
    EXPECT_EQ(Count(two, "event: point\n"), 2u) << two;
    EXPECT_NE(two.find("\"number\":3"), std::string::npos) << two;

    // A stream that fell behind the points kept starts its list afresh.
    for (size_t i = 0; i < Feed::kPoints + 1; ++i)
        feed.AddPoint(p);
    const std::string reset = feed.Since(cursor, true);
    EXPECT_EQ(Count(reset, "event: points\n"), 1u);
    EXPECT_EQ(Count(reset, "\"number\":"), Feed::kPoints);
}

// The reader is woken from the writer's end of a turn: at once for an
// urgent change, after the pace for the rest, and only when it asked.
TEST(ViewFeed, TheReaderIsWokenByUrgentNewsAndAtThePageRate)
{
    Feed feed;
    int wakes = 0;
    feed.OnUrgent([&] { ++wakes; });
    view::Point p;
    feed.AddPoint(p);
    feed.Deliver();
    EXPECT_EQ(wakes, 0) << "not armed";
    feed.Arm();
    feed.AddPoint(p);
    EXPECT_EQ(wakes, 0) << "woken only at the end of the turn";
    feed.Deliver();
    EXPECT_EQ(wakes, 1);
    feed.AddPoint(p);
    feed.Deliver();
    EXPECT_EQ(wakes, 1) << "woken once until armed again";
    feed.Arm();
    feed.SetPosition({1, 0, 0, 0, 0});
    feed.Deliver();
    EXPECT_EQ(wakes, 1) << "a position within the pace of the last wake";
    std::this_thread::sleep_for(Feed::kPace);  // the pace is a duration
    feed.SetPosition({2, 0, 0, 0, 0});
    feed.Deliver();
    EXPECT_EQ(wakes, 2);
}

// The link as the page shows it, from what each look at the block saw.
TEST(LiveView, TheLinkIsConnectedSilentOrLost)
{
    Feed feed;
    view::LiveView live(feed);
    Feed::Cursor cursor;
    feed.Since(cursor, true);
    const auto state = [&] {
        const std::string text = feed.Since(cursor, false);
        const size_t at = text.rfind("\"state\":\"");
        return at == std::string::npos ? std::string("unchanged") : text.substr(at + 9, text.find('"', at + 9) - at - 9);
    };
    ArmSample fresh = {}, stale = {};
    fresh.Flags = CMM_SAMPLE_STORED;
    stale.Flags = CMM_SAMPLE_STORED | CMM_SAMPLE_STALE;
    ipp::LinkEvents freshEvent, none;
    freshEvent.Fresh = true;
    const struct {
        double At;
        const ArmSample *Sample;
        const ipp::LinkEvents *Events;
        bool Lost;
        const char *State;
    } steps[] = {
        {0.0, &fresh, &freshEvent, false, "connected"},
        {0.3, &fresh, &none, false, "connected"},
        {0.9, &fresh, &none, false, "silent"},  // no fresh sample for more than half a second
        {1.1, &stale, &none, true, "lost"},
        {1.5, &fresh, &freshEvent, false, "connected"},
    };
    for (const auto &s : steps) {
        live.Sample(*s.Sample, *s.Events, s.Lost, s.At);
        EXPECT_EQ(state(), s.State) << "at " << s.At;
    }
}

TEST(LiveView, EachLineShowsItsOutcome)
{
    Feed feed;
    view::LiveView live(feed);
    live.ClientConnected("127.0.0.1:50000");
    live.LineReceived("00001", "StartSession()");
    live.Completed("00001");
    live.LineReceived("00002", "Get(Foo())");
    live.Failed("00002", 509, 3);
    live.Completed("00002");  // its first error stands
    live.LineReceived("00003", "PtMeas(X(1))");  // waiting for the operator
    Feed::Cursor cursor;
    const std::string text = feed.Since(cursor, false);
    EXPECT_NE(text.find("\"address\":\"127.0.0.1:50000\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"text\":\"StartSession()\",\"outcome\":\"done\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"text\":\"Get(Foo())\",\"outcome\":\"error 0509 (class 3) Bad argument\""), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"text\":\"PtMeas(X(1))\",\"outcome\":\"\""), std::string::npos) << text;
}

}  // namespace
