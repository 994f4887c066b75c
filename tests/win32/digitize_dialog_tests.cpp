// The digitize dialogs (opcodes 11 and 12) as a user meets them: this thread
// runs the opcode through CmmSpecific against armsim, a second thread works
// the arm's buttons through armsim's control channel and reads the dialog's
// controls. The tests then check the opcode's result, what armsim received
// and what the driver stored from the calibration's answer.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <ostream>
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

using dialogtest::ControlText;
using dialogtest::WaitFor;
using simtest::Command;

const char kSphereCaption[] = "1\" Sphere Calibration";
const char kHoleCaption[] = "Single Hole Calibration";
const char kFirstPoint[] = "Hit FRONT BUTTON to take first point";
const char kNextPoint[] = "Hit FRONT BUTTON to take next point";
const char kConfirm[] = "Hit BACK BUTTON to confirm or FRONT BUTTON to redigitize last point";
const char kSwivel[] = "Now, swivel the probe 180\xB0, and take the second 10 points";

struct Variant {
    const char *Name;
    int32_t Opcode;
    const char *Caption;
    const char *Overview;
    const char *Step;
    int32_t Bitmap;
};

void PrintTo(const Variant &variant, std::ostream *out)
{
    *out << variant.Name;
}

const Variant kSphere = {
    "Sphere", CMM_DIGITIZE_SPHERE, kSphereCaption,
    "Take 27 points on the 1\" calibration sphere, located at the base of the arm.  Make sure that "
    "you take points evenly distributed about the sphere, as shown.",
    "Take points on the 1\" calibration sphere", IDB_SPHERE_CALIBRATION};
const Variant kHole = {
    "Hole", CMM_DIGITIZE_HOLE, kHoleCaption,
    "Take 20 points with the probe tip securly seated in a hole.  10 points will be taken with the "
    "probe pointing one way, and then 10 more with it pointing 180\xB0 in the opposite direction.",
    "Take the first 10 points.  Rotate the handle of the probe as you take the points.",
    IDB_HOLE_FIRST_SIDE};

// Buttons as armsim holds them and the delivered sample reports them.
enum : int { kBack = 1, kFront = 2, kBoth = 3 };

// The probes dialog's controls that a finished calibration disables on the
// dialog's parent; the test's owner window carries them as children.
const int kHeldDuringCalibration[] = {
    IDC_PROBES_SINGLE_HOLE, IDC_PROBES_SPHERE, IDC_PROBES_ENTER_LENGTH, IDC_PROBES_DIAMETER,
    IDC_PROBES_CALIBRATION_ERROR, IDC_PROBES_POINT, IDC_PROBES_BALL, IDC_PROBES_CUSTOM1,
    IDC_PROBES_CUSTOM2, IDOK, IDHELP, IDC_PROBES_OFFSET_X, IDC_PROBES_OFFSET_Y, IDC_PROBES_OFFSET_Z,
};

// The driver copies every sample here (opcode 5); it outlives each test's
// close.
CmmRequest DeliveryBlock;

struct ProbeTable {
    double Tips[4][3];
    double CalibrationError;
    int32_t CurrentProbe;

    bool operator==(const ProbeTable &other) const
    {
        return std::memcmp(Tips, other.Tips, sizeof Tips) == 0 && CalibrationError == other.CalibrationError &&
               CurrentProbe == other.CurrentProbe;
    }
};

// 144 by 144 pixels as 32-bit RGB: of a bitmap, or when it is null, of a
// device context at x, y.
bool ReadPixels(HDC source, HBITMAP bitmap, int x, int y, std::vector<uint32_t> *pixels)
{
    constexpr int kSide = 144;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kSide;
    info.bmiHeader.biHeight = -kSide;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    pixels->assign(kSide * kSide, 0);
    HDC memory = CreateCompatibleDC(nullptr);
    bool ok = false;
    if (bitmap) {
        ok = GetDIBits(memory, bitmap, 0, kSide, pixels->data(), &info, DIB_RGB_COLORS) == kSide;
    } else {
        void *bits = nullptr;
        HBITMAP copy = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (copy) {
            HGDIOBJ previous = SelectObject(memory, copy);
            ok = BitBlt(memory, 0, 0, kSide, kSide, source, x, y, SRCCOPY) != 0;
            GdiFlush();
            std::memcpy(pixels->data(), bits, pixels->size() * sizeof(uint32_t));
            SelectObject(memory, previous);
            DeleteObject(copy);
        }
    }
    DeleteDC(memory);
    for (uint32_t &pixel : *pixels)
        pixel &= 0xFFFFFF;
    return ok;
}

// The dialog's picture, read back from its window, is the driver's bitmap
// resource of that id pixel for pixel.
bool ShowsBitmap(HWND dialog, int32_t id)
{
    HMODULE driver = GetModuleHandleA(CMMARM_DLL_PATH);
    HBITMAP bitmap = LoadBitmapA(driver, MAKEINTRESOURCEA(id));
    if (!bitmap)
        return false;
    std::vector<uint32_t> expected, shown;
    bool read = ReadPixels(nullptr, bitmap, 0, 0, &expected);
    DeleteObject(bitmap);
    // Where the driver centres it in the picture frame.
    RECT frame = {};
    GetWindowRect(GetDlgItem(dialog, IDC_DIGITIZE_PICTURE), &frame);
    POINT corner = {frame.left, frame.top};
    ScreenToClient(dialog, &corner);
    HDC screen = GetDC(dialog);
    read = read && ReadPixels(screen, nullptr, corner.x + (frame.right - frame.left - 144) / 2,
                              corner.y + (frame.bottom - frame.top - 144) / 2, &shown);
    ReleaseDC(dialog, screen);
    return read && shown == expected;
}

class Digitize : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.Connected());
        ASSERT_TRUE(driver_.Loaded());
        dir_ = MakeTestFolder("digitize");
        DeleteFileA((dir_ + "\\cmmcfg.dat").c_str());
        // armsim lives as long as the program: every test sets the whole
        // scene it relies on.
        for (const char *command :
             {"role COM1 controller", "set COM1 version 461", "set COM1 scale 1", "set COM1 current 0",
              "set COM1 buttons 0", "set COM1 point 0 0 0", "set COM1 probe 0 0 0 152.4",
              "set COM1 probe 1 0 0 158.75", "set COM1 probe 2 25.4 0 127", "set COM1 probe 3 0 25.4 127",
              "set COM1 calerror 0.0012 0", "set COM1 calerror 0.0015 1", "set COM1 calerror 0.0021 2",
              "set COM1 calerror 0.0019 3", "set COM1 calibration 0 0.0012 0 0 0", "log clear"})
            ASSERT_TRUE(sim_.Ok(command)) << command;
        owner_ = CreateWindowExA(0, "STATIC", "digitize host", WS_OVERLAPPEDWINDOW, 600, 400, 300, 200,
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(owner_, nullptr);
        for (int id : kHeldDuringCalibration)
            CreateWindowExA(0, "BUTTON", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, owner_,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    }

    void TearDown() override
    {
        CmmRequest close = {};
        close.Opcode = CMM_CLOSE;
        driver_.Call(&close);
        driver_.Unload();
        if (owner_)
            DestroyWindow(owner_);
        DeleteFileA((dir_ + "\\cmmcfg.dat").c_str());
        RemoveDirectoryA(dir_.c_str());
        sim_.Ok("set COM1 buttons 0");
    }

    // Opcode 1 with the test's window as the host's, then the sample
    // delivery (opcode 5) the presses watch.
    bool Open() { return driver_.Open(owner_, dir_) == 1 && dialogtest::StartDelivery(driver_, DeliveryBlock); }

    bool SelectProbe(int32_t index, double diameter)
    {
        CmmRequest request = {};
        request.SelectProbe.Opcode = CMM_SELECT_PROBE;
        request.SelectProbe.Index = index;
        request.SelectProbe.Diameter = diameter;
        return driver_.Call(&request) == 1;
    }

    ProbeTable Probes()
    {
        CmmRequest request = {};
        request.Opcode = CMM_GET_PROBE_TABLE;
        EXPECT_EQ(driver_.Call(&request), 1);
        ProbeTable table;
        std::memcpy(table.Tips, request.ProbeTable.Tips, sizeof table.Tips);
        table.CalibrationError = request.ProbeTable.CalibrationError;
        table.CurrentProbe = request.ProbeTable.CurrentProbe;
        return table;
    }

    // The buttons of the latest delivered sample.
    static int DeliveredButtons()
    {
        const volatile uint8_t *buttons = DeliveryBlock.Sample.Buttons;
        return (buttons[0] ? kFront : 0) | (buttons[1] ? kBack : 0);
    }

    // Holds buttons down until a sample carrying them has been delivered
    // (the driver delivers it only after the dialog has handled that
    // sample's poke), then lets go until a sample shows them up. The last
    // confirmation's poke ends once the calibration command is out; after
    // it the release is not awaited, as a failed calibration's message box
    // holds the receiver until it is answered.
    bool Press(int buttons, bool last = false)
    {
        constexpr DWORD kBoundMs = 10000;
        const bool down = sim_.Ok("set COM1 buttons " + std::to_string(buttons)) &&
                          WaitFor([&] { return DeliveredButtons() == buttons; }, kBoundMs);
        const bool up = sim_.Ok("set COM1 buttons 0") &&
                        (last || WaitFor([] { return DeliveredButtons() == 0; }, kBoundMs));
        EXPECT_TRUE(down && up) << "press " << buttons;
        return down && up;
    }

    bool Confirm(int points)
    {
        for (int i = 0; i < points; ++i)
            if (!Press(kFront) || !Press(kBack))
                return false;
        return true;
    }

    // Runs the variant's opcode on this thread while user() works its
    // dialog from a second one. A dialog the user left open is cancelled,
    // so that the opcode always returns.
    int32_t RunDialog(const Variant &variant, const std::function<void(HWND)> &user)
    {
        return dialogtest::RunWhileUserWorks([&] { return driver_.Call(variant.Opcode); },
                                             {variant.Caption, 10000, 5000}, user);
    }

    std::vector<Command> Calibrations()
    {
        std::vector<Command> sent;
        for (const Command &c : sim_.Log())
            if (c.Kind == "Sphere" || c.Kind == "Hole")
                sent.push_back(c);
        return sent;
    }

    // The owner's probes controls: all enabled, or all disabled.
    bool HeldControls(bool enabled)
    {
        for (int id : kHeldDuringCalibration)
            if ((IsWindowEnabled(GetDlgItem(owner_, id)) != 0) != enabled)
                return false;
        return true;
    }

    // Samples keep coming into the host's block.
    bool StreamGoesOn() { return dialogtest::SamplesKeepComing(DeliveryBlock, 20, 3000); }

    simtest::Sim sim_;
    DriverLibrary driver_;
    std::string dir_;
    HWND owner_ = nullptr;
};

void ExpectStartTexts(HWND dialog, const Variant &variant)
{
    EXPECT_EQ(ControlText(dialog, IDC_DIGITIZE_OVERVIEW), variant.Overview);
    EXPECT_EQ(ControlText(dialog, IDC_DIGITIZE_STEP), variant.Step);
    EXPECT_EQ(ControlText(dialog, IDC_DIGITIZE_BUTTONS), kFirstPoint);
    EXPECT_EQ(ControlText(dialog, IDC_DIGITIZE_COUNT), "0");
    for (int id = IDC_DIGITIZE_POINT_X; id <= IDC_DIGITIZE_SECOND_Z; ++id)
        EXPECT_EQ(ControlText(dialog, id), "") << id;
}

// --- the buttons, step by step ------------------------------------------------

class Buttons : public Digitize, public ::testing::WithParamInterface<Variant> {};

TEST_P(Buttons, FrontTakesBackConfirmsAndBothActAsFront)
{
    struct Step {
        const char *Point;  // armsim's probe position for this press; null keeps it
        int Buttons;
        const char *Text;  // 1082
        const char *Count;
        const char *X, *Y, *Z;
    } const steps[] = {
        {nullptr, kBack, kNextPoint, "0", "", "", ""},  // nothing pending: nothing counted
        {"12.3456 -1.5 0", kFront, kConfirm, "0", "X:+0012.3456", "Y:-0001.5000", "Z:+0000.0000"},
        {"-250.125 7 1000", kFront, kConfirm, "0", "X:-0250.1250", "Y:+0007.0000", "Z:+1000.0000"},
        {"1 1 1", kBack, kNextPoint, "1", "", "", ""},  // the second point, confirmed once
        {nullptr, kBack, kNextPoint, "1", "", "", ""},
        {"-0.5 0.25 -3", kBoth, kConfirm, "1", "X:-0000.5000", "Y:+0000.2500", "Z:-0003.0000"},
        {nullptr, kBack, kNextPoint, "2", "", "", ""},  // both left a point pending
    };
    const Variant &variant = GetParam();
    ASSERT_TRUE(Open());
    const int32_t result = RunDialog(variant, [&](HWND dialog) {
        ExpectStartTexts(dialog, variant);
        for (const Step &step : steps) {
            SCOPED_TRACE(std::string("point ") + (step.Point ? step.Point : "kept") + ", buttons " +
                         std::to_string(step.Buttons));
            if (step.Point) {
                ASSERT_TRUE(sim_.Ok(std::string("set COM1 point ") + step.Point));
            }
            ASSERT_TRUE(Press(step.Buttons));
            EXPECT_EQ(ControlText(dialog, IDC_DIGITIZE_BUTTONS), step.Text);
            EXPECT_EQ(ControlText(dialog, IDC_DIGITIZE_COUNT), step.Count);
            EXPECT_EQ(ControlText(dialog, IDC_DIGITIZE_POINT_X), step.X);
            EXPECT_EQ(ControlText(dialog, IDC_DIGITIZE_POINT_Y), step.Y);
            EXPECT_EQ(ControlText(dialog, IDC_DIGITIZE_POINT_Z), step.Z);
            for (int id = IDC_DIGITIZE_SECOND_X; id <= IDC_DIGITIZE_SECOND_Z; ++id)
                EXPECT_EQ(ControlText(dialog, id), "") << "never written";
            EXPECT_EQ(ControlText(dialog, IDC_DIGITIZE_STEP), variant.Step);
        }
        EXPECT_TRUE(dialogtest::ClickButton(dialog, IDCANCEL));
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(Calibrations().empty());
}

INSTANTIATE_TEST_SUITE_P(Variants, Buttons, ::testing::Values(kSphere, kHole),
                         [](const ::testing::TestParamInfo<Variant> &info) { return info.param.Name; });

// --- every way out that sends nothing ----------------------------------------

enum class Exit { Ok, Cancel, Escape, CloseBox };

struct WayOut {
    const char *Name;
    Variant Dialog;
    int Confirmed;     // points confirmed first
    bool Pending;      // and one more taken
    Exit By;
    int32_t Result;
};

void PrintTo(const WayOut &way, std::ostream *out)
{
    *out << way.Name;
}

class WaysOut : public Digitize, public ::testing::WithParamInterface<WayOut> {};

TEST_P(WaysOut, EndTheDialogWithoutSendingAnything)
{
    const WayOut &way = GetParam();
    ASSERT_TRUE(Open());
    const int32_t result = RunDialog(way.Dialog, [&](HWND dialog) {
        ExpectStartTexts(dialog, way.Dialog);
        ASSERT_TRUE(Confirm(way.Confirmed));
        if (way.Pending) {
            ASSERT_TRUE(Press(kFront));
        }
        EXPECT_EQ(ControlText(dialog, IDC_DIGITIZE_COUNT), std::to_string(way.Confirmed));
        EXPECT_TRUE(IsWindow(dialog));
        switch (way.By) {
        case Exit::Ok:
            EXPECT_TRUE(dialogtest::ClickButton(dialog, IDOK));
            break;
        case Exit::Cancel:
            EXPECT_TRUE(dialogtest::ClickButton(dialog, IDCANCEL));
            break;
        case Exit::Escape:
            EXPECT_TRUE(dialogtest::PressKey(dialog, VK_ESCAPE));
            break;
        case Exit::CloseBox:
            EXPECT_TRUE(dialogtest::CloseBox(dialog));
            break;
        }
    });
    EXPECT_EQ(result, way.Result);
    EXPECT_TRUE(Calibrations().empty());
    EXPECT_TRUE(HeldControls(true));
}

const WayOut kWaysOut[] = {
    {"SphereOkAtTheStart", kSphere, 0, false, Exit::Ok, 1},
    {"HoleOkWithAPointPending", kHole, 0, true, Exit::Ok, 1},
    {"HoleOkAfterTheSwivel", kHole, 12, false, Exit::Ok, 1},
    {"SphereCancelAfter26Points", kSphere, 26, true, Exit::Cancel, 0},
    {"HoleEscapeWithAPointPending", kHole, 3, true, Exit::Escape, 0},
    {"SphereCloseBox", kSphere, 1, false, Exit::CloseBox, 0},
};

INSTANTIATE_TEST_SUITE_P(Exits, WaysOut, ::testing::ValuesIn(kWaysOut),
                         [](const ::testing::TestParamInfo<WayOut> &info) { return info.param.Name; });

// --- the last point: the command, then the controller's answer ---------------

struct Finish {
    const char *Name;
    Variant Dialog;
    int Version;
    const char *Scale;
    double Diameter;      // of probe 1, host units, made current first
    const char *Outcome;  // armsim's calibration: STATUS ERROR X Y Z
    const char *Command;  // what goes out
    // What opcode 4 shows for probe 1 afterwards, or the fault's text when
    // the calibration failed and nothing is stored.
    double Error, Tip[3];
    const char *BoxText;
};

void PrintTo(const Finish &finish, std::ostream *out)
{
    *out << finish.Name;
}

class Finishes : public Digitize, public ::testing::WithParamInterface<Finish> {};

TEST_P(Finishes, SendTheCommandAndStoreTheAnswer)
{
    const Finish &c = GetParam();
    ASSERT_TRUE(sim_.Ok("set COM1 version " + std::to_string(c.Version)));
    ASSERT_TRUE(sim_.Ok(std::string("set COM1 scale ") + c.Scale));
    ASSERT_TRUE(sim_.Ok(std::string("set COM1 calibration ") + c.Outcome));
    ASSERT_TRUE(Open());
    ASSERT_TRUE(SelectProbe(1, c.Diameter));
    const ProbeTable before = Probes();
    ASSERT_EQ(before.CurrentProbe, 1);
    sim_.Ok("log clear");

    const bool sphere = c.Dialog.Opcode == CMM_DIGITIZE_SPHERE;
    const int32_t result = RunDialog(c.Dialog, [&](HWND dialog) {
        EXPECT_TRUE(WaitFor([&] { return ShowsBitmap(dialog, c.Dialog.Bitmap); }, 3000)) << "the first picture";
        if (!sphere) {
            ASSERT_TRUE(Confirm(10));
            EXPECT_EQ(ControlText(dialog, IDC_DIGITIZE_COUNT), "10");
            EXPECT_EQ(ControlText(dialog, IDC_DIGITIZE_STEP), kSwivel);
            EXPECT_EQ(ControlText(dialog, IDC_DIGITIZE_BUTTONS), kNextPoint);
            EXPECT_TRUE(WaitFor([&] { return ShowsBitmap(dialog, IDB_HOLE_SWIVELLED); }, 3000))
                << "the swivelled picture";
            EXPECT_TRUE(Calibrations().empty()) << "sent at ten points";
        }
        ASSERT_TRUE(Confirm(sphere ? 26 : 9));
        EXPECT_TRUE(IsWindow(dialog));
        EXPECT_TRUE(Calibrations().empty()) << "sent a point early";
        ASSERT_TRUE(Press(kFront));
        ASSERT_TRUE(Press(kBack, true));
    });
    EXPECT_EQ(result, 1);
    std::vector<Command> sent = Calibrations();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Text, c.Command);
    EXPECT_EQ(sent[0].Outcome, "handled");
    EXPECT_TRUE(HeldControls(false)) << "the probes controls wait for the answer";

    ProbeTable after = before;
    if (c.BoxText) {
        HWND box = faulttest::WaitForBox(8000);
        ASSERT_NE(box, nullptr) << "no fault shown";
        const faulttest::SeenBox seen = faulttest::ReadBox(box);
        EXPECT_EQ(seen.Caption, "ERROR");
        EXPECT_EQ(seen.Text, c.BoxText);
        faulttest::AnswerBox(box, IDOK);
        EXPECT_TRUE(faulttest::WaitForBoxGone(box, 3000));
        after = Probes();
    } else {
        EXPECT_TRUE(WaitFor(
            [&] {
                after = Probes();
                return !(after == before);
            },
            8000))
            << "nothing stored";
    }
    EXPECT_NEAR(after.CalibrationError, c.BoxText ? before.CalibrationError : c.Error, 1e-6);
    for (int probe = 0; probe < 4; ++probe)
        for (int axis = 0; axis < 3; ++axis) {
            const double expected = probe == 1 && !c.BoxText ? c.Tip[axis] : before.Tips[probe][axis];
            EXPECT_NEAR(after.Tips[probe][axis], expected, 1e-4) << "probe " << probe << " axis " << axis;
        }
    EXPECT_EQ(after.CurrentProbe, 1);
    EXPECT_TRUE(StreamGoesOn());
}

// armsim reports in base units for versions 300 to 399: an outcome of
// 0.03048 25.4 50.8 76.2 at scale 25.4 goes over the wire as 0.0012 1 2 3.
const Finish kFinishes[] = {
    {"SphereInInches", kSphere, 461, "1", 0.25, "0 0.0021 1.5 -2.25 3.125", "_B00.6250", 0.0021,
     {1.5, -2.25, 3.125}, nullptr},
    {"SphereInMillimetresAsReceived", kSphere, 400, "25.4", 6.35, "0 0.0012 1 2 3", "_B15.8750", 0.0012,
     {1, 2, 3}, nullptr},
    {"HoleScaledFromBaseUnits", kHole, 350, "25.4", 6.35, "0 0.03048 25.4 50.8 76.2", "_W", 0.03048,
     {25.4, 50.8, 76.2}, nullptr},
    {"HoleFailedKeepsTheProbe", kHole, 461, "1", 0.25, "56 0.5 9 9 9", "_W", 0, {0, 0, 0},
     "Not enough points for this command\n\nCode:14  Subcode:0"},
};

INSTANTIATE_TEST_SUITE_P(Commands, Finishes, ::testing::ValuesIn(kFinishes),
                         [](const ::testing::TestParamInfo<Finish> &info) { return info.param.Name; });

}  // namespace
