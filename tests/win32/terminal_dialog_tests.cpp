// The terminal dialog (opcode 21) as a user meets it: the opcode runs on
// this thread through the DLL, a second thread types commands into the
// dialog and reads what it shows. The checks are the texts of the dialog
// and what armsim received; the position stream runs all along.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "resources/ids.h"
#include "tests/win32/dialog_driver.h"
#include "tests/win32/dialog_host.h"
#include "tests/win32/fault_support.h"
#include "tests/win32/sim_support.h"
#include "tests/win32/support.h"

namespace {

using dialogtest::ClickButton;
using dialogtest::ControlText;
using dialogtest::Describe;
using dialogtest::HelpWindow;
using dialogtest::SetControlText;
using dialogtest::WaitFor;
using simtest::Command;

constexpr const char *kCaption = "Terminal";
constexpr DWORD kDialogUpMs = 10000;
constexpr DWORD kDialogGoneMs = 15000;
// A reply shorter than 12 bytes is shown when the watchdog ends its
// exchange, 1000 to 1500 ms after the send; loaded machines take longer.
constexpr DWORD kShownMs = 8000;

// Lines of the fault log in the current directory.
size_t LogLines()
{
    const std::string bytes = ReadFileBytes("Log.fev");
    return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

class TerminalDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.Connected());
        ASSERT_TRUE(driver_.Loaded());
        GetCurrentDirectoryA(sizeof home_, home_);
        work_ = MakeTestFolder("terminal");
        ASSERT_TRUE(SetCurrentDirectoryA(work_.c_str()));
        DeleteFileA("Log.fev");
        owner_ = CreateWindowExA(0, "STATIC", "host", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(owner_, nullptr);
        HelpWindow = nullptr;
        ASSERT_TRUE(sim_.Ok("role COM1 controller"));
        ASSERT_TRUE(sim_.Ok("set COM1 answer none"));
        ASSERT_EQ(Open(), 1);
    }

    void TearDown() override
    {
        sim_.Ok("set COM1 answer none");
        sim_.Ok("set COM1 status sample 0");
        sim_.Ok("set COM1 status info 0");
        sim_.Ok("set COM1 version 460");
        CmmRequest close = {};
        close.Opcode = CMM_CLOSE;
        driver_.Call(&close);
        driver_.Unload();
        if (owner_)
            DestroyWindow(owner_);
        DeleteFileA("Log.fev");
        DeleteFileA("cmmcfg.dat");
        SetCurrentDirectoryA(home_);
        RemoveDirectoryA(work_.c_str());
    }

    int32_t Open() { return driver_.Open(owner_, work_, &dialogtest::NoteHelp); }

    // Runs opcode 21 on this thread while user works the dialog from a
    // second one; whatever user leaves open is closed.
    int32_t RunTerminal(const std::function<void(HWND)> &user)
    {
        return dialogtest::RunWhileUserWorks([&] { return driver_.Call(CMM_TERMINAL_DIALOG); },
                                             {kCaption, kDialogUpMs, kDialogGoneMs, true}, [&](HWND dialog) {
                                                 EXPECT_TRUE(sim_.Ok("log clear"));
                                                 user(dialog);
                                             });
    }

    // Types text into the send box and presses Send, waiting until the
    // dialog has handled the press: a posted click would be handled after
    // the next text had been set, and send that one.
    bool Send(HWND dialog, const std::string &typed)
    {
        return SetControlText(dialog, IDC_TERMINAL_SEND_TEXT, typed) &&
               dialogtest::Ask(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    }

    bool Shows(HWND dialog, int id, const std::string &text, DWORD boundMs = kShownMs)
    {
        return dialogtest::Shows(dialog, id, text, boundMs);
    }

    // What the controller received besides the stream's polls.
    std::vector<std::string> Received()
    {
        std::vector<std::string> texts;
        for (const Command &c : sim_.Log())
            if (c.Text != "_F")
                texts.push_back(c.Text);
        return texts;
    }

    size_t Polls()
    {
        size_t n = 0;
        for (const Command &c : sim_.Log())
            n += c.Text == "_F" && c.Outcome == "handled";
        return n;
    }

    bool StreamGoesOn()
    {
        const size_t before = Polls();
        return simtest::WaitUntil([&] { return Polls() >= before + 20; }, 20000);
    }

    // A poll handled after text: its exchange has ended and the stream runs.
    bool PolledAfter(const std::string &text)
    {
        return simtest::WaitUntil(
            [&] {
                bool sent = false;
                for (const Command &c : sim_.Log()) {
                    if (c.Text == text)
                        sent = true;
                    else if (sent && c.Text == "_F" && c.Outcome == "handled")
                        return true;
                }
                return false;
            },
            20000);
    }

    simtest::Sim sim_;
    DriverLibrary driver_;
    char home_[MAX_PATH] = {};
    std::string work_;
    HWND owner_ = nullptr;
};

TEST_F(TerminalDialog, EachReplyIsAppendedWithOneLineEndAndBothLengths)
{
    struct Exchange {
        const char *answer;  // armsim's answer to text, as its channel escapes it
        std::string typed;
        std::string shown;   // what the receive box gains
        const char *replyLength;
    } const exchanges[] = {
        // 14 bytes: handed over once 12 have come, by the receiver.
        {"none", "_I", "9600 n 8 1  \r\n", "Length: 14"},
        // Shorter than 12: the watchdog ends the exchange with what arrived.
        {"OK\\r\\n", "hello", "OK\r\n", "Length: 4"},
        {"NOPE", "hello", "NOPE\r\n", "Length: 4"},
        {"none", "zzz", "\r\n", "Length: 0"},
        // Sent as typed: never a format.
        {"ECHO", "%s%n%x%d", "ECHO\r\n", "Length: 4"},
    };
    std::vector<std::string> sent;
    const int32_t result = RunTerminal([&](HWND dialog) {
        EXPECT_EQ(ControlText(dialog, IDC_TERMINAL_RECEIVE_TEXT), "");
        EXPECT_EQ(ControlText(dialog, IDC_TERMINAL_SEND_LENGTH), "");
        std::string box;
        for (const Exchange &e : exchanges) {
            SCOPED_TRACE(e.typed);
            ASSERT_TRUE(sim_.Ok(std::string("set COM1 answer ") + e.answer));
            ASSERT_TRUE(Send(dialog, e.typed));
            box += e.shown;
            EXPECT_TRUE(Shows(dialog, IDC_TERMINAL_RECEIVE_TEXT, box)) << Describe(dialog);
            EXPECT_EQ(ControlText(dialog, IDC_TERMINAL_RECEIVE_LENGTH), e.replyLength);
            EXPECT_EQ(ControlText(dialog, IDC_TERMINAL_SEND_LENGTH), "Length: " + std::to_string(e.typed.size()));
        }
        EXPECT_TRUE(StreamGoesOn()) << "the polls go on between the terminal's exchanges";
        sent = Received();
        ClickButton(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sent, (std::vector<std::string>{"_I", "hello", "hello", "zzz", "%s%n%x%d"}));
}

TEST_F(TerminalDialog, NothingIsSentForAnEmptyCommandOrOneHoldingG)
{
    std::vector<std::string> sent;
    RunTerminal([&](HWND dialog) {
        for (const char *typed : {"", "X_G1", "_G", "_G STATS", "ab_Gcd"}) {
            SCOPED_TRACE(typed);
            ASSERT_TRUE(Send(dialog, typed));
        }
        // The clicks are handled in order: once this one is shown, the
        // others were refused.
        ASSERT_TRUE(Send(dialog, "_I"));
        EXPECT_TRUE(Shows(dialog, IDC_TERMINAL_RECEIVE_TEXT, "9600 n 8 1  \r\n")) << Describe(dialog);
        EXPECT_EQ(ControlText(dialog, IDC_TERMINAL_SEND_LENGTH), "Length: 2");
        sent = Received();
    });
    EXPECT_EQ(sent, std::vector<std::string>{"_I"});
}

TEST_F(TerminalDialog, TheSendBoxTakesWhatIsSentAndNoMore)
{
    const std::string typed(130, 'a');
    std::vector<std::string> sent;
    RunTerminal([&](HWND dialog) {
        HWND edit = GetDlgItem(dialog, IDC_TERMINAL_SEND_TEXT);
        for (char c : typed)
            ASSERT_TRUE(dialogtest::Ask(edit, WM_CHAR, static_cast<unsigned char>(c), 1));
        EXPECT_EQ(ControlText(dialog, IDC_TERMINAL_SEND_TEXT), typed.substr(0, 119));
        ASSERT_TRUE(ClickButton(dialog, IDOK));
        EXPECT_TRUE(Shows(dialog, IDC_TERMINAL_SEND_LENGTH, "Length: 119"));
        EXPECT_TRUE(Shows(dialog, IDC_TERMINAL_RECEIVE_LENGTH, "Length: 0"));
        sent = Received();
    });
    EXPECT_EQ(sent, std::vector<std::string>{typed.substr(0, 119)});
}

TEST_F(TerminalDialog, ClosedWithAReplyPendingItIsNeitherShownNorSentAgain)
{
    // A short answer: the exchange waits for its time-out, and the dialog
    // closes meanwhile by each way out.
    ASSERT_TRUE(sim_.Ok("set COM1 answer OK\\r\\n"));
    struct Way {
        const char *name;
        std::function<void(HWND)> close;
    } const ways[] = {
        {"Close", [](HWND dialog) { ClickButton(dialog, IDCANCEL); }},
        {"Esc", [](HWND dialog) { dialogtest::PressKey(dialog, VK_ESCAPE); }},
        {"close box", [](HWND dialog) { dialogtest::CloseBox(dialog); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        HWND closed = nullptr;
        const int32_t result = RunTerminal([&](HWND dialog) {
            ASSERT_TRUE(Send(dialog, "hello"));
            ASSERT_TRUE(simtest::WaitUntil([&] { return !sim_.Sent("hello").empty(); }, 20000));
            way.close(dialog);
            EXPECT_TRUE(dialogtest::WaitForGone(dialog, kDialogGoneMs));
            closed = dialog;
        });
        EXPECT_EQ(result, 0);
        // The watchdog ends the exchange as the terminal's, once: the
        // command is not repeated in place of the polls.
        EXPECT_TRUE(PolledAfter("hello")) << "the stream never came back after the exchange";
        EXPECT_TRUE(StreamGoesOn());
        EXPECT_EQ(Received(), std::vector<std::string>{"hello"});
        EXPECT_FALSE(IsWindow(closed));
        EXPECT_EQ(dialogtest::FindDialog(kCaption), nullptr);
    }
}

TEST_F(TerminalDialog, HelpCallsTheHostsHelpWithTheDialog)
{
    HWND shown = nullptr;
    RunTerminal([&](HWND dialog) {
        shown = dialog;
        ASSERT_TRUE(ClickButton(dialog, IDHELP));
        EXPECT_TRUE(WaitFor([] { return HelpWindow.load() != nullptr; }, 5000));
        EXPECT_TRUE(IsWindow(dialog)) << "Help leaves the dialog open";
    });
    EXPECT_EQ(HelpWindow.load(), shown);
}

TEST_F(TerminalDialog, AFaultWhileItIsOpenStillGetsItsLogBlocks)
{
    // The first fault's box holds the receiver; meanwhile the watchdog, in
    // terminal mode, ends the next poll with what arrived, another faulty
    // sample: it gets a log block of its own, and no second box.
    ASSERT_TRUE(sim_.Ok("set COM1 version 461"));
    size_t lines = 0;
    int boxes = 0;
    RunTerminal([&](HWND dialog) {
        ASSERT_TRUE(sim_.Ok("set COM1 status info 12"));
        ASSERT_TRUE(sim_.Ok("set COM1 status sample 12"));  // code 3: the off-line question
        HWND box = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (box = dialogtest::FindDialog("ERROR")) != nullptr; }, 8000));
        WaitFor([&] { return (lines = LogLines()) >= 20; }, 12000);
        sim_.Ok("set COM1 status sample 0");
        sim_.Ok("set COM1 status info 0");
        boxes = 0;
        for (HWND w = nullptr; (w = FindWindowExA(nullptr, w, "#32770", "ERROR")) != nullptr;)
            boxes += IsWindowVisible(w) != 0;
        faulttest::AnswerBox(box, IDNO);
        EXPECT_TRUE(faulttest::WaitForBoxGone(box, 3000));
        EXPECT_TRUE(StreamGoesOn());
        EXPECT_TRUE(IsWindow(dialog));
    });
    EXPECT_GE(lines, 20u) << "two blocks of ten lines:\n" << ReadFileBytes("Log.fev");
    EXPECT_EQ(boxes, 1);
}

}  // namespace
