// White-box tests of the connect sequence: what a host cannot see from
// outside, such as the ports tried when none opens and the threads a
// reconnect replaces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arm/arm.h"
#include "driver/driver.h"
#include "driver/opcodes.h"
#include "link/link.h"
#include "sim/simctl.h"

namespace {

// Filled while the communication threads are suspended, which may hold
// the heap's lock: no allocation here.
char g_opened[16][8];
int g_opens;

HANDLE WINAPI RecordingCreateFile(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags, HANDLE templateFile)
{
    if (g_opens < 16)
        lstrcpynA(g_opened[g_opens++], name, sizeof g_opened[0]);
    return Win32Comm.CreateFileA(name, access, share, security, disposition, flags, templateFile);
}

class ConnectState : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *port = std::getenv("CMMARM_SIM_PORT");
        ASSERT_TRUE(port && sim_.Connect(std::atoi(port)));
        DriverAttach(GetModuleHandleA(nullptr));
        g_opens = 0;
        Comm.CreateFileA = RecordingCreateFile;
    }
    void TearDown() override
    {
        Comm = Win32Comm;
        DriverDetach();
    }

    int32_t Open()
    {
        CmmRequest request = {};
        request.Open.Opcode = CMM_OPEN;
        request.Open.OwnerWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GetDesktopWindow()));
        return CmmSpecific(&request);
    }

    simctl::Client sim_;
};

TEST_F(ConnectState, NoPortAtAllTriesFiveOpensAndSendsNothing)
{
    EXPECT_EQ(Open(), 0);
    std::vector<std::string> expected = {"COM1", "COM2", "COM3", "COM4", "COM1"};
    EXPECT_EQ(std::vector<std::string>(g_opened, g_opened + g_opens), expected);
    EXPECT_EQ(PortOpen, 0);
    EXPECT_EQ(PortHandle.load(), nullptr);
}

TEST_F(ConnectState, FirstConnectKeepsItsThreadsAndAReconnectReplacesThem)
{
    ASSERT_EQ(sim_.Call("role COM1 controller").substr(0, 2), "ok");
    ASSERT_EQ(Open(), 1);
    DWORD receiver = ReceiverThreadId, watchdog = WatchdogThreadId;
    EXPECT_NE(receiver, 0u);
    EXPECT_NE(watchdog, 0u);
    EXPECT_EQ(PortNumber, 1);

    ASSERT_EQ(Open(), 1);
    EXPECT_NE(ReceiverThreadId.load(), 0u);
    EXPECT_NE(ReceiverThreadId.load(), receiver);
    EXPECT_NE(WatchdogThreadId.load(), watchdog);
    EXPECT_EQ(HostBusy, 0);

    CmmRequest close = {};
    close.Opcode = CMM_CLOSE;
    EXPECT_EQ(CmmSpecific(&close), 1);
    EXPECT_EQ(HostBusy, 1) << "until the next connect";
    EXPECT_EQ(PortOpen, 0);
}

DWORD WINAPI ResumeLater(void *thread)
{
    Sleep(300);
    ResumeThread(static_cast<HANDLE>(thread));
    return 0;
}

// An open right after a close may find the closed link's threads still on
// their way out; it must not be left without threads of its own.
TEST_F(ConnectState, OpenRightAfterCloseGetsThreadsOfItsOwn)
{
    ASSERT_EQ(sim_.Call("role COM1 controller").substr(0, 2), "ok");
    ASSERT_EQ(Open(), 1);
    DWORD oldReceiver = ReceiverThreadId;
    HANDLE receiver = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ReceiverThread.load(), GetCurrentProcess(), &receiver,
                                THREAD_SUSPEND_RESUME, FALSE, 0));
    // Held once beyond the resumption the close gives it: it ends late.
    SuspendThread(receiver);
    SuspendThread(receiver);
    CmmRequest close = {};
    close.Opcode = CMM_CLOSE;
    ASSERT_EQ(CmmSpecific(&close), 1);
    HANDLE resumer = CreateThread(nullptr, 0, ResumeLater, receiver, 0, nullptr);

    ASSERT_EQ(Open(), 1);
    EXPECT_NE(ReceiverThreadId.load(), 0u);
    EXPECT_NE(ReceiverThreadId.load(), oldReceiver);
    ResetEvent(GetSampleReadyEvent());
    Sleep(500);
    ResetEvent(GetSampleReadyEvent());
    EXPECT_EQ(WaitForSingleObject(GetSampleReadyEvent(), 2000), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the stream runs on after the old threads have gone";

    WaitForSingleObject(resumer, 2000);
    CloseHandle(resumer);
    CloseHandle(receiver);
    EXPECT_EQ(CmmSpecific(&close), 1);
}

}  // namespace
