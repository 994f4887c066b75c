// cmmserver's command line: the options, their defaults, the address to
// listen on, and the usage.
#include "server/command_line.h"

#include <windows.h>

#include <cstdlib>

#include "host/dll_host.h"
#include "protocol/numbers.h"

// The header's default argument sends this to stderr, as Refuse does after an error; --help passes
// stdout.
void Usage(FILE *out)
{
    std::fprintf(out,
                 "usage: cmmserver [--dll PATH] [--config DIR] [--listen HOST:PORT]\n"
                 "                 [--keepalive IDLE:INTERVAL] [--view HOST:PORT|off] [--version]\n"
                 "  An I++ DME server for the arm: one client at a time over TCP.\n"
                 "  --dll PATH          cmmarm.dll to load (default: beside cmmserver.exe)\n"
                 "  --config DIR        folder of the driver's cmmcfg.dat (default: the\n"
                 "                      user's local application data, cmmserver)\n"
                 "  --listen HOST:PORT  the address to listen on (default 127.0.0.1:1294;\n"
                 "                      port 0 takes a free one). The protocol has no\n"
                 "                      authentication: any other address lets whoever\n"
                 "                      reaches it take points and change probes.\n"
                 "  --keepalive IDLE:INTERVAL  TCP keepalive of the client's socket in seconds\n"
                 "                      (default 30:5): the slot of a client whose network\n"
                 "                      went away is free after about IDLE + 10 x INTERVAL.\n"
                 "  --view HOST:PORT    the live view, a read-only web page of the arm\n"
                 "                      (default 127.0.0.1:1295; off: none). Any other\n"
                 "                      address shows the probe and the points to all.\n"
                 "  --version           the version, then exit\n"
                 "Exit status: 0 after Ctrl-C, the console closing or SIGTERM, 1 no display\n"
                 "or the driver unusable, 2 bad command line, 3 no arm found, 4 the address\n"
                 "cannot be listened on.\n");
}

namespace {

// Prints the reason, then the usage, and gives back exit status 2, so a caller can refuse and
// return in one statement. The format is handed to fprintf with one argument, so it must hold
// exactly one %s.
int Refuse(const char *format, const char *what)
{
    std::fprintf(stderr, "cmmserver: ");
    std::fprintf(stderr, format, what);
    std::fprintf(stderr, "\n");
    Usage();
    return 2;
}

// HOST is a dotted IPv4 address (four numbers 0 to 255), PORT 0 to 65535.
bool ParseAddress(const std::string &text, std::string *hostOut, int *portOut)
{
    // Splits at the last colon; an earlier one stays in the host, where the digit test refuses it.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = text.substr(0, colon), port = text.substr(colon + 1);
    int parts = 0;
    size_t at = 0;
    while (at <= host.size()) {
        size_t dot = host.find('.', at);
        if (dot == std::string::npos)
            dot = host.size();
        const std::string part = host.substr(at, dot - at);
        // Digits only, so signs and spaces fail, and at most three of them, so atoi cannot
        // overflow.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(part.c_str()) > 255)
            return false;
        ++parts;
        at = dot + 1;
    }
    // Five digits at most keep atol in range before the comparison with 65535. The outputs are
    // written only once both halves have passed.
    if (parts != 4 || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::atol(port.c_str()) > 65535)
        return false;
    *hostOut = host;
    *portOut = std::atoi(port.c_str());
    return true;
}

// IDLE:INTERVAL, whole seconds.
bool ParseKeepalive(const std::string &text, Options &options)
{
    const size_t colon = text.find(':');
    long idle = 0, interval = 0;
    if (colon == std::string::npos ||
        cmm::ReadLong(text.substr(0, colon).c_str(), cmm::NumberRule::Whole, 1, 3600, &idle) != cmm::NumberOk ||
        cmm::ReadLong(text.substr(colon + 1).c_str(), cmm::NumberRule::Whole, 1, 3600, &interval) != cmm::NumberOk)
        return false;
    // Both numbers are read into locals first, so a bad interval leaves the idle time unchanged
    // too.
    options.KeepIdleS = static_cast<int>(idle);
    options.KeepIntervalS = static_cast<int>(interval);
    return true;
}

}  // namespace

// Arguments are taken left to right straight into options: a repeated option overrides the earlier
// one, and after a refusal options may be partly changed.
int ParseCommandLine(int argc, char **argv, Options &options)
{
    for (int arg = 1; arg < argc; ++arg) {
        const std::string flag = argv[arg];
        // Acts as soon as it is reached, so a bad argument before it is still refused first.
        if (flag == "--help" || flag == "-h") {
            Usage(stdout);
            return -1;
        }
        if (flag == "--version") {
            std::printf("cmmserver %s\n", CMMARM_VERSION_TEXT);
            return -1;
        }
        // The name is checked before its value, so an unknown option at the end is reported as
        // unknown, not as lacking a value.
        if (flag != "--dll" && flag != "--config" && flag != "--listen" && flag != "--keepalive" &&
            flag != "--view")
            return Refuse(flag[0] == '-' ? "unknown option %s" : "unexpected argument %s", argv[arg]);
        if (arg + 1 >= argc)
            return Refuse("%s takes a value", argv[arg]);
        // Steps past the value, so the loop never takes it for an option, even when it begins with
        // a dash.
        const char *value = argv[++arg];
        if (flag == "--dll")
            options.Dll = value;
        else if (flag == "--config")
            options.ConfigDirectory = value;
        else if (flag == "--keepalive" && !ParseKeepalive(value, options))
            return Refuse("--keepalive takes IDLE:INTERVAL, whole seconds 1 to 3600, not %s", value);
        else if (flag == "--view")
            options.View = std::string(value) != "off";
        if (flag == "--listen" && !ParseAddress(value, &options.Host, &options.Port))
            return Refuse("--listen takes HOST:PORT, an IPv4 address and a port 0 to 65535, not %s", value);
        // Relies on View as set just above: "off" skips the address, and a later --view with an
        // address turns the view on again.
        if (flag == "--view" && options.View && !ParseAddress(value, &options.ViewHost, &options.ViewPort))
            return Refuse("--view takes HOST:PORT, an IPv4 address and a port 0 to 65535, or off, not %s", value);
    }
    // Empty stands for not given, so an explicit empty value gets the default as well.
    if (options.Dll.empty())
        options.Dll = ModuleFolder() + "\\cmmarm.dll";
    if (options.ConfigDirectory.empty())
        options.ConfigDirectory = DefaultConfigDirectory("cmmserver");
    char full[MAX_PATH];
    // On success n is the length without the terminating null; when the buffer is too small it is
    // the size needed, and on failure 0. IsFolder therefore comes last, when full holds a path.
    const DWORD n = GetFullPathNameA(options.ConfigDirectory.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full || !IsFolder(full))
        return Refuse("--config: %s is no folder", options.ConfigDirectory.c_str());
    // Measured on the absolute path, so a short relative folder can still be refused; 127
    // characters pass, 128 do not.
    if (n > 127)
        return Refuse("--config: %s is longer than the 127 characters the driver takes", full);
    options.ConfigDirectory = full;
    return 0;
}

