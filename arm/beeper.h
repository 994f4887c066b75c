// The controller's beeper: volume and tones, each one exchange taken from
// the stream the way host opcodes take the link. Called on the host's
// thread (the settings dialog) and at attach.
#pragma once

#include <cstdint>

#include <atomic>

#include "link/link.h"

// The beeper's volume range and the volume in force. Lowest and Highest are
// set at load; Current is written on the host's thread and saved at close.
struct BeeperState {
    int32_t Lowest;
    int32_t Highest;
    std::atomic<int32_t> Current;
};
extern BeeperState Beeper;

// One host exchange, then a wait (bounded) for InfoReadyEvent. The answer
// is consumed by the receiver, which then restarts the stream.
void SendAndWait(const char *text, uint32_t replyLength, uint32_t timeoutMs, ReplyHandler handler);

// Current volume 0, "_dVOLUME -31", a 200 ms pause.
void Mute(BeeperState &state);
// Mute, then "_dVOLUME <volume>" (no range check) and a 200 ms pause; the
// current volume is the new one from the second command on.
void SetVolume(BeeperState &state, int32_t volume);
// "_dSOUND <frequency> <duration>", then a pause of durationMs - 50 ms so the
// next tone's command reaches the controller about when this one ends. A
// duration of 50 or less makes no pause.
void PlayTone(int32_t frequency, int32_t durationMs);
