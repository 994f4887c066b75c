// armsim's control channel as the Win32 tests use it: the client on the
// port the rig exported, and the command log read back as records.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/simctl.h"

namespace simtest {

struct Command {
    double AtMs;
    std::string Port;                 // "COM1"
    std::string Line;                 // the driver's settings: "9600 n 8 1"
    std::string Outcome, Kind, Text;  // Text as armsim escapes it
};

class Sim {
public:
    Sim()
    {
        const char *port = std::getenv("CMMARM_SIM_PORT");
        connected_ = port && client_.Connect(std::atoi(port));
    }
    bool Connected() const { return connected_; }
    std::string Call(const std::string &command) { return client_.Call(command); }
    bool Ok(const std::string &command) { return Call(command).compare(0, 2, "ok") == 0; }
    double NowMs()
    {
        std::string answer = Call("time");
        return answer.compare(0, 3, "ok ") == 0 ? std::atof(answer.c_str() + 3) : -1;
    }

    // "TIME COMn BAUD PARITY BITS STOP OUTCOME KIND TEXT"
    std::vector<Command> Log(const char *port = "COM1")
    {
        std::vector<Command> entries;
        std::istringstream lines(Call(std::string("log ") + port));
        std::string line;
        std::getline(lines, line);  // "ok list"
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            Command c;
            std::string baud, parity, bits, stop;
            words >> c.AtMs >> c.Port >> baud >> parity >> bits >> stop >> c.Outcome >> c.Kind;
            c.Line = baud + " " + parity + " " + bits + " " + stop;
            std::getline(words, c.Text);
            if (!c.Text.empty() && c.Text[0] == ' ')
                c.Text.erase(0, 1);
            entries.push_back(c);
        }
        return entries;
    }

    std::vector<Command> Sent(const std::string &text, const char *port = "COM1")
    {
        std::vector<Command> found;
        for (const Command &c : Log(port))
            if (c.Text == text)
                found.push_back(c);
        return found;
    }

private:
    simctl::Client client_;
    bool connected_ = false;
};

// Polls until done() holds or ms have passed; every wait in a test ends.
inline bool WaitUntil(const std::function<bool()> &done, DWORD ms)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > ms)
            return false;
        Sleep(5);
    }
    return true;
}

}  // namespace simtest
