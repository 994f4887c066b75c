// The stream's poll. It is sent from the receiver and the watchdog threads
// and from the host thread, and sends nothing while the host owns the link.
#include "arm/stream.h"

#include "arm/arm.h"
#include "link/link.h"

int32_t RequestNextSample()
{
    if (HostBusy.load() == 1)
        return 0;
    return SendCommand("_F", 96, 1000, OnSampleReply);
}
