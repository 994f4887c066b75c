// cmmhost's command line: the verbs, their arguments and the options,
// checked whole before the host loads the driver, and the folders it
// defaults to.
#include "host/command_line.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "host/dll_host.h"
#include "include/cmmarm.h"
#include "protocol/numbers.h"

namespace {

const DialogVerb kDialogVerbs[] = {
    {"probes", CMM_PROBES_DIALOG, nullptr, 0},
    {"length", CMM_PROBE_LENGTH_DIALOG, nullptr, 0},
    {"hole", CMM_DIGITIZE_HOLE, nullptr, 0},
    {"sphere", CMM_DIGITIZE_SPHERE, nullptr, 0},
    {"settings", CMM_SETTINGS_DIALOG, nullptr, 0},
    {"temperature", CMM_TEMPERATURE_DIALOG, nullptr, 0},
    {"terminal", CMM_TERMINAL_DIALOG, nullptr, 0},
    {"diagnostics", CMM_DIAGNOSTICS_DIALOG, nullptr, 0},
    {"statistics", CMM_DIAGNOSTICS_DIALOG, "Diagnostic Angles *", 1032},
};

// Exact, case-sensitive match; null for an unknown name, which ParseCommandLine turns into a
// refusal. The pointer refers to the static table, so it stays valid for the whole run.
const DialogVerb *FindDialog(const char *name)
{
    for (const DialogVerb &verb : kDialogVerbs)
        if (std::strcmp(verb.Name, name) == 0)
            return &verb;
    return nullptr;
}

void Usage(FILE *out = stderr)
{
    std::fprintf(out,
                 "usage: cmmhost [--dll PATH] [--config DIR] VERB [ARGS]   (--version: the version)\n"
                 "  info                      arm information and probe table\n"
                 "  stream [--csv] [--seconds S] [--count N] [--every MS]\n"
                 "                            samples until Ctrl-C (or S seconds, N samples)\n"
                 "  probe N DIAMETER          select probe N (0-3) with a diameter\n"
                 "  keys FRONT BACK | keys off  type virtual-key codes (0-255) on button presses\n"
                 "  mouse on|off              the arm-controlled mouse\n"
                 "  dialog NAME               open one of the arm's dialogs and print its result:\n"
                 "                            probes, length, hole, sphere, settings, temperature,\n"
                 "                            terminal, diagnostics, statistics (diagnostics,\n"
                 "                            then its Statistics button)\n"
                 "  answers                   what the driver answers without an arm\n"
                 "  --dll PATH    the driver (default: cmmarm.dll beside cmmhost.exe)\n"
                 "  --config DIR  an existing folder for cmmcfg.dat (default: cmmhost's folder\n"
                 "                in the user's local application data)\n");
}

// A bad command line: what is wrong, then the usage; exit status 2.
int Refuse(const char *format, const char *what)
{
    // format goes to fprintf with what as its single argument, so it must hold exactly one %s.
    // Callers with a fixed message pass "%s" as the format and the message as what.
    std::fprintf(stderr, "cmmhost: ");
    std::fprintf(stderr, format, what);
    std::fprintf(stderr, "\n");
    Usage();
    return 2;
}

// Whole-text numbers only: "12x", "" and out-of-range values are refused.
bool ToLong(const char *text, long low, long high, long *value)
{
    return cmm::ReadLong(text, cmm::NumberRule::Whole, low, high, value) == cmm::NumberOk;
}

// Limits are inclusive, and *value is written only on success, so a refused number leaves the
// option's default in place.
bool ToDouble(const char *text, double low, double high, double *value)
{
    double v = 0;
    // Written as a negated in-range test because a NaN fails both comparisons and is therefore
    // refused; v < low || v > high would let it through.
    if (cmm::ReadDouble(text, cmm::NumberRule::Whole, &v) != cmm::NumberOk || !(v >= low && v <= high))
        return false;
    *value = v;
    return true;
}




}  // namespace

// Fills options as it goes, so after a non-zero return they may be half set and must not be used.
// *dialog is written only for the dialog verb; with other verbs it keeps what the caller put
// there.
int ParseCommandLine(int argc, char **argv, Options &options, const DialogVerb **dialog)
{
    int arg = 1;
    // Stops at the first argument without a leading dash, which becomes the verb, so --dll and
    // --config must come before it. For cmmhost --config C:\cfg probe 1 6.0, argc is 6, the loop
    // ends at arg 3, and after the verb is taken left is 2 with args[0] "1".
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        const std::string flag = argv[arg];
        if (flag == "--help" || flag == "-h") {
            Usage(stdout);
            return -1;
        }
        if (flag == "--version") {
            std::printf("cmmhost %s\n", CMMARM_VERSION_TEXT);
            return -1;
        }
        if (flag != "--dll" && flag != "--config")
            return Refuse("unknown option %s", argv[arg]);
        // Checked before ++arg reads the value. The value is taken as it stands, even with a
        // leading dash, and the loop's own ++arg then steps past it. A repeated option keeps its
        // last value.
        if (arg + 1 >= argc)
            return Refuse("%s takes a value", argv[arg]);
        (flag == "--dll" ? options.Dll : options.ConfigDirectory) = argv[++arg];
    }
    if (arg >= argc)
        return Refuse("%s", "a verb is missing");
    options.Verb = argv[arg++];
    const std::string &verb = options.Verb;
    const int left = argc - arg;
    char **args = argv + arg;

    if (verb == "info" || verb == "answers") {
        if (left)
            return Refuse("unexpected argument %s", args[0]);
    } else if (verb == "stream") {
        // These options may come in any order, and a repeated one keeps its last value.
        for (int i = 0; i < left; ++i) {
            const std::string flag = args[i];
            if (flag == "--csv") {
                options.Csv = true;
                continue;
            }
            if (flag != "--seconds" && flag != "--count" && flag != "--every")
                return Refuse("stream: unknown argument %s", args[i]);
            if (i + 1 >= left)
                return Refuse("stream: %s takes a value", args[i]);
            const char *value = args[++i];
            long number;
            if (flag == "--seconds") {
                // The lower limit keeps an explicit 0 out, because Seconds == 0 means no time
                // limit. --count starts at 1 for the same reason.
                if (!ToDouble(value, 1e-3, 1e9, &options.Seconds))
                    return Refuse("stream: --seconds takes a positive number, not %s", value);
            } else if (flag == "--count") {
                // The upper limit fits a 32-bit long, whose maximum is 2147483647.
                if (!ToLong(value, 1, 2000000000, &number))
                    return Refuse("stream: --count takes a positive whole number, not %s", value);
                options.Count = number;
            } else {
                if (!ToLong(value, 0, 3600000, &number))
                    return Refuse("stream: --every takes milliseconds (0 or more), not %s", value);
                options.EveryMs = static_cast<int>(number);
            }
        }
    } else if (verb == "probe") {
        long index;
        if (left != 2)
            return Refuse("%s", "probe takes N (0-3) and a diameter");
        if (!ToLong(args[0], 0, 3, &index))
            return Refuse("probe: N is 0, 1, 2 or 3, not %s", args[0]);
        if (!ToDouble(args[1], 0, 1e6, &options.ProbeDiameter))
            return Refuse("probe: the diameter is a number of 0 or more, not %s", args[1]);
        options.ProbeIndex = static_cast<int32_t>(index);
    } else if (verb == "keys") {
        long front, back;
        // off is recognised only as the sole argument; any other single argument falls to the
        // count check below.
        if (left == 1 && std::strcmp(args[0], "off") == 0) {
            options.KeysOff = true;
        } else if (left != 2) {
            return Refuse("%s", "keys takes two virtual-key codes, or off");
        } else if (!ToLong(args[0], 0, 255, &front) || !ToLong(args[1], 0, 255, &back)) {
            // At least one code failed, so the first is tested again to name the culprit: if it
            // passes, the second is the bad one. For keys 13 300 the message names 300.
            return Refuse("keys: virtual-key codes are 0 to 255, not %s",
                          ToLong(args[0], 0, 255, &front) ? args[1] : args[0]);
        } else {
            options.FrontKey = static_cast<int32_t>(front);
            options.BackKey = static_cast<int32_t>(back);
        }
    } else if (verb == "mouse") {
        if (left != 1 || (std::strcmp(args[0], "on") != 0 && std::strcmp(args[0], "off") != 0))
            return Refuse("%s", "mouse takes on or off");
        options.MouseOn = std::strcmp(args[0], "on") == 0;
    } else if (verb == "dialog") {
        *dialog = left == 1 ? FindDialog(args[0]) : nullptr;
        // Null covers both a wrong number of arguments and an unknown name, so one message serves
        // both.
        if (!*dialog)
            return Refuse("%s", "dialog takes one of probes, length, hole, sphere, settings, "
                                "temperature, terminal, diagnostics, statistics");
    } else {
        return Refuse("unknown verb %s", verb.c_str());
    }

    if (options.Dll.empty())
        options.Dll = ModuleFolder() + "\\cmmarm.dll";
    // DefaultConfigDirectory creates the folder, so it runs after the verb's checks and a refused
    // line leaves none behind. answers gets no default, though a folder given with --config is
    // still checked below.
    if (options.ConfigDirectory.empty() && verb != "answers")
        options.ConfigDirectory = DefaultConfigDirectory("cmmhost");
    if (!options.ConfigDirectory.empty()) {
        char full[MAX_PATH];
        // Made absolute so that the folder no longer depends on the current directory. On success
        // n is the length without the terminator; when the buffer is too small it is the size
        // needed, which the n >= sizeof full test catches.
        const DWORD n = GetFullPathNameA(options.ConfigDirectory.c_str(), sizeof full, full, nullptr);
        if (n == 0 || n >= sizeof full || !IsFolder(full))
            return Refuse("--config: %s is no folder", options.ConfigDirectory.c_str());
        // ConfigDirectory in the Open request is 128 bytes, terminator included. The absolute path
        // is measured, so a short relative path can still be refused.
        if (n > 127)
            return Refuse("--config: %s is longer than the 127 characters the driver takes", full);
        options.ConfigDirectory = full;
    }
    return 0;
}
