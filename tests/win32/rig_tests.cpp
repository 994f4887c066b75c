// The rig itself: a COM port of the prefix behaves like a UART for the
// driver. A pending receive-event wait stays pending until bytes arrive,
// the line settings asked for are recorded where armsim reads them, and
// the prefix's server never takes a port's pty as its terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sim/simctl.h"
#include "tests/win32/support.h"

namespace {

// A Unix path as the prefix sees it.
std::string UnixPath(const char *unix)
{
    std::string dir = std::string("Z:") + (unix ? unix : "");
    for (char &c : dir)
        if (c == '/')
            c = '\\';
    return dir;
}

std::string LineRecordDir()
{
    return UnixPath(std::getenv("CMMARM_LINE_DIR"));
}

// The one record in this program's own record folder.
std::string ReadLineRecord()
{
    WIN32_FIND_DATAA found;
    std::string dir = LineRecordDir();
    HANDLE search = FindFirstFileA((dir + "\\pts*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return "";
    std::string text;
    do {
        if (std::string(found.cFileName).find('.') == std::string::npos)
            text = ReadFileBytes(dir + "\\" + found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return text;
}

class RigPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *port = std::getenv("CMMARM_SIM_PORT");
        ASSERT_TRUE(port && sim_.Connect(std::atoi(port))) << "armsim's control channel";
        ASSERT_EQ(sim_.Call("role COM1 controller").substr(0, 2), "ok");
        port_ = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(port_, INVALID_HANDLE_VALUE) << GetLastError();
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }

    void TearDown() override
    {
        if (port_ != INVALID_HANDLE_VALUE)
            CloseHandle(port_);
        if (event_)
            CloseHandle(event_);
    }

    bool SetLine(DWORD baud, BYTE bits, BYTE parity)
    {
        DCB dcb = {};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(port_, &dcb))
            return false;
        dcb.BaudRate = baud;
        dcb.ByteSize = bits;
        dcb.Parity = parity;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = 1;
        dcb.fParity = 1;
        return SetCommState(port_, &dcb) != 0;
    }

    simctl::Client sim_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
};

TEST_F(RigPort, PendingReceiveWaitEndsOnlyWhenBytesArrive)
{
    ASSERT_TRUE(SetLine(9600, 8, NOPARITY));
    ASSERT_TRUE(SetCommMask(port_, EV_RXCHAR));
    OVERLAPPED wait = {};
    wait.hEvent = event_;
    DWORD mask = 0;
    ASSERT_FALSE(WaitCommEvent(port_, &mask, &wait));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

    // Without the rig's shim Wine ends this wait after about 3 ms.
    EXPECT_EQ(WaitForSingleObject(event_, 600), static_cast<DWORD>(WAIT_TIMEOUT));

    OVERLAPPED write = {};
    write.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    if (!WriteFile(port_, "_I", 2, &written, &write) && GetLastError() == ERROR_IO_PENDING)
        GetOverlappedResult(port_, &write, &written, TRUE);
    CloseHandle(write.hEvent);
    ASSERT_EQ(written, 2u);

    ASSERT_EQ(WaitForSingleObject(event_, 3000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD unused;
    EXPECT_TRUE(GetOverlappedResult(port_, &wait, &unused, FALSE));
    EXPECT_TRUE(mask & EV_RXCHAR);
}

TEST_F(RigPort, RecordedSettingsFollowSetCommState)
{
    struct Case {
        DWORD baud;
        BYTE bits;
        BYTE parity;
        const char *record;
    } const cases[] = {
        {19200, 7, EVENPARITY, "19200 7 e 1\n"},
        {9600, 8, NOPARITY, "9600 8 n 1\n"},
        {115200, 7, EVENPARITY, "115200 7 e 1\n"},
        {4800, 8, NOPARITY, "4800 8 n 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        ASSERT_TRUE(SetLine(c.baud, c.bits, c.parity));
        EXPECT_EQ(ReadLineRecord(), c.record);

        // Read back as a UART keeps it, though the pty holds only 8 n.
        DCB dcb = {};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(port_, &dcb));
        EXPECT_EQ(dcb.BaudRate, c.baud);
        EXPECT_EQ(dcb.ByteSize, c.bits);
        EXPECT_EQ(dcb.Parity, c.parity);
    }
}

// Fields 6 and 7 of /proc/PID/stat: the session and the controlling
// terminal (0: none).
bool ServerSessionAndTerminal(const std::string &slot, long *pid, long *session, long *tty)
{
    *pid = std::atol(ReadFileBytes(slot + "\\wineserver.pid").c_str());
    std::string stat = ReadFileBytes(UnixPath("/proc/") + std::to_string(*pid) + "\\stat");
    std::size_t end = stat.rfind(')');
    if (*pid <= 0 || end == std::string::npos)
        return false;
    char state;
    long parent, group;
    return std::sscanf(stat.c_str() + end + 1, " %c %ld %ld %ld %ld", &state, &parent, &group,
                       session, tty) == 5;
}

long FileSize(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    return static_cast<long>(data.nFileSizeLow);
}

// A session leader acquires any terminal it opens without O_NOCTTY, and
// the server opens the ports' ptys. Had it taken COM1's, the unplug would
// hang it up: its log would grow by an object dump, or it would die.
TEST_F(RigPort, TheServerTakesNoPortAsItsTerminal)
{
    const char *unixSlot = std::getenv("CMMARM_SLOT_DIR");
    ASSERT_TRUE(unixSlot) << "rig run names the slot";
    const std::string slot = UnixPath(unixSlot), log = slot + "\\wineserver.log";
    ASSERT_TRUE(SetLine(9600, 8, NOPARITY));
    long pid = 0, session = 0, tty = -1;
    ASSERT_TRUE(ServerSessionAndTerminal(slot, &pid, &session, &tty)) << pid;
    EXPECT_EQ(tty, 0);
    EXPECT_NE(session, pid) << "the server leads its session";
    long before = FileSize(log);
    ASSERT_GE(before, 0);

    ASSERT_EQ(sim_.Call("unplug COM1"), "ok");
    // The driver's handle meets the hang-up; the server must not.
    char byte;
    DWORD read = 0;
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event_;
    if (!ReadFile(port_, &byte, 1, &read, &overlapped) && GetLastError() == ERROR_IO_PENDING) {
        WaitForSingleObject(event_, 500);
        CancelIo(port_);
    }
    // armsim answers the unplug once it has closed the pty: a hang-up is
    // then pending at the server, whose handler marks it on a pipe that the
    // server's loop reads in the turn it wakes for. Each request below
    // waits for a turn of that loop; the second one's comes after the
    // signal's.
    for (int i = 0; i < 2; ++i)
        CloseHandle(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    ASSERT_TRUE(ServerSessionAndTerminal(slot, &pid, &session, &tty)) << "the server is gone";
    EXPECT_EQ(tty, 0);
    EXPECT_EQ(FileSize(log), before);
    EXPECT_EQ(sim_.Call("replug COM1"), "ok");
}

}  // namespace
