// A change of the line while connected: the controller is told first, the
// local port follows, and the link is checked at once, so that a controller
// that did not follow never leaves the stream talking into a mismatched line.
#include "link/exchange.h"

#include "protocol/commands.h"

namespace {

// `_I` windows are short (tens of ms); a loaded machine may miss one.
constexpr int kChecks = 3;

bool Answers()
{
    for (int i = 0; i < kChecks; ++i)
        if (LinkAnswers())
            return true;
    return false;
}

// The threads go on, the stream restarts at the line in force.
void Resume()
{
    ResumeCommThreads();
    SetEvent(PortFreeEvent.load());
    HostBusy = 0;
    RequestNextPoll();
}

}  // namespace

LineSwitch SwitchLine(const char *command, const LinkSettings &next)
{
    if (!BorrowLink()) {
        GiveBackLink(AfterExchange::RestartStream);
        return LineSwitch::NotSent;
    }
    if (!PortOpen.load()) {
        HostBusy = 0;
        return LineSwitch::NoPort;
    }
    const LinkSettings old = ReadLineSettings();
    SendCommand(command, 0, cmm::CommandOf(command).TimeoutMs, nullptr);
    SuspendCommThreads();
    SetEvent(PortFreeEvent.load());
    UpdateLineSettings([&next](LinkSettings &line) {
        line.BaudRate = next.BaudRate;
        line.Parity = next.Parity;
        line.DataBits = next.DataBits;
    });
    if (ApplyPortSettings() && Answers()) {
        LINK_TRACE("line switched to %lu", static_cast<unsigned long>(next.BaudRate));
        Resume();
        return LineSwitch::Switched;
    }
    LINK_WARN("no answer at %lu after the switch; back to %lu",
              static_cast<unsigned long>(next.BaudRate), static_cast<unsigned long>(old.BaudRate));
    PublishLineSettings(old);
    if (ApplyPortSettings() && Answers()) {
        Resume();
        return LineSwitch::Kept;
    }
    ResumeCommThreads();
    return ReconnectLink() ? LineSwitch::Kept : LineSwitch::Lost;
}
