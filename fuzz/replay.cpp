// A stand-in for libFuzzer where it is not available: runs the target on
// seed replies of every kind and on a bounded number of mutations of them
// (bytes flipped, cut, repeated), deterministically.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    long rounds = argc > 1 ? std::atol(argv[1]) : 20000;
    std::vector<std::string> seeds = {
        "009600 n 8 1  \r\n",
        "000003 +0001.5000 +0002.5000 +0003.5000 +0010.0000 +0020.0000 +0030.0000 +0000.0000 +0021.2500\r\n",
        "0 CMM ARM FW REV V 4.61 ARM ID SA08-01-03-01234 CAL DATE 2026-12-01 40960 1.00000 150.00000\r\n"
        "1 2 3 4 5 6 7 8 9 10 11 12 1 0.0120\r\n1 2 3 4 5 6\r\n",
        // The tail of one reply, then a whole one; a fault log answer.
        "0000 +0021.2500\r\n000003 +0001.5000 +0002.5000 +0003.5000 +0010.0000 +0020.0000 +0030.0000 "
        "+0000.0000 +0021.2500\r\n",
        "E12 ENCODER 3 COUNT LOST",
        "", " ", "-", "1e999", "nan", std::string(600, '9'), std::string(300, 'A'),
    };
    uint32_t state = 12345;
    auto next = [&]() { return state = state * 1103515245u + 12345u; };
    for (const std::string &seed : seeds)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(seed.data()), seed.size());
    for (long i = 0; i < rounds; ++i) {
        std::string input = seeds[next() % seeds.size()];
        int edits = 1 + next() % 8;
        for (int e = 0; e < edits; ++e) {
            switch (next() % 4) {
            case 0:
                if (!input.empty())
                    input[next() % input.size()] = static_cast<char>(next());
                break;
            case 1:
                input.resize(input.empty() ? 0 : next() % input.size());
                break;
            case 2:
                input += input.substr(0, next() % (input.size() + 1));
                break;
            default:
                input.insert(input.empty() ? 0 : next() % input.size(), 1, static_cast<char>(next() % 3 ? ' ' : '-'));
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.data()), input.size());
    }
    std::printf("%ld inputs parsed\n", rounds + static_cast<long>(seeds.size()));
    return 0;
}
