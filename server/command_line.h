// cmmserver's command line: checked in full before anything is loaded.
#pragma once

#include <cstdio>
#include <string>

struct Options {
    std::string Dll, ConfigDirectory;
    std::string Host = "127.0.0.1";
    int Port = 1294;
    // TCP keepalive of the client's socket: the slot of a client gone
    // without a FIN is free after about IDLE + 10 x INTERVAL seconds.
    int KeepIdleS = 30, KeepIntervalS = 5;
    bool View = true;  // the live view (server/view/), unless --view off
    std::string ViewHost = "127.0.0.1";
    int ViewPort = 1295;
};

void Usage(FILE *out = stderr);
// 0 when the options are good, -1 after --help, else the exit status (2)
// once what is wrong and the usage are printed.
int ParseCommandLine(int argc, char **argv, Options &options);
