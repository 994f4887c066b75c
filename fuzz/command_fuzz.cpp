// Fuzz target for armsim's command reader: any bytes, with any line errors
// and gaps between them, must be split into commands without reading or
// writing out of bounds, and every byte fed must come out in exactly one
// command or text, in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/command_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Pairs of bytes: the byte received, then its timing (the low seven bits
    // are a pause of 0 to 127 * 100 us before it, the top bit a line error).
    armsim::CommandReader reader;
    std::vector<armsim::ReceivedCommand> out;
    std::string fed;
    int64_t now = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        now += static_cast<int64_t>(data[i + 1] & 0x7F) * 100;
        reader.Idle(now, &out);
        reader.Feed(data[i], (data[i + 1] & 0x80) != 0, now, &out);
        fed += static_cast<char>(data[i]);
    }
    reader.Idle(now + 1000000, &out);
    if (reader.Deadline() != -1)
        __builtin_trap();

    std::string joined;
    for (const armsim::ReceivedCommand &command : out) {
        if (command.text.empty() || armsim::Arguments(command) == nullptr)
            __builtin_trap();
        armsim::CommandName(command.kind);
        joined += command.text;
    }
    if (joined != fed)
        __builtin_trap();
    return 0;
}
