// The dialogs' host exchange, apart from the rest of the frame so that a
// program linking the frame does not need the link's exchange with it.
#include "dialogs/frame.h"

#include "link/exchange.h"

int32_t DialogExchange(const HostCommand &command, AfterExchange after)
{
    // The host's thread waits inside HostExchange and handles no messages
    // meanwhile, so the cursor stays as set until it is put back.
    HCURSOR previous = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    int32_t written = HostExchange(command, after);
    SetCursor(previous);
    return written;
}
