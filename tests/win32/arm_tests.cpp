// White-box tests of the reply handlers of the stream and of the arm
// record: what a sample or `_G` reply does to the module state, the host's
// block and the system's input, without a link around them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "arm/arm.h"
#include "arm/settings.h"
#include "driver/driver.h"
#include "link/link.h"
#include "protocol/replies.h"
#include "tests/win32/hook_support.h"
#include "tests/win32/fault_support.h"
#include "tests/win32/support.h"

namespace {

// Attaches the driver inside the test process, so that tests can call the reply handlers directly
// and look at the module's state between calls. No port is opened here.
class ArmHandlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        DriverAttach(GetModuleHandleA(nullptr));
        // Start delivery is refused while OwnerWindow is null, so the desktop window is put there
        // in place of one given by an open.
        OwnerWindow = GetDesktopWindow();
    }
    void TearDown() override { DriverDetach(); }

    // The handler takes a writable buffer, so the literal is copied into a string that lives for
    // the call.
    static int32_t Sample(const char *text)
    {
        std::string copy = text;
        return OnSampleReply(&copy[0]);
    }

    // The zero time-out makes this a look at the event, not a wait for it.
    static bool SampleReady()
    {
        return WaitForSingleObject(GetSampleReadyEvent(), 0) == WAIT_OBJECT_0;
    }
};

TEST_F(ArmHandlers, SampleReplyFillsTheRecord)
{
    // The nine fields are the status, X, Y, Z, Value4 to Value6, one that is not checked here, and
    // the temperature. Status 3 has both button bits set.
    EXPECT_EQ(Sample("3 1.5 2.5 3.5 10 20 30 0 21.25"), 1);
    EXPECT_EQ(ReadSample().Status, 3u);
    EXPECT_EQ(ReadSample().Flags, uint32_t{CMM_SAMPLE_STORED});
    EXPECT_EQ(ReadSample().Buttons[0], CMM_STATUS_FRONT);
    EXPECT_EQ(ReadSample().Buttons[1], CMM_STATUS_BACK);
    EXPECT_EQ(ReadSample().X, 1.5);
    EXPECT_EQ(ReadSample().Y, 2.5);
    EXPECT_EQ(ReadSample().Z, 3.5);
    EXPECT_EQ(ReadSample().Value4, 10);
    EXPECT_EQ(ReadSample().Value5, 20);
    EXPECT_EQ(ReadSample().Value6, 30);
    EXPECT_EQ(ReadSample().Temperature, 21.25);
    EXPECT_TRUE(SampleReady());
}

TEST_F(ArmHandlers, IncompleteRepliesAreSkippedWhole)
{
    Sample("0 1 2 3 4 5 6 7 8");
    // The complete sample above set the event. It is cleared so that a set event in the loop can
    // only come from a reply that should have been skipped.
    ResetEvent(GetSampleReadyEvent());
    const ArmSample before = ReadSample();
    // These have no fields, four of the nine, nine with a last one that is no number, and plain
    // noise. The handler returns 1 for them too, so its result does not tell whether a sample was
    // stored.
    for (const char *text : {"", "2 9 9 9", "2 9 9 9 9 9 9 9 x", "garbage", "\xFF\xFE"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Sample(text), 1);
        const ArmSample after = ReadSample();
        // Comparing the whole record also catches a reply that was stored in part before its bad
        // field was met.
        EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
        EXPECT_FALSE(SampleReady());
    }
}

// The pressed flags report a change against the previous reply, not the button's level. Status bit
// 1 is the front button and bit 0 the back one. Going from 2 to 3 reports only the back button,
// since the front is already down; going from 3 to 1 is a release and reports nothing.
TEST_F(ArmHandlers, ButtonEdgesAreTakenOncePerPress)
{
    struct Step {
        uint32_t status;
        int front, back;
    } const steps[] = {{0, 0, 0}, {2, 1, 0}, {2, 0, 0}, {0, 0, 0}, {2, 1, 0},
                       {3, 0, 1}, {0, 0, 0}, {3, 1, 1}, {1, 0, 0}};
    for (const Step &step : steps) {
        std::string text = std::to_string(step.status) + " 0 0 0 0 0 0 0 20";
        SCOPED_TRACE(text);
        Sample(text.c_str());
        EXPECT_EQ(FrontPressed, step.front);
        EXPECT_EQ(BackPressed, step.back);
    }
}

// A host that switched the C library to a decimal comma still gets the
// controller's coordinates whole: its replies always write '.'.
TEST_F(ArmHandlers, SampleReplyReadsItsPointUnderTheHostsLocale)
{
    // Must stay in scope through the checks. Under such a locale the C library's own number
    // parsing would stop at the '.', reading "1.5" as 1.
    const DecimalCommaLocale comma;
    if (!comma.Name())
        GTEST_SKIP() << "no locale with a decimal comma here";
    EXPECT_EQ(Sample("0 1.5 -2.25 3.125 10.5 20 30 0 21.25"), 1);
    const ArmSample sample = ReadSample();
    EXPECT_EQ(sample.Flags, uint32_t{CMM_SAMPLE_STORED}) << comma.Name();
    EXPECT_EQ(sample.X, 1.5);
    EXPECT_EQ(sample.Y, -2.25);
    EXPECT_EQ(sample.Z, 3.125);
    EXPECT_EQ(sample.Value4, 10.5);
    EXPECT_EQ(sample.Temperature, 21.25);
}

TEST_F(ArmHandlers, FaultyStatusStillGivesASampleFlaggedOne)
{
    // Has to exist before the reply is handled: status 4 brings up a question, and this answers it
    // with No.
    faulttest::BoxAnswerer answerer(IDNO);
    Sample("4 1 2 3 4 5 6 7 8");
    EXPECT_EQ(answerer.Seen().size(), 1u) << "the fault's question";
    EXPECT_EQ(ReadSample().Status, 4u);
    EXPECT_EQ(ReadSample().Flags, uint32_t{CMM_SAMPLE_STORED});
    EXPECT_TRUE(SampleReady());
}

TEST_F(ArmHandlers, DeliveryCopiesTheRecordIntoTheHostsBlock)
{
    CmmRequest block;
    // The pattern makes bytes that the driver wrote distinguishable from those it left alone.
    std::memset(&block, 0xA5, sizeof block);
    block.Opcode = CMM_START_DELIVERY;
    // The driver keeps the address of this block, so it must outlive delivery. Later samples are
    // copied over it from the first byte on, opcode included.
    ASSERT_EQ(CmmSpecific(&block), 1);
    Sample("2 1.5 2.5 3.5 10 20 30 0 21.25");
    EXPECT_EQ(block.Sample.Reserved0, 0u) << "the opcode word is overwritten";
    EXPECT_EQ(block.Sample.Flags, uint32_t{CMM_SAMPLE_STORED});
    EXPECT_EQ(block.Sample.Z, 3.5);
    // The record has 32 bits for the handle, so the expected value is cut to the same width.
    EXPECT_EQ(block.Sample.SampleEvent,
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetSampleReadyEvent())));
    // The sample record covers bytes 0 to 87, which makes this the first byte after it.
    EXPECT_EQ(block.Bytes[88], 0xA5) << "nothing past the record";

    CmmRequest stop = {};
    stop.Opcode = CMM_STOP_DELIVERY;
    ASSERT_EQ(CmmSpecific(&stop), 1);
    Sample("0 9 9 9 9 9 9 9 9");
    EXPECT_EQ(block.Sample.Z, 3.5);
    EXPECT_TRUE(SampleReady()) << "the event is set without delivery too";
}

// Once opcode 6 has returned the host may free or reuse its block: a copy
// in flight must be over by then, and none may start after it. A delivery
// is held between its read of the block and its copy while another thread
// stops delivery and, as soon as the opcode returns, fills the block.
TEST_F(ArmHandlers, NoCopyReachesTheHostsBlockOnceDeliveryHasStopped)
{
    // The hook below captures nothing, so whatever it uses needs static storage.
    static HANDLE entered, release;
    static std::atomic<int> held;
    entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    held = 0;
    DeliveryCopying = [] {
        // Only the first copy is held. A later one passes straight through, so the sample sent
        // after the stop cannot block this thread.
        if (held.exchange(1) == 0) {
            SetEvent(entered);
            // The bound lets a failed run end instead of hanging in the join.
            WaitForSingleObject(release, 120000);
        }
    };
    static CmmRequest block;
    std::memset(&block, 0, sizeof block);
    block.Opcode = CMM_START_DELIVERY;
    ASSERT_EQ(CmmSpecific(&block), 1);
    std::thread receiver([] { Sample("0 1 2 3 4 5 6 7 8"); });
    // The host thread starts only once the copy is known to be held; otherwise the stop could come
    // before the delivery and prove nothing.
    const bool copyHeld = WaitForSingleObject(entered, 60000) == WAIT_OBJECT_0;
    EXPECT_TRUE(copyHeld) << "the delivery never reached its copy";
    std::atomic<bool> stopped{false};
    std::thread host([&stopped] {
        CmmRequest stop = {};
        stop.Opcode = CMM_STOP_DELIVERY;
        CmmSpecific(&stop);
        std::memset(&block, 0x5A, sizeof block);  // reused at once
        stopped = true;
    });
    // How long opcode 6 is given to return while the copy is held: only a
    // stop that waits for nothing returns within it.
    const DWORD start = GetTickCount();
    // When the stop waits as it must, this loop runs its full 500 ms. The unsigned subtraction
    // stays right when the tick count wraps.
    while (copyHeld && !stopped.load() && GetTickCount() - start < 500)
        Sleep(5);
    EXPECT_FALSE(stopped.load()) << "opcode 6 returned while a copy was in flight";
    // Must come before the joins: the receiver waits for this event, and the host thread waits in
    // opcode 6 for the receiver's copy to finish.
    SetEvent(release);
    receiver.join();
    host.join();
    // A target still remembered after the stop would now get this sample over the 0x5A fill, and
    // the count below would show it.
    Sample("0 9 9 9 9 9 9 9 9");
    // The hook uses both events, so it is removed before their handles are closed.
    DeliveryCopying = nullptr;
    CloseHandle(entered);
    CloseHandle(release);
    size_t written = 0;
    for (uint8_t byte : block.Bytes)
        written += byte != 0x5A;
    EXPECT_EQ(written, 0u) << "bytes copied into the block after opcode 6 returned";
}

TEST_F(ArmHandlers, DeliveryBeforeAnyOpenIsRefused)
{
    // Takes back what SetUp did, leaving the state from before an open.
    OwnerWindow = nullptr;
    CmmRequest block = {};
    block.Opcode = CMM_START_DELIVERY;
    EXPECT_EQ(CmmSpecific(&block), 0);
    Sample("0 9 9 9 9 9 9 9 9");
    // A registered block would have had its opcode word overwritten with 0 by the sample.
    EXPECT_EQ(block.Opcode, CMM_START_DELIVERY);
}

TEST_F(ArmHandlers, AFreedHostBlockEndsTheLinkInsteadOfCrashing)
{
    // Whole pages of its own, so that releasing them makes the address invalid at once. Memory
    // freed to the heap could stay mapped, and the write would go unnoticed.
    void *memory = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(memory, nullptr);
    auto *block = static_cast<CmmRequest *>(memory);
    block->Opcode = CMM_START_DELIVERY;
    ASSERT_EQ(CmmSpecific(block), 1);
    Sample("0 1 2 3 4 5 6 7 8");
    EXPECT_EQ(block->Sample.X, 1);
    ASSERT_TRUE(VirtualFree(memory, 0, MEM_RELEASE));
    Sample("0 1 2 3 4 5 6 7 8");
    // The failed copy must leave nothing that would try the address again: delivery is off, the
    // target is forgotten and no link thread runs.
    EXPECT_EQ(DeliveryMode, kDeliveryNone);
    EXPECT_EQ(DeliveryTarget.load(), nullptr);
    EXPECT_EQ(ThreadsRunning, 0);
}

// The keys that reach the system.
class KeyRecorder {
public:
    KeyRecorder() : recorder_(WH_KEYBOARD_LL, KeyDown) {}
    // The keys typed so far. The hook sees them a while after they were
    // typed, and in order: a mark typed now comes after them all.
    std::vector<DWORD> Downs()
    {
        INPUT mark[2] = {};
        for (INPUT &input : mark) {
            input.type = INPUT_KEYBOARD;
            input.ki.wVk = kMark;
        }
        mark[1].ki.dwFlags = KEYEVENTF_KEYUP;
        // Down and up go in one call, so no other input can come between them.
        EXPECT_EQ(SendInput(2, mark, sizeof(INPUT)), 2u);
        const DWORD start = GetTickCount();
        for (;;) {
            std::vector<DWORD> keys = recorder_.Events();
            // Returns what came before the mark. Until the mark shows up the list may be
            // incomplete, so the loop polls for up to 10 s and then fails with what it has.
            for (size_t i = 0; i < keys.size(); ++i)
                if (keys[i] == kMark)
                    return std::vector<DWORD>(keys.begin(), keys.begin() + i);
            if (GetTickCount() - start > 10000) {
                ADD_FAILURE() << "the hook never saw the mark";
                return keys;
            }
            Sleep(5);
        }
    }

private:
    // Must be a key that no test case types, or Downs would cut its list short.
    static constexpr DWORD kMark = VK_F24;
    static bool KeyDown(WPARAM message, LPARAM data, DWORD *key, bool *swallow)
    {
        // Decided before the message is looked at, so the mark's release is swallowed as well as
        // its press. Only presses are recorded.
        const DWORD code = reinterpret_cast<KBDLLHOOKSTRUCT *>(data)->vkCode;
        *swallow = code == kMark;  // the mark reaches no window
        if (message != WM_KEYDOWN)
            return false;
        *key = code;
        return true;
    }
    InputRecorder<DWORD> recorder_;
};

TEST_F(ArmHandlers, KeyEmulationTypesFrontBeforeBackAndDropsBadCodes)
{
    // 300 is dropped without holding back the valid back key; -1 and 0 both type nothing.
    struct Case {
        int32_t front, back;
        std::vector<DWORD> typed;
    } const cases[] = {
        {65, 66, {65, 66}},
        {300, 65, {65}},
        {-1, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.front);
        CmmRequest keys = {};
        keys.Keys.Opcode = CMM_KEYS_ON;
        keys.Keys.FrontKey = c.front;
        keys.Keys.BackKey = c.back;
        ASSERT_EQ(CmmSpecific(&keys), 1);
        KeyRecorder recorder;
        // Releases both buttons first. The previous case ended with status 3, and without this
        // reply the next 3 would be no new press and type nothing.
        Sample("0 0 0 0 0 0 0 0 0");
        Sample("3 0 0 0 0 0 0 0 0");
        EXPECT_EQ(recorder.Downs(), c.typed);
    }
    CmmRequest off = {};
    off.Opcode = CMM_KEYS_OFF;
    ASSERT_EQ(CmmSpecific(&off), 1);
    KeyRecorder recorder;
    Sample("0 0 0 0 0 0 0 0 0");
    Sample("3 0 0 0 0 0 0 0 0");
    EXPECT_TRUE(recorder.Downs().empty());
}

// Builds a reply with the protocol's own formatter. Each probe value encodes its place, probe plus
// axis tenths, so probe 3, axis 2 holds 3.2 and a swapped index shows.
std::string InfoText(int version, const char *identity, int switchFlags, uint32_t status = 0)
{
    cmm::ArmInfoReport r{};
    r.status = status;
    r.version = version;
    r.identity = identity;
    r.calDate = "2026-12-01";
    r.switchFlags = switchFlags;
    r.unitScale = 2.0;
    for (int p = 0; p < 4; ++p)
        for (int a = 0; a < 3; ++a)
            r.probes[p][a] = p + a / 10.0;
    r.currentProbe = 1;
    r.calError = 0.5;
    char text[400];
    size_t n = cmm::FormatArmInfoReply(r, text, sizeof text);
    return std::string(text, n);
}

// Takes the text by value to give the handler a buffer it may write to.
int32_t Info(std::string text)
{
    return OnArmInfoReply(&text[0]);
}

TEST_F(ArmHandlers, ArmInfoVersionAndSwitchesByVersion)
{
    Info(InfoText(461, "SA08-01-03-01234", 0));
    EXPECT_EQ(ReadArmInfo().ControllerVersion, 461);
    EXPECT_STREQ(ReadArmInfo().Identity, "SA08-01-03-01234");
    EXPECT_STREQ(ReadArmInfo().CalibrationDate, "2026-12-01");
    EXPECT_EQ(ReadArmInfo().UnitScale, 2.0f);
    EXPECT_EQ(ReadArmInfo().CurrentProbe, 1);
    EXPECT_FLOAT_EQ(ReadArmInfo().ProbeTips[3][2], 3.2f);
    EXPECT_TRUE(WaitForSingleObject(InfoReadyEvent, 0) == WAIT_OBJECT_0);

    // 40960 is 0xA000, bits 13 and 15. At version 102 it reads as auxiliary switch and beeps on,
    // end stop warning off.
    Info(InfoText(102, "SA08-01-03-01234", 40960));
    EXPECT_EQ(ReadArmInfo().ControllerVersion, 102);
    EXPECT_EQ(ReadArmInfo().AuxSwitch, 1);
    EXPECT_EQ(ReadArmInfo().EndStopWarning, 0);
    EXPECT_EQ(ReadArmInfo().Beeps, 1);

    // The reply before left this at 0; setting it to 1 lets the next check tell "left alone" from
    // "written as 0".
    UpdateArmInfo([&](ArmInfo &r) { r.EndStopWarning = 1; });
    Info(InfoText(101, "SA08-01-03-01234", 1));
    EXPECT_EQ(ReadArmInfo().ControllerVersion, 101);
    EXPECT_EQ(ReadArmInfo().AuxSwitch, 1);
    EXPECT_EQ(ReadArmInfo().EndStopWarning, 1) << "unchanged below version 102";
    EXPECT_EQ(ReadArmInfo().Beeps, 1);
}

TEST_F(ArmHandlers, ArmModelAndAxisClassFromTheIdentity)
{
    // The model follows the identity's second group, 01 or 05. The leading letters decide the axis
    // class, and of these only U also turns Orientation[2] to 90.
    struct Case {
        const char *identity;
        int model, axisClass;
        double orientation2;
    } const cases[] = {
        {"SA08-01-03-01234", 1, 2, 0.0},
        {"I08-05-03-01234", 5, 2, 0.0},
        {"U08-05-03-01234", 5, 1, 90.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.identity);
        // Put back to 0 for each case, so that a 90 can only come from the reply under test.
        UpdateSettings([&](DriverSettings &r) { r.Orientation[2] = 0.0; });
        Info(InfoText(461, c.identity, 0));
        EXPECT_EQ(ArmModelNumber, c.model);
        EXPECT_EQ(AxisClass, c.axisClass);
        EXPECT_EQ(ReadSettings().Orientation[2], c.orientation2);
    }
}

TEST_F(ArmHandlers, ArmInfoFaultMarksTheFlagsAndStillSignals)
{
    faulttest::BoxAnswerer answerer(IDNO);
    for (uint32_t status : {1u, 0x0Cu}) {
        SCOPED_TRACE(status);
        // Starts from a stored sample, to show that the fault flag is added and the stored flag
        // kept.
        UpdateSample([&](ArmSample &r) { r.Flags = CMM_SAMPLE_STORED; });
        ResetEvent(InfoReadyEvent);
        Info(InfoText(461, "SA08-01-03-01234", 0, status));
        EXPECT_EQ(ReadSample().Status, status);
        EXPECT_EQ(ReadSample().Flags, uint32_t{CMM_SAMPLE_STORED | CMM_SAMPLE_FAULT});
        EXPECT_TRUE(WaitForSingleObject(InfoReadyEvent, 0) == WAIT_OBJECT_0);
        // Seen counts from the start of the test. Status 1 is flagged without a message, so the
        // single box after the second round belongs to 0x0C.
        EXPECT_EQ(answerer.Seen().size(), status == 1u ? 0u : 1u);
    }
}

TEST_F(ArmHandlers, BadArmInfoValuesKeepTheLastGoodOnes)
{
    Info(InfoText(461, "SA08-01-03-01234", 0));
    std::string text = InfoText(461, "SA08-01-03-01234", 0);
    // The unit scale token " 2.0000" and the probe index " 1 ": swap in 0
    // and 7, which readers would divide by and index with.
    size_t scale = text.find(" 2.0");
    ASSERT_NE(scale, std::string::npos);
    // Replaces only the digits "2.0", turning 2.0000 into 0.0000 and keeping the reply's length
    // and its other fields.
    text.replace(scale + 1, 3, "0.0");
    Info(text);
    EXPECT_EQ(ReadArmInfo().UnitScale, 2.0f);

    std::string lines = InfoText(461, "SA08-01-03-01234", 0);
    // The inner find gives the end of the first line, so this is where the second one ends. The
    // search for the probe index runs backwards from there.
    size_t third = lines.find("\r\n", lines.find("\r\n") + 2);
    size_t probe = lines.rfind(" 1 ", third);
    ASSERT_NE(probe, std::string::npos);
    lines.replace(probe + 1, 1, "7");
    Info(lines);
    EXPECT_EQ(ReadArmInfo().CurrentProbe, 1);
}

TEST_F(ArmHandlers, ArmInfoRefreshesAnOpenDialogsWorkingCopies)
{
    // The dialog's window is told; it copies the records on its own thread.
    HWND dialog = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(dialog, nullptr);
    DriverSettings settingsCopy;
    ArmInfo infoCopy;
    std::memset(&settingsCopy, 0x33, sizeof settingsCopy);
    std::memset(&infoCopy, 0x33, sizeof infoCopy);
    ArmInfoListener = dialog;
    Info(InfoText(461, "SA08-01-03-01234", 0));
    ArmInfoListener = nullptr;
    MSG message;
    // Peek does not wait, so the message must already be queued when the handler returns.
    ASSERT_TRUE(PeekMessageA(&message, dialog, kArmInfoArrived, kArmInfoArrived, PM_REMOVE));
    settingsCopy = ReadSettings();
    infoCopy = ReadArmInfo();
    DestroyWindow(dialog);
    const DriverSettings settings = ReadSettings();
    const ArmInfo info = ReadArmInfo();
    EXPECT_EQ(std::memcmp(&settingsCopy, &settings, sizeof settingsCopy), 0);
    EXPECT_EQ(std::memcmp(&infoCopy, &info, sizeof infoCopy), 0);
    EXPECT_STREQ(infoCopy.Identity, "SA08-01-03-01234");
}

TEST_F(ArmHandlers, InformationAndProbeTableOpcodesCopyTheRecord)
{
    Info(InfoText(461, "SA08-01-03-01234", 0));
    // The table hands this 3.0 out as 6.0, with the unit scale at 2.0, while the probe tips come
    // out as stored.
    UpdateSettings([&](DriverSettings &r) { r.ProbeDiameter[2] = 3.0f; });
    CmmRequest info;
    // A field that the opcode fails to fill keeps the pattern and fails its check.
    std::memset(&info, 0xA5, sizeof info);
    info.Opcode = CMM_GET_ARM_INFO;
    ASSERT_EQ(CmmSpecific(&info), 1);
    EXPECT_STREQ(info.ArmInfo.Identity, "SA08-01-03-01234");
    EXPECT_STREQ(info.ArmInfo.CalibrationDate, "2026-12-01");
    EXPECT_EQ(info.ArmInfo.ControllerVersion, 461);
    EXPECT_EQ(info.ArmInfo.UnitScale, 2.0f);

    CmmRequest table;
    std::memset(&table, 0xA5, sizeof table);
    table.Opcode = CMM_GET_PROBE_TABLE;
    ASSERT_EQ(CmmSpecific(&table), 1);
    // The tip went through a float, which holds 3.1 as about 3.0999999; a comparison with the
    // double 3.1 would fail.
    EXPECT_DOUBLE_EQ(table.ProbeTable.Tips[3][1], static_cast<double>(3.1f));
    EXPECT_EQ(table.ProbeTable.Diameters[2], 6.0);
    EXPECT_EQ(table.ProbeTable.Diameters[0], 0.0);
    EXPECT_EQ(table.ProbeTable.CalibrationError, 0.5);
    EXPECT_EQ(table.ProbeTable.CurrentProbe, 1);
}

}  // namespace
