// Controller faults: the string-table loader every dialog shares, the fault
// log "Log.fev" and the fault message with its off-line question. A fault is
// handled on the thread whose reply showed it (the receiver, normally).
#pragma once

#include <windows.h>

#include <cstdint>

#include "resources/ids.h"

// Loads string id of the driver into one module-wide 512-byte buffer and
// returns that buffer (every call overwrites it; an id that does not exist
// gives an empty text). With a destination, also copies at most size - 1
// characters into it and zero-fills the rest: destination must hold size
// bytes and always ends terminated.
char *LoadResString(uint32_t id, char *destination = nullptr, int32_t size = 0);

// The message index of a fault code (bits 2 to 7 of a status word), 1 to 32;
// 0 for code 0, which is no fault.
int32_t FaultMessageIndex(int32_t code);

// Reads the controller's state and error records over the port (the other
// communication thread held meanwhile) and appends one block to "Log.fev"
// in the current directory when the controller version is above 460. A
// fault reported while the other thread reads the log waits for it
// (bounded) and then appends a block of its own.
void LogControllerFault();

// Shows the message of status's fault code and acts on the answer: after
// "ERROR" and "WARNING" boxes, and after No to "Run OFFLINE?", the stream
// goes on; Yes ends the link. window is not used: the box belongs to the
// window with the keyboard focus. A second fault while a message is up is
// not shown.
void ShowControllerError(HWND window, uint32_t status);
