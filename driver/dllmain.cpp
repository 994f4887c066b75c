// The library entry: process attach and detach map to the driver's own
// start-up and shutdown; thread notifications are not needed.
#include "driver/driver.h"

// The C++ runtime's: frees its emergency exception pool, which its start-up
// allocates and nothing else frees (19 200 bytes each load otherwise).
namespace __gnu_cxx {
void __freeres();
}

namespace {

// The thread library inside the DLL gives a thread that it did not start a
// record of its own (a handle to the thread and an event) the first time
// that thread runs a once; the runtime's start-up does, on the thread that
// loads the library. It frees a record only in a thread detach, which an
// unload never sends: the unloading thread's record is freed here, by the
// library's own thread-detach callbacks, or each load would leave two
// handles behind.
void ReleaseThreadRecord(HINSTANCE instance)
{
    const auto *base = reinterpret_cast<const BYTE *>(instance);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
    if (!entry.VirtualAddress)
        return;
    const auto *tls = reinterpret_cast<const IMAGE_TLS_DIRECTORY *>(base + entry.VirtualAddress);
    for (auto *callback = reinterpret_cast<PIMAGE_TLS_CALLBACK *>(tls->AddressOfCallBacks);
         callback && *callback; ++callback)
        (*callback)(instance, DLL_THREAD_DETACH, nullptr);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        return DriverAttach(instance);
    case DLL_PROCESS_DETACH: {
        // reserved set: the process is exiting and its other threads are
        // gone already; FreeLibrary leaves it empty.
        const BOOL done = DriverDetach(reserved != nullptr);
        if (!reserved) {
            __gnu_cxx::__freeres();
            ReleaseThreadRecord(instance);
        }
        return done;
    }
    default:
        return TRUE;
    }
}
