// A calibration's answer while the probes dialog is open: the receiver
// only tells the dialog, which takes the new values into its copy, shows
// them and enables the controls the calibration disabled, on its own
// thread; and a calibration that cannot go out disables nothing.
// White-box: the dialogs run from the DLL's resources with no port, and
// the reply handler and the sample handler's pokes are called as the
// receiver would.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include "arm/arm.h"
#include "dialogs/digitize.h"
#include "dialogs/probes.h"
#include "driver/driver.h"
#include "link/link.h"
#include "resources/ids.h"
#include "tests/win32/dialog_driver.h"

namespace {

using namespace dialogtest;

constexpr int32_t kHeld[] = {IDC_PROBES_SINGLE_HOLE, IDC_PROBES_SPHERE, IDC_PROBES_ENTER_LENGTH,
                             IDC_PROBES_DIAMETER,    IDC_PROBES_CALIBRATION_ERROR, IDC_PROBES_POINT,
                             IDC_PROBES_BALL,        IDC_PROBES_CUSTOM1, IDC_PROBES_CUSTOM2,
                             IDOK,                   IDHELP};

TEST(ProbesDialogCalibration, AnAnswerWhileOpenIsShownAndReenablesTheControls)
{
    DriverAttach(GetModuleHandleA(nullptr));
    HMODULE resources = LoadLibraryExA(CMMARM_DLL_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(resources, nullptr);
    ModuleInstance = resources;
    UpdateArmInfo([](ArmInfo &info) {
        info.CurrentProbe = 1;
        info.ControllerVersion = 461;
        info.CalibrationError = 0.5f;
    });

    std::string seen;
    bool reenabled = false;
    std::thread user([&] {
        HWND dialog = WaitForDialog("Probes", 10000);
        if (!dialog)
            return;
        // As the digitize dialog's finish leaves them.
        for (int32_t id : kHeld)
            EnableWindow(GetDlgItem(dialog, id), FALSE);
        char reply[] = "00000 +0.0012 +1.0000 +2.0000 +3.0000\r\n";
        OnCalibrationReply(reply);
        reenabled = WaitFor([&] { return IsWindowEnabled(GetDlgItem(dialog, IDOK)) != 0; }, 5000);
        for (int32_t id : kHeld)
            reenabled = reenabled && IsWindowEnabled(GetDlgItem(dialog, id));
        seen = ControlText(dialog, IDC_PROBES_OFFSET_X) + " " + ControlText(dialog, IDC_PROBES_OFFSET_Y) +
               " " + ControlText(dialog, IDC_PROBES_OFFSET_Z) + " " +
               ControlText(dialog, IDC_PROBES_CALIBRATION_ERROR);
        ClickButton(dialog, IDOK);
    });
    const int32_t result = RunFrameDialog(nullptr, IDD_PROBES, ProbesDialog);
    user.join();

    EXPECT_EQ(result, 1);
    EXPECT_TRUE(reenabled);
    EXPECT_EQ(seen, "X:+1.0000 Y:+2.0000 Z:+3.0000 0.0012");
    // OK applied the dialog's copy, which took the answer: the record keeps it.
    const ArmInfo info = ReadArmInfo();
    EXPECT_FLOAT_EQ(info.CalibrationError, 0.0012f);
    EXPECT_FLOAT_EQ(info.ProbeTips[1][0], 1.0f);
    EXPECT_FLOAT_EQ(info.ProbeTips[1][2], 3.0f);
    EXPECT_EQ(ProbesWindow.load(), nullptr);

    ModuleInstance = GetModuleHandleA(nullptr);
    FreeLibrary(resources);
    DriverDetach();
}

// The last point confirmed with no port open: nothing can go out, so no
// answer will come to give the probes dialog its controls back. The
// digitize dialog ends as after a cancel and leaves them enabled.
TEST(ProbesDialogCalibration, AFinishThatCannotSendEndsAsACancel)
{
    DriverAttach(GetModuleHandleA(nullptr));
    HMODULE resources = LoadLibraryExA(CMMARM_DLL_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(resources, nullptr);
    ModuleInstance = resources;
    ASSERT_EQ(PortOpen.load(), 0);
    // The probes dialog's controls, as the digitize dialog's owner holds them.
    HWND owner = CreateWindowExA(0, "STATIC", "probes", WS_OVERLAPPEDWINDOW, 600, 400, 300, 200, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    for (int32_t id : kHeld)
        CreateWindowExA(0, "BUTTON", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, owner,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);

    bool poked = true;
    std::thread user([&] {
        HWND dialog = WaitForDialog("Single Hole Calibration", 10000);
        if (!dialog) {
            ADD_FAILURE() << "no digitize dialog came up";
            return;
        }
        // Each point as the sample handler pokes it: FRONT takes, BACK confirms.
        for (int point = 0; point < 20 && poked && IsWindow(dialog); ++point) {
            for (bool front : {true, false}) {
                FrontPressed = front ? 1 : 0;
                BackPressed = front ? 0 : 1;
                poked = poked && Ask(dialog, WM_TIMER, 0, 0);
            }
        }
        FrontPressed = 0;
        BackPressed = 0;
        if (!WaitForGone(dialog, 10000)) {
            ADD_FAILURE() << "the dialog stayed open after the last point\n" << Describe(dialog);
            PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    });
    const int32_t result = RunFrameDialog(owner, IDD_DIGITIZE, HoleDialog);
    user.join();

    EXPECT_TRUE(poked) << "a poke was not answered";
    EXPECT_EQ(result, 0);
    for (int32_t id : kHeld)
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(owner, id))) << "control " << id << " left disabled";
    EXPECT_EQ(DigitizeWindow.load(), nullptr);

    DestroyWindow(owner);
    ModuleInstance = GetModuleHandleA(nullptr);
    FreeLibrary(resources);
    DriverDetach();
}

}  // namespace
