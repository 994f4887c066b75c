// cmmhost's command line: what a run is asked to do, read and checked whole
// before anything is loaded (host/command_line.cpp).
#pragma once

#include <cstdint>
#include <string>

struct Options {
    std::string Dll;              // empty: cmmarm.dll beside cmmhost.exe
    std::string ConfigDirectory;  // empty: the user's own folder for cmmhost
    bool Csv = false;
    double Seconds = 0;      // 0: until Ctrl-C
    long Count = 0;          // 0: no limit
    int EveryMs = 100;       // text mode: at most one line per interval
    // The verb and what it takes, checked before anything is loaded.
    std::string Verb;
    int32_t ProbeIndex = 0;
    double ProbeDiameter = 0;
    bool KeysOff = false;
    int32_t FrontKey = 0, BackKey = 0;
    bool MouseOn = false;
};

// The dialogs a user can open by hand, by the name the verb takes.
// The statistics dialog has no opcode: it opens from the diagnostics
// dialog's Statistics button, which the verb clicks as a user would.
struct DialogVerb {
    const char *Name;
    int32_t Opcode;
    const char *ClickIn;  // caption of the dialog whose button is clicked; null: none
    int ClickButton;
};

// Reads the whole command line into options and, for `dialog`, the dialog;
// 0 when it is good. Otherwise it has said what is wrong (and shown the
// usage) and returns the exit status: 2, or -1 after --help.
int ParseCommandLine(int argc, char **argv, Options &options, const DialogVerb **dialog);
