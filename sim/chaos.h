// The misbehaving controller: the steps armsim's loop takes for a port whose
// chaos is on. They touch that port alone, on the loop's thread.
#pragma once
#include <cstdint>
#include <string>

#include "sim/simulator.h"

namespace armsim {

// Starts the disturbances of port from seed, after a second of calm; the
// control channel's answer ("ok seed N").
std::string StartChaos(Port& port, std::uint64_t seed, std::int64_t now);
// Starts the next disturbance when it is due, ends one that time ends.
void ChaosStep(Port& port, std::int64_t now);
// Shapes a reply on its way out as the disturbance under way asks: its
// bytes, the pieces it leaves in and the line it leaves at.
void ChaosShape(Port& port, std::string* bytes, int* chunks, int* gapMs, LineSettings* tx,
                std::int64_t now);
// `chaos COMn`: the seed, the serial, the count of each kind and every
// disturbance that has ended.
std::string ChaosReport(const Port& port);

}  // namespace armsim
