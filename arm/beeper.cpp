// The beeper's commands. Each answer (6 bytes, the volume or tone in force)
// is read by the receiver and discarded; only the pauses pace the commands.
#include "arm/beeper.h"

#include <cstdio>

#include "link/exchange.h"
#include "protocol/commands.h"

BeeperState Beeper = {0, 31, {1}};

namespace {

constexpr DWORD kVolumePauseMs = 200;
constexpr int64_t kToneLeadMs = 50;

void Send(cmm::Command command, const char *text)
{
    const cmm::CommandEntry &entry = cmm::Entry(command);
    SendAndWait(text, entry.ReplyLength, entry.TimeoutMs, nullptr);
}

}  // namespace

void SendAndWait(const char *text, uint32_t replyLength, uint32_t timeoutMs, ReplyHandler handler)
{
    // InfoReadyEvent is normally set already; one that a lost `_G` left
    // reset holds the host's thread no longer than the exchange's bound.
    HostExchange({text, replyLength, timeoutMs, handler}, AfterExchange::AwaitInfoReady);
}

void Mute(BeeperState &state)
{
    state.Current = 0;
    Send(cmm::Command::Mute, cmm::Entry(cmm::Command::Mute).Format);
    Sleep(kVolumePauseMs);
}

void SetVolume(BeeperState &state, int32_t volume)
{
    Mute(state);
    char text[32];
    std::snprintf(text, sizeof text, cmm::Entry(cmm::Command::Volume).Format,
                  static_cast<int>(volume));
    state.Current = volume;
    Send(cmm::Command::Volume, text);
    Sleep(kVolumePauseMs);
}

void PlayTone(int32_t frequency, int32_t durationMs)
{
    char text[40];
    std::snprintf(text, sizeof text, cmm::Entry(cmm::Command::Sound).Format,
                  static_cast<int>(frequency), static_cast<int>(durationMs));
    Send(cmm::Command::Sound, text);
    const int64_t pause = static_cast<int64_t>(durationMs) - kToneLeadMs;
    if (pause > 0)
        Sleep(static_cast<DWORD>(pause));
}
