// The general hardware settings dialog (opcode 18) as a user meets it: the
// opcode runs on this thread, the host's, with a window of the test as
// owner; a second thread finds the dialog by its caption and works its
// controls. The checks are what armsim received (its command log, with the
// line the driver's side was set to), its record of the driver's line, the
// settings file, and the pointer as a low-level mouse hook sees it.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "resources/ids.h"
#include "tests/win32/dialog_driver.h"
#include "tests/win32/dialog_host.h"
#include "tests/win32/hook_support.h"
#include "tests/win32/sim_support.h"
#include "tests/win32/support.h"

namespace {

using dialogtest::Ask;
using dialogtest::ClickButton;
using dialogtest::ControlText;
using dialogtest::Describe;
using dialogtest::FileSettings;
using dialogtest::FileWords;
using dialogtest::HelpAction;
using dialogtest::HelpWindow;
using dialogtest::IsEnabled;
using dialogtest::SettingsFile;
using dialogtest::IsChecked;
using dialogtest::SelectedEntry;
using dialogtest::SetCheck;
using dialogtest::SetControlText;
using Commands = std::vector<std::string>;

constexpr const char *kCaption = "General Hardware Settings";
// The driver's boxes carry no caption.
constexpr const char *kBoxCaption = "";
constexpr int kBoxText = 65535;

// Bounds: generous, as a dialog under Xvfb returns about 2 s after it ends.
constexpr DWORD kDialogUpMs = 10000;
constexpr DWORD kDialogGoneMs = 20000;
constexpr DWORD kShownMs = 5000;
constexpr DWORD kSentMs = 8000;
// A reset: the controller's quiet time, the driver's pauses and its search.
constexpr DWORD kResetMs = 20000;

bool Shows(HWND dialog, int id, const std::string &text, DWORD boundMs = kShownMs)
{
    return dialogtest::Shows(dialog, id, text, boundMs);
}

LRESULT AskControl(HWND dialog, int id, UINT message, WPARAM wparam = 0, LPARAM lparam = 0)
{
    LRESULT result = -12345;
    Ask(GetDlgItem(dialog, id), message, wparam, lparam, &result);
    return result;
}

// A combo box's entries, as "115200|57600|...".
std::string Entries(HWND dialog, int id)
{
    std::string all;
    const LRESULT count = AskControl(dialog, id, CB_GETCOUNT);
    for (LRESULT i = 0; i < count; ++i) {
        char text[64] = {};
        AskControl(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        all += (i ? "|" : "") + std::string(text);
    }
    return all;
}

int32_t SpeedShown(HWND dialog)
{
    return static_cast<int32_t>(AskControl(dialog, IDC_SETTINGS_TRACKING_SPEED, SBM_GETPOS));
}

// Posts what the scroll bar sends for code, as a user's click on it does.
bool Scroll(HWND dialog, int code)
{
    return PostMessageA(dialog, WM_HSCROLL, MAKEWPARAM(code, 0),
                        reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_SETTINGS_TRACKING_SPEED))) != 0;
}

// --- the pointer -------------------------------------------------------------

struct PointerEvent {
    WPARAM message;
    POINT pt;
};

bool RecordPointer(WPARAM message, LPARAM data, PointerEvent *event, bool *swallow)
{
    auto *info = reinterpret_cast<MSLLHOOKSTRUCT *>(data);
    *event = {message, info->pt};
    // Clicks reach no window of another test run on the display.
    *swallow = message != WM_MOUSEMOVE;
    return (info->flags & LLMHF_INJECTED) != 0;
}

class PointerRecorder : public InputRecorder<PointerEvent> {
public:
    PointerRecorder() : InputRecorder<PointerEvent>(WH_MOUSE_LL, RecordPointer) {}
};

class SettingsDialog : public dialogtest::DialogHost {
protected:
    void SetUp() override
    {
        DialogHost::SetUp();
        ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    }

    void TearDown() override
    {
        HelpAction = nullptr;
        Call(CMM_CLOSE);
        DialogHost::TearDown();
    }

    std::vector<int32_t> Stored() { return FileWords(ReadFileBytes(SettingsPath())); }

    Commands AwaitHandled(size_t count, DWORD boundMs = kSentMs)
    {
        return DialogHost::AwaitHandled(count, boundMs);
    }

    void ExpectSentThenRefresh(const std::string &command)
    {
        DialogHost::ExpectSentThenRefresh(command, kSentMs);
    }

    // What the controller handled besides polls, once it has handled a poll
    // that came after this call. The dialog writes its commands before it
    // returns, and the port passes to a poll only once an exchange has
    // ended: whatever the dialog sent is in the log by then.
    Commands HandledBeforeAPoll()
    {
        const double from = sim_.NowMs();
        EXPECT_TRUE(simtest::WaitUntil(
            [&] {
                for (const simtest::Command &c : sim_.Log())
                    if (c.Text == "_F" && c.Outcome == "handled" && c.AtMs > from)
                        return true;
                return false;
            },
            kSentMs))
            << "no poll came after the dialog";
        return Handled();
    }

    // A poll handled at this line after the log was cleared.
    bool PollsAt(const std::string &line, DWORD boundMs = kSentMs)
    {
        return simtest::WaitUntil(
            [&] {
                for (const simtest::Command &c : sim_.Log())
                    if (c.Text == "_F" && c.Outcome == "handled" && c.Line == line)
                        return true;
                return false;
            },
            boundMs);
    }

    // One key of armsim's `get COM1`.
    std::string SimValue(const std::string &key)
    {
        std::istringstream lines(sim_.Call("get COM1"));
        std::string line;
        while (std::getline(lines, line))
            if (line.compare(0, key.size() + 1, key + " ") == 0)
                return line.substr(key.size() + 1);
        return "";
    }

    // Runs opcode 18 on this thread while user works the dialog from a
    // second thread. With a port open (connected), user starts once the
    // dialog's own `_G` has been answered and taken in, with the log
    // cleared. Whatever user leaves open is cancelled, so a failed check
    // cannot hang the test.
    int32_t RunSettings(const std::function<void(HWND)> &user, bool connected = true)
    {
        EXPECT_TRUE(sim_.Ok("log clear"));
        return RunDialog(CMM_SETTINGS_DIALOG, {kCaption, kDialogUpMs, kDialogGoneMs}, [&](HWND dialog) {
            if (connected && !AwaitOpeningAnswer(dialog)) {
                ADD_FAILURE() << "the dialog's _G was not answered\n" << Describe(dialog);
                ClickButton(dialog, IDCANCEL);
                return;
            }
            EXPECT_TRUE(sim_.Ok("log clear"));
            user(dialog);
        });
    }

    bool AwaitOpeningAnswer(HWND dialog) { return DialogHost::AwaitOpeningAnswer(dialog, kSentMs, kShownMs); }

    // A link the dialog left closed sends nothing until the host opens the
    // driver again: the open's search is the first the controller hears
    // after the log was cleared. found: whether that search finds the arm.
    void ExpectClosedUntilTheNextOpen(bool found = true)
    {
        EXPECT_EQ(Open(), found ? 1 : 0);
        const std::vector<simtest::Command> log = sim_.Log();
        ASSERT_FALSE(log.empty()) << "the open's search";
        EXPECT_EQ(log.front().Text, "_I") << "a closed link sent " << log.front().Text;
    }

    // A box of the driver over the dialog: its text, then button answers it.
    std::string AnswerBox(int button, DWORD boundMs = kResetMs)
    {
        HWND box = dialogtest::WaitForDialog(kBoxCaption, boundMs);
        if (!box)
            return "(no box)";
        const std::string text = ControlText(box, kBoxText);
        EXPECT_TRUE(ClickButton(box, button)) << Describe(box);
        EXPECT_TRUE(dialogtest::WaitForGone(box, kShownMs));
        return text;
    }

    std::string ResString(int id)
    {
        char text[512] = {};
        HMODULE module = GetModuleHandleA("cmmarm.dll");
        LoadStringA(module, id, text, sizeof text);
        return text;
    }

};

// --- what it shows -----------------------------------------------------------

TEST_F(SettingsDialog, ShowsTheFileAndTheArmAndCancelSendsNothing)
{
    struct Scene {
        int version;
        bool volume;  // the volume controls are enabled
    } const scenes[] = {{700, true}, {650, false}};
    for (const Scene &s : scenes) {
        SCOPED_TRACE(s.version);
        ASSERT_TRUE(sim_.Ok("set COM1 version " + std::to_string(s.version)));
        ASSERT_TRUE(sim_.Ok("set COM1 endstop 0"));
        ASSERT_TRUE(sim_.Ok("set COM1 beeps 1"));
        FileSettings file;
        file.FrontTone = 440;
        file.BackTone = 880;
        file.Speed = 640;
        file.AxisFlags = 1 | 4;
        file.BackMode = 1;
        file.Volume = 12;
        Seed(file);
        ASSERT_EQ(Open(), 1);
        Seed(file);  // the file as the dialog finds it, whatever opcode 1 did
        HelpWindow = nullptr;
        const int32_t result = RunSettings([&](HWND dialog) {
            EXPECT_FALSE(IsChecked(dialog, IDC_SETTINGS_END_STOP_WARNING)) << Describe(dialog);
            EXPECT_TRUE(IsChecked(dialog, IDC_SETTINGS_BEEPS));
            EXPECT_TRUE(IsEnabled(dialog, IDC_SETTINGS_END_STOP_WARNING));
            EXPECT_TRUE(IsEnabled(dialog, IDC_SETTINGS_BEEPS));
            EXPECT_EQ(ControlText(dialog, IDC_SETTINGS_FRONT_TONE), "440");
            EXPECT_EQ(ControlText(dialog, IDC_SETTINGS_BACK_TONE), "880");
            EXPECT_TRUE(IsChecked(dialog, IDC_SETTINGS_FLIP_HORIZONTAL));
            EXPECT_FALSE(IsChecked(dialog, IDC_SETTINGS_FLIP_VERTICAL));
            EXPECT_TRUE(IsChecked(dialog, IDC_SETTINGS_SWAP_AXES));
            EXPECT_FALSE(IsChecked(dialog, IDC_SETTINGS_BACK_CENTERS));
            EXPECT_TRUE(IsChecked(dialog, IDC_SETTINGS_BACK_RIGHT));
            EXPECT_FALSE(IsChecked(dialog, IDC_SETTINGS_BACK_MIDDLE));
            EXPECT_EQ(SpeedShown(dialog), 640);
            EXPECT_EQ(Entries(dialog, IDC_SETTINGS_BAUD_RATE), "115200|57600|38400|19200|9600|4800");
            EXPECT_EQ(Entries(dialog, IDC_SETTINGS_PARAMETERS), "n, 8, 1|e, 7, 1");
            EXPECT_EQ(SelectedEntry(dialog, IDC_SETTINGS_BAUD_RATE), 4);
            EXPECT_EQ(SelectedEntry(dialog, IDC_SETTINGS_PARAMETERS), 0);
            HWND orientation = GetDlgItem(dialog, IDC_SETTINGS_SET_ORIENTATION);
            EXPECT_TRUE(orientation && !IsWindowVisible(orientation) && !IsWindowEnabled(orientation));
            for (int id : {IDC_SETTINGS_VOLUME, IDC_SETTINGS_SET_VOLUME, IDC_SETTINGS_TEST})
                EXPECT_EQ(IsEnabled(dialog, id), s.volume) << id;
            EXPECT_TRUE(dialogtest::HasClass(GetDlgItem(dialog, IDC_SETTINGS_VOLUME), TRACKBAR_CLASSA));
            if (s.volume) {
                EXPECT_EQ(AskControl(dialog, IDC_SETTINGS_VOLUME, TBM_GETRANGEMIN), 0);
                EXPECT_EQ(AskControl(dialog, IDC_SETTINGS_VOLUME, TBM_GETRANGEMAX), 31);
                EXPECT_EQ(AskControl(dialog, IDC_SETTINGS_VOLUME, TBM_GETPOS), 12);
            }
            EXPECT_TRUE(ClickButton(dialog, IDHELP));
            EXPECT_TRUE(dialogtest::WaitFor([&] { return HelpWindow.load() == dialog; }, kShownMs));
            // Changes of every group, then Cancel.
            EXPECT_TRUE(SetControlText(dialog, IDC_SETTINGS_FRONT_TONE, "500"));
            EXPECT_TRUE(SetCheck(dialog, IDC_SETTINGS_BEEPS, false));
            EXPECT_TRUE(SetCheck(dialog, IDC_SETTINGS_BACK_MIDDLE, true));
            EXPECT_TRUE(dialogtest::SelectEntry(dialog, IDC_SETTINGS_BAUD_RATE, 0));
            EXPECT_TRUE(ClickButton(dialog, IDCANCEL));
        });
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(HandledBeforeAPoll().empty());
        EXPECT_EQ(ReadFileBytes(SettingsPath()), SettingsFile(file));
        EXPECT_TRUE(PollsAt("9600 n 8 1"));
        EXPECT_EQ(Call(CMM_CLOSE), 1);
    }
}

// OK while an answer is on its way: the host's help, on the dialog's thread,
// has the driver ask the controller again (opcode 24) once the user has
// clicked OK, so the receiver stores the answer before the dialog takes the
// click, which comes before the word of the answer. OK changes the switches
// alone: the calibration error that answer brought stays.
TEST_F(SettingsDialog, OkKeepsTheArmInformationStoredWhileItWasOpen)
{
    ASSERT_TRUE(sim_.Ok("set COM1 calerror 0.0012"));
    Seed();
    ASSERT_EQ(Open(), 1);
    auto calibrationError = [&] {
        CmmRequest table = {};
        table.Opcode = CMM_GET_PROBE_TABLE;
        return driver_.Call(&table) == 1 ? table.ProbeTable.CalibrationError : -1.0;
    };
    auto stored = [&] { return std::fabs(calibrationError() - 0.0042) < 1e-6; };
    std::atomic<bool> okClicked{false};
    HelpAction = [&] {
        if (!dialogtest::WaitFor([&] { return okClicked.load(); }, kShownMs))
            return;
        EXPECT_TRUE(sim_.Ok("set COM1 calerror 0.0042"));
        EXPECT_EQ(Call(CMM_SEND_D1), 1);
        EXPECT_TRUE(dialogtest::WaitFor(stored, kSentMs)) << "the answer was not stored";
    };
    const int32_t result = RunSettings([&](HWND dialog) {
        EXPECT_TRUE(ClickButton(dialog, IDHELP));
        EXPECT_TRUE(dialogtest::WaitFor([&] { return HelpWindow.load() == dialog; }, kShownMs));
        EXPECT_TRUE(ClickButton(dialog, IDOK));
        okClicked = true;
    });
    EXPECT_EQ(result, 0);
    EXPECT_NEAR(calibrationError(), 0.0042, 1e-6);
}

// The same for the settings: OK sets BACK's mode alone, and the mouse the
// host switched on and the orientation of the answer stay.
TEST_F(SettingsDialog, OkKeepsTheSettingsStoredWhileItWasOpen)
{
    Seed();
    ASSERT_EQ(Open(), 1);
    std::atomic<bool> okClicked{false};
    ChangeSettingsOnceOkIsClicked(okClicked, kShownMs);
    const int32_t result = RunSettings([&](HWND dialog) {
        EXPECT_TRUE(SetCheck(dialog, IDC_SETTINGS_BACK_MIDDLE, true));
        EXPECT_TRUE(ClickButton(dialog, IDHELP));
        EXPECT_TRUE(dialogtest::WaitFor([&] { return HelpWindow.load() == dialog; }, kShownMs));
        EXPECT_TRUE(ClickButton(dialog, IDOK));
        okClicked = true;
    });
    EXPECT_EQ(result, 0);
    ExpectHostsChangesSaved();
    EXPECT_EQ(Stored()[kWordMouseModes] & 0xFF, 2) << "BACK for the middle button";
}

// --- sounds ------------------------------------------------------------------

TEST_F(SettingsDialog, SoundsGoOutOnOkAsToggles)
{
    struct Case {
        const char *name;
        std::function<void(HWND)> change;
        int leave;
        const char *sent;  // null: nothing
        int32_t front, back;
        int beeps;         // the arm's afterwards
    } const cases[] = {
        {"the FRONT tone", [](HWND d) { EXPECT_TRUE(SetControlText(d, IDC_SETTINGS_FRONT_TONE, "440")); },
         IDOK, "_S0 0 0600 0440", 440, 600, 1},
        {"beeps off", [](HWND d) { EXPECT_TRUE(SetCheck(d, IDC_SETTINGS_BEEPS, false)); }, IDOK,
         "_S0 1 0600 0300", 300, 600, 0},
        {"tones of letters keep the tones",
         [](HWND d) {
             EXPECT_TRUE(SetControlText(d, IDC_SETTINGS_FRONT_TONE, "abc"));
             EXPECT_TRUE(SetControlText(d, IDC_SETTINGS_BACK_TONE, "-5"));
         },
         IDOK, nullptr, 300, 600, 1},
        {"Cancel",
         [](HWND d) {
             EXPECT_TRUE(SetControlText(d, IDC_SETTINGS_BACK_TONE, "1000"));
             EXPECT_TRUE(SetCheck(d, IDC_SETTINGS_END_STOP_WARNING, false));
         },
         IDCANCEL, nullptr, 300, 600, 1},
    };
    ASSERT_EQ(Open(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim_.Ok("set COM1 beeps 1"));
        ASSERT_TRUE(sim_.Ok("set COM1 endstop 1"));
        ASSERT_TRUE(sim_.Ok("set COM1 tones 600 300"));
        Seed();
        const int32_t result = RunSettings([&](HWND dialog) {
            EXPECT_TRUE(IsChecked(dialog, IDC_SETTINGS_BEEPS)) << Describe(dialog);
            c.change(dialog);
            EXPECT_TRUE(ClickButton(dialog, c.leave));
        });
        EXPECT_EQ(result, 0);
        if (c.sent) {
            ExpectSentThenRefresh(c.sent);
        } else {
            EXPECT_TRUE(HandledBeforeAPoll().empty());
        }
        const std::vector<int32_t> words = Stored();
        ASSERT_EQ(words.size(), size_t{kSettingsWords});
        EXPECT_EQ(words[kWordFrontTone], c.front);
        EXPECT_EQ(words[kWordBackTone], c.back);
        EXPECT_EQ(SimValue("beeps"), std::to_string(c.beeps));
        // Opening again shows what the arm reports now.
        EXPECT_EQ(RunSettings([&](HWND dialog) {
                      EXPECT_EQ(IsChecked(dialog, IDC_SETTINGS_BEEPS), c.beeps == 1) << Describe(dialog);
                      EXPECT_EQ(ControlText(dialog, IDC_SETTINGS_FRONT_TONE), std::to_string(c.front));
                      EXPECT_TRUE(ClickButton(dialog, IDCANCEL));
                  }),
                  0);
    }
}

// --- the mouse ---------------------------------------------------------------

class SettingsMouse : public SettingsDialog {
protected:
    void SetUp() override
    {
        SystemParametersInfoA(SPI_GETMOUSE, 0, saved_, 0);
        int flat[3] = {0, 0, 0};
        SystemParametersInfoA(SPI_SETMOUSE, 0, flat, 0);
        SettingsDialog::SetUp();
        ASSERT_TRUE(sim_.Ok("set COM1 identity U08-05-03-01234"));
        ASSERT_TRUE(sim_.Ok("set COM1 scale 1"));
        ASSERT_TRUE(sim_.Ok("set COM1 point 0 0 0 0 180 0"));
    }
    void TearDown() override
    {
        Call(CMM_MOUSE_OFF);
        SettingsDialog::TearDown();
        SystemParametersInfoA(SPI_SETMOUSE, 0, saved_, 0);
    }

    // BACK centres the pointer, then the probe moves 1.0 along x: the
    // pointer's move as the hook saw it, {0, 0} when none came. The hook
    // sees input a while after it happened: each step waits until no new
    // event has come for a moment, so that a late one of the step before
    // is not taken for this step's.
    POINT Follow(PointerRecorder &recorder)
    {
        auto moves = [&] {
            std::vector<POINT> points;
            for (const PointerEvent &e : recorder.Events())
                if (e.message == WM_MOUSEMOVE)
                    points.push_back(e.pt);
            return points;
        };
        auto settle = [&] {
            size_t seen = recorder.Events().size();
            for (int i = 0; i < 30; ++i) {
                Sleep(100);
                const size_t now = recorder.Events().size();
                if (now == seen)
                    return;
                seen = now;
            }
        };
        // The last move once a first has come and the hook is quiet again.
        auto move = [&](POINT *at) {
            if (!simtest::WaitUntil([&] { return !moves().empty(); }, 3000))
                return false;
            settle();
            *at = moves().back();
            return true;
        };
        settle();
        recorder.Clear();
        POINT centre = {}, moved = {};
        EXPECT_TRUE(sim_.Ok("set COM1 buttons 1"));
        const bool centred = move(&centre);
        EXPECT_TRUE(sim_.Ok("set COM1 buttons 0"));
        settle();
        recorder.Clear();
        x_ += 1;
        EXPECT_TRUE(sim_.Ok("set COM1 point " + std::to_string(x_) + " 0 0 0 180 0"));
        if (!centred || !move(&moved))
            return {0, 0};
        return {moved.x - centre.x, moved.y - centre.y};
    }

    int x_ = 0;
    int saved_[3] = {};
};

// The axis options and the speed act while the dialog is open; Cancel puts
// them back. Opening re-reads the file but leaves the mouse on that opcode
// 14 switched on.
TEST_F(SettingsMouse, ThePointerFollowsWhileOpenAndCancelPutsItBack)
{
    ASSERT_EQ(Open(), 1);
    PointerRecorder recorder;
    ASSERT_EQ(Call(CMM_MOUSE_ON), 1);
    Seed();  // the mouse off in the file
    const int32_t result = RunSettings([&](HWND dialog) {
        EXPECT_EQ(Follow(recorder).x, 76) << "the mouse stays on";
        EXPECT_TRUE(SetCheck(dialog, IDC_SETTINGS_FLIP_HORIZONTAL, true));
        EXPECT_EQ(Follow(recorder).x, -76);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(Scroll(dialog, SB_PAGERIGHT));
        EXPECT_TRUE(dialogtest::WaitFor([&] { return SpeedShown(dialog) == 900; }, kShownMs)) << SpeedShown(dialog);
        EXPECT_EQ(Follow(recorder).x, -137);
        EXPECT_TRUE(SetCheck(dialog, IDC_SETTINGS_SWAP_AXES, true));
        const POINT swapped = Follow(recorder);
        EXPECT_EQ(swapped.x, 0);
        EXPECT_EQ(swapped.y, 137);
        EXPECT_TRUE(ClickButton(dialog, IDCANCEL));
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Follow(recorder).x, 76) << "Cancel restored the axes and the speed";
    EXPECT_EQ(ReadFileBytes(SettingsPath()), SettingsFile({}));
}

TEST_F(SettingsMouse, OkKeepsTheMouseAndSavesItWithBacksMode)
{
    struct Case {
        int radio;
        uint8_t mode;
    } const cases[] = {{IDC_SETTINGS_BACK_MIDDLE, 2}, {IDC_SETTINGS_BACK_RIGHT, 1}, {IDC_SETTINGS_BACK_CENTERS, 0}};
    ASSERT_EQ(Open(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        FileSettings file;
        file.BackMode = 1;
        file.Speed = 895;
        Seed(file);
        const int32_t result = RunSettings([&](HWND dialog) {
            EXPECT_TRUE(SetCheck(dialog, IDC_SETTINGS_FLIP_VERTICAL, true));
            EXPECT_TRUE(SetCheck(dialog, c.radio, true));
            EXPECT_TRUE(Scroll(dialog, SB_LINERIGHT));
            EXPECT_TRUE(dialogtest::WaitFor([&] { return SpeedShown(dialog) == 900; }, kShownMs));
            // At 900 a line right changes nothing.
            EXPECT_TRUE(Scroll(dialog, SB_LINERIGHT));
            EXPECT_TRUE(Scroll(dialog, SB_LINELEFT));
            EXPECT_TRUE(dialogtest::WaitFor([&] { return SpeedShown(dialog) == 890; }, kShownMs));
            EXPECT_TRUE(ClickButton(dialog, IDOK));
        });
        EXPECT_EQ(result, 0);
        const std::vector<int32_t> words = Stored();
        ASSERT_EQ(words.size(), size_t{kSettingsWords});
        EXPECT_EQ(words[kWordMouseSpeed], 890);
        EXPECT_EQ(words[kWordMouseModes] & 0xFF, c.mode);
        EXPECT_EQ((words[kWordMouseModes] >> 8) & 0xFF, 2) << "flip vertical";
        EXPECT_TRUE(HandledBeforeAPoll().empty()) << "the mouse sends nothing";
    }
}

// --- the link ----------------------------------------------------------------

TEST_F(SettingsDialog, ANewLineSwitchesBothSidesAndIsSaved)
{
    Seed();
    ASSERT_EQ(Open(), 1);
    const int32_t result = RunSettings([&](HWND dialog) {
        EXPECT_TRUE(dialogtest::SelectEntryText(dialog, IDC_SETTINGS_BAUD_RATE, "38400"));
        EXPECT_TRUE(dialogtest::SelectEntryText(dialog, IDC_SETTINGS_PARAMETERS, "e, 7, 1"));
        EXPECT_TRUE(ClickButton(dialog, IDOK));
    });
    EXPECT_EQ(result, 0);
    const std::vector<simtest::Command> link = sim_.Sent("_A038400 e 7 1");
    ASSERT_EQ(link.size(), 1u);
    EXPECT_EQ(link[0].Outcome, "handled");
    EXPECT_EQ(link[0].Line, "9600 n 8 1");
    EXPECT_TRUE(PollsAt("38400 e 7 1")) << "the stream runs at the new line";
    EXPECT_EQ(SimValue("line"), "38400 e");
    EXPECT_EQ(SimValue("driver"), "38400 e 7 1");
    std::vector<int32_t> words = Stored();
    ASSERT_EQ(words.size(), size_t{kSettingsWords});
    EXPECT_EQ(words[kWordBaud], 38400);
    EXPECT_EQ(words[kWordParity], 'e');
    EXPECT_EQ(words[kWordDataBits], 7);
    EXPECT_EQ(words[kWordStopBits], 1);

    // The next open starts where the file says, and finds the arm there.
    ASSERT_EQ(Call(CMM_CLOSE), 1);
    ASSERT_TRUE(sim_.Ok("log clear"));
    ASSERT_EQ(Open(), 1);
    const std::vector<simtest::Command> log = sim_.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].Text, "_I");
    EXPECT_EQ(log[0].Line, "38400 e 7 1");
    EXPECT_EQ(log[0].Outcome, "handled");

    // The line in force chosen again: nothing is sent.
    EXPECT_EQ(RunSettings([&](HWND dialog) {
                  EXPECT_EQ(SelectedEntry(dialog, IDC_SETTINGS_BAUD_RATE), 2) << Describe(dialog);
                  EXPECT_EQ(SelectedEntry(dialog, IDC_SETTINGS_PARAMETERS), 1);
                  EXPECT_TRUE(dialogtest::SelectEntryText(dialog, IDC_SETTINGS_BAUD_RATE, "38400"));
                  EXPECT_TRUE(ClickButton(dialog, IDOK));
              }),
              0);
    EXPECT_TRUE(HandledBeforeAPoll().empty());
    EXPECT_TRUE(PollsAt("38400 e 7 1"));

    // Cancel drops a change.
    EXPECT_EQ(RunSettings([&](HWND dialog) {
                  EXPECT_TRUE(dialogtest::SelectEntryText(dialog, IDC_SETTINGS_BAUD_RATE, "9600"));
                  EXPECT_TRUE(ClickButton(dialog, IDCANCEL));
              }),
              0);
    EXPECT_TRUE(HandledBeforeAPoll().empty());
    words = Stored();
    ASSERT_EQ(words.size(), size_t{kSettingsWords});
    EXPECT_EQ(words[kWordBaud], 38400);
}

// A controller that does not answer at the new line never leaves a silent
// dead stream: the link goes back to a line it answers at, or it is closed,
// and the user is told either way.
TEST_F(SettingsDialog, AControllerThatDoesNotFollowLeavesAWorkingLinkOrAMessage)
{
    struct Case {
        const char *switching;
        int message;
        bool linked;  // afterwards
    } const cases[] = {{"off", IDS_SETTINGS_LINE_KEPT, true}, {"hang", IDS_SETTINGS_LINE_LOST, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.switching);
        ASSERT_TRUE(sim_.Ok("role COM1 controller"));
        ASSERT_TRUE(sim_.Ok(std::string("set COM1 switching ") + c.switching));
        Seed();
        ASSERT_EQ(Open(), 1);
        std::string told;
        const int32_t result = RunSettings([&](HWND dialog) {
            EXPECT_TRUE(dialogtest::SelectEntryText(dialog, IDC_SETTINGS_BAUD_RATE, "38400"));
            EXPECT_TRUE(dialogtest::SelectEntryText(dialog, IDC_SETTINGS_PARAMETERS, "e, 7, 1"));
            EXPECT_TRUE(ClickButton(dialog, IDOK));
            told = AnswerBox(IDOK, 30000);
        });
        EXPECT_EQ(result, 0);
        char expected[640];
        std::snprintf(expected, sizeof expected, ResString(c.message).c_str(), "38400 baud, e 7 1",
                      "9600 baud, n 8 1");
        EXPECT_EQ(told, expected);
        EXPECT_EQ(sim_.Sent("_A038400 e 7 1").size(), 1u);
        ASSERT_TRUE(sim_.Ok("log clear"));
        if (c.linked) {
            EXPECT_TRUE(PollsAt("9600 n 8 1")) << "the stream runs on at the old line";
        }
        const std::vector<int32_t> words = Stored();
        ASSERT_EQ(words.size(), size_t{kSettingsWords});
        EXPECT_EQ(words[kWordBaud], 9600) << "the file keeps a line the arm answers at";
        EXPECT_EQ(words[kWordParity], 'n');
        ASSERT_TRUE(sim_.Ok("silent COM1 off"));
        ASSERT_TRUE(sim_.Ok("set COM1 switching on"));
        if (!c.linked)
            ExpectClosedUntilTheNextOpen();
        Call(CMM_CLOSE);
    }
}

// --- a closed port -------------------------------------------------------------

TEST_F(SettingsDialog, WithThePortClosedNothingIsSentAndTheLineChangeIsDropped)
{
    for (bool arm : {true, false}) {
        SCOPED_TRACE(arm ? "after a close" : "no arm found");
        ASSERT_NO_FATAL_FAILURE(LeaveNoPort(arm));
        Seed();
        ASSERT_TRUE(sim_.Ok("log clear"));
        const int32_t result = RunSettings([&](HWND dialog) {
            EXPECT_FALSE(IsEnabled(dialog, IDC_SETTINGS_BEEPS)) << Describe(dialog);
            EXPECT_FALSE(IsEnabled(dialog, IDC_SETTINGS_END_STOP_WARNING));
            EXPECT_TRUE(SetControlText(dialog, IDC_SETTINGS_FRONT_TONE, "440"));
            EXPECT_TRUE(dialogtest::SelectEntryText(dialog, IDC_SETTINGS_BAUD_RATE, "38400"));
            // Reset still asks, and then does nothing.
            EXPECT_TRUE(ClickButton(dialog, IDC_SETTINGS_RESET));
            EXPECT_EQ(AnswerBox(IDYES, kShownMs), ResString(IDS_SETTINGS_RESET_QUESTION));
            EXPECT_TRUE(ClickButton(dialog, IDOK));
        }, false);
        EXPECT_EQ(result, 0);
        for (const char *port : {"COM1", "COM2", "COM3", "COM4"})
            EXPECT_TRUE(sim_.Log(port).empty()) << port;
        const std::vector<int32_t> words = Stored();
        ASSERT_EQ(words.size(), size_t{kSettingsWords});
        EXPECT_EQ(words[kWordFrontTone], 440) << "the tone is kept";
        EXPECT_EQ(words[kWordBaud], 9600) << "the line change is dropped";
    }
}

// --- volume --------------------------------------------------------------------

TEST_F(SettingsDialog, SetVolumeAndTestFromVersion700)
{
    ASSERT_TRUE(sim_.Ok("set COM1 version 700"));
    ASSERT_EQ(Open(), 1);
    const int32_t result = RunSettings([&](HWND dialog) {
        EXPECT_TRUE(Ask(GetDlgItem(dialog, IDC_SETTINGS_VOLUME), TBM_SETPOS, TRUE, 5));
        EXPECT_TRUE(ClickButton(dialog, IDC_SETTINGS_SET_VOLUME));
        EXPECT_EQ(AwaitHandled(2), (Commands{"_dVOLUME -31", "_dVOLUME 5"}));
        EXPECT_TRUE(sim_.Ok("log clear"));
        EXPECT_TRUE(ClickButton(dialog, IDC_SETTINGS_TEST));
        EXPECT_EQ(AwaitHandled(5), (Commands{"_dSOUND 1661 150", "_dSOUND 1865 150", "_dSOUND 1480 150",
                                             "_dSOUND 740 150", "_dSOUND 1109 150"}));
        EXPECT_TRUE(ClickButton(dialog, IDCANCEL));
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(SimValue("volume"), "5");
}

// --- reset -----------------------------------------------------------------------

TEST_F(SettingsDialog, ResetAskedNoSendsNothingAndTheStreamRunsOn)
{
    ASSERT_EQ(Open(), 1);
    const int32_t result = RunSettings([&](HWND dialog) {
        EXPECT_TRUE(ClickButton(dialog, IDC_SETTINGS_RESET));
        EXPECT_EQ(AnswerBox(IDNO, kShownMs), ResString(IDS_SETTINGS_RESET_QUESTION));
        EXPECT_TRUE(sim_.Ok("log clear"));
        EXPECT_TRUE(PollsAt("9600 n 8 1"));
        EXPECT_TRUE(ClickButton(dialog, IDCANCEL));
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(HandledBeforeAPoll().empty());
}

TEST_F(SettingsDialog, ResetFindsTheArmAgainAndRefreshesTheDialog)
{
    ASSERT_TRUE(sim_.Ok("set COM1 resetquiet 300"));
    ASSERT_TRUE(sim_.Ok("set COM1 line 19200 n"));  // its power-up line
    ASSERT_TRUE(sim_.Ok("set COM1 beeps 1"));
    Seed();
    ASSERT_EQ(Open(), 1);
    const int32_t result = RunSettings([&](HWND dialog) {
        EXPECT_TRUE(sim_.Ok("set COM1 beeps 0"));  // what the arm reports once reset
        EXPECT_TRUE(ClickButton(dialog, IDC_SETTINGS_RESET));
        EXPECT_EQ(AnswerBox(IDYES, kShownMs), ResString(IDS_SETTINGS_RESET_QUESTION));
        EXPECT_TRUE(Shows(dialog, IDC_SETTINGS_FRONT_TONE, "600", kResetMs)) << Describe(dialog);
        EXPECT_TRUE(Shows(dialog, IDC_SETTINGS_BACK_TONE, "300"));
        EXPECT_TRUE(dialogtest::WaitFor([&] { return !IsChecked(dialog, IDC_SETTINGS_BEEPS); }, kShownMs));
        EXPECT_TRUE(IsEnabled(dialog, IDC_SETTINGS_BEEPS));
        EXPECT_TRUE(IsWindowVisible(dialog)) << "the dialog stays open";
        const Commands sent = Handled();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), "_M");
        EXPECT_EQ(sent.back(), "_G");
        EXPECT_TRUE(PollsAt("19200 n 8 1"));
        EXPECT_TRUE(ClickButton(dialog, IDOK));
    });
    EXPECT_EQ(result, 0);
    const std::vector<int32_t> words = Stored();
    ASSERT_EQ(words.size(), size_t{kSettingsWords});
    EXPECT_EQ(words[kWordFrontTone], 600);
    EXPECT_EQ(words[kWordBackTone], 300);
    EXPECT_EQ(words[kWordBaud], 19200) << "the line found after the reset";
}

TEST_F(SettingsDialog, AResetThatDoesNotFindTheArmSaysSo)
{
    ASSERT_TRUE(sim_.Ok("set COM1 resetquiet 600000"));
    Seed();
    ASSERT_EQ(Open(), 1);
    const int32_t result = RunSettings([&](HWND dialog) {
        EXPECT_TRUE(ClickButton(dialog, IDC_SETTINGS_RESET));
        EXPECT_EQ(AnswerBox(IDYES, kShownMs), ResString(IDS_SETTINGS_RESET_QUESTION));
        EXPECT_EQ(AnswerBox(IDOK, 60000), ResString(IDS_SETTINGS_RESET_LOST));
        EXPECT_FALSE(IsEnabled(dialog, IDC_SETTINGS_BEEPS)) << Describe(dialog);
        EXPECT_EQ(ControlText(dialog, IDC_SETTINGS_FRONT_TONE), "600");
        EXPECT_TRUE(ClickButton(dialog, IDCANCEL));
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sim_.Sent("_M").size(), 1u);
    ASSERT_TRUE(sim_.Ok("log clear"));
    EXPECT_EQ(ReadFileBytes(SettingsPath()), SettingsFile({})) << "Cancel saves nothing";
    ExpectClosedUntilTheNextOpen(false);
}

}  // namespace
