// The temperature dialog (opcode 19) through CmmSpecific against armsim,
// on a clock of the test's own: the dialog reads its time from
// TemperatureTicks, which the test sets, and each step is a tick the test
// gives the dialog, so five-minute verdicts and hundred-hour clocks take
// seconds. The samples are real `_F` exchanges; armsim's temperature is
// what they report. White-box: the dialog's clock and its reply handler
// are within reach; the templates and texts come from the DLL.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "arm/arm.h"
#include "dialogs/temperature.h"
#include "driver/driver.h"
#include "link/link.h"
#include "resources/ids.h"
#include "tests/win32/dialog_driver.h"
#include "tests/win32/dialog_host.h"
#include "tests/win32/sim_support.h"

namespace {

using dialogtest::ClickButton;
using dialogtest::ControlText;
using dialogtest::Describe;
using dialogtest::WaitFor;

constexpr const char *kCaption = "Temperature";
constexpr const char *kStable = "Stable \xB1" "3\xB0" "C";
constexpr const char *kUnstable = "Unstable \xB1" "3\xB0" "C";
constexpr UINT_PTR kTickTimer = 8;
constexpr DWORD kDialogUpMs = 10000;
constexpr DWORD kDialogGoneMs = 15000;
constexpr DWORD kShownMs = 5000;
constexpr uint32_t kOpenedAt = 0xFFFF0000u;  // the counter wraps during the test

std::atomic<uint32_t> Now;
DWORD WINAPI TestTicks()
{
    return Now.load();
}

std::string Celsius(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+06.2f\xB0" "C", value);
    return text;
}

std::string Clock(uint32_t seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

// A `_F` reply of armsim's shape with the given temperature field.
std::string SampleReply(const char *temperature)
{
    return std::string("000000 +0152.4000 -0038.1000 +0025.4000 +0000.0000 +0000.0000 +0000.0000 +0001.0000 ") +
           temperature + "\r\n";
}

class TemperatureDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.Connected());
        DriverAttach(GetModuleHandleA(nullptr));
        resources_ = LoadLibraryExA(CMMARM_DLL_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(resources_, nullptr);
        ModuleInstance = resources_;
        owner_ = CreateWindowExA(0, "STATIC", "host", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(owner_, nullptr);
        ASSERT_TRUE(sim_.Ok("role COM1 controller"));
        ASSERT_TRUE(sim_.Ok("set COM1 temperature 21"));
        Now = kOpenedAt;
        TemperatureTicks = TestTicks;
        CmmRequest open = {};
        open.Open.Opcode = CMM_OPEN;
        open.Open.OwnerWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner_));
        ASSERT_EQ(CmmSpecific(&open), 1);
        // The stream's own samples carry the temperature into the record.
        ASSERT_TRUE(WaitFor([] { return ReadSample().Temperature == 21.0; }, 5000));
    }

    void TearDown() override
    {
        CmmRequest close = {};
        close.Opcode = CMM_CLOSE;
        CmmSpecific(&close);
        TemperatureTicks = GetTickCount;
        ModuleInstance = GetModuleHandleA(nullptr);
        if (owner_)
            DestroyWindow(owner_);
        DriverDetach();
        if (resources_)
            FreeLibrary(resources_);
    }

    // Runs opcode 19 on this thread while user works the dialog from a
    // second one; whatever user leaves open is closed.
    int32_t RunTemperature(const std::function<void(HWND)> &user)
    {
        return dialogtest::RunWhileUserWorks(
            [] {
                CmmRequest request = {};
                request.Opcode = CMM_TEMPERATURE_DIALOG;
                return CmmSpecific(&request);
            },
            {kCaption, kDialogUpMs, kDialogGoneMs, true}, user);
    }

    bool Shows(HWND dialog, int id, const std::string &text, DWORD boundMs = kShownMs)
    {
        return dialogtest::Shows(dialog, id, text, boundMs);
    }

    // The dialog's clock at seconds after start, told by a tick that the
    // dialog handles before this returns; when celsius is given, armsim
    // reports it from then on and the sample the tick takes shows it. The
    // dialog's own one-second timer keeps ticking on the same clock, so the
    // clock rests between steps on a second that takes no sample: no tick
    // samples a new temperature early or a verdict's sample twice.
    void At(HWND dialog, uint32_t start, uint32_t seconds, double celsius = NAN)
    {
        if (!std::isnan(celsius)) {
            char command[64];
            std::snprintf(command, sizeof command, "set COM1 temperature %.4f", celsius);
            ASSERT_TRUE(sim_.Ok(command));
        }
        Now = start + seconds * 1000;
        ASSERT_TRUE(dialogtest::Ask(dialog, WM_TIMER, kTickTimer, 0));
        const std::string clock = ControlText(dialog, IDC_TEMP_TIME);
        Rest(start, seconds);
        EXPECT_EQ(clock, Clock(seconds));
        if (!std::isnan(celsius)) {
            EXPECT_TRUE(Shows(dialog, IDC_TEMP_CURRENT, Celsius(celsius))) << Describe(dialog);
        }
    }
    void Rest(uint32_t start, uint32_t seconds)
    {
        if (seconds % 10 == 0)
            Now = start + (seconds + 1) * 1000;
    }

    std::string Window(HWND dialog)
    {
        return ControlText(dialog, IDC_TEMP_MIN) + " " + ControlText(dialog, IDC_TEMP_MAX);
    }

    simtest::Sim sim_;
    HMODULE resources_ = nullptr;
    HWND owner_ = nullptr;
};

TEST_F(TemperatureDialog, AVerdictEveryFiveMinutesOverItsWindow)
{
    const int32_t result = RunTemperature([&](HWND dialog) {
        // Opening: the time from zero, a sample at once.
        EXPECT_TRUE(Shows(dialog, IDC_TEMP_MIN, Celsius(21.0))) << Describe(dialog);
        Rest(kOpenedAt, 0);
        EXPECT_EQ(ControlText(dialog, IDC_TEMP_CURRENT), Celsius(21.0));
        EXPECT_EQ(ControlText(dialog, IDC_TEMP_VERDICT), "Sampling");

        At(dialog, kOpenedAt, 100, 22.0);
        At(dialog, kOpenedAt, 200, 23.9);
        EXPECT_EQ(Window(dialog), Celsius(21.0) + " " + Celsius(23.9));
        At(dialog, kOpenedAt, 295);
        EXPECT_EQ(ControlText(dialog, IDC_TEMP_VERDICT), "Sampling");
        At(dialog, kOpenedAt, 300, 22.0);
        EXPECT_TRUE(Shows(dialog, IDC_TEMP_VERDICT, kStable)) << Describe(dialog);
        EXPECT_EQ(Window(dialog), Celsius(21.0) + " " + Celsius(23.9)) << "the window judged";
        // The new window begins with the next sample.
        At(dialog, kOpenedAt, 310, 22.5);
        EXPECT_TRUE(Shows(dialog, IDC_TEMP_MIN, Celsius(22.5)));
        EXPECT_EQ(Window(dialog), Celsius(22.5) + " " + Celsius(22.5));
        At(dialog, kOpenedAt, 450, 25.5);  // a span of exactly 3.0
        At(dialog, kOpenedAt, 600, 23.0);
        EXPECT_TRUE(Shows(dialog, IDC_TEMP_VERDICT, kUnstable)) << Describe(dialog);
        At(dialog, kOpenedAt, 610, 23.0);
        At(dialog, kOpenedAt, 900, 23.5);
        EXPECT_TRUE(Shows(dialog, IDC_TEMP_VERDICT, kStable)) << Describe(dialog);

        // Hours beyond two digits.
        At(dialog, kOpenedAt, 100 * 3600 + 5);
        ASSERT_TRUE(ClickButton(dialog, IDCANCEL));
        EXPECT_TRUE(dialogtest::WaitForGone(dialog, kDialogGoneMs));
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(TempWindow.load(), nullptr);
}

TEST_F(TemperatureDialog, RestartBeginsAgainButKeepsTheMinuteOfTheLastVerdict)
{
    RunTemperature([&](HWND dialog) {
        EXPECT_TRUE(Shows(dialog, IDC_TEMP_MIN, Celsius(21.0))) << Describe(dialog);
        Rest(kOpenedAt, 0);
        At(dialog, kOpenedAt, 300, 22.0);
        EXPECT_TRUE(Shows(dialog, IDC_TEMP_VERDICT, kStable)) << Describe(dialog);
        At(dialog, kOpenedAt, 420, 21.0);

        // Restart at 00:07: the clock from zero, "Sampling", a sample at once.
        const uint32_t restartedAt = Now.load();
        ASSERT_TRUE(sim_.Ok("set COM1 temperature 30"));
        ASSERT_TRUE(ClickButton(dialog, IDC_TEMP_RESTART));
        EXPECT_TRUE(Shows(dialog, IDC_TEMP_VERDICT, "Sampling")) << Describe(dialog);
        EXPECT_EQ(ControlText(dialog, IDC_TEMP_TIME), "00:00:00");
        EXPECT_TRUE(Shows(dialog, IDC_TEMP_CURRENT, Celsius(30.0))) << Describe(dialog);
        Rest(restartedAt, 0);
        EXPECT_TRUE(Shows(dialog, IDC_TEMP_MAX, Celsius(30.0))) << Describe(dialog);
        EXPECT_EQ(Window(dialog), Celsius(30.0) + " " + Celsius(30.0)) << "a new window";

        // Its 00:05 is the minute value of the last verdict: none there. A
        // temperature of its own shows when the 00:05 sample has been taken.
        At(dialog, restartedAt, 200, 21.0);
        At(dialog, restartedAt, 300, 21.5);
        EXPECT_EQ(ControlText(dialog, IDC_TEMP_VERDICT), "Sampling");
        At(dialog, restartedAt, 600, 21.0);
        EXPECT_TRUE(Shows(dialog, IDC_TEMP_VERDICT, kUnstable))
            << "21 to 30 since the restart\n" << Describe(dialog);
        dialogtest::PressKey(dialog, VK_ESCAPE);
        EXPECT_TRUE(dialogtest::WaitForGone(dialog, kDialogGoneMs)) << "Esc closes";
    });
}

TEST_F(TemperatureDialog, RepliesThatAreNoSampleAndLateOnesChangeNothing)
{
    // The handler as the receiver calls it, with what a controller might send.
    std::string cut = SampleReply("+0035.0000").substr(0, 95);
    std::string unreadable = SampleReply("abcdefghij");
    std::string longer = SampleReply("+0026.0000") + std::string(600, '#');
    HWND shown = nullptr;
    RunTemperature([&](HWND dialog) {
        shown = dialog;
        ASSERT_TRUE(Shows(dialog, IDC_TEMP_MIN, Celsius(21.0))) << Describe(dialog);
        EXPECT_EQ(OnTempReply(&cut[0]), -1);
        EXPECT_EQ(OnTempReply(&unreadable[0]), -1);
        EXPECT_TRUE(dialogtest::Drain(dialog)) << "whatever they posted";
        EXPECT_EQ(ControlText(dialog, IDC_TEMP_CURRENT), Celsius(21.0));
        EXPECT_EQ(Window(dialog), Celsius(21.0) + " " + Celsius(21.0));
        // Longer than the handler's buffer: read from its first 127 characters.
        EXPECT_EQ(OnTempReply(&longer[0]), 0);
        EXPECT_TRUE(Shows(dialog, IDC_TEMP_MAX, Celsius(26.0))) << Describe(dialog);
        dialogtest::CloseBox(dialog);
    });
    EXPECT_FALSE(IsWindow(shown));
    // After closing: dropped, the sample record left alone.
    std::string late = SampleReply("+0040.0000");
    const double before = ReadSample().Temperature;
    EXPECT_EQ(OnTempReply(&late[0]), 0);
    EXPECT_EQ(ReadSample().Temperature, before);
}

TEST_F(TemperatureDialog, WithoutAPortItShowsTheLastTemperatureAndSendsNothing)
{
    CmmRequest close = {};
    close.Opcode = CMM_CLOSE;
    ASSERT_EQ(CmmSpecific(&close), 1);
    ASSERT_TRUE(sim_.Ok("log clear"));
    RunTemperature([&](HWND dialog) {
        EXPECT_TRUE(Shows(dialog, IDC_TEMP_CURRENT, Celsius(21.0))) << Describe(dialog);
        At(dialog, kOpenedAt, 10);
        At(dialog, kOpenedAt, 20);
        EXPECT_EQ(Window(dialog), Celsius(0) + " " + Celsius(0));
        EXPECT_EQ(HostBusy.load(), 0) << "the link is not left taken";
    });
    EXPECT_TRUE(sim_.Log().empty());
}

}  // namespace
