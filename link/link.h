// The serial link: the one port handle, the one-command-one-reply transport
// and the receiver and watchdog threads. Every exchange with the controller
// goes through these. The port calls and the tick source are pointers so a
// white-box test can stand in for what Wine cannot show (line errors, a
// wrapping tick counter).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "driver/state.h"

// --- port access -----------------------------------------------------------

// The Win32 calls the link makes on the port, replaceable as a set.
struct PortCalls {
    HANDLE(WINAPI *CreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI *GetCommState)(HANDLE, LPDCB);
    BOOL(WINAPI *SetCommState)(HANDLE, LPDCB);
    BOOL(WINAPI *SetCommTimeouts)(HANDLE, LPCOMMTIMEOUTS);
    BOOL(WINAPI *SetupComm)(HANDLE, DWORD, DWORD);
    BOOL(WINAPI *SetCommMask)(HANDLE, DWORD);
    BOOL(WINAPI *GetCommMask)(HANDLE, LPDWORD);
    BOOL(WINAPI *WaitCommEvent)(HANDLE, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI *ClearCommError)(HANDLE, LPDWORD, LPCOMSTAT);
    BOOL(WINAPI *PurgeComm)(HANDLE, DWORD);
    BOOL(WINAPI *ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI *WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI *GetOverlappedResult)(HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
    BOOL(WINAPI *FlushFileBuffers)(HANDLE);
};
extern PortCalls Comm;           // tests replace members, then restore
extern const PortCalls Win32Comm; // the real calls

// Every purge of the driver uses these four flags together.
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

int32_t OpenPort();
int32_t ApplyPortSettings();
// Fills dcb from the link settings, keeping what the port reported for the
// fields the driver leaves alone.
void BuildLineSettings(DCB &dcb);
uint32_t ReadPort(void *buffer, uint32_t maxBytes);
uint32_t WritePort(const void *buffer, uint32_t length);
void WaitForRxBytes(uint32_t count);
// Queued input bytes, 0 without a port; also clears the line-error state,
// whose bits land in *errors when asked for.
uint32_t QueuedRxBytes(DWORD *errors = nullptr);
void ClosePort();
void ShutdownLink();

// --- command transport -----------------------------------------------------

// The time base of CommandSentTick and of the watchdog.
using TickSource = DWORD(WINAPI *)();
extern TickSource LinkTicks;

int32_t SendCommand(const char *text, uint32_t replyLength, uint32_t timeoutMs,
                    ReplyHandler handler);
// The same, but only when the port is free at once; 0 otherwise. For the
// receiver's own poll: waiting for a port that another exchange holds would
// keep the receiver from collecting that very exchange's reply.
int32_t SendCommandIfFree(const char *text, uint32_t replyLength, uint32_t timeoutMs,
                          ReplyHandler handler);
void SuspendCommThreads();
void ResumeCommThreads();

// The exchange protocol of a host opcode or dialog: BorrowLink raises
// HostBusy and waits (bounded) until the poll in flight has ended;
// GiveBackLink lowers HostBusy and restarts the stream with the next poll.
void BorrowLink();
void GiveBackLink();

// A consistent copy of the pending exchange. Serial changes with every
// arming, so a reader can tell whether the exchange it looked at is still
// the one armed.
struct PendingSnapshot {
    uint32_t Serial;
    uint32_t ReplyLength;
    uint32_t TimeoutMs;
    ReplyHandler Handler;
    int32_t Whole;       // the command text was stored without loss
    char Command[128];
};
bool ReadPendingExchange(PendingSnapshot &out);
// Takes the armed exchange described by snapshot for completion: exactly
// one of the receiver and the watchdog wins it.
bool ClaimPendingExchange(const PendingSnapshot &snapshot);

// --- communication threads -------------------------------------------------

int32_t StartCommThreads();
DWORD WINAPI ReceiverThreadMain(LPVOID);
DWORD WINAPI WatchdogThreadMain(LPVOID);

// Auto-reset events that wake the receiver and the watchdog when an
// exchange is armed or the link shuts down. Created at attach, closed at
// detach; without them the threads fall back to their bounded waits.
extern std::atomic<HANDLE> ReceiverWakeEvent, WatchdogWakeEvent;
void CreateLinkEvents();
void CloseLinkEvents();

// Handles kept by the driver (not by the threads themselves) so that
// suspension and the final wait never act on a handle a thread has closed.
// Written by StartCommThreads and detach on the host thread; read by
// Suspend/ResumeCommThreads, ShutdownLink and the watchdog.
extern std::atomic<HANDLE> ReceiverGuardHandle, WatchdogGuardHandle;
// Waits (bounded) until both threads have left the driver's code and closes
// the kept handles. processEnding: the system has already ended the threads.
void AwaitCommThreadsGone(bool processEnding);

// --- guards: the outcome of a fault handler, reached by validation ---------

// True when address lies in executable code of the module holding the
// driver. LocateDriverCode, called at attach, finds that code.
void LocateDriverCode();
bool IsDriverCode(const void *address);
// True when length bytes at address are committed, writable memory.
bool IsWritableMemory(void *address, size_t length);

// --- trace -----------------------------------------------------------------

// Link trace through OutputDebugStringA; silent unless LinkTraceOn is set
// (by a test or a debugger).
extern std::atomic<int32_t> LinkTraceOn;
void LinkTraceWrite(const char *format, ...) __attribute__((format(printf, 1, 2)));
#define LINK_TRACE(...)                 \
    do {                                \
        if (LinkTraceOn.load())         \
            LinkTraceWrite(__VA_ARGS__); \
    } while (0)
