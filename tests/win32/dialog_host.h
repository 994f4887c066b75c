// The host a dialog test plays, shared by the tests that open the driver's
// dialogs through CmmSpecific against armsim: a window of the test as the
// owner, a settings folder of its own, a help function that notes its
// window, the settings file as the driver writes it, and the run of a
// dialog opcode on the test's thread while a second thread works the
// dialog as a user would.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/win32/dialog_driver.h"
#include "tests/win32/support.h"
#include "tests/win32/sim_support.h"
#include "tests/win32/support.h"

namespace dialogtest {

// Opcode 1's help function: notes the window it is called with, then does
// what the test asks of it; a host may open another of the driver's
// dialogs from there, on the dialog's own thread.
inline std::atomic<HWND> HelpWindow;
inline std::function<void()> HelpAction;
inline void __cdecl NoteHelp(HWND window)
{
    HelpWindow = window;
    if (HelpAction)
        HelpAction();
}

// What the settings file holds before a dialog, as the driver writes it
// (88 bytes); the defaults are those of a fresh driver, with diameters
// (controller units) exact in binary, so that every product prints exactly.
struct FileSettings {
    std::array<float, 4> Diameters = {0.0625f, 0.125f, 0.25f, 0.5f};
    int32_t FrontTone = 300;
    int32_t BackTone = 600;
    uint8_t MouseEnabled = 0;
    int32_t Speed = 500;
    uint8_t BackMode = 0;
    uint8_t AxisFlags = 0;
    uint32_t Baud = 9600;
    char Parity = 'n';
    int32_t DataBits = 8;
    int32_t Volume = 1;
};

inline std::string SettingsFile(const FileSettings &f)
{
    int32_t words[kSettingsWords] = {};
    words[kWordRecordLength] = 88;
    std::memcpy(&words[kWordDiameters], f.Diameters.data(), sizeof(float) * 4);
    words[kWordFrontTone] = f.FrontTone;
    words[kWordBackTone] = f.BackTone;
    words[kWordMouseEnabled] = f.MouseEnabled;
    words[kWordMouseSpeed] = f.Speed;
    words[kWordMouseModes] = f.BackMode | (f.AxisFlags << 8);
    words[kWordBaud] = static_cast<int32_t>(f.Baud);
    words[kWordParity] = f.Parity;
    words[kWordDataBits] = f.DataBits;
    words[kWordStopBits] = 1;
    words[kWordVolume] = f.Volume;
    return std::string(reinterpret_cast<const char *>(words), sizeof words);
}

// The file's words; empty when it is not 88 bytes.
inline std::vector<int32_t> FileWords(const std::string &bytes)
{
    if (bytes.size() != 88)
        return {};
    std::vector<int32_t> words(22);
    std::memcpy(words.data(), bytes.data(), 88);
    return words;
}

// Opcode 5 into block, which the samples then fill: true once the first
// has brought the event's handle.
inline bool StartDelivery(const DriverLibrary &driver, CmmRequest &block)
{
    std::memset(&block, 0, sizeof block);
    block.Opcode = CMM_START_DELIVERY;
    if (driver.Call(&block) != 1)
        return false;
    return WaitFor([&] { return block.Sample.SampleEvent != 0; }, 3000);
}

// Samples keep coming into block: count fresh ones, each within boundMs.
inline bool SamplesKeepComing(const CmmRequest &block, int count, DWORD boundMs)
{
    HANDLE ready = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(block.Sample.SampleEvent));
    for (int i = 0; i < count; ++i) {
        ResetEvent(ready);
        if (WaitForSingleObject(ready, boundMs) != WAIT_OBJECT_0)
            return false;
    }
    return true;
}

class DialogHost : public ::testing::Test {
protected:
    using Commands = std::vector<std::string>;

    void SetUp() override
    {
        ASSERT_TRUE(sim_.Connected());
        ASSERT_TRUE(driver_.Loaded());
        dir_ = MakeTestFolder("config");
        owner_ = CreateWindowExA(0, "STATIC", "host", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(owner_, nullptr);
        HelpWindow = nullptr;
    }

    void TearDown() override
    {
        HelpAction = nullptr;
        if (owner_)
            DestroyWindow(owner_);
    }

    // Opcode 1 with the test's window, folder and help function; then opcode
    // 3, which waits for the connection's arm information as a host's first
    // look at the arm does.
    int32_t Open()
    {
        const int32_t opened = driver_.Open(owner_, dir_, &NoteHelp);
        driver_.Call(CMM_GET_ARM_INFO);
        return opened;
    }

    int32_t Call(int32_t opcode) { return driver_.Call(opcode); }

    // An open that leaves the port closed: one that found an arm and was
    // closed by opcode 2, or one that found none.
    void LeaveNoPort(bool arm)
    {
        ASSERT_TRUE(sim_.Ok(arm ? "role COM1 controller" : "role COM1 none"));
        ASSERT_EQ(Open(), arm ? 1 : 0);
        if (arm) {
            ASSERT_EQ(Call(CMM_CLOSE), 1);
        }
    }

    std::string SettingsPath() const { return dir_ + "\\cmmcfg.dat"; }
    void Seed(const FileSettings &settings = {})
    {
        ASSERT_TRUE(WriteFileBytes(SettingsPath(), SettingsFile(settings)));
    }

    // The commands the controller handled, without the polls.
    std::vector<simtest::Command> HandledCommands(const char *port = "COM1")
    {
        std::vector<simtest::Command> handled;
        for (const simtest::Command &c : sim_.Log(port))
            if (c.Outcome == "handled" && c.Text != "_F")
                handled.push_back(c);
        return handled;
    }
    Commands Handled(const char *port = "COM1")
    {
        Commands texts;
        for (const simtest::Command &c : HandledCommands(port))
            texts.push_back(c.Text);
        return texts;
    }

    // Waits, at most boundMs, until the controller has handled count
    // commands besides polls, and returns what it handled.
    Commands AwaitHandled(size_t count, DWORD boundMs)
    {
        Commands sent;
        simtest::WaitUntil([&] { return (sent = Handled()).size() >= count; }, boundMs);
        return sent;
    }

    // The controller handled command, then the `_G` that refreshes the arm
    // information, and nothing else but polls. A `_G` may come again as the
    // link's re-issue of one whose answer it did not collect in time (on a
    // loaded machine).
    void ExpectSentThenRefresh(const std::string &command, DWORD boundMs)
    {
        std::vector<simtest::Command> sent;
        simtest::WaitUntil([&] { return (sent = HandledCommands()).size() >= 2; }, boundMs);
        bool expected = sent.size() >= 2 && sent[0].Text == command;
        for (size_t i = 1; expected && i < sent.size(); ++i)
            expected = sent[i].Text == "_G";
        if (expected)
            return;
        std::string log;
        for (const simtest::Command &c : sent)
            log += "  " + std::to_string(c.AtMs) + " " + c.Text + "\n";
        ADD_FAILURE() << "expected " << command << " then _G; the controller handled, besides polls:\n" << log;
    }

    // The dialog's own `_G` answered within boundMs, a poll after it (the
    // receiver polls once it has handled the answer, which posts the dialog
    // its refresh), and the dialog's thread past that message within
    // drainMs: no later answer undoes what the user does next.
    bool AwaitOpeningAnswer(HWND dialog, DWORD boundMs, DWORD drainMs)
    {
        const bool answered = simtest::WaitUntil(
            [&] {
                bool info = false;
                for (const simtest::Command &c : sim_.Log()) {
                    if (c.Text == "_G" && c.Outcome == "handled")
                        info = true;
                    else if (info && c.Text == "_F")
                        return true;
                }
                return false;
            },
            boundMs);
        return answered && Drain(dialog, drainMs);
    }

    // What the host changes in the settings while a dialog is open, done by
    // its help on the dialog's thread once the user's OK is on its way
    // (okClicked), so that the driver stores it before the dialog takes the
    // click: the mouse switched on (opcode 14), and the controller asked
    // again (opcode 24, which waits for the answer) once it says it is a
    // model arm, whose answer sets that model's orientation.
    void ChangeSettingsOnceOkIsClicked(const std::atomic<bool> &okClicked, DWORD boundMs)
    {
        HelpAction = [this, &okClicked, boundMs] {
            if (!WaitFor([&] { return okClicked.load(); }, boundMs))
                return;
            EXPECT_EQ(Call(CMM_MOUSE_ON), 1);
            EXPECT_TRUE(sim_.Ok("set COM1 identity SA08-05-03-01234"));
            EXPECT_EQ(Call(CMM_SEND_D1), 1);
        };
    }

    // Both changes of ChangeSettingsOnceOkIsClicked, in the file OK saved.
    void ExpectHostsChangesSaved()
    {
        const std::string bytes = ReadFileBytes(SettingsPath());
        ASSERT_EQ(bytes.size(), 88u);
        EXPECT_EQ(static_cast<uint8_t>(bytes[offsetof(DriverSettings, MouseEnabled)]), 1) << "the mouse";
        double orientation = 0;
        std::memcpy(&orientation, bytes.data() + offsetof(DriverSettings, Orientation[2]), sizeof orientation);
        EXPECT_EQ(orientation, 90.0) << "the model's orientation";
        EXPECT_EQ(Call(CMM_MOUSE_OFF), 1);
    }

    // Runs the dialog opcode while user works the dialog (RunWhileUserWorks).
    int32_t RunDialog(int32_t opcode, const UserRun &run, const std::function<void(HWND)> &user)
    {
        return RunWhileUserWorks([&] { return Call(opcode); }, run, user);
    }

    simtest::Sim sim_;
    DriverLibrary driver_;
    std::string dir_;
    HWND owner_ = nullptr;
};

}  // namespace dialogtest
