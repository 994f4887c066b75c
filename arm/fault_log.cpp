// The fault log "Log.fev": the controller's state and error records, read
// over the port with the other communication thread held, appended as one
// block. It runs on the thread whose reply showed the fault, so nothing
// here allocates or takes a lock another thread might hold.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "arm/arm.h"
#include "arm/faults.h"
#include "link/link.h"
#include "protocol/commands.h"
#include "protocol/formats.h"
#include "protocol/parse.h"

namespace {

constexpr DWORD kPortFreeWaitMs = 1000;
constexpr uint32_t kInfoReadMax = cmm::kArmInfoReplyLength + 40;  // and whatever follows
constexpr int kErrorQueries = 7;
constexpr int32_t kLastUnloggedVersion = 460;

// The thread that drives the port for the log, 0 when none. A fault
// reported meanwhile on the other thread (the watchdog's completion in
// terminal mode, say) waits its turn and then gets its own block: reading
// at once, the two would interleave their queries on the line. The first
// one's reading is bounded (its port wait, `_G`, seven `_Y1`, `_G STATS`,
// each within WaitForRxBytes), and so is the wait for it.
std::atomic<DWORD> FaultLogReader;
constexpr DWORD kTurnWaitMs = 10000;
constexpr DWORD kTurnSliceMs = 5;

// Takes the log for this thread; false when another thread held it for
// the whole bound, or this one already holds it.
bool TakeLogTurn()
{
    const DWORD self = GetCurrentThreadId();
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD none = 0;
        if (FaultLogReader.compare_exchange_strong(none, self))
            return true;
        if (none == self || GetTickCount() - start >= kTurnWaitMs)
            return false;
        Sleep(kTurnSliceMs);
    }
}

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
    const ArmInfo info = ReadArmInfo();
    Append(block,
           "STAMP: BY: Quillmark 3.01, DATE: %02d-%02d-%02d, TIME: %02d:%02d:%02d, ARM: %.31s, "
           "CALIBRATED: %.31s, VERSION: %d\n",
           now.wMonth, now.wDay, now.wYear, now.wHour, now.wMinute, now.wSecond, info.Identity,
           info.CalibrationDate, static_cast<int>(info.ControllerVersion));
}

// One fixed command written straight to the port; true when it went whole.
bool WriteCommand(cmm::Command command)
{
    const char *text = cmm::Entry(command).Format;
    const uint32_t length = static_cast<uint32_t>(std::strlen(text));
    return WritePort(text, length) == length;
}

// `_G` read straight from the port: refreshes ArmInfo and the sample's
// status, which the message shown next reports.
void ReadArmState()
{
    char answer[kInfoReadMax + 2] = {};
    WriteCommand(cmm::Command::ArmInfo);
    WaitForRxBytes(kInfoReadMax);
    ReadPort(answer, kInfoReadMax);
    ParseArmInfo(answer);
}

// One `_Y1` query; a failed or short one adds no line.
void AppendErrorRecord(LogBlock &block)
{
    if (!WriteCommand(cmm::Command::ErrorRecord))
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
    WriteCommand(cmm::Command::Stats);
    WaitForRxBytes(cmm::kStatsReplyLength);
    char answer[cmm::kStatsReplyLength] = {};
    const uint32_t got = ReadPort(answer, sizeof answer);
    char text[cmm::kStatsLogChars + 1];
    cmm::StatsLogText(answer, got, text, sizeof text);
    Append(block, "STATS: %s\n", text);
}

}  // namespace

void LogControllerFault()
{
    if (!TakeLogTurn())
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

    if (ReadArmInfo().ControllerVersion > kLastUnloggedVersion) {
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
    FaultLogReader = 0;
}
