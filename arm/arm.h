// The arm's data: the position stream (sample replies, button edges, key
// emulation, delivery to the host) and the arm information record.
#pragma once

#include <cstdint>

#include "driver/state.h"

// Reply handler of the poll `_F`; runs on the receiver thread.
int32_t OnSampleReply(char *reply);
// Reply handler of `_G`; runs on the receiver thread.
int32_t OnArmInfoReply(char *reply);
// The parse of `_G` alone: no fault check, no event.
int32_t ParseArmInfo(const char *reply);

// Copies ArmSample into the host's block, when delivery is on. Returns 0,
// and stops delivery, when the block is no longer writable memory; the
// caller then ends the link.
int32_t DeliverSample();

// Opcodes of the stream and of the arm record.
int32_t StartDelivery(union CmmRequest *request);   // 5
int32_t StopDelivery(union CmmRequest *request);    // 6
int32_t MouseOn(union CmmRequest *request);         // 14
int32_t MouseOff(union CmmRequest *request);        // 15
int32_t KeysOn(union CmmRequest *request);          // 16
int32_t KeysOff(union CmmRequest *request);         // 17
