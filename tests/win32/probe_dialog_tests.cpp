// The probes dialog (opcode 9) and the probe length entry (opcode 10) as a
// user meets them: the opcode runs on this thread, the host's, with a window
// of the test as owner; a second thread finds the dialog by its caption and
// works its controls. The checks are the opcode's result, the commands
// armsim received, the settings file and opcode 4's probe table.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "resources/ids.h"
#include "tests/win32/dialog_driver.h"
#include "tests/win32/dialog_host.h"
#include "tests/win32/sim_support.h"
#include "tests/win32/support.h"

namespace {

using dialogtest::ClickButton;
using dialogtest::ControlText;
using dialogtest::Describe;
using dialogtest::HelpAction;
using dialogtest::HelpWindow;
using dialogtest::IsChecked;
using dialogtest::IsEnabled;
using dialogtest::SetCheck;
using dialogtest::SetControlText;
using Diameters = std::array<float, 4>;
using Commands = std::vector<std::string>;

constexpr const char *kProbesCaption = "Probes";
constexpr const char *kLengthCaption = "Enter Probe Length";
constexpr int kProbeButtons[4] = {IDC_PROBES_POINT, IDC_PROBES_BALL, IDC_PROBES_CUSTOM1, IDC_PROBES_CUSTOM2};
// What the diameters of the settings file hold before each dialog, in
// controller units; exact in binary, so every product prints exactly.
constexpr Diameters kSeeded = {0.0625f, 0.125f, 0.25f, 0.5f};

// Bounds: generous, as a dialog under Xvfb returns about 2 s after it ends.
constexpr DWORD kDialogUpMs = 10000;
constexpr DWORD kDialogGoneMs = 15000;
constexpr DWORD kShownMs = 5000;
constexpr DWORD kSentMs = 5000;

// The settings file with these diameters and a fresh driver's other
// settings: tones, mouse speed, the line 9600 n 8 1 and the volume.
std::string SettingsFile(const Diameters &diameters)
{
    dialogtest::FileSettings file;
    file.Diameters = diameters;
    return dialogtest::SettingsFile(file);
}

std::string Measure(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%6.4f", value);
    return text;
}

bool IsFiniteText(const std::string &text)
{
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && std::isfinite(value);
}

bool Shows(HWND dialog, int id, const std::string &text, DWORD boundMs = kShownMs)
{
    return dialogtest::Shows(dialog, id, text, boundMs);
}

// Which of the four probe buttons are checked, as "0100".
std::string CheckedProbes(HWND dialog)
{
    std::string checked;
    for (int id : kProbeButtons)
        checked += IsChecked(dialog, id) ? '1' : '0';
    return checked;
}

// Types text into an edit character by character, as the keyboard does:
// the edit's own limit applies, which WM_SETTEXT would pass by.
bool Type(HWND dialog, int id, const std::string &text)
{
    HWND edit = GetDlgItem(dialog, id);
    if (!SetControlText(dialog, id, ""))
        return false;
    for (char c : text)
        if (!dialogtest::Ask(edit, WM_CHAR, static_cast<unsigned char>(c), 1))
            return false;
    return true;
}

// The whole text of an edit is selected, as the dialog leaves it to be
// typed again.
bool WholeTextSelected(HWND dialog, int id)
{
    LRESULT selection = 0;
    if (!dialogtest::Ask(GetDlgItem(dialog, id), EM_GETSEL, 0, 0, &selection))
        return false;
    const size_t length = ControlText(dialog, id).size();
    return length > 0 && LOWORD(selection) == 0 && HIWORD(selection) == length;
}

class ProbeDialogs : public dialogtest::DialogHost {
protected:
    // Opcode 4 into a poisoned block.
    CmmRequest ProbeTable()
    {
        CmmRequest table;
        std::memset(&table, 0xA5, sizeof table);
        table.Opcode = CMM_GET_PROBE_TABLE;
        EXPECT_EQ(driver_.Call(&table), 1);
        return table;
    }

    float UnitScale()
    {
        CmmRequest info = {};
        info.Opcode = CMM_GET_ARM_INFO;
        EXPECT_EQ(driver_.Call(&info), 1);
        return info.ArmInfo.UnitScale;
    }

    void Seed(const Diameters &diameters = kSeeded)
    {
        ASSERT_TRUE(WriteFileBytes(SettingsPath(), SettingsFile(diameters)));
    }
    // The diameters of the settings file; NaN for a file that is not 88 bytes.
    Diameters Stored()
    {
        Diameters diameters;
        diameters.fill(NAN);
        const std::string saved = ReadFileBytes(SettingsPath());
        if (saved.size() == 88)
            std::memcpy(diameters.data(), saved.data() + 4, sizeof(float) * 4);
        return diameters;
    }

    void ExpectSentThenRefresh(const std::string &command)
    {
        DialogHost::ExpectSentThenRefresh(command, kSentMs);
    }

    // Gives probe a tip offset x of its own and returns how the dialog shows
    // it. Once a dialog shows it, the dialog's own `_G` has been answered and
    // taken in, and no later answer undoes what the user does next.
    std::string Mark(int probe)
    {
        const double x = ++marks_ + 0.5;
        char command[64], shown[32];
        std::snprintf(command, sizeof command, "set COM1 probe %d %.1f 0 150", probe, x);
        EXPECT_TRUE(sim_.Ok(command));
        std::snprintf(shown, sizeof shown, "X:%+4.4f", x);
        return shown;
    }

    int32_t RunDialog(int32_t opcode, const char *caption, const std::function<void(HWND)> &user)
    {
        return DialogHost::RunDialog(opcode, {caption, kDialogUpMs, kDialogGoneMs}, user);
    }

    // The probes dialog once its own `_G` is in (mark as Mark returned):
    // the log is cleared, then user acts.
    int32_t RunProbes(const std::string &mark, const std::function<void(HWND)> &user)
    {
        return RunDialog(CMM_PROBES_DIALOG, kProbesCaption, [&](HWND dialog) {
            if (!mark.empty() && !Shows(dialog, IDC_PROBES_OFFSET_X, mark)) {
                ADD_FAILURE() << "the dialog's _G answer never showed " << mark << "\n" << Describe(dialog);
                ClickButton(dialog, IDCANCEL);
                return;
            }
            EXPECT_TRUE(sim_.Ok("log clear"));
            user(dialog);
        });
    }

    int marks_ = 0;
};

// --- probes: what it shows ---------------------------------------------------

TEST_F(ProbeDialogs, ProbesShowsTheCurrentProbeAndTheChosenOne)
{
    struct Scene {
        int current;
        const char *scale;
        int aux;
        const char *tips;  // of the current probe
        const char *calError;
        const char *offsets[3];
        const char *checked;
    } const scenes[] = {
        {2, "2.0", 1, "1.5 -0.25 127", "0.0042", {"X:+1.5000", "Y:-0.2500", "Z:+127.0000"}, "0010"},
        {0, "1.0", 0, "0 0 152.4", "0.0012", {"X:+0.0000", "Y:+0.0000", "Z:+152.4000"}, "1000"},
    };
    for (const Scene &s : scenes) {
        SCOPED_TRACE(s.checked);
        ASSERT_TRUE(sim_.Ok("role COM1 controller"));
        ASSERT_TRUE(sim_.Ok("set COM1 current " + std::to_string(s.current)));
        ASSERT_TRUE(sim_.Ok(std::string("set COM1 scale ") + s.scale));
        ASSERT_TRUE(sim_.Ok("set COM1 aux " + std::to_string(s.aux)));
        ASSERT_TRUE(sim_.Ok("set COM1 probe " + std::to_string(s.current) + " " + s.tips));
        ASSERT_TRUE(sim_.Ok(std::string("set COM1 calerror ") + s.calError));
        Seed();
        ASSERT_EQ(Open(), 1);
        const double scale = std::atof(s.scale);
        ASSERT_TRUE(sim_.Ok("log clear"));
        const int32_t result = RunDialog(CMM_PROBES_DIALOG, kProbesCaption, [&](HWND dialog) {
            // A choice made before the opening's `_G` answer is taken in
            // would be undone by it.
            EXPECT_TRUE(AwaitOpeningAnswer(dialog, kSentMs, kShownMs)) << "the dialog's _G was not answered";
            const int ids[3] = {IDC_PROBES_OFFSET_X, IDC_PROBES_OFFSET_Y, IDC_PROBES_OFFSET_Z};
            for (int axis = 0; axis < 3; ++axis)
                EXPECT_EQ(ControlText(dialog, ids[axis]), s.offsets[axis]) << Describe(dialog);
            EXPECT_EQ(ControlText(dialog, IDC_PROBES_DIAMETER), Measure(scale * kSeeded[s.current]));
            EXPECT_EQ(ControlText(dialog, IDC_PROBES_CALIBRATION_ERROR), s.calError);
            EXPECT_TRUE(IsEnabled(dialog, IDC_PROBES_CALIBRATION_ERROR));
            EXPECT_EQ(CheckedProbes(dialog), s.checked);
            EXPECT_EQ(IsChecked(dialog, IDC_PROBES_AUX_SWITCH), s.aux == 1);
            EXPECT_TRUE(IsEnabled(dialog, IDC_PROBES_AUX_SWITCH));

            // Another probe: its offsets and diameter; the calibration error
            // is the current probe's, so it is greyed until that comes back.
            const int other = 3 - s.current;
            EXPECT_TRUE(SetCheck(dialog, kProbeButtons[other], true));
            EXPECT_TRUE(Shows(dialog, IDC_PROBES_DIAMETER, Measure(scale * kSeeded[other]))) << Describe(dialog);
            EXPECT_EQ(ControlText(dialog, IDC_PROBES_OFFSET_Z), other == 1 ? "Z:+158.7500" : "Z:+127.0000");
            EXPECT_EQ(ControlText(dialog, IDC_PROBES_CALIBRATION_ERROR), s.calError);
            EXPECT_FALSE(IsEnabled(dialog, IDC_PROBES_CALIBRATION_ERROR));
            EXPECT_TRUE(SetCheck(dialog, kProbeButtons[s.current], true));
            EXPECT_TRUE(dialogtest::WaitFor([&] { return IsEnabled(dialog, IDC_PROBES_CALIBRATION_ERROR); },
                                            kShownMs));
            EXPECT_EQ(ControlText(dialog, IDC_PROBES_OFFSET_X), s.offsets[0]);
            EXPECT_TRUE(ClickButton(dialog, IDCANCEL));
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Call(CMM_CLOSE), 1);
    }
}

// --- probes: the ways out --------------------------------------------------

TEST_F(ProbeDialogs, ProbesAppliesOnEveryWayOutButCancel)
{
    struct Case {
        const char *name;
        std::function<bool(HWND)> leave;
        int32_t result;
        bool applies;
    } const cases[] = {
        {"OK", [](HWND d) { return ClickButton(d, IDOK); }, 1, true},
        {"Enter Length", [](HWND d) { return ClickButton(d, IDC_PROBES_ENTER_LENGTH); }, 10, true},
        {"Single Hole", [](HWND d) { return ClickButton(d, IDC_PROBES_SINGLE_HOLE); }, 11, true},
        {"1\"BALL", [](HWND d) { return ClickButton(d, IDC_PROBES_SPHERE); }, 12, true},
        {"Cancel", [](HWND d) { return ClickButton(d, IDCANCEL); }, 0, false},
        {"Esc", [](HWND d) { return dialogtest::PressKey(d, VK_ESCAPE); }, 0, false},
    };
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_EQ(Open(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim_.Ok("set COM1 current 0"));
        const std::string mark = Mark(0);
        Seed();
        const int32_t result = RunProbes(mark, [&](HWND dialog) {
            // Ball Probe, with a diameter of its own.
            EXPECT_TRUE(SetCheck(dialog, IDC_PROBES_BALL, true));
            EXPECT_TRUE(Shows(dialog, IDC_PROBES_DIAMETER, Measure(kSeeded[1]))) << Describe(dialog);
            EXPECT_TRUE(SetControlText(dialog, IDC_PROBES_DIAMETER, "0.75"));
            EXPECT_TRUE(c.leave(dialog)) << Describe(dialog);
        });
        EXPECT_EQ(result, c.result);
        const CmmRequest table = ProbeTable();
        if (c.applies) {
            ExpectSentThenRefresh("_H1");
            EXPECT_EQ(Stored(), (Diameters{kSeeded[0], 0.75f, kSeeded[2], kSeeded[3]}));
            EXPECT_EQ(table.ProbeTable.CurrentProbe, 1);
            EXPECT_EQ(table.ProbeTable.Diameters[1], 0.75);
        } else {
            EXPECT_TRUE(Handled().empty());
            EXPECT_EQ(ReadFileBytes(SettingsPath()), SettingsFile(kSeeded));
            EXPECT_EQ(table.ProbeTable.CurrentProbe, 0);
            EXPECT_EQ(table.ProbeTable.Diameters[1], kSeeded[1]);
        }
    }
}

// --- probes: diameters and units -------------------------------------------

// A diameter is typed in the user's units and stored in the controller's:
// divided by the unit scale, shown multiplied by it again.
TEST_F(ProbeDialogs, ProbesStoresADiameterAloneInControllerUnitsWithoutSending)
{
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_EQ(Open(), 1);
    for (const char *scale : {"1.0", "25.4"}) {
        SCOPED_TRACE(scale);
        ASSERT_TRUE(sim_.Ok(std::string("set COM1 scale ") + scale));
        Seed();
        const int32_t result = RunProbes(Mark(0), [&](HWND dialog) {
            EXPECT_TRUE(SetControlText(dialog, IDC_PROBES_DIAMETER, "0.5"));
            EXPECT_TRUE(ClickButton(dialog, IDOK));
        });
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(Handled().empty());
        EXPECT_FLOAT_EQ(Stored()[0], 0.5f / static_cast<float>(std::atof(scale)));
        EXPECT_NEAR(ProbeTable().ProbeTable.Diameters[0], 0.5, 1e-6);

        // Next time it reads as typed.
        EXPECT_EQ(RunProbes(Mark(0),
                            [&](HWND dialog) {
                                EXPECT_EQ(ControlText(dialog, IDC_PROBES_DIAMETER), "0.5000");
                                EXPECT_TRUE(ClickButton(dialog, IDCANCEL));
                            }),
                  0);
    }
}

// A unit scale of 0 from the controller divides nothing: the driver keeps
// the last good scale, and no diameter stored or shown becomes infinite.
TEST_F(ProbeDialogs, ProbesKeepsTheLastGoodUnitScaleWhenTheControllerSaysZero)
{
    struct Case {
        const char *name;
        const char *atOpen;
        const char *later;  // null: none
        float kept;
    } const cases[] = {
        {"zero from the start", "0", nullptr, 1.0f},
        {"zero after 25.4", "25.4", "0", 25.4f},
    };
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim_.Ok(std::string("set COM1 scale ") + c.atOpen));
        ASSERT_EQ(Open(), 1);
        if (c.later) {
            ASSERT_TRUE(sim_.Ok(std::string("set COM1 scale ") + c.later));
        }
        Seed();
        const int32_t result = RunProbes(Mark(0), [&](HWND dialog) {
            const std::string shown = ControlText(dialog, IDC_PROBES_DIAMETER);
            EXPECT_TRUE(IsFiniteText(shown)) << shown;
            EXPECT_EQ(shown, Measure(static_cast<double>(c.kept) * kSeeded[0]));
            EXPECT_TRUE(SetControlText(dialog, IDC_PROBES_DIAMETER, "0.5"));
            EXPECT_TRUE(ClickButton(dialog, IDOK));
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(UnitScale(), c.kept);
        const Diameters stored = Stored();
        for (float d : stored)
            EXPECT_TRUE(std::isfinite(d)) << d;
        EXPECT_FLOAT_EQ(stored[0], 0.5f / c.kept);
        const CmmRequest table = ProbeTable();
        for (double d : table.ProbeTable.Diameters)
            EXPECT_TRUE(std::isfinite(d)) << d;
        EXPECT_NEAR(table.ProbeTable.Diameters[0], 0.5, 1e-6);
        EXPECT_EQ(RunProbes("",
                            [&](HWND dialog) {
                                EXPECT_EQ(ControlText(dialog, IDC_PROBES_DIAMETER), "0.5000");
                                EXPECT_TRUE(ClickButton(dialog, IDCANCEL));
                            }),
                  0);
        EXPECT_EQ(Call(CMM_CLOSE), 1);
    }
}

// A current probe outside 0 to 3 from the controller is not taken: the
// dialog shows, edits and stores the last good one.
TEST_F(ProbeDialogs, ProbesKeepsTheLastGoodProbeWhenTheControllerNamesNone)
{
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_TRUE(sim_.Ok("set COM1 current 2"));
    ASSERT_EQ(Open(), 1);
    for (int outside : {7, -1}) {
        SCOPED_TRACE(outside);
        ASSERT_TRUE(sim_.Ok("set COM1 current " + std::to_string(outside)));
        Seed();
        const int32_t result = RunProbes(Mark(2), [&](HWND dialog) {
            EXPECT_EQ(CheckedProbes(dialog), "0010") << Describe(dialog);
            EXPECT_EQ(ControlText(dialog, IDC_PROBES_DIAMETER), Measure(kSeeded[2]));
            EXPECT_TRUE(IsFiniteText(ControlText(dialog, IDC_PROBES_CALIBRATION_ERROR)));
            EXPECT_TRUE(SetControlText(dialog, IDC_PROBES_DIAMETER, "0.75"));
            EXPECT_TRUE(ClickButton(dialog, IDOK));
        });
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(Handled().empty());
        EXPECT_EQ(Stored(), (Diameters{kSeeded[0], kSeeded[1], 0.75f, kSeeded[3]}));
        const CmmRequest table = ProbeTable();
        EXPECT_EQ(table.ProbeTable.CurrentProbe, 2);
        EXPECT_EQ(table.ProbeTable.Diameters[2], 0.75);
    }
}

// OK while an answer is on its way: the host's help, on the dialog's thread,
// has the driver ask the controller again (opcode 24) once the user has
// clicked OK, so the receiver stores the answer before the dialog takes the
// click, which comes before the word of the answer. OK changes the working
// probe and the aux switch alone: the calibration error that answer brought
// stays.
TEST_F(ProbeDialogs, ProbesOkKeepsTheArmInformationStoredWhileItWasOpen)
{
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_TRUE(sim_.Ok("set COM1 current 0"));
    ASSERT_TRUE(sim_.Ok("set COM1 calerror 0.0012"));
    ASSERT_EQ(Open(), 1);
    Seed();
    auto stored = [&] { return std::fabs(ProbeTable().ProbeTable.CalibrationError - 0.0042) < 1e-6; };
    std::atomic<bool> okClicked{false};
    HelpAction = [&] {
        if (!dialogtest::WaitFor([&] { return okClicked.load(); }, kShownMs))
            return;
        EXPECT_TRUE(sim_.Ok("set COM1 calerror 0.0042"));
        EXPECT_EQ(Call(CMM_SEND_D1), 1);
        EXPECT_TRUE(dialogtest::WaitFor(stored, kSentMs)) << "the answer was not stored";
    };
    const int32_t result = RunProbes(Mark(0), [&](HWND dialog) {
        EXPECT_TRUE(ClickButton(dialog, IDHELP));
        EXPECT_TRUE(dialogtest::WaitFor([&] { return HelpWindow.load() == dialog; }, kShownMs));
        EXPECT_TRUE(ClickButton(dialog, IDOK));
        okClicked = true;
    });
    EXPECT_EQ(result, 1);
    const CmmRequest table = ProbeTable();
    EXPECT_NEAR(table.ProbeTable.CalibrationError, 0.0042, 1e-6);
    EXPECT_EQ(table.ProbeTable.CurrentProbe, 0);
    EXPECT_EQ(Call(CMM_CLOSE), 1);
}

// The same for the settings: OK stores the diameter typed alone, and the
// mouse the host switched on and the orientation of the answer stay.
TEST_F(ProbeDialogs, ProbesOkKeepsTheSettingsStoredWhileItWasOpen)
{
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_TRUE(sim_.Ok("set COM1 current 0"));
    ASSERT_TRUE(sim_.Ok("set COM1 scale 1"));
    ASSERT_EQ(Open(), 1);
    Seed();
    std::atomic<bool> okClicked{false};
    ChangeSettingsOnceOkIsClicked(okClicked, kShownMs);
    const int32_t result = RunProbes(Mark(0), [&](HWND dialog) {
        EXPECT_TRUE(SetControlText(dialog, IDC_PROBES_DIAMETER, "0.5"));
        EXPECT_TRUE(ClickButton(dialog, IDHELP));
        EXPECT_TRUE(dialogtest::WaitFor([&] { return HelpWindow.load() == dialog; }, kShownMs));
        EXPECT_TRUE(ClickButton(dialog, IDOK));
        okClicked = true;
    });
    EXPECT_EQ(result, 1);
    ExpectHostsChangesSaved();
    const Diameters stored = Stored();
    EXPECT_FLOAT_EQ(stored[0], 0.5f);
    for (size_t probe = 1; probe < 4; ++probe)
        EXPECT_FLOAT_EQ(stored[probe], kSeeded[probe]) << probe;
    EXPECT_EQ(Call(CMM_CLOSE), 1);
}

// --- probes: the aux switch and a closed port -------------------------------

TEST_F(ProbeDialogs, ProbesSendsAChangedAuxSwitch)
{
    struct Case {
        int live;
        const char *sent;
    } const cases[] = {{1, "_L0"}, {0, "_L1"}};
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_EQ(Open(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent);
        ASSERT_TRUE(sim_.Ok("set COM1 aux " + std::to_string(c.live)));
        Seed();
        const int32_t result = RunProbes(Mark(0), [&](HWND dialog) {
            EXPECT_EQ(IsChecked(dialog, IDC_PROBES_AUX_SWITCH), c.live == 1) << Describe(dialog);
            EXPECT_TRUE(SetCheck(dialog, IDC_PROBES_AUX_SWITCH, c.live == 0));
            EXPECT_TRUE(ClickButton(dialog, IDOK));
        });
        EXPECT_EQ(result, 1);
        ExpectSentThenRefresh(c.sent);
        EXPECT_EQ(Stored(), kSeeded);
    }
}

// The two ways a probes dialog meets no open port.
struct NoPort {
    const char *name;
    bool arm;  // an arm was connected, then opcode 2 closed the port
};
const NoPort kNoPorts[] = {{"after a close", true}, {"no arm found", false}};

// Without a port the dialog sends nothing, not even its own `_G`; what the
// user chose is still applied and saved.
TEST_F(ProbeDialogs, ProbesWithThePortClosedSendsNothingAndStillSaves)
{
    for (const NoPort &c : kNoPorts) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(LeaveNoPort(c.arm));
        Seed();
        ASSERT_TRUE(sim_.Ok("log clear"));
        const int32_t result = RunProbes("", [&](HWND dialog) {
            EXPECT_TRUE(SetCheck(dialog, IDC_PROBES_BALL, true));
            EXPECT_TRUE(Shows(dialog, IDC_PROBES_DIAMETER, Measure(kSeeded[1]))) << Describe(dialog);
            EXPECT_TRUE(SetControlText(dialog, IDC_PROBES_DIAMETER, "0.75"));
            EXPECT_TRUE(ClickButton(dialog, IDOK));
        });
        EXPECT_EQ(result, 1);
        for (const char *port : {"COM1", "COM2", "COM3", "COM4"})
            EXPECT_TRUE(sim_.Log(port).empty()) << port;
        EXPECT_EQ(Stored(), (Diameters{kSeeded[0], 0.75f, kSeeded[2], kSeeded[3]}));
        EXPECT_EQ(ProbeTable().ProbeTable.CurrentProbe, 1);
    }
}

// Without a port the aux switch could not be sent: it stays disabled, also
// after the display is refreshed.
TEST_F(ProbeDialogs, ProbesWithThePortClosedDisablesTheAuxSwitch)
{
    for (const NoPort &c : kNoPorts) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(LeaveNoPort(c.arm));
        const int32_t result = RunProbes("", [&](HWND dialog) {
            EXPECT_FALSE(IsEnabled(dialog, IDC_PROBES_AUX_SWITCH)) << Describe(dialog);
            EXPECT_TRUE(ClickButton(dialog, IDCANCEL));
        });
        EXPECT_EQ(result, 0);
    }
}

// --- probe length ------------------------------------------------------------

TEST_F(ProbeDialogs, LengthSendsWhatIsTypedOnOkOnly)
{
    struct Case {
        std::string typed;
        int leave;
        int32_t result;
        const char *sent;  // null: nothing
    } const cases[] = {
        {"6", IDOK, 1, "_J+06.00000"},
        {"-2.5", IDOK, 1, "_J-02.50000"},
        {"123.456", IDOK, 1, "_J+123.45600"},  // wider than 9 characters, nothing cut
        // The edit keeps 31 characters, of which 30 are read: 12, not 123.
        {std::string(28, '0') + "1234567", IDOK, 1, "_J+12.00000"},
        {"6", IDCANCEL, 0, nullptr},
    };
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_EQ(Open(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed + (c.leave == IDOK ? " OK" : " Cancel"));
        ASSERT_TRUE(sim_.Ok("log clear"));
        const int32_t result = RunDialog(CMM_PROBE_LENGTH_DIALOG, kLengthCaption, [&](HWND dialog) {
            EXPECT_TRUE(Type(dialog, IDC_LENGTH_VALUE, c.typed));
            EXPECT_EQ(ControlText(dialog, IDC_LENGTH_VALUE), c.typed.substr(0, 31));
            EXPECT_TRUE(ClickButton(dialog, c.leave));
        });
        EXPECT_EQ(result, c.result);
        if (c.sent) {
            ExpectSentThenRefresh(c.sent);
        } else {
            EXPECT_TRUE(Handled().empty());
        }
    }
}

// A text that is no length sends nothing and keeps the dialog open with the
// text selected; the user types again.
TEST_F(ProbeDialogs, LengthAsksAgainForATextThatIsNoNumber)
{
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_EQ(Open(), 1);
    ASSERT_TRUE(sim_.Ok("log clear"));
    const int32_t result = RunDialog(CMM_PROBE_LENGTH_DIALOG, kLengthCaption, [&](HWND dialog) {
        for (const char *typed : {"abc", "-", "1e999"}) {
            SCOPED_TRACE(typed);
            EXPECT_TRUE(Type(dialog, IDC_LENGTH_VALUE, typed));
            EXPECT_FALSE(WholeTextSelected(dialog, IDC_LENGTH_VALUE));
            EXPECT_TRUE(ClickButton(dialog, IDOK));
            EXPECT_TRUE(dialogtest::WaitFor([&] { return WholeTextSelected(dialog, IDC_LENGTH_VALUE); }, kShownMs))
                << Describe(dialog);
            EXPECT_TRUE(IsWindowVisible(dialog));
            EXPECT_TRUE(Handled().empty());
        }
        EXPECT_TRUE(Type(dialog, IDC_LENGTH_VALUE, "6"));
        EXPECT_TRUE(ClickButton(dialog, IDOK));
    });
    EXPECT_EQ(result, 1);
    ExpectSentThenRefresh("_J+06.00000");
}

// A length entered while a probes dialog holds a working probe of its own
// goes to that probe: it is selected first. The host opens the entry from
// the probes dialog's help.
TEST_F(ProbeDialogs, LengthGoesToTheProbeAnOpenProbesDialogHolds)
{
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_TRUE(sim_.Ok("set COM1 current 0"));
    ASSERT_EQ(Open(), 1);
    Seed();
    std::atomic<int32_t> lengthResult{-1};
    HelpAction = [&] { lengthResult = Call(CMM_PROBE_LENGTH_DIALOG); };
    const int32_t result = RunProbes(Mark(0), [&](HWND probes) {
        EXPECT_TRUE(SetCheck(probes, IDC_PROBES_BALL, true));
        EXPECT_TRUE(Shows(probes, IDC_PROBES_DIAMETER, Measure(kSeeded[1]))) << Describe(probes);
        EXPECT_TRUE(ClickButton(probes, IDHELP));
        HWND length = dialogtest::WaitForDialog(kLengthCaption, kDialogUpMs);
        if (!length) {
            ADD_FAILURE() << "no length entry came up from the help";
        } else {
            EXPECT_TRUE(Type(length, IDC_LENGTH_VALUE, "6"));
            EXPECT_TRUE(ClickButton(length, IDOK));
            EXPECT_TRUE(dialogtest::WaitForGone(length, kDialogGoneMs)) << Describe(length);
        }
        EXPECT_TRUE(dialogtest::WaitFor([&] { return lengthResult.load() != -1; }, kDialogGoneMs));
        EXPECT_TRUE(ClickButton(probes, IDCANCEL));
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(lengthResult.load(), 1);
    Commands sent;
    simtest::WaitUntil(
        [&] {
            sent.clear();
            for (const std::string &text : Handled())
                if (text != "_G")
                    sent.push_back(text);
            return sent.size() >= 2;
        },
        kSentMs);
    EXPECT_EQ(sent, (Commands{"_H1", "_J+06.00000"}));
    EXPECT_EQ(ProbeTable().ProbeTable.CurrentProbe, 1);
}

// --- help ----------------------------------------------------------------------

TEST_F(ProbeDialogs, HelpCallsTheHostsHelpWithTheDialogsWindow)
{
    struct Case {
        int32_t opcode;
        const char *caption;
    } const cases[] = {{CMM_PROBES_DIALOG, kProbesCaption}, {CMM_PROBE_LENGTH_DIALOG, kLengthCaption}};
    ASSERT_TRUE(sim_.Ok("role COM1 controller"));
    ASSERT_EQ(Open(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caption);
        HelpWindow = nullptr;
        const int32_t result = RunDialog(c.opcode, c.caption, [&](HWND dialog) {
            EXPECT_TRUE(ClickButton(dialog, IDHELP));
            EXPECT_TRUE(dialogtest::WaitFor([&] { return HelpWindow.load() == dialog; }, kShownMs))
                << "help called with " << HelpWindow.load() << ", the dialog is " << dialog;
            EXPECT_TRUE(IsWindowVisible(dialog)) << "help leaves the dialog open";
            EXPECT_TRUE(ClickButton(dialog, IDCANCEL));
        });
        EXPECT_EQ(result, 0);
    }
}

}  // namespace
