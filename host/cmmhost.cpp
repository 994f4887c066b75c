// cmmhost: the reference host program. It loads cmmarm.dll the way a
// measurement application does and talks to it through CmmSpecific only.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "include/cmmarm.h"

namespace {

struct Driver {
    HMODULE Module = nullptr;
    CmmSpecificFn Entry = nullptr;

    bool Load(const char *path)
    {
        Module = LoadLibraryA(path);
        if (!Module) {
            std::fprintf(stderr, "cmmhost: cannot load %s (error %lu)\n", path, GetLastError());
            return false;
        }
        Entry = reinterpret_cast<CmmSpecificFn>(
            reinterpret_cast<void *>(GetProcAddress(Module, "CmmSpecific")));
        if (!Entry) {
            std::fprintf(stderr, "cmmhost: %s exports no CmmSpecific\n", path);
            return false;
        }
        return true;
    }

    int32_t Call(int32_t opcode, CmmRequest &request)
    {
        request.Opcode = opcode;
        return Entry(&request);
    }

    ~Driver()
    {
        if (Module)
            FreeLibrary(Module);
    }
};

// Asks every opcode that needs neither an arm nor a dialog, and prints what
// the driver answers.
int Answers(Driver &driver)
{
    struct Probe {
        int32_t Opcode;
        const char *What;
    } const probes[] = {
        {CMM_INTERFACE_MARK, "interface mark"},
        {CMM_HELP, "help (no help function given)"},
        {CMM_GET_ARM_INFO, "arm information before an open"},
        {CMM_GET_PROBE_TABLE, "probe table before an open"},
        {CMM_START_DELIVERY, "start delivery before an open"},
        {7, "opcode without operation"},
        {26, "opcode out of range"},
    };
    std::printf("%-34s %s\n", "request", "answer");
    for (const Probe &probe : probes) {
        CmmRequest request;
        std::memset(&request, 0, sizeof request);
        int32_t result = driver.Call(probe.Opcode, request);
        std::printf("%2d %-31s %d", probe.Opcode, probe.What, result);
        if (probe.Opcode == CMM_INTERFACE_MARK)
            std::printf("  (word at 156: %d)", request.InterfaceMark.Mark);
        std::printf("\n");
    }
    std::printf("%-34s %d\n", "null block", driver.Entry(nullptr));
    return 0;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: cmmhost [--dll PATH] answers\n"
                 "  answers   print what the driver answers to the opcodes that\n"
                 "            need no arm\n");
}

}  // namespace

int main(int argc, char **argv)
{
    std::string dll = "cmmarm.dll";
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--dll") == 0) {
        dll = argv[arg + 1];
        arg += 2;
    }
    if (arg >= argc) {
        Usage();
        return 2;
    }
    std::string verb = argv[arg];
    Driver driver;
    if (!driver.Load(dll.c_str()))
        return 1;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (verb == "answers")
        return Answers(driver);
    Usage();
    return 2;
}
