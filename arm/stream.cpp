// The stream's poll. It is sent from the receiver and the watchdog threads
// and from the host thread, and sends nothing while the host owns the link.
#include "arm/stream.h"

#include "arm/arm.h"
#include "link/link.h"

int32_t RequestNextSample()
{
    if (HostBusy.load() == 1)
        return 0;
    // The receiver never waits for the port: while it waited, nobody would
    // collect the reply of the exchange that holds it, which would end only
    // by its time-out. Whoever holds the port restarts the stream after it.
    if (GetCurrentThreadId() == ReceiverThreadId.load())
        return SendCommandIfFree("_F", 96, 1000, OnSampleReply);
    return SendCommand("_F", 96, 1000, OnSampleReply);
}
