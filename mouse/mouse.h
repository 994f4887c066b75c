// The arm-controlled mouse: probe direction and buttons become mouse moves
// and clicks.
#pragma once

#include "include/cmmarm.h"

// Called for every stored sample while MouseEnabled is set and key
// emulation is off; runs on the receiver thread.
void EmulateMouse(const struct ArmSample &sample);
