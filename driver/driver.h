// The driver's start-up and shutdown: what a process attach sets up and a
// detach releases, in the order that keeps the threads safe. The state
// itself is declared by the subsystem that owns it (link/, arm/, mouse/,
// dialogs/).
#pragma once

#include <windows.h>

#include <cstdint>

// CreateDriverEvent makes one manual-reset event; white-box tests replace
// it to make a creation fail.
using EventFactory = HANDLE (*)(BOOL signalled);
extern EventFactory CreateDriverEvent;

// Every subsystem's state as a freshly attached driver holds it.
void SetDefaults();
int32_t CreateEvents();
BOOL DriverAttach(HINSTANCE instance);
// processEnding: the process is exiting and the system has already ended
// the driver's threads, so nothing waits for them.
BOOL DriverDetach(bool processEnding = false);
