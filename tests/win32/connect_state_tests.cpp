// White-box tests of the connect sequence: what a host cannot see from
// outside, such as the ports tried when none opens and the threads a
// reconnect replaces.
#include <gtest/gtest.h>

#include <atomic>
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

// Filled while the communication threads are held, which may be at any
// point of their own: no allocation here.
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

// The host's thread held just after the open's `_G` went out, until the
// receiver has handled its answer: as a busy machine may leave the host's
// thread between the send and the lowering of HostBusy. The trace is the
// seam, written on the sending thread right after the exchange is armed.
std::atomic<DWORD> g_heldSender;
void HoldSenderOfInfo(const char *line)
{
    if (GetCurrentThreadId() != g_heldSender.load() || !std::strstr(line, "send _G:"))
        return;
    const DWORD start = GetTickCount();
    while (WaitForSingleObject(InfoReadyEvent.load(), 0) != WAIT_OBJECT_0 && GetTickCount() - start < 10000)
        Sleep(1);
}

// The answer to the open's `_G`, handled while HostBusy was still up, sent
// no poll: the open starts the stream itself.
TEST_F(ConnectState, TheStreamStartsWhenTheInfoAnswerCameBeforeTheLinkWasGivenBack)
{
    ASSERT_EQ(sim_.Call("role COM1 controller").substr(0, 2), "ok");
    g_heldSender = GetCurrentThreadId();
    TraceSinkFn = HoldSenderOfInfo;
    TraceLevelOn = kTraceFlow;
    const int32_t opened = Open();
    TraceLevelOn = kTraceOff;
    TraceSinkFn = nullptr;
    ASSERT_EQ(opened, 1);
    const uint32_t before = ReadSample().Flags;
    UpdateSample([](ArmSample &sample) { sample.Flags = 0; });
    const DWORD start = GetTickCount();
    while (ReadSample().Flags == 0 && GetTickCount() - start < 10000)
        Sleep(5);
    EXPECT_EQ(ReadSample().Flags, uint32_t{CMM_SAMPLE_STORED}) << "no sample after the open (flags were " << before << ")";
}

// The receiver of the closed link, held on its way out for a while: it
// ends late. The hold is the behaviour under test, so it is a duration.
std::atomic<DWORD> g_lateReceiver;
std::atomic<int> g_heldLate;
void LeaveLate()
{
    if (GetCurrentThreadId() != g_lateReceiver.load())
        return;
    g_heldLate = 1;
    Sleep(300);
}

// An open right after a close may find the closed link's threads still on
// their way out; it must not be left without threads of its own.
TEST_F(ConnectState, OpenRightAfterCloseGetsThreadsOfItsOwn)
{
    ASSERT_EQ(sim_.Call("role COM1 controller").substr(0, 2), "ok");
    ASSERT_EQ(Open(), 1);
    const DWORD oldReceiver = ReceiverThreadId;
    g_lateReceiver = oldReceiver;
    g_heldLate = 0;
    CommThreadLeaving = LeaveLate;
    CmmRequest close = {};
    close.Opcode = CMM_CLOSE;
    ASSERT_EQ(CmmSpecific(&close), 1);

    ASSERT_EQ(Open(), 1);
    EXPECT_EQ(g_heldLate.load(), 1) << "the old receiver never reached its way out";
    EXPECT_NE(ReceiverThreadId.load(), 0u);
    EXPECT_NE(ReceiverThreadId.load(), oldReceiver);
    // Fresh samples after the old receiver has gone: the stream runs on.
    for (int i = 0; i < 3; ++i) {
        ResetEvent(GetSampleReadyEvent());
        EXPECT_EQ(WaitForSingleObject(GetSampleReadyEvent(), 5000), static_cast<DWORD>(WAIT_OBJECT_0))
            << "no fresh sample after the old threads have gone";
    }
    EXPECT_NE(ReceiverThreadId.load(), 0u) << "the old receiver took the new one's place";
    CommThreadLeaving = nullptr;
    EXPECT_EQ(CmmSpecific(&close), 1);
}

}  // namespace
