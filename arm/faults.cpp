// Controller faults: the fault log, read from the controller over the port
// with the other communication thread held, and the fault message with its
// off-line question. Both run on the thread whose reply showed the fault,
// so nothing here allocates or takes a lock another thread might hold.
#include "arm/faults.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "arm/arm.h"
#include "arm/stream.h"
#include "link/link.h"
#include "protocol/formats.h"
#include "protocol/parse.h"

namespace {

constexpr int kStringBufferSize = 512;

// One loader buffer for the host's thread (the dialogs) and one for the
// communication threads (the fault message): a fault shown while a dialog
// loads its texts then garbles neither.
char HostStrings[kStringBufferSize];
char LinkStrings[kStringBufferSize];

bool OnCommThread()
{
    const DWORD self = GetCurrentThreadId();
    return self == ReceiverThreadId.load() || self == WatchdogThreadId.load();
}

// --- message index and box kind --------------------------------------------

enum class Box : uint8_t { Question, Error, Warning };

// Codes 29 to 58 and 63 have no message of their own: they show index 33,
// "Unknown controller error", with the code and subcode and the off-line
// question, since the driver cannot tell how grave an unknown fault is and
// No, the default, keeps measuring.
constexpr int32_t kUnknownFaultIndex = 33;

// Box kind by message index; 0 is unused.
constexpr Box kBoxOfIndex[kUnknownFaultIndex + 1] = {
    Box::Question,                                                      // 0
    Box::Question, Box::Question, Box::Question, Box::Question,         // 1-4
    Box::Question, Box::Question, Box::Question, Box::Question,         // 5-8
    Box::Question, Box::Question, Box::Question, Box::Question,         // 9-12
    Box::Question, Box::Error,    Box::Warning,  Box::Error,            // 13-16
    Box::Error,    Box::Question, Box::Question, Box::Warning,          // 17-20
    Box::Warning,  Box::Question, Box::Warning,  Box::Question,         // 21-24
    Box::Question, Box::Question, Box::Question, Box::Question,         // 25-28
    Box::Question, Box::Question, Box::Question, Box::Question,         // 29-32
    Box::Question,                                                      // 33
};

// 1 while a fault message is being handled.
std::atomic<int32_t> FaultMessageUp;

// --- the fault log -----------------------------------------------------------

constexpr DWORD kPortFreeWaitMs = 1000;
constexpr uint32_t kInfoReadMax = 334;  // the 294 of `_G` and whatever follows
constexpr int kErrorQueries = 7;
constexpr int32_t kLastUnloggedVersion = 460;

// 1 while a thread drives the port for the log. A second fault reported
// meanwhile (the watchdog's terminal completion) gets no block: its queries
// would interleave with the first one's on the line.
std::atomic<int32_t> FaultLogBusy;

// One block of the log, built whole before it is written.
struct LogBlock {
    char Text[1024];
    size_t Used;
};

void __attribute__((format(printf, 2, 3))) Append(LogBlock &block, const char *format, ...)
{
    const size_t room = sizeof block.Text - block.Used;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(block.Text + block.Used, room, format, args);
    va_end(args);
    if (n > 0)
        block.Used += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}

// The log is a text file as "at+" writes it: each LF goes out as CR LF. The
// block is appended with one write on a handle opened for appending only,
// so a block never splits and never lands inside another.
void WriteBlock(HANDLE file, const LogBlock &block)
{
    char bytes[2 * sizeof block.Text];
    size_t n = 0;
    for (size_t i = 0; i < block.Used; ++i) {
        if (block.Text[i] == '\n')
            bytes[n++] = '\r';
        bytes[n++] = block.Text[i];
    }
    DWORD written = 0;
    WriteFile(file, bytes, static_cast<DWORD>(n), &written, nullptr);
}

void AppendStamp(LogBlock &block)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    Append(block,
           "STAMP: BY: Quillmark 3.01, DATE: %02d-%02d-%02d, TIME: %02d:%02d:%02d, ARM: %.31s, "
           "CALIBRATED: %.31s, VERSION: %d\n",
           now.wMonth, now.wDay, now.wYear, now.wHour, now.wMinute, now.wSecond, ArmInfo.Identity,
           ArmInfo.CalibrationDate, static_cast<int>(ArmInfo.ControllerVersion));
}

// `_G` read straight from the port: refreshes ArmInfo and the sample's
// status, which the message shown next reports.
void ReadArmState()
{
    char answer[kInfoReadMax + 2] = {};
    WritePort("_G", 2);
    WaitForRxBytes(kInfoReadMax);
    ReadPort(answer, kInfoReadMax);
    ParseArmInfo(answer);
}

// One `_Y1` query; a failed or short one adds no line.
void AppendErrorRecord(LogBlock &block)
{
    if (WritePort("_Y1", 3) != 3)
        return;
    WaitForRxBytes(cmm::kErrorRecordLength);
    char answer[cmm::kErrorRecordLength] = {};
    if (ReadPort(answer, sizeof answer) != cmm::kErrorRecordLength)
        return;
    char text[cmm::kErrorLogChars + 1];
    cmm::ErrorLogText(answer, sizeof answer, text, sizeof text);
    Append(block, "ERROR: %s\n", text);
}

// `_G STATS`: the line is written from whatever arrived, even nothing.
void AppendStats(LogBlock &block)
{
    WritePort("_G STATS", 8);
    WaitForRxBytes(cmm::kStatsReplyLength);
    char answer[cmm::kStatsReplyLength] = {};
    const uint32_t got = ReadPort(answer, sizeof answer);
    char text[cmm::kStatsLogChars + 1];
    cmm::StatsLogText(answer, got, text, sizeof text);
    Append(block, "STATS: %s\n", text);
}

// The stream after a box. While the box was up the watchdog has kept
// re-issuing the poll; one still armed carries the stream on. Asking for
// another would only wait for the port on the receiver thread, and while it
// waits there no reply is collected: each armed poll then runs into its
// time-out and the stream limps at one sample a second.
void ResumeStream()
{
    if (ReplyPending.load() != 1)
        RequestNextSample();
}

}  // namespace

char *LoadResString(uint32_t id, char *destination, int32_t size)
{
    char *buffer = OnCommThread() ? LinkStrings : HostStrings;
    if (LoadStringA(ModuleInstance, id, buffer, kStringBufferSize) <= 0)
        buffer[0] = '\0';
    buffer[kStringBufferSize - 1] = '\0';
    if (destination && size > 0) {
        std::strncpy(destination, buffer, static_cast<size_t>(size) - 1);
        destination[size - 1] = '\0';
    }
    return buffer;
}

int32_t FaultMessageIndex(int32_t code)
{
    if (code >= 1 && code <= 28)
        return code;
    if (code >= 59 && code <= 62)
        return code - 31;
    if (code == 0)
        return 0;
    return kUnknownFaultIndex;
}

void LogControllerFault()
{
    if (FaultLogBusy.exchange(1) != 0)
        return;
    // The other thread stays out of the port until the log is read: no reply
    // can be claimed, no purge or re-issue can cut into the raw exchanges.
    // Everything below is bounded, and the resumption always follows.
    SuspendCommThreads();
    // The host's thread is not held: a port found free is kept taken, so that
    // a host exchange waits instead of mixing its reply into the log's.
    const bool tookPort =
        WaitForSingleObject(PortFreeEvent.load(), kPortFreeWaitMs) == WAIT_OBJECT_0 &&
        ResetEvent(PortFreeEvent.load());
    if (HANDLE port = PortHandle.load())
        Comm.PurgeComm(port, kPurgeAll);
    ReadArmState();

    if (ArmInfo.ControllerVersion > kLastUnloggedVersion) {
        HANDLE file = CreateFileA("Log.fev", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            LogBlock block;
            block.Used = 0;
            block.Text[0] = '\0';
            AppendStamp(block);
            for (int i = 0; i < kErrorQueries; ++i)
                AppendErrorRecord(block);
            AppendStats(block);
            Append(block, "\n");
            WriteBlock(file, block);
            CloseHandle(file);
        }
    }
    if (tookPort)
        SetEvent(PortFreeEvent.load());
    ResumeCommThreads();
    FaultLogBusy = 0;
}

void ShowControllerError(HWND, uint32_t status)
{
    if (FaultMessageUp.exchange(1) != 0)
        return;
    const int32_t code = static_cast<int32_t>((status >> 2) & 63);
    const int32_t subcode = static_cast<int32_t>(status) >> 8;
    const int32_t index = FaultMessageIndex(code);
    if (index == 0) {
        FaultMessageUp = 0;
        return;
    }

    // The loader's buffer is shared: each text is copied out before the next.
    char message[128], codeName[32], subcodeName[32], caption[32], question[64];
    LoadResString(kFaultMessageBase + index, message, sizeof message);
    LoadResString(kStringCode, codeName, sizeof codeName);
    LoadResString(kStringSubcode, subcodeName, sizeof subcodeName);
    char text[128];
    std::snprintf(text, sizeof text, "%s\n\n%s:%d  %s:%d", message, codeName, static_cast<int>(code),
                  subcodeName, static_cast<int>(subcode));

    const Box box = kBoxOfIndex[index];
    if (box != Box::Question) {
        LoadResString(box == Box::Error ? kStringError : kStringWarning, caption, sizeof caption);
        MessageBoxA(GetFocus(), text, caption, MB_OK | MB_ICONEXCLAMATION | MB_TASKMODAL);
        ResumeStream();
        FaultMessageUp = 0;
        return;
    }

    LoadResString(kStringRunOffline, question, sizeof question);
    const size_t used = std::strlen(text);
    std::snprintf(text + used, sizeof text - used, "\n\n%s", question);
    LoadResString(kStringError, caption, sizeof caption);
    const int answer = MessageBoxA(GetFocus(), text, caption,
                                   MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2 | MB_TASKMODAL);
    if (answer == IDYES)
        ShutdownLink();  // off-line until the host opens the driver again
    else
        ResumeStream();
    FaultMessageUp = 0;
}
