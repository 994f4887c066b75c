// The one way the host's thread (an opcode or a dialog) talks to the
// controller while the stream runs: borrow the link, send, give it back,
// restart the stream. Every wait in it is bounded.
#pragma once

#include <cstdint>

#include "link/link.h"

// One command of a host exchange.
struct HostCommand {
    const char *Text;
    uint32_t ReplyLength;   // 0: none awaited, the transport pauses instead
    uint32_t TimeoutMs;
    ReplyHandler Handler;   // runs on the receiver with the reply; may be null
};

// What follows the command once HostBusy is down again.
enum class AfterExchange {
    RestartStream,      // the next poll, unless the reply's collection sends it
    AwaitInfoReady,     // as RestartStream, then wait for InfoReadyEvent (bounded)
    RefreshInfo,        // `_G` through the arm information's handler
    RefreshInfoAwaited, // the same, then wait for the refreshed record (bounded)
};

// Bound of every wait for InfoReadyEvent in a host exchange: the `_G`
// time-out, one re-issue by the watchdog, and its 294 bytes at 4800 baud.
constexpr uint32_t kInfoAwaitMs = 2000;

// The exchange protocol: HostBusy up, the poll in flight ends (bounded by
// its time-out and the watchdog's), the command goes out while a port is
// open, HostBusy down, then what `after` says. Returns the bytes written,
// 0 when nothing could be sent (also while a dialog holds the link, below).
// Host thread only.
int32_t HostExchange(const HostCommand &command, AfterExchange after);

// Several commands under one borrow, for an opcode, a dialog or the arm's
// own steps: the link is taken at construction with HostExchange's guards
// and given back when the borrow goes out of scope, so no way out of the
// caller leaves HostBusy up. Host thread only.
//
//     LinkBorrow borrow(AfterExchange::RefreshInfo);
//     if (!borrow.Taken()) return;        // nothing may go out
//     borrow.Send({...});                 // as many as the caller needs
//     ... store what the commands changed ...
//                                         // given back here: `_G`
class LinkBorrow {
public:
    explicit LinkBorrow(AfterExchange after = AfterExchange::RestartStream);
    ~LinkBorrow();
    LinkBorrow(const LinkBorrow &) = delete;
    LinkBorrow &operator=(const LinkBorrow &) = delete;

    // The poll in flight has ended and no dialog holds the link: commands
    // may go out. False: Send sends nothing, and the give-back only
    // restarts the stream (or, while the link is held, touches nothing).
    bool Taken() const { return taken_; }
    // One command, while a port is open: the bytes written; 0 when the
    // borrow was not taken or no port is open (a closed link leaves the
    // port taken, and SendCommand would only wait out its 3 s for it).
    int32_t Send(const HostCommand &command);
    // What the give-back does, for a caller that knows only later (a
    // refresh only once something went out).
    void GiveBackWith(AfterExchange after) { after_ = after; }

private:
    bool refused_;  // a dialog holds the link: the borrow touches nothing
    bool taken_;
    AfterExchange after_;
};

// The two halves of a borrow, for the link's own sequences (the line
// switch, the connect). BorrowLink returns 1 when no poll is in flight any
// more, 0 when the bound passed first: the caller then sends nothing and
// gives the link back with RestartStream. GiveBackLink lowers HostBusy and
// does what `after` says. Every caller above the link uses LinkBorrow.
int32_t BorrowLink();
void GiveBackLink(AfterExchange after);

// --- a dialog that holds the link -------------------------------------------

// For a dialog that drives the port itself for as long as it is open (the
// diagnostics display): the stream stops, both communication threads are
// held, and the holder's thread, the host's, is the only one on the port
// until it gives the link back. Host thread only.
//
// HoldLink: HostBusy up, the poll in flight ends (bounded, as BorrowLink),
// whatever it left unfinished is dropped, the threads are suspended and the
// port is the holder's. 1 when it was taken now, 0 when already held.
int32_t HoldLink();
// The threads run again and settle for kReleaseSettleMs, then HostBusy goes
// down and the stream restarts. Does nothing unless the link is held, so
// every way out of a holder may call it.
void ReleaseLink();
constexpr uint32_t kReleaseSettleMs = 1000;
bool LinkHeld();
// While held: purges the port and writes text, awaiting nothing; the holder
// reads what comes with QueuedRxBytes and ReadPort. The bytes written; 0
// when the link is not held or there is no port.
uint32_t SendHeldCommand(const char *text);

// Waits, in 10 ms slices while a port is open, at most boundMs for
// InfoReadyEvent. 1 when it is set; 0 on time-out, a closed port or no event.
int32_t AwaitInfoReady(uint32_t boundMs);

// --- a change of the line ---------------------------------------------------

// How a change of the line ended; LineRecord holds the line in force
// afterwards.
enum class LineSwitch {
    Switched,  // the controller answers at the new line; the stream runs on it
    Kept,      // it did not answer there: the stream runs on at the old line,
               // or at the one the search found it on
    Lost,      // it answered nowhere: the link is shut down
    NoPort,    // no port is open: nothing was sent and LineRecord is unchanged
    NotSent,   // the poll in flight outlived the borrow: nothing was sent,
               // LineRecord is unchanged and the stream runs on
};

// The controller is told to switch with command (`_A`, no reply: the
// transport's pause after it gives the controller the time), then the local
// port follows with the threads held: next's baud rate, parity and data bits
// (the stop bits stay) are applied and checked with `_I`. A controller that
// does not answer there gets the old line back and, failing that, the whole
// search. Never leaves a stream running on a line nobody answers. Host
// thread only.
LineSwitch SwitchLine(const char *command, const LinkSettings &next);
