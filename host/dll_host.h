// What a host program of this tree does around cmmarm.dll besides calling
// CmmSpecific: finding its own folder and the user's settings folder, and
// loading the DLL's one entry. cmmhost and cmmserver share it; neither
// sees more of the driver than include/cmmarm.h.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "include/cmmarm.h"

// The running program's folder, where cmmarm.dll is looked for without
// --dll; "." when the system does not say.
std::string ModuleFolder();
// The user's own folder for the program's driver settings (name under
// LOCALAPPDATA, else under the temporary folder), made when missing; never
// the current directory.
std::string DefaultConfigDirectory(const char *name);
bool IsFolder(const std::string &path);

// Loads the DLL at path into *module and finds CmmSpecific. Null, and the
// reason said on stderr in program's name, when either fails (*module is
// then the loaded module, or null, for the caller to free).
CmmSpecificFn LoadCmmSpecific(const std::string &path, const char *program, HMODULE *module);
// Why no arm was found on COM1 to COM4, where the reason is that another
// host's driver holds a port (its CMM_PORT_CLAIM): one line a port,
// "COM1 is in use by another program\n", or "" when none is held. Call it
// after CMM_OPEN has failed, once this program's driver has closed its
// ports.
std::string PortsInUse();
// Seconds on the performance counter, from the first call.
double Now();
// Sets the request's opcode and makes the call; without a request, with a
// zeroed block of the program's own.
int32_t CallCmm(CmmSpecificFn entry, int32_t opcode, CmmRequest *request);
