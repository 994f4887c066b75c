// The arm-controlled mouse. White-box: each sample handed to the stream's
// handler makes exactly one system call, recorded as made, for a table of
// probe directions, movements, buttons, speeds and axis options. End to
// end: the driver streaming from armsim moves and clicks as a low-level
// mouse hook in this process sees it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "arm/arm.h"
#include "arm/settings.h"
#include "mouse/mouse.h"
#include "tests/win32/hook_support.h"
#include "tests/win32/link_support.h"
#include "tests/win32/support.h"

namespace {

using linktest::WaitUntil;

// One recorded call. The driver passes its signed movement through DWORD parameters, so h and v
// hold the signed reading; the data and extra info arguments are dropped.
struct Call {
    DWORD flags;
    int32_t h, v;
    bool operator==(const Call &o) const { return flags == o.flags && h == o.h && v == o.v; }
};

// GoogleTest prints a failed comparison of calls through this. The stream goes back to decimal
// after the flags, otherwise h and v would come out in hex as well.
std::ostream &operator<<(std::ostream &out, const Call &c)
{
    return out << "{0x" << std::hex << c.flags << std::dec << ", " << c.h << ", " << c.v << "}";
}

// A global because RecordMouseEvent is reached through a plain function pointer, which carries no
// context of its own.
std::vector<Call> Calls;

// Stands in for mouse_event with the same signature, so the white-box tests never move the real
// pointer. A movement of -76 arrives as 0xFFFFFFB4 and the cast turns it back into -76.
void WINAPI RecordMouseEvent(DWORD flags, DWORD dx, DWORD dy, DWORD, ULONG_PTR)
{
    Calls.push_back({flags, static_cast<int32_t>(dx), static_cast<int32_t>(dy)});
}

constexpr DWORD kMove = MOUSEEVENTF_MOVE;
// With the absolute flag, Windows reads the coordinates as 0 to 65535 across the primary screen,
// so 32767, 32767 is its middle whatever the resolution.
constexpr DWORD kCentre = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;

// A sample: position, the two direction angles and the buttons.
struct At {
    double x, y, z;
    double phi, theta;
    bool front = false, back = false;
};

// Drives the mouse code linked into this process. Position reference, button latches and settings
// are globals of the driver, so SetUp must bring them to a known state or one test would leak into
// the next.
class Mouse : public ::testing::Test {
protected:
    void SetUp() override
    {
        DriverAttach(GetModuleHandleA(nullptr));
        UpdateSettings([&](DriverSettings &r) { r.MouseEnabled = 1; });
        // Without a previous position the next sample only sets the reference and moves nothing.
        PrevMousePositionSet = false;
        LeftButtonHeld = 0;
        BackButtonHeld = 0;
        // This name is the driver's function pointer. The struct MouseEvent declared further down
        // hides it for the code below, so an assignment to the pointer has to stand above that
        // struct.
        MouseEvent = RecordMouseEvent;
        Calls.clear();
        Identity("U08-05-03-01234");
    }
    void TearDown() override
    {
        // Puts the real function back, so that the recorder is not called once the test is over.
        MouseEvent = ::mouse_event;
        DriverDetach();
    }

    // Changes the identity that decides which axis is up: the tests expect +z for the SA text and
    // +y for the others they use. snprintf cuts a text too long for the field and still terminates
    // it.
    static void Identity(const char *text)
    {
        UpdateArmInfo([text](ArmInfo &info) {
            std::snprintf(info.Identity, sizeof info.Identity, "%s", text);
        });
    }

    // Through the stream's handler, which takes the button edges first.
    static std::vector<Call> Feed(const std::vector<At> &samples)
    {
        // Only the calls of this batch are returned. The driver's reference position and latches
        // carry over from one Feed to the next, and several tests build on that.
        Calls.clear();
        for (const At &s : samples) {
            char text[200];
            // The reply starts with the button bits, FRONT as 2 and BACK as 1, so both held give
            // 3. Position and the two angles follow; the last three fields are the same for each
            // sample.
            std::snprintf(text, sizeof text, "%d %.9f %.9f %.9f %.9f %.9f 0 0 20",
                          (s.front ? 2 : 0) | (s.back ? 1 : 0), s.x, s.y, s.z, s.phi, s.theta);
            OnSampleReply(text);
        }
        return Calls;
    }
};

// Probe along -z (theta 180): the horizontal axis is +x, up is +y.
At Down(double x, double y = 0, double z = 0)
{
    return {x, y, z, 0, 180};
}

TEST(MouseVectors, OperationsAsDefined)
{
    // The values are all exact in binary, so EXPECT_EQ on doubles holds here.
    const Vec3 a{1, 2, 3}, b{-4, 5, 0.5};
    const Vec3 d = a - b;
    EXPECT_EQ(d.x, 5);
    EXPECT_EQ(d.y, -3);
    EXPECT_EQ(d.z, 2.5);
    const Vec3 q = a / 4;
    EXPECT_EQ(q.y, 0.5);
    EXPECT_EQ(Dot(a, b), -4 + 10 + 1.5);
    const Vec3 c = Cross(a, b);
    EXPECT_EQ(c.x, 2 * 0.5 - 5 * 3);
    EXPECT_EQ(c.y, 3 * -4 - 1 * 0.5);
    EXPECT_EQ(c.z, 1 * 5 - 2 * -4);
    // Probe direction times up gives the horizontal axis: -z with +y gives +x, which Down relies
    // on. With the operands swapped the axis would point left.
    const Vec3 h = Cross({0, 0, -1}, {0, 1, 0});
    EXPECT_EQ(h.x, 1);
    EXPECT_EQ(h.y, 0);
    EXPECT_EQ(h.z, 0);
}

// The counts fit 0.1524 per unit of speed and length: speed 500 gives 76.2, cut to 76, and speed
// 900 gives 137.16, cut to 137. In the dead band row a step of 0.02 is 1.52 counts, cut to 1, and
// is reported without the move flag, yet the reference advances. The last step, from 0.04 to 0.07,
// therefore yields 2 and not 5, while y falls by 0.04 and gives 3 downwards.
TEST_F(Mouse, MovementTable)
{
    struct Case {
        const char *what;
        const char *identity;
        int32_t speed;
        float scale;
        std::vector<At> samples;
        std::vector<Call> calls;
    } const cases[] = {
        {"the first call moves nothing", "U", 500, 1, {Down(100, 200, 300)}, {{0, 0, 0}}},
        {"1.0 along H is 76 counts right", "U", 500, 1, {Down(0), Down(1)}, {{0, 0, 0}, {kMove, 76, 0}}},
        {"raising along Up moves up", "U", 500, 1, {Down(0), Down(0, 1)}, {{0, 0, 0}, {kMove, 0, -76}}},
        {"truncated toward zero", "U", 500, 1, {Down(0), Down(-1, -1)}, {{0, 0, 0}, {kMove, -76, 76}}},
        {"a dead band of one count, nothing carried", "U", 500, 1,
         {Down(0), Down(0.02, 0.02), Down(0.04, 0.04), Down(0.07)},
         {{0, 0, 0}, {0, 1, -1}, {0, 1, -1}, {kMove, 2, 3}}},
        {"speed 100", "U", 100, 1, {Down(0), Down(1)}, {{0, 0, 0}, {kMove, 15, 0}}},
        {"speed 900", "U", 900, 1, {Down(0), Down(1)}, {{0, 0, 0}, {kMove, 137, 0}}},
        {"unit scale 2 halves the movement", "U", 500, 2, {Down(0), Down(2)}, {{0, 0, 0}, {kMove, 76, 0}}},
        {"SA: up is z, probe along +y", "SA08-01-03-01234", 500, 1,
         {{0, 0, 0, 180, 90}, {1, 0, 0, 180, 90}, {1, 0, 1, 180, 90}},
         {{0, 0, 0}, {kMove, 76, 0}, {kMove, 0, -76}}},
        {"other identity, same angles: probe along Up", "U08-05-03-01234", 500, 1,
         {{0, 0, 0, 180, 90}, {1, 0, 0, 180, 90}, {1, 1, 0, 180, 90}},
         {{0, 0, 0}, {0, 0, 0}, {kMove, 0, -76}}},
        {"H unnormalised: 30 degrees off Up gives half", "U", 500, 1,
         {{0, 0, 0, 0, 120}, {1, 0, 0, 0, 120}}, {{0, 0, 0}, {kMove, 38, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Makes the first sample of each row set the reference anew, hence the leading {0, 0, 0}
        // in each expected list.
        PrevMousePositionSet = false;
        Identity(c.identity);
        UpdateSettings([&](DriverSettings &r) { r.MouseSpeed = c.speed; });
        UpdateArmInfo([&](ArmInfo &r) { r.UnitScale = c.scale; });
        EXPECT_EQ(Feed(c.samples), c.calls);
    }
}

// A sample makes one call, so a button edge and a movement have to share it. The left and right
// button calls carry the distance but no move flag; only the middle press adds that flag. When
// BACK and FRONT go down together in mode 0, the centring takes the first sample and the left
// press follows with the second, which shows that the press depends on the latch and not on the
// edge alone.
TEST_F(Mouse, ButtonsByMode)
{
    const Call none = {0, 0, 0};
    struct Case {
        const char *what;
        uint8_t mode;
        std::vector<At> samples;
        std::vector<Call> calls;
    } const cases[] = {
        {"FRONT: down only, drag, up only", 0,
         {Down(0), [] { At a = Down(1); a.front = true; return a; }(),
          [] { At a = Down(2); a.front = true; return a; }(), Down(3)},
         {none, {MOUSEEVENTF_LEFTDOWN, 76, 0}, {kMove, 76, 0}, {MOUSEEVENTF_LEFTUP, 76, 0}}},
        {"mode 0: BACK centres once, nothing else", 0,
         {Down(0), [] { At a = Down(1); a.back = true; a.front = true; return a; }(),
          [] { At a = Down(1); a.back = true; a.front = true; return a; }(), Down(1)},
         {none, {kCentre, 32767, 32767}, {MOUSEEVENTF_LEFTDOWN, 0, 0}, {MOUSEEVENTF_LEFTUP, 0, 0}}},
        {"mode 1: right down once, up once", 1,
         {Down(0), [] { At a = Down(0); a.back = true; return a; }(),
          [] { At a = Down(1); a.back = true; return a; }(), Down(1)},
         {none, {MOUSEEVENTF_RIGHTDOWN, 0, 0}, {kMove, 76, 0}, {MOUSEEVENTF_RIGHTUP, 0, 0}}},
        {"mode 2: middle, with a move", 2,
         {Down(0), [] { At a = Down(1); a.back = true; return a; }(), Down(1)},
         {none, {MOUSEEVENTF_MIDDLEDOWN | kMove, 76, 0}, {MOUSEEVENTF_MIDDLEUP, 0, 0}}},
        {"mode 3: BACK does nothing", 3,
         {Down(0), [] { At a = Down(1); a.back = true; return a; }(), Down(1)},
         {none, {kMove, 76, 0}, none}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PrevMousePositionSet = false;
        // The handler finds button edges against these two, so they start as released and the
        // first press of a row counts as new.
        PreviousFront = 0;
        PreviousBack = 0;
        UpdateSettings([&](DriverSettings &r) { r.MouseBackMode = c.mode; });
        EXPECT_EQ(Feed(c.samples), c.calls);
        // Each row ends with both buttons up, so a latch still set here would mean a press without
        // its release.
        EXPECT_EQ(LeftButtonHeld, 0);
        EXPECT_EQ(BackButtonHeld, 0);
    }
}

TEST_F(Mouse, LatchesOutliveAModeChange)
{
    UpdateSettings([&](DriverSettings &r) { r.MouseBackMode = 1; });
    At held = Down(0);
    held.back = true;
    Feed({Down(0), held});
    EXPECT_EQ(BackButtonHeld, 1);
    UpdateSettings([&](DriverSettings &r) { r.MouseBackMode = 2; });
    // The release takes its flag from the mode in force when the button comes up, not from the one
    // in which it went down.
    EXPECT_EQ(Feed({Down(0)}), (std::vector<Call>{{MOUSEEVENTF_MIDDLEUP, 0, 0}}))
        << "modes 1 and 2 share the latch";
    UpdateSettings([&](DriverSettings &r) { r.MouseBackMode = 0; });
    // Set by hand, since a press in mode 0 does not set it. A whole press and release must then
    // leave the 1 in place.
    BackButtonHeld = 1;
    Feed({Down(0), held, Down(0)});
    EXPECT_EQ(BackButtonHeld, 1) << "mode 0 leaves it alone";
}

// Bit 1 negates the horizontal result and bit 2 the vertical one. Bit 4 exchanges the axes first,
// with h taking -dy and v taking dx: 76, -38 becomes 38, 76. The sign bits then act on the
// exchanged pair, so 5 gives -38, 76.
TEST_F(Mouse, AxisOptions)
{
    // dx 76, dy -38 before the options.
    struct Case {
        uint8_t flags;
        int32_t h, v;
    } const cases[] = {
        {0, 76, -38}, {1, -76, -38}, {2, 76, 38}, {3, -76, 38},
        {4, 38, 76},  {5, -38, 76},  {6, 38, -76}, {7, -38, -76},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        PrevMousePositionSet = false;
        UpdateSettings([&](DriverSettings &r) { r.MouseAxisFlags = c.flags; });
        std::vector<Call> calls = Feed({Down(0), Down(1, 0.5)});
        // Fatal, because the next line indexes the second call.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1], (Call{kMove, c.h, c.v}));
    }
}

TEST_F(Mouse, UnusableSamplesAreSkippedWhole)
{
    Feed({Down(0)});
    UpdateArmInfo([&](ArmInfo &r) { r.UnitScale = 0; });  // as a dialog's working copy may write it
    EXPECT_TRUE(Feed({Down(5)}).empty());
    UpdateArmInfo([&](ArmInfo &r) { r.UnitScale = 1; });
    // Had the skipped sample at 5 become the reference, this step would go left by 304 counts.
    EXPECT_EQ(Feed({Down(1)}), (std::vector<Call>{{kMove, 76, 0}})) << "from the last good position";
    EXPECT_TRUE(Feed({Down(1e12)}).empty());
    // 3e7 times 76.2 is about 2.29e9, just past the int32_t limit of 2147483647, whereas 1e12 is
    // far beyond it.
    EXPECT_TRUE(Feed({Down(3e7)}).empty()) << "2.3e9 counts";
    EXPECT_EQ(Feed({Down(2)}), (std::vector<Call>{{kMove, 76, 0}}));
    At front = Down(2);
    front.front = true;
    UpdateArmInfo([&](ArmInfo &r) { r.UnitScale = 0; });
    // Scale 0 makes the whole sample unusable, so the press in it causes neither a call nor a
    // latch.
    EXPECT_TRUE(Feed({front}).empty());
    EXPECT_EQ(LeftButtonHeld, 0) << "a skipped sample changes no latch";
}

TEST_F(Mouse, OnlyWithTheMouseOnAndKeysOff)
{
    Feed({Down(0)});
    UpdateSettings([&](DriverSettings &r) { r.MouseEnabled = 0; });
    EXPECT_TRUE(Feed({Down(1)}).empty());
    UpdateSettings([&](DriverSettings &r) { r.MouseEnabled = 1; });
    KeyEmulation = 1;
    EXPECT_TRUE(Feed({Down(2)}).empty());
    // SetUp does not reset this flag, so it has to be cleared here for the tests that follow too.
    KeyEmulation = 0;
    // The samples at 1 and 2 left the reference at 0, so the step is 3 times 76.2, or 228.6, cut
    // to 228.
    EXPECT_EQ(Feed({Down(3)}), (std::vector<Call>{{kMove, 228, 0}}))
        << "the whole way from the last position seen";
}

// --- end to end --------------------------------------------------------------

// Mouse input as a low-level hook sees it. Button events are swallowed, so
// no click lands in a window that another test run shows on the display.
struct MouseEvent {
    WPARAM message;
    POINT pt;
    bool injected;
};

// Buttons are swallowed so that no click lands in another test's window.
bool RecordMouse(WPARAM message, LPARAM data, MouseEvent *event, bool *swallow)
{
    // The structure belongs to the system and is valid only during the hook call, so its values
    // are copied out.
    auto *info = reinterpret_cast<MSLLHOOKSTRUCT *>(data);
    *event = {message, info->pt, (info->flags & LLMHF_INJECTED) != 0};
    *swallow = message != WM_MOUSEMOVE;
    return true;
}

class MouseRecorder : public InputRecorder<MouseEvent> {
public:
    using Event = MouseEvent;
    MouseRecorder() : InputRecorder<MouseEvent>(WH_MOUSE_LL, RecordMouse) {}
};

class MouseFromArm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saves the two thresholds and the acceleration, then sets them to zero so that 76 counts
        // move the pointer 76 pixels. This comes before the first assertion because TearDown runs
        // even after a failed SetUp and writes saved_ back.
        SystemParametersInfoA(SPI_GETMOUSE, 0, saved_, 0);
        int flat[3] = {0, 0, 0};
        SystemParametersInfoA(SPI_SETMOUSE, 0, flat, 0);
        ASSERT_TRUE(sim_.Connected());
        ASSERT_TRUE(driver_.Loaded());
        ASSERT_TRUE(sim_.Ok("role COM1 controller"));
        ASSERT_TRUE(sim_.Ok("set COM1 identity U08-05-03-01234"));
        ASSERT_TRUE(sim_.Ok("set COM1 scale 1"));
        // The same pose as Down(0) above: at the origin, probe along -z.
        ASSERT_TRUE(sim_.Ok("set COM1 point 0 0 0 0 180 0"));
    }
    void TearDown() override
    {
        CmmRequest request = {};
        // The mouse goes off first, then the port closes and only then is the library unloaded.
        // Results are not checked, as the test may have stopped before it opened anything.
        request.Opcode = CMM_MOUSE_OFF;
        driver_.Call(&request);
        request.Opcode = CMM_CLOSE;
        driver_.Call(&request);
        driver_.Unload();
        SystemParametersInfoA(SPI_SETMOUSE, 0, saved_, 0);
    }
    int32_t Call(int32_t opcode)
    {
        CmmRequest request = {};
        request.Open.Opcode = opcode;
        // Only the open needs an owner window. Window handles have 32 significant bits even in a
        // 64-bit process, so the narrowing loses nothing.
        if (opcode == CMM_OPEN)
            request.Open.OwnerWindow =
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetDesktopWindow()));
        return driver_.Call(&request);
    }
    // Waits for the first recorded event that satisfies what.
    bool Await(MouseRecorder &recorder, const std::function<bool(const MouseRecorder::Event &)> &what,
               MouseRecorder::Event *found)
    {
        // Each round searches from the first recorded event, so one from before this call
        // satisfies it too. Callers clear the recorder when they mean a new event.
        return WaitUntil(
            [&] {
                for (const MouseRecorder::Event &e : recorder.Events())
                    if (what(e)) {
                        *found = e;
                        return true;
                    }
                return false;
            },
            10000);
    }

    // Waits until armsim has handled n polls after this call: the receiver
    // polls once it has handled an answer, so the samples taken before
    // them have been through the mouse.
    bool SamplesPass(size_t n = 5)
    {
        // Taken from armsim's clock, the one its log entries are stamped with; the test's own
        // clock could not be compared with AtMs.
        const double from = sim_.NowMs();
        return WaitUntil(
            [&] {
                size_t polls = 0;
                for (const linktest::Command &c : sim_.Log())
                    polls += c.Text == "_F" && c.Outcome == "handled" && c.AtMs > from;
                return polls >= n;
            },
            10000);
    }

    // Declared before driver_, so it is destroyed after it and the simulator outlives the driver
    // that talks to it.
    linktest::Sim sim_;
    DriverLibrary driver_;
    int saved_[3] = {};
};

TEST_F(MouseFromArm, TheProbeMovesAndClicksThePointer)
{
    ASSERT_EQ(Call(CMM_OPEN), 1);
    // In place before the mouse goes on, so that even a move caused by the first sample would be
    // seen.
    MouseRecorder recorder;
    ASSERT_EQ(Call(CMM_MOUSE_ON), 1);
    ASSERT_TRUE(SamplesPass()) << "no stream";  // samples at rest: nothing reaches the system
    for (const MouseRecorder::Event &e : recorder.Events())
        EXPECT_NE(e.message, static_cast<WPARAM>(WM_MOUSEMOVE)) << "a move at rest";

    // BACK (mode 0) puts the pointer at the centre of the screen.
    ASSERT_TRUE(sim_.Ok("set COM1 buttons 1"));
    MouseRecorder::Event centre{};
    ASSERT_TRUE(Await(recorder, [](const MouseRecorder::Event &e) { return e.message == WM_MOUSEMOVE; },
                      &centre));
    EXPECT_TRUE(centre.injected);
    // Scaling 32767 of 65535 to pixels may round to either side of the middle, hence the tolerance
    // of one.
    EXPECT_NEAR(centre.pt.x, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR(centre.pt.y, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
    ASSERT_TRUE(sim_.Ok("set COM1 buttons 0"));
    // Lets the samples with the button released go through before the recorder is cleared for the
    // next step.
    ASSERT_TRUE(SamplesPass());

    // 1.0 along the horizontal axis: 76 counts right, one move.
    recorder.Clear();
    ASSERT_TRUE(sim_.Ok("set COM1 point 1 0 0 0 180 0"));
    MouseRecorder::Event move{};
    ASSERT_TRUE(Await(recorder, [](const MouseRecorder::Event &e) { return e.message == WM_MOUSEMOVE; },
                      &move));
    // Gives later samples at the same position time to arrive, so that the count of one proves
    // they add no further move.
    ASSERT_TRUE(SamplesPass());
    EXPECT_EQ(recorder.Events().size(), 1u);
    EXPECT_EQ(move.pt.x - centre.pt.x, 76);
    EXPECT_EQ(move.pt.y, centre.pt.y);

    recorder.Clear();
    ASSERT_TRUE(sim_.Ok("set COM1 buttons 2"));
    MouseRecorder::Event click{};
    // Not fatal on purpose: the release below must still be sent if the press never shows up.
    EXPECT_TRUE(Await(recorder, [](const MouseRecorder::Event &e) { return e.message == WM_LBUTTONDOWN; },
                      &click));
    ASSERT_TRUE(sim_.Ok("set COM1 buttons 0"));
    EXPECT_TRUE(Await(recorder, [](const MouseRecorder::Event &e) { return e.message == WM_LBUTTONUP; },
                      &click));

    ASSERT_EQ(Call(CMM_MOUSE_OFF), 1);
    ASSERT_TRUE(SamplesPass());  // a sample taken in before the switch has gone through
    recorder.Clear();
    // With the mouse on, this step from 1 to 5 would be 304 counts, far too many to miss.
    ASSERT_TRUE(sim_.Ok("set COM1 point 5 0 0 0 180 0"));
    ASSERT_TRUE(SamplesPass());
    EXPECT_TRUE(recorder.Events().empty()) << "nothing while the mouse is off";
}

}  // namespace
