// The operations behind CmmSpecific's opcodes, one per opcode, each taking
// the host's block.
#pragma once

#include <cstdint>

#include "driver/state.h"

int32_t Open(union CmmRequest *request);            // 1
int32_t Close(union CmmRequest *request);           // 2
int32_t GetArmInfo(union CmmRequest *request);      // 3
int32_t GetProbeTable(union CmmRequest *request);   // 4
int32_t SelectProbe(union CmmRequest *request);     // 13
int32_t SendD0(union CmmRequest *request);          // 23
int32_t SendD1(union CmmRequest *request);          // 24

// The link search and the connect sequence behind opcode 1.
int32_t NegotiateLink();
int32_t ConnectArm(HWND ownerWindow);
