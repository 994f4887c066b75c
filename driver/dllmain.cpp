// The library entry: process attach and detach map to the driver's own
// start-up and shutdown; thread notifications are not needed.
#include "driver/driver.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        return DriverAttach(instance);
    case DLL_PROCESS_DETACH:
        // reserved set: the process is exiting and its other threads are
        // gone already; FreeLibrary leaves it empty.
        return DriverDetach(reserved != nullptr);
    default:
        return TRUE;
    }
}
