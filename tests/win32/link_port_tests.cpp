// Port access against armsim's COM1: the settings OpenPort applies, reads
// of only what is queued, the bounded wait for bytes, and ShutdownLink.
// Port calls are wrapped where Wine cannot show a path (line errors).
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/formats.h"
#include "protocol/parse.h"
#include "tests/win32/link_support.h"

namespace {

using linktest::LinkTest;

struct Calls {
    int ReadFiles = 0;
    int ClearCommErrors = 0;
    DWORD InjectErrors = 0;  // ORed into the next ClearCommError, once
    DWORD QueueIn = 0, QueueOut = 0;
    DWORD Mask = 0xFFFFFFFF;
    DWORD Purge = 0;
    DWORD Share = 0xFFFFFFFF;
    COMMTIMEOUTS Timeouts = {};
    DCB Applied = {};
    bool FakeState = false;  // GetCommState answers Reported instead
    DCB Reported = {};
} calls;

HANDLE WINAPI RecordCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile)
{
    calls.Share = share;
    return Win32Comm.CreateFileA(name, access, share, security, disposition, flags, templateFile);
}

BOOL WINAPI CountReadFile(HANDLE h, LPVOID b, DWORD n, LPDWORD got, LPOVERLAPPED o)
{
    // Counted before the call goes out, so a read that fails or stays pending counts too.
    ++calls.ReadFiles;
    return Win32Comm.ReadFile(h, b, n, got, o);
}

BOOL WINAPI ErrorClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT status)
{
    ++calls.ClearCommErrors;
    BOOL ok = Win32Comm.ClearCommError(h, errors, status);
    // A failed call, or one without an errors pointer, leaves the injected error armed for the
    // next call.
    if (ok && errors) {
        *errors |= calls.InjectErrors;
        calls.InjectErrors = 0;
    }
    return ok;
}

BOOL WINAPI RecordSetupComm(HANDLE h, DWORD in, DWORD out)
{
    calls.QueueIn = in;
    calls.QueueOut = out;
    return Win32Comm.SetupComm(h, in, out);
}

BOOL WINAPI RecordSetCommMask(HANDLE h, DWORD mask)
{
    calls.Mask = mask;
    return Win32Comm.SetCommMask(h, mask);
}

BOOL WINAPI RecordPurgeComm(HANDLE h, DWORD flags)
{
    // Each call overwrites the one before, so a test sees the last flags used.
    calls.Purge = flags;
    return Win32Comm.PurgeComm(h, flags);
}

BOOL WINAPI RecordSetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS t)
{
    calls.Timeouts = *t;
    return Win32Comm.SetCommTimeouts(h, t);
}

BOOL WINAPI RecordGetCommState(HANDLE h, LPDCB dcb)
{
    // With FakeState set the port is not asked, and the caller's whole DCB is replaced, DCBlength
    // included.
    if (!calls.FakeState)
        return Win32Comm.GetCommState(h, dcb);
    *dcb = calls.Reported;
    return TRUE;
}

BOOL WINAPI RecordSetCommState(HANDLE h, LPDCB dcb)
{
    calls.Applied = *dcb;
    return Win32Comm.SetCommState(h, dcb);
}

// A refusal does not make the port count as closed.
BOOL WINAPI RefuseSetCommState(HANDLE, LPDCB dcb)
{
    // The real port is never reached, so settings built on a made-up Reported do no harm to it.
    calls.Applied = *dcb;
    return FALSE;
}

class Port : public LinkTest {
protected:
    void SetUp() override
    {
        calls = Calls();
        Comm.CreateFileA = RecordCreateFileA;
        Comm.ReadFile = CountReadFile;
        Comm.ClearCommError = ErrorClearCommError;
        Comm.SetupComm = RecordSetupComm;
        Comm.SetCommMask = RecordSetCommMask;
        Comm.PurgeComm = RecordPurgeComm;
        Comm.SetCommTimeouts = RecordSetCommTimeouts;
        Comm.GetCommState = RecordGetCommState;
        Comm.SetCommState = RecordSetCommState;
        LinkTest::SetUp();
    }

    // Sends a command straight through WritePort and waits for its answer.
    void QueueAnswer(const char *command, uint32_t bytes)
    {
        ASSERT_EQ(WritePort(command, std::strlen(command)), std::strlen(command));
        ASSERT_TRUE(linktest::WaitUntil([&] { return QueuedRxBytes() >= bytes; }, 10000));
        ASSERT_EQ(QueuedRxBytes(), bytes);
    }

    // With the queue read empty: nothing more of the earlier answers came,
    // as the answer to a link query after them is queued alone.
    void ExpectNothingMoreCame()
    {
        ASSERT_EQ(QueuedRxBytes(), 0u);
        ASSERT_EQ(WritePort("_I", 2), 2u);
        ASSERT_TRUE(linktest::WaitUntil([&] { return QueuedRxBytes() >= cmm::kLinkReplyLength; }, 10000));
        char answer[64] = {};
        EXPECT_EQ(ReadPort(answer, sizeof answer), cmm::kLinkReplyLength);
        cmm::LinkReply link;
        EXPECT_TRUE(cmm::ParseLinkReply(answer, &link)) << "the link query's answer comes first: " << answer;
    }
};

TEST_F(Port, OpenOfAMissingPortLeavesNoHandleAndPortOpenAsItWas)
{
    // Both values are tried, since one alone could not tell a PortOpen left alone from one set to
    // that value. SetUp left COM1 open, so the first pass also expects the earlier handle to be
    // gone after the failed open.
    for (int32_t before : {1, 0}) {
        SCOPED_TRACE(before);
        PortOpen = before;
        PortNumber = 3;  // armsim publishes nothing there
        EXPECT_EQ(OpenPort(), 0);
        EXPECT_EQ(PortHandle.load(), nullptr);
        EXPECT_EQ(PortOpen.load(), before);
    }
}

// The named mutex another driver holds on a port while it has it open.
bool ClaimHeld(int number)
{
    char name[32];
    std::snprintf(name, sizeof name, CMM_PORT_CLAIM, number);
    HANDLE claim = OpenMutexA(SYNCHRONIZE, FALSE, name);
    if (claim)
        CloseHandle(claim);
    return claim != nullptr;
}

TEST_F(Port, APortAnotherDriverHoldsDoesNotOpenAndTheClaimGoesWithThePort)
{
    // Under Wine the share mode keeps nobody off a serial port: the claim does.
    EXPECT_TRUE(ClaimHeld(1)) << "held while the port is open";
    ClosePort();
    EXPECT_FALSE(ClaimHeld(1)) << "given up with the port";

    char name[32];
    std::snprintf(name, sizeof name, CMM_PORT_CLAIM, 1);
    HANDLE other = CreateMutexA(nullptr, FALSE, name);  // another driver's
    ASSERT_NE(other, nullptr);
    PortOpen = 0;
    calls.Share = 0xFFFFFFFF;
    EXPECT_EQ(OpenPort(), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "as Windows says for a port in use";
    EXPECT_EQ(PortHandle.load(), nullptr);
    EXPECT_EQ(PortOpen.load(), 0);
    EXPECT_EQ(calls.Share, 0xFFFFFFFFu) << "not even tried";
    CloseHandle(other);

    EXPECT_EQ(OpenPort(), 1) << "free again";
    EXPECT_EQ(OpenPort(), 1) << "an open of the port it holds keeps its claim";
    EXPECT_TRUE(ClaimHeld(1));
    ShutdownLink();
    EXPECT_FALSE(ClaimHeld(1)) << "given up when the link shuts down";
}

TEST_F(Port, OpenAppliesTheLineSettingsQueuesAndTimeOuts)
{
    struct Case {
        uint32_t baud;
        int32_t parity, bits;
        BYTE wantParity;
    } const cases[] = {
        {9600, 'n', 8, NOPARITY},
        {19200, 'e', 7, EVENPARITY},
        {115200, 'E', 7, NOPARITY},   // only 'e' means even
        {4800, 'o', 8, NOPARITY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.baud);
        ClosePort();
        calls = Calls();
        // Stop bits are compared with the controller, never applied.
        PublishLineSettings({c.baud, c.parity, c.bits, 2});
        ASSERT_EQ(OpenPort(), 1);
        EXPECT_EQ(PortOpen.load(), 1);
        EXPECT_EQ(calls.Share, 0u) << "opened for the driver's sole use";
        EXPECT_EQ(calls.Mask, static_cast<DWORD>(EV_RXCHAR));
        EXPECT_EQ(calls.QueueIn, 4096u);
        EXPECT_EQ(calls.QueueOut, 4096u);
        EXPECT_EQ(calls.Timeouts.ReadIntervalTimeout, 50u);
        EXPECT_EQ(calls.Timeouts.ReadTotalTimeoutMultiplier, 1000u);
        EXPECT_EQ(calls.Timeouts.ReadTotalTimeoutConstant, 1000u);
        EXPECT_EQ(calls.Timeouts.WriteTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(calls.Timeouts.WriteTotalTimeoutConstant, 3000u);
        EXPECT_EQ(calls.Purge, static_cast<DWORD>(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR |
                                                  PURGE_RXCLEAR));
        const DCB &d = calls.Applied;
        EXPECT_EQ(d.DCBlength, 28u);
        EXPECT_EQ(d.BaudRate, c.baud);
        EXPECT_EQ(d.ByteSize, c.bits);
        EXPECT_EQ(d.Parity, c.wantParity);
        EXPECT_EQ(d.StopBits, ONESTOPBIT);
        EXPECT_EQ(d.fBinary, 1u);
        EXPECT_EQ(d.fParity, 1u);
        EXPECT_EQ(d.fOutxCtsFlow, 0u);
        EXPECT_EQ(d.fOutxDsrFlow, 0u);
        EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
        EXPECT_EQ(d.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
        EXPECT_EQ(d.fOutX, 0u);
        EXPECT_EQ(d.fInX, 0u);
        EXPECT_EQ(d.XonLim, 100);
        EXPECT_EQ(d.XoffLim, 100);
        EXPECT_EQ(d.XonChar, 17);
        EXPECT_EQ(d.XoffChar, 19);
        EXPECT_EQ(d.EvtChar, 10);

        // The port itself took them, as far as a pty keeps them.
        DCB back = {};
        back.DCBlength = sizeof back;
        ASSERT_TRUE(GetCommState(PortHandle.load(), &back));
        EXPECT_EQ(back.BaudRate, c.baud);
        EXPECT_EQ(back.ByteSize, c.bits);
        EXPECT_EQ(back.Parity, c.wantParity);
    }
}

TEST_F(Port, SettingsKeepWhatThePortReportedForTheFieldsLeftAlone)
{
    // With every bit set, a flag found 0 in Applied must have been written by ApplyPortSettings,
    // and one found 1 was left as reported. The two characters below get values of their own, to
    // be told from the fill.
    std::memset(&calls.Reported, 0xFF, sizeof calls.Reported);  // every flag and char set
    calls.Reported.ErrorChar = 0x3F;
    calls.Reported.EofChar = 0x1A;
    calls.FakeState = true;
    // SetUp's OpenPort has already recorded a DCB here; without this it could pass for the one
    // under test.
    calls.Applied = DCB();
    Comm.SetCommState = RefuseSetCommState;
    EXPECT_EQ(ApplyPortSettings(), 1);
    const DCB &d = calls.Applied;
    EXPECT_EQ(d.fDsrSensitivity, 1u);
    EXPECT_EQ(d.fTXContinueOnXoff, 1u);
    EXPECT_EQ(d.fErrorChar, 1u);
    EXPECT_EQ(d.fNull, 1u);
    EXPECT_EQ(d.fAbortOnError, 1u);
    EXPECT_EQ(d.ErrorChar, 0x3F);
    EXPECT_EQ(d.EofChar, 0x1A);
    EXPECT_EQ(d.fOutxCtsFlow, 0u);
    EXPECT_EQ(d.fOutX, 0u);
    EXPECT_EQ(d.fInX, 0u);
    EXPECT_EQ(d.DCBlength, 28u);
}

TEST_F(Port, ReadTakesOnlyWhatIsQueued)
{
    ASSERT_TRUE(sim_.Ok("next COM1 oversized 4"));
    QueueAnswer("_F", 100);
    char buffer[128];
    EXPECT_EQ(ReadPort(buffer, 64), 64u);
    EXPECT_EQ(QueuedRxBytes(), 36u);
    EXPECT_EQ(ReadPort(buffer, 64), 36u);
    EXPECT_EQ(std::string(buffer, 36).substr(32), "####");
    const int reads = calls.ReadFiles;
    EXPECT_EQ(ReadPort(buffer, 64), 0u);
    EXPECT_EQ(calls.ReadFiles, reads) << "nothing queued: no ReadFile";
    ExpectNothingMoreCame();
}

TEST_F(Port, ALineErrorFailsTheReadAndLeavesTheBytesQueued)
{
    QueueAnswer("_F", 96);
    calls.InjectErrors = CE_FRAME;
    char buffer[128];
    EXPECT_EQ(ReadPort(buffer, sizeof buffer), 0u);
    EXPECT_EQ(calls.ReadFiles, 0);
    EXPECT_EQ(QueuedRxBytes(), 96u);
    // The error went with the status read: the next read gets the bytes.
    EXPECT_EQ(ReadPort(buffer, sizeof buffer), 96u);
    ExpectNothingMoreCame();
}

TEST_F(Port, WaitForRxBytesPollsAtMostFiveHundredTimes)
{
    DWORD start = GetTickCount();
    // Nothing was sent, so the 334 bytes never come and the wait runs to its limit. The count
    // below starts at SetUp, so a status call added to OpenPort would shift it too.
    WaitForRxBytes(334);
    DWORD spent = GetTickCount() - start;
    EXPECT_EQ(calls.ClearCommErrors, 501);
    EXPECT_GE(spent, 490u) << "a pause between looks";

    QueueAnswer("_F", 96);
    // QueueAnswer looks at the queue as well; the reset leaves the looks of the next wait alone in
    // the count.
    calls.ClearCommErrors = 0;
    WaitForRxBytes(96);
    EXPECT_EQ(calls.ClearCommErrors, 1) << "already there: one look";
}

DWORD WINAPI Idle(LPVOID) { return 0; }

// The link suspends no thread, so its shutdown resumes none: a thread that
// someone else suspended stays as it was.
TEST_F(Port, ShutdownLinkEndsTheReceiveWaitAndResumesNoThread)
{
    // The pass with the port comes first: SetUp has opened it, and the shutdown in that pass
    // closes it.
    for (bool withPort : {true, false}) {
        SCOPED_TRACE(withPort);
        if (!withPort)
            ClosePort();
        else if (!PortHandle.load()) {
            ASSERT_EQ(OpenPort(), 1);
        }
        ThreadsRunning = 1;
        // Two stand-ins, each suspended twice.
        HANDLE threads[2];
        for (HANDLE &t : threads) {
            // CREATE_SUSPENDED makes the suspend count 1 and SuspendThread makes it 2, so even a
            // single resume by the shutdown would show.
            t = CreateThread(nullptr, 0, Idle, nullptr, CREATE_SUSPENDED, nullptr);
            ASSERT_NE(t, nullptr);
            SuspendThread(t);
        }
        ReceiverGuardHandle = threads[0];
        WatchdogGuardHandle = threads[1];

        OVERLAPPED wait = {};
        wait.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD mask = 0;
        if (withPort) {
            // FALSE with ERROR_IO_PENDING is the wanted start: the wait is under way and the
            // shutdown has something to end. The system may write to mask and wait until it
            // completes, so both must outlive it.
            ASSERT_FALSE(WaitCommEvent(PortHandle.load(), &mask, &wait));
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        }
        ShutdownLink();
        if (withPort) {
            EXPECT_EQ(WaitForSingleObject(wait.hEvent, 1000), static_cast<DWORD>(WAIT_OBJECT_0));
        }
        EXPECT_EQ(ThreadsRunning.load(), 0);
        EXPECT_EQ(PortHandle.load(), nullptr);
        EXPECT_EQ(PortOpen.load(), 0);
        for (HANDLE t : threads) {
            // SuspendThread returns the count before the call: 2 if untouched, 1 after one resume.
            // It leaves 3, so the loop below sees ResumeThread return 3, 2 and then 1, at which
            // the thread runs and ends.
            EXPECT_EQ(SuspendThread(t), 2u) << "resumed by the shutdown";
            while (ResumeThread(t) > 1) {
            }
            EXPECT_EQ(WaitForSingleObject(t, 2000), static_cast<DWORD>(WAIT_OBJECT_0));
            CloseHandle(t);
        }
        // The handles are closed by now, and TearDown shuts the link down again, so the guards
        // must not keep them.
        ReceiverGuardHandle = nullptr;
        WatchdogGuardHandle = nullptr;
        CloseHandle(wait.hEvent);
    }
}

}  // namespace

