// The stream's poll and its hooks. The poll is sent from the receiver and
// the watchdog threads and from the host thread, and sends nothing while
// the host owns the link.
#include "arm/stream.h"

#include "arm/arm.h"
#include "link/link.h"
#include "protocol/commands.h"

namespace {

// The watchdog's lost reply: the previous sample goes out again, marked.
bool DeliverStaleSample()
{
    return DeliverSample(CMM_SAMPLE_STALE) != 0;
}

}  // namespace

int32_t RequestNextSample()
{
    if (HostBusy.load() == 1)
        return 0;
    const cmm::CommandEntry &poll = cmm::Entry(cmm::Command::Sample);
    // The receiver never waits for the port: while it waited, nobody would
    // collect the reply of the exchange that holds it, which would end only
    // by its time-out. Whoever holds the port restarts the stream after it.
    if (GetCurrentThreadId() == ReceiverThreadId.load())
        return SendCommandIfFree(poll.Format, poll.ReplyLength, poll.TimeoutMs, OnSampleReply);
    return SendCommand(poll.Format, poll.ReplyLength, poll.TimeoutMs, OnSampleReply);
}

void InstallStream()
{
    SetStreamHooks({RequestNextSample, DeliverStaleSample, OnArmInfoReply});
}
