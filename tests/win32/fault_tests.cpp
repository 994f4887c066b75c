// Controller faults end to end: armsim reports a fault in its status words,
// the driver (loaded as a host loads it) shows its message box on the
// receiver thread, the test reads and answers it, and "Log.fev" in the
// current directory gets the controller's records. Also the string table
// as shipped, and the loader's bounded copy.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "arm/faults.h"
#include "arm/arm.h"
#include "arm/settings.h"
#include "driver/driver.h"
#include "link/link.h"
#include "protocol/formats.h"
#include "tests/win32/fault_support.h"
#include "tests/win32/link_support.h"
#include "tests/win32/support.h"

namespace {

using faulttest::SeenBox;
using linktest::Command;
using linktest::WaitUntil;

// --- the string table as shipped --------------------------------------------

class StringTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loaded as a data file, the DLL gives access to its resources without its entry point
        // being run, so no driver starts up in these tests.
        module_ = LoadLibraryExA(CMMARM_DLL_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override
    {
        // Cleared before the module is freed, so the loader is not left with the handle of a
        // module that is gone.
        ModuleInstance = nullptr;
        FreeLibrary(module_);
    }
    std::wstring Wide(UINT id)
    {
        // The zeroed buffer makes a missing id come back as an empty string, since LoadStringW
        // then copies nothing worth reading.
        wchar_t text[600] = {};
        LoadStringW(module_, id, text, 600);
        return text;
    }
    HMODULE module_ = nullptr;
};

TEST_F(StringTable, HoldsEveryEntryWithItsSignsInWindows1252)
{
    struct Entry {
        UINT id;
        const wchar_t *text;
    } const entries[] = {
        {1, L"Take 27 points on the 1\" calibration sphere, located at the base of the arm.  "
            L"Make sure that you take points evenly distributed about the sphere, as shown."},
        {2, L"Take points on the 1\" calibration sphere"},
        {3, L"Take 20 points with the probe tip securly seated in a hole.  10 points will be taken "
            L"with the probe pointing one way, and then 10 more with it pointing 180\u00B0 in the "
            L"opposite direction."},
        {4, L"Take the first 10 points.  Rotate the handle of the probe as you take the points."},
        {5, L"Now, swivel the probe 180\u00B0, and take the second 10 points"},
        {6, L"X:"}, {7, L"Y:"}, {8, L"Z:"},
        {9, L"1\" Sphere Calibration"},
        {10, L"Single Hole Calibration"},
        {11, L"Enter Probe Length"},
        {12, L"Sampling"},
        {13, L"Stable \u00B13\u00B0C"},
        {14, L"Unstable \u00B13\u00B0C"},
        {15, L"Length"},
        {16, L"Code"}, {17, L"Subcode"}, {18, L"ERROR"}, {19, L"WARNING"}, {20, L"Run OFFLINE?"},
        {30, L"Hit FRONT BUTTON to take next point"},
        {45, L"Hit FRONT BUTTON to take first point"},
        {47, L"Hit BACK BUTTON to confirm or FRONT BUTTON to redigitize last point"},
        {2000, L"Hardware error, transducer #1"},
        {2005, L"Hardware error, transducer #6"},
        {2006, L"Transducer #1 out of calibration"},
        {2011, L"Transducer #6 out of calibration"},
        {2012, L"No transducer voltage"},
        {2013, L"Not enough points for this command"},
        {2014, L"Points are too close together"},
        {2015, L"Temp system not repeatable to 0.1\""},
        {2016, L"No solution for given points"},
        {2017, L"Error saving internal data"},
        {2018, L"Zero or negative diameter given"},
        {2019, L"Serial Number Missmatch!"},
        {2020, L"Not Calibrated; Unusable!"},
        {2021, L"Floating Point Error in controller"},
        {2022, L"Temperature Deviated \u00B15\u00B0C in 5Min"},
        {2023, L"Checksum Error"},
        {2024, L"Error writing to given address"},
        {2025, L"DMA or A/D error"},
        {2026, L"Missing/Invalid external arm data"},
        {2027, L"Error initializing serial port"},
        {2028, L"Error reading internal data"},
        {2029, L"Analog interface initialization error"},
        {2030, L"Hardware error, transducer #7"},
        {2031, L"Transducer #7 out of calibration"},
        {2032, L"Unknown controller error"},
    };
    // Texts are compared to the letter as wide characters, so the code page of the machine plays
    // no part. A string changed in the resource has to be changed here too.
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(Wide(e.id), e.text);
    }
    // The table above lists only the first and last of each run. This covers what lies between:
    // 1999 + i gives 2000 to 2005, and 2005 + i gives 2006 to 2011.
    for (UINT i = 1; i <= 6; ++i) {
        EXPECT_EQ(Wide(1999 + i), L"Hardware error, transducer #" + std::to_wstring(i));
        EXPECT_EQ(Wide(2005 + i), L"Transducer #" + std::to_wstring(i) + L" out of calibration");
    }
    EXPECT_FALSE(Wide(48).empty()) << "the reset question";
    // An id in the gap between 20 and 30 has no text.
    EXPECT_TRUE(Wide(21).empty());
}

TEST_F(StringTable, LoaderCopiesBoundedAndSharesItsBuffer)
{
    ModuleInstance = module_;
    char *first = LoadResString(2022);
    // The literal is split because a hex escape takes in every hex digit that follows: "\xB15" and
    // "\xB0C" would each be read as one character.
    EXPECT_STREQ(first, "Temperature Deviated \xB1" "5\xB0" "C in 5Min");
    EXPECT_EQ(LoadResString(16), first) << "one buffer for every call";
    // The second call has overwritten the text behind the first pointer. A caller that needs two
    // strings at once must copy the first before loading the second.
    EXPECT_STREQ(first, "Code");

    struct Case {
        int32_t size;
        std::string copied;
    } const cases[] = {{40, "Not enough points for this command"}, {6, "Not e"}, {1, ""}, {0, "#"}};
    // The text has 34 characters. Size 40 takes it whole and fills 34 to 39 with zeros, size 6
    // leaves "Not e" and a terminator, size 1 only the terminator, and size 0 touches nothing, so
    // the '#' is still there.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        char destination[48];
        std::memset(destination, '#', sizeof destination);
        destination[sizeof destination - 1] = 0;
        char *returned = LoadResString(2013, destination, c.size);
        // Cutting concerns the copy alone: the returned pointer gives the full text whatever the
        // size.
        EXPECT_STREQ(returned, "Not enough points for this command");
        EXPECT_EQ(std::string(destination, c.copied.size()), c.copied);
        if (c.size > 0) {
            EXPECT_EQ(destination[c.size - 1], '\0');
            for (int32_t i = static_cast<int32_t>(c.copied.size()); i < c.size; ++i)
                EXPECT_EQ(destination[i], '\0') << i;
            EXPECT_EQ(destination[c.size], '#') << "nothing beyond size";
        }
    }
    char destination[8] = "#######";
    // A missing string still empties the destination, so a caller never goes on with what was in
    // it before.
    EXPECT_STREQ(LoadResString(4000, destination, sizeof destination), "");
    EXPECT_EQ(destination[0], '\0');
}

TEST_F(StringTable, ASecondFaultWhileAMessageIsUpIsDropped)
{
    ModuleInstance = module_;
    // ShowControllerError does not return until its box is answered, so it needs a thread of its
    // own here. The status is passed by address, and the variable has to outlive the thread.
    struct Shown {
        static DWORD WINAPI Run(void *status)
        {
            ShowControllerError(nullptr, *static_cast<uint32_t *>(status));
            return 0;
        }
    };
    // A status word holds the button bits in its two lowest bits, the code in the next six and the
    // subcode above them. 0x38 >> 2 is code 14, an error; 0x3C >> 2 is code 15, a warning. The
    // caption therefore tells which fault a box belongs to.
    uint32_t first = 0x38;
    HANDLE thread = CreateThread(nullptr, 0, Shown::Run, &first, 0, nullptr);
    HWND box = faulttest::WaitForBox(20000);
    ASSERT_NE(box, nullptr);
    // The second returns while the first box is still up, and shows nothing.
    uint32_t second = 0x3C;
    HANDLE secondThread = CreateThread(nullptr, 0, Shown::Run, &second, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(secondThread, 20000), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the second fault waited for the first box";
    CloseHandle(secondThread);
    EXPECT_EQ(faulttest::FindBox(), box);
    EXPECT_EQ(faulttest::ReadBox(box).Caption, "ERROR");
    faulttest::AnswerBox(box, IDOK);
    EXPECT_TRUE(faulttest::WaitForBoxGone(box, 10000));
    EXPECT_EQ(WaitForSingleObject(thread, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(thread);

    ShowControllerError(nullptr, 3);  // code 0: nothing, and the flag is clear
    // The next call blocks the test's own thread, so another thread has to answer. It asks for No,
    // but a box without that button gets OK instead.
    faulttest::BoxAnswerer answerer(IDNO);
    ShowControllerError(nullptr, 0x3C);
    // The answerer stores what it read before it presses the button, so the entry is there once
    // ShowControllerError has returned.
    ASSERT_EQ(answerer.Seen().size(), 1u);
    EXPECT_EQ(answerer.Seen()[0].Caption, "WARNING");
}

TEST(FaultMessageIndexOf, EveryCode)
{
    for (int32_t code = 0; code < 64; ++code) {
        SCOPED_TRACE(code);
        // Codes 1 to 28 are their own index, and 59 to 62 follow on as 28 to 31 (59 - 31 = 28).
        // What remains, 29 to 58 and 63, shares index 33, the unknown error.
        int32_t expected = code == 0                  ? 0
                           : code <= 28               ? code
                           : code >= 59 && code <= 62 ? code - 31
                                                      : 33;
        EXPECT_EQ(FaultMessageIndex(code), expected);
    }
}

// --- the driver against armsim ---------------------------------------------

std::string Hex8(uint32_t value)
{
    // The cast matches the l in the format, since uint32_t need not be unsigned long. The digits
    // come out in lower case, as the log writes them.
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(value));
    return text;
}

// Runs the real DLL against armsim, in a folder of its own that is also the current directory,
// because "Log.fev" is written there. The controller starts as version 460, which logs nothing; a
// test that wants the log raises it to 461.
class Faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.Connected());
        ASSERT_TRUE(driver_.Loaded());
        GetCurrentDirectoryA(sizeof home_, home_);
        work_ = MakeTestFolder("faults");
        ASSERT_TRUE(SetCurrentDirectoryA(work_.c_str()));
        DeleteFileA("Log.fev");
        ASSERT_TRUE(sim_.Ok("role COM1 controller"));
        ASSERT_TRUE(sim_.Ok("set COM1 version 460"));
        ASSERT_TRUE(sim_.Ok("set COM1 identity SA08-01-03-01234"));
        ASSERT_TRUE(sim_.Ok("set COM1 caldate 11-30-2026"));
    }

    void TearDown() override
    {
        // The fault goes first. With it still set, the stream could bring up a new box for each
        // one answered below.
        SetFault(0);
        // Five rounds at most, so a box that keeps coming back cannot hold up the whole run. No is
        // pressed because Yes would take the driver off-line.
        for (int i = 0; i < 5; ++i) {
            HWND box = faulttest::FindBox();
            if (!box)
                break;
            faulttest::AnswerBox(box, IDNO);
            faulttest::WaitForBoxGone(box, 3000);
        }
        CmmRequest close = {};
        close.Opcode = CMM_CLOSE;
        driver_.Call(&close);
        driver_.Unload();
        DeleteFileA("Log.fev");
        DeleteFileA("cmmcfg.dat");
        // Windows does not remove a folder that is a process's current directory or that still
        // holds files, so the files are deleted and the directory is changed before the removal.
        SetCurrentDirectoryA(home_);
        RemoveDirectoryA(work_.c_str());
    }

    int32_t Open()
    {
        CmmRequest request = {};
        request.Open.Opcode = CMM_OPEN;
        // The field is 32 bits wide. Windows keeps window handles within 32 significant bits, so
        // nothing is lost in a 64-bit build.
        request.Open.OwnerWindow =
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetDesktopWindow()));
        // At most 127 characters are copied into a zeroed request, which leaves the last byte of
        // the field as terminator.
        std::strncpy(request.Open.ConfigDirectory, work_.c_str(), 127);
        return driver_.Call(&request);
    }

    // The fault in both the samples and the arm information: the driver
    // reports the status of the `_G` it reads after a faulty sample.
    void SetFault(uint32_t status)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on with the failure
        // recorded. Status 0 takes the fault away again.
        const std::string word = std::to_string(status);
        ASSERT_TRUE(sim_.Ok("set COM1 status sample " + word));
        ASSERT_TRUE(sim_.Ok("set COM1 status info " + word));
    }

    size_t Polls()
    {
        // Only polls armsim handled are counted, so one that got some other outcome does not pass
        // for a running stream.
        size_t n = 0;
        for (const Command &c : sim_.Log())
            if (c.Text == "_F" && c.Outcome == "handled")
                ++n;
        return n;
    }

    bool StreamGoesOn()
    {
        const size_t before = Polls();
        // Twenty further polls have to be answered, not just one, because a single poll could
        // already have been under way when the count was taken.
        if (WaitUntil([&] { return Polls() >= before + 20; }, 20000))
            return true;
        std::vector<Command> log = sim_.Log();
        std::string tail;
        // The comparison keeps the unsigned subtraction from wrapping when the log has 30 entries
        // or fewer.
        for (size_t i = log.size() > 30 ? log.size() - 30 : 0; i < log.size(); ++i)
            tail += std::to_string(log[i].AtMs) + " " + log[i].Outcome + " " + log[i].Text + "\n";
        ADD_FAILURE() << "the stream stopped; armsim's log ends:\n" << tail;
        return false;
    }

    // Shows the fault, returns what its box showed and answers it.
    SeenBox Fault(uint32_t status, int answer, const std::function<void()> &whileUp = nullptr)
    {
        // Everything that depends on the box happens before the answer: it is read, whileUp runs,
        // and the fault is cleared. Answered with the fault still set, the next sample would bring
        // up another box.
        SetFault(status);
        HWND box = faulttest::WaitForBox(20000);
        // EXPECT and a plain return, since googletest's ASSERT macros can be used only in
        // functions that return nothing.
        EXPECT_NE(box, nullptr) << "no box for status " << status;
        if (!box)
            return SeenBox{};
        SeenBox seen = faulttest::ReadBox(box);
        if (whileUp)
            whileUp();
        SetFault(0);
        faulttest::AnswerBox(box, answer);
        EXPECT_TRUE(faulttest::WaitForBoxGone(box, 10000));
        return seen;
    }

    // Declared before driver_, so it is destroyed after it and the simulator outlasts the driver
    // that talks to it.
    linktest::Sim sim_;
    DriverLibrary driver_;
    char home_[MAX_PATH] = {};
    std::string work_;
};

TEST_F(Faults, EachCodeShowsItsBoxAndTheStreamGoesOn)
{
    // The numbers in the texts follow from the status: 0x20C is 524, and 524 >> 2 is 131, whose
    // low six bits are 3 (the code) and whose rest is 2 (the subcode). 0x74 gives code 29, which
    // has no message of its own and shows the unknown error.
    struct Case {
        uint32_t status;
        const char *caption;
        std::string text;
        bool question;
    } const cases[] = {
        {0x38, "ERROR", "Not enough points for this command\n\nCode:14  Subcode:0", false},
        {0x3C, "WARNING", "Points are too close together\n\nCode:15  Subcode:0", false},
        {0x5C, "WARNING", "Temperature Deviated \xB1" "5\xB0" "C in 5Min\n\nCode:23  Subcode:0", false},
        {0xEC, "ERROR", "Error initializing serial port\n\nCode:59  Subcode:0\n\nRun OFFLINE?", true},
        {0x20C, "ERROR", "Hardware error, transducer #3\n\nCode:3  Subcode:2\n\nRun OFFLINE?", true},
        {0x74, "ERROR", "Unknown controller error\n\nCode:29  Subcode:0\n\nRun OFFLINE?", true},
    };
    ASSERT_EQ(Open(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        SeenBox seen = Fault(c.status, IDNO);
        EXPECT_EQ(seen.Caption, c.caption);
        EXPECT_EQ(seen.Text, c.text);
        EXPECT_EQ(seen.HasYesNo, c.question);
        if (c.question) {
            EXPECT_EQ(seen.DefaultButton, IDNO) << "No is the default";
        }
        EXPECT_TRUE(StreamGoesOn());
    }
    EXPECT_FALSE(FileExists("Log.fev")) << "version 460 logs nothing";
}

TEST_F(Faults, ButtonBitsAloneAreNoFault)
{
    ASSERT_EQ(Open(), 1);
    // Taken after the open, which reads the arm information itself, so the count below shows only
    // what the button bits caused.
    const size_t infos = sim_.Sent("_G").size();
    SetFault(3);
    // Twenty samples with the button bits: a fault among them would have
    // read the arm record and brought its box up on the receiver thread.
    EXPECT_TRUE(StreamGoesOn());
    EXPECT_EQ(faulttest::FindBox(), nullptr);
    EXPECT_EQ(sim_.Sent("_G").size(), infos) << "no fault log read";
}

TEST_F(Faults, YesTakesTheDriverOffLineUntilTheNextOpen)
{
    ASSERT_EQ(Open(), 1);
    // The ids are collected while the link is up, because after the Yes there would be no threads
    // left to find.
    const std::vector<DWORD> threads = ThreadsStartedIn(GetModuleHandleA("cmmarm.dll"));
    SeenBox seen = Fault(0x0C, IDYES);
    EXPECT_EQ(seen.Text, "Hardware error, transducer #3\n\nCode:3  Subcode:0\n\nRun OFFLINE?");
    // Off-line: the link shuts down and its threads end.
    for (DWORD id : threads)
        ASSERT_TRUE(ThreadEnded(id, 20000)) << "driver thread " << id << " still runs 20 s after the Yes";
    const size_t commands = sim_.Log().size();

    // The next open's search is what the controller hears next. A poll the
    // watchdog wrote just before the shutdown may reach armsim's log only
    // after the threads have ended; nothing else may come in between.
    ASSERT_EQ(Open(), 1);
    const std::vector<Command> log = sim_.Log();
    size_t polls = 0, i = commands;
    // Walks from the end of the off-line period to the search. i stops at "_I", or at the end of
    // the log when no search was sent, which the check after the loop reports.
    for (; i < log.size() && log[i].Text != "_I"; ++i) {
        EXPECT_EQ(log[i].Text, "_F") << "sent while off-line";
        ++polls;
    }
    EXPECT_LT(i, log.size()) << "the open's search";
    EXPECT_LE(polls, 1u) << "polled while off-line";
    EXPECT_TRUE(StreamGoesOn());
}

TEST_F(Faults, AnInfoReplyFaultShowsTheMessageWithoutALog)
{
    ASSERT_TRUE(sim_.Ok("set COM1 version 461"));
    // Only the information reply carries the fault and the samples stay clean, so the box can come
    // from no other path than the reading of that reply.
    ASSERT_TRUE(sim_.Ok("set COM1 status info 56"));  // code 14
    ASSERT_EQ(Open(), 1);
    HWND box = faulttest::WaitForBox(20000);
    ASSERT_NE(box, nullptr);
    SeenBox seen = faulttest::ReadBox(box);
    EXPECT_EQ(seen.Caption, "ERROR");
    EXPECT_EQ(seen.Text, "Not enough points for this command\n\nCode:14  Subcode:0");
    SetFault(0);
    faulttest::AnswerBox(box, IDOK);
    EXPECT_TRUE(faulttest::WaitForBoxGone(box, 10000));
    EXPECT_TRUE(StreamGoesOn());
    // Version 461 would log a fault found in a sample. That nothing was asked for shows that the
    // version is not what kept the log away.
    EXPECT_TRUE(sim_.Sent("_Y1").empty());
    EXPECT_FALSE(FileExists("Log.fev"));
}

// The STAMP line for any second between two readings of the clock.
bool StampMatches(const std::string &line, const SYSTEMTIME &before, const SYSTEMTIME &after,
                  const std::string &rest)
{
    FILETIME from, to;
    SystemTimeToFileTime(&before, &from);
    SystemTimeToFileTime(&after, &to);
    ULARGE_INTEGER t, end;
    t.LowPart = from.dwLowDateTime;
    t.HighPart = from.dwHighDateTime;
    end.LowPart = to.dwLowDateTime;
    end.HighPart = to.dwHighDateTime;
    // File times count in units of 100 ns, so 10,000,000 make a second. Rounding down to the full
    // second is needed because the stamp has no fraction: a start at 12:00:05.7 must also try
    // 12:00:05.
    t.QuadPart -= t.QuadPart % 10000000;
    // Tries each second in the span, so the test does not depend on how long the fault took. Both
    // ends come from GetSystemTime, so the stamp is expected in UTC.
    for (; t.QuadPart <= end.QuadPart; t.QuadPart += 10000000) {
        FILETIME f = {t.LowPart, t.HighPart};
        SYSTEMTIME s;
        FileTimeToSystemTime(&f, &s);
        char stamp[128];
        std::snprintf(stamp, sizeof stamp,
                      "STAMP: BY: Quillmark 3.01, DATE: %02d-%02d-%04d, TIME: %02d:%02d:%02d, ",
                      s.wMonth, s.wDay, s.wYear, s.wHour, s.wMinute, s.wSecond);
        if (line == stamp + rest)
            return true;
    }
    return false;
}

std::vector<std::string> Lines(const std::string &bytes)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < bytes.size()) {
        // A line break at the very end adds no empty entry, but a blank line does: "a\r\n\r\n"
        // gives "a" and "". This is why a block counts its closing blank line and comes to ten.
        size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(at));
            break;
        }
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

TEST_F(Faults, LogGetsOneBlockPerFaultAboveVersion460)
{
    const std::string first = "E12 AXIS 3 ENCODER COUNT LOST";
    // Longer than the 61 characters a log line has room for, to show the cut; the first record is
    // shorter, to show the padding.
    const std::string longer(70, 'L');
    ASSERT_TRUE(sim_.Ok("set COM1 errors add " + first));
    ASSERT_TRUE(sim_.Ok("set COM1 errors add " + longer));
    ASSERT_TRUE(sim_.Ok("set COM1 counters 0 2 3 4 5 6 0 8 0xABCDEF01"));
    ASSERT_TRUE(sim_.Ok("set COM1 status stats 17"));
    ASSERT_EQ(Open(), 1);

    Fault(0x10, IDNO);  // code 4, version 460
    EXPECT_TRUE(StreamGoesOn());
    EXPECT_FALSE(FileExists("Log.fev"));
    EXPECT_TRUE(sim_.Sent("_Y1").empty());

    // The driver is not opened again. It learns of the new version from the "_G" it reads when the
    // next fault arrives.
    ASSERT_TRUE(sim_.Ok("set COM1 version 461"));
    SYSTEMTIME before, after;
    // The two readings enclose the whole fault, so the stamp must lie between them.
    GetSystemTime(&before);
    Fault(0x10, IDNO);
    GetSystemTime(&after);
    EXPECT_TRUE(StreamGoesOn());

    // Counter 1 counts the polls answered before the statistics query.
    uint32_t polls = 0;
    // Counter 1 starts at 0 before the open, so the polls are counted from the beginning of the
    // log. Those after the query came too late to be in its answer.
    for (const Command &c : sim_.Log()) {
        if (c.Text == "_G STATS")
            break;
        if (c.Text == "_F" && c.Outcome == "handled")
            ++polls;
    }
    auto error = [](const std::string &record) {
        // Padding with 61 blanks and then cutting to 61 treats short and long records alike, so
        // each line has 7 + 61 = 68 characters.
        return "ERROR: " + (record + std::string(61, ' ')).substr(0, 61);
    };
    const std::string end = "END OF ERROR HISTORY";
    // The log asks for seven records whatever the history holds. With two records and the end mark
    // the history starts over after three, so seven reads give two full rounds and the first
    // record again.
    const std::vector<std::string> expected = {
        "",  // the stamp, checked below
        error(first), error(longer), error(end), error(first), error(longer), error(end),
        error(first),
        "STATS: " + Hex8(polls) + " 00000002 00000003 00000004 00000005 00000006 00000000 "
                                  "00000008 abcdef01",
        "",
    };
    std::string bytes = ReadFileBytes("Log.fev");
    std::vector<std::string> lines = Lines(bytes);
    ASSERT_EQ(lines.size(), expected.size()) << bytes;
    // One line break ends the STATS line and the other is the blank line that closes the block.
    EXPECT_EQ(bytes.substr(bytes.size() - 4), "\r\n\r\n");
    EXPECT_TRUE(StampMatches(lines[0], before, after,
                             "ARM: SA08-01-03-01234, CALIBRATED: 11-30-2026, VERSION: 461"))
        << lines[0];
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << i;
    EXPECT_EQ(error(longer).size(), 7u + 61u);
}

TEST_F(Faults, NoGoesOnWithAFreshPollNotWithAnAnswerMadeWhileTheBoxWasUp)
{
    // While the box is up the watchdog re-issues the poll, and the answer
    // it gets still carries the fault. Handled after the No, that answer
    // would read the log a second time and stand the stream still as long.
    ASSERT_TRUE(sim_.Ok("set COM1 version 461"));
    ASSERT_TRUE(sim_.Ok("set COM1 errors add E01 OVERTRAVEL"));
    ASSERT_EQ(Open(), 1);
    // Counted after the open, so that the single reading expected at the end is the fault's own.
    const size_t infos = sim_.Sent("_G").size();
    SetFault(0x0C);
    HWND box = faulttest::WaitForBox(20000);
    ASSERT_NE(box, nullptr);
    // A poll answered after the log's reading, with the fault still set.
    ASSERT_TRUE(WaitUntil([&] {
        // "_G STATS" is the last thing the log asks for. Only a poll handled after it was answered
        // with the fault set and the log already read, which is the answer this test is about.
        bool logged = false;
        for (const Command &c : sim_.Log()) {
            logged = logged || c.Text == "_G STATS";
            if (logged && c.Text == "_F" && c.Outcome == "handled")
                return true;
        }
        return false;
    }, 20000)) << "no poll re-issued while the box was up";
    SetFault(0);
    faulttest::AnswerBox(box, IDNO);
    ASSERT_TRUE(faulttest::WaitForBoxGone(box, 10000));
    EXPECT_TRUE(StreamGoesOn());
    // A second reading would mean that the answer made while the box was up had been handled as a
    // new fault.
    EXPECT_EQ(sim_.Sent("_G").size(), infos + 1) << "the fault's state was read once";
    EXPECT_EQ(Lines(ReadFileBytes("Log.fev")).size(), 10u) << "one block for one fault";
    EXPECT_EQ(faulttest::FindBox(), nullptr);
}

TEST_F(Faults, ShortStatsAnswersAreLoggedAsTheyCame)
{
    ASSERT_TRUE(sim_.Ok("set COM1 version 461"));
    ASSERT_TRUE(sim_.Ok("set COM1 counters 0 0x2 0 0 0 0 0 0 0"));
    ASSERT_EQ(Open(), 1);
    struct Case {
        int partial;
        std::function<std::string(const std::string &)> stats;  // of counter 1
    } const cases[] = {
        {30, [](const std::string &c1) { return c1 + " 00000002 00000"; }},
        {5, [](const std::string &) { return std::string("00000"); }},  // no blank: whole
        {0, [](const std::string &) { return std::string(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.partial);
        // The log of commands runs on through the cases, so each remembers how many queries came
        // before its own.
        const size_t asked = sim_.Sent("_G STATS").size();
        // Only the answer to `_G STATS` is cut, whenever it comes: the
        // stream's polls around it pass untouched.
        ASSERT_TRUE(sim_.Ok("next COM1 when " + std::to_string(cmm::kStatsReplyLength)));
        ASSERT_TRUE(sim_.Ok("next COM1 partial " + std::to_string(c.partial)));
        SetFault(0x10);
        ASSERT_TRUE(WaitUntil([&] { return sim_.Sent("_G STATS").size() > asked; }, 20000))
            << "no `_G STATS` reached armsim in 20 s after the fault";
        HWND box = faulttest::WaitForBox(20000);
        ASSERT_NE(box, nullptr);
        SetFault(0);
        faulttest::AnswerBox(box, IDNO);
        ASSERT_TRUE(faulttest::WaitForBoxGone(box, 10000));

        uint32_t polls = 0;
        size_t stats = 0;
        for (const Command &e : sim_.Log()) {
            // Stops at this case's own query: in the second case asked is 1, so the loop ends at
            // the second "_G STATS". The polls are counted from the start because counter 1 is not
            // reset between cases.
            if (e.Text == "_G STATS" && ++stats > asked)
                break;
            if (e.Text == "_F" && e.Outcome == "handled")
                ++polls;
        }
        std::vector<std::string> lines = Lines(ReadFileBytes("Log.fev"));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[lines.size() - 2], "STATS: " + c.stats(Hex8(polls)));
        EXPECT_EQ(lines.back(), "");
        // The address difference is the index of the case, so the file has to grow to 10, 20 and
        // 30 lines.
        EXPECT_EQ(lines.size(), 10 * (1 + &c - cases)) << "one whole block per fault";
    }
    EXPECT_TRUE(StreamGoesOn());
}


// --- the log's own use of the port (white-box: no host can time it) -------

class FaultLogOnThePort : public linktest::LinkTest {
protected:
    void SetUp() override
    {
        // The base class comes first here and last in TearDown, so the link is there for as long
        // as the folder is in use.
        linktest::LinkTest::SetUp();
        GetCurrentDirectoryA(sizeof home_, home_);
        work_ = MakeTestFolder("faultlog");
        ASSERT_TRUE(SetCurrentDirectoryA(work_.c_str()));
        DeleteFileA("Log.fev");
    }
    void TearDown() override
    {
        DeleteFileA("Log.fev");
        SetCurrentDirectoryA(home_);
        RemoveDirectoryA(work_.c_str());
        linktest::LinkTest::TearDown();
    }
    // Gives the log a thread of its own, so the test can watch the port or start a second log
    // while the first is still reading.
    static DWORD WINAPI Log(void *)
    {
        LogControllerFault();
        return 0;
    }
    char home_[MAX_PATH] = {};
    std::string work_;
};

TEST_F(FaultLogOnThePort, AHostExchangeWaitsUntilTheLogHasBeenRead)
{
    ASSERT_TRUE(sim_.Ok("set COM1 version 461"));
    ASSERT_TRUE(sim_.Ok("set COM1 errors add E01 OVERTRAVEL"));
    // Nine answers 100 ms late each: the log still holds the port when the
    // test looks, and is done well within the 3 s the exchange waits for it.
    // The `_G` answer comes with the 40 bytes the log reads beyond it, so
    // that its wait for them does not take its whole bound, which a busy
    // machine makes long.
    ASSERT_TRUE(sim_.Ok("set COM1 latency 100"));
    ASSERT_TRUE(sim_.Ok("next COM1 oversized 40"));
    HANDLE logger = CreateThread(nullptr, 0, Log, nullptr, 0, nullptr);
    // Once "_G" has reached armsim the log has the port, and the check below cannot come too
    // early.
    ASSERT_TRUE(WaitUntil([&] { return !sim_.Sent("_G").empty(); }, 20000)) << "no `_G` reached armsim";
    EXPECT_FALSE(linktest::PortFree()) << "the log holds the port";
    // Blocks the test's thread until the log gives the port back, and is sent only then. The order
    // of commands below proves it.
    SendCommand("_dVOLUME 5", 6, 500, nullptr);
    EXPECT_EQ(WaitForSingleObject(logger, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(logger);
    sim_.Ok("set COM1 latency 0");
    // A number ends at armsim's idle gap: the command shows a moment later.
    EXPECT_TRUE(WaitUntil([&] { return !sim_.Sent("_dVOLUME 5").empty(); }, 10000));

    std::vector<std::string> order;
    for (const Command &c : sim_.Log())
        order.push_back(c.Text);
    // The whole traffic is compared, so a command slipped in between two records would fail the
    // test just as a wrong order would.
    const std::vector<std::string> expected = {"_G",  "_Y1", "_Y1", "_Y1",      "_Y1",
                                               "_Y1", "_Y1", "_Y1", "_G STATS", "_dVOLUME 5"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(Lines(ReadFileBytes("Log.fev")).size(), 10u);
}


TEST_F(FaultLogOnThePort, AFaultReportedWhileTheLogIsReadGetsABlockOfItsOwn)
{
    // Two threads report a fault at once (the receiver's sample, and the
    // watchdog ending a poll in terminal mode): the second waits until the
    // first has read the controller's records, then reads its own.
    ASSERT_TRUE(sim_.Ok("set COM1 version 461"));
    ASSERT_TRUE(sim_.Ok("set COM1 errors add E01 OVERTRAVEL"));
    ASSERT_TRUE(sim_.Ok("set COM1 latency 50"));  // the first is still reading when the second comes
    HANDLE first = CreateThread(nullptr, 0, Log, nullptr, 0, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !sim_.Sent("_G").empty(); }, 20000)) << "no `_G` reached armsim";
    // Started only when the first thread's "_G" has been seen, so it is certain which one came
    // first. At 50 ms an answer, nine answers keep the first busy for about 450 ms.
    HANDLE second = CreateThread(nullptr, 0, Log, nullptr, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(first, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(second, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(first);
    CloseHandle(second);
    sim_.Ok("set COM1 latency 0");

    std::vector<std::string> order;
    for (const Command &c : sim_.Log())
        order.push_back(c.Text);
    const std::vector<std::string> one = {"_G", "_Y1", "_Y1", "_Y1", "_Y1", "_Y1", "_Y1", "_Y1", "_G STATS"};
    std::vector<std::string> two = one;
    // Two complete readings end to end. A second thread that joined in early would mix its "_G"
    // into the first one's "_Y1" run.
    two.insert(two.end(), one.begin(), one.end());
    EXPECT_EQ(order, two) << "one reading after the other, never interleaved";
    const std::vector<std::string> lines = Lines(ReadFileBytes("Log.fev"));
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[0].substr(0, 7), "STAMP: ");
    // Each block has ten lines, so the second stamp must stand at index 10.
    EXPECT_EQ(lines[10].substr(0, 7), "STAMP: ");
    EXPECT_TRUE(linktest::PortFree()) << "the port is given back";
}


TEST_F(FaultLogOnThePort, ALogThatCannotBeOpenedAsksForNoRecords)
{
    ASSERT_TRUE(sim_.Ok("set COM1 version 461"));
    // A folder of that name makes opening the file fail without touching any access rights.
    ASSERT_TRUE(CreateDirectoryA("Log.fev", nullptr));  // a name no file can take
    LogControllerFault();
    // TearDown deletes only a file of this name, and a folder left behind would keep the work
    // folder from being removed.
    RemoveDirectoryA("Log.fev");
    // The state is read before the file is opened, so the one "_G" is expected, while the records
    // and the statistics are not asked for when there is nowhere to write them.
    EXPECT_EQ(sim_.Sent("_G").size(), 1u);
    EXPECT_TRUE(sim_.Sent("_Y1").empty());
    EXPECT_TRUE(sim_.Sent("_G STATS").empty());
    EXPECT_EQ(ReadArmInfo().ControllerVersion, 461) << "the state was read all the same";
    EXPECT_TRUE(linktest::PortFree()) << "the port is given back";
}

}  // namespace
