// The host exchange: how an opcode or a dialog takes the link from the
// stream and gives it back. Written once, so that every caller lowers
// HostBusy in the same order and restarts the stream the same way.
#include "link/exchange.h"

#include <cstring>

#include "protocol/commands.h"

namespace {

// The poll in flight ends by its reply or, at the latest, when the watchdog
// abandons it after its time-out; the rest is slack for a loaded machine.
constexpr DWORD kBorrowSlackMs = 2000;
constexpr DWORD kSliceMs = 10;

// 1 while a dialog holds the link. Host thread only.
std::atomic<int32_t> Held;

void RequestArmInfo()
{
    ResetEvent(InfoReadyEvent.load());
    const cmm::CommandEntry &info = cmm::Entry(cmm::Command::ArmInfo);
    if (PortOpen.load())
        SendCommand(info.Format, info.ReplyLength, info.TimeoutMs, ArmInfoHandler());
}

}  // namespace

int32_t BorrowLink()
{
    HostBusy = 1;
    const DWORD start = GetTickCount();
    const DWORD bound = ReplyTimeout() + kBorrowSlackMs;
    while (PortOpen.load() && ReplyAwaited()) {
        if (GetTickCount() - start >= bound) {
            LINK_WARN("borrow: the poll in flight outlived %lu ms", bound);
            return 0;
        }
        if (WaitForSingleObject(PortFreeEvent.load(), kSliceMs) != WAIT_TIMEOUT)
            Sleep(1);  // freed explicitly while still armed, or no event
    }
    return 1;
}

void GiveBackLink(AfterExchange after)
{
    HostBusy = 0;
    switch (after) {
    case AfterExchange::RestartStream:
    case AfterExchange::AwaitInfoReady:
        // A reply still awaited restarts the stream when the receiver
        // collects it. One collected while HostBusy was up sent no poll:
        // the stream goes on from here, if nobody else has taken the port.
        if (!ReplyAwaited() && PortOpen.load() &&
            WaitForSingleObject(PortFreeEvent.load(), 0) == WAIT_OBJECT_0)
            RequestNextPoll();
        if (after == AfterExchange::AwaitInfoReady)
            AwaitInfoReady(kInfoAwaitMs);
        break;
    case AfterExchange::RefreshInfo:
    case AfterExchange::RefreshInfoAwaited:
        // The receiver sends the next poll after the `_G` reply.
        RequestArmInfo();
        if (after == AfterExchange::RefreshInfoAwaited)
            AwaitInfoReady(kInfoAwaitMs);
        break;
    }
}

LinkBorrow::LinkBorrow(AfterExchange after)
    : refused_(Held.load() != 0), taken_(false), after_(after)
{
    // A host call made while a dialog holds the link (from the host's
    // window procedure, under the modal loop) would lower HostBusy and arm
    // an exchange that the held threads never collect.
    if (refused_) {
        LINK_WARN("borrow refused: a dialog holds the link");
        return;
    }
    taken_ = BorrowLink() != 0;
    if (!taken_)
        LINK_WARN("borrow: the link was not free, nothing goes out");
}

LinkBorrow::~LinkBorrow()
{
    if (refused_)
        return;
    // The poll in flight outlived the bound: nothing went out beside it.
    GiveBackLink(taken_ ? after_ : AfterExchange::RestartStream);
}

int32_t LinkBorrow::Send(const HostCommand &command)
{
    if (!taken_ || !PortOpen.load())
        return 0;
    const int32_t written =
        SendCommand(command.Text, command.ReplyLength, command.TimeoutMs, command.Handler);
    LINK_TRACE("host exchange %s: %d bytes sent", cmm::CommandOf(command.Text).Name,
               static_cast<int>(written));
    return written;
}

int32_t HostExchange(const HostCommand &command, AfterExchange after)
{
    LinkBorrow borrow(after);
    return borrow.Send(command);
}

int32_t AwaitInfoReady(uint32_t boundMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD waited = WaitForSingleObject(InfoReadyEvent.load(), kSliceMs);
        if (waited == WAIT_OBJECT_0)
            return 1;
        // A failed wait: there is no event to wait for.
        if (waited != WAIT_TIMEOUT || !PortOpen.load() || GetTickCount() - start >= boundMs)
            return 0;
    }
}

int32_t HoldLink()
{
    if (Held.exchange(1) != 0)
        return 0;
    // A poll that outlived the bound is dropped with its reply: the holder
    // purges the port before each command it sends. A read the receiver
    // still has running for it ends first, so that it takes nothing of the
    // holder's replies.
    if (!BorrowLink())
        LINK_WARN("link held over a poll in flight");
    if (ReplyPending.exchange(0) == kReplyBeingRead)
        if (HANDLE port = PortHandle.load())
            Comm.CancelIoEx(port, nullptr);
    ResetEvent(PortFreeEvent.load());
    SuspendCommThreads();
    LINK_TRACE("link held by a dialog");
    return 1;
}

void ReleaseLink()
{
    if (Held.load() == 0)
        return;
    ReplyPending = 0;
    ResumeCommThreads();
    Sleep(kReleaseSettleMs);
    Held = 0;
    HostBusy = 0;
    SetEvent(PortFreeEvent.load());
    LINK_TRACE("link given back by a dialog");
    if (PortOpen.load())
        RequestNextPoll();
}

bool LinkHeld()
{
    return Held.load() != 0;
}

uint32_t SendHeldCommand(const char *text)
{
    HANDLE port = PortHandle.load();
    if (!Held.load() || !text || !port)
        return 0;
    Comm.PurgeComm(port, kPurgeAll);
    const uint32_t length = static_cast<uint32_t>(std::strlen(text));
    const uint32_t written = WritePort(text, length);
    if (written == length)
        Comm.FlushFileBuffers(port);
    return written;
}
