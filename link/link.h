// The serial link: the one port handle (port.cpp), the one-command-one-reply
// transport (transport.cpp), the receiver and the watchdog (receiver.cpp,
// watchdog.cpp, their shared completion.cpp, their start and end in
// threads.cpp), the holds on them (hold.cpp), and the search for the
// controller (connect.cpp).
// Every exchange with the controller goes through these. Everything the
// link owns is declared here, each word with the threads that write and
// read it. The port calls and the tick source are pointers so a white-box
// test can stand in for what Wine cannot show (line errors, a wrapping
// tick counter).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "link/publication.h"
#include "link/trace.h"

// --- the module ------------------------------------------------------------

// The driver's module, for its resources. Attach writes; everyone reads.
extern HINSTANCE ModuleInstance;

// Validation in place of a fault handler. LocateDriverCode, called at
// attach, finds the executable code of the module holding the driver;
// IsDriverCode tells whether an address lies in it. IsWritableMemory: length
// bytes at address are committed, writable memory.
void LocateDriverCode();
bool IsDriverCode(const void *address);
bool IsWritableMemory(void *address, size_t length);

// --- line settings ---------------------------------------------------------

// What the link agrees on with the controller; the settings file stores
// these four words in its own record (DriverSettings). The host's thread
// writes (the search, a line switch, the settings file, the dialogs); the
// watchdog reads it to reopen a lost port, so it is a publication and every
// reader takes a whole copy.
struct LinkSettings {
    uint32_t BaudRate;
    int32_t Parity;    // 'n' or 'e' in the low byte
    int32_t DataBits;
    int32_t StopBits;  // only compared with the controller's, never applied
};
static_assert(sizeof(LinkSettings) == 16, "four words");
extern Published<LinkSettings> LineRecord;

inline LinkSettings ReadLineSettings()
{
    return ReadPublished(LineRecord);
}

inline void PublishLineSettings(const LinkSettings &line)
{
    Publish(LineRecord, line);
}

template <typename Change>
void UpdateLineSettings(Change change)
{
    UpdatePublished(LineRecord, change);
}
constexpr char kParityNone = 'n';
constexpr char kParityEven = 'e';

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
    BOOL(WINAPI *CancelIo)(HANDLE);
    BOOL(WINAPI *CancelIoEx)(HANDLE, LPOVERLAPPED);
};
extern PortCalls Comm;           // tests replace members, then restore
extern const PortCalls Win32Comm; // the real calls

// Every purge of the driver uses these four flags together.
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// n of COMn. The search (host thread) writes; everyone reads.
extern std::atomic<int32_t> PortNumber;
// The open port, or null. OpenPort and ClosePort write (host thread, and a
// thread that shuts the link down); everyone reads.
extern std::atomic<HANDLE> PortHandle;
extern std::atomic<int32_t> PortOpen;
// The baud rate the port was last set to, 0 before: ApplyPortSettings
// writes it (host thread; the watchdog's reopen), the receiver reads it to
// know how long the rest of a reply takes on the line.
extern std::atomic<uint32_t> LineRate;
// Overlapped records of ReadPort and WritePort, events ReadDoneEvent and
// WriteDoneEvent: used by whichever thread owns the port at the time.
extern OVERLAPPED ReadOverlapped;
extern OVERLAPPED WriteOverlapped;

// Start an overlapped read or write on io. Its event goes with its lowest
// bit set: the system then queues no completion packet (no completion port
// is ever bound to the port), which under Wine saves a call into its server
// on every write. The event is signalled all the same; the system takes it
// at the call, so io keeps the plain handle.
BOOL StartRead(HANDLE port, void *buffer, DWORD length, DWORD *count, OVERLAPPED &io);
BOOL StartWrite(HANDLE port, const void *buffer, DWORD length, DWORD *count, OVERLAPPED &io);

int32_t OpenPort();
int32_t ApplyPortSettings();
// Fills dcb from the line settings, keeping what the port reported for the
// fields the driver leaves alone.
void BuildLineSettings(DCB &dcb);
uint32_t ReadPort(void *buffer, uint32_t maxBytes);
uint32_t WritePort(const void *buffer, uint32_t length);
void WaitForRxBytes(uint32_t count);
// Queued input bytes, 0 without a port; also clears the line-error state,
// whose bits land in *errors when asked for.
uint32_t QueuedRxBytes(DWORD *errors = nullptr);
void ClosePort();
// Ends the link from any thread: the threads are told to stop, the port
// is closed.
void ShutdownLink();

// A port that vanished under an open link, as a USB adapter does when it is
// pulled out (a cable pulled out is only silence, which the time-outs
// handle). Whoever finds it gone calls ReportPortLost; the watchdog then
// owns the port (PortFreeEvent stays reset), delivers the last sample
// marked stale about every second, and reopens the same port with the same
// line settings once it is back; then it frees the port and polls again.
// PortLost: 1 from the report until the reopen (any thread writes 1, the
// watchdog 0).
extern std::atomic<int32_t> PortLost;
// True when the port's handle answers as one whose device has gone.
bool PortGone(HANDLE port);
void ReportPortLost();
// The watchdog's reopen: the dead handle closed, the same port opened and
// set up as OpenPort does. 1 once it is open again.
int32_t ReopenLostPort();

// --- command transport -----------------------------------------------------

// Called with the NUL-terminated reply on the thread that collected it.
using ReplyHandler = int32_t (*)(char *reply);

// Signalled while no exchange owns the port. Created at attach.
extern std::atomic<HANDLE> PortFreeEvent;

// The time base of CommandSentTick and of the watchdog.
using TickSource = DWORD(WINAPI *)();
extern TickSource LinkTicks;
// Microseconds of the performance counter. The tick count moves in steps
// of 10 to 16 ms (under Wine as on Windows): too coarse for a short window.
double MicrosNow();

// The pending exchange. SendCommand publishes it while it owns the port;
// the receiver and the watchdog read it. ReplyPending goes to 1 only after
// the record is complete; the reader that turns it back to 0 owns the
// exchange. CommandSentTick is written by the sender and, for a wrapped
// counter, by the watchdog.
struct PendingExchange {
    uint32_t ReplyLength;
    uint32_t TimeoutMs;    // also the pause after a command awaiting no reply
    ReplyHandler Handler;
    int32_t Whole;         // 0: a longer text, cut to 127 characters
    char Command[128];     // NUL-terminated
};
extern Published<PendingExchange> Pending;
extern std::atomic<int32_t> ReplyPending;
// ReplyPending while the receiver reads the reply as it comes (one
// overlapped read of the awaited length): still awaited, but no thread may
// claim it until the receiver has either completed it or, at its time-out,
// handed it back as 1 to the watchdog. A send that replaces it ends that
// read first.
constexpr int32_t kReplyBeingRead = 2;
// An exchange is armed and its reply not yet collected (1 or 2).
inline bool ReplyAwaited() { return ReplyPending.load() != 0; }
extern std::atomic<uint32_t> CommandSentTick;
// The time-out of the last exchange that awaited a reply (1000 at attach).
uint32_t ReplyTimeout();

// 1 while a host opcode or a dialog owns the link: the stream sends no poll
// and the watchdog re-issues nothing. Host thread writes; the threads read.
extern std::atomic<int32_t> HostBusy;
// Set by a reply handler that found its reply out of step with the line
// (bytes of another reply in it, the rest still coming): the receiver's
// next collection waits for the line to go quiet before the next send, so
// that its purge leaves the answer after it to start on its own.
extern std::atomic<int32_t> LineResync;

int32_t SendCommand(const char *text, uint32_t replyLength, uint32_t timeoutMs,
                    ReplyHandler handler);
// The same, but only when the port is free at once; 0 otherwise. For the
// receiver's own poll: waiting for a port that another exchange holds would
// keep the receiver from collecting that very exchange's reply.
int32_t SendCommandIfFree(const char *text, uint32_t replyLength, uint32_t timeoutMs,
                          ReplyHandler handler);
// After a collected reply: the port passes straight to the next poll that
// the caller sends (RequestNextPoll) instead of being freed and taken again
// (four calls into the system for nothing); freed when no poll is sent.
void FreePortAndPoll();
// Both communication threads held, for code that reads the port itself and
// for the watchdog's purge: each one parks at its next safe place (never
// inside a publication, never holding a lock; hold.cpp lists them), and
// SuspendCommThreads returns once both are there, within a bound. Never
// the calling thread. Holds nest; each is ended by one ResumeCommThreads.
// No thread of the driver is ever suspended by the system's call.
void SuspendCommThreads();
void ResumeCommThreads();
// A communication thread's safe place: while a hold lasts, it waits here.
void ParkIfAsked();
// Marks the calling communication thread as inside a reply handler (or out
// of it): a hold does not wait for it to park meanwhile.
void MarkInHandler(bool inside);
// How many of the two threads are parked now.
int32_t ParkedCommThreads();
// Open while no hold lasts (manual reset); created at attach.
extern std::atomic<HANDLE> ParkGateEvent;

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

// --- the stream's hooks ----------------------------------------------------

// What the link does after an exchange, registered by the stream at attach
// (the stream sits above the link). Without hooks the link only completes
// exchanges.
struct StreamHooks {
    // Keeps one poll in flight: called after every completed exchange, on
    // the thread that completed it, and when a host gives the link back.
    int32_t (*RequestNext)();
    // The watchdog found a poll's reply overdue while the stream runs: the
    // previous sample goes out marked stale. False: it could not be
    // delivered safely, and the link ends.
    bool (*ReplyLost)();
    // Handler of the arm information `_G` that the connect sequence and the
    // host exchanges ask for.
    ReplyHandler ArmInfoReply;
};
void SetStreamHooks(const StreamHooks &hooks);
// The registered hooks' calls; harmless without hooks.
int32_t RequestNextPoll();
bool ReportReplyLost();
ReplyHandler ArmInfoHandler();

// --- communication threads -------------------------------------------------

// Cleared to make both threads end: ShutdownLink, detach and connect write;
// the threads read.
extern std::atomic<int32_t> ThreadsRunning;
// Each thread clears its own handle and id when it ends; StartCommThreads
// (host thread) writes them.
extern std::atomic<HANDLE> ReceiverThread, WatchdogThread;
extern std::atomic<DWORD> ReceiverThreadId, WatchdogThreadId;
// 1 while the terminal takes whatever arrived as a reply: from its opening
// until it has closed and its own last exchange has ended. The terminal
// dialog and its reply handler write; the watchdog reads.
extern std::atomic<int32_t> TerminalMode;

int32_t StartCommThreads();
// Called by each communication thread on its way out, before it clears its
// handle and id; null but in tests, which hold a thread there to make it
// end late (a thread suspended instead could hold a lock the test needs).
extern std::atomic<void (*)()> CommThreadLeaving;
DWORD WINAPI ReceiverThreadMain(LPVOID);
DWORD WINAPI WatchdogThreadMain(LPVOID);
// Each thread's work until the link stops; its main leaves with the result.
DWORD ReceiverLoop();
DWORD WatchdogLoop();
bool OnCommThread();

// Auto-reset events that wake the receiver and the watchdog when an
// exchange is armed or the link shuts down. Created at attach, closed at
// detach; without them the threads fall back to their bounded waits.
extern std::atomic<HANDLE> ReceiverWakeEvent, WatchdogWakeEvent;
void CreateLinkEvents();
void CloseLinkEvents();

// Handles kept by the driver (not by the threads themselves) so that the
// final wait never acts on a handle a thread has closed. Written by
// StartCommThreads and detach on the host thread, and read there.
extern std::atomic<HANDLE> ReceiverGuardHandle, WatchdogGuardHandle;
// Waits (bounded) until both threads have left the driver's code and closes
// the kept handles. processEnding: the system has already ended the threads.
void AwaitCommThreadsGone(bool processEnding);

// --- link discovery and connect --------------------------------------------

// Set when a `_G` answer has been parsed (the arm information's handler, on
// the receiver); reset by whoever asks for one. Created at attach.
extern std::atomic<HANDLE> InfoReadyEvent;

// The search for the controller on COM1 to COM4 at every speed and format,
// and the connect sequence that starts the threads and the stream.
int32_t NegotiateLink();
int32_t ConnectArm();
// One `_I` at the line in force, read by this thread itself (the threads
// held): 1 when the controller's answer names that line. A closed port: 0.
int32_t LinkAnswers();
// The reconnect of a connected link: the poll in flight ends (bounded), the
// link shuts down, the threads end, the search runs again and, when it finds
// the controller, the threads and the stream start again (1). Otherwise the
// link stays shut down, HostBusy up until the next open, and LineRecord as
// it was before the search (0).
int32_t ReconnectLink();
// The link's part of a close: the poll in flight ends (bounded), the
// threads are told to stop, the port closes.
void CloseLink();

// The link's state as a freshly attached driver holds it.
void ResetLinkState();
