// The serial link: the one port handle and the operations on it. Every
// exchange with the controller goes through these.
#pragma once

#include <cstdint>

void ClosePort();
void ShutdownLink();
