// White-box tests of start-up, shutdown and the settings file: they link
// the driver's objects and look at the module state a host cannot see.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arm/arm.h"
#include "arm/beeper.h"
#include "arm/settings.h"
#include "dialogs/statistics.h"
#include "driver/driver.h"
#include "driver/opcodes.h"
#include "link/link.h"
#include "tests/win32/support.h"

namespace {

// The settings record in force against the bytes of an image of it.
bool InForceEquals(const void *image)
{
    // The comparison takes in padding and fields without a meaning, so whoever builds an expected
    // record has to zero or fill its whole size first. The image must hold at least
    // sizeof(DriverSettings) bytes.
    const DriverSettings now = SettingsInForce();
    return std::memcmp(&now, image, sizeof now) == 0;
}

bool Signalled(HANDLE event)
{
    // A timeout of 0 only asks for the state and returns at once. A null or closed handle gives
    // WAIT_FAILED, which reads as "not signalled" here, so callers check for null first.
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

bool IsOpenHandle(HANDLE handle)
{
    // The flags are of no interest; the call simply fails for a value that is no open handle.
    // Windows may hand a closed value out again, so ask before new handles are made.
    DWORD flags;
    return GetHandleInformation(handle, &flags) != 0;
}

// Attaches before each test and detaches after it, so each one starts from the state an attach
// leaves. Tests may detach by themselves, because the detach in TearDown then finds the variables
// empty.
class AttachedDriver : public ::testing::Test {
protected:
    void SetUp() override { DriverAttach(GetModuleHandleA(nullptr)); }
    void TearDown() override
    {
        DriverDetach();
        CreateDriverEvent = defaultFactory_;
    }

    // Initialised when the fixture is constructed, before SetUp and the test body, so it holds the
    // factory that was in force before a test puts in its own.
    EventFactory defaultFactory_ = CreateDriverEvent;
};

TEST_F(AttachedDriver, AttachLeavesDefaultsAndOnlyPortFreeSignalled)
{
    // These are assertions because Signalled answers false for a null handle: without them the
    // EXPECT_FALSE lines below would pass for an event that was never created.
    ASSERT_NE(PortFreeEvent.load(), nullptr);
    ASSERT_NE(InfoReadyEvent.load(), nullptr);
    ASSERT_NE(GetSampleReadyEvent(), nullptr);
    ASSERT_NE(StatsEvent.load(), nullptr);
    ASSERT_NE(ReadOverlapped.hEvent, nullptr);
    ASSERT_NE(WriteOverlapped.hEvent, nullptr);
    EXPECT_TRUE(Signalled(PortFreeEvent));
    EXPECT_FALSE(Signalled(InfoReadyEvent));
    EXPECT_FALSE(Signalled(GetSampleReadyEvent()));
    EXPECT_FALSE(Signalled(StatsEvent));
    EXPECT_FALSE(Signalled(ReadOverlapped.hEvent));
    EXPECT_FALSE(Signalled(WriteOverlapped.hEvent));

    EXPECT_EQ(ThreadsRunning, 1);
    EXPECT_EQ(DeliveryMode, kDeliveryNone);
    EXPECT_EQ(ReplyTimeout(), 1000u);
    EXPECT_EQ(PortNumber, 1);
    EXPECT_EQ(PortHandle.load(), nullptr);
    EXPECT_EQ(PortOpen, 0);
    EXPECT_EQ(ReceiverThread.load(), nullptr);
    EXPECT_EQ(WatchdogThread.load(), nullptr);
    EXPECT_EQ(ReceiverThreadId, 0u);
    EXPECT_EQ(WatchdogThreadId, 0u);
    EXPECT_EQ(HostBusy, 0);
    EXPECT_EQ(OwnerWindow.load(), nullptr);
    EXPECT_EQ(ConfigDirectory[0], '\0');
    EXPECT_EQ(ArmModelNumber, 1);
    EXPECT_EQ(AxisClass, 2);
    EXPECT_EQ(ReadArmInfo().UnitScale, 1.0f);
    EXPECT_EQ(Beeper.Lowest, 0);
    EXPECT_EQ(Beeper.Highest, 31);

    DriverSettings expected;
    // Zeroing first matters for the byte comparison. It also states that the fields not set below
    // are 0 by default, RecordLength among them: the 88 of a saved file is not there yet.
    std::memset(&expected, 0, sizeof expected);
    expected.FrontTone = 300;
    expected.BackTone = 600;
    expected.MouseSpeed = 500;
    expected.BaudRate = 9600;
    expected.Parity = 'n';
    expected.DataBits = 8;
    expected.StopBits = 1;
    EXPECT_TRUE(InForceEquals(&expected));
}

// Creation fails at the n-th event; the handles made before it are closed.
std::vector<HANDLE> g_created;
// Counts from 1: with 3, two events are created and the third call answers null.
int g_failAt;

HANDLE FailingFactory(BOOL signalled)
{
    // The failed attempt is recorded as a null entry, so the size of g_created is the number of
    // calls made. With g_failAt 3 it ends at 3 if the caller stops there; a caller that went on
    // would get real events again and push the size to 4 or more.
    if (static_cast<int>(g_created.size()) + 1 == g_failAt) {
        g_created.push_back(nullptr);
        return nullptr;
    }
    HANDLE event = CreateEventA(nullptr, TRUE, signalled, nullptr);
    g_created.push_back(event);
    return event;
}

TEST_F(AttachedDriver, CreateEventsReleasesEverythingWhenOneOfTheFirstFiveFails)
{
    DriverDetach();
    // Rounds 1 to 5 lose an event the driver cannot do without. In round 6 the first five succeed
    // and the sixth, the statistics event, fails.
    for (g_failAt = 1; g_failAt <= 6; ++g_failAt) {
        SCOPED_TRACE(g_failAt);
        g_created.clear();
        SetDefaults();
        CreateDriverEvent = FailingFactory;
        int32_t result = CreateEvents();
        // Put back before the checks, so that nothing after this round's CreateEvents runs with
        // the failing factory.
        CreateDriverEvent = defaultFactory_;
        // Losing only StatsEvent still counts as success, so code that uses this event has to cope
        // with null. The detach closes the other five.
        if (g_failAt == 6) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(StatsEvent.load(), nullptr);
            EXPECT_NE(PortFreeEvent.load(), nullptr);
            DriverDetach();
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(ReadOverlapped.hEvent, nullptr);
        EXPECT_EQ(WriteOverlapped.hEvent, nullptr);
        EXPECT_EQ(PortFreeEvent.load(), nullptr);
        EXPECT_EQ(InfoReadyEvent.load(), nullptr);
        EXPECT_EQ(GetSampleReadyEvent(), nullptr);
        EXPECT_EQ(static_cast<int>(g_created.size()), g_failAt) << "stops at the failure";
        for (HANDLE event : g_created)
            EXPECT_FALSE(event && IsOpenHandle(event));
    }
    // Gives TearDown a normally set up driver to detach, whatever the last round left.
    SetDefaults();
    CreateEvents();
}

TEST_F(AttachedDriver, DetachClosesEverySixEventsAndClearsTheirVariables)
{
    // The values are copied because the detach sets the variables to null, and the check needs the
    // old values to ask whether they were closed.
    HANDLE events[] = {ReadOverlapped.hEvent, WriteOverlapped.hEvent, PortFreeEvent,
                       InfoReadyEvent, GetSampleReadyEvent(), StatsEvent};
    OwnerWindow = GetDesktopWindow();
    // How long it takes with no thread to wait for is link_bench's figure.
    DriverDetach();
    for (HANDLE event : events)
        EXPECT_FALSE(IsOpenHandle(event));
    EXPECT_EQ(ReadOverlapped.hEvent, nullptr);
    EXPECT_EQ(WriteOverlapped.hEvent, nullptr);
    EXPECT_EQ(PortFreeEvent.load(), nullptr);
    EXPECT_EQ(InfoReadyEvent.load(), nullptr);
    EXPECT_EQ(GetSampleReadyEvent(), nullptr);
    EXPECT_EQ(StatsEvent.load(), nullptr);
    EXPECT_EQ(OwnerWindow.load(), nullptr);
    DriverDetach();  // a second detach skips the empty variables
}

TEST_F(AttachedDriver, DetachWaitsAboutOneSecondForAThreadThatDoesNotEnd)
{
    // No thread exists; the non-zero id alone makes the detach wait, which shows that it watches
    // the id and not a thread handle.
    ReceiverThreadId = 1234;  // a thread that never clears its id
    DWORD start = GetTickCount();
    DriverDetach();
    // The bound is 900 and not 1000 because GetTickCount moves in steps of some 10 to 16 ms. The
    // unsigned subtraction stays right when the counter wraps.
    EXPECT_GE(GetTickCount() - start, 900u);
    // Without this the detach in TearDown would wait out its second as well.
    ReceiverThreadId = 0;
}

// Adds a folder and the path of the settings file in it to the attached driver. The file is
// deleted in SetUp, so a test that wants one writes it, and the missing-file test can rely on
// there being none.
class SettingsFile : public AttachedDriver {
protected:
    void SetUp() override
    {
        AttachedDriver::SetUp();
        dir_ = MakeTestFolder("settings");
        path_ = dir_ + "\\cmmcfg.dat";
        DeleteFileA(path_.c_str());
    }

    // Builds file content: word0 in the machine's byte order, then the fill up to size. The size
    // must be at least 4, or the copy would run past the string.
    static std::string Record(int32_t word0, size_t size, char fill)
    {
        std::string bytes(size, fill);
        std::memcpy(&bytes[0], &word0, sizeof word0);
        return bytes;
    }

    std::string dir_, path_;
};

TEST_F(SettingsFile, RefusedContentLeavesTheSettingsAsTheyWere)
{
    // Each case breaks one rule: 87 bytes carry the right word 0 but are one short, 100 in word 0
    // comes with the right size, and the empty file has neither.
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"87 bytes", Record(88, 87, '\x11')},
        {"word 0 of 100", Record(100, 88, '\x11')},
        {"empty", std::string()},
    };
    const DriverSettings before = SettingsInForce();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(path_, c.bytes));
        // The answer is 1 although the content is refused: it tells that a file was there, not
        // that its settings were taken. Only the unchanged record shows the refusal.
        EXPECT_EQ(LoadSettings(dir_.c_str()), 1);
        EXPECT_TRUE(InForceEquals(&before));
    }
}

TEST_F(SettingsFile, MissingFileAnswersZero)
{
    const DriverSettings before = SettingsInForce();
    EXPECT_EQ(LoadSettings(dir_.c_str()), 0);
    EXPECT_TRUE(InForceEquals(&before));
}

TEST_F(SettingsFile, LongerFileIsTakenByItsFirst88Bytes)
{
    // Word 0 says 88 while the file has 100 bytes. The last 12 are ignored, and InForceEquals does
    // not look at them either.
    std::string bytes = Record(88, 100, '\x22');
    ASSERT_TRUE(WriteFileBytes(path_, bytes));
    EXPECT_EQ(LoadSettings(dir_.c_str()), 1);
    EXPECT_TRUE(InForceEquals(bytes.data()));
}

TEST_F(SettingsFile, SaveAndLoadGiveBackEveryByte)
{
    // Every byte distinct, including the bytes the driver never interprets:
    // the upper bytes of words 7 and 16, and word 9.
    unsigned char image[88];
    // The values run from 0x80 to 0xD7 (0x80 + 87), so none repeats and none overflows a byte. The
    // first four are then replaced by the length, 88.
    for (size_t i = 0; i < sizeof image; ++i)
        image[i] = static_cast<unsigned char>(0x80 + i);
    int32_t length = 88;
    std::memcpy(image, &length, sizeof length);
    DriverSettings record;
    std::memcpy(&record, image, sizeof image);
    record.RecordLength = 0;  // a save always writes 88
    UseSettings(record);

    ASSERT_EQ(SaveSettings(dir_.c_str()), 1);
    EXPECT_EQ(ReadFileBytes(path_), std::string(reinterpret_cast<char *>(image), sizeof image));

    // Wipes the record in force, so the bytes compared below can only have come from the file.
    SetDefaults();
    ASSERT_EQ(LoadSettings(dir_.c_str()), 1);
    EXPECT_TRUE(InForceEquals(image));
}

TEST_F(SettingsFile, SaveIntoAMissingFolderAnswersZero)
{
    EXPECT_EQ(SaveSettings((dir_ + "\\absent").c_str()), 0);
}

// A save that fails anywhere leaves the previous file as it was, leaves no
// new file behind and answers 0.
BOOL WINAPI ShortWrite(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written, LPOVERLAPPED)
{
    // Goes through Win32Files and not Files, whose WriteFile entry is this very function during
    // the test. The call succeeds with half the bytes, 44 of an 88-byte write, so only the count
    // in written gives the failure away.
    return Win32Files.WriteFile(file, bytes, size / 2, written, nullptr);  // a disk that fills
}
BOOL WINAPI FailingWrite(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED)
{
    *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}
BOOL WINAPI FailingFlush(HANDLE)
{
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
}
BOOL WINAPI FailingMove(LPCSTR, LPCSTR, DWORD)
{
    // By this time the new file is complete, so this case checks that it is removed again when it
    // cannot take the old one's place.
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}
HANDLE WINAPI FailingCreate(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

TEST_F(SettingsFile, AFailedSaveLeavesThePreviousFileWhole)
{
    // Each lambda captures nothing, so it converts to a plain function pointer, and it replaces a
    // single entry of the call table; the other calls stay real.
    struct Case {
        const char *what;
        void (*fail)(FileCalls &);
    } const cases[] = {
        {"short write", [](FileCalls &f) { f.WriteFile = ShortWrite; }},
        {"failed write", [](FileCalls &f) { f.WriteFile = FailingWrite; }},
        {"failed flush", [](FileCalls &f) { f.FlushFileBuffers = FailingFlush; }},
        {"failed replace", [](FileCalls &f) { f.MoveFileExA = FailingMove; }},
        {"no new file", [](FileCalls &f) { f.CreateFileA = FailingCreate; }},
    };
    const std::string previous = Record(88, 88, '\x33');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(path_, previous));
        // Makes the record differ from the file on disk. Otherwise a save that overwrote the old
        // file could go unnoticed.
        UpdateSettings([](DriverSettings &r) { r.FrontTone = 4321; });
        c.fail(Files);
        const int32_t saved = SaveSettings(dir_.c_str());
        // The real calls come back straight after the save, before anything that can end the test,
        // so no later test inherits a failing one.
        Files = Win32Files;
        EXPECT_EQ(saved, 0);
        EXPECT_EQ(ReadFileBytes(path_), previous);
        EXPECT_EQ(GetFileAttributesA((dir_ + "\\" + kSettingsFreshName).c_str()),
                  INVALID_FILE_ATTRIBUTES);
    }
    // And the same save with the real calls replaces it.
    ASSERT_EQ(SaveSettings(dir_.c_str()), 1);
    const std::string now = ReadFileBytes(path_);
    ASSERT_EQ(now.size(), 88u);
    int32_t front;
    // FrontTone is word 5 of the record, hence byte 5 * 4 = 20.
    std::memcpy(&front, now.data() + 20, sizeof front);
    EXPECT_EQ(front, 4321);
    EXPECT_EQ(GetFileAttributesA((dir_ + "\\" + kSettingsFreshName).c_str()),
              INVALID_FILE_ATTRIBUTES);
}

TEST_F(SettingsFile, DetachSavesIntoTheDirectoryAnOpenGave)
{
    char text[128] = {};
    // The zeroed array supplies the terminator, provided that dir_ is shorter than 128 characters.
    std::memcpy(text, dir_.c_str(), dir_.size());
    TakeConfigDirectory(text);
    UpdateSettings([&](DriverSettings &r) { r.FrontTone = 1234; });
    DriverDetach();
    std::string saved = ReadFileBytes(path_);
    ASSERT_EQ(saved.size(), 88u);
    int32_t word0, word5;
    std::memcpy(&word0, saved.data(), 4);
    std::memcpy(&word5, saved.data() + 20, 4);
    EXPECT_EQ(word0, 88);
    EXPECT_EQ(word5, 1234);
}

TEST_F(SettingsFile, DirectoryTextFillingTheWholeFieldIsNotUsed)
{
    // 128 characters and no terminator: cutting it to 127 would name
    // another folder, "...\settings" becoming "...\setting", say.
    std::string longer = dir_ + "\\";
    while (longer.size() < 128)
        longer += 'd';
    char text[128];
    std::memcpy(text, longer.data(), sizeof text);
    TakeConfigDirectory(text);
    // The text is refused as a whole, and the flag stays 0 along with the empty directory. The
    // same folder in a field with room for its terminator is taken below.
    EXPECT_EQ(ConfigDirectoryGiven, 0);
    EXPECT_EQ(ConfigDirectory[0], '\0');

    char fits[128] = {};
    std::memcpy(fits, dir_.c_str(), dir_.size());
    TakeConfigDirectory(fits);
    EXPECT_EQ(ConfigDirectoryGiven, 1);
    EXPECT_STREQ(ConfigDirectory, dir_.c_str());
}

int g_helpCalls;
HWND g_helpWindow;
// CdeclHelp and StdcallHelp differ only in who removes the argument from the stack in a 32-bit
// build: the caller for the first, the function itself for the second. The driver's call has to
// come out level with both.
void __cdecl CdeclHelp(HWND window)
{
    ++g_helpCalls;
    g_helpWindow = window;
}
void __stdcall StdcallHelp(HWND window)
{
    ++g_helpCalls;
    g_helpWindow = window;
}

TEST_F(AttachedDriver, HelpCallsTheHostFunctionOnceWithNoWindow)
{
    // Hosts declare their help function with either calling convention.
    for (HostNotifyFn help : {reinterpret_cast<HostNotifyFn>(CdeclHelp),
                              reinterpret_cast<HostNotifyFn>(StdcallHelp)}) {
        g_helpCalls = 0;
        // Starts as a real window, so the null found after the call must have been passed by the
        // driver.
        g_helpWindow = GetDesktopWindow();
        HostNotify = help;
        CmmRequest request = {};
        request.Opcode = CMM_HELP;
        volatile int guard = 0x1234;  // a corrupted stack would show here
        EXPECT_EQ(CmmSpecific(&request), 1);
        EXPECT_EQ(guard, 0x1234);
        EXPECT_EQ(g_helpCalls, 1);
        EXPECT_EQ(g_helpWindow, nullptr);
    }
    HostNotify = nullptr;
}

// The trace: silent at load, each level writes its own lines and those
// above it, into the sink a test or a debugger sets.
std::vector<std::string> g_traced;

void CaptureTrace(const char *line)
{
    g_traced.push_back(line);
}

TEST_F(AttachedDriver, TraceCoversTheEntryAndADialogThatCannotBeCreated)
{
    EXPECT_EQ(TraceLevelOn.load(), kTraceOff);
    TraceSinkFn = CaptureTrace;
    // The expected texts are beginnings of lines, in order. The dialog's error line goes on with a
    // reason that depends on the system, so it is not compared in full here.
    struct Case {
        int32_t level;
        std::vector<std::string> expected;
    } const cases[] = {
        {kTraceOff, {}},
        {kTraceError, {"cmmarm dialog: error: PROBES_BOX: cannot be created"}},
        {kTraceFlow,
         {"cmmarm driver: CmmSpecific opcode 25\n", "cmmarm driver: CmmSpecific opcode 25: 1\n",
          "cmmarm driver: CmmSpecific opcode 9\n",
          "cmmarm dialog: error: PROBES_BOX: cannot be created",
          "cmmarm driver: CmmSpecific opcode 9: -1\n", "cmmarm driver: CmmSpecific opcode 7: none, 0\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        g_traced.clear();
        TraceLevelOn = c.level;
        for (int32_t opcode : {int32_t{CMM_INTERFACE_MARK}, int32_t{CMM_PROBES_DIALOG}, int32_t{7}}) {
            CmmRequest request = {};
            request.Opcode = opcode;
            CmmSpecific(&request);
        }
        // Switched off before the assertion, which would otherwise leave the test with tracing
        // still on.
        TraceLevelOn = kTraceOff;
        ASSERT_EQ(g_traced.size(), c.expected.size());
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the line begins with the expected text.
        for (size_t i = 0; i < g_traced.size(); ++i)
            EXPECT_EQ(g_traced[i].rfind(c.expected[i], 0), 0u) << g_traced[i];
    }
    // The dialog's line carries the system's reason.
    g_traced.clear();
    TraceLevelOn = kTraceError;
    CmmRequest request = {};
    request.Opcode = CMM_PROBES_DIALOG;
    CmmSpecific(&request);
    TraceLevelOn = kTraceOff;
    TraceSinkFn = nullptr;
    ASSERT_EQ(g_traced.size(), 1u);
    const size_t reason = g_traced[0].find("created (");
    ASSERT_NE(reason, std::string::npos) << g_traced[0];
    // "created (" has 9 characters, so the number starts at reason + 9. atoi gives 0 for text that
    // is no number, so a positive value shows that an error code was printed.
    EXPECT_GT(std::atoi(g_traced[0].c_str() + reason + 9), 0) << g_traced[0];
}

}  // namespace
