// The operations behind CmmSpecific's opcodes, one per opcode, each taking
// the host's block. All run on the host's thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "include/cmmarm.h"

// The host's help function, given at open (host thread writes and reads).
using HostNotifyFn = void(__stdcall *)(HWND);
extern std::atomic<HostNotifyFn> HostNotify;  // zero at load, kept at attach
// Calls it, when there is one, with window: opcode 22 with none, the
// dialogs' Help buttons with their own.
void CallHostNotify(HWND window);

int32_t Open(union CmmRequest *request);            // 1
int32_t Close(union CmmRequest *request);           // 2
int32_t GetArmInfo(union CmmRequest *request);      // 3
int32_t GetProbeTable(union CmmRequest *request);   // 4
int32_t StartDelivery(union CmmRequest *request);   // 5
int32_t StopDelivery(union CmmRequest *request);    // 6
int32_t SelectProbe(union CmmRequest *request);     // 13
int32_t MouseOn(union CmmRequest *request);         // 14
int32_t MouseOff(union CmmRequest *request);        // 15
int32_t KeysOn(union CmmRequest *request);          // 16
int32_t KeysOff(union CmmRequest *request);         // 17
int32_t Help(union CmmRequest *request);            // 22
int32_t SendD0(union CmmRequest *request);          // 23
int32_t SendD1(union CmmRequest *request);          // 24
