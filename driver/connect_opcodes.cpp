// Opcodes 1 (open) and 2 (close): the host's directory and help function,
// the settings file, and the link's connect sequence and close.
#include "arm/arm.h"
#include "arm/beeper.h"
#include "arm/settings.h"
#include "driver/opcodes.h"
#include "link/link.h"

int32_t Open(union CmmRequest *request)
{
    HostNotify = reinterpret_cast<HostNotifyFn>(static_cast<uintptr_t>(request->Open.HelpFunction));
    TakeConfigDirectory(request->Open.ConfigDirectory);
    if (ConfigDirectoryGiven)
        LoadSettings(ConfigDirectory);
    Beeper.Current = ReadSettings().Volume;
    ResetEvent(InfoReadyEvent.load());
    OwnerWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(request->Open.OwnerWindow));
    return ConnectArm();
}

int32_t Close(union CmmRequest *)
{
    const int32_t volume = Beeper.Current;
    UpdateSettings([volume](DriverSettings &settings) { settings.Volume = volume; });
    SaveSettingsIfGiven();
    CloseLink();
    return 1;
}
