// The link watch fed with sample sequences, as cmmserver's loop sees the
// delivery block: each step a look at some time, what it saw, and what the
// session must hear.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/link_watch.h"

namespace {

using ipp::LinkEvents;
using ipp::LinkWatch;
using ipp::SampleSeen;

// One look: at seconds, "f" fresh, "s" stale, "F" fault flag, "S" fault in
// the status, "1" FRONT held, "2" BACK held; then the events it must give:
// "p" front pressed, "b" back pressed, "L" lost, "B" back, "A" a fault's
// spell begins, "o" the spell is over, "+" a fresh position.
struct Step {
    double At;
    const char *Seen;
    const char *Gives;
};

std::string Events(const LinkEvents &e)
{
    std::string s;
    if (e.Fresh) s += '+';
    if (e.FrontPressed) s += 'p';
    if (e.BackPressed) s += 'b';
    if (e.Lost) s += 'L';
    if (e.Back) s += 'B';
    if (e.FaultBegins) s += 'A';
    if (e.SpellOver) s += 'o';
    return s;
}

void Watch(const std::vector<Step> &steps, std::vector<double> boxes = {})
{
    LinkWatch watch;
    watch.Start(0);
    for (const Step &step : steps) {
        for (double box : boxes)
            if (box <= step.At && box > step.At - 0.001)
                watch.BoxAnswered(box);
        SampleSeen seen;
        const std::string s = step.Seen;
        seen.Fresh = s.find('f') != std::string::npos || s.find('s') != std::string::npos;
        seen.Stale = s.find('s') != std::string::npos;
        seen.FaultFlag = s.find('F') != std::string::npos;
        seen.FaultStatus = s.find('S') != std::string::npos;
        seen.Front = s.find('1') != std::string::npos;
        seen.Back = s.find('2') != std::string::npos;
        EXPECT_EQ(Events(watch.Look(seen, step.At)), step.Gives) << "at " << step.At << " s, seen " << s;
    }
}

TEST(LinkWatch, PressesAreEdgesOfFreshSamples)
{
    Watch({{0.01, "f", "+o"}, {0.02, "f1", "+po"}, {0.03, "f1", "+o"}, {0.04, "", ""},
         {0.05, "f12", "+bo"}, {0.06, "f", "+o"}, {0.07, "f1", "+po"}});
}

TEST(LinkWatch, AStaleCopyIsALostLinkAndAFreshOneItsReturn)
{
    Watch({{0.01, "f", "+o"}, {1.2, "s", "L"}, {2.2, "s", ""}, {2.3, "", ""}, {3.0, "f", "+Bo"}, {3.1, "f", "+o"}});
}

TEST(LinkWatch, NoCopyForTenSecondsIsALostLinkToo)
{
    Watch({{0.01, "f", "+o"}, {9.9, "", ""}, {10.02, "", "L"}, {11, "", ""}, {12, "f", "+Bo"}});
}

// While the driver handles a fault (its status, its copies marked as a
// fault's, its box) stale copies are its handling, not a loss; once the
// spell is over the grace ends with it.
TEST(LinkWatch, AFaultsHandlingIsNoLoss)
{
    Watch({{0.01, "f", "+o"},
         {0.02, "fS", "+A"},
         {0.03, "fS", "+"},
         {1.5, "sF", ""},
         {8.0, "", ""},
         {9.0, "s", ""},
         {15.0, "", ""},
         {17.5, "s", "L"},
         {17.6, "f", "+Bo"},
         {17.7, "fS", "+A"},
         {17.8, "f", "+o"},
         {19.0, "s", "L"}});
}

TEST(LinkWatch, AnAnsweredBoxExtendsTheGrace)
{
    Watch({{0.01, "fS", "+A"}, {9.5, "", ""}, {12.0, "", ""}, {15.0, "s", ""}, {30, "s", "L"}}, {9.5});
}

}  // namespace
