// The beeper's commands. Each answer (6 bytes, the volume or tone in force)
// is read by the receiver and discarded; only the pauses pace the commands.
#include "arm/beeper.h"

#include <cstdio>

#include "link/link.h"
#include "protocol/formats.h"

namespace {

constexpr uint32_t kMuteTimeoutMs = 1500;
constexpr uint32_t kVolumeTimeoutMs = 500;
constexpr uint32_t kToneTimeoutMs = 1500;
constexpr DWORD kVolumePauseMs = 200;
constexpr int64_t kToneLeadMs = 50;
// InfoReadyEvent is normally set already; one that a lost `_G` left reset
// must not hold the host's thread for as long as the port stays open.
constexpr DWORD kInfoWaitBoundMs = 2000;

}  // namespace

void SendAndWait(const char *text, uint32_t replyLength, uint32_t timeoutMs, ReplyHandler handler)
{
    BorrowLink();
    // Without a port there is nothing to send, and a closed link leaves the
    // port taken: SendCommand would only wait out its 3 s for it.
    if (PortOpen.load())
        SendCommand(text, replyLength, timeoutMs, handler);
    HostBusy = 0;
    const DWORD start = GetTickCount();
    DWORD waited = WaitForSingleObject(InfoReadyEvent.load(), 10);
    // A failed wait means there is no event: nothing to wait for.
    while (waited == WAIT_TIMEOUT && PortOpen.load() && GetTickCount() - start < kInfoWaitBoundMs)
        waited = WaitForSingleObject(InfoReadyEvent.load(), 10);
}

void Mute(BeeperState &state)
{
    state.Current = 0;
    SendAndWait("_dVOLUME -31", cmm::kBeeperReplyLength, kMuteTimeoutMs, nullptr);
    Sleep(kVolumePauseMs);
}

void SetVolume(BeeperState &state, int32_t volume)
{
    Mute(state);
    char text[32];
    std::snprintf(text, sizeof text, "_dVOLUME %d", static_cast<int>(volume));
    state.Current = volume;
    SendAndWait(text, cmm::kBeeperReplyLength, kVolumeTimeoutMs, nullptr);
    Sleep(kVolumePauseMs);
}

void PlayTone(int32_t frequency, int32_t durationMs)
{
    char text[40];
    std::snprintf(text, sizeof text, "_dSOUND %d %d", static_cast<int>(frequency),
                  static_cast<int>(durationMs));
    SendAndWait(text, cmm::kBeeperReplyLength, kToneTimeoutMs, nullptr);
    const int64_t pause = static_cast<int64_t>(durationMs) - kToneLeadMs;
    if (pause > 0)
        Sleep(static_cast<DWORD>(pause));
}
