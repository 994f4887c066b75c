// The dialogs' frame, its runner and the tests' dialog driver together, as
// a dialog opcode meets them: this thread runs the dialog with a state
// struct (DialogBoxParamA, or the runner with a kind), a second thread
// finds the dialog and works its controls like a user, and the test then
// checks what the state holds, which handlers ran, and that no timer
// outlived the way out.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "arm/arm.h"
#include "dialogs/frame.h"
#include "dialogs/runner.h"
#include "link/link.h"
#include "protocol/numbers.h"
#include "tests/win32/dialog_driver.h"
#include "tests/win32/support.h"
#include "tests/win32/dialog_frame_tests.rc"

namespace {

constexpr UINT_PTR kTickTimer = 1;  // every 50 ms, counted into FRAMETEST_TICKS
constexpr UINT_PTR kIdleTimer = 2;  // a minute: never fires, only stopped
const UINT_PTR kTimers[] = {kTickTimer, kIdleTimer};

enum WayOut : int32_t { kStillOpen, kByOk, kByCancel, kByDestroy };

struct FrameState {
    DialogFrame Frame;
    int32_t Counter;
    double Diameter;
    float Scale;
    char Name[12];
    uint8_t Aux;
    int32_t Speed;  // entry of FRAMETEST_SPEED
    // What the procedure saw, written on the dialog's thread.
    int32_t Ticks;
    int32_t Way;         // the first way out that reached the procedure
    int32_t TimersLeft;  // of kTimers, still running right after it; -1 before
    HANDLE Holding;      // set by Hold once the dialog's thread is held
    HANDLE Release;      // ends the hold
};

const char *const kSpeeds[] = {"slow", "medium", "fast"};

FrameState Initial()
{
    FrameState state = {};
    state.Counter = 7;
    state.Diameter = 1.25;
    state.Scale = 1.5f;
    std::strcpy(state.Name, "ball");
    state.Way = kStillOpen;
    state.TimersLeft = -1;
    return state;
}

// What the second thread types into every dialog before it leaves, and the
// state that OK makes of it.
void TypeEdits(HWND dialog)
{
    using namespace dialogtest;
    EXPECT_TRUE(SetControlText(dialog, FRAMETEST_COUNTER, "  -42 "));
    EXPECT_TRUE(SetControlText(dialog, FRAMETEST_DIAMETER, "0.5"));
    EXPECT_TRUE(SetControlText(dialog, FRAMETEST_SCALE, "2.25"));
    EXPECT_TRUE(SetControlText(dialog, FRAMETEST_NAME, "tip-7"));
    EXPECT_TRUE(SetCheck(dialog, FRAMETEST_AUX, true)) << Describe(dialog);
    EXPECT_TRUE(SelectEntryText(dialog, FRAMETEST_SPEED, "fast")) << Describe(dialog);
}

FrameState Typed()
{
    FrameState state = Initial();
    state.Counter = -42;
    state.Diameter = 0.5;
    state.Scale = 2.25f;
    std::strcpy(state.Name, "tip-7");
    state.Aux = 1;
    state.Speed = 2;
    return state;
}

void ExpectHolds(const FrameState &state, const FrameState &expected)
{
    EXPECT_EQ(state.Counter, expected.Counter);
    EXPECT_EQ(state.Diameter, expected.Diameter);
    EXPECT_EQ(state.Scale, expected.Scale);
    EXPECT_STREQ(state.Name, expected.Name);
    EXPECT_EQ(state.Aux, expected.Aux);
    EXPECT_EQ(state.Speed, expected.Speed);
}

int Ticks(HWND dialog)
{
    return std::atoi(dialogtest::ControlText(dialog, FRAMETEST_TICKS).c_str());
}

// The timers run: the tick count moves on from what it shows now.
bool TimersRun(HWND dialog)
{
    const int now = Ticks(dialog);
    return dialogtest::WaitFor([&] { return Ticks(dialog) > now; }, 3000);
}

void NoteWayOut(HWND dialog, FrameState *state, int32_t way)
{
    if (state->Way != kStillOpen)
        return;
    state->Way = way;
    // The window still exists here; KillTimer fails for a timer already stopped.
    state->TimersLeft = 0;
    for (UINT_PTR id : kTimers)
        if (KillTimer(dialog, id))
            ++state->TimersLeft;
}

void ShowDouble(HWND dialog, int id, const char *format, double value)
{
    char text[kNumberTextMax + 1];
    EXPECT_GT(FormatDouble(text, sizeof text, format, value), 0) << format;
    SetDlgItemTextA(dialog, id, text);
}

void Show(HWND dialog, const FrameState &state)
{
    EXPECT_EQ(WriteIntEdit(dialog, FRAMETEST_COUNTER, "%+06d", state.Counter), 1);
    ShowDouble(dialog, FRAMETEST_DIAMETER, "%6.4f", state.Diameter);
    ShowDouble(dialog, FRAMETEST_SCALE, "%.2f", state.Scale);
    SetDlgItemTextA(dialog, FRAMETEST_NAME, state.Name);
    CheckDlgButton(dialog, FRAMETEST_AUX, state.Aux ? BST_CHECKED : BST_UNCHECKED);
}

// The edits read as the driver's dialogs read theirs: as "%d" and "%f" do.
// False, with the edit asked again, when one holds no number.
bool Take(HWND dialog, FrameState *state)
{
    char counter[kNumberTextMax + 1], diameter[kNumberTextMax + 1], scale[kNumberTextMax + 1];
    GetDlgItemTextA(dialog, FRAMETEST_COUNTER, counter, sizeof counter);
    GetDlgItemTextA(dialog, FRAMETEST_DIAMETER, diameter, sizeof diameter);
    GetDlgItemTextA(dialog, FRAMETEST_SCALE, scale, sizeof scale);
    FrameState read = *state;
    const cmm::NumberRule rule = cmm::NumberRule::AsC;
    const int refused = cmm::ReadInt32(counter, rule, &read.Counter) != cmm::NumberOk    ? FRAMETEST_COUNTER
                        : cmm::ReadDouble(diameter, rule, &read.Diameter) != cmm::NumberOk ? FRAMETEST_DIAMETER
                        : cmm::ReadFloat(scale, rule, &read.Scale) != cmm::NumberOk       ? FRAMETEST_SCALE
                                                                                           : 0;
    if (refused) {
        SetDlgItemInt(dialog, FRAMETEST_STATUS, static_cast<UINT>(refused), FALSE);
        AskAgain(dialog, refused);
        return false;
    }
    GetDlgItemTextA(dialog, FRAMETEST_NAME, read.Name, sizeof read.Name);
    read.Aux = IsDlgButtonChecked(dialog, FRAMETEST_AUX) == BST_CHECKED;
    read.Speed = static_cast<int32_t>(SendDlgItemMessageA(dialog, FRAMETEST_SPEED, CB_GETCURSEL, 0, 0));
    *state = read;
    return true;
}

// A dialog procedure written as the driver's are: state through the
// creation parameter, timers through the frame.
INT_PTR CALLBACK FrameTestProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        FrameState *state = KeepDialogState<FrameState>(dialog, lparam);
        Show(dialog, *state);
        for (const char *speed : kSpeeds)
            SendDlgItemMessageA(dialog, FRAMETEST_SPEED, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(speed));
        SendDlgItemMessageA(dialog, FRAMETEST_SPEED, CB_SETCURSEL, state->Speed, 0);
        for (UINT_PTR id : kTimers)
            EXPECT_EQ(StartDialogTimer(dialog, id, id == kTickTimer ? 50 : 60000), 1);
        return TRUE;
    }
    FrameState *state = DialogState<FrameState>(dialog);
    if (!state)
        return FALSE;
    switch (message) {
    case WM_TIMER:
        if (wparam == kTickTimer)
            SetDlgItemInt(dialog, FRAMETEST_TICKS, static_cast<UINT>(++state->Ticks), FALSE);
        return TRUE;
    case WM_DESTROY:
        StopDialogTimers(dialog);
        NoteWayOut(dialog, state, kByDestroy);
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK: {
            if (!Take(dialog, state))
                return TRUE;
            EndFrameDialog(dialog, 1);
            NoteWayOut(dialog, state, kByOk);
            return TRUE;
        }
        case IDCANCEL:
            EndFrameDialog(dialog, 0);
            NoteWayOut(dialog, state, kByCancel);
            return TRUE;
        case FRAMETEST_HOLD:
            SetEvent(state->Holding);
            WaitForSingleObject(state->Release, 10000);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

// Runs the dialog on this thread, as a dialog opcode does, while user works
// it from a second thread once it is up. Whatever user leaves open is
// cancelled, so a failed check cannot keep the test waiting.
INT_PTR RunDialog(FrameState &state, const std::function<void(HWND)> &user, HWND owner = nullptr)
{
    return dialogtest::RunWhileUserWorks(
        [&] {
            return static_cast<int32_t>(DialogBoxParamA(GetModuleHandleA(nullptr), "FRAMETEST_BOX", owner,
                                                        FrameTestProc, reinterpret_cast<LPARAM>(&state)));
        },
        {"Frame Test", 5000, 3000}, user);
}

// --- opening ---------------------------------------------------------------

TEST(DialogFrame, OpensShowingTheStateItWasGiven)
{
    FrameState state = Initial();
    INT_PTR result = RunDialog(state, [](HWND dialog) {
        using namespace dialogtest;
        EXPECT_EQ(ControlText(dialog, FRAMETEST_COUNTER), "+00007");
        EXPECT_EQ(ControlText(dialog, FRAMETEST_DIAMETER), "1.2500");
        EXPECT_EQ(ControlText(dialog, FRAMETEST_SCALE), "1.50");
        EXPECT_EQ(ControlText(dialog, FRAMETEST_NAME), "ball");
        EXPECT_EQ(CheckOf(dialog, FRAMETEST_AUX), BST_UNCHECKED);
        EXPECT_EQ(SelectedEntry(dialog, FRAMETEST_SPEED), 0);
        EXPECT_TRUE(TimersRun(dialog));

        // What failure messages show of a dialog, and what a user cannot do.
        const std::string described = Describe(dialog);
        EXPECT_NE(described.find("\"Frame Test\""), std::string::npos) << described;
        EXPECT_NE(described.find(" 1001 Edit \"+00007\" enabled visible"), std::string::npos) << described;
        EXPECT_NE(described.find(" 1006 ComboBox \"slow\" enabled visible selected 0"), std::string::npos) << described;
        EXPECT_NE(described.find("    9 Button \"Help\" disabled visible"), std::string::npos) << described;
        EXPECT_FALSE(ClickButton(dialog, FRAMETEST_HELP)) << "disabled";
        EXPECT_FALSE(ClickButton(dialog, 4242)) << "no such button";
        EXPECT_FALSE(SelectEntry(dialog, FRAMETEST_SPEED, 3)) << "no such entry";
        EXPECT_EQ(FindDialog("Frame"), nullptr) << "captions match whole";
        EXPECT_TRUE(ClickButton(dialog, IDCANCEL));
    });
    EXPECT_EQ(result, 0);
    EXPECT_GT(state.Ticks, 0);
    EXPECT_EQ(state.TimersLeft, 0);
}

// --- ways out --------------------------------------------------------------

// A user's ways out of a dialog.
struct WayOutCase {
    const char *name;
    std::function<bool(HWND dialog, HWND owner)> leave;
    int32_t way;  // as the procedure sees it
};
const WayOutCase kWaysOut[] = {
    {"OK", [](HWND d, HWND) { return dialogtest::ClickButton(d, IDOK); }, kByOk},
    {"Enter", [](HWND d, HWND) { return dialogtest::PressKey(d, VK_RETURN); }, kByOk},
    {"Cancel", [](HWND d, HWND) { return dialogtest::ClickButton(d, IDCANCEL); }, kByCancel},
    {"Esc", [](HWND d, HWND) { return dialogtest::PressKey(d, VK_ESCAPE); }, kByCancel},
    {"close box", [](HWND d, HWND) { return dialogtest::CloseBox(d); }, kByCancel},
    // The host's window goes away under the dialog: only WM_DESTROY
    // reaches the procedure. What DialogBoxParamA returns then is the
    // system's business.
    {"owner destroyed", [](HWND, HWND owner) { return PostMessageA(owner, WM_CLOSE, 0, 0) != 0; }, kByDestroy},
};

// Runs one way out on a host window of its own: run gets the owner and
// returns the dialog's result, 1 for OK and 0 for Cancel.
void RunWayOut(const WayOutCase &c, const std::function<INT_PTR(HWND owner)> &run)
{
    HWND owner = CreateWindowExA(0, "STATIC", "host", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(owner, nullptr);
    const INT_PTR result = run(owner);
    if (IsWindow(owner))
        DestroyWindow(owner);
    if (c.way != kByDestroy) {
        EXPECT_EQ(result, c.way == kByOk ? 1 : 0);
    }
}

TEST(DialogFrame, EveryWayOutStopsEveryTimerAndOnlyOkStores)
{
    for (const WayOutCase &c : kWaysOut) {
        SCOPED_TRACE(c.name);
        FrameState state = Initial();
        RunWayOut(c, [&](HWND owner) {
            return RunDialog(
                state,
                [&](HWND dialog) {
                    TypeEdits(dialog);
                    EXPECT_TRUE(TimersRun(dialog));
                    EXPECT_TRUE(c.leave(dialog, owner)) << c.name;  // SCOPED_TRACE names the case on the test's thread only
                },
                owner);
        });
        EXPECT_EQ(state.Way, c.way);
        EXPECT_EQ(state.TimersLeft, 0) << "timers still running after the way out";
        ExpectHolds(state, c.way == kByOk ? Typed() : Initial());
    }
}

// Edits show and take '.' even when the host has switched the C library to
// a locale that writes ','.
TEST(DialogFrame, NumbersKeepTheirPointUnderTheHostsLocale)
{
    const DecimalCommaLocale comma;
    if (!comma.Name())
        GTEST_SKIP() << "no locale with a decimal comma here";
    FrameState state = Initial();
    INT_PTR result = RunDialog(state, [](HWND dialog) {
        using namespace dialogtest;
        EXPECT_EQ(ControlText(dialog, FRAMETEST_DIAMETER), "1.2500");
        EXPECT_EQ(ControlText(dialog, FRAMETEST_SCALE), "1.50");
        EXPECT_TRUE(SetControlText(dialog, FRAMETEST_DIAMETER, "0.5"));
        EXPECT_TRUE(SetControlText(dialog, FRAMETEST_SCALE, "2.25"));
        EXPECT_TRUE(ClickButton(dialog, IDOK));
    });
    EXPECT_EQ(result, 1) << comma.Name();
    EXPECT_EQ(state.Diameter, 0.5);
    EXPECT_EQ(state.Scale, 2.25f);
}

// --- the driver ------------------------------------------------------------

TEST(DialogDriver, StaysBoundedWhileTheDialogsThreadIsHeld)
{
    FrameState state = Initial();
    state.Holding = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    state.Release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(state.Holding && state.Release);
    INT_PTR result = RunDialog(state, [&](HWND dialog) {
        using namespace dialogtest;
        ASSERT_TRUE(ClickButton(dialog, FRAMETEST_HOLD));
        ASSERT_EQ(WaitForSingleObject(state.Holding, 3000), static_cast<DWORD>(WAIT_OBJECT_0));
        EXPECT_EQ(ControlText(dialog, FRAMETEST_COUNTER, 200), "(no answer)");
        const std::string described = Describe(dialog);
        EXPECT_NE(described.find("(not answering)"), std::string::npos) << described;
        EXPECT_NE(described.find(" 1001 Edit (no answer) enabled visible"), std::string::npos) << described;
        SetEvent(state.Release);
        EXPECT_EQ(ControlText(dialog, FRAMETEST_COUNTER), "+00007");
        EXPECT_TRUE(ClickButton(dialog, IDCANCEL));
    });
    SetEvent(state.Release);
    EXPECT_EQ(result, 0);
    CloseHandle(state.Holding);
    CloseHandle(state.Release);
}

// --- the runner ------------------------------------------------------------

// What the runner's handlers saw, copied out by Ended before the runner
// frees the state.
struct RunnerSeen {
    int32_t Opened;
    int32_t Cancels;
    int32_t Leaves;
    int32_t Ticks;
    int32_t TimersLeft;  // at WM_DESTROY, after the frame's part; -1 before
    HWND Listener;       // ArmInfoListener while open
    HWND Window;         // the kind's window word while open
};
RunnerSeen Seen;
std::atomic<HWND> RunnerWindow;

struct RunnerState {
    DialogFrame Frame;
    RunnerSeen Seen;
};

BOOL RunnerOpen(HWND dialog, DialogFrame &frame)
{
    RunnerState &state = StateOf<RunnerState>(frame);
    state.Seen.TimersLeft = -1;
    state.Seen.Listener = ArmInfoListener.load();
    state.Seen.Window = RunnerWindow.load();
    ++state.Seen.Opened;
    for (UINT_PTR id : kTimers)
        EXPECT_EQ(StartDialogTimer(dialog, id, id == kTickTimer ? 50 : 60000), 1);
    return TRUE;
}

INT_PTR RunnerMessage(HWND dialog, DialogFrame &frame, UINT message, WPARAM wparam, LPARAM)
{
    RunnerState &state = StateOf<RunnerState>(frame);
    if (message == WM_TIMER && wparam == kTickTimer)
        SetDlgItemInt(dialog, FRAMETEST_TICKS, static_cast<UINT>(++state.Seen.Ticks), FALSE);
    if (message == WM_DESTROY) {
        // KillTimer fails for a timer the frame has stopped already.
        state.Seen.TimersLeft = 0;
        for (UINT_PTR id : kTimers)
            state.Seen.TimersLeft += KillTimer(dialog, id) ? 1 : 0;
    }
    return FALSE;
}

void RunnerCancel(HWND, DialogFrame &frame)
{
    ++StateOf<RunnerState>(frame).Seen.Cancels;
}

void RunnerLeave(HWND, DialogFrame &frame)
{
    ++StateOf<RunnerState>(frame).Seen.Leaves;
}

void RunnerEnded(DialogFrame &frame)
{
    Seen = StateOf<RunnerState>(frame).Seen;
}

const DialogKind kRunnerDialog = MakeDialogKind<RunnerState>(
    {RunnerOpen, EndOnOk<1>, RunnerMessage, RunnerCancel, RunnerLeave, RunnerEnded}, kListensToArmInfo,
    &RunnerWindow);
const DialogKind kOkOnlyDialog = MakeDialogKind<RunnerState>(
    {RunnerOpen, EndOnOk<1>, RunnerMessage, RunnerCancel, RunnerLeave, RunnerEnded}, kCancelIgnored);

std::atomic<HWND> HelpCalledWith;
void NoteHelp(HWND window)
{
    HelpCalledWith = window;
}

int32_t RunKind(const DialogKind &kind, const std::function<void(HWND)> &user, HWND owner)
{
    Seen = {};
    // OK ends either kind; Cancel only the one that takes it.
    auto ok = [](HWND dialog) { PostMessageA(dialog, WM_COMMAND, IDOK, 0); };
    return dialogtest::RunWhileUserWorks([&] { return RunFrameDialog(owner, "FRAMETEST_BOX", kind); },
                                         {"Frame Test", 5000, 3000, false, ok}, user);
}

TEST(DialogRunner, EveryWayOutLeavesOnceStopsTheTimersAndClearsWhatItRegistered)
{
    ModuleInstance = GetModuleHandleA(nullptr);
    DialogHelp = NoteHelp;
    for (const WayOutCase &c : kWaysOut) {
        SCOPED_TRACE(c.name);
        HelpCalledWith = nullptr;
        HWND shown = nullptr;
        RunWayOut(c, [&](HWND owner) {
            return RunKind(
                kRunnerDialog,
                [&](HWND dialog) {
                    shown = dialog;
                    EXPECT_TRUE(TimersRun(dialog));
                    // The template's Help is disabled; the command is what a click sends.
                    EXPECT_TRUE(PostMessageA(dialog, WM_COMMAND, IDHELP, 0));
                    EXPECT_TRUE(dialogtest::WaitFor([&] { return HelpCalledWith.load() == dialog; }, 3000));
                    EXPECT_TRUE(c.leave(dialog, owner)) << c.name;
                },
                owner);
        });
        EXPECT_EQ(Seen.Opened, 1);
        EXPECT_GT(Seen.Ticks, 0);
        EXPECT_EQ(Seen.Leaves, 1) << "Leave runs once, whichever way out came first";
        EXPECT_EQ(Seen.Cancels, c.way == kByOk ? 0 : 1) << "Cancel runs for every way out but OK";
        EXPECT_EQ(Seen.TimersLeft, 0) << "timers still running after the way out";
        EXPECT_EQ(Seen.Listener, shown) << "the listener while open";
        EXPECT_EQ(ArmInfoListener.load(), nullptr) << "the listener outlived the dialog";
        EXPECT_EQ(Seen.Window, shown) << "the window word while open";
        EXPECT_EQ(RunnerWindow.load(), nullptr) << "the window word outlived the dialog";
    }
    DialogHelp = nullptr;
}

TEST(DialogRunner, ADialogWhoseCancelIsIgnoredEndsOnlyByOk)
{
    ModuleInstance = GetModuleHandleA(nullptr);
    const int32_t result = RunKind(
        kOkOnlyDialog,
        [](HWND dialog) {
            EXPECT_TRUE(dialogtest::PressKey(dialog, VK_ESCAPE));
            EXPECT_TRUE(dialogtest::CloseBox(dialog));
            EXPECT_TRUE(dialogtest::ClickButton(dialog, IDCANCEL));
            // Each has been handled once the dialog's thread is past two
            // marks: the close box's Cancel is posted in turn.
            EXPECT_TRUE(dialogtest::Drain(dialog));
            EXPECT_TRUE(dialogtest::Drain(dialog));
            EXPECT_TRUE(IsWindow(dialog)) << "a Cancel ended it";
            EXPECT_TRUE(dialogtest::ClickButton(dialog, IDOK));
        },
        nullptr);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Seen.Cancels, 0);
    EXPECT_EQ(Seen.Leaves, 1);
    EXPECT_EQ(Seen.Listener, nullptr) << "a kind that does not listen is not registered";
}

}  // namespace
