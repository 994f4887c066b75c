// The controller's sounds and its reset, each one borrow of the link. The
// records are changed before the borrow ends: the `_G` asked for at the
// give-back must land after them, or its answer would be overwritten.
#include "arm/controller.h"

#include <cstdio>

#include "arm/arm.h"
#include "arm/settings.h"
#include "link/exchange.h"
#include "protocol/commands.h"

namespace {

void StoreSounds(const ControllerSounds &wanted, bool switches)
{
    UpdateSettings([&wanted](DriverSettings &settings) {
        settings.FrontTone = wanted.FrontTone;
        settings.BackTone = wanted.BackTone;
    });
    if (switches)
        UpdateArmInfo([&wanted](ArmInfo &info) {
            info.EndStopWarning = wanted.EndStopWarning;
            info.Beeps = wanted.Beeps;
        });
}

}  // namespace

SoundsOutcome ApplySounds(const ControllerSounds &wanted)
{
    if (!PortOpen.load()) {
        StoreSounds(wanted, false);
        return SoundsOutcome::NoPort;
    }
    const ArmInfo info = ReadArmInfo();
    const DriverSettings settings = ReadSettings();
    const bool toggleEndStop = wanted.EndStopWarning != info.EndStopWarning;
    const bool toggleBeeps = wanted.Beeps != info.Beeps;
    if (!toggleEndStop && !toggleBeeps && wanted.FrontTone == settings.FrontTone &&
        wanted.BackTone == settings.BackTone)
        return SoundsOutcome::Unchanged;
    LinkBorrow borrow(AfterExchange::RefreshInfo);
    if (!borrow.Taken())
        return SoundsOutcome::NotSent;
    // The two digits ask for a switch over, not for a state; BACK's tone
    // comes first.
    const cmm::CommandEntry &entry = cmm::Entry(cmm::Command::Sounds);
    char command[40];
    std::snprintf(command, sizeof command, entry.Format, toggleEndStop ? 1 : 0, toggleBeeps ? 1 : 0,
                  static_cast<int>(wanted.BackTone), static_cast<int>(wanted.FrontTone));
    borrow.Send({command, entry.ReplyLength, entry.TimeoutMs, nullptr});
    StoreSounds(wanted, true);
    return SoundsOutcome::Sent;
}

ResetOutcome ResetController()
{
    // Without a port there is nothing to reset or to find again.
    if (!PortOpen.load())
        return ResetOutcome::NoPort;
    bool found = false;
    {
        LinkBorrow borrow;
        if (!borrow.Taken())
            return ResetOutcome::NotSent;
        const cmm::CommandEntry &reset = cmm::Entry(cmm::Command::Reset);
        borrow.Send({reset.Format, reset.ReplyLength, reset.TimeoutMs, nullptr});
        UpdateSettings([](DriverSettings &settings) {
            settings.FrontTone = kResetFrontTone;
            settings.BackTone = kResetBackTone;
        });
        found = ReconnectLink() != 0;
        // Given back here: HostBusy down also when the search found nothing.
    }
    if (!found)
        return ResetOutcome::Lost;
    // The search started the stream again: `_G` waits its turn after the
    // poll in flight.
    const cmm::CommandEntry &info = cmm::Entry(cmm::Command::ArmInfo);
    HostExchange({info.Format, info.ReplyLength, info.TimeoutMs, OnArmInfoReply},
                 AfterExchange::RestartStream);
    return ResetOutcome::Found;
}
