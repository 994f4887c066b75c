// Controller faults: the string loader every dialog shares and the fault
// message with its off-line question. The message is shown on the thread
// whose reply showed the fault, so nothing here allocates or takes a lock
// another thread might hold.
#include "arm/faults.h"

#include <cstdio>
#include <cstring>

#include "arm/arm.h"
#include "arm/stream.h"
#include "link/link.h"

namespace {

constexpr int kStringBufferSize = 512;

// One loader buffer for the host's thread (the dialogs) and one for the
// communication threads (the fault message): a fault shown while a dialog
// loads its texts then garbles neither.
char HostStrings[kStringBufferSize];
char LinkStrings[kStringBufferSize];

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

// The stream after a box. While the box was up the watchdog has kept
// re-issuing the poll, and the answer to the last one may be queued: made
// before the operator answered, it can still carry the fault just dealt
// with, and handling it would read the fault log again and hold the stream
// for as long (1.5 s). So the stream goes on with a poll of its own, whose
// send purges that answer. The armed poll is claimed first, so that neither
// thread completes it; if the watchdog has it already, its re-issue carries
// the stream on. Another exchange armed meanwhile is left to its owner.
void ResumeStream()
{
    if (HostBusy.load())
        return;
    if (ReplyAwaited()) {
        PendingSnapshot pending;
        if (!ReadPendingExchange(pending) || pending.Handler != OnSampleReply ||
            !ClaimPendingExchange(pending))
            return;
        SetEvent(PortFreeEvent.load());
    }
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
    LoadResString(IDS_FAULT_MESSAGE_BASE + index, message, sizeof message);
    LoadResString(IDS_FAULT_CODE, codeName, sizeof codeName);
    LoadResString(IDS_FAULT_SUBCODE, subcodeName, sizeof subcodeName);
    char text[128];
    std::snprintf(text, sizeof text, "%s\n\n%s:%d  %s:%d", message, codeName, static_cast<int>(code),
                  subcodeName, static_cast<int>(subcode));

    const Box box = kBoxOfIndex[index];
    if (box != Box::Question) {
        LoadResString(box == Box::Error ? IDS_FAULT_ERROR : IDS_FAULT_WARNING, caption, sizeof caption);
        MessageBoxA(GetFocus(), text, caption, MB_OK | MB_ICONEXCLAMATION | MB_TASKMODAL);
        ResumeStream();
        FaultMessageUp = 0;
        return;
    }

    LoadResString(IDS_FAULT_RUN_OFFLINE, question, sizeof question);
    const size_t used = std::strlen(text);
    std::snprintf(text + used, sizeof text - used, "\n\n%s", question);
    LoadResString(IDS_FAULT_ERROR, caption, sizeof caption);
    const int answer = MessageBoxA(GetFocus(), text, caption,
                                   MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2 | MB_TASKMODAL);
    if (answer == IDYES)
        ShutdownLink();  // off-line until the host opens the driver again
    else
        ResumeStream();
    FaultMessageUp = 0;
}
