// cmmhost: the reference host program. It loads cmmarm.dll the way a
// measurement application does and talks to it through CmmSpecific only,
// so whatever it shows is what any host would see. Here: the driver, the
// verbs and the stream loop; the command line is in command_line.cpp.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "host/command_line.h"
#include "host/dll_host.h"
#include "include/cmmarm.h"

namespace {

volatile LONG g_stop;
// The window that owns a dialog verb's dialogs, 0 until the verb opens one:
// written by the main thread, read by the console handler's.
volatile LONG g_dialogOwner;

// Ctrl-C ends a dialog verb as its host's window going away does, which
// every dialog takes as Cancel (the statistics dialog, which Esc does not
// end, too): the window closes on the thread that runs the dialog's loop.
BOOL WINAPI OnConsoleBreak(DWORD)
{
    InterlockedExchange(&g_stop, 1);
    if (const LONG owner = InterlockedCompareExchange(&g_dialogOwner, 0, 0))
        PostMessageA(reinterpret_cast<HWND>(static_cast<uintptr_t>(owner)), WM_CLOSE, 0, 0);
    return TRUE;
}

// Where the arm's information and the run's summary go: stderr when stdout
// carries CSV, so that stdout stays pure CSV.
FILE *g_info = stdout;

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
        entry_ = LoadCmmSpecific(path, "cmmhost", &module_);
        return entry_ != nullptr;
    }

    int32_t Call(int32_t opcode, CmmRequest *request = nullptr)
    {
        return CallCmm(entry_, opcode, request);
    }

    int32_t Raw(CmmRequest *request) { return entry_(request); }

    HWND Window() const { return window_; }

    // Opcode 1 with a window of our own as the dialogs' owner. 0 when the
    // arm was found, else the exit status: 1 no display, 3 no arm.
    int Open(const std::string &directory)
    {
        window_ = CreateWindowA("STATIC", "cmmhost", 0, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
        if (!window_) {
            std::fprintf(stderr, "cmmhost: no display: the driver needs a window for its dialogs and\n"
                                 "  message boxes, and the host's window to deliver samples. Run it\n"
                                 "  under an X server (for instance xvfb-run).\n");
            return 1;
        }
        CmmRequest request;
        std::memset(&request, 0, sizeof request);
        request.Open.OwnerWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window_));
        if (directory.size() >= sizeof request.Open.ConfigDirectory) {
            std::fprintf(stderr, "cmmhost: configuration directory longer than 127 characters\n");
            return 2;
        }
        char full[MAX_PATH];
        DWORD n = GetFullPathNameA(directory.c_str(), sizeof full, full, nullptr);
        std::string dir = n > 0 && n < sizeof full ? std::string(full) : directory;
        std::strncpy(request.Open.ConfigDirectory, dir.c_str(), sizeof request.Open.ConfigDirectory - 1);
        DWORD start = GetTickCount();
        opened_ = Call(CMM_OPEN, &request) == 1;
        if (!opened_) {
            Call(CMM_CLOSE);
            const std::string inUse = PortsInUse();
            if (!inUse.empty()) {
                std::fprintf(stderr, "cmmhost: no arm found.\n");
                std::istringstream lines(inUse);
                for (std::string line; std::getline(lines, line);)
                    std::fprintf(stderr, "  %s\n", line.c_str());
                std::fprintf(stderr, "  and no other port answered the driver's link query (_I).\n");
                return 3;
            }
            std::fprintf(stderr,
                         "cmmhost: no arm found. The driver asked for the controller's link (_I)\n"
                         "  on COM1 to COM4, at 4800 to 115200 baud in 8 n 1 and 7 e 1, and no\n"
                         "  port answered with those settings. Is the arm connected and powered?\n");
            return 3;
        }
        std::fprintf(g_info, "arm found in %lu ms (settings in %s)\n", GetTickCount() - start, dir.c_str());
        return 0;
    }

private:
    HMODULE module_ = nullptr;
    CmmSpecificFn entry_ = nullptr;
    HWND window_ = nullptr;
    bool opened_ = false;
};

bool PrintInfo(Driver &driver)
{
    FILE *out = g_info;
    CmmRequest info;
    std::memset(&info, 0, sizeof info);
    if (driver.Call(CMM_GET_ARM_INFO, &info) != 1) {
        std::fprintf(stderr, "cmmhost: the arm's information did not come within 1.5 s\n");
        return false;
    }
    std::fprintf(out, "arm:              %.31s\n", info.ArmInfo.Identity);
    std::fprintf(out, "calibrated:       %.31s\n", info.ArmInfo.CalibrationDate);
    std::fprintf(out, "controller:       version %d.%02d\n", info.ArmInfo.ControllerVersion / 100,
                 info.ArmInfo.ControllerVersion % 100);
    std::fprintf(out, "unit scale:       %g\n", info.ArmInfo.UnitScale);

    CmmRequest table;
    std::memset(&table, 0, sizeof table);
    if (driver.Call(CMM_GET_PROBE_TABLE, &table) != 1)
        return false;
    // Each probe by the name the probes dialog gives it.
    static const char *const kProbeNames[4] = {"Point Probe", "Ball Probe", "Custom #1", "Custom #2"};
    std::fprintf(out, "probes:           %-13s %10s %10s %10s %10s\n", "", "x", "y", "z", "diameter");
    bool unset = false;
    for (int p = 0; p < 4; ++p) {
        // A point has no diameter; any other probe's 0 is one nobody gave.
        const bool none = p > 0 && table.ProbeTable.Diameters[p] == 0;
        unset = unset || none;
        std::fprintf(out, "                  %d %-11s %10.4f %10.4f %10.4f %10.4f%s%s\n", p, kProbeNames[p],
                     table.ProbeTable.Tips[p][0], table.ProbeTable.Tips[p][1], table.ProbeTable.Tips[p][2],
                     table.ProbeTable.Diameters[p], none ? "  (none given)" : "",
                     p == table.ProbeTable.CurrentProbe ? "  (current)" : "");
    }
    if (unset)
        std::fprintf(out, "                  (a diameter is given with cmmhost probe N DIAMETER or the probes dialog)\n");
    std::fprintf(out, "calibration:      probe %d to within %.4f (the controller's error at its last calibration)\n",
                 table.ProbeTable.CurrentProbe, table.ProbeTable.CalibrationError);
    return true;
}

// What the stream is doing, as the host can tell from the block alone.
enum class Link { Streaming, Silent, Lost };

// No delivery at all, not even a stale copy (which comes about every
// second while the controller is silent): the link is gone.
constexpr double kLostAfterS = 3.0;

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
    double start = Now(), lastLine = -1, lastDelivery = 0, quietSince = 0, firstFresh = 0, lastFresh = 0;
    uint8_t front = 0, back = 0;
    bool faulted = false;
    Link link = Link::Streaming;
    while (!g_stop) {
        if (options.Count && samples >= options.Count)
            break;
        double t = Now() - start;
        if (options.Seconds > 0 && t >= options.Seconds)
            break;
        const bool fresh = WaitForSingleObject(ready, 50) == WAIT_OBJECT_0;
        t = Now() - start;
        // A timed-out poll's stale copy sets no event: the flags show it,
        // and the read clears them so that the next copy shows as one. A
        // copy that came after the event's sample, before this look, is
        // stale all the same: the row and the count say what the block held.
        int32_t flags = 0;
        struct ArmSample s;
        if (fresh || (block.Sample.Flags & CMM_SAMPLE_STALE)) {
            if (fresh)
                ResetEvent(ready);
            flags = CmmReadSample(&block.Sample, &s);
            if (flags < 0)
                continue;  // a newer delivery is under way: a fresh one sets the event after its copy
        }
        const bool repeated = (flags & CMM_SAMPLE_STALE) != 0;
        if (!fresh && !repeated) {
            if (link != Link::Lost && t - lastDelivery >= kLostAfterS) {
                std::fprintf(stderr, "%9.3f  link lost: nothing delivered for %.0f s\n", t, kLostAfterS);
                link = Link::Lost;
            }
            continue;
        }
        lastDelivery = t;
        ++samples;
        if (repeated) {
            ++stale;
            if (link == Link::Streaming) {
                std::fprintf(stderr, "%9.3f  controller silent: the last sample comes again, marked stale\n", t);
                quietSince = t;
            }
            if (link == Link::Lost)
                std::fprintf(stderr, "%9.3f  link back: stale copies again\n", t);
            link = Link::Silent;
        } else {
            if (samples - stale == 1)
                firstFresh = t;
            lastFresh = t;
            if (link != Link::Streaming) {
                std::fprintf(stderr, "%9.3f  controller answers again after %.1f s\n", t, t - quietSince);
                link = Link::Streaming;
            }
        }
        const bool fault = (s.Status & CMM_STATUS_FAULT_BITS) || (s.Flags & CMM_SAMPLE_FAULT);
        if (fault && !faulted)
            std::fprintf(stderr, "%9.3f  controller fault reported (status 0x%04x)\n", t, s.Status);
        faulted = fault;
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
        if (lastLine < 0 || (t - lastLine) * 1000 >= options.EveryMs || repeated) {
            lastLine = t;
            std::printf("%9.3f  x %10.4f  y %10.4f  z %10.4f  a %8.3f %8.3f  T %6.2f%s%s\n", t, s.X, s.Y,
                        s.Z, s.Value4, s.Value5, s.Temperature, repeated ? "  (stale)" : "",
                        fault ? "  (fault)" : "");
        }
    }
    double elapsed = Now() - start;
    driver.Call(CMM_STOP_DELIVERY);
    // The rate is over the spacing of the fresh samples: n of them span
    // n - 1 intervals, and a single one has none.
    const long fresh = samples - stale;
    std::fprintf(g_info, "%ld sample%s in %.2f s", samples, samples == 1 ? "" : "s", elapsed);
    if (fresh >= 2 && lastFresh > firstFresh)
        std::fprintf(g_info, ": %.1f fresh samples/s", (fresh - 1) / (lastFresh - firstFresh));
    std::fprintf(g_info, ", %ld stale\n", stale);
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


}  // namespace

int main(int argc, char **argv)
{
    // Every line reaches its file when it happens, and stdout and stderr
    // keep their order when both go to one.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    Options options;
    const DialogVerb *dialog = nullptr;
    if (const int refused = ParseCommandLine(argc, argv, options, &dialog))
        return refused < 0 ? 0 : refused;
    if (options.Csv)
        g_info = stderr;
    SetConsoleCtrlHandler(OnConsoleBreak, TRUE);

    Driver driver;
    if (!driver.Load(options.Dll))
        return 1;
    const std::string &verb = options.Verb;
    if (verb == "answers")
        return Answers(driver);
    if (const int failed = driver.Open(options.ConfigDirectory))
        return failed;

    if (verb == "info")
        return PrintInfo(driver) ? 0 : 1;
    if (verb == "stream") {
        PrintInfo(driver);
        return Stream(driver, options);
    }
    if (verb == "probe") {
        CmmRequest request;
        std::memset(&request, 0, sizeof request);
        request.SelectProbe.Index = options.ProbeIndex;
        request.SelectProbe.Diameter = options.ProbeDiameter;
        if (driver.Call(CMM_SELECT_PROBE, &request) != 1) {
            std::fprintf(stderr, "cmmhost: the driver refused probe %d\n", options.ProbeIndex);
            return 1;
        }
        return PrintInfo(driver) ? 0 : 1;
    }
    if (verb == "keys") {
        if (options.KeysOff)
            return driver.Call(CMM_KEYS_OFF) == 1 ? 0 : 1;
        CmmRequest request;
        std::memset(&request, 0, sizeof request);
        request.Keys.FrontKey = options.FrontKey;
        request.Keys.BackKey = options.BackKey;
        return driver.Call(CMM_KEYS_ON, &request) == 1 ? 0 : 1;
    }
    if (verb == "mouse")
        return driver.Call(options.MouseOn ? CMM_MOUSE_ON : CMM_MOUSE_OFF) == 1 ? 0 : 1;

    // dialog: the opcode runs the modal dialog on this thread and returns
    // when the user closes it; the probes dialog's 10, 11 and 12 ask the
    // host to open the length entry or a calibration next.
    InterlockedExchange(&g_dialogOwner, static_cast<LONG>(reinterpret_cast<uintptr_t>(driver.Window())));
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
