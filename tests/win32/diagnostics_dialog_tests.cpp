// The diagnostics display (opcode 20) and the statistics dialog it opens, as
// a user meets them: this thread runs the opcode through CmmSpecific against
// armsim, a second thread reads the dialogs and works their buttons. The
// tests check what the dialogs show, what armsim received (the stream
// stopped while the dialog holds the link, `_O` only then), and that the
// host's samples flow again after every way out.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "resources/ids.h"
#include "tests/win32/dialog_driver.h"
#include "tests/win32/dialog_host.h"
#include "tests/win32/sim_support.h"
#include "tests/win32/support.h"

namespace {

using dialogtest::ControlText;
using dialogtest::WaitFor;
using simtest::WaitUntil;
using simtest::Command;

const char kDiagCaption[] = "Diagnostic Angles *";
const char kStatsCaption[] = "Diagnostics *";

// The driver copies every sample here (opcode 5); it outlives each test.
CmmRequest DeliveryBlock;

enum class Exit { Close, Escape, CloseBox, OwnerDestroyed };

const char *ExitName(Exit exit)
{
    static const char *const names[] = {"Close", "Escape", "CloseBox", "OwnerDestroyed"};
    return names[static_cast<int>(exit)];
}

class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.Connected());
        ASSERT_TRUE(driver_.Loaded());
        dir_ = MakeTestFolder("diagnostics");
        DeleteFileA((dir_ + "\\cmmcfg.dat").c_str());
        // armsim lives as long as the program: every test sets the scene.
        for (const char *command :
             {"role COM1 controller", "silent COM1 off", "next COM1 clear", "set COM1 version 461",
              "set COM1 axes 6", "set COM1 marker H", "set COM1 buttons 0", "set COM1 point 0 12.5 -300.25",
              "set COM1 angles 45.1234 -90 0.5 179.9999 -0.0001 12 -33.3", "set COM1 temperature 21.5",
              "set COM1 counters 0 0 0 0 0 0 0 0 0", "log clear"})
            ASSERT_TRUE(sim_.Ok(command)) << command;
        owner_ = CreateWindowExA(0, "STATIC", "diagnostics host", WS_OVERLAPPEDWINDOW, 600, 400, 300, 200,
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(owner_, nullptr);
    }

    void TearDown() override
    {
        CmmRequest close = {};
        close.Opcode = CMM_CLOSE;
        driver_.Call(&close);
        driver_.Unload();
        if (owner_ && IsWindow(owner_))
            DestroyWindow(owner_);
        DeleteFileA((dir_ + "\\cmmcfg.dat").c_str());
        RemoveDirectoryA(dir_.c_str());
        sim_.Ok("silent COM1 off");
        sim_.Ok("set COM1 buttons 0");
    }

    // Opcode 1 with the test's window as the host's, then the delivery.
    bool Open() { return driver_.Open(owner_, dir_) == 1 && dialogtest::StartDelivery(driver_, DeliveryBlock); }

    // Runs opcode 20 on this thread while user() works the dialog from a
    // second one. A dialog the user left open is closed, so that the
    // opcode always returns.
    int32_t RunDialog(const std::function<void(HWND)> &user)
    {
        // The statistics dialog takes only OK.
        auto closeStatistics = [](HWND) {
            if (HWND stats = dialogtest::FindDialog(kStatsCaption))
                PostMessageA(stats, WM_COMMAND, IDOK, 0);
        };
        return dialogtest::RunWhileUserWorks([&] { return driver_.Call(CMM_DIAGNOSTICS_DIALOG); },
                                             {kDiagCaption, 10000, 8000, false, closeStatistics}, user);
    }

    // Ends the dialog the way given; the owner's way destroys the host's
    // window, whose thread runs the modal loop.
    void Leave(HWND dialog, Exit exit)
    {
        switch (exit) {
        case Exit::Close:
            EXPECT_TRUE(dialogtest::ClickButton(dialog, IDCANCEL));
            break;
        case Exit::Escape:
            EXPECT_TRUE(dialogtest::PressKey(dialog, VK_ESCAPE));
            break;
        case Exit::CloseBox:
            EXPECT_TRUE(dialogtest::CloseBox(dialog));
            break;
        case Exit::OwnerDestroyed:
            EXPECT_TRUE(PostMessageA(owner_, WM_CLOSE, 0, 0));
            break;
        }
    }

    // Samples keep coming into the host's block.
    bool StreamGoesOn(int samples = 10) { return dialogtest::SamplesKeepComing(DeliveryBlock, samples, 4000); }

    // The commands of a kind armsim received from fromMs on (its clock).
    std::vector<Command> Received(const char *kind, double fromMs, double toMs = 1e18)
    {
        std::vector<Command> found;
        for (const Command &c : sim_.Log())
            if (c.Kind == kind && c.AtMs >= fromMs && c.AtMs <= toMs)
                found.push_back(c);
        return found;
    }

    // While the dialog holds the link: only `_O` goes out, and keeps going.
    void ExpectHeld(const char *when)
    {
        SCOPED_TRACE(when);
        const double from = sim_.NowMs();
        EXPECT_TRUE(WaitUntil([&] { return Received("Angles", from).size() >= 3; }, 10000)) << "no polling";
        const double to = sim_.NowMs();
        EXPECT_TRUE(Received("Sample", from, to).empty()) << "the stream ran on";
    }

    // After the link is given back: samples flow, `_O` has stopped.
    void ExpectGivenBack(const char *when)
    {
        SCOPED_TRACE(when);
        EXPECT_TRUE(StreamGoesOn()) << "no samples after the link was given back";
        const double from = sim_.NowMs();
        EXPECT_TRUE(StreamGoesOn(5));
        EXPECT_TRUE(Received("Angles", from).empty()) << "still polling angles";
        EXPECT_FALSE(Received("Sample", from).empty());
    }

    simtest::Sim sim_;
    DriverLibrary driver_;
    std::string dir_;
    HWND owner_ = nullptr;
};

bool Visible(HWND dialog, int id)
{
    return IsWindowVisible(GetDlgItem(dialog, id)) != 0;
}

bool ShowsText(HWND dialog, int id, const std::string &text, DWORD boundMs = 4000)
{
    return dialogtest::Shows(dialog, id, text, boundMs);
}

// --- live values, six and seven axes ---------------------------------------

struct Arm {
    const char *Name;
    int Axes;
    int Version;
    bool Statistics;  // the button enabled
};

void PrintTo(const Arm &arm, std::ostream *out)
{
    *out << arm.Name;
}

class LiveValues : public Diagnostics, public ::testing::WithParamInterface<Arm> {};

TEST_P(LiveValues, ShowTheReportsWhileHoldingTheLink)
{
    const Arm &arm = GetParam();
    ASSERT_TRUE(sim_.Ok("set COM1 axes " + std::to_string(arm.Axes)));
    ASSERT_TRUE(sim_.Ok("set COM1 version " + std::to_string(arm.Version)));
    ASSERT_TRUE(Open());
    const int32_t result = RunDialog([&](HWND dialog) {
        const struct {
            int Id;
            const char *Text;
        } first[] = {
            {IDC_DIAG_ANGLE1, "+045.1234\xB0"}, {IDC_DIAG_ANGLE2, "-090.0000\xB0"},
            {IDC_DIAG_ANGLE3, "+000.5000\xB0"}, {IDC_DIAG_ANGLE4, "+179.9999\xB0"},
            {IDC_DIAG_ANGLE5, "-000.0001\xB0"}, {IDC_DIAG_ANGLE6, "+012.0000\xB0"},
            {IDC_DIAG_X, "+0000.0000"},  // a zero of the first report is shown
            {IDC_DIAG_Y, "+0012.5000"},         {IDC_DIAG_Z, "-0300.2500"},
            {IDC_DIAG_TEMPERATURE, "+0021.5000\xB0" "C"},
        };
        for (const auto &shown : first)
            EXPECT_TRUE(ShowsText(dialog, shown.Id, shown.Text)) << shown.Id << "\n" << dialogtest::Describe(dialog);
        const bool seven = arm.Axes == 7;
        EXPECT_EQ(Visible(dialog, IDC_DIAG_ANGLE7_LABEL), seven);
        EXPECT_EQ(dialogtest::IsEnabled(dialog, IDC_DIAG_ANGLE7_LABEL), seven);
        EXPECT_EQ(Visible(dialog, IDC_DIAG_ANGLE7), seven);
        EXPECT_EQ(ControlText(dialog, IDC_DIAG_ANGLE7), seven ? "-033.3000\xB0" : "");
        EXPECT_EQ(dialogtest::IsEnabled(dialog, IDC_DIAG_STATISTICS), arm.Statistics);
        EXPECT_FALSE(dialogtest::IsEnabled(dialog, IDC_DIAG_FRONT));
        EXPECT_FALSE(dialogtest::IsEnabled(dialog, IDC_DIAG_BACK));
        ExpectHeld("open");

        // Buttons by enabling: both down, then BACK alone, then none.
        const struct {
            int Buttons;
            bool Front, Back;
        } presses[] = {{3, true, true}, {1, false, true}, {2, true, false}, {0, false, false}};
        for (const auto &press : presses) {
            SCOPED_TRACE(press.Buttons);
            ASSERT_TRUE(sim_.Ok("set COM1 buttons " + std::to_string(press.Buttons)));
            EXPECT_TRUE(WaitFor([&] { return dialogtest::IsEnabled(dialog, IDC_DIAG_FRONT) == press.Front &&
                                             dialogtest::IsEnabled(dialog, IDC_DIAG_BACK) == press.Back; },
                                3000));
        }
        // Values follow the arm.
        ASSERT_TRUE(sim_.Ok("set COM1 point -1.25 2 3"));
        ASSERT_TRUE(sim_.Ok("set COM1 angles 1 2 3 4 5 6 7"));
        ASSERT_TRUE(sim_.Ok("set COM1 temperature -4"));
        EXPECT_TRUE(ShowsText(dialog, IDC_DIAG_X, "-0001.2500"));
        EXPECT_TRUE(ShowsText(dialog, IDC_DIAG_ANGLE6, "+006.0000\xB0"));
        EXPECT_TRUE(ShowsText(dialog, IDC_DIAG_TEMPERATURE, "-0004.0000\xB0" "C"));
        EXPECT_EQ(ControlText(dialog, IDC_DIAG_ANGLE7), seven ? "+007.0000\xB0" : "");
        // A stray pair of bytes before a report is realigned on its marker.
        ASSERT_TRUE(sim_.Ok("next COM1 stray xx"));
        ASSERT_TRUE(sim_.Ok("set COM1 point 5 5 5"));
        EXPECT_TRUE(ShowsText(dialog, IDC_DIAG_X, "+0005.0000"));
        EXPECT_TRUE(dialogtest::ClickButton(dialog, IDCANCEL));
    });
    EXPECT_EQ(result, 0);
    ExpectGivenBack("closed");
}

const Arm kArms[] = {
    {"SixAxesVersion459", 6, 459, false},
    {"SevenAxesVersion460", 7, 460, true},
};

INSTANTIATE_TEST_SUITE_P(Arms, LiveValues, ::testing::ValuesIn(kArms),
                         [](const ::testing::TestParamInfo<Arm> &info) { return info.param.Name; });

// --- every way out gives the link back --------------------------------------

class WaysOut : public Diagnostics, public ::testing::WithParamInterface<Exit> {};

TEST_P(WaysOut, GiveTheLinkBack)
{
    ASSERT_TRUE(Open());
    const int32_t result = RunDialog([&](HWND dialog) {
        EXPECT_TRUE(ShowsText(dialog, IDC_DIAG_ANGLE1, "+045.1234\xB0"));
        ExpectHeld("open");
        Leave(dialog, GetParam());
    });
    if (GetParam() != Exit::OwnerDestroyed) {
        EXPECT_EQ(result, 0);
    }
    ExpectGivenBack(ExitName(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Exits, WaysOut,
                         ::testing::Values(Exit::Close, Exit::Escape, Exit::CloseBox, Exit::OwnerDestroyed),
                         [](const ::testing::TestParamInfo<Exit> &info) { return ExitName(info.param); });

TEST_F(Diagnostics, NoFirstReportLeavesTheDialogEmptyAndCloseStillGivesTheLinkBack)
{
    size_t asked = 0;
    ASSERT_TRUE(Open());
    ASSERT_TRUE(sim_.Ok("silent COM1 on"));
    const int32_t result = RunDialog([&](HWND dialog) {
        // The dialog shows once its wait for the first report has ended.
        ASSERT_TRUE(WaitUntil([&] { return !Received("Angles", 0).empty(); }, 10000))
            << "no first `_O`";
        for (int id : {IDC_DIAG_ANGLE1, IDC_DIAG_X, IDC_DIAG_TEMPERATURE})
            EXPECT_EQ(ControlText(dialog, id), "") << id;
        asked = Received("Angles", 0).size();
        // Fifty periods of the poll timer pass on the dialog's own thread:
        // the timer, had it been started, would have asked again meanwhile.
        EXPECT_TRUE(dialogtest::TimerRuns(dialog, 250, 2, 20000)) << "the dialog's thread took no timer";
        EXPECT_TRUE(dialogtest::ClickButton(dialog, IDCANCEL));
    });
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(sim_.Ok("silent COM1 off"));
    ExpectGivenBack("closed");
    // What the dialog sent reached armsim before the polls after it.
    EXPECT_EQ(Received("Angles", 0).size(), asked) << "no timer without a first report";
}

TEST_F(Diagnostics, WithoutAPortTheDialogStaysEmptyAndCloses)
{
    // No open: no port, no threads, no controller version (so no
    // Statistics); nothing is sent and nothing waits long.
    const int32_t result = RunDialog([&](HWND dialog) {
        EXPECT_EQ(ControlText(dialog, IDC_DIAG_ANGLE1), "");
        EXPECT_FALSE(dialogtest::IsEnabled(dialog, IDC_DIAG_STATISTICS));
        EXPECT_TRUE(dialogtest::ClickButton(dialog, IDCANCEL));
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(sim_.Log().empty());
}

// --- the statistics dialog ----------------------------------------------------

// Counter 1 counts the controller's `_F` answers from the value set.
const char kCounters[] = "set COM1 counters 1000 0x2a 3 0xffffffff 5 6 7 0x1F4 0x7fffffff";

TEST_F(Diagnostics, StatisticsRunWithTheLinkGivenBackAndRefresh)
{
    ASSERT_TRUE(sim_.Ok(kCounters));
    ASSERT_TRUE(Open());
    const int32_t result = RunDialog([&](HWND dialog) {
        EXPECT_TRUE(ShowsText(dialog, IDC_DIAG_ANGLE1, "+045.1234\xB0"));
        ASSERT_TRUE(dialogtest::ClickButton(dialog, IDC_DIAG_STATISTICS));
        HWND stats = dialogtest::WaitForDialog(kStatsCaption, 8000);
        ASSERT_NE(stats, nullptr);
        EXPECT_EQ(GetWindow(stats, GW_OWNER), dialog);
        const struct {
            int Id;
            const char *Text;
        } figures[] = {
            {IDC_STATS_ASYNC_CAPTURE_COUNT, "+000000042"}, {IDC_STATS_CRC_ERRORS, "+000000003"},
            {IDC_STATS_STALL_COUNT, "-000000001"},         {IDC_STATS_RETRY_COUNT, "+000000005"},
            {IDC_STATS_BOUNCE_COUNT, "+000000006"},        {IDC_STATS_UART_ERRORS, "+000000007"},
            {IDC_STATS_POINTS_PER_SECOND, "+000000200"},   {IDC_STATS_ADDRESS_ERRORS, "+2147483647"},
        };
        for (const auto &figure : figures)
            EXPECT_TRUE(ShowsText(stats, figure.Id, figure.Text, 3000)) << dialogtest::Describe(stats);
        // The stream runs meanwhile: the capture count grows at each refresh.
        const int32_t first = std::atoi(ControlText(stats, IDC_STATS_CAPTURE_COUNT).c_str());
        EXPECT_GE(first, 1000);
        EXPECT_TRUE(WaitFor([&] { return std::atoi(ControlText(stats, IDC_STATS_CAPTURE_COUNT).c_str()) > first; },
                            4000))
            << "no refresh";
        EXPECT_TRUE(StreamGoesOn(5)) << "the link was not given back for the statistics";
        double from = sim_.NowMs();
        EXPECT_TRUE(StreamGoesOn(5));
        EXPECT_TRUE(Received("Angles", from).empty());
        // A counter of 0 under "Points Per Second" divides nothing.
        ASSERT_TRUE(sim_.Ok("set COM1 counters 1 0 0 0 0 0 0 0 0"));
        EXPECT_TRUE(ShowsText(stats, IDC_STATS_POINTS_PER_SECOND, "+000000000", 4000));
        EXPECT_TRUE(ShowsText(stats, IDC_STATS_STALL_COUNT, "+000000000", 1000));

        // Esc and the close box leave it open; OK closes it.
        EXPECT_TRUE(dialogtest::PressKey(stats, VK_ESCAPE));
        EXPECT_TRUE(dialogtest::CloseBox(stats));
        // Twice: the close box's WM_CLOSE posts the Cancel it stands for.
        EXPECT_TRUE(dialogtest::Drain(stats) && dialogtest::Drain(stats)) << "the statistics stopped answering";
        EXPECT_TRUE(IsWindow(stats) && IsWindowVisible(stats));
        EXPECT_TRUE(dialogtest::ClickButton(stats, IDOK));
        EXPECT_TRUE(dialogtest::WaitForGone(stats, 5000));

        // The diagnostics dialog holds the link again.
        ASSERT_TRUE(sim_.Ok("set COM1 point 7 7 7"));
        EXPECT_TRUE(ShowsText(dialog, IDC_DIAG_X, "+0007.0000", 5000));
        ExpectHeld("after the statistics");
        EXPECT_TRUE(dialogtest::ClickButton(dialog, IDCANCEL));
    });
    EXPECT_EQ(result, 0);
    EXPECT_GE(Received("Stats", 0).size(), 2u);
    ExpectGivenBack("closed");
}

TEST_F(Diagnostics, OwnerDestroyedUnderTheStatisticsTakesNothingBack)
{
    ASSERT_TRUE(Open());
    RunDialog([&](HWND dialog) {
        EXPECT_TRUE(ShowsText(dialog, IDC_DIAG_ANGLE1, "+045.1234\xB0"));
        ASSERT_TRUE(dialogtest::ClickButton(dialog, IDC_DIAG_STATISTICS));
        HWND stats = dialogtest::WaitForDialog(kStatsCaption, 8000);
        ASSERT_NE(stats, nullptr);
        Leave(dialog, Exit::OwnerDestroyed);
        EXPECT_TRUE(dialogtest::WaitForGone(stats, 5000));
    });
    ExpectGivenBack("owner destroyed");
}

}  // namespace
