// cmmhost: the reference host program. It loads cmmarm.dll the way a
// measurement application does and talks to it through CmmSpecific only,
// so whatever it shows is what any host would see.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/cmmarm.h"

namespace {

volatile LONG g_stop;

BOOL WINAPI OnConsoleBreak(DWORD)
{
    InterlockedExchange(&g_stop, 1);
    return TRUE;
}

struct Options {
    std::string Dll = "cmmarm.dll";
    std::string ConfigDirectory = ".";
    bool Csv = false;
    double Seconds = 0;      // 0: until Ctrl-C
    long Count = 0;          // 0: no limit
    int EveryMs = 100;       // text mode: at most one line per interval
};

class Driver {
public:
    ~Driver()
    {
        if (opened_)
            Call(CMM_CLOSE);
        if (module_)
            FreeLibrary(module_);
        if (window_)
            DestroyWindow(window_);
    }

    bool Load(const std::string &path)
    {
        module_ = LoadLibraryA(path.c_str());
        if (!module_) {
            std::fprintf(stderr, "cmmhost: cannot load %s (error %lu)\n", path.c_str(), GetLastError());
            return false;
        }
        entry_ = reinterpret_cast<CmmSpecificFn>(
            reinterpret_cast<void *>(GetProcAddress(module_, "CmmSpecific")));
        if (!entry_)
            std::fprintf(stderr, "cmmhost: %s exports no CmmSpecific\n", path.c_str());
        return entry_ != nullptr;
    }

    int32_t Call(int32_t opcode, CmmRequest *request = nullptr)
    {
        CmmRequest local;
        if (!request) {
            std::memset(&local, 0, sizeof local);
            request = &local;
        }
        request->Opcode = opcode;
        return entry_(request);
    }

    int32_t Raw(CmmRequest *request) { return entry_(request); }

    // Opcode 1 with a window of our own as the dialogs' owner.
    bool Open(const std::string &directory)
    {
        window_ = CreateWindowA("STATIC", "cmmhost", 0, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
        CmmRequest request;
        std::memset(&request, 0, sizeof request);
        request.Open.OwnerWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window_));
        if (directory.size() >= sizeof request.Open.ConfigDirectory) {
            std::fprintf(stderr, "cmmhost: configuration directory longer than 127 characters\n");
            return false;
        }
        char full[MAX_PATH];
        DWORD n = GetFullPathNameA(directory.c_str(), sizeof full, full, nullptr);
        std::string dir = n > 0 && n < sizeof full ? std::string(full) : directory;
        std::strncpy(request.Open.ConfigDirectory, dir.c_str(), sizeof request.Open.ConfigDirectory - 1);
        DWORD start = GetTickCount();
        opened_ = Call(CMM_OPEN, &request) == 1;
        if (!opened_) {
            std::fprintf(stderr,
                         "cmmhost: no arm found. The driver asked for the controller's link (_I)\n"
                         "  on COM1 to COM4, at 4800 to 115200 baud in 8 n 1 and 7 e 1, and no\n"
                         "  port answered with those settings. Is the arm connected and powered?\n");
            Call(CMM_CLOSE);
            return false;
        }
        std::printf("arm found in %lu ms (settings in %s)\n", GetTickCount() - start, dir.c_str());
        return true;
    }

private:
    HMODULE module_ = nullptr;
    CmmSpecificFn entry_ = nullptr;
    HWND window_ = nullptr;
    bool opened_ = false;
};

void PrintInfo(Driver &driver)
{
    CmmRequest info;
    std::memset(&info, 0, sizeof info);
    if (driver.Call(CMM_GET_ARM_INFO, &info) != 1) {
        std::printf("arm information: not available\n");
        return;
    }
    std::printf("arm:              %.31s\n", info.ArmInfo.Identity);
    std::printf("calibrated:       %.31s\n", info.ArmInfo.CalibrationDate);
    std::printf("controller:       version %d.%02d\n", info.ArmInfo.ControllerVersion / 100,
                info.ArmInfo.ControllerVersion % 100);
    std::printf("unit scale:       %g\n", info.ArmInfo.UnitScale);

    CmmRequest table;
    std::memset(&table, 0, sizeof table);
    if (driver.Call(CMM_GET_PROBE_TABLE, &table) != 1)
        return;
    std::printf("probes:           %-10s %10s %10s %10s %10s\n", "", "x", "y", "z", "diameter");
    for (int p = 0; p < 4; ++p)
        std::printf("                  %-10s %10.4f %10.4f %10.4f %10.4f\n",
                    p == table.ProbeTable.CurrentProbe ? "* current" : "", table.ProbeTable.Tips[p][0],
                    table.ProbeTable.Tips[p][1], table.ProbeTable.Tips[p][2], table.ProbeTable.Diameters[p]);
    std::printf("probe %d error:    %.4f\n", table.ProbeTable.CurrentProbe,
                table.ProbeTable.CalibrationError);
}

double Now()
{
    static LARGE_INTEGER frequency, start;
    LARGE_INTEGER now;
    if (!frequency.QuadPart) {
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
    }
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

int Stream(Driver &driver, const Options &options)
{
    // The block must outlive the delivery: it is ours until opcode 6.
    static CmmRequest block;
    std::memset(&block, 0, sizeof block);
    if (driver.Call(CMM_START_DELIVERY, &block) != 1) {
        std::fprintf(stderr, "cmmhost: delivery refused\n");
        return 1;
    }
    // The event's handle arrives with the first sample.
    double begin = Now();
    while (block.Sample.SampleEvent == 0 && !g_stop && Now() - begin < 5.0)
        Sleep(1);
    HANDLE ready = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(block.Sample.SampleEvent));
    if (!ready) {
        std::fprintf(stderr, "cmmhost: no sample within 5 s\n");
        driver.Call(CMM_STOP_DELIVERY);
        return 1;
    }

    if (options.Csv)
        std::printf("time_s,flags,status,front,back,x,y,z,value4,value5,value6,temperature\n");
    long samples = 0, stale = 0;
    double start = Now(), lastLine = -1;
    uint8_t front = 0, back = 0;
    while (!g_stop) {
        if (options.Count && samples >= options.Count)
            break;
        double t = Now() - start;
        if (options.Seconds > 0 && t >= options.Seconds)
            break;
        if (WaitForSingleObject(ready, 250) != WAIT_OBJECT_0)
            continue;
        ResetEvent(ready);
        struct ArmSample s = block.Sample;
        t = Now() - start;
        ++samples;
        if (s.Flags & 2)
            ++stale;
        if (options.Csv) {
            std::printf("%.6f,%u,%u,%u,%u,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.3f\n", t, s.Flags, s.Status,
                        s.Buttons[0] ? 1 : 0, s.Buttons[1] ? 1 : 0, s.X, s.Y, s.Z, s.Value4, s.Value5,
                        s.Value6, s.Temperature);
            continue;
        }
        if (s.Buttons[0] && !front)
            std::printf("%9.3f  FRONT pressed\n", t);
        if (s.Buttons[1] && !back)
            std::printf("%9.3f  BACK pressed\n", t);
        front = s.Buttons[0];
        back = s.Buttons[1];
        if (lastLine < 0 || (t - lastLine) * 1000 >= options.EveryMs || (s.Flags & 2)) {
            lastLine = t;
            std::printf("%9.3f  x %10.4f  y %10.4f  z %10.4f  a %8.3f %8.3f  T %6.2f%s%s\n", t, s.X, s.Y,
                        s.Z, s.Value4, s.Value5, s.Temperature, s.Flags & 2 ? "  (stale)" : "",
                        s.Status & 0xFFFC ? "  (fault)" : "");
        }
    }
    double elapsed = Now() - start;
    driver.Call(CMM_STOP_DELIVERY);
    std::fprintf(options.Csv ? stderr : stdout, "%ld samples in %.2f s: %.1f samples/s, %ld stale\n",
                 samples, elapsed, elapsed > 0 ? samples / elapsed : 0.0, stale);
    return 0;
}

int Answers(Driver &driver)
{
    struct Probe {
        int32_t Opcode;
        const char *What;
    } const probes[] = {
        {CMM_INTERFACE_MARK, "interface mark"},
        {CMM_HELP, "help (no help function given)"},
        {CMM_GET_ARM_INFO, "arm information before an open"},
        {7, "opcode without operation"},
        {26, "opcode out of range"},
    };
    for (const Probe &probe : probes) {
        CmmRequest request;
        std::memset(&request, 0, sizeof request);
        std::printf("%2d %-32s %d\n", probe.Opcode, probe.What, driver.Call(probe.Opcode, &request));
    }
    return 0;
}

// The dialogs a user can open by hand, by the name the verb takes.
// The statistics dialog has no opcode: it opens from the diagnostics
// dialog's Statistics button, which the verb clicks as a user would.
struct DialogVerb {
    const char *Name;
    int32_t Opcode;
    const char *ClickIn;  // caption of the dialog whose button is clicked; null: none
    int ClickButton;
};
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

// Clicks the button once the dialog is up and the button enabled; gives up
// after ten seconds.
DWORD WINAPI ClickWhenShown(LPVOID parameter)
{
    const DialogVerb *verb = static_cast<const DialogVerb *>(parameter);
    for (int tries = 0; tries < 1000; ++tries) {
        HWND dialog = FindWindowA("#32770", verb->ClickIn);
        HWND button = dialog ? GetDlgItem(dialog, verb->ClickButton) : nullptr;
        if (button && IsWindowVisible(dialog) && IsWindowEnabled(button)) {
            PostMessageA(button, BM_CLICK, 0, 0);
            return 0;
        }
        Sleep(10);
    }
    std::fprintf(stderr, "cmmhost: no enabled button %d in \"%s\"\n", verb->ClickButton, verb->ClickIn);
    return 1;
}

const DialogVerb *FindDialog(const char *name)
{
    for (const DialogVerb &verb : kDialogVerbs)
        if (std::strcmp(verb.Name, name) == 0)
            return &verb;
    return nullptr;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: cmmhost [--dll PATH] [--config DIR] VERB [ARGS]\n"
                 "  info                      arm information and probe table\n"
                 "  stream [--csv] [--seconds S] [--count N] [--every MS]\n"
                 "                            samples until Ctrl-C (or S seconds, N samples)\n"
                 "  probe N DIAMETER          select probe N (0-3) with a diameter\n"
                 "  keys FRONT BACK | keys off  type virtual-key codes on button presses\n"
                 "  mouse on|off              the arm-controlled mouse\n"
                 "  dialog NAME               open one of the arm's dialogs and print its result:\n"
                 "                            probes, length, hole, sphere, settings, temperature,\n"
                 "                            terminal, diagnostics, statistics (diagnostics,\n"
                 "                            then its Statistics button)\n"
                 "  answers                   what the driver answers without an arm\n");
}

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Options options;
    int arg = 1;
    for (; arg + 1 < argc && argv[arg][0] == '-' && argv[arg][1] == '-'; arg += 2) {
        std::string flag = argv[arg];
        if (flag == "--dll")
            options.Dll = argv[arg + 1];
        else if (flag == "--config")
            options.ConfigDirectory = argv[arg + 1];
        else
            break;
    }
    if (arg >= argc) {
        Usage();
        return 2;
    }
    std::string verb = argv[arg++];
    for (; arg < argc; ++arg) {
        std::string flag = argv[arg];
        if (flag == "--csv")
            options.Csv = true;
        else if (flag == "--seconds" && arg + 1 < argc)
            options.Seconds = std::atof(argv[++arg]);
        else if (flag == "--count" && arg + 1 < argc)
            options.Count = std::atol(argv[++arg]);
        else if (flag == "--every" && arg + 1 < argc)
            options.EveryMs = std::atoi(argv[++arg]);
        else
            break;
    }
    const DialogVerb *dialog = nullptr;
    if (verb == "dialog") {
        dialog = arg < argc ? FindDialog(argv[arg]) : nullptr;
        if (!dialog) {
            std::fprintf(stderr, "cmmhost: dialog takes one of probes, length, hole, sphere, "
                                 "settings, temperature, terminal, diagnostics, statistics\n");
            Usage();
            return 2;
        }
    }
    SetConsoleCtrlHandler(OnConsoleBreak, TRUE);

    Driver driver;
    if (!driver.Load(options.Dll))
        return 1;
    if (verb == "answers")
        return Answers(driver);
    if (!driver.Open(options.ConfigDirectory))
        return 3;

    if (verb == "info") {
        PrintInfo(driver);
        return 0;
    }
    if (verb == "stream") {
        PrintInfo(driver);
        return Stream(driver, options);
    }
    if (verb == "probe" && arg + 1 < argc) {
        CmmRequest request;
        std::memset(&request, 0, sizeof request);
        request.SelectProbe.Index = std::atoi(argv[arg]);
        request.SelectProbe.Diameter = std::atof(argv[arg + 1]);
        if (driver.Call(CMM_SELECT_PROBE, &request) != 1) {
            std::fprintf(stderr, "cmmhost: probe index must be 0 to 3\n");
            return 1;
        }
        PrintInfo(driver);
        return 0;
    }
    if (verb == "keys" && arg < argc) {
        if (std::strcmp(argv[arg], "off") == 0)
            return driver.Call(CMM_KEYS_OFF) == 1 ? 0 : 1;
        if (arg + 1 >= argc) {
            Usage();
            return 2;
        }
        CmmRequest request;
        std::memset(&request, 0, sizeof request);
        request.Keys.FrontKey = std::atoi(argv[arg]);
        request.Keys.BackKey = std::atoi(argv[arg + 1]);
        return driver.Call(CMM_KEYS_ON, &request) == 1 ? 0 : 1;
    }
    if (dialog) {
        // The opcode runs the modal dialog on this thread and returns when
        // the user closes it; the probes dialog's 10, 11 and 12 ask the
        // host to open the length entry or a calibration next.
        HANDLE clicker = nullptr;
        if (dialog->ClickIn)
            clicker = CreateThread(nullptr, 0, ClickWhenShown, const_cast<DialogVerb *>(dialog), 0, nullptr);
        const int32_t result = driver.Call(dialog->Opcode);
        if (clicker) {
            WaitForSingleObject(clicker, 10000);
            CloseHandle(clicker);
        }
        std::printf("dialog %s: result %d\n", dialog->Name, static_cast<int>(result));
        return result == -1 ? 1 : 0;
    }
    if (verb == "mouse" && arg < argc) {
        bool on = std::strcmp(argv[arg], "on") == 0;
        return driver.Call(on ? CMM_MOUSE_ON : CMM_MOUSE_OFF) == 1 ? 0 : 1;
    }
    Usage();
    return 2;
}
