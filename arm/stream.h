// The poll that keeps one sample request in flight: sent by both
// communication threads after every completed exchange.
#pragma once

#include <cstdint>

int32_t RequestNextSample();
